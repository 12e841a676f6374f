// The typed answers of the statistics analyses. Their JSON is written by
// services/statistics/encoding.cpp alone. A number that may be null in the
// answer is an optional; a plain double may still be non-finite, which the
// answer writes as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/frequency.hpp"

namespace qm::statistics {

// count, mean, min, max and the sample deviation; nothing for a value that is
// not defined or not finite.
struct SummaryStats {
  std::size_t count = 0;
  std::optional<double> mean, min, max, stdev;
};

// All but count are nothing for no values; std needs two values, skew three
// and kurtosis four.
struct DescriptiveStats {
  std::size_t count = 0;
  std::optional<double> mean, median, std_dev, min, max, q25, q75, skew, kurtosis;
};

struct PerformanceMetrics {
  std::optional<double> nse, kge, rmse, pbias, r2, correlation;
};

struct PerformanceSummary {
  std::size_t aligned_count = 0;
  PerformanceMetrics metrics;
  std::optional<std::string> note;
};

// --- Trend analysis ----------------------------------------------------------

// The plain and the seasonal Mann-Kendall test. Without enough values the
// statistic and p are nothing and there is no z; a series of ties has no z in
// the seasonal test.
struct MannKendallResult {
  bool significant = false;
  std::optional<std::int64_t> statistic;
  std::optional<double> z;
  std::optional<double> p_value;
  std::string trend;
};

// Without two values: no slope nor intercept (and no statistic).
struct SensSlopeResult {
  std::optional<double> slope, intercept;
  std::string trend;
  std::string slope_unit;
};

// Without three values: no statistic, p or change point.
struct PettittResult {
  bool significant = false;
  std::optional<double> statistic;
  std::optional<double> p_value;
  std::optional<std::size_t> change_point_index;
  std::string trend;
  // The label of the period at the change point, when it has one.
  std::optional<std::string> change_point_label;
};

struct TrendSeries {
  std::string aggregation;
  std::string step;
  std::vector<std::string> labels;
  std::vector<double> positions;
  std::vector<double> values;
  std::optional<double> lag1_autocorrelation;
};

// The tests asked for (nothing for a test not run), the tested series and
// the notes joined by spaces.
struct TrendAnalysis {
  std::optional<MannKendallResult> mann_kendall;
  std::optional<SensSlopeResult> sens_slope;
  std::optional<PettittResult> pettitt;
  std::optional<MannKendallResult> seasonal_mk;
  TrendSeries series;
  std::string note;
};

// --- Bootstraps --------------------------------------------------------------

struct BootstrapSummary {
  double point_estimate = 0, ci_lower = 0, ci_upper = 0, confidence_level = 0;
  double bootstrap_mean = 0, bootstrap_std = 0;
  std::optional<std::vector<double>> bootstrap_samples;  // when asked for
  std::string statistic;
  std::string method;
};

struct BootstrapInterval {
  BootstrapSummary summary;
  std::optional<std::string> note;
  std::size_t block_length = 1;
  std::string resampling;
  // The sentence saying how the block length was chosen (empty when it was
  // asked for): it comes before the other notes.
  std::string block_choice_note;
};

struct BootstrapFitMetric {
  BootstrapSummary summary;
  std::string metric;
  std::size_t aligned_count = 0;
  std::size_t block_length = 1;
  std::string resampling;
  std::optional<std::string> note;
  std::string block_choice_note;  // as in BootstrapInterval
};

// --- Prediction intervals ----------------------------------------------------

struct PredictionBand {
  double level = 0;
  std::vector<double> lower, upper;
  std::optional<double> overall_coverage;
  std::vector<std::optional<double>> coverage_by_flow_class;
};

struct PredictionIntervals {
  std::size_t flow_classes = 1;
  std::vector<double> flow_class_edges;
  std::vector<std::string> flow_class_labels;
  std::vector<double> mean, median;
  std::vector<PredictionBand> bands;  // in the order of the levels asked
  std::string note;
};

// --- Calibration history -----------------------------------------------------

// Named values in their stored order, each the number stored, or nothing
// when what is stored there is not a number.
using NamedValues = std::vector<std::pair<std::string, std::optional<double>>>;

// One trial of a calibration's stored history as the analyses read it: its
// scores when they are numbers, and its metrics and parameters (empty when
// the stored member is not an object).
struct CalibrationTrial {
  std::optional<double> score, objective_value;
  NamedValues metrics;
  NamedValues parameters;
};

struct ParameterRange {
  std::string name;
  double min = 0, max = 0, mean = 0;
  std::optional<double> best;
};

struct LikelihoodRange {
  double min = 0, max = 0, mean = 0;
};

struct GlueAnalysis {
  std::size_t n_total = 0, n_behavioral = 0;
  double behavioral_fraction = 0;
  double threshold = 0;
  std::string metric;
  std::vector<std::string> parameter_names;
  std::vector<ParameterRange> parameter_ranges;
  std::optional<LikelihoodRange> likelihood_range;  // nothing without a kept run
};

struct ParameterSpread {
  double mean = 0, std_dev = 0, min = 0, max = 0, p05 = 0, p95 = 0;
};

struct TrajectoryStatistics {
  std::vector<std::string> parameter_names;
  std::vector<ParameterSpread> parameters;  // one per name, in their order
  std::vector<std::vector<double>> correlation_matrix;
  std::size_t n_samples = 0;
};

// --- Ensembles and flow indicators -------------------------------------------

struct EnsembleSummary {
  std::vector<double> mean, q05, q95;
  std::size_t member_count = 0;
};

struct FlowIndicators {
  double mean = 0, peak = 0, high_flow_q5 = 0, low_flow_q95 = 0;
  std::optional<double> mean_annual_max, mean_annual_low7, half_volume_day;
  std::size_t complete_years = 0;
  std::vector<std::optional<double>> regime;  // January to December
};

// --- Peaks and frequency analysis --------------------------------------------

struct SkippedYear {
  std::string year;
  double coverage = 0;
  std::size_t days = 0;
};

// Annual maxima, or the peaks of declustered events over a threshold.
struct PeaksResult {
  bool over_threshold = false;
  std::vector<double> peaks;
  std::vector<std::string> years, peak_dates;
  std::optional<double> threshold;
  // Annual maxima:
  double min_completeness = 0;
  std::vector<SkippedYear> skipped_years;
  // Peaks over a threshold:
  std::size_t exceedances = 0;
  double record_years = 0;
  double min_separation_days = 0;
  std::string declustering_rule;
};

struct ReturnLevelRow {
  double period = 0;
  double value = 0;
  std::optional<double> empirical;
  std::optional<std::pair<double, double>> interval_90;
  double exceedance_prob = 0;
  bool extrapolated = false;
  std::string method;
};

struct CurvePoint {
  double period = 0, value = 0;
  std::optional<double> lower, upper;
};

struct ObservedPoint {
  double period = 0, value = 0;
};

struct FittedDistributionSummary {
  std::string name;
  frequency::FittedDistribution distribution;
  std::optional<double> aic;
  double ks_distance = 0;
};

struct FrequencyAnalysis {
  PeaksResult peaks;
  std::string distribution;
  std::string distribution_label;
  bool auto_selected = false;
  std::string note;
  DescriptiveStats statistics;  // of the extremes (peaks.peaks)
  std::vector<ReturnLevelRow> return_periods;
  std::vector<double> beyond_record;
  std::vector<frequency::FitComparison> fits;
  std::vector<CurvePoint> curve;
  std::vector<ObservedPoint> observed_points;
  double record_years = 0;
  std::optional<FittedDistributionSummary> fitted_distribution;
};

struct EmpiricalPercentile {
  double p = 0;
  std::optional<double> value;
};

struct EmpiricalFrequency {
  std::vector<EmpiricalPercentile> percentiles;
  SummaryStats descriptive;
};

}  // namespace qm::statistics
