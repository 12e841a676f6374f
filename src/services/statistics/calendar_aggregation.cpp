// Reducing a dated series to calendar years or months: means, maxima and
// the 7-day low of each complete period.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "services/statistics.hpp"
#include "util/text.hpp"

namespace qm::statistics {

namespace {

// Collects what falls into one calendar year or month while the series is walked. An entry is
// created only when a finite value is about to be added, so `values` is never empty when the
// period is evaluated.
struct Period {
  std::vector<double> values;      // list order
  std::vector<std::int64_t> days;  // one entry per value; distinct_days() counts them
  std::uint32_t months = 0;        // bit m − 1 set for each month with a value
};

// Each `v &= v - 1` clears the lowest set bit, so the loop runs once per month present: 0b101
// becomes 0b100, then 0, and gives 2.
std::size_t count_bits(std::uint32_t v) {
  std::size_t c = 0;
  for (; v; v &= v - 1) ++c;
  return c;
}

// Needs at least one value, since an empty list would divide 0 by 0.
double mean_of(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

}  // namespace

// Mode `none` is answered here rather than passed on because its labels need the date texts, which
// a ReadDate no longer carries. The other modes read each date once and hand over to
// aggregate_read_series().
std::optional<AggregatedSeries> aggregate_series(const std::vector<double>& values,
                                                 const std::vector<std::string>& dates, SeriesAggregation mode) {
  AggregatedSeries out;
  if (mode == SeriesAggregation::none) {
    out.values = values;
    out.labels.reserve(values.size());
    out.positions.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A value without a date is labelled by its place counted from 1, while its position counts
      // from 0.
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

ReadDate read_date(std::string_view text) { return {parse_leading_date(text), parse_day_number(text)}; }

// Pairs values[i] with dates[i]. The result is empty when a finite value has no fully readable
// date, when no finite value exists, or when a 7-day low is asked of data coarser than daily.
std::optional<AggregatedSeries> aggregate_read_series(const std::vector<double>& values,
                                                      const std::vector<ReadDate>& dates, SeriesAggregation mode) {
  AggregatedSeries out;
  if (mode == SeriesAggregation::none) {
    out.values = values;
    for (std::size_t i = 0; i < values.size(); ++i) out.positions.push_back(static_cast<double>(i));
    return out;
  }
  const bool monthly = mode == SeriesAggregation::monthly_mean;
  std::map<std::pair<std::int64_t, std::uint32_t>, Period> periods;
  std::map<std::pair<std::int64_t, std::uint32_t>, std::size_t> per_month;
  // Dated series are usually in order: the last period and month are kept at hand.
  Period* period = nullptr;
  // Pointers into a std::map stay valid while other entries are inserted, so both can be kept
  // across iterations.
  std::size_t* month_count = nullptr;
  std::pair<std::int64_t, std::uint32_t> period_key{}, month_key{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // Gaps are passed over before their date is looked at, so a missing value with an unreadable
    // date does not fail the whole series.
    if (!std::isfinite(v)) continue;
    if (i >= dates.size()) return std::nullopt;
    const auto& ym = dates[i].year_month;
    const auto& day = dates[i].day;
    if (!ym || !day) return std::nullopt;
    // Annual modes put 0 in the month, which gathers the whole year under one key. The ordered map
    // later yields the periods in calendar order.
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
    // Rounding down puts all values of one day on the same number, also before 1970, where -0.5
    // must become -1 and not 0.
    p.days.push_back(static_cast<std::int64_t>(std::floor(*day)));
    p.months |= 1u << (ym->month - 1);
    ++*month_count;
  }
  if (periods.empty()) return std::nullopt;
  if (mode == SeriesAggregation::annual_min7) {
    // Seven consecutive values of coarser data are no 7-day window.
    std::vector<std::optional<double>> days;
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
    // std::unique only drops neighbouring repeats, so the days must be in order before the
    // distinct ones are counted.
    if (!std::is_sorted(p.days.begin(), p.days.end())) std::sort(p.days.begin(), p.days.end());
    const auto distinct_days = static_cast<std::size_t>(std::unique(p.days.begin(), p.days.end()) - p.days.begin());
    bool complete;
    if (monthly_data) {
      // A year of monthly data needs 11 months, as 0.9 * 12 is 10.8. A single month is complete
      // with its one value.
      complete = monthly || !(0.9 * 12 > static_cast<double>(count_bits(p.months)));
    } else {
      const double days = monthly ? days_in_month(year, month) : (is_leap_year(year) ? 366 : 365);
      // At least 90 % of the days must be present: 329 of 365 (limit 328.5), 330 of 366 (329.4),
      // 28 of 31 (27.9).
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
        // The window is counted in values: 8760 hourly values on 365 days give 24 per day and a
        // window of 168, daily data a window of 7.
        const double per_day = std::max(1.0, std::round(static_cast<double>(n) / static_cast<double>(distinct_days)));
        const auto window = static_cast<std::size_t>(7 * per_day);
        if (n < window) {
          ++out.skipped;
          continue;
        }
        // The smallest window sum is kept and divided once after the loop, as every window has the
        // same length.
        double best = std::numeric_limits<double>::infinity();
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
      // Consecutive months lie exactly 1 apart, also over the turn of the year: December 2020 is
      // 24252 and January 2021 is 24253.
      out.positions.push_back(static_cast<double>(year * 12 + month));
    } else {
      out.labels.push_back(std::to_string(year));
      out.positions.push_back(static_cast<double>(year));
    }
    out.values.push_back(value);
  }
  return out;
}

}  // namespace qm::statistics
