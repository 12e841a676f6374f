// The distributions of flood-frequency analysis and their fitting: Gumbel,
// GEV, log-Pearson III and the generalized Pareto (its exponential case),
// with the special functions they need, L-moment and moment fits scored by
// AIC and Kolmogorov-Smirnov distance, and the parametric bootstrap of
// return levels. Pure functions of 64-bit floats; nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::frequency {

// --- Special functions (frequency/special_functions.cpp) ----------------------

// ln Γ(x), Lanczos approximation (g = 7, nine coefficients).
double log_gamma(double x);
// The regularized lower incomplete gamma function P(a, x).
double regularized_lower_gamma(double a, double x);
// The x with P(a, x) = q, by bracketing and bisection.
double gamma_quantile(double q, double a);
// Acklam's rational approximation of the standard normal quantile, no
// clamping and no refinement.
double acklam_normal_quantile(double p);
// The standard normal quantile: Acklam's value refined by one Halley step.
double normal_quantile(double p);
// Φ(x) from P(½, x²/2).
double normal_cdf(double x);

// --- Distributions (frequency/distributions.cpp) -------------------------------

enum class Family { gumbel, gev, lp3, gpd };

// A fitted distribution: Gumbel (location, scale), GEV (location, scale,
// shape k), LP3 (mean, sd and skew of log10 values), GPD (threshold, scale,
// shape k; shape exactly 0 is the exponential).
struct FittedDistribution {
  Family family = Family::gumbel;
  double p1 = 0, p2 = 0, p3 = 0;
  // Same family and every parameter of it equal (a NaN never is).
  bool operator==(const FittedDistribution& other) const;
  static FittedDistribution gumbel(double location, double scale) { return {Family::gumbel, location, scale, 0}; }
  static FittedDistribution gev(double location, double scale, double k) { return {Family::gev, location, scale, k}; }
  static FittedDistribution lp3(double mean, double sd, double skew) { return {Family::lp3, mean, sd, skew}; }
  static FittedDistribution gpd(double threshold, double scale, double k) { return {Family::gpd, threshold, scale, k}; }
};

double distribution_cdf(const FittedDistribution& d, double x);
double distribution_log_density(const FittedDistribution& d, double x);
// p clamped to [1e-12, 1 − 1e-12] first.
double distribution_quantile(const FittedDistribution& d, double p);
double ks_distance(const FittedDistribution& d, const std::vector<double>& sample);
std::string distribution_label(const FittedDistribution& d);
std::string distribution_id(const FittedDistribution& d);
// The number of fitted parameters (the threshold of a GPD is given).
int parameter_count(const FittedDistribution& d);

// --- Fitting (frequency/fitting.cpp) -------------------------------------------

struct LMoments {
  double l1 = 0, l2 = 0, t3 = 0;
};
std::optional<LMoments> sample_l_moments(const std::vector<double>& sample);
std::optional<FittedDistribution> fit_gumbel(const std::vector<double>& sample);
// May come back as a Gumbel when the shape is within 1e-6 of 0.
std::optional<FittedDistribution> fit_gev(const std::vector<double>& sample);
std::optional<FittedDistribution> fit_lp3(const std::vector<double>& sample);
std::optional<FittedDistribution> fit_gpd(const std::vector<double>& sample, double threshold, bool exponential);

// Annual maxima: GEV, Gumbel, LP3; peaks over a threshold: GPD, exponential
// (nothing without a threshold). Failed fits are left out.
std::vector<FittedDistribution> fit_candidates(const std::vector<double>& sample, bool peaks_over_threshold,
                                               std::optional<double> threshold);
struct CandidateFit {
  std::optional<double> aic;
  FittedDistribution distribution;
  double ks_distance = 0;
};
std::vector<CandidateFit> score_candidates(const std::vector<FittedDistribution>& candidates,
                                           const std::vector<double>& sample);
// A scored candidate with whether it is the one used and the one of lowest AIC.
struct FitComparison {
  CandidateFit fit;
  bool selected = false, best = false;
};
std::vector<FitComparison> compare_fits(const std::vector<CandidateFit>& rows,
                                        const std::optional<FittedDistribution>& selected,
                                        const std::optional<FittedDistribution>& best);
std::vector<std::string> other_candidate_names(const std::vector<CandidateFit>& rows,
                                               const FittedDistribution& selected);
std::optional<FittedDistribution> refit_same_family(const FittedDistribution& model, const std::vector<double>& sample);

// One optional (lower, upper) per return period, in their order.
std::vector<std::optional<std::pair<double, double>>> bootstrap_return_level_intervals(
    const FittedDistribution& d, bool peaks_over_threshold, double events_per_year, std::size_t sample_size,
    const std::vector<double>& return_periods, double confidence, std::size_t replicates, std::uint64_t seed);
// The seed of a sample: its size, then per value rotate left by 7 and xor its bits.
std::uint64_t sample_seed(const std::vector<double>& sample);

}  // namespace qm::frequency
