// A scenario's own simulation period, written into the copy's .rvi.
#include "error.hpp"
#include "services/scenarios/edits.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

using namespace std::chrono;

// Longer simulations are refused: nobody means them, and the date arithmetic
// and the demand series written for them would not end.
constexpr long k_max_period_days = 365250;

// The caller's max also keeps v from overflowing: the longest field read here is a year of four
// digits, at most 9999. Signs and spaces are refused because only digits pass.
std::optional<unsigned> digits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// Months and days may have one digit, so 2020-1-5 is read. ok() refuses dates the calendar lacks,
// such as 2023-02-29.
std::optional<year_month_day> read_ymd(std::string_view s) {
  auto parts = text::split_at(s, '-');
  if (parts.size() != 3) return std::nullopt;
  auto y = digits(parts[0], 1, 4), m = digits(parts[1], 1, 2), d = digits(parts[2], 1, 2);
  if (!y || !m || !d) return std::nullopt;
  year_month_day ymd{year(static_cast<int>(*y)), month(*m), day(*d)};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

// A value that is absent, blank or not a text means no date was given, while a text that can't be
// read as a date throws. word names the field in the message.
std::optional<year_month_day> parse_date_field(const Json* value, std::string_view word) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& raw = value->get_ref<const std::string&>();
  std::string_view trimmed = text::trim_white_space(raw);
  if (trimmed.empty()) return std::nullopt;
  std::string_view head = trimmed;
  // Drops a time after a full date: "2020-01-01T00:00" is read as 2020-01-01. The cut is skipped
  // when no character starts at byte 10, and the whole text is then parsed and refused.
  if (trimmed.size() > 10 && text::utf8_sequence_length(trimmed, 10) != 0) head = trimmed.substr(0, 10);
  if (auto d = read_ymd(head)) return d;
  throw ApiError::bad_request("The " + std::string(word) + " date \u201c" + std::string(trimmed) +
                              "\u201d isn't a date (YYYY-MM-DD).");
}

// Both dates or neither: no dates means the scenario keeps the model's period, and a single one
// throws. Both are days the simulation includes.
std::optional<ScenarioPeriod> parse_scenario_period(const Json& params) {
  auto field = [&](const char* key) -> const Json* {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
  };
  auto first = parse_date_field(field("period_start"), "start");
  auto last = parse_date_field(field("period_end"), "end");
  if (!first && !last) return std::nullopt;
  if (!first || !last) throw ApiError::bad_request("Give the period both a start and an end date.");
  // The same day twice is allowed and makes a period of one day.
  if (sys_days(*last) < sys_days(*first)) throw ApiError::bad_request("The period ends before it starts.");
  // The added 1 counts the last day, so 1 to 31 January is 31 days, not 30.
  if ((sys_days(*last) - sys_days(*first)).count() + 1 > k_max_period_days)
    throw ApiError::bad_request("The period " + format_ymd(*first) + " to " + format_ymd(*last) +
                                " is longer than 1,000 years. Pick a shorter one.");
  return ScenarioPeriod{*first, *last};
}

// Edits the lines in memory and writes them once at the end, so a failed check leaves the .rvi as
// it was. The returned text describes the change.
std::string apply_period_change(const fs::path& model_dir, std::optional<std::string_view> primary,
                                const ScenarioPeriod& period) {
  auto rvi = locate_primary_rvi(model_dir, primary);
  if (!rvi) throw ApiError::not_found("No .rvi file found");
  const sys_days first(period.first);
  // The last day is included, so the run ends at the midnight after it: 2020-01-01 to 2020-01-31
  // ends at 2020-02-01 00:00:00 and lasts 31 days.
  const sys_days end_instant = sys_days(period.last) + days(1);
  const long day_count = (end_instant - first).count();

  // When no forcing period can be read, there is nothing to compare with and the dates are taken
  // as given.
  if (auto span = read_model_period(model_dir, primary)) {
    const auto span_start = floor<seconds>(span->start);
    const auto span_end = floor<seconds>(span->end);
    if (span_start > first || span_end < end_instant) {
      const year_month_day span_first(floor<days>(span->start));
      // The forcing's end is the instant after its last value, so one second is taken off to name
      // the last day covered: an end of 2020-02-01 00:00 shows as 2020-01-31.
      const year_month_day span_last(floor<days>(span->end - seconds(1)));
      throw ApiError::bad_request("The forcing covers " + format_ymd(span_first) + " to " + format_ymd(span_last) +
                                  ", so the period " + format_ymd(period.first) + " to " + format_ymd(period.last) +
                                  " can't run. Pick dates inside it, or replace the forcing file.");
    }
  }

  TextLines file = read_lines_keep_newline(*rvi);
  std::optional<std::size_t> start_line;
  bool has_end = false;
  const std::string start_text = format_ymd(period.first) + " 00:00:00";
  const std::string end_text = format_ymd(year_month_day(end_instant)) + " 00:00:00";
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    std::string& line = file.lines[i];
    // The comment is cut off before the command is read, so a commented-out :StartDate isn't
    // changed. Commands match in upper or lower case.
    const std::string_view content = text::trim_white_space(std::string_view(line).substr(0, line.find('#')));
    const std::string token = text::upper_ascii(text::first_word(content, text::Separators::white_space));
    std::size_t indent_len = 0;
    // Adds up the length in bytes of each leading white space, so the rewritten command keeps its
    // indentation.
    while (indent_len < line.size()) {
      const std::size_t n = text::white_space_length(line, indent_len);
      if (n == 0) break;
      indent_len += n;
    }
    const std::string indent = line.substr(0, indent_len);
    if (token == ":STARTDATE") {
      line = indent + ":StartDate " + start_text;
      // With several :StartDate lines each is rewritten, and the last is the one a new :Duration
      // goes after.
      start_line = i;
    } else if (token == ":ENDDATE") {
      line = indent + ":EndDate " + end_text;
      has_end = true;
    } else if (token == ":DURATION") {
      // An :EndDate and a :Duration may both be present; both are rewritten from the same period
      // so that they agree.
      line = indent + ":Duration " + std::to_string(day_count);
      has_end = true;
    }
  }
  if (!start_line) {
    std::string name = rvi->filename().string();
    throw ApiError::bad_request((text::is_valid_utf8(name) ? name : std::string("The .rvi")) +
                                " has no :StartDate to change.");
  }
  // Without an end the new start would leave the length of the run open, so a :Duration goes
  // directly below the start date.
  if (!has_end)
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(*start_line) + 1,
                      ":Duration " + std::to_string(day_count));
  write_lines(*rvi, file);
  return "period " + format_ymd(period.first) + " to " + format_ymd(period.last);
}

}  // namespace qm::scenarios
