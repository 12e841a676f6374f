#include "services/model_period.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "services/model_text.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm {

namespace {

using namespace std::chrono;
using tabular::CellTimestamp;

// A line as both readers see it: comment cut at the first "#", white space
// trimmed at both ends.
std::string_view prepare(std::string_view line) {
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  return text::trim_white_space(line);
}

std::vector<std::string_view> prepared_lines(std::string_view text) {
  std::vector<std::string_view> out;
  text::for_each_line(text, [&](std::string_view line) { out.push_back(prepare(line)); });
  return out;
}

std::optional<double> whole_double(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> whole_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// `start` moved by `seconds` (a double, truncated toward zero), or nothing
// when the result cannot be held.
std::optional<CellTimestamp> add_seconds(CellTimestamp start, double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  seconds = std::trunc(seconds);
  const double from = static_cast<double>(duration_cast<std::chrono::seconds>(start.time_since_epoch()).count());
  const double lo =
      static_cast<double>(duration_cast<std::chrono::seconds>(CellTimestamp::min().time_since_epoch()).count());
  const double hi =
      static_cast<double>(duration_cast<std::chrono::seconds>(CellTimestamp::max().time_since_epoch()).count());
  // A day of margin at each end keeps the sum clear of the edges.
  if (from + seconds <= lo + 86400.0 || from + seconds >= hi - 86400.0) return std::nullopt;
  return start + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::string format_date_time(CellTimestamp ts) {
  const auto secs = floor<seconds>(ts);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf;
}

// `:TimeStep` days: a number, or hh:mm:ss.
double read_time_step(std::string_view word) {
  if (auto v = whole_double(word)) return *v;
  std::vector<double> parts;
  for (auto part : text::split_at(word, ':')) {
    auto v = whole_double(part);
    if (!v) break;
    parts.push_back(*v);
  }
  if (parts.size() == 3) return (parts[0] * 3600.0 + parts[1] * 60.0 + parts[2]) / 86400.0;
  return 1.0;
}

bool opens_data_block(std::string_view upper) {
  return upper.starts_with(":MULTIDATA") || upper == ":DATA" || upper.starts_with(":DATA ");
}

}  // namespace

std::optional<Json> parse_rvi_timing(std::string_view rvi_text) {
  std::optional<CellTimestamp> start, end;
  std::optional<double> duration;
  double time_step = 1.0;
  std::vector<std::string_view> words;
  for (auto line : prepared_lines(rvi_text)) {
    if (line.empty()) continue;
    text::split_words_into(line, words, text::Separators::white_space);
    const std::string command = text::lower_ascii(words.front());
    auto arguments = [&] {
      std::string joined;
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) joined += ' ';
        joined += words[i];
      }
      return joined;
    };
    if (command == ":startdate") {
      start = words.size() > 1 ? tabular::parse_cell_timestamp(arguments()) : std::nullopt;
    } else if (command == ":enddate") {
      end = words.size() > 1 ? tabular::parse_cell_timestamp(arguments()) : std::nullopt;
    } else if (command == ":duration") {
      duration = words.size() > 1 ? whole_double(words[1]) : std::nullopt;
    } else if (command == ":timestep") {
      time_step = words.size() > 1 ? read_time_step(words[1]) : 1.0;
    }
  }
  if (!start) return std::nullopt;

  double span = 365.0;
  if (end && *end > *start) {
    span = static_cast<double>(duration_cast<seconds>(*end - *start).count()) / 86400.0;
  } else if (duration) {
    span = *duration;
  }
  Json window = Json::object();
  window["start"] = format_date_time(*start);
  auto stop = add_seconds(*start, span * 86400.0);
  window["end"] = stop ? Json(format_date_time(*stop)) : Json(nullptr);
  window["duration_days"] = std::isfinite(span) ? Json(span) : Json(nullptr);
  window["time_step"] = time_step;
  return window;
}

namespace {

// The span of an EnSim table (.tb0): `:StartTime`, `:DeltaT` and one record
// per data line after `:EndHeader`.
std::optional<ForcingSpan> ensim_span(std::string_view text) {
  std::optional<CellTimestamp> start;
  std::optional<double> step;
  bool header = true;
  std::uint64_t records = 0;
  std::vector<std::string_view> words;
  for (auto line : prepared_lines(text)) {
    if (line.empty()) continue;
    if (!header) {
      ++records;
      continue;
    }
    text::split_words_into(line, words, text::Separators::white_space);
    const std::string command = text::lower_ascii(words.front());
    if (command == ":starttime" && words.size() > 1) {
      std::string when(words[1]);
      if (words.size() > 2) when += " " + std::string(words[2]);
      start = tabular::parse_cell_timestamp(when);
    } else if (command == ":deltat" && words.size() > 1) {
      step = read_time_step(words[1]);
    } else if (command == ":endheader") {
      header = false;
    }
  }
  if (!start || !step || header) return std::nullopt;
  auto end = add_seconds(*start, static_cast<double>(records) * *step * 86400.0);
  if (!end) return std::nullopt;
  return ForcingSpan{records, *start, *end, std::nullopt};
}

std::string visit_key(const std::filesystem::path& p) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(p, ec);
  return (ec ? p : canonical).string();
}

// The folder that redirect targets must resolve inside, and the targets
// passed over for leading outside it.
struct ReadBound {
  const std::filesystem::path& root;
  std::vector<std::string>& outside;
};

std::optional<ForcingSpan> first_block_in(std::string_view rvt_text, const std::filesystem::path& model_dir, int depth,
                                          std::vector<std::string>& visited, const ReadBound* bound) {
  const auto lines = prepared_lines(rvt_text);
  bool in_observations = false;
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string upper = text::upper_ascii(lines[i]);
    if (upper.starts_with(":ENDOBSERVATIONDATA")) {
      in_observations = false;
      continue;
    }
    if (upper.starts_with(":OBSERVATIONDATA")) {
      in_observations = true;
      continue;
    }
    if (in_observations) continue;

    if (opens_data_block(upper)) {
      std::size_t h = i + 1;
      while (h < lines.size() && (lines[h].empty() || lines[h].front() == ':')) ++h;
      if (h == lines.size()) return std::nullopt;
      text::split_words_into(lines[h], words, text::Separators::white_space);
      if (words.size() < 4) continue;
      auto start = tabular::parse_cell_timestamp(std::string(words[0]) + " " + std::string(words[1]));
      auto interval = whole_double(words[2]);
      auto count = whole_unsigned(words[3]);
      if (!start || !interval || !count) return std::nullopt;
      auto end = add_seconds(*start, static_cast<double>(*count) * *interval * 86400.0);
      if (!end) return std::nullopt;
      return ForcingSpan{*count, *start, *end, std::nullopt};
    }

    const bool redirect = upper.starts_with(":REDIRECTTOFILE");
    const bool ensim = upper.starts_with(":ENSIMTIMESERIES");
    if ((redirect || ensim) && depth < k_max_forcing_redirects) {
      text::split_words_into(lines[i], words, text::Separators::white_space);
      if (words.size() < 2) return std::nullopt;
      // A redirect names the words after its command, joined by one blank (the model-text layer's rule).
      const std::string name =
          redirect ? model_text::redirect_target(model_text::words_of(lines[i])).value_or("") : std::string(words[1]);
      const std::filesystem::path path = model_dir / std::filesystem::path(name);
      // A chain that comes back to a file it has read stops there.
      std::string key = visit_key(path);
      if (std::find(visited.begin(), visited.end(), key) != visited.end()) continue;
      visited.push_back(key);
      if (bound && !files::is_inside(bound->root, path)) {
        bound->outside.emplace_back(name);
        continue;
      }
      auto target = files::try_read_file(path);
      if (!target || !text::is_valid_utf8(*target)) continue;
      auto found = ensim ? ensim_span(*target) : first_block_in(*target, model_dir, depth + 1, visited, bound);
      if (found) {
        found->file = std::string(words[1]);
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ForcingSpan> first_forcing_block(std::string_view rvt_text, const std::filesystem::path& model_dir,
                                               int depth) {
  std::vector<std::string> visited;
  return first_block_in(rvt_text, model_dir, depth, visited, nullptr);
}

std::optional<ForcingSpan> first_forcing_block(std::string_view rvt_text, const std::filesystem::path& model_dir,
                                               const std::filesystem::path& root, std::vector<std::string>& outside) {
  std::vector<std::string> visited;
  const ReadBound bound{root, outside};
  return first_block_in(rvt_text, model_dir, 0, visited, &bound);
}

}  // namespace qm
