// Trend analysis of ten years of hourly values tested value by value (all
// four tests), and the BCa bootstrap of the mean of 57 years of daily flow
// with 10,000 resamples. Goals: under 1 s and 50 MB of peak memory for the
// first, under 2 s for the second. The peak resident size of the process is
// reported as the counter peak_rss_mb.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"

namespace {

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A seasonal flow with a slow rise and a little noise, one value an hour.
void hourly_series(std::size_t hours, std::vector<double>& values, std::vector<std::string>& stamps) {
  values.resize(hours);
  stamps.resize(hours);
  std::uint64_t state = 12345;
  for (std::size_t h = 0; h < hours; ++h) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double noise = static_cast<double>(state >> 11) * 0x1p-53;
    const double day = static_cast<double>(h) / 24;
    values[h] = 20 + 10 * std::sin(day / 365.25 * 6.283185307179586) + day * 1e-4 + noise;
    const long days = static_cast<long>(h / 24);
    // 2001-01-01 plus whole days, in a calendar of 365-day years (dates are
    // not read with aggregation "none").
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ldT%02zu:00:00", 2001 + days / 365, 1 + (days % 365) / 31 % 12,
                  1 + (days % 365) % 28, h % 24);
    stamps[h] = buf;
  }
}

void BM_TrendHourlyValueByValue(benchmark::State& state) {
  std::vector<double> values;
  std::vector<std::string> stamps;
  hourly_series(87'600, values, stamps);
  for (auto _ : state) {
    auto out = qm::statistics::trend_analysis_json(
        qm::statistics::trend_analysis(values, stamps, {"mann_kendall", "sens_slope", "pettitt", "seasonal_mk"}, 0.05,
                                       qm::statistics::SeriesAggregation::none));
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_TrendHourlyValueByValue)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BcaBootstrapOfTheMean(benchmark::State& state) {
  std::vector<double> values;
  std::vector<std::string> stamps;
  hourly_series(20'820, values, stamps);
  for (auto _ : state) {
    auto out = qm::statistics::bootstrap_interval_json(
        qm::statistics::bootstrap_interval(values, "mean", 0.95, 10'000, false, "bca", 30));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BcaBootstrapOfTheMean)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
