// Descriptive statistics shared by the results, reports and statistics areas.
#pragma once

#include <optional>
#include <vector>

#include "util/json.hpp"

namespace qm::statistics {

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
