// The JSON of the results area's answers: the one place that turns the
// typed values of services/results.hpp into what clients read. (The
// hydrograph, series-catalogue and water-balance series answers are written
// as JSON text by their own writers, for memory.)
#pragma once

#include <vector>

#include "services/results.hpp"
#include "util/json.hpp"

namespace qm::results {

// --- Values that several answers carry -------------------------------------------

// The per-run metrics of the catalogue as {"name", "value", "description",
// "source": "computed"} entries (to_json of compute_fit_metrics).
Json fit_metrics(const std::vector<double>& observed, const std::vector<double>& simulated);
// The catalogue as a list of {"name", "label", "direction", "unit", "per_run"}.
Json metric_catalogue_json();
// {"name", "start", "end"[, "condition", "threshold"]}.
Json to_json(const EvaluationPeriod& period);
// Pair id -> simulated column.
Json pair_overrides_json(const PairOverrides& overrides);
// A series as {"variable", "unit", "role", "source"[, "file"], "timestamps",
// "values"} (a missing value as null); the list as an array of them. The
// hydrographs answer writes the same text directly (series_list_json_text).
Json series_to_json(const HydrographSeries& series);
Json series_list_to_json(const SeriesList& list);

// --- Answers ----------------------------------------------------------------------

// {"severity", "source": "raven_errors", "message", "file", "preview",
// "entries", "counts"}.
Json to_json(const RavenErrorsSummary& summary);

// {"project_id", "periods": [{"name", "start", "end"[, "condition", "threshold"]}]}.
Json to_json(const EvaluationPeriodList& list);

// Metric name -> value, in catalogue order.
Json metrics_map(const RunScore& score);

Json to_json(const PerformanceReport& report);
Json to_json(const PairPerformance& pair);
Json to_json(const std::vector<FitMetric>& metrics);
Json to_json(const Residuals& residuals);
// With a pair: {"pair_id", "observed_label", "months", "available_pairs":
// [{"pair_id", "label"}]}; without: {"months": [], "available_pairs": [the
// pairs' performance], "message"}.
Json to_json(const MonthlyBias& bias);
// {"single_series", "exceedance_prob", "flows", "observed_flow",
// "simulated_flow", "simulated_exceedance_prob"}: "exceedance_prob" belongs to
// "flows" (the observed curve, else the simulated one) and
// "simulated_exceedance_prob" to "simulated_flow" when both curves are there.
Json to_json(const FlowDurationCurve& curve);

Json to_json(const std::vector<OutputFile>& files);
// {"filename", "content", "size", "modified"}.
Json to_json(const OutputFileContent& file);
Json to_json(const OutputIntegrity& report);

// {"status", "error_count", "warning_count", "main_issues", "quillmoor_qa",
// "raven_log"}: the answer of the health check.
Json to_json(const HealthCheck& check);
// The fit metrics of the last run: the default pair's, else the whole-run
// scores of Raven's Diagnostics.csv (as its rows give them), else [].
// `report` is the whole-run performance report.
Json project_diagnostics_json(const PerformanceReport& report);
// {"status", "error_count", "warning_count", "info", "quillmoor_qa",
// "raven_log", "hydrograph_analysis", "water_balance_analysis",
// "numerical_stability", "performance_metrics", "storage_analysis",
// "findings", "summary"}: the answer of the diagnosis.
Json to_json(const RunDiagnosis& diagnosis);

// The closure terms as an object in the order they were found; null
// without terms.
Json to_json(const std::optional<WaterBalanceClosure>& closure);
// {"closure"}; without the output, {"timestamps": [], "components": {},
// "closure": null, "message"}.
Json to_json(const WaterBalanceSummary& summary);

}  // namespace qm::results
