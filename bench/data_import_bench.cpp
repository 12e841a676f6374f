// Parse-preview through HTTP, as the import wizard calls it, on a 20 MB
// daily CSV and a 10 MB xlsx workbook, each against a plain read of the same
// bytes from disk. Goals: 100 MB/s or more and 1 s or less a request, the
// server's peak memory during the request at most five times the file, and
// its resident memory back within 50 MB of where it started once the answer
// is in. Prints each figure with its ratio to the goal and the machine load.
//
// Figures (Release, shared 8-core machine, 2026-12-17). Before the table
// kept the uploaded text as its cells (load 16.5): CSV 18.8 MB/s, 1.06 s,
// peak 5.5 times the file, RSS 0.8 MB above the start after the request;
// xlsx 6.0 MB/s, 1.64 s, peak 7.4 times. Now: CSV 30.9 MB/s, 0.65 s at load
// 12.7 (17.2 MB/s, 1.16 s at load 16), peak 2.2 times; xlsx 7.7 MB/s, 1.27 s
// at load 12.7 before its cells went straight into the rows, 5.3 MB/s,
// 1.85 s at load 16 after, peak 3.4 times; RSS below the start after both. On this machine a first touch of fresh
// memory costs about 10 ms a MB, so the time follows the memory a request writes; the xlsx time is expat's reading of
// the 35 MB sheet and the cells' texts. With the upload form taking the request's body, the workbook unpacking into
// expat's buffer and in-order sheet rows keeping one column a row (Release, 2026-12-17, load 11-19, medians, each
// beside the reading before in the same run): CSV 0.91-1.29 s (before 1.21-1.40 s), process CPU 0.65-0.95 s (0.69-1.06
// s), peak 2.3 times; xlsx 1.4-2.3 s (1.5-2.9 s), peak 3.0 times (3.45 before). With MALLOC_CONF=thp:always
// (load 10.4): CSV 0.18 s median (0.24 s before), xlsx about 1.4 s, peak 2.9 / 4.0 times. cpu_s is the process's CPU
// time over the request, server and client: on a loaded machine it varies less than the wall time. With a cell kept as
// the end of its text (4 bytes, not 8) while the texts follow one another, a CSV upload's cells packed at the start of
// its own bytes, plain ISO dates read without the general formats and workbook numbers made into text without a cell
// (Release, 2026-12-17, five repetitions each, the build before and this one taking turns; ranges and medians): CSV
// 0.156-0.176 s, median 0.166 s (120 MB/s) at load 6.0 and 0.198-0.275 s, median 0.222 s at load 3.3, against
// 0.177-0.234 s, median 0.206 s at load 9.2 and 0.157-0.213 s, median 0.192 s at load 3.8 before; peak 1.1-1.8 times
// the file (1.6-2.3 before). xlsx 0.64-0.92 s, medians 0.68 s (load 4-5) and 0.65 s (load 3), against 0.66-1.24 s,
// medians 0.68 s (load 7-8) and 0.83 s (load 3.5) before; peak 2.1-2.9 times (2.7-3.4). The wall time on this shared
// machine varies by a third from one request to the next; sampled, the server's CPU over the CSV request lost the first
// touch of 9 MB of cells and most of the date reading (the bench's dates run past 2262, which the general formats each
// tried), and the xlsx request's is expat and inflate for some 60 %.
#include <benchmark/benchmark.h>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench_inputs.hpp"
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

std::uint16_t server_port() { return qm::bench::bench_server_port("qm-bench-data-import"); }

qm::bench::HttpReply request(bhttp::verb verb, const std::string& target, const std::string& type, std::string body) {
  return qm::bench::http_request(server_port(), verb, target, std::move(body), type);
}

const std::string& project_id() {
  static const std::string id = [] {
    auto r = request(bhttp::verb::post, "/api/projects", "application/json", R"({"name":"Bench","model_type":"HBV"})");
    return qm::json::parse(r.body)["id"].get<std::string>();
  }();
  return id;
}

// The CPU time the process (server and client) has used, in seconds: on a
// loaded machine a request waits for a processor, and its wall time says
// more about the other programs than about this one.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// From /proc/self/status, in kB.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::atol(line.c_str() + std::char_traits<char>::length(key));
  return 0;
}

// The median and the worst of a figure over the rounds.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double largest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void preview(benchmark::State& state, const std::string& bytes, const std::string& name) {
  const std::string boundary = "qmBenchBoundary7";
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                     "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
  const std::string target = "/api/data/" + project_id() + "/parse-preview";
  const auto path = std::filesystem::temp_directory_path() / ("qm-bench-" + name);
  qm::files::write_file_atomically(path, bytes);
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  std::vector<double> seconds, plain, cpu, peak_ratio, rss_back_mb;
  double plain_cpu = 0;
  // The server's first upload of the run, timed apart: it also pays for what
  // a fresh process sets up once (its code's first pages, the allocator's
  // first large blocks).
  double first = 0;
  {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = request(bhttp::verb::post, target, "multipart/form-data; boundary=" + boundary, std::string(body));
    first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.status != 200) state.SkipWithError(("parse-preview answered " + std::to_string(r.status)).c_str());
  }
  for (auto _ : state) {
    double c0 = process_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    std::string copy = qm::files::read_file(path);
    benchmark::DoNotOptimize(copy.data());
    plain.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    plain_cpu += process_cpu_seconds() - c0;
    copy = {};
    // The client's copy of the request is made before the count starts:
    // the growth measured is the server's.
    std::string sent = body;
    const long rss_before = status_kb("VmRSS:");
    // Resets the peak resident size (VmHWM) to the current one.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    c0 = process_cpu_seconds();
    t0 = std::chrono::steady_clock::now();
    auto r = request(bhttp::verb::post, target, "multipart/form-data; boundary=" + boundary, std::move(sent));
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(process_cpu_seconds() - c0);
    if (r.status != 200)
      state.SkipWithError(
          ("parse-preview answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200)).c_str());
    const long peak = status_kb("VmHWM:") - rss_before;
    rss_back_mb.push_back(static_cast<double>(status_kb("VmRSS:") - rss_before) / 1024.0);
    peak_ratio.push_back(static_cast<double>(peak) * 1024.0 / static_cast<double>(bytes.size()));
  }
  // Each figure over the rounds: the median, and the worst ("_worst").
  state.counters["file_mb"] = mb;
  state.counters["mb_per_s"] = mb / median(seconds);
  state.counters["mb_per_s_worst"] = mb / largest(seconds);
  state.counters["speed_vs_goal_100"] = mb / largest(seconds) / 100.0;
  state.counters["seconds_vs_goal_1"] = median(seconds);
  state.counters["seconds_worst"] = largest(seconds);
  state.counters["first_seconds"] = first;
  state.counters["vs_plain_read"] = median(seconds) / median(plain);
  state.counters["cpu_s"] = median(cpu);
  state.counters["cpu_vs_plain_read"] = median(cpu) / (plain_cpu / static_cast<double>(plain.size()));
  state.counters["peak_x_file_goal_5"] = largest(peak_ratio);
  state.counters["rss_after_mb_goal_50"] = largest(rss_back_mb);
  state.counters["load"] = qm::bench::load_average();
  std::filesystem::remove(path);
}

void BM_ParsePreviewHttpCsv20MB(benchmark::State& state) {
  preview(state, qm::bench::make_csv(20'000'000), "daily.csv");
}
BENCHMARK(BM_ParsePreviewHttpCsv20MB)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_ParsePreviewHttpXlsx10MB(benchmark::State& state) {
  preview(state, qm::bench::make_xlsx(230000), "daily.xlsx");
}
BENCHMARK(BM_ParsePreviewHttpXlsx10MB)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
