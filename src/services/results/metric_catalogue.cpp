/*
 * Holds one fixed table of fit metrics and answers the questions other code asks of it: which row
 * a name or a Raven column means, and which of two values is better. Each row points to thin
 * adapters over the statistics functions, one taking the two series and, for six of the metrics,
 * one that also takes weights. The lookups scan the table in order and hand out pointers or
 * references into it, so callers share the same constant rows and own nothing. Scoring goes
 * through a row's direction: objective_score turns it into "larger is better", and improved
 * compares two such scores.
 */
#include "services/results/metric_catalogue.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "error.hpp"
#include "services/statistics.hpp"
#include "util/text.hpp"

namespace qm::results {

namespace {

using enum MetricDirection;
using Values = std::vector<double>;

// The number of leading pairs both series can supply: with 10 observed and 8 simulated values it
// is 8, so the last two observed values are not scored.
std::size_t paired(const Values& o, const Values& s) { return std::min(o.size(), s.size()); }

// The adapters give differently shaped statistics functions the one signature the table's function
// pointers need. This one passes the pair count itself, whereas kge hands over only the two
// series.
std::optional<double> nse(const Values& o, const Values& s) { return statistics::nash_sutcliffe(o, s, paired(o, s)); }
std::optional<double> kge(const Values& o, const Values& s) { return statistics::kling_gupta_efficiency(o, s); }
std::optional<double> log_nse(const Values& o, const Values& s) { return statistics::log_nash_sutcliffe(o, s); }
std::optional<double> pbias(const Values& o, const Values& s) { return statistics::percent_bias(o, s, paired(o, s)); }
std::optional<double> r2(const Values& o, const Values& s) { return statistics::coefficient_of_determination(o, s); }
std::optional<double> rmse(const Values& o, const Values& s) {
  return statistics::root_mean_square_error(o, s, paired(o, s));
}
std::optional<double> weighted_nse(const Values& o, const Values& s, const Values& w) {
  return statistics::weighted_nash_sutcliffe(o, s, w);
}
std::optional<double> weighted_kge(const Values& o, const Values& s, const Values& w) {
  return statistics::weighted_kling_gupta_efficiency(o, s, w);
}
std::optional<double> weighted_log_nse(const Values& o, const Values& s, const Values& w) {
  return statistics::weighted_log_nash_sutcliffe(o, s, w);
}
std::optional<double> weighted_pbias(const Values& o, const Values& s, const Values& w) {
  return statistics::weighted_percent_bias(o, s, w);
}
std::optional<double> weighted_r2(const Values& o, const Values& s, const Values& w) {
  return statistics::weighted_coefficient_of_determination(o, s, w);
}
std::optional<double> weighted_rmse(const Values& o, const Values& s, const Values& w) {
  return statistics::weighted_root_mean_square_error(o, s, w);
}
std::optional<double> peak_error(const Values& o, const Values& s) { return statistics::peak_error(o, s); }
std::optional<double> volume_error(const Values& o, const Values& s) { return statistics::volume_error(o, s); }

// clang-format off
constexpr std::array k_metrics{
    //         name            label                                   direction     unit    per_run formula       Raven's column         bootstrap weighted
    MetricFacts{"NSE",          "Nash\u2013Sutcliffe efficiency",      higher,       "",     true,  nse,          "DIAG_NASH_SUTCLIFFE", true,      weighted_nse},
    MetricFacts{"KGE",          "Kling\u2013Gupta efficiency",         higher,       "",     true,  kge,          "DIAG_KLING_GUPTA",    true,      weighted_kge},
    MetricFacts{"LOG_NSE",      "Nash\u2013Sutcliffe efficiency of log flows (days with positive flows), as Raven's LOG_NASH",
                                                                       higher,       "",     true,  log_nse,      "DIAG_LOG_NASH",       false,     weighted_log_nse},
    MetricFacts{"PBIAS",        "Percent bias",                        nearest_zero, "%",    true,  pbias,        "DIAG_PCT_BIAS",       true,      weighted_pbias},
    MetricFacts{"R2",           "Coefficient of determination",        higher,       "",     true,  r2,           "DIAG_R2",             false,     weighted_r2},
    MetricFacts{"RMSE",         "Root mean square error",              lower,        "flow", true,  rmse,         "DIAG_RMSE",           true,      weighted_rmse},
    MetricFacts{"PEAK_ERROR",   "Peak flow error (%)",                 nearest_zero, "%",    true,  peak_error,   "",                    false,     nullptr},
    MetricFacts{"VOLUME_ERROR", "Total volume error (%)",              nearest_zero, "%",    true,  volume_error, "",                    false,     nullptr},
    // Read from stored calibrations and asked for by comparisons; no run computes it.
    MetricFacts{"MAE",          "Mean absolute error",                 lower,        "flow", false, nullptr,      "",                    false,     nullptr},
};
// clang-format on

}  // namespace

std::span<const MetricFacts> metric_catalogue() { return k_metrics; }

// A linear scan; the first row whose name matches wins, so names must stay distinct even when case
// is ignored. The pointer refers to the constant table and stays valid for the whole program.
const MetricFacts* find_metric(std::string_view name) {
  for (const auto& m : k_metrics)
    if (text::iequals(m.name, name)) return &m;
  return nullptr;
}

// Rows without a Raven column hold an empty text, so they are passed over first; otherwise an
// empty column name would match PEAK_ERROR.
const MetricFacts* find_raven_metric(std::string_view column) {
  for (const auto& m : k_metrics)
    if (!m.raven_column.empty() && m.raven_column == column) return &m;
  return nullptr;
}

std::string metric_names(bool per_run_only) {
  std::string out;
  for (const auto& m : k_metrics) {
    if (per_run_only && !m.per_run) continue;
    // The separator goes in front of each name but the first one kept, so a skipped row leaves no
    // stray comma.
    if (!out.empty()) out += ", ";
    out += m.name;
  }
  return out;
}

const MetricFacts& known_metric(std::string_view name, std::string_view field) {
  if (const MetricFacts* m = find_metric(name)) return *m;
  // The message lists the whole catalogue, MAE included, because find_metric accepts that name
  // too.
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
      // For PBIAS, -12 scores -12 and 5 scores -5, so 5 counts as the better value although both
      // are off zero.
      return -std::fabs(value);
  }
  return value;
}

bool improved(std::string_view metric, double candidate, double baseline) {
  // The margin keeps rounding noise from counting as progress: 0.8 against 0.8 is no improvement.
  // A NaN score makes the comparison false.
  return objective_score(metric, candidate) > objective_score(metric, baseline) + 1e-12;
}

bool replaces_best(const MetricFacts& metric, double candidate, double best) {
  switch (metric.direction) {
    case higher:
      // strong_order ranks every pair of doubles, even -0.0 below +0.0, so the outcome never
      // depends on an unordered comparison.
      return std::strong_order(candidate, best) >= 0;
    case nearest_zero:
      // Only the sizes count: with a best of -4, a candidate of 3 takes over, while 4 does not
      // because equal sizes keep the earlier value.
      return std::strong_order(std::fabs(candidate), std::fabs(best)) < 0;
    case lower:
      break;
  }
  return std::strong_order(candidate, best) < 0;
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
