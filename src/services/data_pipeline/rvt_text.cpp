// The Raven text the pipeline writes: forcing (:MultiData) and observation
// (:ObservationData) files, and the links from the model's main .rvt (a new
// :Gauge block for forcing, a redirect line for observations). A link
// adds its lines in the file's own line endings and leaves every other byte
// as it was.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/model_text.hpp"
#include "services/rvp_params.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::data_pipeline {

std::string plain_number(double value) {
  if (value == 0) return "0";
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

std::string read_text_or_empty(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  try {
    return files::read_file(path);
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
}

void write_atomically(const fs::path& path, std::string_view bytes) {
  try {
    files::write_file_atomically(path, bytes);
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
}

fs::path model_file_target(const fs::path& path, const std::vector<fs::path>& roots) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::symlink) return path;
  for (const auto& root : roots)
    if (files::is_inside(root, path)) {
      fs::path real = fs::weakly_canonical(path, ec);
      if (!ec) return real;
    }
  throw ApiError::bad_request(text::to_valid_utf8(path.filename().string()) +
                              " in the model folder is a link that leads outside the project.");
}

std::string line_ending_of(std::string_view text) {
  auto nl = text.find('\n');
  return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::string_view strip_comment(std::string_view line) {
  auto hash = line.find('#');
  return text::trim_white_space(hash == std::string_view::npos ? line : line.substr(0, hash));
}

std::string rvt_interval_text(std::string_view timestep) {
  return step_seconds(timestep) == 3'600 ? "0.041666666666666664" : "1.0";
}

std::string rvt_value_text(std::optional<double> value) {
  return value ? rvp_params::format_parameter_value(*value) : std::string("-1.2345");
}

std::string forcing_rvt_text(const std::vector<const DatasetSeries*>& series, std::string_view timestep) {
  std::vector<std::vector<DatedValue>> columns;
  std::optional<CellTimestamp> first, last;
  for (const auto* s : series) {
    columns.push_back(collapse_points(s->values, nullptr));
    const auto& c = columns.back();
    if (c.empty()) continue;
    first = first ? std::min(*first, c.front().timestamp) : c.front().timestamp;
    last = last ? std::max(*last, c.back().timestamp) : c.back().timestamp;
  }
  if (!first) throw ApiError::bad_request("No forcing values to write.");
  const long long step_s = step_seconds(timestep);
  const std::size_t rows = static_cast<std::size_t>(seconds_between(*first, *last) / step_s) + 1;
  std::string out = ":MultiData\n  " + format_full_time(*first) + " " + rvt_interval_text(timestep) + " " +
                    std::to_string(rows) + "\n  :Parameters";
  for (const auto* s : series) out += " " + s->variable;
  out += "\n  :Units";
  for (const auto* s : series) out += " " + s->units;
  out += "\n";
  out.reserve(out.size() + rows * columns.size() * 8);
  std::vector<std::size_t> next(columns.size(), 0);
  CellTimestamp t = *first;
  for (std::size_t r = 0; r < rows; ++r, t += std::chrono::seconds(step_s)) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto& col = columns[c];
      auto& i = next[c];
      while (i < col.size() && col[i].timestamp < t) ++i;
      std::optional<double> v = i < col.size() && col[i].timestamp == t ? col[i].value : std::nullopt;
      if (c) out.push_back(' ');
      out += rvt_value_text(v);
    }
    out.push_back('\n');
  }
  out += ":EndMultiData\n";
  return out;
}

std::string observation_rvt_text(const DatasetSeries& series, long long basin, std::string_view timestep) {
  auto points = collapse_points(series.values, nullptr);
  auto b = std::find_if(points.begin(), points.end(), [](const DatedValue& p) { return p.value.has_value(); });
  if (b == points.end()) throw ApiError::bad_request("No observed values to write.");
  auto e = std::find_if(points.rbegin(), points.rend(), [](const DatedValue& p) { return p.value.has_value(); });
  CellTimestamp first = b->timestamp, last = e->timestamp;
  const long long step_s = step_seconds(timestep);
  const std::size_t rows = static_cast<std::size_t>(seconds_between(first, last) / step_s) + 1;
  std::string out = ":ObservationData " + series.variable + " " + std::to_string(basin) + " " + series.units + "\n  " +
                    format_full_time(first) + " " + rvt_interval_text(timestep) + " " + std::to_string(rows) + "\n";
  out.reserve(out.size() + rows * 10);
  std::size_t i = static_cast<std::size_t>(b - points.begin());
  CellTimestamp t = first;
  for (std::size_t r = 0; r < rows; ++r, t += std::chrono::seconds(step_s)) {
    while (i < points.size() && points[i].timestamp < t) ++i;
    std::optional<double> v = i < points.size() && points[i].timestamp == t ? points[i].value : std::nullopt;
    out += "  " + rvt_value_text(v) + "\n";
  }
  out += ":EndObservationData\n";
  return out;
}

// ---------------------------------------------------------------------------
// Links

namespace {

bool already_links(std::string_view text, const std::string& file_name) {
  bool found = false;
  text::for_each_line(text, [&](std::string_view line) {
    // A file named in another letter case is the same link on the file systems that ignore case.
    auto target = model_text::redirect_target(model_text::words_of(line));
    found = target && text::iequals(*target, file_name);
    return !found;
  });
  return found;
}

// The byte offset where new lines go: the start of the first line whose
// first word is one of `before` (":End" always counts), else the end of the
// text.
std::size_t insertion_offset(std::string_view text, std::string_view before) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    auto word = text::first_word(strip_comment(line));
    if (text::iequals(word, ":End") || (!before.empty() && text::iequals(word, before))) return pos;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return text.size();
}

std::string insert_lines(std::string_view text, const std::string& lines, std::string_view before = {}) {
  std::size_t at = insertion_offset(text, before);
  std::string out(text.substr(0, at));
  if (!out.empty() && out.back() != '\n') out += line_ending_of(text);
  out += lines;
  out += text.substr(at);
  return out;
}

struct Position {
  double latitude, longitude;
  std::optional<double> elevation;
};

// The .rvi's method commands, each with the method it names last (Raven
// reads the file top to bottom, so a later line wins), upper-cased and
// keyed by the command in lower case; the two spellings of the
// interpolation command are one key.
std::map<std::string, std::string> rvi_methods(const fs::path& rvi) {
  std::map<std::string, std::string> out;
  auto text = files::try_read_file(rvi);
  if (!text) return out;
  text::for_each_line(*text, [&](std::string_view raw) {
    auto words = text::split_words(strip_comment(raw));
    if (words.size() < 2 || !words[0].starts_with(":")) return;
    std::string command = text::lower_ascii(words[0]);
    if (command == ":interpolationmethod") command = ":interpolation";
    out[command] = text::upper_ascii(words[1]);
  });
  return out;
}

// A method that makes Raven read a forcing at every gauge: a gauge without
// it stops the run ("USE_DATA is specified ... but no data is provided at
// gauge").
struct GaugeNeed {
  std::string_view command, method, forcing;
  // Another forcing that Raven takes in its place.
  std::string_view instead = {};
};
constexpr std::array<GaugeNeed, 12> k_gauge_needs = {{
    {":evaporation", "PET_DATA", "PET"},
    {":ow_evaporation", "PET_DATA", "OW_PET", "PET"},
    {":rainsnowfraction", "RAINSNOW_DATA", "SNOWFALL"},
    {":rainsnowmethod", "RAINSNOW_DATA", "SNOWFALL"},
    {":potentialmeltmethod", "POTMELT_DATA", "POTENTIAL_MELT"},
    {":swradiationmethod", "SW_RAD_DATA", "SW_RADIA"},
    {":netswradmethod", "NETSWRAD_DATA", "SW_RADIA_NET"},
    {":lwradiationmethod", "LW_RAD_DATA", "LW_RADIA_NET"},
    {":lwincomingmethod", "LW_INC_DATA", "LW_INCOMING"},
    {":cloudcovermethod", "CLOUDCOV_DATA", "CLOUD_COVER"},
    {":relativehumiditymethod", "RELHUM_DATA", "REL_HUMIDITY"},
    {":airpressuremethod", "AIRPRESS_DATA", "AIR_PRES"},
}};

// The spelling of the command as the .rvi's reader expects it.
std::string command_name(std::string_view lowered) {
  static const std::map<std::string_view, std::string_view> k_names = {
      {":evaporation", ":Evaporation"},
      {":ow_evaporation", ":OW_Evaporation"},
      {":rainsnowfraction", ":RainSnowFraction"},
      {":rainsnowmethod", ":RainSnowMethod"},
      {":potentialmeltmethod", ":PotentialMeltMethod"},
      {":swradiationmethod", ":SWRadiationMethod"},
      {":netswradmethod", ":NetSWRadMethod"},
      {":lwradiationmethod", ":LWRadiationMethod"},
      {":lwincomingmethod", ":LWIncomingMethod"},
      {":cloudcovermethod", ":CloudCoverMethod"},
      {":relativehumiditymethod", ":RelativeHumidityMethod"},
      {":airpressuremethod", ":AirPressureMethod"}};
  auto it = k_names.find(lowered);
  return std::string(it == k_names.end() ? lowered : it->second);
}

// A gauge name the file does not use yet.
std::string unused_gauge_name(std::string_view text, const std::string& wanted) {
  std::vector<std::string> used;
  text::for_each_line(text, [&](std::string_view raw) {
    auto words = text::split_words(strip_comment(raw));
    if (words.size() >= 2 && text::iequals(words[0], ":Gauge")) used.push_back(text::lower_ascii(words[1]));
  });
  auto taken = [&](const std::string& n) {
    return std::find(used.begin(), used.end(), text::lower_ascii(n)) != used.end();
  };
  if (!taken(wanted)) return wanted;
  for (int i = 2;; ++i)
    if (!taken(wanted + "_" + std::to_string(i))) return wanted + "_" + std::to_string(i);
}

}  // namespace

LinkResult link_forcing_gauge(const fs::path& main_rvt, const std::string& file_name,
                              [[maybe_unused]] const fs::path& model_dir, const std::optional<Station>& station,
                              const std::optional<fs::path>& rvi, const std::vector<std::string>& variables,
                              const std::optional<std::string>& reason) {
  std::string text = read_text_or_empty(main_rvt);
  if (already_links(text, file_name)) return {false, std::nullopt};
  const auto methods = rvi ? rvi_methods(*rvi) : std::map<std::string, std::string>{};
  auto method_of = [&](std::string_view command) -> std::string {
    auto it = methods.find(std::string(command));
    return it == methods.end() ? std::string() : it->second;
  };
  // Raven takes the method with and without its prefix.
  if (const std::string interpolation = method_of(":interpolation");
      interpolation == "INTERP_FROM_FILE" || interpolation == "FROM_FILE")
    return {false, "the model reads its gauge weights from a file, which does not know the new gauge"};
  // Monthly normals that Raven requires of every gauge under these methods
  // (and reads as blanks for a gauge without them) and that a time series
  // does not give.
  for (std::string_view command : {":evaporation", ":ow_evaporation"})
    if (const std::string pet = method_of(command); pet == "PET_FROMMONTHLY" || pet == "PET_MONTHLY_FACTOR")
      return {false, "the model's " + command_name(command) + " " + pet + " needs " +
                         (pet == "PET_FROMMONTHLY" ? std::string(":MonthlyAveTemperature and ") : std::string()) +
                         ":MonthlyAveEvaporation for every gauge, and the file gives no monthly normals; add them to "
                         "a :Gauge block that redirects to " +
                         file_name};
  // Forcings that the model reads at every gauge and that the file lacks.
  if (!variables.empty())
    for (const auto& need : k_gauge_needs) {
      if (method_of(need.command) != need.method) continue;
      auto gives = [&](std::string_view v) {
        return !v.empty() && std::find(variables.begin(), variables.end(), v) != variables.end();
      };
      if (gives(need.forcing) || gives(need.instead)) continue;
      return {false, "the model's " + command_name(need.command) + " " + std::string(need.method) + " needs " +
                         std::string(need.forcing) +
                         " at every gauge, and the file gives none; add it to a :Gauge "
                         "block that redirects to " +
                         file_name};
    }
  // The gauge stands where the file says, never where the model's first
  // HRU happens to be.
  std::vector<std::string> missing;
  if (!station || !station->latitude) missing.emplace_back("latitude");
  if (!station || !station->longitude) missing.emplace_back("longitude");
  if (!station || !station->elevation) missing.emplace_back("elevation");
  if (!missing.empty()) {
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i)
      list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    return {false,
            "the file gives no station " + list + "; add a :Gauge block with them that redirects to " + file_name};
  }
  if (reason) return {false, *reason};
  std::optional<Position> at = Position{*station->latitude, *station->longitude, station->elevation};
  // The station's name as written, accents and all, as Raven keeps it; in a
  // file of another code page than UTF-8 its ASCII form, so that the file
  // keeps one encoding.
  const std::string name = unused_gauge_name(text, !station                    ? std::string("Gauge1")
                                                   : text::is_valid_utf8(text) ? raven_word(station->name)
                                                                               : safe_file_stem(station->name));
  const std::string eol = line_ending_of(text);
  std::string block = ":Gauge " + name + eol + "  :Latitude " + plain_number(at->latitude) + eol + "  :Longitude " +
                      plain_number(at->longitude) + eol + "  :Elevation " + plain_number(at->elevation.value_or(0)) +
                      eol + "  " + model_text::redirect_line(file_name) + eol + ":EndGauge" + eol;
  // First among the gauges: the model's period is checked against the
  // first forcing block, which is now the imported one.
  write_atomically(main_rvt, insert_lines(text, block, ":Gauge"));
  return {true, std::nullopt};
}

bool link_observation_file(const fs::path& main_rvt, const std::string& file_name) {
  std::string text = read_text_or_empty(main_rvt);
  if (already_links(text, file_name)) return false;
  write_atomically(main_rvt, insert_lines(text, model_text::redirect_line(file_name) + line_ending_of(text)));
  return true;
}

}  // namespace qm::data_pipeline
