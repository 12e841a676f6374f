// The Results reads through HTTP, as the page asks for them, on the real
// server in process (loopback, no token), each beside a plain read of the
// same file's bytes in the same run:
//  - GET hydrographs of a daily 100-year 12-gauge Hydrographs.csv (goal:
//    200 MB/s or more of the file);
//  - GET water-balance of an hourly 10-year WatershedStorage.csv, the whole
//    series and thinned to a 1,536-pixel chart as the page asks (goal: 1 s
//    or less), with the server's resident memory after 30 requests.
// Each prints MB/s, its ratio to the goal and to the plain read, the
// answer's size and the machine's load (from /proc/loadavg).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench_inputs.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

std::uint16_t server_port() { return qm::bench::bench_server_port("qm-bench-results-http"); }

qm::bench::HttpReply request(bhttp::verb verb, const std::string& target, std::string body = {}) {
  return qm::bench::http_request(server_port(), verb, target, std::move(body));
}

using qm::bench::load_average;

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

// A model folder with the two output files, opened as a project once.
struct BenchProject {
  fs::path root = fs::temp_directory_path() / ("qm-bench-results-model-" + std::to_string(::getpid()));
  fs::path hydrographs = root / "output" / "Hydrographs.csv";
  fs::path storage = root / "output" / "WatershedStorage.csv";
  std::string id;
  BenchProject() {
    fs::create_directories(root / "output");
    qm::files::write_file_atomically(root / "m.rvi", ":StartDate 1950-01-01 00:00:00\n:Duration 36525\n");
    qm::files::write_file_atomically(hydrographs, qm::bench::make_hydrographs_csv(100, false, 25));
    qm::files::write_file_atomically(storage, qm::bench::make_storage_csv(10, true));
    qm::Json body = qm::Json::object();
    body["path"] = root.string();
    auto r = request(bhttp::verb::post, "/api/projects/open-folder", qm::json::dump(body));
    id = qm::json::parse(r.body)["id"].get<std::string>();
  }
  ~BenchProject() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BenchProject& project() {
  static BenchProject p;
  return p;
}

// Times of the GET against plain reads of `file`, interleaved, as medians.
void run_get(benchmark::State& state, const std::string& target, const fs::path& file, double goal_mb_s,
             double goal_s) {
  const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
  std::vector<double> gets, plains;
  std::size_t answer = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::string bytes = qm::files::read_file(file);
    benchmark::DoNotOptimize(bytes.data());
    plains.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    bytes = {};
    t0 = std::chrono::steady_clock::now();
    auto r = request(bhttp::verb::get, target);
    gets.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (r.status != 200) state.SkipWithError(("answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200)).c_str());
    answer = r.body.size();
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double get = median(gets), plain = median(plains);
  state.counters["file_MB"] = mb;
  state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
  state.counters["seconds"] = get;
  state.counters["MB/s"] = mb / get;
  if (goal_mb_s > 0) state.counters["MB/s_vs_goal_200"] = mb / get / goal_mb_s;
  if (goal_s > 0) state.counters["seconds_vs_goal_1"] = get / goal_s;
  state.counters["time_vs_plain_read"] = get / plain;
  state.counters["load"] = load_average();
}

void BM_GetHydrographsDaily100Years12Gauges(benchmark::State& state) {
  run_get(state, "/api/results/" + project().id + "/hydrographs", project().hydrographs, 200, 0);
}
BENCHMARK(BM_GetHydrographsDaily100Years12Gauges)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

void BM_GetWaterBalanceHourly10YearsWhole(benchmark::State& state) {
  run_get(state, "/api/results/" + project().id + "/water-balance", project().storage, 0, 1);
}
BENCHMARK(BM_GetWaterBalanceHourly10YearsWhole)->Unit(benchmark::kMillisecond)->Iterations(11)->UseRealTime();

void BM_GetWaterBalanceHourly10YearsForAChart(benchmark::State& state) {
  run_get(state, "/api/results/" + project().id + "/water-balance?width=1536", project().storage, 0, 1);
}
BENCHMARK(BM_GetWaterBalanceHourly10YearsForAChart)->Unit(benchmark::kMillisecond)->Iterations(11)->UseRealTime();

// The server's (this process's) resident memory after 30 chart requests,
// above what it was before the first.
void BM_WaterBalanceMemoryAfter30Requests(benchmark::State& state) {
  const std::string target = "/api/results/" + project().id + "/water-balance?width=1536";
  request(bhttp::verb::get, target);
  double grew_mb = 0;
  for (auto _ : state) {
    const long before = rss_kb();
    for (int i = 0; i < 30; ++i) request(bhttp::verb::get, target);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the allocator's purge
    grew_mb = static_cast<double>(rss_kb() - before) / 1024.0;
  }
  state.counters["rss_growth_MB_goal_50"] = grew_mb;
  state.counters["rss_MB"] = static_cast<double>(rss_kb()) / 1024.0;
  state.counters["load"] = load_average();
}
BENCHMARK(BM_WaterBalanceMemoryAfter30Requests)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
