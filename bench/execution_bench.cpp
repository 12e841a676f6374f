// The run job's own overhead with the Raven stand-in: from the start request
// to Raven's start, and from Raven's exit to the final record; and many runs
// at once finishing without a lost output line.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "run_bench_support.hpp"
#include "services/execution/encoding.hpp"
#include "util/files.hpp"
#include "util/time.hpp"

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

// The same Raven alone, as the run starts it: in the model's folder with
// the model's name and the output folder; milliseconds until it exits.
double raven_alone_ms(const fs::path& model_dir, const std::string& stem, const fs::path& output_dir) {
  fs::create_directories(output_dir);
  const std::string program = standin().string();
  const std::string out = output_dir.string() + "/";
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(model_dir.c_str()) != 0) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execl(program.c_str(), program.c_str(), stem.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A run from its start to its final record, less the same Raven run alone
// (interleaved, medians). Goal: 10 ms or less.
void BM_RunOverhead(benchmark::State& state) {
  auto& e = env();
  std::string project = e.project("overhead-" + new_uuid_v4(), "{}");
  const fs::path alone = e.copy_model("Irondequoit", "alone-" + new_uuid_v4());
  files::write_file_atomically(alone / "raven_standin.json", "{}");
  std::vector<double> to_start, to_record, whole, raven, ravens_alone;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string id = e.start(project);
    execution::RunJobTimings t = e.wait(id);
    to_start.push_back(std::chrono::duration<double, std::milli>(t.raven_started - t0).count());
    to_record.push_back(std::chrono::duration<double, std::milli>(t.final_record - t.raven_exited).count());
    whole.push_back(std::chrono::duration<double, std::milli>(t.final_record - t0).count());
    raven.push_back(std::chrono::duration<double, std::milli>(t.raven_exited - t.raven_started).count());
    // The next run starts once the project's lock is free again.
    e.settle(project);
    ravens_alone.push_back(raven_alone_ms(alone, "Irondequoit", alone / "output"));
  }
  const double overhead = bench::median(whole) - bench::median(ravens_alone);
  state.counters["post_to_raven_start_ms"] = bench::median(to_start);
  state.counters["raven_exit_to_final_record_ms"] = bench::median(to_record);
  state.counters["start_to_final_record_ms"] = bench::median(whole);
  state.counters["raven_in_run_ms"] = bench::median(raven);
  state.counters["raven_alone_ms"] = bench::median(ravens_alone);
  state.counters["overhead_beyond_raven_alone_ms"] = overhead;
  state.counters["overhead_vs_goal_10ms"] = overhead / 10.0;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_RunOverhead)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// A project holding `stored` completed runs, each with a 400-parameter
// snapshot (the largest stored); the KGE grows by `kge_step` a run.
std::string project_with_stored_runs(Env& e, const std::string& prefix, std::size_t stored, double kge_step) {
  std::string project = e.project(prefix + new_uuid_v4(), "{}");
  const Timestamp t0 = parse_rfc3339("2024-01-01T00:00:00Z").value();
  for (std::size_t i = 0; i < stored; ++i) {
    execution::ExecutionRecord r;
    r.execution_id = new_uuid_v4();
    r.project_id = project;
    r.status = execution::ExecutionStatus::Completed;
    r.created_at = r.completed_at.emplace(t0 + std::chrono::minutes(i));
    r.metrics = Json{{"KGE", 0.5 + kge_step * static_cast<double>(i)}, {"NSE", 0.4}};
    for (int k = 0; k < 400; ++k)
      r.parameters.push_back({"PARAM_" + std::to_string(k) + "::CLASS_" + std::to_string(k % 7),
                              "PARAM_" + std::to_string(k), "CLASS_" + std::to_string(k % 7),
                              0.1 * k + static_cast<double>(i)});
    e.service().save_execution_record(r);
  }
  return project;
}

// What a long history costs: a run, the run list and one old run's status
// in a project holding 200 stored runs (each with a 400-parameter
// snapshot, the largest stored), against the same in a project holding 3.
void BM_RunWithStoredRuns(benchmark::State& state) {
  auto& e = env();
  auto filled = [&](std::size_t stored) { return project_with_stored_runs(e, "stored-", stored, 0.0); };
  struct Costs {
    std::vector<double> run, list, old_get, history;
  };
  auto measure = [&](const std::string& project, const std::string& old_id, Costs& c) {
    auto t0 = Clock::now();
    std::string id = e.start(project);
    execution::RunJobTimings t = e.wait(id);
    c.run.push_back(std::chrono::duration<double, std::milli>(t.final_record - t0).count());
    e.settle(project);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(e.service().list_project_executions(project));
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(e.service().get_execution_view(old_id));
    auto t3 = Clock::now();
    // The run history as the Results page asks for it (ten runs), with its text.
    benchmark::DoNotOptimize(execution::run_history_json_text(e.service().run_history(project, 10)));
    auto t4 = Clock::now();
    c.list.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    c.old_get.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    c.history.push_back(std::chrono::duration<double, std::milli>(t4 - t3).count());
  };
  const std::string few = filled(3), many = filled(200);
  // The newest stored run: the runs measured push the oldest past the cap.
  const std::string few_old = e.service().list_project_executions(few).front().record.execution_id;
  const std::string many_old = e.service().list_project_executions(many).front().record.execution_id;
  Costs a, b;
  for (auto _ : state) {
    // Interleaved, so that both cases meet the same load.
    measure(few, few_old, a);
    measure(many, many_old, b);
  }
  auto med = [](std::vector<double> v) { return bench::median(std::move(v)); };
  state.counters["run_ms_3_stored"] = med(a.run);
  state.counters["run_ms_200_stored"] = med(b.run);
  state.counters["run_ratio_200_to_3"] = med(b.run) / med(a.run);
  state.counters["list_ms_3_stored"] = med(a.list);
  state.counters["list_ms_200_stored"] = med(b.list);
  state.counters["old_run_get_ms_200_stored"] = med(b.old_get);
  state.counters["history_ms_3_stored"] = med(a.history);
  state.counters["history_ms_200_stored"] = med(b.history);
  state.counters["history_ratio_200_to_3"] = med(b.history) / med(a.history);
  state.counters["runs_json_kb_200_stored"] =
      static_cast<double>(fs::file_size(e.root() / "data" / "registry" / many / "runs.json")) / 1024.0;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_RunWithStoredRuns)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The run history (ten runs shown, with its text, as the route answers) of
// projects holding 50 and 200 stored runs, each with a 400-parameter
// snapshot; interleaved. Goal: flat, the 200 no dearer than the 50.
void BM_RunHistoryWithStoredRuns(benchmark::State& state) {
  auto& e = env();
  auto filled = [&](std::size_t stored) { return project_with_stored_runs(e, "history-", stored, 0.001); };
  const std::string fifty = filled(50), many = filled(200);
  std::vector<double> a, b;
  std::size_t bytes = 0;
  auto timed = [&](const std::string& project, std::vector<double>& times) {
    const auto t0 = Clock::now();
    const std::string text = execution::run_history_json_text(e.service().run_history(project, 10));
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    bytes = text.size();
  };
  for (auto _ : state) {
    timed(fifty, a);
    timed(many, b);
  }
  state.counters["history_ms_50_stored"] = bench::median(a);
  state.counters["history_ms_200_stored"] = bench::median(b);
  state.counters["ratio_200_to_50"] = bench::median(b) / bench::median(a);
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_RunHistoryWithStoredRuns)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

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
      Json logs = execution::run_log_json(e.service().execution_logs(id));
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
