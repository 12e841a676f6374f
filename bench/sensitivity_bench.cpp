// What a sensitivity analysis costs beside Raven's runs:
//   1. a Sobol design with k = 10 and N = 64 (768 evaluations) plus its
//      indices and 300 bootstrap resamples per parameter, on a pure function;
//   2. the overhead of one trial beyond the Raven stand-in's own run (the
//      stand-in times itself in its invocation log) on Irondequoit: write the
//      .rvp, empty the output folder, take a run slot, start and wait for
//      the program, score the run; beside it the same run started from a
//      plain shell in a copy of the model, whose wall time less the
//      stand-in's own is the cost of starting a process;
//   3. a Morris and a Sobol analysis of Salmon_GR4J (the real Raven when
//      QM_REAL_RAVEN names it, else the stand-in) with the trials one after
//      another and with 4 at a time in 4 copies of the model: wall times,
//      the speed-up over the serial analysis, whether the indices are the
//      same, and the machine's load.
//
//   build-bench/bench/sensitivity_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "bench_paths.hpp"
#include "services/calibration/parameters.hpp"
#include "services/calibration/workspace.hpp"
#include "services/execution/wait.hpp"
#include "services/project_store.hpp"
#include "services/sensitivity/analysis.hpp"
#include "services/sensitivity/encoding.hpp"
#include "services/sensitivity/trial.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/runtime.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;
using namespace sensitivity;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy because it sorts. An even count gives the mean of the middle two, so 1, 2, 4,
// 10 gives 3; an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

fs::path build_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return fs::path(buf).parent_path().parent_path();
}

fs::path fixtures() {
  const char* shared = std::getenv("QM_SHARED_DIR");
  return shared && *shared ? fs::path(shared) / "fixtures" : fs::path(qm::bench_paths::fixtures_dir);
}

// Replaces Raven by a formula without files or processes, so that the time measured around it
// belongs to the design, the indices and the bootstrap. The analysis reaches run() through the
// base class, which also counts the trials.
class PureEvaluator final : public sensitivity::TrialEvaluator {
 public:
  PureEvaluator() : sensitivity::TrialEvaluator(CancelHandle::create()) {}

 protected:
  asio::awaitable<std::optional<double>> run(const sensitivity::DesignPoint& p) override {
    // Ishigami in the first three coordinates, small linear terms after.
    const double pi = 3.14159265358979323846;
    // Maps 0 to 1 onto -pi to pi: 0.5 becomes 0 and 0.75 becomes pi/2. The caller's ranges are 0
    // to 1 as well. The point must have at least three coordinates.
    auto x = [&](std::size_t i) { return -pi + 2 * pi * p.values[i]; };
    double y = std::sin(x(0)) + 7 * std::pow(std::sin(x(1)), 2) + 0.1 * std::pow(x(2), 4) * std::sin(x(0));
    // The weights grow with the index, from 0.3 for the fourth coordinate to 0.9 for the tenth, so
    // each of them has some influence on the result.
    for (std::size_t i = 3; i < p.values.size(); ++i) y += 0.1 * static_cast<double>(i) * p.values[i];
    co_return y;
  }
};

void sobol_design_and_indices() {
  sensitivity::AnalysisInput in;
  in.method_key = "sobol";
  in.objective = "NSE";
  // With ten parameters this gives 64 x (10 + 2) = 768 evaluations.
  in.n_samples = 64;
  for (int i = 0; i < 10; ++i) {
    in.parameter_names.push_back("P" + std::to_string(i + 1));
    in.ranges.push_back({0, 1});
  }
  std::vector<double> times;
  std::uint32_t evaluations = 0;
  for (int round = 0; round < 25; ++round) {
    // A new evaluator for each round keeps trials_started() to the count of one analysis.
    PureEvaluator ev;
    asio::io_context io;
    auto t0 = Steady::now();
    auto done = asio::co_spawn(io, sensitivity::run_sensitivity_analysis(in, ev), asio::use_future);
    // This thread is the only one serving the context, so run() has to come before get(), which
    // would otherwise wait for ever. When run() returns the coroutine has ended.
    io.run();
    Json doc = sensitivity::sensitivity_result_json(done.get());
    times.push_back(ms(Steady::now() - t0));
    evaluations = ev.trials_started();
  }
  std::printf(
      "sobol k=10 N=64: %u evaluations, design + indices + 300 bootstrap resamples per parameter: "
      "median %.2f ms, max %.2f ms (25 rounds; goal < 50 ms)\n",
      evaluations, median(times), *std::max_element(times.begin(), times.end()));
}

void per_trial_overhead() {
  const fs::path root = fs::temp_directory_path() / ("qm-sensitivity-bench-" + new_uuid_v4());
  const fs::path log = root / "standin.log";
  setenv("RAVEN_STANDIN_LOG", log.c_str(), 1);
  auto store = project_store::open_project_store(root / "data");
  const fs::path model = root / "models" / "Irondequoit";
  files::copy_tree(fixtures() / "raven/models/Irondequoit", model);
  const std::string project = project_store::open_folder_as_project(*store, model.string()).id;
  // This is the gate of the whole process, limited to one run here; trials_at_once makes gates of
  // its own.
  auto gate = execution::global_run_gate();
  gate->max_parallel_runs = 1;
  const std::string raven = (build_dir() / "tests" / "standins" / "raven_standin").string();
  auto ctx = std::make_shared<calibration::TrialContext>(
      calibration::prepare_trial_workspace(*store, project, raven, "sensitivity-bench", "NSE", gate));
  std::vector<calibration::CalibParam> params = {{"GR4J_X2", -3, 3, std::nullopt, std::nullopt},
                                                 {"GR4J_X3", 10, 300, std::nullopt, std::nullopt}};
  auto dims = calibration::resolve_calibration_parameters(*ctx, params).dimensions;
  sensitivity::RavenTrialEvaluator ev(ctx, dims, CancelHandle::create());
  // A second copy of the model keeps the shell runs out of the folder in which the trials work.
  const fs::path alone = root / "models" / "alone";
  files::copy_tree(fixtures() / "raven/models/Irondequoit", alone);
  // With exec the program takes the place of the shell that std::system starts, so no shell stays
  // behind waiting for it. The output is discarded, and the quotes allow spaces in the paths.
  const std::string shell =
      "cd '" + alone.string() + "' && exec '" + raven + "' Irondequoit -o out </dev/null >/dev/null 2>&1";
  // Returns only the last line of the log, so it must be called after each run and before the next
  // one starts.
  auto last_record = [&] {
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return nlohmann::json::parse(last);
  };

  constexpr int k_trials = 30;
  std::vector<double> overhead, trial_ms, raven_ms, launch_ms, beyond_launch;
  // Counts from 0 to 30, that is 31 rounds, of which the first is thrown away, leaving the 30 that
  // the medians are taken over.
  for (int i = 0; i <= k_trials; ++i) {
    auto t0 = Steady::now();
    // The first coordinate moves with each round, from 0.125 at i = 1 to 0.85 at i = 30, so no two
    // trials ask for the same point.
    auto done =
        asio::co_spawn(rt::io(), ev.evaluate(sensitivity::DesignPoint{{0.1 + 0.025 * i, 0.5}, true}), asio::use_future);
    // Here the runtime's threads drive the coroutine and this thread only waits, unlike in
    // sobol_design_and_indices.
    const double value = done.get();
    const double whole = ms(Steady::now() - t0);
    // Has to be read before the shell run below adds its own record.
    auto record = last_record();
    const double own = record["end_ms"].get<double>() - record["start_ms"].get<double>();
    auto s0 = Steady::now();
    if (std::system(shell.c_str()) != 0) std::fprintf(stderr, "the stand-in failed from the shell\n");
    const double from_shell = ms(Steady::now() - s0);
    auto shell_record = last_record();
    const double shell_own = shell_record["end_ms"].get<double>() - shell_record["start_ms"].get<double>();
    if (i == 0) continue;  // warm-up
    if (!std::isfinite(value)) std::fprintf(stderr, "trial %d gave no objective\n", i);
    trial_ms.push_back(whole);
    raven_ms.push_back(own);
    overhead.push_back(whole - own);
    launch_ms.push_back(from_shell - shell_own);
    beyond_launch.push_back(whole - from_shell);
  }
  std::printf(
      "trial on Irondequoit with the stand-in: trial %.1f ms, stand-in's own run %.1f ms, overhead %.1f ms "
      "(goal <= 10 ms); of which starting a process from a shell %.1f ms; trial less the shell run %.1f ms "
      "(medians of %d)\n",
      median(trial_ms), median(raven_ms), median(overhead), median(launch_ms), median(beyond_launch), k_trials);
  // The workspace was prepared through the store, so it is removed before the root that holds the
  // store's data.
  calibration::remove_trial_workspace(*ctx);
  files::remove_tree(root);
}

// getloadavg returns how many samples it filled in; -1 stands for a load that could not be read.
double load_1min() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void trials_at_once() {
  const char* real = std::getenv("QM_REAL_RAVEN");
  const bool use_real = real && *real && fs::exists(real);
  const std::string raven =
      use_real ? std::string(real) : (build_dir() / "tests" / "standins" / "raven_standin").string();
  const fs::path root = fs::temp_directory_path() / ("qm-sensitivity-bench-" + new_uuid_v4());
  auto store = project_store::open_project_store(root / "data");
  const fs::path model = root / "models" / "Salmon_GR4J";
  files::copy_tree(fixtures() / "raven/models/Salmon_GR4J", model);
  const std::string project = project_store::open_folder_as_project(*store, model.string()).id;
  std::vector<calibration::CalibParam> params = {{"GR4J_X2", -3, 3, std::nullopt, std::nullopt},
                                                 {"GR4J_X3", 10, 300, std::nullopt, std::nullopt},
                                                 {"GR4J_X4", 1.1, 3, std::nullopt, std::nullopt}};
  struct Case {
    const char* method;
    std::uint32_t n;
  };
  for (const Case& c : {Case{"morris", 6}, Case{"sobol", 6}}) {
    double serial_ms = 0;
    Json serial_indices;
    // The serial analysis must come first, since the parallel one is compared with its time and
    // its indices.
    for (std::size_t parallel : {std::size_t{1}, std::size_t{4}}) {
      // A new gate for each analysis, with as many slots as there are trials at a time, so that
      // the gate does not hold back the trials under test.
      auto gate = std::make_shared<execution::RunGate>();
      gate->max_parallel_runs = parallel;
      std::vector<std::shared_ptr<const calibration::TrialContext>> copies;
      std::vector<calibration::CalibrationDimension> dims;
      // Each trial that may run at the same time needs its own copy of the model, because a trial
      // rewrites the .rvp and empties the output folder. The index keeps the names of the copies
      // apart.
      for (std::size_t i = 0; i < parallel; ++i) {
        auto ctx = std::make_shared<calibration::TrialContext>(calibration::prepare_trial_workspace(
            *store, project, raven, "sensitivity-bench-" + std::to_string(i), "NSE", gate));
        // Resolved for each copy, but only the last result is kept: all copies come from the same
        // project and the same parameters.
        dims = calibration::resolve_calibration_parameters(*ctx, params).dimensions;
        copies.push_back(ctx);
      }
      sensitivity::RavenTrialEvaluator ev(copies, dims, CancelHandle::create());
      // The same seed starts both analyses afresh, so they draw the same numbers. Without that, a
      // difference in the indices would say nothing about running in parallel.
      sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(17));
      sensitivity::AnalysisInput in;
      in.method_key = c.method;
      in.objective = "NSE";
      for (const auto& p : params) {
        in.parameter_names.push_back(p.name);
        in.ranges.push_back({p.lower, p.upper});
      }
      in.n_samples = c.n;
      // Equal to the number of copies and of gate slots; the three should change together.
      in.parallel_trials = parallel;
      // Taken before the clock starts, so that reading the load is not part of the wall time.
      const double load_before = load_1min();
      auto t0 = Steady::now();
      // The strand keeps the handlers of the analysis from running at the same time, however many
      // threads serve the runtime. The draws are passed by address and live in this iteration, so
      // the wait below must finish before they go out of scope.
      auto done = asio::co_spawn(asio::make_strand(rt::io()), sensitivity::run_sensitivity_analysis(in, ev, &draws),
                                 asio::use_future);
      Json doc = sensitivity::sensitivity_result_json(done.get());
      const double wall = ms(Steady::now() - t0);
      if (parallel == 1) {
        serial_ms = wall;
        serial_indices = doc["indices"];
      }
      std::string beside;
      if (parallel > 1) {
        char ratio[32];
        // Serial time over parallel time: 8000 ms against 2500 ms prints 3.20.
        std::snprintf(ratio, sizeof ratio, "%.2f", serial_ms / wall);
        // The JSON values are compared exactly, with no tolerance, so a difference in the last
        // digit already reads as DIFFERENT.
        beside = std::string(", ") + ratio + "x faster than serial; indices " +
                 (doc["indices"] == serial_indices ? "the same" : "DIFFERENT");
      }
      std::printf("%s of Salmon_GR4J with %s, %u trials, %zu at a time: %.0f ms%s (load %.1f before, %.1f after)\n",
                  c.method, use_real ? "the real Raven" : "the stand-in", ev.trials_started(), parallel, wall,
                  beside.c_str(), load_before, load_1min());
      // Removed before the next analysis, which prepares workspaces under the same names again.
      for (const auto& ctx : copies) calibration::remove_trial_workspace(*ctx);
    }
  }
  files::remove_tree(root);
}

}  // namespace
}  // namespace qm

int main() {
  using namespace qm;
  log::init_with_filter("error");
  // The second and third parts post their work to the runtime and then block on it, so it has to
  // be running before them. The first brings its own context.
  rt::start();
  sobol_design_and_indices();
  per_trial_overhead();
  trials_at_once();
  // Nothing is pending here from the analyses and trials above, as each was waited for through its
  // future.
  rt::stop();
  return 0;
}
