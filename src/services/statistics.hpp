// Descriptive statistics shared by the results, reports and statistics areas.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "util/json.hpp"

namespace qm::statistics {

// Means of the first n pairs and the sums about them: cross products and the
// squares of each side (the terms of Pearson's correlation).
struct PairMoments {
  double mean_observed = 0, mean_simulated = 0;
  double cross = 0, squares_observed = 0, squares_simulated = 0;
};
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

// Kling–Gupta efficiency of the first min(lengths) pairs (population
// deviations, r = Sos / (sqrt Soo * sqrt Sss)); nothing when n < 2, either
// series has no spread or the observed mean is 0.
std::optional<double> kling_gupta_efficiency(const std::vector<double>& observed, const std::vector<double>& simulated);

// Nash–Sutcliffe efficiency of the natural logs over the pairs with both
// values above 0; nothing with fewer than 2 such pairs or no spread.
std::optional<double> log_nash_sutcliffe(const std::vector<double>& observed, const std::vector<double>& simulated);

// {"count", "mean", "min", "max", "stdev"} (sample deviation; null for one
// value; everything but count null for an empty list; non-finite -> null).
Json summary_stats(const std::vector<double>& values);

}  // namespace qm::statistics
