// The run job's own overhead with the Raven stand-in: from the start request
// to Raven's start, and from Raven's exit to the final record; and many runs
// at once finishing without a lost output line.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "run_bench_support.hpp"
#include "services/execution/encoding.hpp"
#include "util/files.hpp"

namespace qm {
namespace {

using bench::RunBench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path standin() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  // <build>/bench/execution_bench -> <build>/tests/standins/raven_standin
  return fs::path(buf).parent_path().parent_path() / "tests" / "standins" / "raven_standin";
}

struct Env : RunBench {
  Env() : RunBench("exec-bench", standin()) {}
  std::string project(const std::string& name, const std::string& control) {
    fs::path dir = copy_model("Irondequoit", name);
    files::write_file_atomically(dir / "raven_standin.json", control);
    return open_project(dir);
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
    e.settle(project);
  }
  state.counters["post_to_raven_start_ms"] = to_start / static_cast<double>(state.iterations());
  state.counters["raven_exit_to_final_record_ms"] = to_record / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RunOverhead)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_SixteenParallelRuns(benchmark::State& state) {
  auto& e = env();
  e.set_max_parallel_runs(16);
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
      Json logs = run_log_json(e.service().execution_logs(id));
      int extra = 0;
      for (const auto& l : logs)
        if (l["message"].get<std::string>().find("stand-in output line") != std::string::npos) ++extra;
      if (extra < k_lines) missed += k_lines - extra;
      if (!e.completed(id)) ++missed;
    }
    for (const auto& p : projects) e.settle(p);
  }
  e.set_max_parallel_runs(1);
  state.counters["missed_lines_or_failed_runs"] = static_cast<double>(missed);
}
BENCHMARK(BM_SixteenParallelRuns)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace qm

BENCHMARK_MAIN();
