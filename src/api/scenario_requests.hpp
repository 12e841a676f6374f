// The readers of the scenario routes' bodies: the parsed body (an object, or
// an array of the record's field values in order) into the typed request of
// services/scenarios.hpp. Each throws JsonError for a body that does not fit
// (read_json_record makes it the 422 refusal) and ApiError::refused(400) for
// an array longer than the record.
#pragma once

#include "services/scenarios.hpp"
#include "util/json.hpp"

namespace qm::http {

scenarios::ScenarioCreate read_scenario_create(const json::Parsed& parsed);
scenarios::ScenarioCombine read_scenario_combine(const json::Parsed& parsed);
scenarios::ScenarioUpdate read_scenario_update(const json::Parsed& parsed);
scenarios::BatchCreate read_batch_create(const json::Parsed& parsed);
// {"project_id", "scenario_ids", "confidence_levels", "max_members"}, or an
// array of them in that order; "gauge" is a query value the route adds.
scenarios::EnsembleSpreadBody read_ensemble_spread_body(const json::Parsed& parsed);

}  // namespace qm::http
