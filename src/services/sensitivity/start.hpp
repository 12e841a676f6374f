// Starting a sensitivity analysis: the request body, its checks in order,
// the scratch copy of the model, and the analysis run as a task of its own
// that the start request awaits. The task keeps the project's registration
// and the scratch copy until the analysis has ended, whatever happens to
// the request, and stores a successful result as the project's latest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/app_state.hpp"
#include "services/calibration/records.hpp"
#include "services/sensitivity/designs.hpp"
#include "util/json.hpp"
#include "util/task_count.hpp"

namespace qm::sensitivity {

struct SensitivityRequest {
  std::string project_id;
  std::optional<std::string> method;
  std::optional<std::uint32_t> n_samples;
  std::optional<std::string> objective_function;
  std::optional<Json> method_settings;
  std::vector<calibration::CalibParam> parameters;
  // The observation pair the trials score ("pair-<n>"); none: the default pair.
  std::optional<std::string> calibration_pair_id;
};

// Throws JsonError whose message starts with the faulty value's path.
SensitivityRequest read_sensitivity_request(const json::Parsed& parsed);

// "nominal_range" for none and the aliases oat, nominal and one_at_a_time;
// otherwise the method in lower case.
std::string sensitivity_method_key(const std::optional<std::string>& method);
// The Raven runs the method needs for k parameters (the Sobol figure counts
// B_A points the design does not run); none for an unknown method.
std::optional<std::uint64_t> sensitivity_run_count(const std::string& method_key, const SensitivityRequest& request,
                                                   std::size_t k);

// The trials the method's design runs for k parameters (Sobol runs
// N (k + 2), fewer than its estimate); 0 for an unknown method.
std::uint64_t sensitivity_trial_count(const std::string& method_key, const SensitivityRequest& request, std::size_t k);

// Registers the analysis (Conflict when the project has one running), then
// starts its task and waits for its end: the result document, or the
// ApiError of the step that failed.
boost::asio::awaitable<Json> start_sensitivity_analysis(AppState state, SensitivityRequest request);

// The analysis tasks still running (the exit hook waits for them).
TaskCount& sensitivity_tasks();

}  // namespace qm::sensitivity
