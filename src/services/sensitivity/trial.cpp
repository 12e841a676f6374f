#include "services/sensitivity/trial.hpp"

#include <algorithm>

#include "services/calibration.hpp"

namespace qm::sensitivity {

RavenTrialEvaluator::RavenTrialEvaluator(std::shared_ptr<const calibration::TrialContext> workspace,
                                         std::vector<calibration::CalibrationDimension> parameters,
                                         std::shared_ptr<CancelHandle> cancel)
    : TrialEvaluator(std::move(cancel)), workspace_(std::move(workspace)), parameters_(std::move(parameters)) {}

boost::asio::awaitable<std::optional<double>> RavenTrialEvaluator::run(const DesignPoint& point) {
  std::vector<std::pair<std::string, double>> values;
  const std::size_t n = std::min(parameters_.size(), point.values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = parameters_[i];
    double v = point.values[i];
    if (point.unit) v = p.lower + (p.upper - p.lower) * std::min(std::max(v, 0.0), 1.0);
    values.emplace_back(p.name, v);
  }
  auto trial =
      calibration::run_trial(*workspace_, std::move(values), cancel(), calibration::SlotRelease::after_scoring);
  calibration::TrialOutcome outcome = co_await std::move(trial);
  co_return outcome.objective_value;
}

}  // namespace qm::sensitivity
