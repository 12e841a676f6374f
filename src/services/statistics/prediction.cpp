// Prediction bands around a simulated flow series from the model's own
// errors: ratios of observed to simulated flow by flow class, with coverage.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "services/statistics.hpp"

namespace qm::statistics {

namespace {

// Fewer decimals for larger flows: 250.4 gives "250", 12.34 gives "12.3" and 0.0567 gives "0.057".
std::string edge_text(double e) {
  char buf[64];
  const double a = std::fabs(e);
  std::snprintf(buf, sizeof buf, a >= 100 ? "%.0f" : a >= 1 ? "%.1f" : "%.3f", e);
  return buf;
}

// Needs ascending edges. A value on an edge belongs to the class below it, as the "Up to" label
// says; with no edges everything is class 0.
std::size_t class_of(double x, const std::vector<double>& edges) {
  for (std::size_t j = 0; j < edges.size(); ++j)
    if (x <= edges[j]) return j;
  return edges.size();
}

}  // namespace

// Learns the ratios of observed to simulated flow per class, then applies their quantiles to each
// simulated value. The results keep one entry per time step of the shorter input, including the
// steps skipped while learning.
PredictionIntervals prediction_intervals(const std::vector<double>& observed, const std::vector<double>& simulated,
                                         const std::vector<double>& levels_in) {
  const std::size_t n = std::min(observed.size(), simulated.size());
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(n);
  double sum_o = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(observed[i]) || !std::isfinite(simulated[i])) continue;
    pairs.emplace_back(std::max(observed[i], 0.0), std::max(simulated[i], 0.0));
    sum_o += pairs.back().first;
  }
  const std::size_t m = pairs.size();
  // An offset added to both flows, so that a zero flow breaks neither the division nor the
  // logarithm: 1 % of the mean observed flow, and never zero. With a mean of 20, w is 0.2, and an
  // observed 0 against a simulated 1.8 has the ratio 0.2 / 2 = 0.1.
  const double w = std::max(m ? 0.01 * (sum_o / static_cast<double>(m)) : 0.0, 1e-9);

  // Five classes need 100 pairs, about 20 in each; shorter records share one class.
  const std::size_t K = m >= 100 ? 5 : 1;
  std::vector<double> sims;
  sims.reserve(m);
  for (const auto& p : pairs) sims.push_back(p.second);
  std::sort(sims.begin(), sims.end());
  std::vector<double> edges;
  for (std::size_t j = 1; j < K; ++j) {
    const double e = interpolated_quantile(sims, static_cast<double>(j) / static_cast<double>(K));
    // Repeated quantiles would make a class that no flow can fall in. If half the simulated flows
    // are 0, the first two edges are both 0, one is dropped and four classes remain.
    if (!edges.empty() && std::fabs(e - edges.back()) <= std::max(std::fabs(edges.back()), 1e-9) * 1e-9) continue;
    edges.push_back(e);
  }
  const std::size_t C = edges.size() + 1;
  std::vector<std::string> labels;
  if (C == 1) {
    labels.emplace_back("All flows");
  } else {
    labels.push_back("Up to " + edge_text(edges.front()));
    for (std::size_t j = 1; j + 1 < C; ++j) labels.push_back(edge_text(edges[j - 1]) + "\u2013" + edge_text(edges[j]));
    labels.push_back("Above " + edge_text(edges.back()));
  }

  std::vector<std::vector<double>> ratios(C);
  // The class comes from the simulated flow, so a step without an observation can still be given a
  // band.
  for (const auto& [o, s] : pairs) ratios[class_of(s, edges)].push_back(std::log((o + w) / (s + w)));
  std::vector<double> factor(C, 1.0);
  for (std::size_t c = 0; c < C; ++c) {
    // interpolated_quantile expects ascending values.
    std::sort(ratios[c].begin(), ratios[c].end());
    if (ratios[c].empty()) continue;
    double sum = 0;
    // Averages the ratios themselves, not their logarithms: ratios 0.5 and 2 give 1.25, where the
    // mean logarithm would give 1.
    for (double r : ratios[c]) sum += std::exp(r);
    factor[c] = sum / static_cast<double>(ratios[c].size());
  }

  // Turns a quantile of the log ratios back into a flow by undoing the offset. With x 1.8, w 0.2
  // and a ratio of 1.5 the result is 1.5 * 2 - 0.2 = 2.8. A class without ratios returns the
  // simulated flow unchanged.
  auto band_value = [&](std::size_t i, double q) {
    if (!std::isfinite(simulated[i])) return std::numeric_limits<double>::quiet_NaN();
    const double x = std::max(simulated[i], 0.0);
    const auto& r = ratios[class_of(x, edges)];
    if (r.empty()) return x;
    return std::max(std::exp(interpolated_quantile(r, q)) * (x + w) - w, 0.0);
  };

  std::vector<double> mean(n), median(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The argument order matters: std::max returns its first argument when the comparison fails,
    // so a NaN flow stays NaN here and in the mean below instead of becoming 0.
    const double x = std::max(simulated[i], 0.0);
    mean[i] = std::max((x + w) * factor[class_of(x, edges)] - w, 0.0);
    median[i] = band_value(i, 0.5);
  }

  PredictionIntervals out;
  const std::vector<double> levels = levels_in.empty() ? std::vector<double>{0.9} : levels_in;
  for (double p : levels) {
    // A level from 0.5 up is the share to cover, so 0.9 runs from quantile 0.05 to 0.95. A level
    // under 0.5 is itself the lower tail, so 0.1 runs from 0.1 to 0.9.
    const double a = p < 0.5 ? p : (1 - p) * 0.5;
    std::vector<double> lower(n), upper(n);
    std::vector<std::size_t> counted(C, 0), inside(C, 0);
    for (std::size_t i = 0; i < n; ++i) {
      lower[i] = band_value(i, a);
      upper[i] = band_value(i, 1 - a);
      if (!std::isfinite(observed[i]) || !std::isfinite(simulated[i])) continue;
      const double x = std::max(simulated[i], 0.0);
      const std::size_t c = class_of(x, edges);
      ++counted[c];
      // Decided on the ratio the band is made of, computed as the class's
      // ratios are: an observation whose ratio is the band's edge is inside
      // exactly, not by how the flow rounds back. A band edge cut at zero
      // holds every flow at or above it.
      const auto& r = ratios[c];
      bool in = lower[i] <= observed[i] && observed[i] <= upper[i];
      if (!r.empty()) {
        const double q = std::log((std::max(observed[i], 0.0) + w) / (x + w));
        const bool above_lower = lower[i] == 0 || interpolated_quantile(r, a) <= q;
        // When the upper edge was cut to zero, an observed zero can have a ratio above the
        // quantile, so the flow is compared instead.
        const bool below_upper = upper[i] == 0 ? observed[i] <= 0 : q <= interpolated_quantile(r, 1 - a);
        in = above_lower && below_upper;
      }
      if (in) ++inside[c];
    }
    std::size_t all = 0, all_inside = 0;
    PredictionBand band;
    band.level = p;
    for (std::size_t c = 0; c < C; ++c) {
      all += counted[c];
      all_inside += inside[c];
      // A class with no counted pairs has no coverage, which differs from a coverage of 0.
      band.coverage_by_flow_class.push_back(
          counted[c] ? std::optional<double>(static_cast<double>(inside[c]) / static_cast<double>(counted[c]))
                     : std::nullopt);
    }
    if (all) band.overall_coverage = static_cast<double>(all_inside) / static_cast<double>(all);
    band.lower = std::move(lower);
    band.upper = std::move(upper);
    out.bands.push_back(std::move(band));
  }

  out.flow_classes = C;
  out.flow_class_edges = edges;
  out.flow_class_labels = labels;
  out.mean = std::move(mean);
  out.median = std::move(median);
  out.note = "Bands scale the simulated flow by the model's own errors, taken as ratios in " + std::to_string(C) +
             " class(es) of simulated flow, so they widen at high flow and never go below zero. Coverage is "
             "measured on the same data the errors come from, so expect a little less on new data.";
  return out;
}

}  // namespace qm::statistics
