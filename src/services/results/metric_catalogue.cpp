#include "services/results/metric_catalogue.hpp"

#include <array>
#include <cmath>

#include "error.hpp"
#include "util/text.hpp"

namespace qm::results {

namespace {

using enum MetricDirection;

constexpr std::array k_metrics{
    MetricFacts{"NSE", "Nash\u2013Sutcliffe efficiency", higher, "", true},
    MetricFacts{"KGE", "Kling\u2013Gupta efficiency", higher, "", true},
    MetricFacts{"LOG_NSE",
                "Nash\u2013Sutcliffe efficiency of log flows (days with positive flows), as Raven's LOG_NASH", higher,
                "", true},
    MetricFacts{"PBIAS", "Percent bias", nearest_zero, "%", true},
    MetricFacts{"R2", "Coefficient of determination", higher, "", true},
    MetricFacts{"RMSE", "Root mean square error", lower, "flow", true},
    MetricFacts{"PEAK_ERROR", "Peak flow error (%)", nearest_zero, "%", true},
    MetricFacts{"VOLUME_ERROR", "Total volume error (%)", nearest_zero, "%", true},
    // Read from stored calibrations and asked for by comparisons; no run computes it.
    MetricFacts{"MAE", "Mean absolute error", lower, "flow", false},
};

}  // namespace

std::span<const MetricFacts> metric_catalogue() { return k_metrics; }

const MetricFacts* find_metric(std::string_view name) {
  for (const auto& m : k_metrics)
    if (text::iequals(m.name, name)) return &m;
  return nullptr;
}

std::string metric_names(bool per_run_only) {
  std::string out;
  for (const auto& m : k_metrics) {
    if (per_run_only && !m.per_run) continue;
    if (!out.empty()) out += ", ";
    out += m.name;
  }
  return out;
}

const MetricFacts& known_metric(std::string_view name, std::string_view field) {
  if (const MetricFacts* m = find_metric(name)) return *m;
  throw ApiError::bad_request(std::string(field) + ": unknown metric \"" + std::string(name) + "\". Choose one of " +
                              metric_names(false) + ".");
}

double objective_score(std::string_view metric, double value) {
  const MetricFacts* m = find_metric(metric);
  if (!m) return value;
  switch (m->direction) {
    case higher:
      return value;
    case lower:
      return -value;
    case nearest_zero:
      return -std::fabs(value);
  }
  return value;
}

std::string_view direction_name(MetricDirection direction) {
  switch (direction) {
    case higher:
      return "higher";
    case lower:
      return "lower";
    case nearest_zero:
      return "zero";
  }
  return "higher";
}

}  // namespace qm::results
