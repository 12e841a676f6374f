// Flow indicators of one simulated series: mean and peak flow, the flows
// exceeded 5 % and 95 % of the time, annual extremes, the half-volume day of
// the water year and the monthly regime.
#include <algorithm>
#include <cmath>
#include <map>

#include "services/statistics.hpp"

namespace qm::statistics {

namespace {

// Covers both a missing aggregation and one without values, which would otherwise divide by zero.
std::optional<double> mean_or_null(const std::optional<AggregatedSeries>& s) {
  if (!s || s->values.empty()) return std::nullopt;
  double sum = 0;
  for (double v : s->values) sum += v;
  return sum / static_cast<double>(s->values.size());
}

}  // namespace

std::optional<FlowIndicators> flow_indicators(const std::vector<std::string>& timestamps,
                                              const std::vector<double>& values) {
  const std::size_t len = std::min(timestamps.size(), values.size());
  std::vector<ReadDate> dates;
  std::vector<double> flows;
  dates.reserve(len);
  flows.reserve(len);
  for (std::size_t i = 0; i < len; ++i) {
    // Skipping before both pushes keeps dates and flows parallel, so one index serves both below.
    if (!std::isfinite(values[i])) continue;
    dates.push_back(read_date(timestamps[i]));
    flows.push_back(values[i]);
  }
  const std::size_t n = flows.size();
  if (n == 0) return std::nullopt;
  double sum = 0;
  for (double v : flows) sum += v;
  // A sorted copy serves the quantiles and the peak; flows itself must stay in step with dates.
  std::vector<double> sorted = flows;
  std::sort(sorted.begin(), sorted.end());

  const auto annual_max = aggregate_read_series(flows, dates, SeriesAggregation::annual_max);
  const auto annual_low = aggregate_read_series(flows, dates, SeriesAggregation::annual_min7);

  double month_sum[12] = {}, month_count[12] = {};
  struct WaterYear {
    std::vector<std::pair<double, double>> steps;  // day number, flow clamped at 0
  };
  // A std::map keeps its elements in place when it grows, so the water_year pointer stays valid
  // across insertions.
  std::map<std::int64_t, WaterYear> water_years;
  WaterYear* water_year = nullptr;
  std::int64_t water_year_key = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& ym = dates[i].year_month;
    if (!ym) continue;
    month_sum[ym->month - 1] += flows[i];
    month_count[ym->month - 1] += 1;
    if (const auto& day = dates[i].day) {
      // The water year is named after the year it ends in: October 2019 and September 2020 both
      // belong to 2020.
      const std::int64_t wy = ym->month >= 10 ? std::int64_t{ym->year} + 1 : ym->year;
      // The map is searched only when the water year changes from one dated value to the next.
      if (!water_year || wy != water_year_key) {
        water_year = &water_years[wy];
        water_year_key = wy;
      }
      // Negative flows count as zero, so the running volume never falls.
      water_year->steps.emplace_back(*day, std::max(flows[i], 0.0));
    }
  }
  double half_sum = 0;
  std::size_t half_years = 0;
  for (const auto& [year, wy] : water_years) {
    char start_text[32];
    // Water year 2020 starts on 2019-10-01.
    std::snprintf(start_text, sizeof start_text, "%04lld-10-01", static_cast<long long>(year - 1));
    const auto start = parse_day_number(start_text);
    if (!start) continue;
    std::vector<std::int64_t> days;
    days.reserve(wy.steps.size());
    double volume = 0;
    for (const auto& [day, q] : wy.steps) {
      // Whole day numbers make several values within one day count as a single day of coverage.
      days.push_back(static_cast<std::int64_t>(std::floor(day)));
      volume += q;
    }
    // std::unique removes only neighbouring duplicates, so the days must be in order first.
    if (!std::is_sorted(days.begin(), days.end())) std::sort(days.begin(), days.end());
    const auto distinct_days = std::unique(days.begin(), days.end()) - days.begin();
    // These are 90 % of 366 and of 365 days, so a year needs at least 330 or 329 distinct days.
    const double needed = is_leap_year(year) ? 329.4 : 328.5;
    // A year without flow is skipped too, since its first step would already reach half of zero.
    if (static_cast<double>(distinct_days) < needed || !(volume > 0)) continue;
    double running = 0;
    // Steps are added in input order, so the timestamps should ascend. The first step to reach
    // half the volume gives the day, counted from 0 on 1 October.
    for (const auto& [day, q] : wy.steps) {
      running += q;
      if (running >= volume / 2) {
        half_sum += day - *start;
        ++half_years;
        break;
      }
    }
  }

  FlowIndicators out;
  for (int m = 0; m < 12; ++m)
    out.regime.push_back(month_count[m] > 0 ? std::optional<double>(month_sum[m] / month_count[m]) : std::nullopt);
  out.mean = sum / static_cast<double>(n);
  out.peak = sorted.back();
  // The flow exceeded 5 % of the time is the 0.95 quantile of the ascending values, and the one
  // exceeded 95 % of the time is the 0.05 quantile.
  out.high_flow_q5 = interpolated_quantile(sorted, 0.95);
  out.low_flow_q95 = interpolated_quantile(sorted, 0.05);
  out.mean_annual_max = mean_or_null(annual_max);
  out.mean_annual_low7 = mean_or_null(annual_low);
  if (half_years) out.half_volume_day = half_sum / static_cast<double>(half_years);
  out.complete_years = annual_max ? annual_max->values.size() : 0;
  return out;
}

}  // namespace qm::statistics
