// The metric catalogue: every fit metric the system knows, with its display
// name, the direction in which it improves, its unit and whether each scored
// run computes it. Scoring, objectives, comparisons and the interface all
// read these facts from here.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qm::results {

enum class MetricDirection {
  higher,        // larger is better
  lower,         // smaller is better
  nearest_zero,  // the smaller its size, the better
};

struct MetricFacts {
  std::string_view name;   // the identifier records, requests and objectives use
  std::string_view label;  // the display name
  MetricDirection direction;
  std::string_view unit;  // "" (none), "%" or "flow" (the unit of the flows scored)
  bool per_run;           // computed by `compute_fit_metrics` for every scored run
};

// Every metric, in catalogue order: the per-run ones first, in the order
// `compute_fit_metrics` lists them.
std::span<const MetricFacts> metric_catalogue();

// The metric of that name (ASCII case ignored); nothing for an unknown name.
const MetricFacts* find_metric(std::string_view name);

// The metric of that name (ASCII case ignored). Refuses an unknown name with
// BadRequest "<field>: unknown metric "<name>". Choose one of NSE, KGE, …."
const MetricFacts& known_metric(std::string_view name, std::string_view field);

// The names of the catalogue's metrics joined by ", " (only the per-run ones
// with `per_run_only`).
std::string metric_names(bool per_run_only);

// Score of a metric value in which larger is better: the value for a metric
// whose direction is higher, -value for lower, -|value| for nearest zero.
// A name the catalogue does not hold (stored records may carry one) keeps
// the value.
double objective_score(std::string_view metric, double value);

// "higher", "lower" or "zero".
std::string_view direction_name(MetricDirection direction);

}  // namespace qm::results
