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

#include "services/tabular.hpp"

using namespace qm;

namespace {

std::string make_csv(std::size_t target_bytes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> v(-30.0, 40.0);
  std::string out = "Date,Max Temp (C),Min Temp (C),Precip (mm),Flow (m3/s)\n";
  using namespace std::chrono;
  sys_days day = year{1900} / January / 1;
  char buf[160];
  while (out.size() < target_bytes) {
    year_month_day ymd(day);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u,%.1f,%.1f,%.2f,%.3f\n", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), v(rng), v(rng) - 10,
                          std::fabs(v(rng)) / 3, std::fabs(v(rng)) * 12.5);
    out.append(buf, static_cast<std::size_t>(n));
    day += days(1);
  }
  return out;
}

// A one-sheet workbook of dates (serial numbers with a date style) and four
// number columns, compressed to about `target_bytes`.
std::string make_xlsx(std::size_t rows) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> v(0.0, 100.0);
  std::string sheet =
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Date</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>Q</t></is></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>P</t></is></c><c r=\"D1\" t=\"inlineStr\"><is><t>T</t></is></c>"
      "<c r=\"E1\" t=\"inlineStr\"><is><t>S</t></is></c></row>";
  char buf[512];
  for (std::size_t r = 2; r < rows + 2; ++r) {
    int n = std::snprintf(buf, sizeof buf,
                          "<row r=\"%zu\"><c r=\"A%zu\" s=\"1\"><v>%zu</v></c><c r=\"B%zu\"><v>%.6f</v></c>"
                          "<c r=\"C%zu\"><v>%.6f</v></c><c r=\"D%zu\"><v>%.6f</v></c><c r=\"E%zu\"><v>%.6f</v></c></row>",
                          r, r, 20000 + r, r, v(rng), r, v(rng), r, v(rng), r, v(rng));
    sheet.append(buf, static_cast<std::size_t>(n));
  }
  sheet += "</sheetData></worksheet>";
  const std::string workbook =
      "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
      "<sheet name=\"data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  const std::string styles =
      "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  auto add = [&](const char* name, const std::string& text) {
    zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
    zip_file_add(z, name, s, ZIP_FL_OVERWRITE);
  };
  add("xl/workbook.xml", workbook);
  add("xl/_rels/workbook.xml.rels", rels);
  add("xl/styles.xml", styles);
  add("xl/worksheets/sheet1.xml", sheet);
  zip_close(z);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  auto size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ParsePreviewCsv20MB(benchmark::State& state) {
  const std::string csv = make_csv(20 * 1000 * 1000);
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
  const std::string book = make_xlsx(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto t = tabular::parse_table(book, "big.xlsx");
    benchmark::DoNotOptimize(t.rows.size());
  }
  state.counters["xlsx_mb"] = static_cast<double>(book.size()) / 1e6;
}
BENCHMARK(BM_ReadXlsx10MB)->Arg(230000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
