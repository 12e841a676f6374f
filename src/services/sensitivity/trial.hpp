// The trial of one parameter set of a sensitivity analysis: the calibration
// trial (values written into a workspace's .rvp, Raven run under the run
// gate, the time limit and the analysis' cancel, the run scored against the
// chosen pair), holding its run slot until the run has been scored. Trials
// that run at once each take a workspace of their own from the evaluator's
// set; the designs never run more trials at once than it holds.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "services/calibration.hpp"
#include "services/sensitivity/evaluator.hpp"

namespace qm::sensitivity {

class RavenTrialEvaluator final : public TrialEvaluator {
 public:
  RavenTrialEvaluator(std::shared_ptr<const calibration::TrialContext> workspace,
                      std::vector<calibration::CalibrationDimension> parameters, std::shared_ptr<CancelHandle> cancel);
  // Several copies of the same model, prepared alike (at least one).
  RavenTrialEvaluator(std::vector<std::shared_ptr<const calibration::TrialContext>> workspaces,
                      std::vector<calibration::CalibrationDimension> parameters, std::shared_ptr<CancelHandle> cancel);

  std::size_t workspace_count() const { return workspaces_.size(); }

 protected:
  // Unit coordinates map to lower + (upper - lower) u, u clamped to [0, 1];
  // the shorter of the point and the parameter list decides how many
  // parameters the trial writes (the rest keep the model's own values).
  boost::asio::awaitable<std::optional<double>> run(const DesignPoint& point) override;

 private:
  std::vector<std::shared_ptr<const calibration::TrialContext>> workspaces_;
  std::vector<std::size_t> free_;  // the workspaces no trial holds
  std::vector<calibration::CalibrationDimension> parameters_;
};

}  // namespace qm::sensitivity
