// The metric catalogue: every fit metric the system knows, with its display
// name, the formula computing it, the direction in which it improves, its
// unit, the column Raven writes it to in Diagnostics.csv, whether each
// scored run computes it and whether the fit-metric bootstrap offers it.
// Scoring, objectives, comparisons, Raven's diagnostics and the interface all
// read these facts from here; a new metric is one row.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::results {

enum class MetricDirection {
  higher,        // larger is better
  lower,         // smaller is better
  nearest_zero,  // the smaller its size, the better
};

// A metric of an observed and a simulated series, scored pair by pair from
// the first (the series as given: scorers pass paired series of equal
// length); nothing when it is not defined for these values.
using MetricFormula = std::optional<double> (*)(const std::vector<double>& observed,
                                                const std::vector<double>& simulated);

// The same with a weight a pair (Raven's :ObservationWeights), weights
// neither all 0 nor all 1.
using WeightedMetricFormula = std::optional<double> (*)(const std::vector<double>& observed,
                                                        const std::vector<double>& simulated,
                                                        const std::vector<double>& weights);

struct MetricFacts {
  std::string_view name;   // the identifier records, requests and objectives use
  std::string_view label;  // the display name
  MetricDirection direction;
  std::string_view unit;          // "" (none), "%" or "flow" (the unit of the flows scored)
  bool per_run;                   // computed by `compute_fit_metrics` for every scored run
  MetricFormula formula;          // nullptr for a metric only read from stored records
  std::string_view raven_column;  // its column in Raven's Diagnostics.csv; "" when Raven writes none
  bool bootstrap;                 // offered by the fit-metric bootstrap
  // With weights a pair; nullptr: the weights only choose the pairs (those of
  // weight 0 are left out) and `formula` scores them.
  WeightedMetricFormula weighted = nullptr;
};

// The metric a request, an objective or a report uses when it names none.
inline constexpr std::string_view k_default_metric = "NSE";

// Every metric, in catalogue order: the per-run ones first, in the order
// `compute_fit_metrics` lists them.
std::span<const MetricFacts> metric_catalogue();

// The metric of that name (ASCII case ignored); nothing for an unknown name.
const MetricFacts* find_metric(std::string_view name);

// The metric Raven writes to that Diagnostics.csv column (exact); nothing
// for a column no catalogue metric is.
const MetricFacts* find_raven_metric(std::string_view column);

// The metric of that name (ASCII case ignored). Refuses an unknown name with
// BadRequest "<field>: unknown metric "<name>". Choose one of NSE, KGE, …."
const MetricFacts& known_metric(std::string_view name, std::string_view field);

// The names of the catalogue's metrics joined by ", " (only the per-run ones
// with `per_run_only`).
std::string metric_names(bool per_run_only);

// Score of a metric value in which larger is better: the value for a metric
// whose direction is higher, -value for lower, -|value| for nearest zero.
// A name the catalogue does not hold (stored records may carry one, and a
// calibration's "MULTI" is a mean of two efficiencies) keeps the value.
double objective_score(std::string_view metric, double value);

// Whether `candidate` improves on `baseline` for the metric: its score
// (objective_score) is above the baseline's by more than 1e-12. False for
// equal scores and for a NaN on either side.
bool improved(std::string_view metric, double candidate, double baseline);

// Whether `candidate` takes the place of the best value so far when values
// are met in order (the floating-point total order): for a metric whose
// direction is higher, a value at least as high (an equal later value
// wins); for nearest zero, a smaller size; for lower, a smaller value (the
// first of equal values stays).
bool replaces_best(const MetricFacts& metric, double candidate, double best);

// "higher", "lower" or "zero".
std::string_view direction_name(MetricDirection direction);

}  // namespace qm::results
