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
//
// A workbook as a spreadsheet program writes it (shared strings, date-styled
// cells, a styles part with number formats, row spans), 9.9 MB, 284,824
// rows of six columns (goal: at most 1 s): 1.21 s at load 19.5 and 20.5
// (December 2026, optimised build of the reader alone, 15 cores shared by
// other builds), so the goal is not met; expat's scan of the 94 MB sheet
// part takes 56% of it, unpacking 10%, the cells' texts most of the rest.
// The small workbooks that show gigabytes (BM_RefuseWorkbookBombs) are
// refused in 3 ms (ods of a repeated text), 58 ms (102,000 cells of one
// shared string), 0.38 and 0.41 s (content.xml and styles.xml of 23 million
// empty elements), their memory growing 0.1 to 2.5 MB.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/workbook_bombs.hpp"
#include "bench_inputs.hpp"
#include "error.hpp"
#include "program_workbook.hpp"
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

// --- a workbook as a spreadsheet program writes it -------------------------------------------------

// The load of the machine while a figure was taken (1-minute average).
double load_average() {
  double one = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// Goal: at most 1 s for a 9.9 MB workbook of this shape.
void BM_ReadProgramXlsx(benchmark::State& state) {
  // Rows for about 9.9 MB, found once from a small workbook's size a row.
  static const std::string book = qm::bench::make_program_xlsx_of_size(9.9e6);
  double best = 1e9;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto t = tabular::parse_table(book, "hourly.xlsx");
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    rows = t.rows.size();
    benchmark::DoNotOptimize(t.rows.size());
  }
  state.counters["xlsx_mb"] = static_cast<double>(book.size()) / 1e6;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ratio_to_1s_goal"] = best / 1.0;
  state.counters["load"] = load_average();
  std::printf("program-shaped workbook: %.2f MB, %zu rows, best %.3f s, %.2f of the 1 s goal, load %.1f\n",
              static_cast<double>(book.size()) / 1e6, rows, best, best / 1.0, load_average());
}
BENCHMARK(BM_ReadProgramXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

// The small workbooks that show gigabytes: each refused, its time against
// the goal of 2 s and the peak memory its refusal took against five times
// the file.
void BM_RefuseWorkbookBombs(benchmark::State& state) {
  struct Bomb {
    const char* what;
    std::string bytes, name;
  };
  static const std::vector<Bomb> all = {
      {"ods repeated text", bombs::ods_repeated_text(), "bomb.ods"},
      {"xlsx shared text", bombs::xlsx_shared_text(), "bomb.xlsx"},
      {"ods content.xml of 23 M empty elements", bombs::ods_empty_elements(), "tree.ods"},
      {"xlsx styles.xml of 23 M empty elements", bombs::xlsx_empty_styles(), "tree.xlsx"},
  };
  const Bomb& b = all[static_cast<std::size_t>(state.range(0))];
  double worst = 0;
  long grew_kb = 0;
  for (auto _ : state) {
    {
      std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
      if (f) {
        std::fputs("5", f);
        std::fclose(f);
      }
    }
    long before = 0, peak = 0;
    auto status = [](const char* key) {
      long v = 0;
      if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
          if (std::strncmp(line, key, std::strlen(key)) == 0) v = std::atol(line + std::strlen(key));
        std::fclose(f);
      }
      return v;
    };
    before = status("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    try {
      (void)tabular::parse_table(b.bytes, b.name);
    } catch (const ApiError&) {
    }
    worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    peak = status("VmHWM:");
    grew_kb = std::max(grew_kb, peak - before);
  }
  state.counters["seconds"] = worst;
  state.counters["grew_mb"] = static_cast<double>(grew_kb) / 1024.0;
  std::printf(
      "%s: %zu bytes, refused in %.3f s (%.2f of the 2 s goal), memory grew %.1f MB (%.0f times the file), "
      "load %.1f\n",
      b.what, b.bytes.size(), worst, worst / 2.0, static_cast<double>(grew_kb) / 1024.0,
      static_cast<double>(grew_kb) * 1024.0 / static_cast<double>(b.bytes.size()), load_average());
}
BENCHMARK(BM_RefuseWorkbookBombs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
