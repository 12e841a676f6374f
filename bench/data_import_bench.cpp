// Parse-preview through HTTP, as the import wizard calls it, on a 20 MB
// daily CSV and a 10 MB xlsx workbook, each against a plain read of the same
// bytes from disk. Goals: 100 MB/s or more and 1 s or less a request, the
// server's peak memory during the request at most five times the file, and
// its resident memory back within 50 MB of where it started once the answer
// is in. Prints each figure with its ratio to the goal and the machine load.
//
// Figures (sanitised RelWithDebInfo build, shared 8-core machine, load 10,
// 2026-12-16; a Release build is faster and leaner): CSV 12.6 MB/s, 1.59 s,
// peak 4.3 times the file, RSS 38.7 MB above the start after the request;
// xlsx 3.2 MB/s, 3.05 s, peak 43 times the file, RSS back below the start.
// The speed goals and the xlsx memory goal are not met in that build.
#include <benchmark/benchmark.h>

#include <zip.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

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

std::uint16_t server_port() {
  static std::uint16_t port = [] {
    auto dir = std::filesystem::temp_directory_path() / "qm-bench-data-import";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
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

struct Reply {
  unsigned status = 0;
  std::string body;
};

Reply request(bhttp::verb verb, const std::string& target, const std::string& type, std::string body) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_port()));
  bhttp::request<bhttp::string_body> req{verb, target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(server_port()));
  req.set(bhttp::field::content_type, type);
  req.body() = std::move(body);
  req.prepare_payload();
  bhttp::write(sock, req);
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(1u << 30);
  bhttp::read(sock, buf, parser);
  return {parser.get().result_int(), parser.get().body()};
}

const std::string& project_id() {
  static const std::string id = [] {
    auto r = request(bhttp::verb::post, "/api/projects", "application/json", R"({"name":"Bench","model_type":"HBV"})");
    return qm::json::parse(r.body)["id"].get<std::string>();
  }();
  return id;
}

// From /proc/self/status, in kB.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::atol(line.c_str() + std::char_traits<char>::length(key));
  return 0;
}

double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

void preview(benchmark::State& state, const std::string& bytes, const std::string& name) {
  const std::string boundary = "qmBenchBoundary7";
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                     "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
  const std::string target = "/api/data/" + project_id() + "/parse-preview";
  const auto path = std::filesystem::temp_directory_path() / ("qm-bench-" + name);
  qm::files::write_file_atomically(path, bytes);
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  double seconds = 0, plain = 0, peak_ratio = 0, rss_back_mb = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::string copy = qm::files::read_file(path);
    benchmark::DoNotOptimize(copy.data());
    plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    copy = {};
    const long rss_before = status_kb("VmRSS:");
    // Resets the peak resident size (VmHWM) to the current one.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    t0 = std::chrono::steady_clock::now();
    Reply r = request(bhttp::verb::post, target, "multipart/form-data; boundary=" + boundary, body);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.status != 200) state.SkipWithError(("parse-preview answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200)).c_str());
    const long peak = status_kb("VmHWM:") - rss_before;
    rss_back_mb = static_cast<double>(status_kb("VmRSS:") - rss_before) / 1024.0;
    // The client's buffers were there before the request: the growth is the server's.
    peak_ratio = static_cast<double>(peak) * 1024.0 / static_cast<double>(bytes.size());
  }
  state.counters["file_mb"] = mb;
  state.counters["mb_per_s"] = mb / seconds;
  state.counters["speed_vs_goal_100"] = mb / seconds / 100.0;
  state.counters["seconds_vs_goal_1"] = seconds;
  state.counters["vs_plain_read"] = seconds / plain;
  state.counters["peak_x_file_goal_5"] = peak_ratio;
  state.counters["rss_after_mb_goal_50"] = rss_back_mb;
  state.counters["load"] = load_average();
  std::filesystem::remove(path);
}

void BM_ParsePreviewHttpCsv20MB(benchmark::State& state) { preview(state, make_csv(20'000'000), "daily.csv"); }
BENCHMARK(BM_ParsePreviewHttpCsv20MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParsePreviewHttpXlsx10MB(benchmark::State& state) { preview(state, make_xlsx(230000), "daily.xlsx"); }
BENCHMARK(BM_ParsePreviewHttpXlsx10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
