// Inputs and the in-process server that the upload benchmarks share: a
// daily five-column CSV of a given size and a one-sheet xlsx workbook, and
// the API started once on a free port over a data folder of its own that is
// removed when the benchmark ends.
#pragma once

#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm::bench {

inline std::string make_csv(std::size_t target_bytes) {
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
inline std::string make_xlsx(std::size_t rows) {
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

// The API on loopback, started on the first call; `name` names its data folder.
inline std::uint16_t bench_server_port(const char* name) {
  static std::uint16_t port = [name] {
    static const auto dir =
        std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The data folder goes when the benchmark ends (the server is idle by then).
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    ::setenv("TARNLIGHT_PROJECT_STORE_DIR", dir.c_str(), 1);
    qm::log::init_with_filter("warn");
    qm::rt::start();
    auto state = qm::app::build_app_state(QM_RESOURCE_DIR);
    auto listener = qm::http::bind_api_listener(0);
    auto p = listener->port();
    qm::http::run_api_server(std::move(*listener), state, {});
    return p;
  }();
  return port;
}

}  // namespace qm::bench
