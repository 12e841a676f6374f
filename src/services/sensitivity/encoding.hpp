// The JSON of the sensitivity area's answers: the one place that turns the
// typed results into what clients read. The stored latest result holds the
// same document under "results".
#pragma once

#include <optional>

#include "services/sensitivity.hpp"
#include "util/json.hpp"

namespace qm::sensitivity {

// {"method", "method_key", "objective_function", "parameter_names",
// "indices", "rankings", "n_samples", "n_evaluations", "metadata"}; values
// that are not finite are null.
Json sensitivity_result_json(const SensitivityResult& result);
// name -> rank, keys in rank order.
Json sensitivity_rankings_json(const SensitivityRanking& ranking);
// {"summary", "started_at", "runs_done", "runs_planned", "stopping"}, or
// null when no analysis runs.
Json running_sensitivity_json(const std::optional<RunningSensitivityView>& view);
// {"success", "message"}.
Json sensitivity_cancel_json(const SensitivityCancel& cancel);
// {"sensitivity": the stored document or null, "running": ...}.
Json latest_sensitivity_json(const LatestSensitivity& latest);

}  // namespace qm::sensitivity
