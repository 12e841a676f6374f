// The Ostrich engine: writes Ostrich's input into the work folder, starts
// Ostrich there with its console going to OstConsole.txt, and answers every
// request of its trial script with the cost of the evaluated set (the
// negated score; 1e10 for a set that gave no score) until Ostrich ends, the
// budget is used up or the calibration is stopped.
#include "services/calibration/ostrich_engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "error.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_watch.hpp"
#include "services/ostrich.hpp"
#include "util/random.hpp"
#include "util/runtime.hpp"

namespace qm::calibration {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Grace between TERM and KILL when the loop stops Ostrich (its trial script
// is in the same process group and goes with it).
constexpr std::chrono::milliseconds k_ostrich_kill_grace{1000};

struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::uint32_t draw_seed() {
  thread_local RandomGenerator generator = RandomGenerator::from_system();
  return generator.next_u32() % 1000000000u;
}

bool request_waiting(const fs::path& request) {
  std::error_code ec;
  return fs::exists(request, ec) && !ec;
}

asio::awaitable<void> search_on_strand(OstrichRun run, EvaluatePoint evaluate) {
  const auto algorithm = ostrich::parse_ostrich_algorithm(run.algorithm);
  if (!algorithm) throw ApiError::bad_request("Unknown Ostrich search: " + run.algorithm);
  const fs::path work = run.work_folder;
  auto cancel = run.cancel ? run.cancel : CancelHandle::create();

  ostrich::OstrichInputs inputs;
  inputs.algorithm = *algorithm;
  inputs.dimensions = run.dimensions;
  inputs.starting_point = run.starting_point;
  inputs.max_iterations = run.max_iterations;
  inputs.settings = ostrich::ostrich_settings_from_json(run.algorithm_settings);
  inputs.seed = draw_seed();
  co_await rt::on_blocking([&] { ostrich::write_ostrich_inputs(work, inputs); });
  if (run.set_setting) run.set_setting("seed", Json(inputs.seed));

  Descriptor console(::open((work / "OstConsole.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (console.fd < 0) throw ApiError::io(std::error_code(errno, std::system_category()));

  auto ex = co_await asio::this_coro::executor;
  platform::ChildSpec spec = ostrich::ostrich_command(run.ostrich_executable);
  spec.working_dir = work;
  spec.output_fd = console.fd;
  std::unique_ptr<platform::AsyncChild> child;
  try {
    child = platform::AsyncChild::start(ex, spec);
  } catch (const std::system_error& e) {
    throw ApiError::internal("Failed to start Ostrich (" + run.ostrich_executable +
                             "): " + platform::system_error_text(e.code().value()));
  }

  const fs::path request = work / "trial.request";
  const fs::path params = work / "params.txt";
  // Woken by the request's creation or a stop; the bounded wait is the
  // fallback, and a safety net should the watch ever miss one.
  std::unique_ptr<platform::FolderWatch> watch = platform::FolderWatch::open(ex, work);
  const auto poll = watch ? ostrich::k_ostrich_watched_request_poll : ostrich::k_ostrich_request_poll;
  // Costs of the sets already scored: Ostrich asks for its best set once
  // more at its end, and that answer needs no run and no count.
  std::map<std::vector<double>, double> scored;
  std::uint64_t evaluations = 0;
  bool ended_by_itself = false;
  std::exception_ptr failure;
  try {
    for (;;) {
      if (cancel->is_cancelled()) break;
      if (request_waiting(request)) {
        const std::vector<double> values = ostrich::read_ostrich_parameters(params, run.dimensions);
        double cost;
        if (auto known = scored.find(values); known != scored.end()) {
          cost = known->second;
        } else {
          const TrialAnswer answer = co_await evaluate(values);
          if (answer.kind == TrialAnswer::Kind::cancelled) break;
          ++evaluations;
          const bool has_score = answer.kind == TrialAnswer::Kind::score && std::isfinite(answer.score);
          cost = has_score ? -answer.score : ostrich::k_failed_trial_cost;
          if (has_score) scored.emplace(values, cost);
          // The budget is firm whatever Ostrich planned: the last set gets no
          // answer, Ostrich is stopped instead.
          if (evaluations >= run.max_iterations) break;
        }
        ostrich::answer_ostrich_trial(work, cost, child->pid());
        continue;
      }
      if (watch) {
        auto first = co_await (child->wait_exit() || cancel->wait_for(poll) || watch->wait_for("trial.request"));
        if (first.index() == 0) {
          ended_by_itself = true;
          break;
        }
      } else {
        auto first = co_await (child->wait_exit() || cancel->wait_for(poll));
        if (first.index() == 0) {
          ended_by_itself = true;
          break;
        }
      }
    }
  } catch (const ApiError&) {
    failure = std::current_exception();
  } catch (const std::system_error& e) {
    // Only the wait for Ostrich's end reports a bare system error here.
    failure = std::make_exception_ptr(
        ApiError::internal("Ostrich wait failed: " + platform::system_error_text(e.code().value())));
  } catch (...) {
    failure = std::current_exception();
  }

  // Stops Ostrich (and its script) unless it ended by itself, and reaps it.
  try {
    if (child->has_exited())
      co_await child->wait_exit();
    else
      co_await child->terminate_group(k_ostrich_kill_grace);
  } catch (const std::system_error& e) {
    if (!failure)
      failure = std::make_exception_ptr(
          ApiError::internal("Ostrich wait failed: " + platform::system_error_text(e.code().value())));
  }
  // A request left unanswered (the budget used, a stop) goes with Ostrich.
  {
    std::error_code ignored;
    fs::remove(request, ignored);
  }
  if (auto version = ostrich::read_ostrich_output(work); version && run.set_setting)
    run.set_setting("ostrich_version", Json(*version));
  if (failure) std::rethrow_exception(failure);

  if (ended_by_itself && evaluations < run.max_iterations) {
    auto errors = ostrich::read_ostrich_errors(work);
    if (evaluations == 0) {
      if (errors) throw ApiError::bad_request("Ostrich stopped before running the model: " + *errors);
      throw ApiError::bad_request(
          "Ostrich stopped before running the model. Check that the Ostrich path in Settings is the serial Ostrich "
          "program.");
    }
    // SCE-UA and PSO may converge before the budget: without errors that is
    // a normal end.
    if (errors)
      throw ApiError::bad_request("Ostrich stopped after " + std::to_string(evaluations) + " run(s): " + *errors +
                                  ". Best parameters so far are kept.");
  }
}

}  // namespace

asio::awaitable<void> run_ostrich_search(OstrichRun run, EvaluatePoint evaluate) {
  // The loop waits on Ostrich's end, a stop and the next request at once: on
  // a strand of its own those complete one at a time, whatever executor the
  // caller runs on.
  co_await asio::co_spawn(asio::make_strand(rt::io()), search_on_strand(std::move(run), std::move(evaluate)),
                          asio::use_awaitable);
}

}  // namespace qm::calibration
