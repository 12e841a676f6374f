// One trial: a parameter set written into the workspace's .rvp, Raven run
// under the run gate, the time limit and the calibration's cancel, and the
// run scored against the observed flow of the chosen pair (run_trial and
// its outcome are declared in services/calibration.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/calibration.hpp"
#include "services/results.hpp"
#include "util/json.hpp"

namespace qm {
class CancelHandle;
}

namespace qm::calibration {

TrialOutcome failed_trial_outcome(std::string message);

// The objective of a scored run: "MULTI" the mean of its NSE and KGE, else
// its metric of exactly that name; nothing when the run has no such value.
std::optional<double> objective_value(std::string_view name, const results::RunScore& score);

inline constexpr const char* k_no_overlap_error =
    "No observed flow overlaps the simulated period, so the run can't be scored.";

// Scores the output of a finished run of the workspace (the chosen pair).
TrialOutcome score_trial_output(const TrialContext& context);

}  // namespace qm::calibration
