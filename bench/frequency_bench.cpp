// Frequency analysis of 100 annual maxima with log-Pearson III chosen and
// 1,000 bootstrap replicates, for station skews of 0.0501 (just above the
// Wilson–Hilferty band, where the gamma variable's shape is largest), 0.1,
// 0.7 and −0.003 (goal under 1 s each; each run prints its ratio to the goal
// and the machine's load), and peak extraction over a threshold from ten
// years of hourly values (goal under 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "services/frequency.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"

namespace {

namespace fq = qm::frequency;
namespace st = qm::statistics;

// 100 maxima drawn from an LP3 with the given skew, one per year.
st::FrequencyRequest maxima(double skew) {
  st::FrequencyRequest r;
  const auto d = fq::FittedDistribution::lp3(2.3, 0.15, skew);
  for (int i = 0; i < 100; ++i) {
    r.peaks.dates.push_back(std::to_string(1900 + i) + "-04-15");
    r.peaks.values.push_back(fq::distribution_quantile(d, (i + 0.5) / 100.0));
  }
  r.distribution = "lp3";
  return r;
}

// The one-minute load average of the machine, from /proc/loadavg.
double machine_load() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

void BM_FrequencyAnalysisLp3(benchmark::State& state) {
  const double skew = static_cast<double>(state.range(0)) / 10000.0;
  const auto request = maxima(skew);
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = st::frequency_analysis_json(st::frequency_analysis(request));
    benchmark::DoNotOptimize(out);
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  constexpr double k_goal_seconds = 1.0;
  state.counters["skew"] = skew;
  state.counters["ratio_to_goal"] = slowest / k_goal_seconds;
  state.counters["load_1min"] = machine_load();
}
BENCHMARK(BM_FrequencyAnalysisLp3)
    ->Arg(501)
    ->Arg(1000)
    ->Arg(7000)
    ->Arg(-30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_PeaksOverThresholdHourly(benchmark::State& state) {
  st::PeaksRequest r;
  r.method = "pot";
  r.threshold = 28;
  const std::size_t hours = 87'600;
  for (std::size_t h = 0; h < hours; ++h) {
    const double day = static_cast<double>(h) / 24;
    r.values.push_back(20 + 10 * std::sin(day / 9.7) * std::sin(day / 365.25 * 6.283185307179586));
    const long days = static_cast<long>(h / 24);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld %02zu:00", 2001 + days / 365, 1 + (days % 365) / 31 % 12,
                  1 + (days % 365) % 28, h % 24);
    r.dates.emplace_back(buf);
  }
  for (auto _ : state) {
    auto out = st::peaks_json(st::extract_peaks(r));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PeaksOverThresholdHourly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
