/*
 * Works out two time spans from model text: the window a .rvi asks for and the period covered by
 * the first forcing series of a .rvt. The .rvi path cuts the text into prepared lines, lets later
 * commands overwrite earlier ones, and formats the window as JSON at the end. The .rvt path relies
 * on the model-text layer for reading and walks the series and redirects it found, in reading
 * order. Both paths move dates through the same range-checked addition, so a date out of range
 * becomes nothing instead of overflowing.
 */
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
  // The views point into the caller's text, so that text must outlive the returned list.
  std::vector<std::string_view> out;
  text::for_each_line(text, [&](std::string_view line) { out.push_back(prepare(line)); });
  return out;
}

// The whole string must be a number: "1.5" passes, while "1.5d", "+1" and an empty string give
// nothing. std::from_chars also reads "inf" and "nan", so callers must be ready for values that
// are not finite.
std::optional<double> whole_double(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// `start` moved by `seconds` (a double, truncated toward zero), or nothing
// when the result cannot be held.
std::optional<CellTimestamp> add_seconds(CellTimestamp start, double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  seconds = std::trunc(seconds);
  // The range test is done in doubles because the sum could overflow the clock's integer type. It
  // must come before the cast below, since casting a double that does not fit in 64 bits is
  // undefined.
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
  // Floor rounds toward the past, so a moment before 1970 still gets the right day and a time of
  // day that is not negative. A plain cast would round toward zero.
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
  // "0.25" is taken as days directly. "6:00:00" fails as a single number, splits into 6, 0 and 0,
  // and gives 21600 / 86400 = 0.25. "6:00" has two parts and falls back to 1 day.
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

}  // namespace

std::optional<Json> parse_rvi_timing(std::string_view rvi_text) {
  std::optional<CellTimestamp> start, end;
  std::optional<double> duration;
  double time_step = 1.0;
  std::vector<std::string_view> words;
  for (auto line : prepared_lines(rvi_text)) {
    if (line.empty()) continue;
    // The line is trimmed and not empty, so there is at least one word and the front() below is
    // valid.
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
      // A later line without a readable date clears an earlier good one instead of leaving it in
      // force.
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
  // An end equal to or before the start is passed over in favour of the duration. From 2001-01-01
  // to 2001-01-31 the span is 2592000 / 86400 = 30 days.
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

namespace {}  // namespace

std::optional<ForcingSpan> series_span(const model_text::SeriesHeader& h) {
  if (!h.dated || !h.step_read || !h.count_whole || h.count < 0) return std::nullopt;
  // The date, then the time of day as Raven reads it ("0:00:00", "00:00:00.00").
  auto day = tabular::parse_cell_timestamp(h.date);
  auto time = model_text::read_time_of_day(h.time);
  if (!day || !time) return std::nullopt;
  // The time of day is a fraction of a day; rounding restores whole seconds before the addition
  // truncates. A fraction just under 0.25 would otherwise lose a second.
  auto start = add_seconds(*day, std::round(*time * 86400.0));
  if (!start) return std::nullopt;
  // The end is one step past the start of the last record: 4 records of 0.25 day end 86400 seconds
  // after the start.
  auto end = add_seconds(*start, static_cast<double>(h.count) * h.step_days * 86400.0);
  if (!end) return std::nullopt;
  return ForcingSpan{static_cast<std::uint64_t>(h.count), *start, *end, std::nullopt};
}

namespace {

// The first series of the model's .rvt in reading order, and the names
// passed over before it for leading outside the project.
std::optional<ForcingSpan> first_series(const model_text::Model& m, std::vector<std::string>* outside) {
  // Shared by the calls below and only moved forward, so each reference is looked at once and the
  // outside names keep their reading order.
  std::size_t next_reference = 0;
  // The redirects read before a point: false when one names no file.
  auto redirects_before = [&](std::size_t upto) {
    for (; next_reference < upto && next_reference < m.references.size(); ++next_reference) {
      const auto& r = m.references[next_reference];
      if (r.command != model_text::k_redirect_command) continue;
      if (r.target.empty()) return false;
      if (r.status == model_text::RefStatus::outside && outside) outside->push_back(r.target);
    }
    return true;
  };
  for (const auto& s : m.series) {
    // The redirects that stand before this series are checked first, because one without a target
    // ends the search even when a readable series follows.
    if (!redirects_before(s.after_references)) return std::nullopt;
    if (s.kind == model_text::Series::Kind::ensim && s.table_status != model_text::RefStatus::ok) {
      if (s.table_status == model_text::RefStatus::outside && outside) outside->push_back(s.table);
      continue;
    }
    if (!s.header) continue;
    auto span = series_span(*s.header);
    // A header that is present but unreadable ends the search, so the span of a later series is
    // not passed off as the first one.
    if (!span) return std::nullopt;
    // The redirect line comes first: a table reached through a redirect is named by that redirect,
    // not by its own file name.
    if (!s.via.empty())
      span->file = s.via;
    else if (s.kind == model_text::Series::Kind::ensim)
      span->file = s.table;
    return span;
  }
  // With no series found, the remaining redirects are still walked to collect the outside names;
  // the returned flag no longer matters.
  redirects_before(m.references.size());
  return std::nullopt;
}

}  // namespace

std::optional<ForcingSpan> first_forcing_block(std::string_view rvt_text, const std::filesystem::path& model_dir,
                                               const std::filesystem::path& root, std::vector<std::string>& outside) {
  auto m = model_text::read_rvt_text(rvt_text, model_dir, "model.rvt", root);
  return first_series(*m, &outside);
}

std::optional<ForcingSpan> first_forcing_block(const model_text::Model& model, std::vector<std::string>& outside) {
  return first_series(model, &outside);
}

}  // namespace qm
