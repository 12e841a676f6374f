// The real Raven 4.12 (QM_REAL_RAVEN) on the two shared models: Raven's own
// run time, its process alone started from a plain shell (sh -c), beside
// Quillmoor's time from the run request (the start route's steps on the
// execution service) to the final record, alternating, 10 runs each; prints
// the medians and the overhead.
//
//   QM_REAL_RAVEN=/path/to/Raven [QM_SHARED_DIR=/path/to/shared] build-bench/bench/real_raven_run_bench
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/execution.hpp"
#include "services/preflight.hpp"
#include "services/project_store.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/time.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
constexpr int k_repetitions = 10;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Model {
  const char* fixture;
  const char* stem;
};

struct Bench {
  fs::path root;
  fs::path raven;
  std::shared_ptr<ProjectStore> store;
  std::shared_ptr<ExecutionService> svc;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, RunJobTimings> done;

  explicit Bench(fs::path raven_path) : raven(std::move(raven_path)) {
    log::init_with_filter("error");
    root = fs::temp_directory_path() / ("qm-real-raven-bench-" + new_uuid_v4());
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
  ~Bench() { files::remove_tree(root); }

  // The shared models: QM_SHARED_DIR/fixtures when set, else ../shared beside the clone.
  static fs::path fixtures() {
    const char* shared = std::getenv("QM_SHARED_DIR");
    return shared && *shared ? fs::path(shared) / "fixtures" : fs::path(QM_FIXTURES_DIR);
  }

  fs::path copy(const Model& m, const std::string& name) {
    fs::path dir = root / "models" / name;
    files::copy_tree(fixtures() / "raven/models" / m.fixture, dir);
    return dir;
  }

  // Raven alone, from a plain shell (std::system runs sh -c), in its model folder.
  double raven_alone(const fs::path& dir, const Model& m) {
    const std::string cmd = "cd " + quoted(dir.string()) + " && exec " + quoted(raven.string()) + " " + m.stem +
                            " -o out </dev/null >/dev/null 2>&1";
    auto t0 = Steady::now();
    int status = std::system(cmd.c_str());
    auto t1 = Steady::now();
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "Raven failed in %s\n", dir.c_str());
      std::exit(1);
    }
    return ms(t1 - t0);
  }

  // What the start route does (the pre-run checks, the record, the live entry
  // and the job), then the wait for the final record.
  std::pair<double, RunJobTimings> quillmoor_run(const std::string& project_id, const Model& m,
                                                 Steady::time_point& t0) {
    t0 = Steady::now();
    auto report = run_preflight(project_model_dir(*store, project_id), project_model_stem(*store, project_id));
    if (!report.errors.empty()) {
      std::fprintf(stderr, "pre-run checks refused %s\n", m.fixture);
      std::exit(1);
    }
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
    start_execution_job(svc, RunJob{r.execution_id, locate_model(*store, project_id), raven.string(), cancel});
    RunJobTimings t;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return done.count(r.execution_id) > 0; });
      t = done[r.execution_id];
    }
    auto rec = svc->get_execution(r.execution_id);
    if (rec.status != ExecutionStatus::Completed) {
      std::fprintf(stderr, "run of %s did not complete\n", m.fixture);
      std::exit(1);
    }
    // The next run starts once the project's lock is free again.
    while (svc->project_has_active_run(project_id)) std::this_thread::yield();
    return {ms(t.final_record - t0), t};
  }
};

}  // namespace
}  // namespace qm

int main() {
  using namespace qm;
  const char* raven = std::getenv("QM_REAL_RAVEN");
  if (!raven || !*raven || !fs::exists(raven)) {
    std::fprintf(stderr, "Set QM_REAL_RAVEN to the real Raven 4.12 (scripts/build-engines.sh builds it).\n");
    return 2;
  }
  Bench b{fs::path(raven)};
  const Model models[] = {{"Irondequoit", "Irondequoit"}, {"Salmon_GR4J", "raven-gr4j-salmon"}};
  std::printf("%-12s %12s %12s %12s %10s | %12s %12s %12s\n", "model", "raven_ms", "quillmoor_ms", "overhead_ms",
              "overhead", "to_start_ms", "raven_run_ms", "to_record_ms");
  for (const Model& m : models) {
    const fs::path alone_dir = b.copy(m, std::string(m.fixture) + "-alone");
    const std::string project = open_folder_as_project(*b.store, b.copy(m, m.fixture).string()).id;
    // One unmeasured run of each warms the file cache.
    b.raven_alone(alone_dir, m);
    Steady::time_point t0;
    b.quillmoor_run(project, m, t0);
    std::vector<double> alone, total, to_start, run, to_record;
    for (int i = 0; i < k_repetitions; ++i) {
      alone.push_back(b.raven_alone(alone_dir, m));
      auto [t, timings] = b.quillmoor_run(project, m, t0);
      total.push_back(t);
      to_start.push_back(ms(timings.raven_started - t0));
      run.push_back(ms(timings.raven_exited - timings.raven_started));
      to_record.push_back(ms(timings.final_record - timings.raven_exited));
    }
    const double a = median(alone), q = median(total);
    std::printf("%-12s %12.1f %12.1f %12.1f %9.1f%% | %12.1f %12.1f %12.1f\n", m.fixture, a, q, q - a,
                a > 0 ? 100.0 * (q - a) / a : 0.0, median(to_start), median(run), median(to_record));
  }
  std::printf("medians of %d runs each; Raven alone: sh -c in the model folder; Quillmoor: run request to final "
              "record (to_start: request to Raven started, raven_run: Raven's process in Quillmoor, to_record: "
              "Raven's exit to the final record)\n",
              k_repetitions);
  return 0;
}
