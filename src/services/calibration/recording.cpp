/*
 * Runs one trial of a calibration and records its result in the live session. The model run comes
 * first and without the session lock; fold_trial then updates best values, counters, history and
 * message in one locked step, and a save is scheduled after that. The returned answer tells the
 * search the score, that there was none, or that the trial was cancelled.
 */
#include "services/calibration/recording.hpp"

#include "services/calibration.hpp"
#include "services/calibration/parameters.hpp"
#include "services/calibration/session_saves.hpp"
#include "services/calibration/store.hpp"
#include "services/model_runner.hpp"
#include "services/results/metric_catalogue.hpp"
#include "util/runtime.hpp"

namespace qm::calibration {

// Holds the session's mutex throughout, so other holders of the lock never see a count without its
// history entry. Must not be called with that mutex already held.
TrialAnswer fold_trial(LiveSession& live, const TrialContext& context,
                       const std::vector<CalibrationDimension>& dimensions, const std::vector<double>& values,
                       const TrialOutcome& outcome) {
  std::lock_guard lock(live.mu);
  CalibrationSession& s = live.record;
  std::optional<double> score;
  bool improved = false;
  if (outcome.objective_value) {
    score = results::objective_score(s.objective_function, *outcome.objective_value);
    // Higher scores are better, whatever the direction of the raw objective. A tie keeps the
    // earlier set, and the first score is always taken.
    improved = !s.best_score || *score > *s.best_score;
    if (improved) {
      s.best_score = score;
      s.best_objective = outcome.objective_value;
      s.best_parameters = expand_parameter_values(context, dimensions, values);
      s.best_metrics = outcome.metrics;
    }
  }
  if (outcome.error) ++s.failed_evaluations;
  // Read before the counter goes up, since only the first recorded trial can be the baseline. If
  // that trial gave no objective, the baseline stays empty.
  const bool first = s.current_iteration == 0;
  const std::uint32_t n = ++s.current_iteration;
  if (first && s.start_is_baseline) {
    s.baseline_objective = outcome.objective_value;
    s.baseline_metrics = outcome.metrics;
  }
  HistoryEntry h;
  h.iteration = n;
  h.objective_value = outcome.objective_value;
  h.score = score;
  // Taken after the update above, so an improving trial shows its own value here.
  h.best_objective = s.best_objective;
  h.improved = improved;
  h.parameters = expand_parameter_values(context, dimensions, values);
  h.metrics = outcome.metrics;
  h.error = outcome.error;
  h.at = now();
  s.history.push_back(std::move(h));
  // A trial that ends after a stop was asked leaves the stop's message.
  if (s.status != "stopping") {
    if (outcome.error)
      s.message = "Evaluation " + std::to_string(n) + " failed: " + *outcome.error;
    else if (s.best_objective)
      s.message = "Evaluation " + std::to_string(n) + " of " + std::to_string(s.max_iterations) + " \u00b7 best " +
                  s.objective_function + " " + four_decimals(*s.best_objective);
    else
      s.message = "Evaluation " + std::to_string(n) + " of " + std::to_string(s.max_iterations);
  }
  s.updated_at = now();
  return score ? TrialAnswer::scored(*score) : TrialAnswer::no_score();
}

// The context and dimensions are held by reference across suspensions, so the caller must keep
// them alive until the trial is done.
boost::asio::awaitable<TrialAnswer> record_trial(const TrialContext& context, std::shared_ptr<LiveSession> session,
                                                 std::shared_ptr<const project_store::ProjectStore> store,
                                                 std::shared_ptr<CancelHandle> cancel,
                                                 const std::vector<CalibrationDimension>& dimensions,
                                                 std::vector<double> values) {
  std::vector<std::pair<std::string, double>> pairs;
  const std::size_t n = std::min(dimensions.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(dimensions[i].name, values[i]);
  auto trial = run_trial(context, std::move(pairs), cancel);
  TrialOutcome outcome = co_await std::move(trial);
  // Leaves before the fold, so a cancelled trial uses no iteration and adds no history entry.
  if (outcome.cancelled) co_return TrialAnswer::cancelled();
  // The fold waits for a mutex, so it runs off the coroutine's thread. Capturing locals by
  // reference works because this frame stays suspended until the fold ends.
  auto fold = rt::on_blocking([&] { return fold_trial(*session, context, dimensions, values, outcome); });
  TrialAnswer answer = co_await std::move(fold);
  // Comes after the fold, so the save can include this trial.
  schedule_session_save(session, store);
  co_return answer;
}

}  // namespace qm::calibration
