// Scenario batches with the Raven stand-in timing itself (its invocation
// log): a job's overhead beyond Raven (model copy, edits, keeping the
// output) for a climate scenario of Salmon_GR4J, goal 50 ms; 8 jobs 4 at a
// time against one at a time, goal a ratio of at most 0.55; and the reads
// of GET /api/scenarios over 1,000 scenarios in 20 projects (goal 50 ms)
// and GET /api/scenarios/{id} (goal 5 ms).
// Measured in the Release build on a shared machine at load 16-24 (8 cores):
// overhead 87-215 ms, ratio 0.41 (3.1 s against 7.7 s), list 60 ms, one
// scenario 0.08 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "run_bench_support.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/encoding.hpp"
#include "services/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm;
using qm::bench::fixtures;
using qm::bench::median;

// The path comes from the running binary, so the working directory does not matter, but the binary
// must sit one folder below the build root: /b/bench/x gives /b/tests/standins/raven_standin.
fs::path standin() {
  char buf[4096];
  // readlink writes no terminating zero, so one byte of the buffer is held back for it; a failed
  // call returns -1 and leaves an empty string.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return fs::path(buf).parent_path().parent_path() / "tests" / "standins" / "raven_standin";
}

struct Env {
  fs::path root = fs::temp_directory_path() / ("qm-scenario-bench-" + new_uuid_v4());
  std::shared_ptr<project_store::ProjectStore> store;
  std::shared_ptr<scenarios::ScenarioService> service;
  std::unique_ptr<SettingsStore> settings;

  Env() {
    log::init_with_filter("error");
    fs::create_directories(root);
    store = project_store::open_project_store(root / "data");
    service = scenarios::new_scenario_service(store);
    Json doc = {{"raven", {{"executable_path", standin().string()}}}};
    settings = std::make_unique<SettingsStore>(root / "settings.json", doc);
    rt::start();
  }
  ~Env() { files::remove_tree(root); }

  std::string salmon(const std::string& name, const Json& control) {
    const fs::path dir = root / "models" / name;
    files::copy_tree(fixtures() / "raven/models/Salmon_GR4J", dir);
    // The owner's write bit is added in case the fixtures are read-only, since the copied files
    // may later be edited and are deleted with the root.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    // The control file goes into the model folder before that folder is opened as a project. Its
    // keys differ by benchmark: invocation_log for the overhead, delay_ms for the eight jobs.
    files::write_file_atomically(dir / "raven_standin.json", json::dump(control));
    return project_store::open_folder_as_project(*store, dir.string()).id;
  }

  // Only the temperature varies between calls; the precipitation factor stays at 1.1, so the jobs
  // of one batch do similar work.
  std::string climate(const std::string& project, double degrees) {
    scenarios::ScenarioCreate c;
    c.name = "Warm";
    c.scenario_type = "climate_change";
    c.parameters = {{"temperature_delta", degrees}, {"precipitation_factor", 1.1}};
    c.base_project_id = project;
    return service->create_scenarios(c).first.scenario.id;
  }

  // Blocks until the batch id has left service->batches, then reads the batch back as JSON. The
  // 200 microsecond poll adds little to the wall times that callers take around this call.
  Json run(const std::vector<std::string>& ids, std::uint64_t at_once) {
    scenarios::BatchCreate b;
    b.name = "bench";
    b.scenario_ids = ids;
    b.max_concurrent = at_once;
    const std::string id = scenarios::start_batch(service, *settings, b).batch_id;
    while (service->batches.contains(id)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return scenarios::batch_json(service->get_batch(id));
  }
};

// Expects one JSON object a line. A log that was never written gives an empty vector, which the
// caller notices by the count.
std::vector<Json> invocations(const fs::path& log) {
  std::vector<Json> out;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

void BM_JobOverheadSalmon(benchmark::State& state) {
  Env env;
  // The log lies in the root and not in the model folder, so a run inside a copy of the model
  // still writes to the one place read here.
  const fs::path log = env.root / "overhead.jsonl";
  const std::string project = env.salmon("overhead", {{"invocation_log", log.string()}});
  const std::string sid = env.climate(project, 2);
  std::vector<double> overhead;
  for (auto _ : state) {
    // Each iteration starts without a log, so that exactly one record belongs to this job.
    // Removing an absent file is no error, which covers the first iteration.
    fs::remove(log);
    Json b = env.run({sid}, 1);
    auto runs = invocations(log);
    // Without exactly one record, runs[0] would be missing or could belong to another run, and the
    // subtraction below would mean nothing.
    if (b["status"] != "complete" || runs.size() != 1) {
      state.SkipWithError("the job did not complete");
      return;
    }
    // The job's duration is in seconds and the log in whole milliseconds: 0.5 s with a run from
    // 1000 to 1380 leaves 120 ms of overhead.
    const double job_ms = b["jobs"][0]["duration_seconds"].get<double>() * 1000.0;
    const double raven_ms =
        static_cast<double>(runs[0]["end_ms"].get<std::int64_t>() - runs[0]["start_ms"].get<std::int64_t>());
    overhead.push_back(job_ms - raven_ms);
  }
  state.counters["overhead_ms"] = median(overhead);
}
BENCHMARK(BM_JobOverheadSalmon)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EightJobsFourAtATime(benchmark::State& state) {
  Env env;
  const std::string project = env.salmon("eight", {{"delay_ms", 300}});
  std::vector<std::string> ids;
  // Eight scenarios of one project, warmed by 0 to 7 degrees. Both batches run the same ids, so
  // they differ only in how many run at once.
  for (int i = 0; i < 8; ++i) ids.push_back(env.climate(project, i));
  std::vector<double> ratios;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    env.run(ids, 1);
    // This one reading ends the serial batch and starts the parallel one.
    auto t1 = std::chrono::steady_clock::now();
    env.run(ids, 4);
    auto t2 = std::chrono::steady_clock::now();
    // Parallel time over serial time, so smaller is better: 3.1 s against 7.7 s gives 0.40, and a
    // perfect split over four would give 0.25.
    ratios.push_back(std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count());
    // The two times are overwritten in each iteration and show the last one, while the ratio is a
    // median over both.
    state.counters["serial_s"] = std::chrono::duration<double>(t1 - t0).count();
    state.counters["four_s"] = std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_EightJobsFourAtATime)->Unit(benchmark::kSecond)->Iterations(2);

struct ManyScenarios {
  Env env;
  std::string some_id;
  ManyScenarios() {
    for (int p = 0; p < 20; ++p) {
      const fs::path dir = env.root / "models" / ("p" + std::to_string(p));
      fs::create_directories(dir);
      // A single .rvi with a start date is the whole model here; these projects are listed and
      // read, not run.
      files::write_file_atomically(dir / "m.rvi", ":StartDate 2000-01-01 00:00:00\n");
      const std::string project = project_store::open_folder_as_project(*env.store, dir.string()).id;
      for (int i = 0; i < 50; ++i) {
        scenarios::ScenarioCreate c;
        c.name = "Scenario " + std::to_string(i);
        c.scenario_type = "climate_change";
        c.parameters = {{"temperature_delta", i * 0.1}, {"precipitation_factor", 1.05}};
        c.base_project_id = project;
        // Ends as the id of the last scenario made, the one BM_GetScenario reads.
        some_id = env.service->create_scenarios(c).first.scenario.id;
      }
    }
  }
};

// Built on first use and shared by the two read benchmarks. Both call it before their timed loop,
// so making the 1,000 scenarios is not measured, and a run filtered to the job benchmarks does not
// pay for it.
ManyScenarios& many() {
  static ManyScenarios* m = new ManyScenarios();
  return *m;
}

void BM_ListScenarios1000(benchmark::State& state) {
  auto& m = many();
  std::size_t n = 0, bytes = 0;
  for (auto _ : state) {
    // The time covers the listing without filters, the conversion to JSON and, below, the writing
    // of the text.
    Json list = scenarios::scenario_views_json(m.env.service->list_scenarios(std::nullopt, std::nullopt));
    n = list.size();
    bytes = json::dump(list).size();
  }
  state.counters["scenarios"] = static_cast<double>(n);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListScenarios1000)->Unit(benchmark::kMillisecond);

void BM_GetScenario(benchmark::State& state) {
  auto& m = many();
  for (auto _ : state)
    benchmark::DoNotOptimize(json::dump(scenarios::scenario_json(m.env.service->get_scenario_view(m.some_id))));
}
BENCHMARK(BM_GetScenario)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
