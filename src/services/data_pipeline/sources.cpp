// Source detection and the readers that turn a parsed table into a
// normalised dataset: generic and reanalysis tables, ECCC climate stations
// (daily, climate-daily and hourly layouts) and Water Survey Canada flows.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/data_pipeline/readings.hpp"
#include "util/text.hpp"

namespace qm::data_pipeline {

using tabular::column_key;
using tabular::DataTable;
using tabular::ParsedTable;

// Matching is exact after trimming and lowercasing, so " TMAX " gives "temperature" but "tmax_c"
// gives "other". A missing type and an unknown word both give "other", which
// normalize_generic_table takes as leave to work the meaning out from the header. "tmax" and
// "tmin" lose their role here; the reader recovers it from the header or from the mapping's
// temperature_role.
std::string semantic_type_for_column(std::optional<std::string_view> text) {
  if (!text) return "other";
  std::string t = text::lower_ascii(text::trim_white_space(*text));
  if (t == "prcp" || t == "precip" || t == "precipitation") return "precipitation";
  if (t == "temp" || t == "tmax" || t == "tmin" || t == "temperature") return "temperature";
  if (t == "flow" || t == "discharge" || t == "streamflow") return "flow";
  if (t == "level" || t == "stage" || t == "gage_height" || t == "water_level") return "water_level";
  return "other";
}

// Expects a key made by column_key, not a raw header. Returns the canonical name that detect_table
// counts and normalize_eccc_table turns into Raven variables, or nothing for a column of no
// interest.
std::optional<std::string> eccc_variable(std::string_view key) {
  // The names of the three ECCC layouts, each with its canonical name.
  // French downloads: "Temp max.(°C)", "Temp moy.(°C)", "Précip. tot. (mm)"
  // (é is a separator in a key), "Hauteur de précip. (mm)".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> k_names = {{
      {"temp_max", "max_temp"},
      {"temp_min", "min_temp"},
      {"temp_moy", "mean_temp"},
      {"pr_cip_tot", "total_precip"},
      {"hauteur_de_pr_cip", "precip"},
      {"pr_cip", "precip"},
      {"total_precipitation", "total_precip"},
      {"max_temperature", "max_temp"},
      {"min_temperature", "min_temp"},
      {"mean_temperature", "mean_temp"},
      {"total_precip", "total_precip"},
      {"max_temp", "max_temp"},
      {"min_temp", "min_temp"},
      {"mean_temp", "mean_temp"},
      {"precip_amount", "precip"},
      {"precip", "precip"},
  }};
  // A name matches whole or when "_" follows it, so a unit suffix is accepted: "max_temp_c" gives
  // "max_temp", while "total_precipitation" is not caught by "total_precip" because an "i"
  // follows. The first match wins, so "pr_cip_tot" has to stand before "pr_cip", which would
  // otherwise take it as a prefix and return "precip".
  for (const auto& [name, canonical] : k_names)
    if (key == name || (key.size() > name.size() && key.starts_with(name) && key[name.size()] == '_'))
      return std::string(canonical);
  // The hourly layout's one temperature column ("Temp (°C)").
  if (key == "temp" || key == "temp_c") return std::string("temp");
  // A bare "temp" is matched whole above and not by prefix, so other columns that merely begin
  // with "temp_" end here.
  return std::nullopt;
}

// The unit each variable carries in the dataset; normalize_eccc_table stamps it on its series
// without converting the numbers. Names are matched in upper case, and an unknown one gives "none"
// rather than an error.
std::string raven_units(std::string_view column) {
  if (column.size() > 3 && column.starts_with("TEMP")) return "deg_C";
  if (column == "PET" || column == "PRECIP" || column == "RAINFALL" || column == "SNOWFALL") return "mm/d";
  if (column == "STAGE") return "m";
  if (column == "HYDROGRAPH") return "m3/s";
  return "none";
}

namespace {

// `text` as one word: each character `keep` takes as written, any other "_";
// the "_" at both ends trimmed; "station" when nothing is left.
std::string kept_word(std::string_view text, bool (*keep)(UChar32)) {
  // Repaired first because the loop decodes without bounds checks: U8_GET_UNSAFE trusts the lead
  // byte and would read past the end on a truncated sequence.
  const std::string valid = text::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    // At least one byte is taken each time, so that the loop moves on even if a length of 0 came
    // back.
    const std::size_t n = std::max<std::size_t>(1, text::utf8_sequence_length(valid, i));
    UChar32 cp;
    U8_GET_UNSAFE(reinterpret_cast<const uint8_t*>(valid.data() + i), 0, cp);
    out.append(keep(cp) ? valid.substr(i, n) : std::string("_"));  // one "_" a character, not a byte
    i += n;
  }
  // Text with nothing to keep, such as "" or "///", has become empty or all underscores by now. It
  // must still yield a usable word, hence the fixed "station". Otherwise the ends are trimmed: "(A
  // 1)" became "_A_1_" and leaves as "A_1".
  const auto b = out.find_first_not_of('_');
  if (b == std::string::npos) return "station";
  return out.substr(b, out.find_last_not_of('_') - b + 1);
}

}  // namespace

// ASCII letters and digits survive, so "Rivière 01" becomes "Rivi_re_01". Different names can give
// the same stem ("a b" and "a-b"), so the result is no unique key.
std::string safe_file_stem(std::string_view text) {
  // The range test must come before the cast: U+0141 cut to one byte is 0x41, the letter A, and
  // would pass as a letter.
  return kept_word(text, [](UChar32 cp) { return cp < 0x80 && std::isalnum(static_cast<unsigned char>(cp)) != 0; });
}

// Looser than safe_file_stem: letters and digits of any script are kept, along with "-", "." and
// "_", so "Rivière 01" becomes "Rivière_01". Spaces still turn into "_", which keeps the result a
// single word.
std::string raven_word(std::string_view text) {
  return kept_word(text, [](UChar32 cp) { return u_isalnum(cp) || cp == '-' || cp == '.' || cp == '_'; });
}

// Control characters are dropped, not replaced by a space, so "A\nB" becomes "AB". Bytes from 0x80
// up pass untouched, which leaves UTF-8 sequences whole.
std::string single_line(std::string_view text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  return out;
}

// Tries the caller's column, then well-known names, then the tabular module's own search, and last
// a look at the cells themselves. The index returned is valid for table.headers, and finding
// nothing is a bad request, so callers need no check of their own. The order matters: a column the
// user chose wins over a better-known name.
std::size_t station_timestamp_column(const DataTable& table, std::string_view preferred) {
  if (auto i = tabular::find_column(table.headers, preferred)) return *i;
  // Compared with keys and not raw headers, so these entries are in key form: lower case with "_"
  // as separator.
  static constexpr std::array<std::string_view, 9> k_keys = {"date",          "time",       "datetime",
                                                             "date_time",     "timestamp",  "local_date",
                                                             "date_time_lst", "date_heure", "date_heure_hnl"};
  for (std::size_t i = 0; i < table.headers.size(); ++i) {
    std::string key = column_key(table.headers[i]);
    if (std::find(k_keys.begin(), k_keys.end(), key) != k_keys.end()) return i;
  }
  if (auto name = tabular::find_timestamp_column(table.headers))
    if (auto i = tabular::find_column(table.headers, *name)) return *i;
  // A column of dates under another name ("YYYY-MM-DD").
  if (auto found = tabular::find_date_source(table); found && found->column) return *found->column;
  throw ApiError::bad_request("No timestamp column found (looked for " + tabular::shown_name(preferred) +
                              "). Columns: " + tabular::header_list(table.headers));
}

// Cuts at either kind of slash whatever the platform, since an uploaded name may come from another
// system: "C:\data\flow.csv" gives "flow.csv". A name ending in a slash gives an empty string.
std::string last_component(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// Removes the last extension alone: "a.tar.gz" gives "a.tar". A dot in first place starts a hidden
// file's name and is no extension, so ".hidden" stays whole instead of becoming empty.
std::string stem_of(std::string_view name) {
  std::string base = last_component(name);
  auto dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return base;
  return base.substr(0, dot);
}

namespace {

// Plain substring search with no word boundaries and no change of case, so callers pass lowercased
// text.
bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

// "flag" and "indicateur" count as whole parts of a key: "total_precip_flag" is one, "flagstaff"
// is not. The test matters because eccc_variable accepts suffixes and would read
// "total_precip_flag" as precipitation.
bool is_flag_key(std::string_view key) {
  return key == "flag" || key.ends_with("_flag") || key.find("_flag_") != std::string_view::npos ||
         key == "indicateur" || key.ends_with("_indicateur") || key.find("_indicateur_") != std::string_view::npos;
}

// Rows can be shorter than the header. A cell beyond a row's end reads as empty, so callers may
// index with any header position.
std::string_view cell(const tabular::TableRows::Row& row, std::size_t i) {
  return i < row.size() ? row[i] : std::string_view();
}

using Mappings = std::vector<std::pair<std::string, std::string>>;

// Declared ahead because detect_table takes the station's name through it, while the definition
// stands with the ECCC reader that shares it.
void read_preamble_station(std::string_view preamble, Station& station, bool& named);

// Builds the profile from positional arguments, several of them adjacent strings of the same type.
// A swapped label and description would compile, so keep to the order of the parameters.
SourceProfile profile(std::string_view kind, double confidence, std::string_view label, std::string_view description,
                      std::string_view role, std::vector<std::string> columns, Mappings mappings,
                      std::optional<std::string> station_name, std::string_view timestep,
                      std::vector<std::string> warnings) {
  SourceProfile p;
  p.source_kind = kind;
  p.confidence = confidence;
  p.label = label;
  p.description = description;
  p.suggested_role = role;
  p.detected_columns = std::move(columns);
  p.suggested_mappings = std::move(mappings);
  p.station_name = std::move(station_name);
  p.timestep = timestep;
  p.warnings = std::move(warnings);
  return p;
}

}  // namespace

// Works from the strongest sign to the weakest: words of the header, its unit, and then, for a
// column with a generic name, the lines above the table. The preamble is consulted late because it
// describes the whole file; taken for every column it would make a temperature beside a discharge
// look like a flow.
bool flow_like_column(std::string_view header, std::string_view preamble) {
  std::string key = column_key(header);
  // "Qobs", "Qdaily", "Q_mean": a flow named by Q and what it is.
  static const std::set<std::string_view> k_q_words = {"obs", "daily", "mean", "day",   "d",    "avg",     "meas",
                                                       "m3s", "cms",   "cfs",  "gauge", "gage", "observed"};
  // Whole words are compared, so "q" matches in "q_mean" but not inside "quality". "qobs" passes
  // by the second test: a "q" followed by "obs" from the list above.
  for (auto word : text::split_at(key, '_')) {
    if (word == "q" || word == "flow" || word == "discharge" || word == "streamflow" || word == "cfs" ||
        word == "cms" || word == "ft3" || word == "m3" || word == "00060" || word == "debit")
      return true;
    if (word.size() > 1 && word.front() == 'q' && k_q_words.count(word.substr(1))) return true;
    if (word.find("discharge") != std::string_view::npos || word.find("streamflow") != std::string_view::npos)
      return true;
  }
  if (auto unit = header_unit(header); unit && unit->kind == "flow") return true;
  // A column named only "Value" under lines that say what it is ("MEAN DAILY
  // DISCHARGE (Q)", "Unit of measure: m³/s").
  if (key == "value" || key == "values" || key == "data" || key == "mean" || key == "original") {
    // The stated unit is asked first. The loose search for words such as "discharge" serves
    // preambles that name the quantity without a unit that can be read.
    if (auto unit = preamble_unit(preamble); unit && unit->kind == "flow") return true;
    std::string lower = text::lower_ascii(preamble);
    if (lower.find("discharge") != std::string::npos || lower.find("streamflow") != std::string::npos ||
        lower.find("d\u00E9bit") != std::string::npos || lower.find("debit") != std::string::npos)
      return true;
  }
  // "Débit", "Débit (m³/s)": the accented letter splits the key.
  if (key.starts_with("d_bit") || key.find("_d_bit") != std::string::npos) return true;
  // "m³/s" and "m/s" both come out as "m_s" in a key, so the raw header must also show the
  // superscript three. Without that test a wind speed in m/s would count as a flow.
  if (key.find("m_s") != std::string::npos && header.find("\u00B3") != std::string_view::npos) return true;
  // Catches the spellings left over, such as "cubic_feet" in the key.
  return flow_in_cubic_feet(header, preamble);
}

// Tells cubic feet from cubic metres by the header's own words first, and for coded USGS columns
// by the comment lines above the table. False means no sign of cubic feet was found, not that the
// unit is known to be metric.
bool flow_in_cubic_feet(std::string_view header, std::string_view preamble) {
  std::string key = column_key(header);
  for (auto word : text::split_at(key, '_'))
    if (word == "cfs" || word == "ft3") return true;
  if (key.find("cubic_feet") != std::string::npos || key.find("ft_s") != std::string::npos) return true;
  // USGS tables name their columns "<ts>_00060_00003" and describe them in
  // the "#" lines above: "#  69928  00060  00003  Discharge, cubic feet per second (Mean)".
  auto parts = text::split_at(key, '_');
  // For "69928_00060_00003" the parts are "69928", "00060" and "00003". The code in second place
  // marks discharge, and the first part picks the comment line that describes this very column.
  if (parts.size() >= 2 && parts[1] == "00060") {
    bool found = false;
    // The callback returns true to go on to the next line and false to stop. The first line with
    // the same two leading numbers decides, whether or not it mentions cubic feet.
    text::for_each_line(preamble, [&](std::string_view line) {
      if (!line.starts_with("#")) return true;
      auto words = text::split_words(line.substr(1));
      if (words.size() >= 2 && words[0] == parts[0] && words[1] == "00060") {
        found = text::lower_ascii(line).find("cubic feet per second") != std::string::npos;
        return false;
      }
      return true;
    });
    return found;
  }
  return false;
}

// Gives the first part of an upload as UTF-8 text for reading what stands above a table.
// Spreadsheet files give an empty string, since their bytes are not text.
std::string text_head_of(std::string_view bytes, std::string_view file_name) {
  std::string lower = text::lower_ascii(file_name);
  if (lower.ends_with(".xlsx") || lower.ends_with(".xlsm") || lower.ends_with(".xls") || lower.ends_with(".ods"))
    return {};
  // At most 16,384 bytes are examined, so anything later in the file is not seen through this
  // head.
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 16'384));
  // Cut where a character begins, so that the head alone says whether the
  // text is UTF-8 (the whole of a large upload is not read twice for it).
  if (head.size() < bytes.size()) {
    // Steps back while the first byte left out is a continuation byte (10xxxxxx). If "é" (C3 A9)
    // straddles the limit, the byte at 16,384 is A9, so the end moves to 16,383 and C3 is dropped
    // as well. Left in, that lone C3 would make good UTF-8 look invalid and send it through
    // windows-1252. A character has at most four bytes, which bounds the steps.
    std::size_t end = head.size();
    while (end > 0 && head.size() - end < 4 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    head = head.substr(0, end);
  }
  // Windows-1252 is the fallback for anything that is not valid UTF-8. Byte order marks are then
  // removed from the front so that a first line can be matched from its first character.
  std::string out = text::is_valid_utf8(head) ? std::string(head) : text::decode_to_utf8(head, "windows-1252");
  while (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}

namespace {

// The name alone decides, in any case of letters. detect_source and normalize_upload both ask
// here, so detection and import agree on which files are not parsed as tables.
bool is_raven_file_name(std::string_view file_name) {
  std::string lower = text::lower_ascii(file_name);
  return lower.size() >= 4 && (lower.ends_with(".rvt") || lower.ends_with(".tb0"));
}

// Columns and mappings are empty because the file is passed along without being read as a table.
SourceProfile raven_file_profile() {
  return profile("existing_raven", 0.95, "Existing Raven file",
                 "Raven .rvt input \u2014 copied into the model folder as-is.", "forcing", {}, {}, std::nullopt, "D",
                 {});
}

// What a layout the table was rewritten from is called.
void name_layout(SourceProfile& p, std::string_view layout) {
  // Changes just the label and description shown to the user. The kind, role and mappings found by
  // detect_table stay, so the choice of reader does not depend on this. An empty or unlisted
  // layout leaves the profile as it was.
  if (layout == "daymet") {
    p.label = "Daymet single-pixel data";
    p.description = "Daily precipitation and temperatures of one Daymet pixel, with its latitude and longitude.";
  } else if (layout == "camels_forcing") {
    p.label = "CAMELS basin forcing";
    p.description = "Daily precipitation and temperatures of a CAMELS basin; give the gauge's longitude.";
  } else if (layout == "ghcn_daily") {
    p.label = "GHCN-Daily station data";
    p.description =
        "Daily precipitation and temperatures of a GHCN station; give its latitude, longitude and elevation.";
  } else if (layout == "camels_streamflow") {
    p.label = "CAMELS streamflow";
    p.description = "Daily streamflow of a CAMELS gauge in cubic feet per second, written in m3/s.";
  }
}

// Tests run from the most specific to the most general, and the first that fits returns: climate
// station, streamflow, reanalysis, then generic. The order carries meaning, because a climate
// table with "date" and "station_name" would already score 2 in the streamflow test. Nothing here
// throws for a missing timestamp or value column; the profile then suggests placeholder names.
SourceProfile detect_table(const UploadTable& upload, std::string_view file_name) {
  const ParsedTable& table = upload.table;
  std::string stem = text::lower_ascii(stem_of(file_name));
  std::vector<std::string> keys;
  for (const auto& h : table.headers) keys.push_back(column_key(h));
  auto ts = tabular::find_timestamp_column(table.headers);
  // With no header that reads as a timestamp, the cells are searched. A date split over Year,
  // Month and Day has no single column, so `ts` stays empty for it.
  if (!ts)
    if (auto found = tabular::find_date_source(table); found && found->column) ts = table.headers[*found->column];
  std::optional<std::string> value;
  {
    // The timestamp's position is handed on so that the search for a value column can leave it
    // out.
    std::optional<std::size_t> ts_index;
    if (ts) ts_index = tabular::find_column(table.headers, *ts);
    if (auto c = default_value_column(table, ts_index)) value = table.headers[*c];
  }
  const std::vector<std::string>& columns = table.headers;
  // A copy, because the branches below add warnings of their own to those of the parser.
  std::vector<std::string> warnings = table.warnings;

  static const std::set<std::string_view> k_climate = {"lat",
                                                       "lon",
                                                       "date",
                                                       "elev",
                                                       "max_temp",
                                                       "min_temp",
                                                       "mean_temp",
                                                       "elevation",
                                                       "station_name",
                                                       "total_precip",
                                                       "latitude_y",
                                                       "longitude_x",
                                                       "climate_id",
                                                       "climate_identifier",
                                                       "local_date",
                                                       "nom_de_la_station",
                                                       "id_climatologique",
                                                       "date_heure"};
  // A header counts directly or through its canonical name: "max_temp_c" is not in the set but
  // becomes "max_temp", which is. With "date" and "total_precip_mm" beside it the score is 3,
  // enough for a climate station. Each column adds at most one.
  int climate = 0;
  for (const auto& k : keys) {
    auto canonical = eccc_variable(k);
    if (k_climate.count(k) || (canonical && k_climate.count(*canonical))) ++climate;
  }
  // A telling file name is enough without any matching column. In that case the reader may still
  // reject the table later for want of forcing columns.
  if (climate >= 3 || contains_any(stem, {"weathercan", "eccc", "msc_daily", "en_climate", "fr_climate"})) {
    std::string name = stem;
    bool named = false;
    // The first name column settles it, even when its first cell is empty; the break keeps later
    // ones from being tried. `named` then stays false and the lines above the header get their
    // turn, with the file's stem as the last resort.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != "name" && keys[i] != "station_name" && keys[i] != "nom_de_la_station") continue;
      if (!table.rows.empty() && i < table.rows[0].size() && !table.rows[0][i].empty())
        name = table.rows[0][i], named = true;
      break;
    }
    // The older layout names the station above the header.
    if (!named) {
      // A scratch station: detection needs only the name, and the coordinates read with it are
      // discarded.
      Station station;
      read_preamble_station(upload.preamble, station, named);
      if (named) name = station.name;
    }
    return profile(
        "eccc_station", 0.9, "ECCC / weathercan station data",
        "Canadian climate station data with daily precipitation and temperature.", "forcing", columns,
        {{"total_precip", "PRECIP"}, {"max_temp", "TEMP_MAX"}, {"min_temp", "TEMP_MIN"}, {"mean_temp", "TEMP_AVE"}},
        name, "D", warnings);
  }
  static const std::set<std::string_view> k_flow = {"date",   "flow",      "value",        "level",
                                                    "volume", "discharge", "station_name", "station_number"};
  // Two matching headers are enough, so a plain "date","discharge" table is taken as streamflow
  // here and does not reach the generic profile.
  int flow = 0;
  for (const auto& k : keys)
    if (k_flow.count(k)) ++flow;
  if (flow >= 2 || contains_any(stem, {"hydat", "wsc"}))
    return profile("wsc_historical", 0.88, "Water Survey Canada flow data",
                   "Historical streamflow observations suitable for HYDROGRAPH.", "observation", columns,
                   {{"flow", "HYDROGRAPH"},
                    {"discharge", "HYDROGRAPH"},
                    {"value", "HYDROGRAPH"},
                    {"level", "STAGE"},
                    {"stage", "STAGE"}},
                   std::nullopt, "D", warnings);
  // Decided by a hint in the file name or, failing that, by a table with both a time and a place
  // column. One of the two alone is too common to mean reanalysis.
  bool reanalysis = contains_any(stem, {"era5", "narr", "reanalysis", "chirps", "grid", "lat", "lon"});
  if (!reanalysis) {
    bool time = false, place = false;
    for (const auto& k : keys) {
      time = time || k == "timestamp" || k == "datetime" || k == "time";
      place = place || k == "latitude" || k == "longitude" || k == "lat" || k == "lon";
    }
    reanalysis = time && place;
  }
  if (reanalysis) {
    warnings.push_back(
        "Hourly reanalysis is aggregated to daily (precipitation summed, others averaged) before Raven export.");
    return profile("reanalysis_grid", 0.75, "Climate reanalysis extract",
                   "Gridded or extracted reanalysis time series; confirm variable mapping.", "forcing", columns, {},
                   std::nullopt, "H", warnings);
  }
  // Forcing unless the value column reads as a flow or water level, which are measurements to
  // compare a model with.
  std::string role = "forcing";
  if (value) {
    auto semantic = semantic_from_header(*value, upload.preamble);
    if (semantic == "flow" || semantic == "water_level") role = "observation";
  }
  // The value column's entry replaces the timestamp's when they are named alike.
  Mappings mapping = {{ts ? *ts : std::string("timestamp"), "timestamp"}};
  std::string value_key = value ? *value : std::string("value");
  if (mapping.front().first == value_key)
    mapping.front().second = "value";
  else
    mapping.emplace_back(std::move(value_key), "value");
  if (!value)
    warnings.push_back(
        "No column of the file holds values (the date parts, day lengths, flags and identifiers "
        "are no values): set the value column.");
  return profile("generic_csv", 0.6, "Generic tabular data",
                 "Standard CSV/Excel upload; map timestamp and value columns manually.", role, columns,
                 std::move(mapping), std::nullopt, "D", warnings);
}

// The route shared by detect_source and normalize_upload once a table has been read, so a preview
// and an import describe the same table in the same way.
SourceProfile detect_upload(const UploadTable& upload, std::string_view file_name) {
  SourceProfile p = detect_table(upload, file_name);
  name_layout(p, upload.layout);
  return p;
}

}  // namespace

// Raven files return before the parser is called, so their content plays no part. Other uploads
// are parsed in full, and errors from the parser reach the caller.
SourceProfile detect_source(std::string_view bytes, std::string_view file_name, const tabular::ParseOptions& options) {
  if (is_raven_file_name(file_name)) return raven_file_profile();
  return detect_upload(read_upload_table(bytes, file_name, options), file_name);
}

// ---------------------------------------------------------------------------
// Readers

namespace {

// Stable, so rows with the same timestamp keep their order in the file. normalize_upload relies on
// this sort when it takes the first and last value of a series as its time span.
void sort_by_time(std::vector<DatedValue>& values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const DatedValue& a, const DatedValue& b) { return a.timestamp < b.timestamp; });
}

// The timestamps of every row (none where the cell does not read).
std::vector<std::optional<CellTimestamp>> row_times(const DataTable& table, std::size_t column) {
  // The whole column is looked at before any cell is parsed, since "03/04/2020" alone may be in
  // March or April. All cells are then read in the same way.
  auto cells = tabular::column_cells(table, column);
  auto slash = tabular::detect_slash_dates(cells);
  std::vector<std::optional<CellTimestamp>> out;
  out.reserve(cells.size());
  for (auto c : cells) out.push_back(tabular::parse_cell_timestamp(c, slash));
  return out;
}

// The dates of every row from the table's date source: the named column
// when it holds dates, else the Year, Month and Day columns. The column
// `ts` is the one station_timestamp_column found.
std::vector<std::optional<CellTimestamp>> source_times(const DataTable& table, std::size_t ts, std::string& label) {
  // The label starts as the header of `ts` and is replaced when the dates come from elsewhere, so
  // that errors and provenance name the source in use.
  label = table.headers[ts];
  // The row-by-row route serves dates built from several columns: either no single date column
  // exists, or the date in `ts` is completed by an hour column. A plain date column goes to
  // row_times instead.
  if (auto found = tabular::find_date_source(table, table.headers[ts]);
      found && (!found->column || (found->hour && *found->column == ts))) {
    label = found->label;
    std::vector<std::optional<CellTimestamp>> out;
    out.reserve(table.rows.size());
    for (std::size_t r = 0; r < table.rows.size(); ++r) out.push_back(tabular::row_timestamp(table, r, *found));
    return out;
  }
  return row_times(table, ts);
}

// A column's numbers, read with the decimal mark its cells show ("5,6").
// Missing-value markers, flags alone and glued flags are counted in `tally`.
std::vector<DatedValue> column_values(const DataTable& table, std::size_t column,
                                      const std::vector<std::optional<CellTimestamp>>& times,
                                      const MissingMarkers& markers, CellTally& tally) {
  std::vector<DatedValue> out;
  out.reserve(table.rows.size());
  // Judged over the column as a whole, because a single "1,234" may be a decimal or a thousand.
  auto mark = tabular::detect_decimal_mark(tabular::column_cells(table, column));
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    // `times` must have one entry for each row of the table. Rows without a readable date are left
    // out before their cell is read, so they add nothing to the tally. A dated row stays even if
    // its cell holds no number, which keeps gaps visible in the series.
    if (!times[r]) continue;
    out.push_back({*times[r], read_value_cell(cell(table.rows[r], column), mark, markers, tally)});
  }
  sort_by_time(out);
  return out;
}

}  // namespace

// Yields one series from one value column. The caller's mapping is honoured where it fits, and the
// header and preamble fill in what it leaves open. Throws if there is no timestamp column, no
// value column or no row with a readable date. The kind is recorded as passed and changes little
// else, since generic and reanalysis tables share this reader.
NormalizedDataset normalize_generic_table(const ParsedTable& table, std::string_view file_name,
                                          const ColumnMapping& mapping, std::string_view kind,
                                          std::string_view preamble) {
  std::size_t ts = station_timestamp_column(table, mapping.timestamp_col);
  std::string ts_label;
  auto times = source_times(table, ts, ts_label);
  std::optional<std::size_t> vc = tabular::find_column(table.headers, mapping.value_col);
  // A mapping that names the date column as the value column is treated as no choice at all, and
  // the default is sought instead.
  if (vc && *vc == ts) vc.reset();
  // Left to us, the value is never a date part, a day length, a flag or an
  // identifier.
  if (!vc) vc = default_value_column(table, ts);
  if (!vc) {
    throw ApiError::bad_request("Value column " + tabular::shown_name(mapping.value_col) +
                                " not found, and no other column holds values (date parts, day lengths, flags and "
                                "identifiers are none): set the value column. Columns: " +
                                tabular::header_list(table.headers));
  }
  // An explicit type wins over anything the header says. Only "other" lets the header and preamble
  // decide.
  std::string semantic = semantic_type_for_column(mapping.semantic_type);
  std::optional<std::string> role;
  // Left unnamed, the column's name, unit and the lines above say what it
  // holds: flows are read as flows, not as precipitation.
  std::optional<std::string> named_role;
  if (semantic == "other")
    if (auto said = semantic_from_header(table.headers[*vc], preamble, &named_role)) {
      semantic = *said;
      if (semantic == "temperature" && named_role) role = named_role;
    }
  // A temperature named without its role: the role its name gives.
  if (semantic == "temperature" && !role && semantic_from_header(table.headers[*vc], preamble, &named_role))
    role = named_role;
  // The caller's role overrides the one found in the header, with "ave", "avg" and "average"
  // folded into "mean". An unknown word is ignored and leaves the earlier role standing.
  if (mapping.temperature_role) {
    std::string r = text::lower_ascii(text::trim_white_space(*mapping.temperature_role));
    if (r == "max" || r == "min" || r == "mean") role = r;
    if (r == "ave" || r == "avg" || r == "average") role = "mean";
  }
  DatasetSeries s;
  if (semantic == "flow") {
    s.variable = "HYDROGRAPH", s.units = "m3/s", s.role = "observation";
  } else if (semantic == "water_level") {
    s.variable = "STAGE", s.units = "m", s.role = "observation";
  } else if (semantic == "temperature") {
    // A temperature without a known role becomes the daily maximum.
    s.variable = role == "min" ? "TEMP_MIN" : role == "mean" ? "TEMP_AVE" : "TEMP_MAX";
    s.units = "deg_C", s.role = "forcing";
  } else {
    // Everything not recognised above is read as precipitation. Provenance still records the type
    // as it was determined, so "other" there beside a PRECIP series shows that this default was
    // used.
    s.variable = "PRECIP", s.units = "mm/d", s.role = "forcing";
  }
  // Markers come from the preamble and must be known before the cells are read, or a declared
  // missing value would enter the series as a measurement.
  const MissingMarkers markers = missing_markers(preamble);
  CellTally tally;
  s.values = column_values(table, *vc, times, markers, tally);
  // Every dated row yields an entry, so an empty series means that no date could be read, not that
  // values are missing.
  if (s.values.empty()) throw ApiError::bad_request("No rows with a readable date in column " + ts_label + ".");
  s.source_column = table.headers[*vc];
  NormalizedDataset d;
  d.warnings = tally_warnings(table.headers[*vc], tally, markers);
  // Runs after the series has its variable and default units, because it works on that series, and
  // it receives the dataset along with it.
  apply_units(s, table.headers[*vc], preamble, d);
  // Just forcing series take a station from the preamble. If it gives one without a name, the
  // file's stem stands in.
  if (s.role == "forcing") d.station = preamble_station(preamble);
  if (d.station && d.station->name.empty()) d.station->name = stem_of(file_name);
  d.source_kind = std::string(kind);
  d.source_file = std::string(file_name);
  d.provenance["semantic_type"] = semantic;
  d.provenance["temperature_role"] = role ? Json(*role) : Json(nullptr);
  d.provenance["timestamp_col"] = ts_label;
  d.provenance["value_col"] = table.headers[*vc];
  d.provenance["missing_values"] = tally.markers + tally.flag_only;
  if (markers.declared) d.provenance["declared_missing_value"] = *markers.declared;
  if (kind == "reanalysis_grid") d.provenance["source"] = "reanalysis";
  // Moved last: the lines above still read the series' role.
  d.series.push_back(std::move(s));
  return d;
}

namespace {

// A latitude (limit 90) or longitude (limit 180): "-73,753" is a decimal
// comma, not a thousands separator, since no coordinate reaches -73753.
std::optional<double> coordinate(std::string_view text, double limit) {
  // Read plainly first, and retried with a decimal comma just when the result is out of range and
  // the text has a comma. "-73,753" first gives -73753, beyond 180, then -73.753. A number still
  // out of range, such as a latitude of 95, is dropped rather than clamped.
  auto v = tabular::parse_cell_number(text);
  if (v && std::fabs(*v) > limit && text.find(',') != std::string_view::npos)
    v = tabular::parse_cell_number(text, tabular::DecimalMark::comma);
  if (v && std::fabs(*v) > limit) return std::nullopt;
  return v;
}

// The station facts of the older ECCC layout: "key","value" lines above the
// header row.
void read_preamble_station(std::string_view preamble, Station& station, bool& named) {
  text::for_each_line(preamble, [&](std::string_view line) {
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false;
    // Quotes toggle a state and are not copied, so a comma inside them belongs to the field:
    // "Name","Lac, Nord" gives two fields. The last field has no comma after it and is added after
    // the loop.
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        fields.push_back(current);
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    fields.push_back(current);
    // Lines padded to the table's width ("Latitude","45.17",,,,) are still
    // "key","value" lines.
    while (fields.size() > 2 && text::trim_white_space(fields.back()).empty()) fields.pop_back();
    if (fields.size() > 2) return false;  // the header row: the preamble is over
    // A line with one field, such as a title or an empty line, is skipped without ending the
    // search.
    if (fields.size() != 2) return true;
    std::string key = column_key(fields[0]);
    std::string value(text::trim_white_space(fields[1]));
    // An empty value leaves what the station already holds, such as the name taken from the file,
    // and does not set `named`.
    if (value.empty()) return true;
    if (key == "station_name" || key == "name" || key == "nom_de_la_station") {
      station.name = value;
      named = true;
    } else if (key == "latitude") {
      station.latitude = coordinate(value, 90);
    } else if (key == "longitude") {
      station.longitude = coordinate(value, 180);
    } else if (key == "elevation" || key == "altitude") {
      station.elevation = tabular::parse_cell_number(value);
    } else if (key == "climate_identifier" || key == "climate_id" || key == "identification_climat") {
      station.station_id = value;
    }
    return true;
  });
}

// What a column says about the station itself. A column marked `none` goes on to be considered as
// data.
enum class StationField { none, latitude, longitude, elevation, name, station_id };

// Keys are matched whole, except that elevation and altitude also accept a suffix such as
// "elevation_m". The short "x" and "y" are therefore safe from matching longer names that merely
// begin with them.
StationField station_field(std::string_view key) {
  if (key == "lat" || key == "latitude" || key == "latitude_y" || key == "y") return StationField::latitude;
  if (key == "lon" || key == "longitude" || key == "longitude_x" || key == "x") return StationField::longitude;
  if (key == "elev" || key == "elevation" || key == "altitude" || key.starts_with("elevation_") ||
      key.starts_with("altitude_"))
    return StationField::elevation;
  if (key == "name" || key == "station_name" || key == "nom_de_la_station") return StationField::name;
  if (key == "climate_id" || key == "station_id" || key == "climate_identifier" || key == "id_climatologique")
    return StationField::station_id;
  return StationField::none;
}

}  // namespace

// Makes one series for each forcing column of a single station. Facts about the station are
// gathered in order from the file name, the preamble and the table's own columns, each able to
// replace the one before. The numbers are taken in the units of the ECCC layouts, without a
// conversion.
NormalizedDataset normalize_eccc_table(const ParsedTable& table, std::string_view file_name,
                                       const std::map<std::string, std::string>& column_map,
                                       std::string_view preamble) {
  std::size_t ts = station_timestamp_column(table, "date");
  NormalizedDataset d;
  d.source_kind = "eccc_station";
  d.source_file = std::string(file_name);
  Station station;
  std::string stem = stem_of(file_name);
  // The stem is the starting name, and "station" replaces one that is empty or not valid UTF-8, so
  // the name put into provenance is text.
  station.name = stem.empty() || !text::is_valid_utf8(stem) ? "station" : stem;
  bool named = false;
  read_preamble_station(preamble, station, named);
  const MissingMarkers markers = missing_markers(preamble);

  std::string ts_label;
  auto times = source_times(table, ts, ts_label);
  // Checked before any column is read, since without dates every series would come out empty and
  // the error would blame the columns.
  if (std::none_of(times.begin(), times.end(), [](const auto& t) { return t.has_value(); }))
    throw ApiError::bad_request("No rows with a readable date.");

  for (std::size_t c = 0; c < table.headers.size(); ++c) {
    if (c == ts) continue;
    const std::string& header = table.headers[c];
    std::string key = column_key(header);
    if (auto field = station_field(key); field != StationField::none) {
      // Distinct values are gathered for names and identifiers alone; coordinates may differ in
      // formatting without meaning another station. Blank cells are skipped, so a name given just
      // in the first row is one station. Two names would otherwise merge two records into one
      // series.
      std::set<std::string> distinct;
      std::optional<std::string> first;
      for (const auto& row : table.rows) {
        auto t = text::trim_white_space(cell(row, c));
        if (t.empty()) continue;
        if (!first) first = std::string(t);
        if (field == StationField::name || field == StationField::station_id) distinct.insert(std::string(t));
      }
      if (distinct.size() > 1)
        throw ApiError::bad_request("The file holds " + std::to_string(distinct.size()) +
                                    " stations. Import one station per file.");
      switch (field) {
        case StationField::latitude:
          station.latitude = first ? coordinate(*first, 90) : std::nullopt;
          break;
        case StationField::longitude:
          station.longitude = first ? coordinate(*first, 180) : std::nullopt;
          break;
        case StationField::elevation:
          station.elevation = first ? tabular::parse_cell_number(*first) : std::nullopt;
          break;
        case StationField::name:
          // A name column with nothing but blanks keeps the name found earlier.
          if (first) station.name = *first;
          break;
        case StationField::station_id:
          station.station_id = first;
          break;
        case StationField::none:
          break;
      }
      continue;
    }
    std::vector<std::string> variables;
    // The caller's map is asked first, by the exact header and then by its key. A mapped column
    // skips the flag test and the name table, so a user can import a column that would otherwise
    // be passed over.
    if (auto it = column_map.find(header); it != column_map.end()) {
      variables.push_back(it->second);
    } else if (auto it2 = column_map.find(key); it2 != column_map.end()) {
      variables.push_back(it2->second);
    } else {
      // Flags must be ruled out before eccc_variable, which would accept "max_temp_flag" as a
      // maximum temperature.
      if (is_flag_key(key)) continue;
      auto canonical = eccc_variable(key);
      if (!canonical) continue;
      if (*canonical == "total_precip" || *canonical == "precip")
        variables = {"PRECIP"};
      else if (*canonical == "max_temp")
        variables = {"TEMP_MAX"};
      else if (*canonical == "min_temp")
        variables = {"TEMP_MIN"};
      else if (*canonical == "mean_temp")
        variables = {"TEMP_AVE"};
      else if (*canonical == "temp")
        variables = {"TEMP_MAX", "TEMP_MIN"};  // of the hours, once made days
    }
    // A fresh tally for each column, so that each warning counts the gaps of the column it names.
    CellTally tally;
    auto values = column_values(table, c, times, markers, tally);
    for (auto& w : tally_warnings(header, tally, markers)) d.warnings.push_back(std::move(w));
    // A column can have dated entries and still no number in any of them. Dropping it here lets
    // the check for an empty dataset below do its work.
    if (std::none_of(values.begin(), values.end(), [](const DatedValue& v) { return v.value.has_value(); })) {
      d.warnings.push_back("The column " + header + " holds no values and was left out.");
      continue;
    }
    for (std::size_t v = 0; v < variables.size(); ++v) {
      const std::string& variable = variables[v];
      DatasetSeries s;
      s.variable = variable;
      s.units = raven_units(variable);
      // One column may feed two variables, as the hourly temperature does. The values are copied
      // for all but the last and moved into that one; moving earlier would leave the next series
      // empty.
      s.values = v + 1 < variables.size() ? values : std::move(values);
      s.source_column = header;
      s.role = "forcing";
      d.series.push_back(std::move(s));
    }
  }
  // Raven makes the mean of the extremes itself (and warns when it is given).
  auto has = [&](std::string_view v) {
    return std::any_of(d.series.begin(), d.series.end(), [&](const DatasetSeries& s) { return s.variable == v; });
  };
  // The mean goes just when both extremes are present. A file with the mean and one extreme, or
  // the mean alone, keeps it. The order of columns in the file does not matter, because this runs
  // after all have been read.
  if (has("TEMP_MAX") && has("TEMP_MIN"))
    std::erase_if(d.series, [](const DatasetSeries& s) { return s.variable == "TEMP_AVE"; });
  if (d.series.empty())
    throw ApiError::bad_request(
        "No recognizable ECCC forcing columns found (expected Total Precip, Max Temp, Min Temp).");
  d.station = station;
  d.provenance["source"] = "eccc";
  d.provenance["station"] = station.name;
  return d;
}

// Reads discharge, level or both from one value column, split by a PARAM column where there is
// one. Unlike the ECCC reader it does not reject a table with several station numbers; the first
// non-empty identifier is the one recorded.
NormalizedDataset normalize_wsc_table(const ParsedTable& table, std::string_view file_name,
                                      const ColumnMapping& mapping, std::string_view preamble) {
  std::size_t ts = station_timestamp_column(table, mapping.timestamp_col);
  std::vector<std::string> keys;
  for (const auto& h : table.headers) keys.push_back(column_key(h));
  // Takes the leftmost column whose whole key fits; the order of the names in the test gives none
  // of them priority.
  auto by_key = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == "discharge" || keys[i] == "level" || keys[i] == "stage" || keys[i] == "value" || keys[i] == "flow")
        return i;
    return std::nullopt;
  };
  std::optional<std::size_t> vc;
  auto named = tabular::find_column(table.headers, mapping.value_col);
  if (named && *named == ts) named.reset();
  // A requested column that is an identifier (ID, PARAM) yields to the
  // column named like a value.
  if (named && tabular::is_identifier_column(table.headers[*named])) {
    vc = by_key();
    if (!vc) vc = named;
  } else {
    vc = named ? named : by_key();
  }
  // Last resort, the first column that is not the timestamp: with dates in column 0 it takes
  // column 1, otherwise column 0.
  if (!vc) vc = ts != 0 ? 0 : (table.headers.size() >= 2 ? 1 : 0);
  const std::string& vkey = keys[*vc];
  // Prefixes, so that a unit in the header does no harm: "level_m" is still a stage. It decides
  // where values go when the table has no PARAM column.
  bool stage = vkey.starts_with("level") || vkey.starts_with("stage") || vkey.starts_with("gage_height") ||
               vkey.starts_with("water_level");

  // The columns are searched in table order and the first with a matching key is final: if all its
  // cells are blank the answer is nothing, without trying a later match. Short rows are passed
  // over.
  auto first_cell_of = [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (std::find(names.begin(), names.end(), keys[i]) == names.end()) continue;
      for (const auto& row : table.rows) {
        if (i >= row.size()) continue;
        auto t = text::trim_white_space(row[i]);
        if (!t.empty()) return std::string(t);
      }
      return std::nullopt;
    }
    return std::nullopt;
  };
  Station station;
  station.station_id = first_cell_of({"id", "station_id", "station_number"});
  // Cleaned of control characters, so a line break inside a quoted cell does not end up in the
  // name. The file name stands in where no name is given.
  station.name = single_line(first_cell_of({"name", "station_name"}).value_or(std::string(file_name)));

  // Exports that hold discharge (PARAM 1) and level (PARAM 2) in one table.
  std::optional<std::size_t> param;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == "param" && i != *vc && i != ts) param = i;

  std::string ts_label;
  auto times = source_times(table, ts, ts_label);
  // Both series exist from the start and name the same source column, as a PARAM table keeps
  // discharge and level in one column. Those without rows are left out below.
  DatasetSeries flow{"HYDROGRAPH", "m3/s", {}, table.headers[*vc], "observation"};
  DatasetSeries level{"STAGE", "m", {}, table.headers[*vc], "observation"};
  const MissingMarkers markers = missing_markers(preamble);
  CellTally tally;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    if (!times[r]) continue;
    DatedValue v{*times[r], read_value_cell(cell(table.rows[r], *vc), std::nullopt, markers, tally)};
    // With PARAM, 1 goes to flow and 2 to level; a row with another number or an unreadable one
    // joins neither. Without PARAM, the whole column follows `stage`.
    if (param) {
      auto p = tabular::parse_cell_number(cell(table.rows[r], *param));
      if (p == 1.0)
        flow.values.push_back(v);
      else if (p == 2.0)
        level.values.push_back(v);
    } else {
      (stage ? level : flow).values.push_back(v);
    }
  }
  // Needed here because the rows are appended in file order, not through column_values, which
  // sorts its own result.
  sort_by_time(flow.values);
  sort_by_time(level.values);
  NormalizedDataset d;
  d.warnings = tally_warnings(table.headers[*vc], tally, markers);
  apply_units(flow, table.headers[*vc], preamble, d);
  d.source_kind = "wsc_historical";
  d.source_file = std::string(file_name);
  if (!flow.values.empty()) d.series.push_back(std::move(flow));
  if (!level.values.empty()) d.series.push_back(std::move(level));
  // Keeps one empty series when no row was usable, of the kind the header suggests. Without it the
  // calls to front() below would read from an empty vector.
  if (d.series.empty()) d.series.push_back(stage ? std::move(level) : std::move(flow));
  std::string lower = text::lower_ascii(file_name);
  d.provenance["source"] = lower.starts_with("hydat_") ? "hydat" : "wsc";
  d.provenance["value_col"] = table.headers[*vc];
  d.provenance["timestamp_col"] = ts_label;
  d.provenance["variable"] = d.series.front().variable;
  d.provenance["units"] = d.series.front().units;
  if (station.station_id) d.provenance["station_id"] = *station.station_id;
  d.station = std::move(station);
  return d;
}

namespace {}  // namespace

// The import path: detect, pick a reader, normalise, make days of finer data, then check the
// numbers. Unreadable tables and impossible spans throw, while doubtful values add warnings and
// are kept. The profile returned is what detection found, even when the caller chose another kind.
Normalized normalize_upload(std::string_view bytes, std::string_view file_name, const ColumnMapping& mapping) {
  Normalized out;
  std::optional<UploadTable> upload;
  // `upload` stays empty for a Raven file, since no table was parsed.
  if (is_raven_file_name(file_name)) {
    out.profile = raven_file_profile();
  } else {
    upload = read_upload_table(bytes, file_name, mapping.options);
    out.profile = detect_upload(*upload, file_name);
  }
  // The caller's kind wins over the detected one. An empty string counts as no choice.
  std::string kind =
      mapping.source_kind && !mapping.source_kind->empty() ? *mapping.source_kind : out.profile.source_kind;
  NormalizedDataset& d = out.dataset;
  // A Raven file gets one series without values as a placeholder, and provenance marks it as
  // passed through. Returning here skips the span and range checks, which have no values to work
  // on.
  if (kind == "existing_raven") {
    d.source_kind = kind;
    d.source_file = std::string(file_name);
    d.provenance["passthrough"] = true;
    d.provenance["bytes"] = bytes.size();
    d.series.push_back({"FORCING", "mm/d", {}, std::string(file_name), "forcing"});
    return out;
  }
  if (kind != "generic_csv" && kind != "reanalysis_grid" && kind != "eccc_station" && kind != "wsc_historical")
    throw ApiError::bad_request("Unknown source kind " + kind);
  // Reached without a table when a file with a Raven extension was given another kind by the
  // caller. It is then parsed after all.
  if (!upload) upload = read_upload_table(bytes, file_name, mapping.options);
  const ParsedTable& table = upload->table;
  const std::string& head = upload->preamble;
  if (kind == "eccc_station") {
    d = normalize_eccc_table(table, file_name, mapping.column_map, head);
  } else if (kind == "wsc_historical") {
    d = normalize_wsc_table(table, file_name, mapping, head);
  } else {
    d = normalize_generic_table(table, file_name, mapping, kind, head);
  }
  // Replaces the source a reader wrote: a rewritten Daymet table read by any of the readers is
  // recorded as "daymet".
  if (!upload->layout.empty()) {
    d.provenance["source"] = upload->layout;
    d.provenance["layout"] = upload->layout;
  }
  // What the reader said about the table (stray quotes, rows left out).
  d.warnings.insert(d.warnings.begin(), table.warnings.begin(), table.warnings.end());
  // A span the grid writers would fill with millions of rows is a mistake
  // in the dates, not data.
  std::optional<CellTimestamp> lo, hi;
  // First and last entries are enough because the readers sorted each series by time. Empty series
  // are skipped, as front() needs at least one element, and without any values `lo` stays unset
  // and the limit is not tested.
  for (const auto& s : d.series)
    if (!s.values.empty()) {
      lo = lo ? std::min(*lo, s.values.front().timestamp) : s.values.front().timestamp;
      hi = hi ? std::max(*hi, s.values.back().timestamp) : s.values.back().timestamp;
    }
  // Tested before the data are made daily, so that a mistyped year is refused ahead of work that
  // depends on the length of the span. One date of 1020 among dates of 2020 is enough: 1,000 years
  // exceeds the 300 allowed.
  if (lo && seconds_between(*lo, *hi) > std::chrono::seconds(std::chrono::years(300)).count())
    throw ApiError::bad_request("The data span more than 300 years.");
  // Comes before the range checks so that they see daily figures. Fifty millimetres in each of 24
  // hours passes as single readings but adds up to 1,200 mm/d, above the limit of 1,000.
  if (is_sub_daily(d)) aggregate_to_days(d);
  // Values no such variable takes: a wrong column or a wrong unit.
  for (const auto& series : d.series) {
    // Gaps are left out of the extremes and of the count. A series with gaps alone has no extremes
    // and is passed over, which is what makes the dereferences below valid.
    std::optional<double> lo, hi;
    std::size_t count = 0;
    for (const auto& p : series.values)
      if (p.value) {
        lo = lo ? std::min(*lo, *p.value) : *p.value;
        hi = hi ? std::max(*hi, *p.value) : *p.value;
        ++count;
      }
    if (!hi) continue;
    // The warnings name the user's own column where it is known, and the Raven variable otherwise.
    const std::string column = series.source_column.value_or(series.variable);
    if (series.variable == "PRECIP" && *hi > 1000)
      d.warnings.push_back("The precipitation in " + column + " reaches " + plain_number(*hi) +
                           " mm/d, above 1,000 mm/d: check that the column and its units are right.");
    if (series.variable == "PRECIP" && *lo < 0)
      d.warnings.push_back("The precipitation in " + column + " goes down to " + plain_number(*lo) +
                           " mm/d, and precipitation is never negative: check that the column is right.");
    // Raven stops on a temperature outside -60 to 60 °C.
    if (series.variable.starts_with("TEMP") && (*lo < -60 || *hi > 60))
      d.warnings.push_back("The temperature in " + column + " runs from " + plain_number(*lo) + " to " +
                           plain_number(*hi) +
                           " \u00B0C, outside -60 to 60 \u00B0C: check that the column and its units are right.");
    // More than one value is required, since a single reading equals itself and would always set
    // this off.
    if ((series.variable == "HYDROGRAPH" || series.variable == "STAGE") && count > 1 && *lo == *hi)
      d.warnings.push_back("Every value of " + column + " is " + plain_number(*hi) +
                           ": it looks like a station number, not a measurement.");
  }
  return out;
}

}  // namespace qm::data_pipeline
