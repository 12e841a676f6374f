// Building blocks of the statistics service: fit scores, summaries,
// quantiles, number texts, date readers and calendar aggregation.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <unordered_set>

#include "services/statistics.hpp"
#include "util/text.hpp"

namespace qm::statistics {

// Turns value lists and date texts into fit scores, quantiles and calendar-period values, with
// std::nullopt for most results that are not defined. Several scores rest on pair_moments or
// error_sums, which take the mean in one pass and the deviations in a second; all_equal tests for
// a constant series exactly, where rounding could leave a false spread. Scores given a count n
// index both lists up to it, so n must not exceed the shorter one. For dates, parse_day_number
// gives fractional days from 1970, regular_step_days finds their spacing, and
// aggregate_read_series groups values by month or year and drops incomplete periods.
bool all_equal(const std::vector<double>& values, std::size_t n) {
  n = std::min(n, values.size());
  for (std::size_t i = 1; i < n; ++i)
    if (values[i] != values[0]) return false;
  return true;
}

// The squares and the cross term are left as sums, not divided by n. correlation needs no
// division, as it would cancel out, and kling_gupta_efficiency divides for itself.
PairMoments pair_moments(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  PairMoments m;
  if (n == 0) return m;
  m.observed_constant = all_equal(o, n);
  m.simulated_constant = all_equal(s, n);
  double so = 0, ss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    so += o[i];
    ss += s[i];
  }
  m.mean_observed = so / static_cast<double>(n);
  m.mean_simulated = ss / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = o[i] - m.mean_observed, b = s[i] - m.mean_simulated;
    m.cross += a * b;
    m.squares_observed += a * a;
    m.squares_simulated += b * b;
  }
  return m;
}

std::optional<double> correlation(const PairMoments& m) {
  // The flags catch constant series whose rounded mean leaves tiny squares; the zero tests catch
  // small deviations whose squares underflow.
  if (m.observed_constant || m.simulated_constant || m.squares_observed == 0 || m.squares_simulated == 0)
    return std::nullopt;
  // Two roots are multiplied instead of taking the root of the product, which could overflow or
  // underflow although the result is ordinary.
  return m.cross / (std::sqrt(m.squares_observed) * std::sqrt(m.squares_simulated));
}

// The mean is that of the first n observed values only, so both sums cover the same stretch.
ErrorSums error_sums(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  ErrorSums e;
  if (n == 0) return e;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += o[i];
  const double mean = sum / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    e.squared_errors += (o[i] - s[i]) * (o[i] - s[i]);
    e.squared_deviations += (o[i] - mean) * (o[i] - mean);
  }
  return e;
}

std::optional<double> nash_sutcliffe(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  if (n == 0) return std::nullopt;
  const ErrorSums e = error_sums(o, s, n);
  if (e.squared_deviations == 0 || all_equal(o, n)) return std::nullopt;
  // 1 is a perfect fit and 0 is no better than the observed mean. Observed 1, 2, 3 against 1, 2, 4
  // has errors of 1 and deviations of 2, so the score is 0.5.
  return 1.0 - e.squared_errors / e.squared_deviations;
}

// Not defined for fewer than two pairs, for a constant series on either side, or for an observed
// mean of 0, which is the divisor of beta.
std::optional<double> kling_gupta_efficiency(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  if (n < 2) return std::nullopt;
  const PairMoments m = pair_moments(o, s, n);
  const auto r = correlation(m);
  if (!r || m.mean_observed == 0) return std::nullopt;
  const double var_o = m.squares_observed / static_cast<double>(n);
  // Dividing by n can underflow to 0 even when the sum of squares did not, and alpha would then
  // divide by zero.
  if (var_o == 0) return std::nullopt;
  const double var_s = m.squares_simulated / static_cast<double>(n);
  const double alpha = std::sqrt(var_s) / std::sqrt(var_o);
  const double beta = m.mean_simulated / m.mean_observed;
  // Distance from the ideal point where correlation, spread ratio and mean ratio are all 1. A
  // simulation of exactly twice the observed values has 1, 2 and 2, so the score is 1 - √2, about
  // -0.41.
  return 1.0 - std::sqrt(((*r - 1) * (*r - 1) + (alpha - 1) * (alpha - 1)) + (beta - 1) * (beta - 1));
}

std::optional<double> log_nash_sutcliffe(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  std::vector<double> lo, ls;
  lo.reserve(n);
  ls.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A pair is kept only if both values have a logarithm; dropping the two together keeps lo and
    // ls matched. NaN fails the test as well.
    if (o[i] > 0 && s[i] > 0) {
      lo.push_back(std::log(o[i]));
      ls.push_back(std::log(s[i]));
    }
  }
  if (lo.size() < 2) return std::nullopt;
  return nash_sutcliffe(lo, ls, lo.size());
}

std::optional<double> root_mean_square_error(const std::vector<double>& o, const std::vector<double>& s,
                                             std::size_t n) {
  if (n == 0) return std::nullopt;
  return std::sqrt(error_sums(o, s, n).squared_errors / static_cast<double>(n));
}

// Positive when the simulation is too high overall: observed 10, 20 against 12, 21 differ by 3 on
// a total of 30, which gives 10.
std::optional<double> percent_bias(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  if (n == 0) return std::nullopt;
  double diff = 0, sum_o = 0;
  for (std::size_t i = 0; i < n; ++i) {
    diff += s[i] - o[i];
    sum_o += o[i];
  }
  if (sum_o == 0) return std::nullopt;
  return (diff * 100.0) / sum_o;
}

// This is the squared correlation, so it ignores offset and scale: a simulation of 2 × observed +
// 5 still scores 1.
std::optional<double> coefficient_of_determination(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  if (n > 1)
    if (auto r = correlation(pair_moments(o, s, n))) return *r * *r;
  return std::nullopt;
}

namespace {

// The spacing of doubles at 1, used below as an absolute limit under which a peak or total counts
// as zero and cannot be a divisor.
constexpr double k_eps = 2.220446049250313e-16;

// NaN values are passed over; a list with nothing else gives minus infinity.
double max_of(const std::vector<double>& v) {
  double m = -std::numeric_limits<double>::infinity();
  for (double x : v)
    if (!std::isnan(x) && x > m) m = x;
  return m;
}

}  // namespace

// Compares the two highest values wherever they occur, so a peak of the right size at the wrong
// time has no error.
std::optional<double> peak_error(const std::vector<double>& o, const std::vector<double>& s) {
  const double mo = max_of(o), ms = max_of(s);
  if (std::fabs(mo) > k_eps) return ((ms - mo) * 100.0) / mo;
  return std::nullopt;
}

// Each list is summed at its full length, with no cut to the shorter one, so lists of unequal
// length are compared by their whole totals.
std::optional<double> volume_error(const std::vector<double>& o, const std::vector<double>& s) {
  double so = 0, ss = 0;
  for (double v : o) so += v;
  for (double v : s) ss += v;
  if (std::fabs(so) > k_eps) return ((ss - so) * 100.0) / so;
  return std::nullopt;
}

SummaryStats summary_stats(const std::vector<double>& values) {
  // Keeps NaN and infinities out of the result: a figure that is not finite becomes an empty one.
  auto num = [](double v) -> std::optional<double> {
    if (std::isfinite(v)) return v;
    return std::nullopt;
  };
  SummaryStats out;
  const std::size_t n = values.size();
  out.count = n;
  if (n == 0) return out;
  double sum = 0;
  double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
  for (double v : values) {
    // NaN goes into the sum before it is skipped for the extremes, so one NaN empties the mean
    // while min and max still describe the other values.
    sum += v;
    if (std::isnan(v)) continue;
    // lo and hi start as NaN, meaning nothing seen yet, and the first real number replaces both.
    if (std::isnan(lo) || v < lo) lo = v;
    if (std::isnan(hi) || v > hi) hi = v;
  }
  const double mean = sum / static_cast<double>(n);
  out.mean = num(mean);
  out.min = num(lo);
  out.max = num(hi);
  // One value has no sample spread, so this is empty, whereas named_statistic answers 0 in that
  // case.
  if (n == 1) {
    out.stdev = std::nullopt;
  } else if (all_equal(values)) {
    // Set to exactly 0 here, as a rounded mean could leave a tiny spread. Equal infinities leave
    // the field empty.
    if (std::isfinite(values[0])) out.stdev = 0.0;
  } else {
    double ss = 0;
    for (double v : values) ss += (v - mean) * (v - mean);
    const double nd = static_cast<double>(n);
    // The sample form, with n - 1 as divisor; dividing and multiplying by nd changes no more than
    // the rounding.
    out.stdev = num(std::sqrt(((ss / nd) * nd) / (nd - 1)));
  }
  return out;
}

// Takes a zero-based, possibly fractional position in an ascending list. For 10, 20, 40 and h =
// 1.5 it goes half way from 20 to 40 and returns 30.
double value_at_position(const std::vector<double>& v, double h) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (v.size() == 1) return v[0];
  const double fl = std::floor(h), ce = std::ceil(h);
  // Both indices are clamped, so a position slightly past either end through rounding still reads
  // an element of the list.
  const auto lo = static_cast<std::size_t>(std::clamp(fl, 0.0, static_cast<double>(v.size() - 1)));
  const auto hi = static_cast<std::size_t>(std::clamp(ce, 0.0, static_cast<double>(v.size() - 1)));
  return v[lo] + (h - fl) * (v[hi] - v[lo]);
}

double interpolated_quantile(const std::vector<double>& sorted, double p) {
  // Handled apart because size() - 1 would wrap round to a huge number for an empty list.
  if (sorted.size() <= 1) return value_at_position(sorted, 0);
  // The median of four values sits at position 3 × 0.5 = 1.5, the mean of the middle two.
  return value_at_position(sorted, static_cast<double>(sorted.size() - 1) * p);
}

std::string plain_number(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // Negative zero compares equal to 0, so it prints without a sign.
  if (value == 0) return "0";
  // Fixed notation writes out every zero of a very large or very small number. The shortest
  // round-trip form of any double stays under 330 characters, so the buffer suffices and the
  // result needs no error check.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // to_chars writes no terminating zero, so the length comes from the returned pointer.
  return std::string(buf, r.ptr);
}

std::string whole_number(double value) {
  if (!std::isfinite(value)) return plain_number(value);
  // 2.5 gives "2" and 3.5 gives "4". A value such as -0.4 rounds to negative zero, which
  // plain_number shows as "0".
  return plain_number(std::nearbyint(value));  // the default rounding: halves to even
}

// --- Dates ---------------------------------------------------------------------

namespace {

std::string_view date_part(std::string_view t) {
  const std::size_t cut = t.find_first_of("T ");
  return cut == std::string_view::npos ? t : t.substr(0, cut);
}

template <class Int>
std::optional<Int> read_unsigned_digits(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  // Checked character by character because from_chars would accept a minus sign for a signed type.
  for (char c : p)
    if (c < '0' || c > '9') return std::nullopt;
  Int v{};
  auto r = std::from_chars(p.data(), p.data() + p.size(), v);
  // Also refuses a number too large for Int, which from_chars reports as an error.
  if (r.ec != std::errc() || r.ptr != p.data() + p.size()) return std::nullopt;
  return v;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  // Subtracting 399 turns truncation into rounding down, so years before 0 land in the right
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year. For 1970-01-01 the year is 1969, the month index 10 and doy 306;
  // era 4 and doe 135080 then add up to 719468, which the last line takes off to give 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month must be 1 to 12, as it indexes the table; the callers check it first or take it from a
// date already checked.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : k_days[month - 1];
}

// A decimal number with optional sign, fraction and exponent (no "inf" or
// "nan"); 0 when the field does not read.
double time_field(std::string_view f) {
  f = text::trim_white_space(f);
  std::string_view body = f;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) return 0;
  // from_chars does not accept a leading plus sign, so it is removed; a minus sign is left for it
  // to read.
  if (!f.empty() && f.front() == '+') f.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(f.data(), f.data() + f.size(), v);
  if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return 0;
  return v;
}

}  // namespace

// 2000 and 2024 are leap years, 1900 is not.
bool is_leap_year(std::int64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Writes n evenly spaced date texts. Refuses an unreadable start, a step that is not a positive
// finite number, or a range that leaves the four-digit years.
std::optional<std::vector<std::string>> regular_dates(std::string_view start, double step_seconds, std::size_t n) {
  const std::string_view t = text::trim_white_space(start);
  const auto first = parse_day_number(t);
  // Written as a negated comparison so that a NaN step is refused too.
  if (!first || !(step_seconds > 0) || !std::isfinite(step_seconds)) return std::nullopt;
  const auto first_second = static_cast<std::int64_t>(std::llround(*first * 86400));
  // The time is printed when the start has one or when the step is not a whole number of days;
  // otherwise steps within a day would repeat the same text.
  const bool with_time = t.find_first_of("T ") != std::string_view::npos || std::fmod(step_seconds, 86400) != 0;
  const double last = static_cast<double>(first_second) + step_seconds * static_cast<double>(n ? n - 1 : 0);
  // 0000-01-01 and 9999-12-31 as seconds from 1970.
  if (static_cast<double>(first_second) < -62167219200.0 || last > 253402214400.0) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(n);
  char buf[32];
  for (std::size_t i = 0; i < n; ++i) {
    // Each date is worked out from the start, not from the date before, so rounding does not build
    // up. A step of 0.4 s gives offsets 0, 0, 1, 1, 2.
    const auto at = first_second + static_cast<std::int64_t>(std::llround(step_seconds * static_cast<double>(i)));
    // Rounds down for times before 1970: second -1 gives day -1 and second 86399 of that day,
    // 1969-12-31 23:59:59.
    const std::int64_t day = at >= 0 ? at / 86400 : (at - 86399) / 86400;
    const std::int64_t second = at - day * 86400;
    // Civil date of a day number (days_from_civil inverted).
    const std::int64_t z = day + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out of the day of the era before dividing by 365, so the last day of a
    // leap year does not spill into the next.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, and the next line
    // moves those two into the following calendar year.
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

// Returns the median gap between neighbouring readable dates, so a few holes in a daily series
// leave the step at 1. Equal or backward dates add no gap.
std::optional<double> regular_step_days(const std::vector<std::optional<double>>& days) {
  std::vector<double> steps;
  const std::optional<double>* previous = nullptr;
  for (const auto& d : days) {
    if (!d) continue;
    if (previous && *d > **previous) steps.push_back(*d - **previous);
    // Moves on even after a backward step, so the next gap is measured from the date just before
    // it. The pointer refers into the caller's list, which is not changed here.
    previous = &d;
  }
  if (steps.empty()) return std::nullopt;
  // Takes the lower middle for an even count: gaps of 1, 1, 1, 5 give index 1, hence 1, so the
  // result is a gap that really occurs. nth_element reorders steps, which is local.
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>((steps.size() - 1) / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  return *middle;
}

// Looks at no more than the first n dates. An unreadable one becomes an empty entry, which
// regular_step_days passes over.
std::optional<double> regular_step_of_dates(const std::vector<std::string>& dates, std::size_t n) {
  n = std::min(n, dates.size());
  std::vector<std::optional<double>> days;
  days.reserve(n);
  for (std::size_t i = 0; i < n; ++i) days.push_back(parse_day_number(dates[i]));
  return regular_step_days(days);
}

// Needs no more than a year and month, so "2020-05" is read here though parse_day_number refuses
// it. A day is neither required nor checked, and a leading minus sign leaves the year empty and
// fails.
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
  std::size_t count = 0, start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    const std::string_view piece =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (count < N) pieces[count] = piece;
    // Counts on past N although nothing more is stored, so the caller can tell that the text had
    // too many pieces.
    ++count;
    if (at == std::string_view::npos) return count;
    start = at + 1;
  }
}

// Returns days from 1970-01-01 with the time as a fraction: 1970-01-02 12:00 gives 1.5. Unlike
// parse_leading_date it demands a full date that exists in the calendar.
std::optional<double> parse_day_number(std::string_view text) {
  const std::string_view t = text::trim_white_space(text);
  const std::size_t cut = t.find_first_of("T ");
  const std::string_view d = cut == std::string_view::npos ? t : t.substr(0, cut);
  // Four places, because "-0044-03-15" splits into an empty piece, 0044, 03 and 15.
  std::array<std::string_view, 4> piece_list;
  const std::size_t piece_count = split_pieces(d, '-', piece_list);
  const std::span<const std::string_view> parts(piece_list.data(), std::min(piece_count, piece_list.size()));
  if (piece_count > piece_list.size()) return std::nullopt;
  // A signed year makes the first piece empty when the sign is "-".
  std::int64_t year = 0;
  std::size_t next = 0;
  if (!parts.empty() && parts[0].empty() && parts.size() == 4) {
    auto y = read_unsigned_digits<std::int64_t>(parts[1]);
    // read_unsigned_digits lets a plus sign through, so "-+44" has to be refused here.
    if (!y || parts[1].front() == '+') return std::nullopt;
    year = -*y;
    next = 2;
  } else if (parts.size() == 3) {
    std::string_view y = parts[0];
    const bool signed_year = !y.empty() && y.front() == '+';
    // Without a plus sign the year may have one to four digits; a longer one needs the sign.
    if (!signed_year && (y.empty() || y.size() > 4)) return std::nullopt;
    auto v = read_unsigned_digits<std::int64_t>(y);
    if (!v || (signed_year && y.size() < 2)) return std::nullopt;
    year = *v;
    next = 1;
  } else {
    return std::nullopt;
  }
  const std::string_view ms = parts[next], ds = parts[next + 1];
  // Months and days may have one or two digits, so "2021-3-5" is read. The plus sign is tested
  // here because read_unsigned_digits would drop it.
  if (ms.empty() || ms.size() > 2 || ds.empty() || ds.size() > 2 || ms.front() == '+' || ds.front() == '+')
    return std::nullopt;
  const auto month = read_unsigned_digits<unsigned>(ms);
  const auto day = read_unsigned_digits<unsigned>(ds);
  // The day is checked against its own month: 2024-02-29 passes, 2023-02-29 does not. The month
  // test must come first, since days_in_month uses it as an index.
  if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(year, *month))
    return std::nullopt;
  const double days = static_cast<double>(days_from_civil(year, *month, *day));
  if (cut == std::string_view::npos) return days;
  std::array<std::string_view, 3> fields;
  const std::size_t field_count = split_pieces(t.substr(cut + 1), ':', fields);
  double h = 0, mi = 0, se = 0;
  if (field_count > 0) h = time_field(fields[0]);
  if (field_count > 1) mi = time_field(fields[1]);
  if (field_count > 2) se = time_field(fields[2]);
  // Hours, minutes and seconds are not limited to their usual ranges, so 24:00 becomes the start
  // of the next day. Missing fields count as 0.
  return days + (h * 3600 + mi * 60 + se) / 86400;
}

// --- Calendar aggregation ----------------------------------------------------

namespace {

struct Period {
  std::vector<double> values;      // list order
  std::vector<std::int64_t> days;  // one entry per value; distinct_days() counts them
  std::uint32_t months = 0;        // bit m − 1 set for each month with a value
};

std::size_t count_bits(std::uint32_t v) {
  std::size_t c = 0;
  // Each round clears the lowest set bit, so the loop runs once per month present: binary 101
  // gives 2.
  for (; v; v &= v - 1) ++c;
  return c;
}

// The list must not be empty. A period is created together with its first value, so that holds for
// the caller below.
double mean_of(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

}  // namespace

std::optional<AggregatedSeries> aggregate_series(const std::vector<double>& values,
                                                 const std::vector<std::string>& dates, SeriesAggregation mode) {
  AggregatedSeries out;
  if (mode == SeriesAggregation::none) {
    out.values = values;
    out.labels.reserve(values.size());
    out.positions.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A value without a date is labelled by its position, counted from 1.
      out.labels.push_back(i < dates.size() ? dates[i] : std::to_string(i + 1));
      out.positions.push_back(static_cast<double>(i));
    }
    return out;
  }
  std::vector<ReadDate> read;
  read.reserve(dates.size());
  for (const auto& d : dates) read.push_back(read_date(d));
  return aggregate_read_series(values, read, mode);
}

// Keeps both readings because they can differ: "2020-05" has a year and month but no day number.
ReadDate read_date(std::string_view text) { return {parse_leading_date(text), parse_day_number(text)}; }

// Groups finite values into periods, drops the incomplete ones and reduces each of the rest to one
// number. A finite value without a full date refuses the whole series, as it could belong to any
// period.
std::optional<AggregatedSeries> aggregate_read_series(const std::vector<double>& values,
                                                      const std::vector<ReadDate>& dates, SeriesAggregation mode) {
  AggregatedSeries out;
  if (mode == SeriesAggregation::none) {
    out.values = values;
    for (std::size_t i = 0; i < values.size(); ++i) out.positions.push_back(static_cast<double>(i));
    return out;
  }
  const bool monthly = mode == SeriesAggregation::monthly_mean;
  // Ordered by year and month, so the output is in calendar order whatever the input order. Annual
  // modes use month 0, which puts a whole year under one key.
  std::map<std::pair<std::int64_t, std::uint32_t>, Period> periods;
  // Counted by month in annual modes too, since it decides below whether the data are monthly.
  std::map<std::pair<std::int64_t, std::uint32_t>, std::size_t> per_month;
  // Dated series are usually in order: the last period and month are kept at hand.
  Period* period = nullptr;
  std::size_t* month_count = nullptr;
  std::pair<std::int64_t, std::uint32_t> period_key{}, month_key{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // Comes before the date checks, so a missing value needs no date.
    if (!std::isfinite(v)) continue;
    if (i >= dates.size()) return std::nullopt;
    const auto& ym = dates[i].year_month;
    const auto& day = dates[i].day;
    if (!ym || !day) return std::nullopt;
    const std::pair<std::int64_t, std::uint32_t> pk{ym->year, monthly ? ym->month : 0}, mk{ym->year, ym->month};
    if (!period || pk != period_key) {
      period = &periods[pk];
      period_key = pk;
    }
    if (!month_count || mk != month_key) {
      month_count = &per_month[mk];
      month_key = mk;
    }
    Period& p = *period;
    p.values.push_back(v);
    // Rounded down to whole days, so 24 hourly values count as one day of coverage.
    p.days.push_back(static_cast<std::int64_t>(std::floor(*day)));
    p.months |= 1u << (ym->month - 1);
    ++*month_count;
  }
  if (periods.empty()) return std::nullopt;
  if (mode == SeriesAggregation::annual_min7) {
    // Seven consecutive values of coarser data are no 7-day window.
    std::vector<std::optional<double>> days;
    // All dates are used, including those of missing values, so holes in the values do not widen
    // the step.
    days.reserve(dates.size());
    for (const auto& d : dates) days.push_back(d.day);
    const auto step = regular_step_days(days);
    if (step && *step > k_daily_step_days) return std::nullopt;
  }
  // Monthly data: no calendar month holds more than one value.
  const bool monthly_data =
      std::all_of(per_month.begin(), per_month.end(), [](const auto& e) { return e.second <= 1; });

  for (auto& [key, p] : periods) {
    const auto [year, month] = key;
    // unique removes only neighbouring repeats, so the days must be sorted. This ends their
    // pairing with p.values, which is no longer needed: only the number of distinct days is read.
    if (!std::is_sorted(p.days.begin(), p.days.end())) std::sort(p.days.begin(), p.days.end());
    const auto distinct_days = static_cast<std::size_t>(std::unique(p.days.begin(), p.days.end()) - p.days.begin());
    bool complete;
    if (monthly_data) {
      // A year of monthly data needs 90 % of 12 = 10.8, so 11 different months. In monthly mode
      // the single value is enough.
      complete = monthly || !(0.9 * 12 > static_cast<double>(count_bits(p.months)));
    } else {
      const double days = monthly ? days_in_month(year, month) : (is_leap_year(year) ? 366 : 365);
      // A common year needs 329 distinct days (0.9 × 365 = 328.5) and a month of 31 days needs 28.
      complete = !(0.9 * days > static_cast<double>(distinct_days));
    }
    if (!complete) {
      ++out.skipped;
      continue;
    }
    const std::size_t n = p.values.size();
    double value = 0;
    switch (mode) {
      case SeriesAggregation::annual_mean:
      case SeriesAggregation::monthly_mean:
        value = mean_of(p.values);
        break;
      case SeriesAggregation::annual_max:
        value = *std::max_element(p.values.begin(), p.values.end());
        break;
      case SeriesAggregation::annual_min7: {
        // Values per day covered: 8760 hourly values over 365 days give 24, so the window is 168
        // values. The lower limit of 1 keeps the window at seven values or more.
        const double per_day = std::max(1.0, std::round(static_cast<double>(n) / static_cast<double>(distinct_days)));
        const auto window = static_cast<std::size_t>(7 * per_day);
        if (n < window) {
          ++out.skipped;
          continue;
        }
        double best = std::numeric_limits<double>::infinity();
        // Slides by one value at a time over the list order, so the dates must run forward for a
        // window to hold neighbouring days. Sums are compared, and only the lowest is divided,
        // after the loop.
        for (std::size_t s = 0; s + window <= n; ++s) {
          double sum = 0;
          for (std::size_t k = s; k < s + window; ++k) sum += p.values[k];
          best = std::min(best, sum);
        }
        value = best / static_cast<double>(window);
        break;
      }
      case SeriesAggregation::none:
        break;
    }
    if (monthly) {
      char label[32];
      std::snprintf(label, sizeof label, "%lld-%02u", static_cast<long long>(year), month);
      out.labels.emplace_back(label);
      // Months are numbered in one run, so neighbours differ by 1 across a year end: 2020-12 is
      // 24252 and 2021-01 is 24253.
      out.positions.push_back(static_cast<double>(year * 12 + month));
    } else {
      out.labels.push_back(std::to_string(year));
      out.positions.push_back(static_cast<double>(year));
    }
    out.values.push_back(value);
  }
  // When every period was incomplete this is a series without values and with skipped set, not
  // std::nullopt.
  return out;
}

}  // namespace qm::statistics
