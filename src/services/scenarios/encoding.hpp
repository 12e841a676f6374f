// The JSON of the scenario area's answers: the one place that turns the
// typed scenario, stress-test, batch, comparison and spread answers into
// what clients read (the stored forms of scenario.json and the batch files
// are the records').
#pragma once

#include <optional>
#include <vector>

#include "services/scenarios.hpp"
#include "util/json.hpp"

namespace qm::scenarios {

// The scenario view: the record's sixteen keys, then "ensemble_member_ids"
// and "ensemble_member_count".
Json scenario_json(const ScenarioView& view);
Json scenario_views_json(const std::vector<ScenarioView>& views);
// The first scenario's view, with "stress_group" and "stress_run_count" after
// it for a stress test.
Json scenarios_created_json(const ScenariosCreated& created);
// {"message": "Scenario <name> deleted"}
Json scenario_deleted_json(const ScenarioDeleted& deleted);
// {"scenario": view, "warnings": [...]}
Json replacement_file_stored_json(const ReplacementFileStored& stored);

Json stress_test_summary_json(const StressTestSummary& summary);
Json stress_test_summaries_json(const std::vector<StressTestSummary>& summaries);
// The summary's keys, then "baseline", "cells", "gauge" and "gauges".
Json stress_test_grid_json(const StressTestGrid& grid);
// {"message": "Deleted {} stress-test runs", "deleted": n}
Json stress_test_deleted_json(const StressTestDeleted& deleted);

// {"message", "scenario_id", "source_project_id", "new_project_id",
// "changed_files", "backup_path"}
Json scenario_applied_json(const ScenarioApplied& applied);
Json scenario_model_inputs_json(const ScenarioModelInputs& inputs);

// The batch view (seventeen keys); a batch still running has its duration
// up to now.
Json batch_json(const Batch& batch);
Json batches_json(const std::vector<Batch>& batches);
// {"message": "Cancelling batch {}"}
Json batch_cancelling_json(const BatchCancelling& cancelling);

// {"start", "end"}, null when none.
Json period_json(const std::optional<DateSpan>& period);
Json comparison_json(const ComparisonResult& result);
Json ensemble_spread_json(const EnsembleSpread& spread);

}  // namespace qm::scenarios
