// The statistics service: the building blocks shared with other services
// (date readers, calendar aggregation, summaries, fit scores), and the
// analyses behind the /api/statistics/ routes: descriptive statistics, the
// performance summary, trend tests, bootstraps, prediction intervals, GLUE
// and trajectory statistics of a calibration's history, ensemble statistics,
// flow indicators, peak extraction, frequency analysis and empirical
// frequency. Every analysis is a pure function of its arguments that never
// fails; the route handlers refuse what an analysis cannot work with. The
// distributions and their fitting live in services/frequency.hpp.
//
// Answers are the typed values of services/statistics/records.hpp; their
// JSON is written by services/statistics/encoding.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/statistics/records.hpp"
#include "util/json.hpp"

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm {
class RandomGenerator;
}  // namespace qm

namespace qm::statistics {

// --- Fit scores (statistics/fit_scores.cpp) ---------------------------------

// Means of the first n pairs and the sums about them: cross products and the
// squares of each side (the terms of Pearson's correlation).
struct PairMoments {
  double mean_observed = 0, mean_simulated = 0;
  double cross = 0, squares_observed = 0, squares_simulated = 0;
  // Whether each side's values are all equal: then its sum of squares is
  // only rounding, whatever it comes to.
  bool observed_constant = true, simulated_constant = true;
};
// Whether the first n values (all of them by default) are equal to each
// other: no spread, however their mean rounds.
bool all_equal(const std::vector<double>& values, std::size_t n = static_cast<std::size_t>(-1));
PairMoments pair_moments(const std::vector<double>& observed, const std::vector<double>& simulated, std::size_t n);

// Pearson's r from those sums; nothing when either side has no spread.
std::optional<double> correlation(const PairMoments& m);

// Over the first n pairs: the sum of squared errors, and the sum of squared
// deviations of the observed values about their mean.
struct ErrorSums {
  double squared_errors = 0, squared_deviations = 0;
};
ErrorSums error_sums(const std::vector<double>& observed, const std::vector<double>& simulated, std::size_t n);

// Nash–Sutcliffe efficiency of the first n pairs; nothing when n is 0 or the
// observed values have no spread.
std::optional<double> nash_sutcliffe(const std::vector<double>& observed, const std::vector<double>& simulated,
                                     std::size_t n);
// Root mean square error of the first n pairs; nothing when n is 0.
std::optional<double> root_mean_square_error(const std::vector<double>& observed, const std::vector<double>& simulated,
                                             std::size_t n);
// 100 × Σ(s − o) / Σo over the first n pairs (positive: too much simulated
// flow); nothing when n is 0 or Σo is 0.
std::optional<double> percent_bias(const std::vector<double>& observed, const std::vector<double>& simulated,
                                   std::size_t n);

// Kling–Gupta efficiency of the first min(lengths) pairs (population
// deviations, r = Sos / (sqrt Soo * sqrt Sss)); nothing when n < 2, either
// series has no spread or the observed mean is 0.
std::optional<double> kling_gupta_efficiency(const std::vector<double>& observed, const std::vector<double>& simulated);

// Nash–Sutcliffe efficiency of the natural logs over the pairs with both
// values above 0; nothing with fewer than 2 such pairs or no spread.
std::optional<double> log_nash_sutcliffe(const std::vector<double>& observed, const std::vector<double>& simulated);

// The square of Pearson's r over the first min(lengths) pairs; nothing with
// fewer than 2 pairs or when either side has no spread.
std::optional<double> coefficient_of_determination(const std::vector<double>& observed,
                                                   const std::vector<double>& simulated);

// 100 × (max s − max o) / max o, each maximum over the whole series (NaN
// left out); nothing when |max o| is not above the double's epsilon.
std::optional<double> peak_error(const std::vector<double>& observed, const std::vector<double>& simulated);

// 100 × (Σs − Σo) / Σo, each sum over the whole series; nothing when |Σo|
// is not above the double's epsilon (or a sum is NaN).
std::optional<double> volume_error(const std::vector<double>& observed, const std::vector<double>& simulated);

// The same scores with a weight a pair, as Raven scores observations that
// carry :ObservationWeights: each sum over pairs is a sum of weight × term,
// and each count the sum of the weights. Nothing where the unweighted score
// is not defined, or when the weights sum to 0. `weights` has one value a
// pair.
using Weights = std::vector<double>;
std::optional<double> weighted_nash_sutcliffe(const std::vector<double>& observed, const std::vector<double>& simulated,
                                              const Weights& weights);
std::optional<double> weighted_root_mean_square_error(const std::vector<double>& observed,
                                                      const std::vector<double>& simulated, const Weights& weights);
std::optional<double> weighted_percent_bias(const std::vector<double>& observed, const std::vector<double>& simulated,
                                            const Weights& weights);
std::optional<double> weighted_kling_gupta_efficiency(const std::vector<double>& observed,
                                                      const std::vector<double>& simulated, const Weights& weights);
std::optional<double> weighted_log_nash_sutcliffe(const std::vector<double>& observed,
                                                  const std::vector<double>& simulated, const Weights& weights);
std::optional<double> weighted_coefficient_of_determination(const std::vector<double>& observed,
                                                            const std::vector<double>& simulated,
                                                            const Weights& weights);

// --- Summaries and number texts (statistics/summaries.cpp) -------------------

// count, mean, min, max and stdev (sample deviation; nothing for one value;
// everything but count nothing for an empty list; non-finite -> nothing).
SummaryStats summary_stats(const std::vector<double>& values);
// The mean (the sum in order over the count: NaN when any value is NaN) and
// the least and greatest values that are not NaN (NaN when there is none),
// in one pass: summary_stats's own.
struct MeanAndExtremes {
  double mean, min, max;
};
MeanAndExtremes mean_and_extremes(std::span<const double> values);

// The linear quantile of values sorted ascending at position (n − 1) × p; a
// single value is its own quantile. NaN for no values.
double interpolated_quantile(const std::vector<double>& sorted, double p);
// The same rule at a position given directly (0 to n − 1).
double value_at_position(const std::vector<double>& sorted, double position);

// A number in the plain form of texts: the shortest decimal that reads back
// as the same value, never with an exponent, no fraction when whole (7, 2.5).
std::string plain_number(double value);
// The nearest whole number, an exact half to the even neighbour ("40", "2").
std::string whole_number(double value);

// --- Dates (statistics/dates.cpp) ------------------------------------------

// Year and month of a date text's leading "YYYY-MM" part (the day is not read).
struct YearMonth {
  std::int32_t year = 0;
  std::uint32_t month = 0;
};
std::optional<YearMonth> parse_leading_date(std::string_view text);
// Days since 1970-01-01 of "YYYY-MM-DD[(T| )hh:mm:ss]", the time of day as a
// fraction; no zone is applied.
std::optional<double> parse_day_number(std::string_view text);
bool is_leap_year(std::int64_t year);
// The days of a month (1 to 12) of that year.
unsigned days_in_month(std::int64_t year, unsigned month);
// The n date texts of a regular series: start, then every step seconds after
// it, written as start is ("YYYY-MM-DD", or "YYYY-MM-DD hh:mm:ss" when start
// has a time of day or the step is not whole days). Nothing when start is no
// date, the step is not above 0 or a date would leave the years 0 to 9999.
std::optional<std::vector<std::string>> regular_dates(std::string_view start, double step_seconds, std::size_t n);
// The regular step of a series in days: the median (lower middle) of the
// positive differences between neighbouring readable day numbers; nothing
// without two readable neighbours that increase.
std::optional<double> regular_step_days(const std::vector<std::optional<double>>& days);
// The regular step of dated texts (the first n of them), as above.
std::optional<double> regular_step_of_dates(const std::vector<std::string>& dates,
                                            std::size_t n = static_cast<std::size_t>(-1));
// Steps above this many days are coarser than daily.
inline constexpr double k_daily_step_days = 1.5;
// Steps of at least this many days are monthly or coarser; at least the
// second, yearly.
inline constexpr double k_monthly_step_days = 27.5;
inline constexpr double k_yearly_step_days = 360;

// --- Calendar aggregation (statistics/calendar_aggregation.cpp) -------------

enum class SeriesAggregation { annual_mean, annual_max, annual_min7, monthly_mean, none };

struct AggregatedSeries {
  std::vector<std::string> labels;
  std::vector<double> values;
  std::vector<double> positions;
  std::size_t skipped = 0;  // calendar periods left out as incomplete
};
// Reduces a dated series to calendar years or months. A period is complete
// when its distinct days with a finite value reach 90 % of its days; monthly
// data (no calendar month holding more than one finite value) counts a month
// with a value as complete and a year as complete with 11 such months.
// The annual 7-day low needs daily or finer steps: nothing for coarser data.
// Nothing for the calendar modes when a finite value has no readable date or
// there is no finite value; "none" passes the values through.
std::optional<AggregatedSeries> aggregate_series(const std::vector<double>& values,
                                                 const std::vector<std::string>& dates, SeriesAggregation mode);
// A date text read once for several aggregations: its leading year and month
// and its day number, each absent when unreadable.
struct ReadDate {
  std::optional<YearMonth> year_month;
  std::optional<double> day;
};
ReadDate read_date(std::string_view text);
// The same reduction over dates already read (no label for "none").
std::optional<AggregatedSeries> aggregate_read_series(const std::vector<double>& values,
                                                      const std::vector<ReadDate>& dates, SeriesAggregation mode);

// --- Descriptive statistics and the performance summary (descriptive.cpp) ----

// count, mean, median, std, min, max, q25, q75, skew, kurtosis.
DescriptiveStats descriptive_stats(const std::vector<double>& values);
// The aligned count and NSE, KGE, RMSE, PBIAS, R2 and the correlation.
PerformanceSummary performance_summary(const std::vector<double>& observed, const std::vector<double>& simulated);

// --- Trend analysis (trend.cpp) ------------------------------------------------

// Request text to kind: lower-cased and matched exactly; anything unknown
// (and nothing) is the annual mean.
SeriesAggregation parse_trend_aggregation(const std::optional<std::string>& text);
// Mann-Kendall, Sen's slope, Pettitt and the seasonal Mann-Kendall test, the
// tested series and the notes.
TrendAnalysis trend_analysis(const std::vector<double>& values, const std::vector<std::string>& timestamps,
                             const std::vector<std::string>& tests, double alpha, SeriesAggregation kind);
// Variance of the Mann-Kendall S under no trend, corrected for groups of
// exactly equal values; 0 when it would be negative.
double mann_kendall_variance(const std::vector<double>& values);
// The Mann-Kendall S: Σ over i < j of sign(x[j] − x[i]), by ranks.
std::int64_t mann_kendall_s(const std::vector<double>& values);
// The median of the pairwise slopes (x[j] − x[i]) / (t[j] − t[i]) over i < j,
// positions strictly ascending, without storing the slopes. NaN for fewer
// than two values.
double median_pairwise_slope(const std::vector<double>& values, const std::vector<double>& positions);

// --- Bootstraps (bootstrap.cpp) -----------------------------------------------

// Whether the name (any letter case) is "mean", "median", "std" or "stdev".
bool is_bootstrap_statistic(std::string_view name);
// "mean" (and any name not listed), "median", "std"/"stdev" (divisor n − 1),
// in any letter case.
double named_statistic(const std::vector<double>& values, std::string_view name);
// n indices in circular blocks of L consecutive positions: each block starts
// anywhere in 0 .. n − 1 and wraps past the last position to the first.
std::vector<std::size_t> block_resample_indices(RandomGenerator& generator, std::size_t n, std::size_t block);
// The block length when the request names none, from the series' step: 1 for
// values one a year, else the cube root of n rounded (at least 1); with the
// sentence that says which was used.
struct BlockChoice {
  std::uint64_t length = 1;
  std::string note;
};
BlockChoice automatic_block_length(std::size_t n, const std::vector<std::string>& dates);
// The part every bootstrap answer has (point estimate to method).
BootstrapSummary bootstrap_summary(double theta, const std::vector<double>& replicates, double level,
                                   std::string_view label, std::string_view method, bool include_samples);
// Acklam's rational approximation of the standard normal quantile.
double normal_quantile_approx(double p);
inline constexpr std::uint64_t k_default_block_length = 30;
// A block-bootstrap interval of a statistic of one series (n ≥ 2, method
// "percentile" or "bca" lower-cased).
BootstrapInterval bootstrap_interval(const std::vector<double>& values, std::string_view statistic,
                                     double confidence_level, std::uint64_t resamples, bool include_samples,
                                     std::string_view method, std::uint64_t block_length);
// Whether the metric catalogue offers the metric of that name (ASCII case
// ignored) to the fit-metric bootstrap.
bool is_bootstrap_metric(std::string_view name);
// The bootstrap metrics' names as a request's answer lists them ("NSE, KGE,
// PBIAS or RMSE").
std::string bootstrap_metric_names();
// A paired block-bootstrap interval of a fit metric (both lists ≥ 2 values).
BootstrapFitMetric bootstrap_fit_metric(const std::vector<double>& observed, const std::vector<double>& simulated,
                                        std::string_view metric, double confidence_level, std::uint64_t resamples,
                                        bool include_samples, std::uint64_t block_length);

// --- Prediction intervals (prediction.cpp) ------------------------------------

// Bands from the ratios of observed to simulated flow by flow class, with
// their coverage. Levels lie strictly between 0 and 1 (empty: 0.9).
PredictionIntervals prediction_intervals(const std::vector<double>& observed, const std::vector<double>& simulated,
                                         const std::vector<double>& levels);

// --- Calibration history (glue.cpp, calibration_history.cpp) -----------------

// The behavioural set of a calibration's trials: the best share by score.
GlueAnalysis glue_analysis(const std::vector<CalibrationTrial>& trials, double quantile,
                           const std::optional<std::string>& metric);
// Spread and correlation of the parameter values the trials used.
TrajectoryStatistics calibration_trajectory_statistics(const std::vector<CalibrationTrial>& trials);
// What the analyses read of one stored history entry ("score",
// "objective_value", "metrics", "parameters").
CalibrationTrial read_calibration_trial(const Json& entry);
// The "history" entries of the stored session of that calibration, from the
// calibrations folder of whichever registered project holds it. Throws
// ApiError: 404 "Calibration not found" for an id that is not a canonical
// UUID v4 or that no project holds, 500 "Corrupt calibration session: ..."
// for a file that does not read, 400 when it has fewer than two entries.
std::vector<CalibrationTrial> load_calibration_history(const project_store::ProjectStore& store,
                                                       const std::string& calibration_id);

// --- Ensemble statistics (ensemble.cpp) ---------------------------------------

// Per time step of the shortest member: mean, q05 and q95 order statistics.
EnsembleSummary ensemble_summary(const std::vector<std::vector<double>>& members);

// --- Flow indicators (flow_indicators.cpp) ------------------------------------

// Indicators of one simulated series (NaN marks a step without a value),
// taken as given; nothing without a valid pair.
std::optional<FlowIndicators> flow_indicators(const std::vector<std::string>& timestamps,
                                              const std::vector<double>& values);

// --- Peaks, frequency analysis, empirical frequency (frequency.cpp) ----------

struct PeaksRequest {
  std::vector<std::string> dates;
  std::vector<double> values;
  std::string method = "annual_maximum";
  std::optional<double> threshold;
  bool water_year = false;
  double min_separation_days = 7;
  double min_completeness = 0.9;
};
// Annual maxima (with the completeness test) or declustered peaks over a threshold.
PeaksResult extract_peaks(const PeaksRequest& request);
// The year label of a date text ("unknown" without one).
std::string year_label(const std::string* date, bool water_year);

struct FrequencyRequest {
  PeaksRequest peaks;
  std::vector<double> return_periods;
  std::string distribution = "auto";
};
// Return levels with 90 % bootstrap intervals, empirical estimates, fits and note.
FrequencyAnalysis frequency_analysis(const FrequencyRequest& request);
// Values of the ranked series at seven probabilities, and the summary.
EmpiricalFrequency empirical_frequency(const std::vector<double>& values);

}  // namespace qm::statistics
