// The run job's own overhead with the Raven stand-in: from the start request
// to Raven's start, and from Raven's exit to the final record; and many runs
// at once finishing without a lost output line.
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <benchmark/benchmark.h>

#include "services/execution.hpp"
#include "services/execution/encoding.hpp"
#include "services/preflight.hpp"
#include "services/project_store.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path standin() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  // <build>/bench/execution_bench -> <build>/tests/standins/raven_standin
  return fs::path(buf).parent_path().parent_path() / "tests" / "standins" / "raven_standin";
}

struct Env {
  fs::path root;
  std::shared_ptr<ProjectStore> store;
  std::shared_ptr<ExecutionService> svc;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, RunJobTimings> done;

  Env() {
    log::init_with_filter("error");
    root = fs::temp_directory_path() / ("qm-exec-bench-" + new_uuid_v4());
    store = open_project_store(root / "data");
    svc = new_execution_service(store);
    svc->linger = std::chrono::milliseconds(0);
    svc->on_job_timings = [this](const std::string& id, const RunJobTimings& t) {
      std::lock_guard lock(mu);
      done[id] = t;
      cv.notify_all();
    };
    rt::start();
  }
  ~Env() { files::remove_tree(root); }

  std::string project(const std::string& name, const std::string& control) {
    fs::path dir = root / "models" / name;
    files::copy_tree(fs::path(QM_FIXTURES_DIR) / "raven/models/Irondequoit", dir);
    files::write_file_atomically(dir / "raven_standin.json", control);
    return open_folder_as_project(*store, dir.string()).id;
  }

  // What the start route does: the pre-run checks, then the record, the
  // live entry and the job.
  std::string start(const std::string& project_id) {
    auto report = run_preflight(project_model_dir(*store, project_id), project_model_stem(*store, project_id));
    if (!report.errors.empty()) std::abort();
    load_project(*store, project_id);
    ExecutionRecord r;
    r.execution_id = new_uuid_v4();
    r.project_id = project_id;
    r.created_at = now();
    r.message = "Queued";
    r.phase = "queued";
    auto cancel = CancelHandle::create();
    svc->add_live_run(r, cancel);
    svc->save_execution_record(r);
    start_execution_job(svc, RunJob{r.execution_id, locate_model(*store, project_id), standin().string(), cancel});
    return r.execution_id;
  }

  RunJobTimings wait(const std::string& id) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done.count(id) > 0; });
    return done[id];
  }
};

Env& env() {
  static Env* e = new Env();
  return *e;
}

void BM_RunOverhead(benchmark::State& state) {
  auto& e = env();
  std::string project = e.project("overhead-" + new_uuid_v4(), "{}");
  double to_start = 0, to_record = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string id = e.start(project);
    RunJobTimings t = e.wait(id);
    to_start += std::chrono::duration<double, std::milli>(t.raven_started - t0).count();
    to_record += std::chrono::duration<double, std::milli>(t.final_record - t.raven_exited).count();
    // The next run starts once the project's lock is free again.
    while (e.svc->project_has_active_run(project)) std::this_thread::yield();
  }
  state.counters["post_to_raven_start_ms"] = to_start / static_cast<double>(state.iterations());
  state.counters["raven_exit_to_final_record_ms"] = to_record / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RunOverhead)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_SixteenParallelRuns(benchmark::State& state) {
  auto& e = env();
  RunGate& gate = *e.svc->gate();
  gate.max_parallel_runs = 16;
  constexpr int k_runs = 16;
  constexpr int k_lines = 2000;
  std::vector<std::string> projects;
  for (int i = 0; i < k_runs; ++i)
    projects.push_back(e.project("par-" + new_uuid_v4(), R"({"mode":"many_lines","lines":2000})"));
  std::int64_t missed = 0;
  for (auto _ : state) {
    std::vector<std::string> ids;
    for (const auto& p : projects) ids.push_back(e.start(p));
    for (const auto& id : ids) e.wait(id);
    for (const auto& id : ids) {
      Json logs = run_log_json(e.svc->execution_logs(id));
      int extra = 0;
      for (const auto& l : logs)
        if (l["message"].get<std::string>().find("stand-in output line") != std::string::npos) ++extra;
      if (extra < k_lines) missed += k_lines - extra;
      auto rec = e.svc->get_execution(id);
      if (rec.status != ExecutionStatus::Completed) ++missed;
    }
    for (const auto& p : projects)
      while (e.svc->project_has_active_run(p)) std::this_thread::yield();
  }
  gate.max_parallel_runs = 1;
  state.counters["missed_lines_or_failed_runs"] = static_cast<double>(missed);
}
BENCHMARK(BM_SixteenParallelRuns)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace qm

BENCHMARK_MAIN();
