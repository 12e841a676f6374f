// The JSON of the statistics answers: the one place that turns the typed
// results of services/statistics.hpp into what clients read. Keys keep the
// order they are written in; a number that is not finite is written as null.
#pragma once

#include <optional>

#include "services/frequency/encoding.hpp"
#include "services/statistics/records.hpp"
#include "util/json.hpp"

namespace qm::statistics {

// {"count", "mean", "min", "max", "stdev"}
Json summary_stats_json(const SummaryStats& stats);
// {"count", "mean", "median", "std", "min", "max", "q25", "q75", "skew", "kurtosis"}
Json descriptive_stats_json(const DescriptiveStats& stats);
// {"aligned_count", "metrics": {NSE, KGE, RMSE, PBIAS, R2, Correlation}, "note"?}
Json performance_summary_json(const PerformanceSummary& summary);
Json trend_analysis_json(const TrendAnalysis& analysis);
// The nine keys every bootstrap answer starts with.
Json bootstrap_summary_json(const BootstrapSummary& summary);
Json bootstrap_interval_json(const BootstrapInterval& interval);
Json bootstrap_fit_metric_json(const BootstrapFitMetric& result);
Json prediction_intervals_json(const PredictionIntervals& intervals);
Json glue_analysis_json(const GlueAnalysis& analysis);
Json trajectory_statistics_json(const TrajectoryStatistics& statistics);
// {"mean", "q05", "q95", "member_count"}
Json ensemble_summary_json(const EnsembleSummary& summary);
// null without indicators.
Json flow_indicators_json(const std::optional<FlowIndicators>& indicators);
Json peaks_json(const PeaksResult& peaks);
Json frequency_analysis_json(const FrequencyAnalysis& analysis);
Json empirical_frequency_json(const EmpiricalFrequency& frequency);

}  // namespace qm::statistics
