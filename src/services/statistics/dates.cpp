// Reading date texts (day numbers, leading year and month), the dates of a
// regular series and the step of a dated one.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>

#include "services/statistics.hpp"
#include "util/text.hpp"

namespace qm::statistics {

namespace {

// Cuts at the first "T" or space: "2020-05-01T06:00" gives "2020-05-01". Text without either comes
// back whole.
std::string_view date_part(std::string_view t) {
  const std::size_t cut = t.find_first_of("T ");
  return cut == std::string_view::npos ? t : t.substr(0, cut);
}

// std::from_chars takes no leading "+", so one is removed first. The digit check then refuses a
// "-", which from_chars would accept for signed types. A number too large for Int gives no value
// instead of wrapping.
template <class Int>
std::optional<Int> read_unsigned_digits(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  for (char c : p)
    if (c < '0' || c > '9') return std::nullopt;
  Int v{};
  auto r = std::from_chars(p.data(), p.data() + p.size(), v);
  if (r.ec != std::errc() || r.ptr != p.data() + p.size()) return std::nullopt;
  return v;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of a year.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 to round down; the year
  // within the 400-year cycle is then always 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1970-01-01: the shifted year is 1969, so era 4, year 369 and day 306 of it. That
  // gives 135080 days in the cycle, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A decimal number with optional sign, fraction and exponent (no "inf" or
// "nan"); 0 when the field does not read.
double time_field(std::string_view f) {
  f = text::trim_white_space(f);
  std::string_view body = f;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // The first character after the sign must be a digit or a point, because std::from_chars would
  // otherwise read "inf" and "nan" as numbers.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) return 0;
  if (!f.empty() && f.front() == '+') f.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(f.data(), f.data() + f.size(), v);
  // Text left over after the number makes the whole field 0; the part that did read is not used.
  if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return 0;
  return v;
}

}  // namespace

bool is_leap_year(std::int64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// The month must be 1 to 12, as it indexes the table directly.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : k_days[month - 1];
}

// Builds n date texts from a start and a step in seconds. There is no result when the start does
// not read, the step is not positive and finite, or the dates would leave the years 0000 to 9999.
std::optional<std::vector<std::string>> regular_dates(std::string_view start, double step_seconds, std::size_t n) {
  const std::string_view t = text::trim_white_space(start);
  const auto first = parse_day_number(t);
  // Written as a negated comparison so that a NaN step is refused too.
  if (!first || !(step_seconds > 0) || !std::isfinite(step_seconds)) return std::nullopt;
  const auto first_second = static_cast<std::int64_t>(std::llround(*first * 86400));
  // Decided once, so all texts of a series share one form. A start of "2020-01-01" with a step of
  // 86400 gives plain dates, with 3600 dates and times.
  const bool with_time = t.find_first_of("T ") != std::string_view::npos || std::fmod(step_seconds, 86400) != 0;
  const double last = static_cast<double>(first_second) + step_seconds * static_cast<double>(n ? n - 1 : 0);
  // 0000-01-01 and 9999-12-31 as seconds from 1970.
  if (static_cast<double>(first_second) < -62167219200.0 || last > 253402214400.0) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(n);
  char buf[32];
  for (std::size_t i = 0; i < n; ++i) {
    // Each moment is computed from the start instead of from its predecessor, so the rounding of a
    // fractional step does not add up.
    const auto at = first_second + static_cast<std::int64_t>(std::llround(step_seconds * static_cast<double>(i)));
    // Rounds down for moments before 1970: -1 gives day -1 and second 86399, which is 23:59:59 on
    // 1969-12-31.
    const std::int64_t day = at >= 0 ? at / 86400 : (at - 86399) / 86400;
    const std::int64_t second = at - day * 86400;
    // Civil date of a day number (days_from_civil inverted).
    const std::int64_t z = day + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Taking the leap days out of the day count leaves years of 365 days, so the division gives
    // the year within the cycle.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February. These belong to the next
    // civil year, hence the 1 added to y.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    if (with_time)
      std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                    static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(second / 3600),
                    static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
    else
      std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                    static_cast<long long>(d));
    out.emplace_back(buf);
  }
  return out;
}

// The step is the median of the forward differences, so a few gaps do not change it: days 0, 1, 2,
// 5 give 1, 1, 3 and the step 1. Unread dates are passed over, repeated or backward dates add no
// difference, and without any difference there is no step.
std::optional<double> regular_step_days(const std::vector<std::optional<double>>& days) {
  std::vector<double> steps;
  const std::optional<double>* previous = nullptr;
  for (const auto& d : days) {
    if (!d) continue;
    if (previous && *d > **previous) steps.push_back(*d - **previous);
    previous = &d;
  }
  if (steps.empty()) return std::nullopt;
  // With an even count the lower of the two middle values is taken, so the result is a step that
  // really occurs: 1 and 31 give 1.
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>((steps.size() - 1) / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  return *middle;
}

std::optional<double> regular_step_of_dates(const std::vector<std::string>& dates, std::size_t n) {
  n = std::min(n, dates.size());
  std::vector<std::optional<double>> days;
  days.reserve(n);
  for (std::size_t i = 0; i < n; ++i) days.push_back(parse_day_number(dates[i]));
  return regular_step_days(days);
}

// Reads year and month only. A day may be absent and is not checked here, so "2020-05" reads. A
// leading "-" leaves the year empty and gives no value.
std::optional<YearMonth> parse_leading_date(std::string_view text) {
  const std::string_view d = date_part(text);
  const std::size_t dash = d.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view rest = d.substr(dash + 1);
  const std::size_t dash2 = rest.find('-');
  if (dash2 != std::string_view::npos) rest = rest.substr(0, dash2);
  const auto year = read_unsigned_digits<std::int32_t>(d.substr(0, dash));
  const auto month = read_unsigned_digits<std::uint32_t>(rest);
  if (!year || !month || *month == 0 || *month > 12) return std::nullopt;
  return YearMonth{*year, *month};
}

// The pieces of a text between the separators, as text::split_at gives them,
// without allocating: the first pieces.size() are kept, and the count of all.
template <std::size_t N>
std::size_t split_pieces(std::string_view text, char sep, std::array<std::string_view, N>& pieces) {
  // Empty pieces count: an empty text is one piece and "a--b" is three. Counting goes on past N,
  // which lets the caller notice a text with too many pieces.
  std::size_t count = 0, start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    const std::string_view piece =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (count < N) pieces[count] = piece;
    ++count;
    if (at == std::string_view::npos) return count;
    start = at + 1;
  }
}

// Days since 1970-01-01 with the time of day as a fraction: "1970-01-02T12:00" gives 1.5. Stricter
// about the date than parse_leading_date(), as the day must exist.
std::optional<double> parse_day_number(std::string_view text) {
  const std::string_view t = text::trim_white_space(text);
  const std::size_t cut = t.find_first_of("T ");
  const std::string_view d = cut == std::string_view::npos ? t : t.substr(0, cut);
  std::array<std::string_view, 4> piece_list;
  const std::size_t piece_count = split_pieces(d, '-', piece_list);
  const std::span<const std::string_view> parts(piece_list.data(), std::min(piece_count, piece_list.size()));
  if (piece_count > piece_list.size()) return std::nullopt;
  // A signed year makes the first piece empty when the sign is "-".
  std::int64_t year = 0;
  std::size_t next = 0;
  // "-0044-03-15" splits into "", "0044", "03" and "15", so a negative year is known by its four
  // pieces with an empty first one.
  if (!parts.empty() && parts[0].empty() && parts.size() == 4) {
    auto y = read_unsigned_digits<std::int64_t>(parts[1]);
    // read_unsigned_digits() would drop a "+", so a year written "-+44" has to be refused here.
    if (!y || parts[1].front() == '+') return std::nullopt;
    year = -*y;
    next = 2;
  } else if (parts.size() == 3) {
    std::string_view y = parts[0];
    const bool signed_year = !y.empty() && y.front() == '+';
    // Without a sign the year has one to four digits; a longer one needs a leading "+".
    if (!signed_year && (y.empty() || y.size() > 4)) return std::nullopt;
    auto v = read_unsigned_digits<std::int64_t>(y);
    if (!v || (signed_year && y.size() < 2)) return std::nullopt;
    year = *v;
    next = 1;
  } else {
    return std::nullopt;
  }
  const std::string_view ms = parts[next], ds = parts[next + 1];
  if (ms.empty() || ms.size() > 2 || ds.empty() || ds.size() > 2 || ms.front() == '+' || ds.front() == '+')
    return std::nullopt;
  const auto month = read_unsigned_digits<unsigned>(ms);
  const auto day = read_unsigned_digits<unsigned>(ds);
  // The month is checked before days_in_month() uses it as an index. The day is held against the
  // real month length, so 2021-02-29 does not read.
  if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(year, *month))
    return std::nullopt;
  const double days = static_cast<double>(days_from_civil(year, *month, *day));
  if (cut == std::string_view::npos) return days;
  std::array<std::string_view, 3> fields;
  const std::size_t field_count = split_pieces(t.substr(cut + 1), ':', fields);
  // The time never makes a date fail: absent or unreadable fields count as 0. Fields have no upper
  // limit either, so an hour of 25 runs into the next day.
  double h = 0, mi = 0, se = 0;
  if (field_count > 0) h = time_field(fields[0]);
  if (field_count > 1) mi = time_field(fields[1]);
  if (field_count > 2) se = time_field(fields[2]);
  return days + (h * 3600 + mi * 60 + se) / 86400;
}

}  // namespace qm::statistics
