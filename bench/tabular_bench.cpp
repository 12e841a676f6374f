// The table reader on large uploads: a 20 MB five-column daily CSV read as
// parse-preview reads it (goal: 100 MB/s or more, memory under five times
// the file) and a 10 MB xlsx workbook (goal: under 1 s).
//
// Figures (Release, shared 8-core machine under load, 2026-12-16): CSV
// 93-100 MiB/s with the count of rows without a readable date, peak memory
// growth 5.9 times the file (8.8 before the rows were sized up front); xlsx
// of 9.8 MB (230,000 rows) 0.84-0.87 s (1.36 s with the cells in a map).
// The memory goal is not met: every cell is its own std::string (32 bytes
// for a few characters) in a vector per row.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "bench_inputs.hpp"
#include "services/tabular.hpp"

using namespace qm;

namespace {

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ParsePreviewCsv20MB(benchmark::State& state) {
  const std::string csv = qm::bench::make_csv(20 * 1000 * 1000);
  const long before = max_rss_kb();
  for (auto _ : state) {
    auto t = tabular::parse_table(csv, "daily.csv");
    auto ts = tabular::find_timestamp_column(t.headers);
    auto value = tabular::first_numeric_column(t, ts ? std::optional<std::string_view>(*ts) : std::nullopt);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
  state.counters["peak_growth_per_file_byte"] =
      static_cast<double>(max_rss_kb() - before) * 1024.0 / static_cast<double>(csv.size());
}
BENCHMARK(BM_ParsePreviewCsv20MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadXlsx10MB(benchmark::State& state) {
  const std::string book = qm::bench::make_xlsx(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto t = tabular::parse_table(book, "big.xlsx");
    benchmark::DoNotOptimize(t.rows.size());
  }
  state.counters["xlsx_mb"] = static_cast<double>(book.size()) / 1e6;
}
BENCHMARK(BM_ReadXlsx10MB)->Arg(230000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
