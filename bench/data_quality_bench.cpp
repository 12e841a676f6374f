// The quality check of a data file of 500,000 hourly rows (goal: under
// 300 ms), as the quality route runs it: the file read as a table, its two
// columns as a series, the measures of the series.
//
// Figures (Release, shared 8-core machine under load, 2026-12-16): 248 ms
// wall, 231 ms CPU (12 MB file).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "services/data_pipeline.hpp"
#include "services/tabular.hpp"

using namespace qm;

namespace {

// "timestamp,value" rows, one an hour from 1970-01-01, with a few blanks
// and missing hours.
std::filesystem::path write_series_file(std::size_t rows) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> v(0.0, 60.0);
  std::string out = "timestamp,value\n";
  using namespace std::chrono;
  sys_seconds t = sys_days(year{1970} / January / 1);
  char buf[64];
  for (std::size_t r = 0; r < rows; ++r) {
    t += hours(r % 997 == 0 ? 3 : 1);
    auto day = floor<days>(t);
    year_month_day ymd(day);
    auto hour = duration_cast<hours>(t - day).count();
    int n =
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:00:00,", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<long>(hour));
    out.append(buf, static_cast<std::size_t>(n));
    if (r % 101 != 0) {
      n = std::snprintf(buf, sizeof buf, "%.2f", v(rng));
      out.append(buf, static_cast<std::size_t>(n));
    }
    out += '\n';
  }
  auto path = std::filesystem::temp_directory_path() / "qm-quality-bench.csv";
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

void BM_QualityCheck500kRows(benchmark::State& state) {
  const auto path = write_series_file(500'000);
  for (auto _ : state) {
    auto table = tabular::read_table_file(path);
    auto series = data_pipeline::series_from_table(table, "timestamp", "value");
    auto summary = data_pipeline::assess_series_quality(series, "other");
    benchmark::DoNotOptimize(summary.total);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_QualityCheck500kRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
