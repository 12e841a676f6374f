// One sensitivity analysis: the chosen design driven through the trials,
// the indices and rankings, the stop and all-failed outcomes, and the result
// document. Nothing is written or published while it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/sensitivity.hpp"
#include "services/sensitivity/designs.hpp"
#include "services/sensitivity/evaluator.hpp"
#include "util/json.hpp"

namespace qm::sensitivity {

struct AnalysisInput {
  std::string method_key;  // "nominal_range", "morris", "sobol" (any other: nominal range)
  std::string objective;   // upper case
  std::vector<std::string> parameter_names;
  std::vector<ParameterRange> ranges;  // the resolved bounds, same order
  std::vector<double> nominal;         // nominal range: the nominal values
  std::optional<std::uint32_t> n_samples;
  Json method_settings = Json::object();
  Json parameter_modes = Json::object();
  // Morris and Sobol: the most trials run at once (the evaluator holds as
  // many workspaces).
  std::size_t parallel_trials = 1;
};

inline constexpr const char* k_stopped_message = "Sensitivity analysis stopped.";
inline constexpr const char* k_all_failed_message =
    "Every Raven run failed, so sensitivity can't be computed. Check that the model runs and has observed flow.";

// The result; throws ApiError: Conflict "Sensitivity analysis
// stopped." when the evaluator's cancel is set once the design has ended,
// BadRequest when every started trial failed. `draws`: none gives the
// generator seeded from the operating system (Morris and Sobol only).
boost::asio::awaitable<SensitivityResult> run_sensitivity_analysis(const AnalysisInput& input,
                                                                   TrialEvaluator& evaluator, Draws* draws = nullptr);

}  // namespace qm::sensitivity
