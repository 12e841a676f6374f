// What the Ostrich handshake adds to every trial: from the cost written for
// one set to the next set in hand, through Ostrich, its trial script and our
// watch of trial.request (and the wake-up of the script). Goal: at most 50 ms a trial. The searches run the
// real Ostrich when QM_REAL_OSTRICH names it, else the Ostrich stand-in; the
// trial itself is instant or a wait of 50 ms, 300 ms or 3 s (no Raven).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "services/calibration/ostrich_engine.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ostrich() {
  if (const char* real = std::getenv("QM_REAL_OSTRICH"); real && *real) return real;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  // <build>/bench/ostrich_bench -> <build>/tests/standins/ostrich_standin
  return (fs::path(buf).parent_path().parent_path() / "tests" / "standins" / "ostrich_standin").string();
}

void handshake(benchmark::State& state, std::chrono::milliseconds trial, std::uint64_t k_trials = 40) {
  log::init_with_filter("error");
  rt::start();
  const fs::path root = fs::temp_directory_path() / ("qm-ostrich-bench-" + new_uuid_v4());
  double handshake_ms = 0;
  for (auto _ : state) {
    calibration::OstrichRun run;
    run.work_folder = root / "ostrich";
    run.algorithm = "OSTRICH-DDS";
    calibration::Dimension x1, x2;
    x1.name = "X1", x1.lower = 0.1, x1.upper = 10, x1.transform = "log";
    x2.name = "X2", x2.lower = -5, x2.upper = 5;
    run.dimensions = {x1, x2};
    run.starting_point = {1, 0};
    run.max_iterations = k_trials;
    run.algorithm_settings = Json::parse(R"({"r":0.2})");
    run.ostrich_executable = ostrich();
    run.cancel = CancelHandle::create();
    Clock::duration in_trials{};
    calibration::EvaluatePoint evaluate =
        [&](const std::vector<double>& p) -> asio::awaitable<calibration::TrialAnswer> {
      const auto start = Clock::now();
      if (trial.count() > 0) {
        asio::steady_timer t(co_await asio::this_coro::executor, trial);
        co_await t.async_wait(asio::use_awaitable);
      }
      in_trials += Clock::now() - start;
      co_return calibration::TrialAnswer::scored(-(p[0] - 2) * (p[0] - 2) - (p[1] - 1) * (p[1] - 1));
    };
    const auto start = Clock::now();
    asio::co_spawn(rt::io(), calibration::run_ostrich_search(std::move(run), std::move(evaluate)), asio::use_future)
        .get();
    const auto wall = Clock::now() - start;
    handshake_ms += std::chrono::duration<double, std::milli>(wall - in_trials).count() / k_trials;
  }
  files::remove_tree(root);
  state.counters["handshake_ms_per_trial"] = handshake_ms / static_cast<double>(state.iterations());
}

void BM_OstrichHandshakeInstantTrial(benchmark::State& state) { handshake(state, std::chrono::milliseconds(0)); }
BENCHMARK(BM_OstrichHandshakeInstantTrial)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OstrichHandshake50msTrial(benchmark::State& state) { handshake(state, std::chrono::milliseconds(50)); }
BENCHMARK(BM_OstrichHandshake50msTrial)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OstrichHandshake300msTrial(benchmark::State& state) { handshake(state, std::chrono::milliseconds(300)); }
BENCHMARK(BM_OstrichHandshake300msTrial)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_OstrichHandshake3sTrial(benchmark::State& state) { handshake(state, std::chrono::seconds(3), 8); }
BENCHMARK(BM_OstrichHandshake3sTrial)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace qm

BENCHMARK_MAIN();
