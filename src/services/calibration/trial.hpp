// One trial: a parameter set written into the workspace's .rvp, Raven run
// under the run gate, the time limit and the calibration's cancel, and the
// run scored against the observed flow of the chosen pair.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/calibration/workspace.hpp"
#include "util/json.hpp"

namespace qm {
class CancelHandle;
}

namespace qm::calibration {

struct TrialOutcome {
  std::optional<double> objective_value;
  Json metrics = Json::object();  // metric name -> value; empty unless scored
  std::optional<std::string> error;
  bool cancelled = false;
};

TrialOutcome failed_trial_outcome(std::string message);

// "MULTI": the mean of NSE and KGE; else the entry of exactly that name.
std::optional<double> objective_value(std::string_view name, const Json& metrics);

inline constexpr const char* k_no_overlap_error =
    "No observed flow overlaps the simulated period, so the run can't be scored.";

// Scores the output of a finished run of the workspace (the chosen pair).
TrialOutcome score_trial_output(const TrialContext& context);

// When a trial gives its run slot back: as soon as Raven has ended, or once
// the run has been scored too.
enum class SlotRelease { after_run, after_scoring };

// Never throws: every failure is an outcome with an error text. The values
// are (requested name, value in model units), applied in order to a fresh
// copy of the loaded .rvp.
boost::asio::awaitable<TrialOutcome> run_trial(const TrialContext& context,
                                               std::vector<std::pair<std::string, double>> values,
                                               std::shared_ptr<CancelHandle> cancel,
                                               SlotRelease release = SlotRelease::after_run);

}  // namespace qm::calibration
