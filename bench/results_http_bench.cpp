// The Results reads through HTTP, as the page asks for them, on the real
// server in process (loopback, no token), each beside a plain read of the
// same file's bytes in the same run:
//  - GET hydrographs of a daily 100-year 12-gauge Hydrographs.csv (goal:
//    200 MB/s or more of the file), warm and right after the file was
//    written, beside a plain download of the file;
//  - GET water-balance of an hourly 10-year WatershedStorage.csv, the whole
//    series and thinned to a 1,536-pixel chart as the page asks (goal: 1 s
//    or less), with the server's resident memory after 30 requests;
//  - GET hydrographs of a daily 100-year one-gauge Hydrographs.tb0 read with
//    its model (the same goal), right after a run, unread and warm; the
//    same of an hourly 10-year one;
//  - the requests the Results page sends when it opens on a 12-gauge model
//    of 100 daily years (observation files of about 5 MB, weights, two
//    evaluation periods, the first gauge weighted out so the scored gauge is
//    the second), each alone and all together as a browser sends them (six
//    at a time), and the scoring a run of that model gets when it ends.
// Each prints MB/s, its ratio to the goal and to the plain read, the
// answer's size and the machine's load (from /proc/loadavg); the first
// requests after a write also the CPU seconds they took (this process's,
// server and client), which a busy machine does not stretch as it does
// their wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench_inputs.hpp"
#include "bench_paths.hpp"
#include "build_paths.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/phase_marks.hpp"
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

// CPU seconds this process (the server and the bench's client) has used:
// beside a wall time on a busy machine, the work a request costs.
double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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
void run_get(benchmark::State& state, const std::string& target, const fs::path& file, double goal_s) {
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
    if (r.status != 200)
      state.SkipWithError(("answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200)).c_str());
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
  if (goal_s > 0) state.counters["seconds_vs_goal_1"] = get / goal_s;
  state.counters["time_vs_plain_read"] = get / plain;
  state.counters["load"] = load_average();
}

// GET hydrographs as the page asks for it (no query; the page's one
// connection kept open), interleaved, each round on a file written anew
// with bytes of its own (a comment line of the round: the same series):
//  - right after a run: the file written, then read by the run's own
//    scoring as a run's end reads it (score_run_hydrographs), then the
//    page's first request;
//  - unread: the file written and asked for at once, nobody having read it;
//  - once the file's time can tell a change, the request that keeps the
//    answer, a warm request, and a plain download of the same file.
// Medians; MB/s are of the CSV file's bytes. Every answer is checked for
// its size and ends, and one against the answer text built in process.
void BM_GetHydrographsDaily100Years12Gauges(benchmark::State& state) {
  const fs::path& file = project().hydrographs;
  const std::string csv = qm::files::read_file(file);
  const double mb = static_cast<double>(csv.size()) / 1e6;
  const std::string expected = qm::results::series_list_json_text(qm::results::read_hydrograph_file(file));
  const std::string target = "/api/results/" + project().id + "/hydrographs";
  const std::string download = "/api/results/" + project().id + "/files/Hydrographs.csv?download=true";
  qm::bench::KeptConnection page(server_port());
  std::vector<double> after_runs, scorings, unreads, keepings, warms, downloads, after_run_cpus, warm_cpus;
  bool compared = false;
  int round = 0;
  auto timed_get = [&](const std::string& t, std::size_t size, char front, char back, std::vector<double>* times,
                       std::vector<double>* cpus = nullptr) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = page.get(t);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cpus) cpus->push_back(cpu_seconds() - c0);
    if (r.status != 200)
      throw std::runtime_error(t + " answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200));
    if (size && (r.body.size() != size || r.body.front() != front || r.body.back() != back))
      throw std::runtime_error(t + " answered " + std::to_string(r.body.size()) + " bytes, not " +
                               std::to_string(size));
    times->push_back(s);
    return r;
  };
  // The file as a new run writes it: bytes never read before.
  auto write_new = [&] {
    const std::string text = csv + "# round " + std::to_string(++round) + "\n";
    qm::files::write_file_atomically(file, text);
    return text;
  };
  try {
    for (auto _ : state) {
      write_new();
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(qm::results::score_run_hydrographs(project().root / "output", project().root, "m"));
      scorings.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      timed_get(target, expected.size(), '[', ']', &after_runs, &after_run_cpus);
      write_new();
      timed_get(target, expected.size(), '[', ']', &unreads);
      const std::string text = write_new();
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      timed_get(target, expected.size(), '[', ']', &keepings);
      auto warm = timed_get(target, expected.size(), '[', ']', &warms, &warm_cpus);
      if (!compared && warm.body != expected)
        throw std::runtime_error("the answer differs from its text built in process");
      compared = true;
      timed_get(download, text.size(), text.front(), text.back(), &downloads);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  qm::files::write_file_atomically(file, csv);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double warm = median(warms), after_run = median(after_runs), plain = median(downloads);
  state.counters["file_MB"] = mb;
  state.counters["answer_MB"] = static_cast<double>(expected.size()) / 1e6;
  state.counters["warm_s"] = warm;
  state.counters["warm_MB/s"] = mb / warm;
  state.counters["first_after_run_s"] = after_run;
  state.counters["first_after_run_MB/s"] = mb / after_run;
  state.counters["first_after_run_vs_goal_200"] = mb / after_run / 200;
  state.counters["first_after_run_cpu_s"] = median(after_run_cpus);
  state.counters["warm_cpu_s"] = median(warm_cpus);
  state.counters["run_scoring_s"] = median(scorings);
  state.counters["first_unread_s"] = median(unreads);
  state.counters["first_unread_MB/s"] = mb / median(unreads);
  state.counters["keeping_s"] = median(keepings);
  state.counters["download_s"] = plain;
  state.counters["download_MB/s"] = mb / plain;
  state.counters["first_after_run_s_vs_download_s"] = after_run / plain;
  state.counters["load"] = load_average();
}
BENCHMARK(BM_GetHydrographsDaily100Years12Gauges)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// The server's share of the hydrographs answer, without HTTP: the series
// of the file (kept while it is unchanged) and their JSON text.
void BM_HydrographsAnswerTextDaily100Years12Gauges(benchmark::State& state) {
  const fs::path& file = project().hydrographs;
  const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string text = qm::results::series_list_json_text(qm::results::read_hydrograph_file(file));
    benchmark::DoNotOptimize(text.data());
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  state.counters["seconds"] = times[times.size() / 2];
  state.counters["MB/s"] = mb / times[times.size() / 2];
  state.counters["load"] = load_average();
}
BENCHMARK(BM_HydrographsAnswerTextDaily100Years12Gauges)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// pandas.read_csv of the file (Debian's python3-pandas), the median of five
// reads in one Python process, the import not counted; 0 when pandas is
// missing.
double pandas_read_seconds(const fs::path& file) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys, time\nimport pandas\nts = []\nfor _ in range(5):\n"
      "    t0 = time.perf_counter(); pandas.read_csv(sys.argv[1]); ts.append(time.perf_counter() - t0)\n"
      "print(sorted(ts)[2])' '" +
      file.string() + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return 0;
  char line[64] = {0};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  return got ? std::atof(line) : 0;
}

// GET water-balance against plain reads of the file (run_get) and against
// pandas reading the same file in the same run; then, on the file written
// anew with bytes of its own (a comment line: the same series) as a run
// writes it, the first request right after (medians of three).
void run_water_balance(benchmark::State& state, const std::string& target) {
  const fs::path& file = project().storage;
  run_get(state, target, file, 1);
  const double pandas = pandas_read_seconds(file);
  const std::string csv = qm::files::read_file(file);
  std::vector<double> firsts, first_cpus;
  for (int i = 0; i < 3; ++i) {
    qm::files::write_file_atomically(file, csv + "# written again " + std::to_string(i) + "\n");
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = request(bhttp::verb::get, target);
    firsts.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    first_cpus.push_back(cpu_seconds() - c0);
    if (r.status != 200) state.SkipWithError(("answered " + std::to_string(r.status)).c_str());
  }
  qm::files::write_file_atomically(file, csv);
  std::sort(firsts.begin(), firsts.end());
  std::sort(first_cpus.begin(), first_cpus.end());
  const double get = state.counters["seconds"];
  state.counters["pandas_read_csv_s"] = pandas;
  state.counters["pandas_s_over_get_s_goal_5"] = pandas > 0 ? pandas / get : 0;
  state.counters["first_after_write_s"] = firsts[1];
  state.counters["first_after_write_cpu_s"] = first_cpus[1];
  state.counters["pandas_s_over_first_after_write_s"] = pandas > 0 ? pandas / firsts[1] : 0;
  // What a later request keeps counts only once the file's time can tell a change.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
}

void BM_GetWaterBalanceHourly10YearsWhole(benchmark::State& state) {
  run_water_balance(state, "/api/results/" + project().id + "/water-balance");
}
BENCHMARK(BM_GetWaterBalanceHourly10YearsWhole)->Unit(benchmark::kMillisecond)->Iterations(11)->UseRealTime();

void BM_GetWaterBalanceHourly10YearsForAChart(benchmark::State& state) {
  run_water_balance(state, "/api/results/" + project().id + "/water-balance?width=1536");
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

// A run that writes its hydrographs as an EnSim table (:WriteEnsimFormat):
// a one-gauge model of 100 daily years (and one of 10 hourly years, 87,600
// rows) and its Hydrographs.tb0, read with the model's subbasins and
// observations. GET hydrographs, each round on the file written anew with
// bytes of its own (a comment line of the round: the same series):
//  - right after a run: the file written, then what a run's end does with
//    it before the run is told done (the answers' warm-up started, the
//    run's score and its pairs' scores), then the page's first request (on
//    the page's one connection, kept open, as the CSV's bench asks, read
//    into the connection's one reply as a page's tab reads into memory it
//    has used before; also the seconds to the answer's header, the
//    server's part, as of the warm requests);
//  - unread: the file written and asked for at once, nobody having read it
//    (against a plain read of the file in the same round);
//  - once the file's time can tell a change, the request that keeps the
//    answer and three warm ones.
// Medians; MB/s are of the file's bytes. Every answer is checked for its
// size and ends, and one against the answer text built in process. For the
// unread file, where the time goes is printed too: the server's marks on
// the answer's way (handler, model facts, file read, parse, answer text),
// the answer's header and its end, each as ms from the request's send.
struct Tb0Project {
  fs::path root;
  fs::path tb0;
  std::string text;
  std::string id;
  qm::ModelLocation location;
  // `rows` rows a `delta` apart (as :DeltaT writes it) from 1954, the model
  // running `days` days in its steps (`step` as :TimeStep writes it; a day
  // when empty).
  Tb0Project(const std::string& name, int rows, const std::string& delta, int days, const std::string& step)
      : root(fs::temp_directory_path() / ("qm-bench-results-tb0-" + name + "-" + std::to_string(::getpid()))),
        tb0(root / "output" / "Hydrographs.tb0") {
    const fs::path data = fs::path(qm::build_paths::resource_dir) / ".." / "tests" / "data" / "tb0" / "salmon";
    fs::create_directories(root / "output");
    fs::copy_file(data / "raven-gr4j-salmon.rvh", root / "raven-gr4j-salmon.rvh");
    fs::copy_file(data / "raven-gr4j-salmon.rvt", root / "raven-gr4j-salmon.rvt");
    std::string rvi = ":StartDate 1954-01-01 00:00:00\n:Duration " + std::to_string(days) + "\n";
    if (!step.empty()) rvi += ":TimeStep " + step + "\n";
    qm::files::write_file_atomically(root / "raven-gr4j-salmon.rvi", rvi);
    const std::string head = qm::files::read_file(data / "Hydrographs.tb0");
    text = head.substr(0, head.find(":EndHeader\n") + 11);
    const std::size_t at = text.find(":DeltaT 24:00:00.00");
    if (at == std::string::npos) throw std::runtime_error("the table's header has no daily :DeltaT");
    text.replace(at, 19, ":DeltaT " + delta);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> flow(0.0, 500.0);
    char buf[64];
    for (int i = 0; i < rows; ++i) {
      std::snprintf(buf, sizeof buf, " %.6g %.6g\n", flow(rng) / 50, flow(rng));
      text += buf;
    }
    qm::files::write_file_atomically(tb0, text);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    qm::Json body = qm::Json::object();
    body["path"] = root.string();
    auto r = request(bhttp::verb::post, "/api/projects/open-folder", qm::json::dump(body));
    id = qm::json::parse(r.body)["id"].get<std::string>();
    // The project as the server finds it (the run's end reads the same).
    auto store = qm::project_store::open_project_store(qm::project_store::resolve_store_root());
    location = qm::locate_model(*store, id);
  }
  ~Tb0Project() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void run_tb0_gets(benchmark::State& state, Tb0Project& p) {
  const std::string target = "/api/results/" + p.id + "/hydrographs";
  const double mb = static_cast<double>(p.text.size()) / 1e6;
  const std::string expected = qm::results::series_list_json_text(qm::results::project_hydrographs(p.location));
  std::vector<double> after_runs, after_run_cpus, after_run_headers, scorings, firsts, warms, plains, first_cpus,
      warm_headers;
  // The page's one connection, kept open, as the CSV's bench asks.
  qm::bench::KeptConnection page(server_port());
  bool compared = false;
  int round = 0;
  auto timed = [&](std::vector<double>& times, std::vector<double>* cpus = nullptr) -> const qm::bench::HttpReply& {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const auto& r = page.get_kept(target);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (cpus) cpus->push_back(cpu_seconds() - c0);
    if (r.status != 200)
      throw std::runtime_error("answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200));
    if (r.body.size() != expected.size() || r.body.front() != '[' || r.body.back() != ']')
      throw std::runtime_error("answered " + std::to_string(r.body.size()) + " bytes, not " +
                               std::to_string(expected.size()));
    return r;
  };
  // Where the first request after a write spends its time: the server's
  // marks, as ms from the request's send, then its header and its end.
  std::vector<std::pair<std::string, std::vector<double>>> phases;
  auto add_phase = [&](const std::string& name, double ms) {
    auto it = std::find_if(phases.begin(), phases.end(), [&](const auto& p) { return p.first == name; });
    if (it == phases.end()) it = phases.insert(phases.end(), {name, {}});
    it->second.push_back(ms);
  };
  auto add_phases = [&](std::chrono::steady_clock::time_point sent, std::chrono::steady_clock::time_point received,
                        double header_s) {
    for (const auto& [name, at] : qm::results::phase_marks::take_taken())
      add_phase(name, std::chrono::duration<double, std::milli>(at - sent).count());
    add_phase("header received", header_s * 1e3);
    add_phase("answer received", std::chrono::duration<double, std::milli>(received - sent).count());
  };
  auto write_new = [&] {
    qm::files::write_file_atomically(p.tb0, p.text + "# round " + std::to_string(++round) + "\n");
  };
  try {
    for (auto _ : state) {
      write_new();
      // The run's end, as the run's job does it before the run is told
      // done: its answers warmed on a thread, its score and its pairs'
      // scores read.
      qm::results::warm_run_answers(p.location);
      const auto s0 = std::chrono::steady_clock::now();
      const auto context =
          qm::results::ScoringContext::read(p.location.model_dir, p.location.require_stem(), p.location.workspace);
      benchmark::DoNotOptimize(qm::results::score_run_hydrographs(
          p.location.output_dir, p.location.model_dir, p.location.require_stem(), {}, std::nullopt, &context));
      benchmark::DoNotOptimize(qm::results::performance_report(p.location, {}, std::nullopt).pairs.size());
      scorings.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count());
      timed(after_runs, &after_run_cpus);
      after_run_headers.push_back(page.header_seconds());
      write_new();
      qm::results::phase_marks::take_marks(true);
      const auto sent = std::chrono::steady_clock::now();
      timed(firsts, &first_cpus);
      const auto received = std::chrono::steady_clock::now();
      qm::results::phase_marks::take_marks(false);
      add_phases(sent, received, page.header_seconds());
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(qm::files::read_file(p.tb0).data());
      plains.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      timed(warms);  // the request that keeps the answer
      for (int i = 0; i < 3; ++i) {
        const auto& warm = timed(warms);
        warm_headers.push_back(page.header_seconds());
        if (!compared && warm.body != expected)
          throw std::runtime_error("the answer differs from its text built in process");
        compared = true;
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  qm::files::write_file_atomically(p.tb0, p.text);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double after_run = median(after_runs), first = median(firsts), plain = median(plains);
  state.counters["file_MB"] = mb;
  state.counters["answer_MB"] = static_cast<double>(expected.size()) / 1e6;
  state.counters["first_after_run_MB/s"] = mb / after_run;
  state.counters["first_after_run_vs_goal_200"] = mb / after_run / 200;
  state.counters["first_after_run_s_vs_plain_read_s"] = after_run / plain;
  state.counters["first_after_run_cpu_s"] = median(after_run_cpus);
  // The server's part: from the request's send to the answer's header.
  state.counters["first_after_run_header_s"] = median(after_run_headers);
  state.counters["run_scoring_s"] = median(scorings);
  state.counters["first_after_write_MB/s"] = mb / first;
  state.counters["first_after_write_vs_goal_200"] = mb / first / 200;
  state.counters["first_after_write_s_vs_plain_read_s"] = first / plain;
  state.counters["first_after_write_cpu_s"] = median(first_cpus);
  state.counters["warm_MB/s"] = mb / median(warms);
  state.counters["warm_vs_goal_200"] = mb / median(warms) / 200;
  state.counters["warm_header_s"] = median(warm_headers);
  state.counters["load"] = load_average();
  std::string line = p.root.filename().string() + " first after write, ms from the send (median of " +
                     std::to_string(firsts.size()) + ", load " + std::to_string(load_average()).substr(0, 4) + "):";
  for (const auto& [name, ms] : phases) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "\n  %-22s %7.3f", name.c_str(), median(ms));
    line += buf;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}
void BM_GetHydrographsTb0Daily100Years(benchmark::State& state) {
  static Tb0Project p("daily", 36526, "24:00:00.00", 36525, "");
  run_tb0_gets(state, p);
}
BENCHMARK(BM_GetHydrographsTb0Daily100Years)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_GetHydrographsTb0Hourly10Years(benchmark::State& state) {
  static Tb0Project p("hourly", 87600, "1:00:00.00", 3650, "1:00:00");
  run_tb0_gets(state, p);
}
BENCHMARK(BM_GetHydrographsTb0Hourly10Years)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Opening a 50 MB .rvt in the editor (GET of the model file, its text in a
// JSON answer) against a plain read of the file, interleaved; medians.
void BM_OpenModelFileRvt50MB(benchmark::State& state) {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / ("qm-bench-results-rvt-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    qm::files::write_file_atomically(dir / "m.rvi", ":StartDate 1950-01-01 00:00:00\n:Duration 36525\n");
    std::string rvt;
    for (int g = 1; rvt.size() < 50'000'000; ++g) rvt += qm::bench::make_gauge_observations_rvt(g, 100, 1.0);
    qm::files::write_file_atomically(dir / "big.rvt", rvt);
    return dir;
  }();
  static const std::string id = [] {
    qm::Json body = qm::Json::object();
    body["path"] = root.string();
    auto r = request(bhttp::verb::post, "/api/projects/open-folder", qm::json::dump(body));
    return qm::json::parse(r.body)["id"].get<std::string>();
  }();
  const fs::path file = root / "big.rvt";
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
    auto r = request(bhttp::verb::get, "/api/models/" + id + "/files/big.rvt");
    gets.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (r.status != 200) {
      state.SkipWithError(("answered " + std::to_string(r.status)).c_str());
      return;
    }
    answer = r.body.size();
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["file_MB"] = mb;
  state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
  state.counters["seconds"] = median(gets);
  state.counters["MB/s"] = mb / median(gets);
  state.counters["time_vs_plain_read"] = median(gets) / median(plains);
  state.counters["seconds_vs_5.5_before"] = median(gets) / 5.5;
  state.counters["load"] = load_average();
}
BENCHMARK(BM_OpenModelFileRvt50MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A 12-gauge model of 100 daily years with its run's Hydrographs.csv,
// opened as a project once.
struct GaugedProject {
  static constexpr int k_gauges = 12;
  fs::path root = fs::temp_directory_path() / ("qm-bench-results-gauged-" + std::to_string(::getpid()));
  std::string id;
  GaugedProject() {
    fs::create_directories(root / "output");
    qm::files::write_file_atomically(root / "m.rvi",
                                     ":StartDate 1950-01-01 00:00:00\n:Duration 36525\n"
                                     ":EvaluationPeriod CALIBRATION 1950-01-01 1989-12-31\n"
                                     ":EvaluationPeriod VALIDATION 1990-01-01 2050-01-01\n");
    qm::files::write_file_atomically(root / "m.rvh", qm::bench::make_gauged_rvh(k_gauges));
    std::string rvt;
    for (int g = 0; g < k_gauges; ++g) {
      const std::string name = "m_obs_" + std::to_string(g + 1) + ".rvt";
      qm::files::write_file_atomically(root / name, qm::bench::make_gauge_observations_rvt(g + 1, 100, g ? 1.0 : 0.0));
      rvt += ":RedirectToFile " + name + "\n";
    }
    qm::files::write_file_atomically(root / "m.rvt", rvt);
    qm::files::write_file_atomically(root / "output" / "Hydrographs.csv",
                                     qm::bench::make_hydrographs_csv(100, false, 25));
    // The files are a user's, written long before the page opens: what the
    // server keeps of a file counts only once its time can tell a change.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    qm::Json body = qm::Json::object();
    body["path"] = root.string();
    auto r = request(bhttp::verb::post, "/api/projects/open-folder", qm::json::dump(body));
    id = qm::json::parse(r.body)["id"].get<std::string>();
  }
  ~GaugedProject() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // What the page asks for when it opens (the hydrograph chart shown), in
  // the order it asks: the series, the runs, the model's subbasin and
  // observation files (the names beside the columns), the periods, the
  // scores of the chosen period and of every period row, the run history,
  // the output checks and the output options.
  std::vector<std::string> page_targets() const {
    const std::string results = "/api/results/" + id;
    std::vector<std::string> out = {results + "/hydrographs", "/api/execution/project/" + id,
                                    "/api/models/" + id + "/files", "/api/models/" + id + "/files/m.rvh",
                                    "/api/models/" + id + "/files/m.rvt"};
    for (int g = 0; g < k_gauges; ++g)
      out.push_back("/api/models/" + id + "/files/m_obs_" + std::to_string(g + 1) + ".rvt");
    for (const char* rest : {"/evaluation-periods", "/metrics?period=CALIBRATION", "/metrics?period=ALL",
                             "/metrics?period=VALIDATION", "/run-history?limit=10", "/integrity"})
      out.push_back(results + rest);
    out.push_back("/api/projects/" + id + "/output-options");
    return out;
  }
};

GaugedProject& gauged() {
  static GaugedProject p;
  return p;
}

double seconds_of(const std::string& target, std::size_t* answer = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = request(bhttp::verb::get, target);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.status != 200)
    throw std::runtime_error(target + " answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200));
  if (answer) *answer = r.body.size();
  return s;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// One request of the page (and the chart views' reads of the scored gauge),
// alone: its median time and answer size.
void run_page_request(benchmark::State& state, const std::string& rest) {
  // "/api/models/files/x" names the model file x of the project.
  const std::string models = "/api/models/";
  const std::string target = rest.starts_with(models) ? models + gauged().id + rest.substr(models.size() - 1)
                                                      : "/api/results/" + gauged().id + rest;
  std::vector<double> times;
  std::size_t answer = 0;
  try {
    for (auto _ : state) times.push_back(seconds_of(target, &answer));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["seconds"] = median_of(times);
  state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
  state.counters["load"] = load_average();
}

const bool page_requests_registered = [] {
  const char* rests[] = {"/hydrographs",
                         "/metrics?period=CALIBRATION",
                         "/metrics?period=ALL",
                         "/integrity",
                         "/flow-duration?pair_id=obs-sim-1",
                         "/residuals?pair_id=obs-sim-1",
                         "/monthly-bias?pair_id=obs-sim-1",
                         "/series-catalog",
                         "/api/models/files/m_obs_2.rvt"};
  for (const char* rest : rests)
    benchmark::RegisterBenchmark((std::string("BM_ResultsPage12Gauges") + rest).c_str(),
                                 [rest](benchmark::State& s) { run_page_request(s, rest); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
  return true;
}();

// The page's opening requests sent six at a time, as a browser sends them
// to one server: the time until the last answer.
void BM_ResultsPage12GaugesOpening(benchmark::State& state) {
  const auto targets = gauged().page_targets();
  std::vector<double> times;
  std::string failure;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::mutex failure_mu;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> browser;
    for (int c = 0; c < 6; ++c)
      browser.emplace_back([&] {
        for (std::size_t k; (k = next++) < targets.size();) {
          try {
            seconds_of(targets[k]);
          } catch (const std::exception& e) {
            std::lock_guard lock(failure_mu);
            failure = e.what();
          }
        }
      });
    for (auto& t : browser) t.join();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.counters["requests"] = static_cast<double>(targets.size());
  state.counters["seconds"] = median_of(times);
  state.counters["load"] = load_average();
}
BENCHMARK(BM_ResultsPage12GaugesOpening)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The scoring of a finished run of the 12-gauge model (the server's work
// after every run).
void BM_ScoreRun12Gauges(benchmark::State& state) {
  const GaugedProject& p = gauged();
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto score = qm::results::score_run_hydrographs(p.root / "output", p.root, "m");
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!score) state.SkipWithError("the run was not scored");
  }
  state.counters["seconds"] = median_of(times);
  state.counters["load"] = load_average();
}
BENCHMARK(BM_ScoreRun12Gauges)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// What a user meets right after a run that ends: the stand-in Raven (beside
// the bench in the build folder) runs a one-gauge model of 13 hourly years
// through the API (5.9 MB Hydrographs.csv, 16 MB WatershedStorage.csv), the
// client asks for the run until it says "completed", then sends the page's
// first hydrographs and water balance requests, then each again (warm).
// Medians; MB/s of each file's bytes, ratios to the goal (200 MB/s), to the
// warm request and, for the water balance, pandas reading the file; the
// first hydrographs answer also split into the time to its header (the
// server's work) and the rest (its body's transfer).
fs::path standin_raven() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return fs::path(buf).parent_path().parent_path() / "tests" / "standins" / "raven_standin";
}

void BM_HydrographsAndWaterBalanceAfterAStandInRun(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("qm-bench-results-run-" + std::to_string(::getpid()));
  const char* shared = std::getenv("QM_SHARED_DIR");
  const fs::path model = (shared && *shared ? fs::path(shared) / "fixtures" : fs::path(qm::bench_paths::fixtures_dir)) /
                         "raven/models/Irondequoit";
  if (!fs::exists(standin_raven()) || !fs::exists(model)) {
    state.SkipWithError("the stand-in Raven or the Irondequoit model is missing");
    return;
  }
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& e : fs::directory_iterator(model)) {
    std::string text = qm::files::read_file(e.path());
    if (e.path().extension() == ".rvi") {
      std::string out;
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.starts_with(":Duration")) line = ":Duration 4748";
        if (line.starts_with(":TimeStep")) line = ":TimeStep 0.041666666666667";
        out += line + "\n";
        at = end + 1;
      }
      text = out;
    }
    qm::files::write_file_atomically(root / e.path().filename(), text);
  }
  qm::Json raven = qm::Json::object();
  raven["executable_path"] = standin_raven().string();
  request(bhttp::verb::put, "/api/settings/raven", qm::json::dump(raven));
  qm::Json open = qm::Json::object();
  open["path"] = root.string();
  const std::string id =
      qm::json::parse(request(bhttp::verb::post, "/api/projects/open-folder", qm::json::dump(open)).body)["id"]
          .get<std::string>();
  const std::string hydro = "/api/results/" + id + "/hydrographs";
  const std::string balance = "/api/results/" + id + "/water-balance";
  qm::bench::KeptConnection page(server_port());
  std::vector<double> first_h, warm_h, first_w, warm_w, first_cpus, first_h_header;
  std::string failure;
  auto timed = [&](const std::string& target, std::vector<double>& times) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = page.get(target);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (r.status != 200) failure = target + " answered " + std::to_string(r.status);
    return r.body.size();
  };
  std::size_t answer_h = 0, answer_w = 0;
  for (auto _ : state) {
    qm::Json start = qm::Json::object();
    start["project_id"] = id;
    auto started = request(bhttp::verb::post, "/api/execution", qm::json::dump(start));
    if (started.status != 200) {
      failure = "the run did not start: " + started.body.substr(0, 200);
      break;
    }
    const std::string run = "/api/execution/" + qm::json::parse(started.body)["execution_id"].get<std::string>();
    std::string status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      status = qm::json::parse(page.get(run).body)["status"].get<std::string>();
    } while (status != "completed" && status != "failed" && status != "cancelled" &&
             std::chrono::steady_clock::now() < deadline);
    if (status != "completed") {
      failure = "the run ended " + status;
      break;
    }
    const double c0 = cpu_seconds();
    answer_h = timed(hydro, first_h);
    first_h_header.push_back(page.header_seconds());
    answer_w = timed(balance, first_w);
    first_cpus.push_back(cpu_seconds() - c0);
    timed(hydro, warm_h);
    timed(balance, warm_w);
  }
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const double mb_h = static_cast<double>(fs::file_size(root / "output" / "run1_Hydrographs.csv")) / 1e6;
  const double mb_w = static_cast<double>(fs::file_size(root / "output" / "run1_WatershedStorage.csv")) / 1e6;
  const double pandas = pandas_read_seconds(root / "output" / "run1_WatershedStorage.csv");
  state.counters["hydrographs_file_MB"] = mb_h;
  state.counters["hydrographs_answer_MB"] = static_cast<double>(answer_h) / 1e6;
  state.counters["hydrographs_first_s"] = median_of(first_h);
  state.counters["hydrographs_first_MB/s"] = mb_h / median_of(first_h);
  state.counters["hydrographs_first_vs_goal_200"] = mb_h / median_of(first_h) / 200;
  state.counters["hydrographs_first_s_vs_warm_s"] = median_of(first_h) / median_of(warm_h);
  // The first answer's header, and the rest (its body on the way): the
  // server's work apart from the transfer.
  state.counters["hydrographs_first_header_s"] = median_of(first_h_header);
  state.counters["hydrographs_first_body_s"] = median_of(first_h) - median_of(first_h_header);
  state.counters["storage_file_MB"] = mb_w;
  state.counters["water_balance_answer_MB"] = static_cast<double>(answer_w) / 1e6;
  state.counters["water_balance_first_s"] = median_of(first_w);
  state.counters["water_balance_first_MB/s"] = mb_w / median_of(first_w);
  state.counters["water_balance_first_s_vs_warm_s"] = median_of(first_w) / median_of(warm_w);
  state.counters["pandas_read_csv_s"] = pandas;
  state.counters["pandas_s_over_water_balance_first_s_goal_5"] = pandas > 0 ? pandas / median_of(first_w) : 0;
  state.counters["first_two_cpu_s"] = median_of(first_cpus);
  state.counters["load"] = load_average();
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_HydrographsAndWaterBalanceAfterAStandInRun)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
