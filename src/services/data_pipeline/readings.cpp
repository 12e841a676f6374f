// Value cells, missing-value markers, units and the default value column.
#include "services/data_pipeline/readings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "error.hpp"
#include "services/data_pipeline/internal.hpp"
#include "util/text.hpp"

namespace qm::data_pipeline {

using tabular::column_key;

namespace {

// Plain ASCII ranges take any `char`, whereas std::isdigit is undefined for the negative values
// that bytes of UTF-8 text can have.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first number written in `text` ("-999.000" of "indicated by -999.000").
std::optional<std::string> first_number_text(std::string_view text) {
  // Each position is tried as a start, so a sign or point without a digit is passed over: in "n-a:
  // -99" the first "-" yields nothing and "-99" is returned.
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t j = i;
    if (text[j] == '-' || text[j] == '+') ++j;
    std::size_t digits_from = j;
    while (j < text.size() && (is_digit(text[j]) || text[j] == '.')) ++j;
    // A run needs at least one real digit; "." or "-." alone is no number.
    if (j > digits_from && std::any_of(text.begin() + static_cast<std::ptrdiff_t>(digits_from),
                                       text.begin() + static_cast<std::ptrdiff_t>(j), is_digit))
      return std::string(text.substr(i, j - i));
  }
  return std::nullopt;
}

// Trims twice, since blanks may stand outside and inside the quotes: `" 12 "` gives 12. The result
// is a view into the caller's text and lives no longer than that.
std::string_view unquoted(std::string_view t) {
  t = text::trim_white_space(t);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return text::trim_white_space(t);
}

// Compares exactly, so the caller must pass text that is already in lower case and trimmed.
bool is_missing_word(std::string_view lower) {
  static constexpr std::array<std::string_view, 10> k_words = {"nan", "na",  "n/a", "null", "none",
                                                               "--",  "---", "-",   "#n/a", "nd"};
  return std::find(k_words.begin(), k_words.end(), lower) != k_words.end();
}

// Compares numbers, not spellings, so "-999" and "-999.000" are the same marker. The small
// tolerance absorbs rounding and stays far below the precision of a reading.
bool is_marker(double v, const MissingMarkers& markers) {
  return std::any_of(markers.numbers.begin(), markers.numbers.end(), [&](double m) { return std::fabs(v - m) < 1e-9; });
}

// A flag of one to three letters, optionally after a blank or a colon, and
// optionally a second one after a colon ("A:e").
bool is_glued_flag(std::string_view rest) {
  // " A:e" loses its blank and splits into "A" and "e", which both pass. An empty rest, "A:" and
  // "ABCD" are refused, as each part needs one to three letters.
  if (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
  auto letters = [](std::string_view s) {
    return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), is_letter);
  };
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return letters(rest);
  return letters(rest.substr(0, colon)) && letters(rest.substr(colon + 1));
}

}  // namespace

MissingMarkers missing_markers(std::string_view preamble) {
  MissingMarkers m;
  // These three count as missing in each file; what the preamble declares is added to them.
  m.numbers = {-999.0, -9999.0, -99.99};
  text::for_each_line(preamble, [&](std::string_view line) {
    std::string lower = text::lower_ascii(line);
    // The cues are tried in this order, and the first one with a readable number after it settles
    // the line.
    for (std::string_view cue : {"missing", "no data", "nodata", "no_data", "fill value", "_fillvalue"}) {
      auto at = lower.find(cue);
      if (at == std::string::npos) continue;
      // Searched from the cue onwards, so a number earlier in the line, such as a date, is not
      // taken. The position found in `lower` fits `line` because lowering ASCII letters moves no
      // bytes.
      auto number = first_number_text(std::string_view(line).substr(at));
      if (!number) continue;
      if (auto v = tabular::parse_cell_number(*number, tabular::DecimalMark::point)) {
        if (!is_marker(*v, m)) m.numbers.push_back(*v);
        // The first declaration is kept as written, even when its number is already among the
        // markers, so that tally_warnings can quote the file.
        if (!m.declared) m.declared = *number;
      }
      return true;
    }
    return true;
  });
  return m;
}

// Tries the cell as a plain number, then as a word for missing, then as a number with a flag
// behind it. Markers, flags and blanks all return nothing; only the tally tells them apart, and
// default_value_column depends on that.
std::optional<double> read_value_cell(std::string_view text, std::optional<tabular::DecimalMark> mark,
                                      const MissingMarkers& markers, CellTally& tally) {
  if (auto v = tabular::parse_cell_number(text, mark)) {
    if (!is_marker(*v, markers)) return v;
    ++tally.markers;
    // Counted by spelling, so the warning can list the markers as they stand in the file.
    ++tally.marker_texts[std::string(unquoted(text))];
    return std::nullopt;
  }
  std::string_view t = unquoted(text);
  // A blank cell is missing without being tallied, so it leads to no warning.
  if (t.empty()) return std::nullopt;
  std::string lower = text::lower_ascii(t);
  // A cell that reaches this point holding Raven's own blank is missing as well, but is left out
  // of the tally.
  if (is_missing_word(lower) || lower == "-1.2345") {
    if (lower != "-1.2345") {
      ++tally.markers;
      ++tally.marker_texts[std::string(t)];
    }
    return std::nullopt;
  }
  // Takes the longest front part made of digits, points, commas and signs: "12.3E" splits into
  // "12.3" and "E". A date such as "2020-01-02" is used up whole, leaves no flag, and so is not
  // read as a number.
  std::size_t i = 0;
  while (i < t.size() && (is_digit(t[i]) || t[i] == '.' || t[i] == ',' || t[i] == '-' || t[i] == '+')) ++i;
  std::string_view number = t.substr(0, i);
  if (std::any_of(number.begin(), number.end(), is_digit) && is_glued_flag(t.substr(i))) {
    if (auto v = tabular::parse_cell_number(number, mark)) {
      // The marker test is repeated because the flag hid the number from the first one: "-999 M"
      // is missing, not a reading of -999.
      if (is_marker(*v, markers)) {
        ++tally.markers;
        ++tally.marker_texts[std::string(number)];
        return std::nullopt;
      }
      ++tally.flagged;
      return v;
    }
  }
  // Only text without a digit, such as "Ice" or "***", counts as a flag in the value's place.
  // Other unreadable text is missing without a tally.
  if (std::none_of(t.begin(), t.end(), is_digit)) ++tally.flag_only;
  return std::nullopt;
}

// Gives at most one sentence for each kind of finding, and an empty list when nothing was tallied.
std::vector<std::string> tally_warnings(const std::string& column, const CellTally& tally,
                                        const MissingMarkers& markers) {
  std::vector<std::string> out;
  if (tally.markers > 0) {
    std::string texts;
    // Names each spelling once; the counts for the single spellings are not shown, only the total.
    for (const auto& [text, n] : tally.marker_texts) texts += (texts.empty() ? "" : ", ") + text;
    std::string declared = markers.declared ? " (the file declares " + *markers.declared + ")" : "";
    out.push_back(std::to_string(tally.markers) + " cell" + (tally.markers == 1 ? "" : "s") + " of " + column +
                  " hold the missing-value marker " + texts + declared +
                  " and are read as missing, written as Raven's blank -1.2345.");
  }
  if (tally.flag_only > 0)
    out.push_back(std::to_string(tally.flag_only) + " cell" + (tally.flag_only == 1 ? "" : "s") + " of " + column +
                  " hold a flag and no value and are read as missing.");
  if (tally.flagged > 0)
    out.push_back(std::to_string(tally.flagged) + " value" + (tally.flagged == 1 ? "" : "s") + " of " + column +
                  " carry a flag after the number (as in 12.3E); the numbers are kept.");
  return out;
}

// --- units ----------------------------------------------------------------------------------------

std::optional<Unit> unit_from_text(std::string_view text) {
  std::string u;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view rest = text.substr(i);
    // Each of these signs is two bytes in UTF-8, so the extra step of `i` skips the second byte.
    // "ft³/s" becomes "ft3/s", and "m^3 / s" becomes "m3/s" by the dropping of "^" and blanks.
    if (rest.starts_with("\u00B3")) {  // ³
      u += '3', ++i;
    } else if (rest.starts_with("\u00B2")) {  // ²
      u += '2', ++i;
    } else if (rest.starts_with("\u00B0") || rest.starts_with("\u00BA")) {  // ° º
      u += "deg", ++i;
    } else if (c == ' ' || c == '\t' || c == '^' || c == '.' || c == '"') {
      continue;
    } else {
      u += static_cast<char>(std::tolower(c));
    }
  }
  // The longer word must come first: "degreesf" has to become "degf", while replacing "degree"
  // first would leave "degsf".
  for (std::string_view from : {"degrees", "degree"})
    if (auto at = u.find(from); at != std::string::npos) u.replace(at, from.size(), "deg");
  if (u.empty()) return std::nullopt;
  // A depth per step ("mm/day", "in/hr") is the depth of that step.
  std::string depth = u;
  // One suffix at most is taken off, and something must remain before it. The shortened text goes
  // in `depth`, so `u` is still there for units in which the time belongs, such as "m3/s".
  for (std::string_view per : {"/day", "/d", "/hour", "/hr", "/h", "perday"})
    if (depth.size() > per.size() && depth.ends_with(per)) {
      depth.resize(depth.size() - per.size());
      break;
    }
  const double cubic_foot = 0.028316846592;  // (0.3048 m)^3
  struct Known {
    std::initializer_list<std::string_view> spellings;
    Unit unit;
  };
  // A value converts as value * scale + offset: 50 °F gives 27.78 - 17.78 = 10 °C, and 300 K gives
  // 26.85 °C. The last field marks units that apply_units leaves as they are.
  const std::array<Known, 11> k_units = {{
      {{"cfs", "ft3/s", "ft3s", "cuft/s", "cubicfeetpersecond", "cubicfeet/s"},
       {"flow", "cubic feet per second", cubic_foot, 0, false}},
      {{"m3/s", "m3s", "cms", "cumecs", "cumec", "m3/sec"}, {"flow", "m3/s", 1, 0, true}},
      {{"l/s", "lps", "litres/s", "liters/s", "l/sec"}, {"flow", "l/s", 0.001, 0, false}},
      {{"in", "inch", "inches"}, {"depth", "in", 25.4, 0, false}},
      {{"mm", "millimetres", "millimeters"}, {"depth", "mm", 1, 0, true}},
      {{"cm", "centimetres", "centimeters"}, {"depth", "cm", 10, 0, false}},
      {{"degf", "f", "fahrenheit", "degfahrenheit"}, {"temperature", "\u00B0F", 5.0 / 9.0, -32.0 * 5.0 / 9.0, false}},
      {{"degc", "c", "celsius", "degcelsius"}, {"temperature", "\u00B0C", 1, 0, true}},
      {{"k", "kelvin"}, {"temperature", "K", 1, -273.15, false}},
      {{"m", "metres", "meters"}, {"length", "m", 1, 0, true}},
      {{"s", "w/m2", "wm2", "pa", "kpa", "hpa", "%", "kg/m2", "mj/m2", "mj/m2/d", "m/s", "km/h"},
       {"other", "", 1, 0, false}},
  }};
  for (const auto& known : k_units)
    for (auto spelling : known.spellings) {
      // Only depths may match without their time step. "m/d" is therefore not taken for the length
      // "m" and stays unknown.
      bool depth_unit = known.unit.kind == "depth";
      if (u == spelling || (depth_unit && depth == spelling)) {
        Unit out = known.unit;
        // These units share one entry without a name, so the text as written is kept for the error
        // message in apply_units.
        if (out.kind == "other") out.name = std::string(text::trim_white_space(text));
        return out;
      }
    }
  return std::nullopt;
}

std::optional<Unit> header_unit(std::string_view header) {
  auto open = header.find_first_of("([");
  // A bracket settles the matter: if its text is no known unit, the name's last word is not tried.
  // A bracket that is never closed is read to the end of the header.
  if (open != std::string_view::npos) {
    auto close = header.find_first_of(")]", open + 1);
    return unit_from_text(
        header.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
  }
  // "Q_cfs", "precip_mm", "temp_degF": a unit as the name's last word, of
  // the spellings that are no other word.
  const std::string key = column_key(header);
  auto words = text::split_at(key, '_');
  // A name of one word is the quantity itself and not a unit behind it.
  if (words.size() < 2) return std::nullopt;
  // Short spellings that unit_from_text does know, such as "c", "f", "m" and "in", are left out:
  // "temp_c" gives no unit, while "Temp (C)" does.
  static const std::set<std::string_view> k_safe = {"cfs",  "cms",    "mm",  "cm",    "degf",
                                                    "degc", "kelvin", "lps", "inches"};
  if (k_safe.count(words.back())) return unit_from_text(words.back());
  return std::nullopt;
}

std::optional<Unit> preamble_unit(std::string_view preamble) {
  std::optional<Unit> out;
  text::for_each_line(preamble, [&](std::string_view line) {
    std::string lower = text::lower_ascii(line);
    auto at = lower.find("unit");
    if (at == std::string::npos) return true;
    // Looked for from the word "unit" on, so a colon earlier in the line does not count; "Units:
    // cfs" gives cubic feet per second.
    auto colon = lower.find(':', at);
    if (colon == std::string::npos) return true;
    out = unit_from_text(line.substr(colon + 1));
    // Asks for further lines only as long as none has given a known unit.
    return !out;
  });
  return out;
}

// An empty answer means that the variable has no kind to check against, and apply_units then
// leaves its values alone.
std::string unit_kind_of(std::string_view variable) {
  if (variable == "HYDROGRAPH") return "flow";
  if (variable == "PRECIP" || variable == "RAINFALL" || variable == "SNOWFALL") return "depth";
  if (variable.starts_with("TEMP_")) return "temperature";
  if (variable == "STAGE") return "length";
  return {};
}

namespace {

std::string kind_words(std::string_view kind) {
  if (kind == "flow") return "a flow (m3/s, cfs, l/s)";
  if (kind == "depth") return "a depth of precipitation (mm, cm, in)";
  if (kind == "temperature") return "a temperature (\u00B0C, \u00B0F, K)";
  return "a water level (m)";
}

// Names that do not say what is measured. Only for these does apply_units take the preamble's
// unit, which in a table of several quantities may belong to another column.
bool generic_value_name(std::string_view header) {
  std::string key = column_key(header);
  return key == "value" || key == "values" || key == "data" || key == "mean" || key == "obs" || key == "original";
}

}  // namespace

// Brings the values to the unit Raven expects, or refuses the column. Call it once for a series,
// since a second call would read the same header and convert again, and before anything is
// written, since the error text says that nothing was.
void apply_units(DatasetSeries& series, const std::string& header, std::string_view preamble, NormalizedDataset& d) {
  std::optional<Unit> unit = header_unit(header);
  if (!unit && generic_value_name(header)) unit = preamble_unit(preamble);
  // Comes last, so a unit that the header states outranks this reading of header and preamble
  // together.
  if (!unit && series.variable == "HYDROGRAPH" && flow_in_cubic_feet(header, preamble)) unit = unit_from_text("cfs");
  if (!unit) return;
  std::string kind = unit_kind_of(series.variable);
  if (kind.empty()) return;
  // Tested before any value changes. Units of kind "other" fail here too, so a PRECIP column
  // headed "(%)" is refused.
  if (unit->kind != kind)
    throw ApiError::bad_request("The column " + header + " is in " + unit->name + ", which is not " + kind_words(kind) +
                                ": choose the column that holds " + series.variable +
                                " or the type its values are. Nothing was written.");
  if (unit->raven) return;
  // Missing values stay missing; the offset must not turn them into readings.
  for (auto& v : series.values)
    if (v.value) *v.value = *v.value * unit->scale + unit->offset;
  std::string to = kind == "flow" ? "m3/s" : kind == "depth" ? "mm" : kind == "temperature" ? "\u00B0C" : "m";
  d.warnings.push_back("Converted " + header + " from " + unit->name + " to " + to + ".");
  Json note = Json::object();
  note["column"] = header;
  note["from"] = unit->name;
  // Scale and offset are kept so that the original reading can be worked out again as (value -
  // offset) / scale.
  note["to"] = to;
  note["scale"] = unit->scale;
  note["offset"] = unit->offset;
  // Created at the first conversion only, so a dataset without conversions has no such entry;
  // later columns append to it.
  if (!d.provenance.contains("unit_conversions")) d.provenance["unit_conversions"] = Json::array();
  d.provenance["unit_conversions"].push_back(std::move(note));
}

// --- what a column holds --------------------------------------------------------------------------

ColumnNature column_nature(std::string_view header) {
  // The tests run from date parts to identifiers and the first match wins; what none of them
  // claims is a value.
  std::string key = column_key(header);
  auto words = text::split_at(key, '_');
  std::string_view first = words.empty() ? std::string_view() : words[0];
  static const std::set<std::string_view> k_date_parts = {
      "year", "yr",   "yyyy", "month", "mnth", "mon",    "mo",     "day",  "dy",   "dd",    "yday",
      "doy",  "jday", "hour", "hr",    "hh",   "minute", "julian", "date", "time", "hh_mm", "yyyy_mm_dd"};
  // The name must be a date word as a whole, or one followed by "s" or "h" as its unit: "time_s"
  // is a date part, while "day_length" is not and reaches the next test.
  if (k_date_parts.count(key) ||
      (words.size() == 2 && k_date_parts.count(first) && (words[1] == "s" || words[1] == "h")))
    return ColumnNature::date_part;
  if (key.starts_with("dayl") || key.starts_with("day_length") || key.starts_with("daylight") ||
      key.starts_with("daylength"))
    return ColumnNature::day_length;
  if (key == "flag" || key.ends_with("_flag") || key.starts_with("flag_") || key.ends_with("_cd") || key == "qc" ||
      key == "qflag" || key == "mflag" || key == "sflag" || key == "quality" || key == "grade" || key == "symbol" ||
      key == "qualifier" || key == "approval" || key == "indicateur" || key.ends_with("_indicateur") ||
      key.find("_flag_") != std::string::npos)
    return ColumnNature::flag;
  // "prcp(mm/day)" is no "…_day" part of a date: the unit is left out.
  std::string_view name = header;
  // A header that begins with a bracket is kept whole, as cutting there would leave an empty name.
  if (auto open = name.find_first_of("(["); open != std::string_view::npos && open > 0) name = name.substr(0, open);
  if (tabular::is_identifier_column(name)) return ColumnNature::identifier;
  return ColumnNature::value;
}

namespace {

// A temperature column's role by its name: the day's minimum, maximum or
// mean ("TAVG", "tmean", "Mean Temp", "Temp moy."); the maximum when the
// name says none.
std::string_view temperature_role_of(const std::string& key) {
  // Found anywhere in the key, so "tmin" and "minimum" both count. The words for a mean are
  // compared whole and only after these two, so "avg_max_temp" is a maximum.
  if (key.find("min") != std::string::npos) return "min";
  if (key.find("max") != std::string::npos) return "max";
  static const std::set<std::string_view> k_mean = {"tavg",    "tmean", "tave", "mean",   "avg",
                                                    "average", "ave",   "moy",  "moyenne"};
  for (auto w : text::split_at(key, '_'))
    if (k_mean.count(w)) return "mean";
  return "max";
}

}  // namespace

std::optional<std::string> semantic_from_header(std::string_view header, std::string_view preamble,
                                                std::optional<std::string>* temperature_role) {
  std::string key = column_key(header);
  auto words = text::split_at(key, '_');
  // Writes only for a temperature and only if the caller asked; otherwise the caller's role keeps
  // what it held.
  auto role = [&](std::string_view r) {
    if (temperature_role) *temperature_role = std::string(r);
  };
  // The first word that means something decides: "rain_gage" is precipitation, because "rain" is
  // met before "gage".
  for (auto w : words) {
    if (w.starts_with("prcp") || w.starts_with("precip") || w.starts_with("rain") || w == "ppt" || w == "pr" ||
        w == "rr")
      return "precipitation";
    if (w == "tmax" || w == "tmin" || w == "tavg" || w == "tmean" || w == "tair" || w.starts_with("temp")) {
      role(temperature_role_of(key));
      return "temperature";
    }
    if (w == "level" || w == "stage" || w == "gage" || w == "gauge_height") return "water_level";
  }
  // The name's own words go first, as this test also weighs the preamble, which speaks for the
  // whole file.
  if (flow_like_column(header, preamble)) return "flow";
  // The last resort is the unit. A length or an "other" unit could belong to many quantities and
  // so gives no answer.
  if (auto unit = header_unit(header)) {
    if (unit->kind == "flow") return "flow";
    if (unit->kind == "temperature") {
      role(temperature_role_of(key));
      return "temperature";
    }
    if (unit->kind == "depth") return "precipitation";
  }
  return std::nullopt;
}

std::optional<std::size_t> default_value_column(const tabular::DataTable& table, std::optional<std::size_t> ts) {
  // A sample of the first 50 rows decides what a column looks like; later rows are read only for
  // columns in which the sample held no number.
  const std::size_t n = std::min<std::size_t>(table.rows.size(), 50);
  const MissingMarkers markers = missing_markers({});
  std::optional<std::size_t> numeric;
  for (std::size_t c = 0; c < table.headers.size(); ++c) {
    if (ts && c == *ts) continue;
    if (column_nature(table.headers[c]) != ColumnNature::value) continue;
    // Numbers, missing-value markers or short codes that stand for a value
    // not given (USGS writes "Ice", "Eqp" or "***" in the value's place) in
    // at least half of the cells that are not blank; and a number among
    // them, looked for further down when the first rows hold none (a
    // winter of ice).
    std::size_t numbers = 0, count = 0, filled = 0;
    CellTally tally;
    for (std::size_t r = 0; r < n; ++r) {
      const auto& row = table.rows[r];
      std::string_view text = c < row.size() ? row[c] : std::string_view();
      const std::string_view trimmed = text::trim_white_space(text);
      if (!trimmed.empty()) ++filled;
      // An empty result from read_value_cell does not say why, so the counters are compared before
      // and after the call. A marker counts as a number here, so a column that opens with -999
      // needs no search further down.
      const std::size_t markers_before = tally.markers, flags_before = tally.flag_only;
      if (read_value_cell(text, std::nullopt, markers, tally) || tally.markers > markers_before)
        ++numbers, ++count;
      else if (tally.flag_only > flags_before && trimmed.size() <= 4)
        ++count;
    }
    // With 10 filled cells, 5 that fit keep the column and 4 drop it. A column blank throughout
    // the sample is dropped as well. Without rows these tests are skipped and the headers alone
    // decide.
    if (n > 0 && (count == 0 || count * 2 < filled)) continue;
    for (std::size_t r = n; numbers == 0 && r < table.rows.size(); ++r)
      if (c < table.rows[r].size() && tabular::parse_cell_number(table.rows[r][c], std::nullopt)) ++numbers;
    if (n > 0 && numbers == 0) continue;
    // A column whose header names a quantity beats an earlier one that is merely numeric: with a
    // nameless number column first and "Rain" second, "Rain" is returned.
    if (semantic_from_header(table.headers[c], {})) return c;
    if (!numeric) numeric = c;
  }
  // The first merely numeric column, or nothing when no column passed.
  return numeric;
}

// --- station facts above a header -----------------------------------------------------------------

std::optional<Station> preamble_station(std::string_view preamble) {
  Station s;
  // Set by a name, a coordinate or an elevation. A station number by itself does not set it, and
  // the answer is then empty.
  bool any = false;
  auto number_after = [](std::string_view line, std::size_t at) -> std::optional<double> {
    auto sep = line.find_first_of(":=", at);
    // The distance counts from the start of the word. It leaves room for a unit, as in "Latitude
    // (DD): 52.1", but not for a separator far along in a sentence.
    if (sep == std::string_view::npos || sep > at + 24) return std::nullopt;
    auto rest = text::trim_white_space(line.substr(sep + 1));
    auto number = first_number_text(rest);
    // The number must open the text after the separator: "45.5 N" gives 45.5, "about 45" gives
    // nothing.
    if (!number || !rest.starts_with(*number)) return std::nullopt;
    return tabular::parse_cell_number(*number, tabular::DecimalMark::point);
  };
  text::for_each_line(preamble, [&](std::string_view line) {
    std::string lower = text::lower_ascii(line);
    // Finds the word only where no letter touches it, so "lat" is found neither in "plate" nor in
    // "latitude". After such a miss the search goes on one byte later.
    auto word_at = [&](std::string_view word) -> std::size_t {
      for (auto at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
        bool starts = at == 0 || !is_letter(lower[at - 1]);
        bool ends = at + word.size() >= lower.size() || !is_letter(lower[at + word.size()]);
        if (starts && ends) return at;
      }
      return std::string::npos;
    };
    // The number beside each word picks the field: 0 latitude, 1 longitude, 2 elevation. One line
    // may fill several, as "Lat: 45.1 Lon: -75.2" does.
    for (auto [word, field] : std::initializer_list<std::pair<std::string_view, int>>{
             {"latitude", 0}, {"lat", 0}, {"longitude", 1}, {"lon", 1}, {"elevation", 2}, {"altitude", 2}}) {
      auto at = word_at(word);
      if (at == std::string::npos) continue;
      auto v = number_after(line, at);
      if (!v) continue;
      // The first usable value stays, and later lines do not replace it. A number outside the
      // range of degrees, such as a projected coordinate, leaves the field open for another line.
      if (field == 0 && !s.latitude && std::fabs(*v) <= 90) s.latitude = v, any = true;
      if (field == 1 && !s.longitude && std::fabs(*v) <= 180) s.longitude = v, any = true;
      if (field == 2 && !s.elevation) s.elevation = v, any = true;
    }
    for (std::string_view word : {"station", "grdc-no"}) {
      auto at = word_at(word);
      // The word must begin within the first five bytes, which admits a comment sign in front, as
      // in "# Station: X", but not a sentence that mentions a station later on.
      if (at == std::string::npos || at > 4) continue;
      auto sep = line.find(':', at);
      if (sep == std::string_view::npos || sep > at + 24) continue;
      std::string value(text::trim_white_space(line.substr(sep + 1)));
      if (value.empty()) continue;
      if (word == "station" && s.name.empty()) s.name = single_line(value), any = true;
      // Kept beside the other facts without setting `any`.
      if (word == "grdc-no" && !s.station_id) s.station_id = single_line(value);
    }
    return true;
  });
  if (!any) return std::nullopt;
  return s;
}

}  // namespace qm::data_pipeline
