// The numbers of a sensitivity analysis: the swings of the nominal-range
// design, the elementary-effect statistics of Morris, Sobol's first-order and
// total indices with bootstrap intervals, the reliability warning of small
// Sobol samples and the rankings. NaN marks a value without an estimate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/sensitivity.hpp"
#include "services/sensitivity/draws.hpp"
#include "util/json.hpp"

namespace qm::sensitivity {

struct MorrisStatistics {
  double mu, mu_star, sigma;
};
MorrisStatistics morris_statistics(const std::vector<double>& effects);

struct Swing {
  double absolute, relative, low, high;
};
Swing nominal_swing(double y0, double y_low, double y_high);

// One base row of a Sobol estimate for one parameter.
struct SobolRow {
  double f_a, f_b, f_ab;
};
struct SobolPair {
  double s1, st;
};
// Saltelli's first-order and Jansen's total-effect estimators, on outputs
// centred on the mean of the rows' f_A and f_B values.
SobolPair sobol_indices(const std::vector<SobolRow>& rows);
// The rows whose three values are all finite, in row order.
std::vector<SobolRow> complete_rows(const std::vector<double>& f_a, const std::vector<double>& f_b,
                                    const std::vector<double>& f_ab);

// [v(round(0.025 (n-1))), v(round(0.975 (n-1)))] of the sorted values; none
// for 9 values or fewer.
Interval central_95_interval(std::vector<double> values);

inline constexpr int k_bootstrap_resamples = 300;

struct SobolEstimate {
  double s1, st;
  Interval s1_conf, st_conf;
};
// The indices of the complete rows, then (when both are numbers) their
// bootstrap intervals from 300 resamples drawn with replacement.
SobolEstimate sobol_estimate(const std::vector<SobolRow>& rows, Draws& draws);

// The note on rough Sobol values, or none.
std::optional<std::string> sobol_warning(std::uint32_t base_samples, const std::vector<double>& s1,
                                         const std::vector<double>& st);

// Ranks from 1, largest value first, NaN last, ties in parameter order.
SensitivityRanking rank_by_value(const std::vector<std::string>& names, const std::vector<double>& values);

}  // namespace qm::sensitivity
