/*
 * Scores one design point by turning its coordinates into named parameter values, running a
 * calibration trial on a workspace no other trial holds, and returning the trial's objective
 * value. The indices in free_ are the only state that trials running at once share, so run must
 * stay on the analysis' strand.
 */
#include "services/sensitivity/trial.hpp"

#include <algorithm>

#include "error.hpp"
#include "services/calibration.hpp"

namespace qm::sensitivity {

RavenTrialEvaluator::RavenTrialEvaluator(std::shared_ptr<const calibration::TrialContext> workspace,
                                         std::vector<calibration::CalibrationDimension> parameters,
                                         std::shared_ptr<CancelHandle> cancel)
    : RavenTrialEvaluator(std::vector{std::move(workspace)}, std::move(parameters), std::move(cancel)) {}

RavenTrialEvaluator::RavenTrialEvaluator(std::vector<std::shared_ptr<const calibration::TrialContext>> workspaces,
                                         std::vector<calibration::CalibrationDimension> parameters,
                                         std::shared_ptr<CancelHandle> cancel)
    : TrialEvaluator(std::move(cancel)), workspaces_(std::move(workspaces)), parameters_(std::move(parameters)) {
  if (workspaces_.empty()) throw ApiError::internal("A sensitivity analysis needs a workspace.");
  // Taken from the back: the first workspace serves a serial analysis.
  for (std::size_t i = workspaces_.size(); i-- > 0;) free_.push_back(i);
}

boost::asio::awaitable<std::optional<double>> RavenTrialEvaluator::run(const DesignPoint& point) {
  std::vector<std::pair<std::string, double>> values;
  const std::size_t n = std::min(parameters_.size(), point.values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = parameters_[i];
    double v = point.values[i];
    // With bounds 10 and 30, a unit value of 0.25 gives 15 and 1.2 is clamped to 30. A point not
    // in unit coordinates is passed on unclamped.
    if (point.unit) v = p.lower + (p.upper - p.lower) * std::min(std::max(v, 0.0), 1.0);
    values.emplace_back(p.name, v);
  }
  // The trials of one analysis run on one strand: the set needs no lock.
  if (free_.empty()) throw ApiError::internal("More sensitivity trials at once than workspaces.");
  const std::size_t held = free_.back();
  free_.pop_back();
  auto trial =
      calibration::run_trial(*workspaces_[held], std::move(values), cancel(), calibration::SlotRelease::after_scoring);
  calibration::TrialOutcome outcome = co_await std::move(trial);
  free_.push_back(held);
  co_return outcome.objective_value;
}

}  // namespace qm::sensitivity
