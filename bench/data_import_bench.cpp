// Parse-preview through HTTP, as the import wizard calls it, on a 20 MB
// daily CSV, a 20 MB hourly CSV with the hour in a column of its own and a
// flag column, a 10 MB xlsx workbook and a 9.9 MB workbook as a spreadsheet
// program writes it (shared strings, date-styled cells, a styles part). The
// daily CSV and the workbooks are measured against a plain read of the same
// bytes from disk; the hourly CSV against pandas.read_csv of the same file
// (Debian's python3-pandas, run by /usr/bin/python3 in a child process; goal:
// five times as fast), with the client's copy of the request body timed.
// Goals: 100 MB/s or more for the CSV and 1 s or less for the workbooks, the
// server's peak memory during a request at most five times the file, and its
// resident memory back within 50 MB of where it started once the answer is
// in. Seven rounds each; every figure is printed as its median and its
// worst, with its ratio to the goal and the machine load. The two shapes
// of real downloads alone, from a fresh checkout:
//
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_BENCH=ON &&
//   ninja -C build-release data_import_bench &&
//   build-release/bench/data_import_bench --benchmark_filter='HourlyFlagged|ProgramXlsx'
//
// Release, cores 2-14 of 15 shared, 2026-12-19, load 25-29, before and after
// the cell ends of the join left unwritten until the chunks write them (the
// new memory's first touch, some 16 MB of page faults, on the pool instead
// of one thread) and the undated rows counted in the pass that also tells
// the slash dates' order (one pass over the rows where there were two),
// eight runs of each taken in turn: hourly CSV before 0.067-0.123 s median
// (0.092 over the runs), 3.95-6.53 times pandas.read_csv (4.77); after
// 0.054-0.084 s median (0.076), 5.34-8.17 times pandas (6.35), the pairs'
// ratio 0.75; at worst 1.1-3.7 times pandas (before 1.8-5.0). Measured in
// the reader (the process's processor time over each step): the undated
// rows took 24 ms of processor time and take 12; the join's one-thread
// growth of the cell ends, 4-34 ms before, is gone (its page faults now
// fall in the chunks' writing, 5-13 ms). Left: the chunks (15-30 ms, some
// 60 ms of processor time), the body's copies and the multipart form's
// move of the file to the body's start (about 4 ms).
//
// Release, 15 shared cores, 2026-12-18, before and after the join of a large
// text's chunks on the pool and the sheet's runs of plain rows read with
// pugixml, several runs at once: hourly CSV before 0.115 s median, 3.45
// times pandas.read_csv (0.397 s) at load 11.5; after 0.099-0.135 s median,
// 3.0-4.2 times pandas (0.39-0.47 s) at load 15.6-19.4, 1.0-2.8 at worst:
// the goal of five is not met on this machine. Of some 100 ms the reader
// takes about 60 (the chunks 17-21, the join 11 where it was 24-29, the
// rows' date check 12), the multipart form 8-10 and the HTTP exchange with
// the client's copy the rest. The program's workbook before 2.43 s median
// at load 11.3; after 0.99-1.12 s at load 18.7-20 (peak 4.2-4.6 times the
// file, as before): about the goal, bound here by the part's inflating on
// one thread and by the cells' store, with pool threads waiting for a
// processor.
//
// Release, 15 shared cores, 2026-12-18, load 18-21, the reader before and
// after the records of a large text without quotes were read in chunks on
// the blocking pool (its UTF-8 check and its rows' date check in parts too):
// hourly CSV before 78-88 MB/s median, 1.82-1.87 times pandas.read_csv
// (0.41-0.48 s); after 126-142 MB/s median, 3.00-3.50 times pandas
// (0.43-0.54 s), 1.9-2.5 at worst: still short of the goal of five on a
// machine this loaded, where a pool thread often waits milliseconds for a
// processor. What is left is mostly outside the reader: the body's copies and
// the first touches of their memory, and the cells' lists joined on one
// thread. Daily CSV 170 MB/s median, peak 3.1 times the file. The program's
// workbook 2.7 s median (2.7 of the goal; the reader alone 2.6 s, the same
// before and after): expat's scan of its 94 MB sheet is most of it, the goal
// is not met.
//
// Release, 15 shared cores, 2026-12-18, load 9.6-11: hourly CSV 146-184
// MB/s median, 1.98-2.43 times pandas.read_csv (0.26-0.28 s): short of the
// goal of five. The CSV reading, the reader's check of every row's date and
// the first touches of the request's memory make most of the time. Daily
// CSV 192-209 MB/s median.
//
// Release, 8 shared cores, 2026-12-17, load 4.7-5.0: CSV 173 MB/s median,
// 110 MB/s worst (0.12 s / 0.18 s), peak 1.9 times the file, resident
// memory 20 MB below the start after the rounds; xlsx 0.46 s median, 0.69 s
// worst, peak 3.0 times, 9 MB below the start. The workbook's 35 MB sheet is
// mostly expat's reading and inflate: its MB/s of the packed file (14-21)
// is not comparable to the CSV's. cpu_s is the process's CPU time over the
// request, server and client: on a loaded machine it varies less than the
// wall time.
#include <benchmark/benchmark.h>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "bench_inputs.hpp"
#include "program_workbook.hpp"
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
  std::printf("%s: %.1f MB, median %.3f s (%.2f of the 1 s goal), worst %.3f s, %.0f MB/s, load %.1f\n", name.c_str(),
              mb, median(seconds), median(seconds) / 1.0, largest(seconds), mb / median(seconds),
              qm::bench::load_average());
  std::filesystem::remove(path);
}

void BM_ParsePreviewHttpCsv20MB(benchmark::State& state) {
  preview(state, qm::bench::make_csv(20'000'000), "daily.csv");
}
BENCHMARK(BM_ParsePreviewHttpCsv20MB)->Unit(benchmark::kMillisecond)->Iterations(7);

// An hourly export as gauges give it: the date, the hour in a column of its
// own, the flow and a quality flag.
std::string make_hourly_flagged_csv(std::size_t target_bytes) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> v(0.0, 400.0);
  std::string out = "Date,Hour,Discharge (m3/s),Flag\n";
  using namespace std::chrono;
  sys_days day = year{1950} / January / 1;
  const char* flags[] = {"A", "A", "A", "E", "P"};
  char buf[96];
  for (int hour = 0; out.size() < target_bytes; hour = (hour + 1) % 24) {
    year_month_day ymd(day);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u,%d,%.3f,%s\n", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hour, v(rng),
                          flags[rng() % 5]);
    out.append(buf, static_cast<std::size_t>(n));
    if (hour == 23) day += days(1);
  }
  return out;
}

// The seconds pandas.read_csv takes on the file (Debian's python3-pandas),
// the median of five reads timed inside Python; none without pandas.
std::optional<double> pandas_read_csv_seconds(const std::filesystem::path& file) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys, time, statistics, pandas\n"
      "t = []\n"
      "for _ in range(5):\n"
      "    s = time.perf_counter(); pandas.read_csv(sys.argv[1]); t.append(time.perf_counter() - s)\n"
      "print(statistics.median(t))\" '" +
      file.string() + "' 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  char line[64] = {};
  bool read = std::fgets(line, sizeof line, p) != nullptr;
  if (::pclose(p) != 0 || !read) return std::nullopt;
  return std::strtod(line, nullptr);
}

// Parse-preview of the hourly file through HTTP, the client's copy of the
// body timed with the request, against pandas.read_csv of the same file.
// Goal: at least five times as fast as pandas.
void BM_ParsePreviewHttpHourlyFlaggedCsv20MB(benchmark::State& state) {
  const std::string bytes = make_hourly_flagged_csv(20'000'000);
  const std::string boundary = "qmBenchBoundary7";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"hourly.csv\"\r\n"
                           "Content-Type: text/csv\r\n\r\n" +
                           bytes + "\r\n--" + boundary + "--\r\n";
  const std::string target = "/api/data/" + project_id() + "/parse-preview";
  const auto path = std::filesystem::temp_directory_path() / "qm-bench-hourly-flagged.csv";
  qm::files::write_file_atomically(path, bytes);
  std::vector<double> seconds;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::string sent = body;
    auto r = request(bhttp::verb::post, target, "multipart/form-data; boundary=" + boundary, std::move(sent));
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (r.status != 200)
      state.SkipWithError(
          ("parse-preview answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200)).c_str());
  }
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  state.counters["file_mb"] = mb;
  state.counters["mb_per_s"] = mb / median(seconds);
  state.counters["mb_per_s_worst"] = mb / largest(seconds);
  if (auto pandas = pandas_read_csv_seconds(path)) {
    state.counters["pandas_s"] = *pandas;
    state.counters["x_pandas_goal_5"] = *pandas / median(seconds);
    state.counters["x_pandas_worst"] = *pandas / largest(seconds);
    std::printf(
        "hourly CSV: %.1f MB, median %.3f s (%.0f MB/s), worst %.3f s; pandas.read_csv %.3f s: %.2f times as "
        "fast (goal 5), %.2f at worst; load %.1f\n",
        mb, median(seconds), mb / median(seconds), largest(seconds), *pandas, *pandas / median(seconds),
        *pandas / largest(seconds), qm::bench::load_average());
  } else {
    state.counters["pandas_s"] = -1;  // no /usr/bin/python3 with pandas (apt-get install python3-pandas)
  }
  state.counters["load"] = qm::bench::load_average();
  std::filesystem::remove(path);
}
BENCHMARK(BM_ParsePreviewHttpHourlyFlaggedCsv20MB)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_ParsePreviewHttpXlsx10MB(benchmark::State& state) {
  preview(state, qm::bench::make_xlsx(230000), "daily.xlsx");
}
BENCHMARK(BM_ParsePreviewHttpXlsx10MB)->Unit(benchmark::kMillisecond)->Iterations(7);

// A 9.9 MB workbook as a spreadsheet program writes it: shared strings,
// date-styled cells, a styles part, row spans (goal: at most 1 s).
void BM_ParsePreviewHttpProgramXlsx10MB(benchmark::State& state) {
  preview(state, qm::bench::make_program_xlsx_of_size(9.9e6), "hourly.xlsx");
}
BENCHMARK(BM_ParsePreviewHttpProgramXlsx10MB)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
