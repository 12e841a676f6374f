// The real Raven 4.12 (QM_REAL_RAVEN) on the two shared models, side by side
// in one run:
// - Raven's own run time, its process alone started with posix_spawn in its
//   model folder (no shell, outputs to /dev/null) and waited for;
// - Quillmoor's time from the run request (ExecutionService::start_run, the
//   start route's call) to the final record;
// - the road calibration trials take: the model copied into a scratch run
//   folder (prepare_run_folder), Raven run there by the runner, its
//   hydrographs scored;
// alternating, 10 runs each; the medians and Quillmoor's overhead. Then the
// parallel scaling: Irondequoit runs of K projects at once with
// max_parallel_runs K, against one at a time, up to the number of cores,
// beside K Ravens alone started at once (the machine's own scaling).
//
//   QM_REAL_RAVEN=/path/to/Raven [QM_SHARED_DIR=/path/to/shared] build-bench/bench/real_raven_run_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "run_bench_support.hpp"
#include "services/model_runner.hpp"
#include "services/results.hpp"
#include "util/cancel.hpp"

extern char** environ;

namespace qm {
namespace {

using bench::median;
using bench::ms;
using bench::RunBench;
using bench::Steady;
constexpr int k_repetitions = 10;

struct Model {
  const char* fixture;
  const char* stem;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Starts Raven with posix_spawn in its model folder, its streams at /dev/null.
pid_t start_raven(const fs::path& raven, const fs::path& dir, const Model& m) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string exe = raven.string(), stem = m.stem, flag = "-o", out = "out/";
  char* argv[] = {exe.data(), stem.data(), flag.data(), out.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("Raven failed to start in " + dir.string());
  return pid;
}

// Raven alone: posix_spawn in its model folder, then the wait for its end.
double raven_alone(const fs::path& raven, const fs::path& dir, const Model& m) {
  auto t0 = Steady::now();
  const pid_t pid = start_raven(raven, dir, m);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto t1 = Steady::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("Raven failed in " + dir.string());
  return ms(t1 - t0);
}

// Raven alone, K at once: each started with posix_spawn in its own model
// folder, then all waited for; `rounds` rounds, runs per second.
double raven_alone_rate(const fs::path& raven, const std::vector<fs::path>& dirs, const Model& m, int rounds) {
  auto t0 = Steady::now();
  for (int r = 0; r < rounds; ++r) {
    std::vector<pid_t> pids;
    for (const auto& dir : dirs) pids.push_back(start_raven(raven, dir, m));
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("Raven failed");
    }
  }
  const double secs = ms(Steady::now() - t0) / 1000.0;
  return static_cast<double>(dirs.size()) * rounds / secs;
}

// A project run: the request, then the wait for the final record.
std::pair<double, execution::RunJobTimings> project_run(RunBench& b, const std::string& project_id, const Model& m) {
  auto t0 = Steady::now();
  std::string id = b.start(project_id);
  execution::RunJobTimings t = b.wait(id);
  if (!b.completed(id)) fail(std::string("run of ") + m.fixture + " did not complete");
  b.settle(project_id);
  return {ms(t.final_record - t0), t};
}

// A trial's road: a scratch copy of the model, Raven run there, the
// hydrographs scored.
double scratch_run(RunBench& b, const fs::path& model_dir, const Model& m, int n) {
  const fs::path run = b.root() / "runs" / ("trial-" + std::to_string(n));
  auto t0 = Steady::now();
  auto [model, output] = prepare_run_folder(model_dir, run);
  auto task = run_raven_child(b.raven().string(), model, m.stem, output, CancelHandle::create(), std::nullopt, {});
  RavenRunOutcome outcome = boost::asio::co_spawn(rt::io(), std::move(task), boost::asio::use_future).get();
  auto score = results::score_run_hydrographs(output, model, m.stem);
  auto t1 = Steady::now();
  if (!outcome.success || !score) fail(std::string("trial of ") + m.fixture + " did not complete");
  files::remove_tree(run);
  return ms(t1 - t0);
}

void overhead(RunBench& b) {
  const Model models[] = {{"Irondequoit", "Irondequoit"}, {"Salmon_GR4J", "raven-gr4j-salmon"}};
  std::printf("%-12s %-13s %10s %12s %12s %9s | %11s %12s %12s\n", "model", "road", "raven_ms", "quillmoor_ms",
              "overhead_ms", "overhead", "to_start_ms", "raven_run_ms", "to_record_ms");
  for (const Model& m : models) {
    const fs::path alone_dir = b.copy_model(m.fixture, std::string(m.fixture) + "-alone");
    const fs::path project_dir = b.copy_model(m.fixture, m.fixture);
    const std::string project = b.open_project(project_dir);
    // One unmeasured run of each warms the file cache.
    raven_alone(b.raven(), alone_dir, m);
    project_run(b, project, m);
    scratch_run(b, project_dir, m, 0);
    std::vector<double> alone, total, to_start, run, to_record, scratch;
    for (int i = 0; i < k_repetitions; ++i) {
      alone.push_back(raven_alone(b.raven(), alone_dir, m));
      auto [t, timings] = project_run(b, project, m);
      total.push_back(t);
      to_start.push_back(t - ms(timings.final_record - timings.raven_started));
      run.push_back(ms(timings.raven_exited - timings.raven_started));
      to_record.push_back(ms(timings.final_record - timings.raven_exited));
      scratch.push_back(scratch_run(b, project_dir, m, i + 1));
    }
    const double a = median(alone);
    auto row = [&](const char* road, double q, const char* rest) {
      std::printf("%-12s %-13s %10.1f %12.1f %12.1f %8.1f%% | %s\n", m.fixture, road, a, q, q - a,
                  a > 0 ? 100.0 * (q - a) / a : 0.0, rest);
    };
    char parts[128];
    std::snprintf(parts, sizeof parts, "%11.1f %12.1f %12.1f", median(to_start), median(run), median(to_record));
    row("project run", median(total), parts);
    row("scratch copy", median(scratch), "");
  }
  std::printf(
      "medians of %d runs each; raven: posix_spawn in the model folder; project run: run request to final record "
      "(to_start: request to Raven started, raven_run: Raven's process in Quillmoor, to_record: Raven's exit "
      "to the final record); scratch copy: model copied to a scratch run folder, Raven run there by the "
      "runner, hydrographs scored\n\n",
      k_repetitions);
}

// Runs `rounds` rounds of one Irondequoit run per project, all projects at
// once with max_parallel_runs = projects.size(); runs per second.
double rate(RunBench& b, const std::vector<std::string>& projects, int rounds) {
  b.set_max_parallel_runs(static_cast<int>(projects.size()));
  auto t0 = Steady::now();
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::string> ids;
    for (const auto& p : projects) ids.push_back(b.start(p));
    for (const auto& id : ids) {
      b.wait(id);
      if (!b.completed(id)) fail("a parallel run did not complete");
    }
    for (const auto& p : projects) b.settle(p);
  }
  const double secs = ms(Steady::now() - t0) / 1000.0;
  return static_cast<double>(projects.size()) * rounds / secs;
}

void scaling(RunBench& b) {
  const Model m{"Irondequoit", "Irondequoit"};
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> ks;
  for (int k = 1; k < cores; k *= 2) ks.push_back(k);
  ks.push_back(cores);
  std::vector<std::string> projects;
  std::vector<fs::path> alone_dirs;
  for (int i = 0; i < cores; ++i) {
    projects.push_back(b.open_project(b.copy_model(m.fixture, "par-" + std::to_string(i))));
    alone_dirs.push_back(b.copy_model(m.fixture, "par-alone-" + std::to_string(i)));
  }
  constexpr int k_rounds = 8;
  rate(b, {projects[0]}, 2);  // warm
  raven_alone_rate(b.raven(), {alone_dirs[0]}, m, 2);
  const double one = rate(b, {projects[0]}, k_rounds * 2);
  const double one_alone = raven_alone_rate(b.raven(), {alone_dirs[0]}, m, k_rounds * 2);
  std::printf("%-4s %12s %14s %16s | %14s %20s\n", "K", "runs_per_s", "ratio_to_one", "ratio_to_one/K", "raven_alone/s",
              "raven_alone_ratio/K");
  for (int k : ks) {
    std::vector<std::string> some(projects.begin(), projects.begin() + k);
    const double r = k == 1 ? one : rate(b, some, k_rounds);
    std::vector<fs::path> dirs(alone_dirs.begin(), alone_dirs.begin() + k);
    const double a = k == 1 ? one_alone : raven_alone_rate(b.raven(), dirs, m, k_rounds);
    std::printf("%-4d %12.1f %14.2f %16.2f | %14.1f %20.2f\n", k, r, r / one, r / one / k, a, a / one_alone / k);
  }
  std::printf(
      "Irondequoit, real Raven; K projects run at once with max_parallel_runs K (%d rounds), against one at a "
      "time; the goal is ratio_to_one/K >= 0.9. raven_alone: K Ravens started at once with posix_spawn, "
      "the same rounds: what this machine allows\n",
      k_rounds);
  b.set_max_parallel_runs(1);
}

}  // namespace
}  // namespace qm

int main() {
  using namespace qm;
  const char* raven = std::getenv("QM_REAL_RAVEN");
  if (!raven || !*raven || !fs::exists(raven)) {
    std::fprintf(stderr, "Skipped: set QM_REAL_RAVEN to the real Raven 4.12 (scripts/build-engines.sh builds it).\n");
    return 0;
  }
  RunBench b("real-raven-bench", fs::path(raven));
  overhead(b);
  scaling(b);
  return 0;
}
