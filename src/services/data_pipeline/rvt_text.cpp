// The Raven text the pipeline writes: forcing (:MultiData) and observation
// (:ObservationData) files, and the links from the model's main .rvt (a new
// :Gauge block for forcing, a :RedirectToFile line for observations). A link
// adds its lines in the file's own line endings and leaves every other byte
// as it was.
#include <algorithm>
#include <charconv>
#include <chrono>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/rvp_params.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::pipeline {

using namespace std::chrono;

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
  return value ? format_parameter_value(*value) : std::string("-1.2345");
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
  for (std::size_t r = 0; r < rows; ++r, t += seconds(step_s)) {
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
  for (std::size_t r = 0; r < rows; ++r, t += seconds(step_s)) {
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
  const std::string wanted = ":RedirectToFile " + file_name;
  bool found = false;
  text::for_each_line(text, [&](std::string_view line) {
    found = text::iequals(text::trim_white_space(line), wanted);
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

// The position of the first HRU of the model's .rvh that has one.
std::optional<Position> first_hru_position(const fs::path& model_dir) {
  std::vector<fs::path> rvh;
  std::error_code ec;
  for (fs::directory_iterator it(model_dir, ec), end; !ec && it != end; it.increment(ec))
    if (text::iequals(it->path().extension().string(), ".rvh")) rvh.push_back(it->path());
  if (rvh.empty()) return std::nullopt;
  std::sort(rvh.begin(), rvh.end());
  auto text = files::try_read_file(rvh.front());
  if (!text) return std::nullopt;
  bool in_table = false;
  std::vector<std::string> attributes;
  std::optional<Position> found;
  text::for_each_line(*text, [&](std::string_view raw) {
    std::string_view line = strip_comment(raw);
    if (line.empty()) return true;
    std::string upper = text::upper_ascii(line);
    if (!in_table) {
      in_table = upper.starts_with(":HRUS");
      return true;
    }
    if (upper.starts_with(":ENDHRUS")) return false;
    auto words = text::split_words(line);
    if (upper.starts_with(":ATTRIBUTES")) {
      attributes.clear();
      for (std::size_t i = 1; i < words.size(); ++i) attributes.push_back(text::upper_ascii(words[i]));
      return true;
    }
    if (upper.starts_with(":") || attributes.empty()) return true;
    std::size_t offset = attributes.front() == "ID" ? 0 : 1;
    auto number = [&](std::string_view name) -> std::optional<double> {
      auto it = std::find(attributes.begin(), attributes.end(), name);
      if (it == attributes.end()) return std::nullopt;
      std::size_t i = offset + static_cast<std::size_t>(it - attributes.begin());
      if (i >= words.size()) return std::nullopt;
      return tabular::parse_cell_number(words[i]);
    };
    auto lat = number("LATITUDE"), lon = number("LONGITUDE");
    if (!lat || !lon) return true;
    found = Position{*lat, *lon, number("ELEVATION")};
    return false;
  });
  return found;
}

bool reads_gauge_weights_from_file(const fs::path& rvi) {
  auto text = files::try_read_file(rvi);
  if (!text) return false;
  bool found = false;
  text::for_each_line(*text, [&](std::string_view raw) {
    auto words = text::split_words(strip_comment(raw));
    found = words.size() >= 2 && text::iequals(words[0], ":Interpolation") && text::iequals(words[1], "INTERP_FROM_FILE");
    return !found;
  });
  return found;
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

LinkResult link_forcing_gauge(const fs::path& main_rvt, const std::string& file_name, const fs::path& model_dir,
                              const std::optional<Station>& station, const std::optional<fs::path>& rvi) {
  std::string text = read_text_or_empty(main_rvt);
  if (already_links(text, file_name)) return {false, std::nullopt};
  if (rvi && reads_gauge_weights_from_file(*rvi)) return {false, "the model reads its gauge weights from a file"};
  std::optional<Position> at;
  if (station && station->latitude && station->longitude)
    at = Position{*station->latitude, *station->longitude, station->elevation};
  std::optional<Position> hru;
  if (!at || !at->elevation) hru = first_hru_position(model_dir);
  if (!at) at = hru;
  if (!at) return {false, "no station or HRU position is known"};
  if (!at->elevation && hru) at->elevation = hru->elevation;
  const std::string name = unused_gauge_name(text, station ? safe_file_stem(station->name) : "Gauge1");
  const std::string eol = line_ending_of(text);
  std::string block = ":Gauge " + name + eol + "  :Latitude " + plain_number(at->latitude) + eol + "  :Longitude " +
                      plain_number(at->longitude) + eol + "  :Elevation " + plain_number(at->elevation.value_or(0)) +
                      eol + "  :RedirectToFile " + file_name + eol + ":EndGauge" + eol;
  // First among the gauges: the model's period is checked against the
  // first forcing block, which is now the imported one.
  write_atomically(main_rvt, insert_lines(text, block, ":Gauge"));
  return {true, std::nullopt};
}

bool link_observation_file(const fs::path& main_rvt, const std::string& file_name) {
  std::string text = read_text_or_empty(main_rvt);
  if (already_links(text, file_name)) return false;
  write_atomically(main_rvt, insert_lines(text, ":RedirectToFile " + file_name + line_ending_of(text)));
  return true;
}

}  // namespace qm::pipeline
