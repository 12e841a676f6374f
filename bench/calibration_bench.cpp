// What a calibration trial costs beyond Raven's own run: each trial of a
// workspace (write the .rvp, take a run slot, run Raven, score the run and
// fold it into the session; the session file is saved off the trial's road)
// beside the same Raven run
// started from a plain shell in a copy of the same model, alternating, 30 of
// each; then K searches at once with K run slots against one alone.
//
//   build-bench/bench/calibration_bench                 (the Raven stand-in on Irondequoit)
//   QM_REAL_RAVEN=/path/to/Raven [QM_SHARED_DIR=...] build-bench/bench/calibration_bench
//                                                       (also the real Raven on Irondequoit and Salmon_GR4J)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "bench_paths.hpp"
#include "services/calibration.hpp"
#include "services/calibration/parameters.hpp"
#include "services/calibration/recording.hpp"
#include "services/calibration/session_saves.hpp"
#include "services/execution/wait.hpp"
#include "services/project_store.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
namespace cal = calibration;
using Steady = std::chrono::steady_clock;
// Times calibration trials against bare Raven runs, then measures how trial throughput scales with
// parallel searches. Bench owns the temporary folder, the project store and the run gate; a Search
// holds one workspace with its session. per_trial and rate both set the gate's slots, create
// searches and drive them through Bench::trial, which blocks until the coroutine on the runtime's
// io context has finished. Workspaces are prepared before the timing starts, and saved and removed
// after it ends.
constexpr int k_trials = 30;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's samples in run order. An even count averages the
// middle two: for 30 samples, v[14] and v[15]. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Makes one shell word: a quote inside closes the string, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Found relative to the running binary: build-bench/bench/calibration_bench leads to
// build-bench/tests/standins/raven_standin.
fs::path standin() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminator, hence the byte kept free above; a failure (-1) gives an empty
  // string.
  buf[n > 0 ? n : 0] = 0;
  return fs::path(buf).parent_path().parent_path() / "tests" / "standins" / "raven_standin";
}

// An empty QM_SHARED_DIR counts as unset.
fs::path fixtures() {
  const char* shared = std::getenv("QM_SHARED_DIR");
  return shared && *shared ? fs::path(shared) / "fixtures" : fs::path(qm::bench_paths::fixtures_dir);
}

// The fixture is the folder under raven/models, the stem the argument given to Raven; they can
// differ, as for Salmon_GR4J.
struct Model {
  const char* fixture;
  const char* stem;
};

// One search's workspace and live session.
struct Search {
  cal::TrialContext context;
  std::shared_ptr<calibration::LiveSession> session = std::make_shared<calibration::LiveSession>();
  std::vector<cal::CalibrationDimension> dims;
  std::shared_ptr<CancelHandle> cancel = CancelHandle::create();
};

struct Bench {
  // Must stay declared before store, whose initializer uses it.
  fs::path root = fs::temp_directory_path() / ("qm-calibration-bench-" + new_uuid_v4());
  std::shared_ptr<project_store::ProjectStore> store = project_store::open_project_store(root / "data");
  std::shared_ptr<execution::RunGate> gate = execution::global_run_gate();

  ~Bench() { files::remove_tree(root); }

  fs::path copy(const Model& m, const std::string& name) {
    fs::path dir = root / "models" / name;
    files::copy_tree(fixtures() / "raven/models" / m.fixture, dir);
    return dir;
  }

  std::unique_ptr<Search> search(const std::string& project_id, const std::string& raven) {
    auto s = std::make_unique<Search>();
    const std::string key = new_uuid_v4();
    s->context = cal::prepare_trial_workspace(*store, project_id, raven, key, "NSE", gate);
    // The order matches the point that trial sends, {x3, 2.0}. The x3 values used below, 50 to
    // 340, lie within 10 to 700.
    std::vector<cal::CalibParam> params = {{"GR4J_X3", 10, 700, std::nullopt, std::nullopt},
                                           {"GR4J_X4", 0.5, 5, std::nullopt, std::nullopt}};
    s->dims = cal::resolve_calibration_parameters(s->context, params).dimensions;
    auto& r = s->session->record;
    r.calibration_id = key;
    r.project_id = project_id;
    r.status = "running";
    r.objective_function = "NSE";
    r.max_iterations = 1000;
    return s;
  }

  // One evaluation through the session's recording, waited for.
  static double trial(Search& s, const project_store::ProjectStore& store, double x3) {
    auto t0 = Steady::now();
    std::promise<void> done;
    // Shares no ownership: the aliasing constructor with an empty pointer only wraps the address,
    // so the store must outlive its use by the coroutine.
    auto projects = std::shared_ptr<const project_store::ProjectStore>(
        std::shared_ptr<const project_store::ProjectStore>{}, &store);
    boost::asio::co_spawn(rt::io(), cal::record_trial(s.context, s.session, projects, s.cancel, s.dims, {x3, 2.0}),
                          [&](std::exception_ptr, cal::TrialAnswer) { done.set_value(); });
    // The handler refers to done on this stack, so the function may not return before it has run.
    // The wait blocks the calling thread, which therefore must not be one that the coroutine
    // needs.
    done.get_future().wait();
    return ms(Steady::now() - t0);
  }

  static double raven_alone(const fs::path& dir, const std::string& raven, const Model& m) {
    // exec replaces the shell with Raven, so the status checked below is Raven's own; a failed cd
    // also ends in a non-zero status. The shell's start is part of the measured time.
    const std::string cmd = "cd " + quoted(dir.string()) + " && exec " + quoted(raven) + " " + m.stem +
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
};

void per_trial(Bench& b, const std::string& label, const std::string& raven, const Model& m) {
  const fs::path alone = b.copy(m, label + "-alone");
  const std::string project = project_store::open_folder_as_project(*b.store, b.copy(m, label).string()).id;
  b.gate->max_parallel_runs = 1;
  auto s = b.search(project, raven);
  // One uncounted run of each kind, so that first-time costs stay out of the samples.
  Bench::raven_alone(alone, raven, m);
  Bench::trial(*s, *b.store, 100);
  std::vector<double> a, t, d;
  for (int i = 0; i < k_trials; ++i) {
    a.push_back(Bench::raven_alone(alone, raven, m));
    // A different x3 in each round, from 50 up to 340, so no point repeats within the loop.
    t.push_back(Bench::trial(*s, *b.store, 50.0 + 10.0 * i));
    d.push_back(t.back() - a.back());
  }
  // The overhead is the median of the paired differences: on a busy machine
  // that is steadier than the difference of the medians.
  const double ra = median(a), tr = median(t), over = median(d);
  std::printf("%-24s %10.1f %10.1f %11.1f %9.1f%%\n", label.c_str(), ra, tr, over, ra > 0 ? 100 * over / ra : 0);
  cal::save_live_session(*s->session, *b.store, true);
  cal::remove_trial_workspace(s->context);
}

// Trials per second of K searches at once, each with its own workspace.
double rate(Bench& b, const std::string& project, const std::string& raven, unsigned k) {
  // As many slots as searches: each search runs one trial at a time, so none has to queue for
  // another's slot.
  b.gate->max_parallel_runs = k;
  std::vector<std::unique_ptr<Search>> searches;
  for (unsigned i = 0; i < k; ++i) searches.push_back(b.search(project, raven));
  auto t0 = Steady::now();
  std::vector<std::thread> threads;
  for (auto& s : searches)
    threads.emplace_back([&b, s = s.get()] {
      for (int i = 0; i < k_trials; ++i) Bench::trial(*s, *b.store, 50.0 + 10.0 * i);
    });
  for (auto& th : threads) th.join();
  // Read after all joins, so the slowest search sets the time: 2 searches of 30 trials in 12 s
  // give 5 per second.
  const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
  for (auto& s : searches) {
    cal::save_live_session(*s->session, *b.store, true);
    cal::remove_trial_workspace(s->context);
  }
  return k * k_trials / secs;
}

}  // namespace
}  // namespace qm

int main() {
  using namespace qm;
  log::init_with_filter("error");
  // The runtime must be running before the first trial, which is spawned on its io context.
  rt::start();
  Bench b;
  std::printf("%-24s %10s %10s %11s %10s\n", "raven / model", "raven_ms", "trial_ms", "overhead_ms", "overhead");
  const Model irondequoit{"Irondequoit", "Irondequoit"}, salmon{"Salmon_GR4J", "raven-gr4j-salmon"};
  per_trial(b, "stand-in/Irondequoit", standin().string(), irondequoit);
  const char* real = std::getenv("QM_REAL_RAVEN");
  if (real && *real && fs::exists(real)) {
    per_trial(b, "raven/Irondequoit", real, irondequoit);
    per_trial(b, "raven/Salmon_GR4J", real, salmon);
  }
  std::printf(
      "medians of %d trials each; raven_ms: Raven from sh -c in a copy of the model; trial_ms: one "
      "evaluation, from the point handed over to the session updated\n",
      k_trials);
  const std::string project =
      project_store::open_folder_as_project(*b.store, b.copy(irondequoit, "parallel").string()).id;
  const double one = rate(b, project, standin().string(), 1);
  // hardware_concurrency may return 0 when the count is unknown; then one core is assumed and the
  // parallel rows are left out.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("\n%-10s %14s %12s\n", "searches", "trials_per_s", "vs K x one");
  std::printf("%-10u %14.1f %11.2f\n", 1u, one, 1.0);
  for (unsigned k : {2u, 4u}) {
    if (k > cores) break;
    const double r = rate(b, project, standin().string(), k);
    // 1.00 means perfect scaling: if one search makes 5 trials per second and two make 9, the
    // ratio is 9 / (2 * 5) = 0.90.
    std::printf("%-10u %14.1f %11.2f\n", k, r, r / (k * one));
  }
  std::printf("K searches with max_parallel_runs K, stand-in on Irondequoit, %d trials each (%u cores)\n", k_trials,
              cores);
  return 0;
}
