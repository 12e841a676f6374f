/*
 * Carries one calibration session from its start to its last save. It scores the current model
 * when the search doesn't begin there, runs Ostrich or a built-in search, then writes the outcome
 * into the record and drops the session from the live registry. The engines reach the session
 * through callbacks, and each point they try goes through record_trial. The record is shared with
 * other code, so it is touched only under the session's lock, which is never held across a
 * co_await.
 */
#include "services/calibration/session_task.hpp"

#include "error.hpp"
#include "services/calibration.hpp"
#include "services/calibration/ostrich_engine.hpp"
#include "services/calibration/recording.hpp"
#include "services/calibration/searches.hpp"
#include "services/calibration/session_saves.hpp"
#include "services/calibration/store.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/results/metric_catalogue.hpp"
#include "util/cancel.hpp"
#include "util/runtime.hpp"

namespace qm::calibration {

namespace {

const char* ostrich_code_name(ostrich::OstrichAlgorithm a) {
  switch (a) {
    case ostrich::OstrichAlgorithm::dds:
      return "DDS";
    case ostrich::OstrichAlgorithm::sce:
      return "SCE";
    case ostrich::OstrichAlgorithm::pso:
      return "PSO";
  }
  return "DDS";
}

// Begins with a space so that it can be appended directly: 3 gives " (3 failed Raven runs
// skipped)" and 0 gives nothing.
std::string skipped_text(std::uint32_t failed) {
  return failed == 0 ? std::string() : " (" + std::to_string(failed) + " failed Raven runs skipped)";
}

boost::asio::awaitable<void> score_baseline(const SessionHandOver& h) {
  {
    std::lock_guard lock(h.session->mu);
    h.session->record.message = "Scoring the current model\u2026";
  }
  // Runs the trial directly instead of through record_trial, so the baseline adds no history entry
  // and isn't counted as an iteration. If it yields no objective value, the baseline stays unset
  // and the closing message leaves out the comparison.
  auto trial = run_trial(*h.context, {}, h.cancel);
  TrialOutcome outcome = co_await std::move(trial);
  std::lock_guard lock(h.session->mu);
  h.session->record.baseline_objective = outcome.objective_value;
  h.session->record.baseline_metrics = outcome.metrics;
}

boost::asio::awaitable<TrialAnswer> evaluate_point(SessionHandOver* h, std::vector<double> point) {
  auto trial = record_trial(*h->context, h->session, h->projects, h->cancel, h->dimensions, std::move(point));
  TrialAnswer answer = co_await std::move(trial);
  co_return answer;
}

// Ostrich's first set is the model's own values when the start is the
// baseline: its failure means the unchanged model does not run, and ends the
// search with the reason.
boost::asio::awaitable<TrialAnswer> evaluate_ostrich_point(SessionHandOver* h, std::vector<double> point) {
  auto trial = evaluate_point(h, std::move(point));
  TrialAnswer answer = co_await std::move(trial);
  if (answer.kind == TrialAnswer::Kind::no_score && h->start_is_baseline) {
    std::string error;
    bool first = false;
    {
      std::lock_guard lock(h->session->mu);
      const auto& record = h->session->record;
      // The point has been recorded by now, so a count of 1 means that this was the first one. A
      // later point without a score goes back to Ostrich as an ordinary answer. The error text is
      // copied under the lock and thrown after its release.
      first = record.current_iteration == 1;
      if (!record.history.empty() && record.history.back().error) error = *record.history.back().error;
    }
    if (first)
      throw ApiError::bad_request("The model failed with its starting parameters, so calibration can't begin: " +
                                  error);
  }
  co_return answer;
}

boost::asio::awaitable<void> run_engine(SessionHandOver& h) {
  // The callbacks keep a plain pointer to the hand-over. It stays valid because
  // run_calibration_session owns the object in its own frame and awaits the engine before going
  // on, so no callback may outlive the search.
  SessionHandOver* self = &h;
  EvaluatePoint evaluate = [self](const std::vector<double>& point) { return evaluate_point(self, point); };
  // Ostrich needs both its algorithm and its executable; if either is unset, a built-in search
  // runs instead.
  if (h.ostrich_algorithm && h.ostrich_executable) {
    evaluate = [self](const std::vector<double>& point) { return evaluate_ostrich_point(self, point); };
    {
      std::lock_guard lock(h.session->mu);
      h.session->record.message = "Ostrich is choosing the first parameter set\u2026";
    }
    OstrichRun run;
    run.work_folder = h.context->run_dir / "ostrich";
    run.algorithm = ostrich_code_name(*h.ostrich_algorithm);
    run.dimensions = h.dimensions;
    run.starting_point = h.start;
    run.max_iterations = h.max_iterations;
    {
      // Copied under the lock, since the set_setting callback below writes to the same settings.
      std::lock_guard lock(h.session->mu);
      run.algorithm_settings = h.session->record.algorithm_settings;
    }
    run.ostrich_executable = *h.ostrich_executable;
    run.cancel = h.cancel;
    auto session = h.session;
    run.set_setting = [session](const std::string& key, Json value) {
      std::lock_guard lock(session->mu);
      session->record.algorithm_settings[key] = std::move(value);
    };
    auto task = run_ostrich_search(std::move(run), std::move(evaluate));
    co_await std::move(task);
    co_return;
  }
  SearchInputs in;
  in.dimensions = h.dimensions;
  in.start = h.start;
  in.max_iterations = h.max_iterations;
  in.cancel = h.cancel;
  in.evaluate = std::move(evaluate);
  auto session = h.session;
  // Reads the newest history entry, which is the point just evaluated when a search asks for the
  // reason its start failed. The captured shared pointer keeps the session alive for the callback.
  in.last_error = [session]() -> std::string {
    std::lock_guard lock(session->mu);
    const auto& history = session->record.history;
    return history.empty() || !history.back().error ? std::string() : *history.back().error;
  };
  RandomGenerator rng = RandomGenerator::from_system();
  // Any name other than "GA" runs the DDS search.
  if (h.algorithm == "GA") {
    auto task = run_genetic_search(std::move(in), h.settings, rng);
    co_await std::move(task);
  } else {
    auto task = run_dds_search(std::move(in), h.settings.r, rng);
    co_await std::move(task);
  }
}

}  // namespace

// The order of the checks decides the outcome: an engine error wins over a cancel, and a cancel
// wins over having no result. A session cancelled before any success is therefore "stopped", not
// "failed". The caller holds the session's lock.
void finish_session_record(CalibrationSession& s, const std::optional<std::string>& engine_error, bool cancelled) {
  s.updated_at = now();
  if (engine_error) {
    s.status = "failed";
    s.message = *engine_error;
    return;
  }
  if (cancelled) {
    s.status = "stopped";
    s.message =
        "Stopped after " + std::to_string(s.current_iteration) + " evaluation(s). Best parameters so far are kept.";
    return;
  }
  // An engine can end normally although every trial failed, so an empty best set is what marks
  // this case.
  if (s.best_parameters.empty()) {
    s.status = "failed";
    s.message = "No Raven run succeeded, so there is nothing to apply.";
    return;
  }
  s.status = "completed";
  const std::string best = s.best_objective ? four_decimals(*s.best_objective) : "\u2014";
  const std::string skipped = skipped_text(s.failed_evaluations);
  const std::string count = std::to_string(s.current_iteration);
  // The comparison needs both values and is given the objective's name, because for some measures
  // smaller is better. A search without improvement still counts as completed; only its advice
  // differs.
  if (s.best_objective && s.baseline_objective) {
    if (!results::improved(s.objective_function, *s.best_objective, *s.baseline_objective)) {
      s.message = "No improvement on the current model (" + s.objective_function + " " +
                  four_decimals(*s.baseline_objective) + "); the best found was " + best + skipped +
                  ". Keep your current parameters.";
      return;
    }
  }
  if (s.baseline_objective)
    s.message = "Best " + s.objective_function + " " + best + " after " + count + " evaluations (current model " +
                four_decimals(*s.baseline_objective) + ")" + skipped + ".";
  else
    s.message = "Best " + s.objective_function + " " + best + " after " + count + " evaluations" + skipped + ".";
}

boost::asio::awaitable<void> run_calibration_session(SessionHandOver h) {
  // When the search starts from the model's current values, its first evaluation serves as the
  // baseline and a separate run would repeat it.
  if (!h.start_is_baseline) {
    auto baseline = score_baseline(h);
    co_await std::move(baseline);
  }
  std::optional<std::string> engine_error;
  // An engine's exception is kept as text, so the finishing step below still removes the workspace
  // and saves the record.
  try {
    auto engine = run_engine(h);
    co_await std::move(engine);
  } catch (const ApiError& e) {
    engine_error = e.text();
  } catch (...) {
    engine_error = to_api_error(std::current_exception()).text();
  }
  // Deleting the folder and writing the file both block, so they run on the blocking pool. The
  // captures by reference hold because the result is awaited in this same frame.
  auto finish = rt::on_blocking([&] {
    // The engine has ended: its scratch folder goes before the session says
    // it has ended, so that a session shown ended has left nothing behind.
    remove_trial_workspace(*h.context);
    {
      // The lock ends with this inner block because save_live_session takes the same mutex itself.
      std::lock_guard lock(h.session->mu);
      finish_session_record(h.session->record, engine_error, h.cancel->is_cancelled());
    }
    // After any save step in flight, and the last write of the record.
    save_live_session(*h.session, *h.projects, true);
  });
  // The registry entry goes only after this, so while the last write is under way the session can
  // still be found live.
  co_await std::move(finish);
  // Only this session's own entry (a delete may have removed it already).
  if (auto entry = h.registry->live.get(h.calibration_id); entry && (*entry)->session == h.session)
    h.registry->live.remove(h.calibration_id);
}

}  // namespace qm::calibration
