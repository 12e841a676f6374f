// The fit scores of an observed and a simulated series, and the sums they
// are made of: moments of pairs, errors, efficiencies, bias and peak and
// volume errors. The metric catalogue names them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "services/statistics.hpp"
#include "util/text.hpp"

namespace qm::statistics {

// Compares each value with the first exactly, without a tolerance. n is cut to the length of the
// series, and zero or one value counts as equal.
bool all_equal(const std::vector<double>& values, std::size_t n) {
  n = std::min(n, values.size());
  for (std::size_t i = 1; i < n; ++i)
    if (values[i] != values[0]) return false;
  return true;
}

// Takes two passes: the means first, then the products and squares about them. n is not cut here,
// so the caller keeps it within both lengths. With n = 0 the result stays at its defaults.
PairMoments pair_moments(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  PairMoments m;
  if (n == 0) return m;
  // The flags come from the raw values because a rounded mean can leave tiny squares for a
  // constant series: three values of 0.1 average to 0.10000000000000002.
  m.observed_constant = all_equal(o, n);
  m.simulated_constant = all_equal(s, n);
  double so = 0, ss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    so += o[i];
    ss += s[i];
  }
  m.mean_observed = so / static_cast<double>(n);
  m.mean_simulated = ss / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = o[i] - m.mean_observed, b = s[i] - m.mean_simulated;
    m.cross += a * b;
    m.squares_observed += a * a;
    m.squares_simulated += b * b;
  }
  return m;
}

// Pearson's r from the plain sums, since the number of pairs cancels. There is no value when
// either side doesn't vary, as the quotient would then divide by zero or by rounding noise.
std::optional<double> correlation(const PairMoments& m) {
  if (m.observed_constant || m.simulated_constant || m.squares_observed == 0 || m.squares_simulated == 0)
    return std::nullopt;
  // The roots are taken one by one so that the product of two very large or very small sums can't
  // overflow or underflow first.
  return m.cross / (std::sqrt(m.squares_observed) * std::sqrt(m.squares_simulated));
}

// The deviations are taken about the observed mean, which needs its own pass before the second
// loop. n must not exceed either length.
ErrorSums error_sums(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  ErrorSums e;
  if (n == 0) return e;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += o[i];
  const double mean = sum / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    e.squared_errors += (o[i] - s[i]) * (o[i] - s[i]);
    e.squared_deviations += (o[i] - mean) * (o[i] - mean);
  }
  return e;
}

// One minus the squared errors over the observed squares about the mean. Observed 1, 2, 3 against
// simulated 1, 2, 4 gives 1 − 1/2 = 0.5; a perfect match gives 1, and the observed mean as
// simulation gives 0.
std::optional<double> nash_sutcliffe(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  if (n == 0) return std::nullopt;
  const ErrorSums e = error_sums(o, s, n);
  if (e.squared_deviations == 0 || all_equal(o, n)) return std::nullopt;
  return 1.0 - e.squared_errors / e.squared_deviations;
}

// Measures the distance of correlation, spread ratio and mean ratio from their ideal of 1. A
// simulation of exactly twice the observed values has r = 1, alpha = 2 and beta = 2, so it scores
// 1 − √2 ≈ −0.41.
std::optional<double> kling_gupta_efficiency(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  if (n < 2) return std::nullopt;
  const PairMoments m = pair_moments(o, s, n);
  const auto r = correlation(m);
  // A constant series has no r, and beta would divide by an observed mean of zero.
  if (!r || m.mean_observed == 0) return std::nullopt;
  const double var_o = m.squares_observed / static_cast<double>(n);
  if (var_o == 0) return std::nullopt;
  const double var_s = m.squares_simulated / static_cast<double>(n);
  const double alpha = std::sqrt(var_s) / std::sqrt(var_o);
  const double beta = m.mean_simulated / m.mean_observed;
  return 1.0 - std::sqrt(((*r - 1) * (*r - 1) + (alpha - 1) * (alpha - 1)) + (beta - 1) * (beta - 1));
}

// Drops a pair when either value is zero or negative, since it has no finite logarithm, and scores
// the rest with nash_sutcliffe. Fewer than two remaining pairs give no value.
std::optional<double> log_nash_sutcliffe(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  std::vector<double> lo, ls;
  lo.reserve(n);
  ls.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (o[i] > 0 && s[i] > 0) {
      lo.push_back(std::log(o[i]));
      ls.push_back(std::log(s[i]));
    }
  }
  if (lo.size() < 2) return std::nullopt;
  return nash_sutcliffe(lo, ls, lo.size());
}

std::optional<double> root_mean_square_error(const std::vector<double>& o, const std::vector<double>& s,
                                             std::size_t n) {
  if (n == 0) return std::nullopt;
  return std::sqrt(error_sums(o, s, n).squared_errors / static_cast<double>(n));
}

// Positive when the simulation exceeds a positive observed total: observed 10, 20 against
// simulated 12, 21 gives 3 · 100 / 30 = 10 %.
std::optional<double> percent_bias(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  if (n == 0) return std::nullopt;
  double diff = 0, sum_o = 0;
  for (std::size_t i = 0; i < n; ++i) {
    diff += s[i] - o[i];
    sum_o += o[i];
  }
  if (sum_o == 0) return std::nullopt;
  return (diff * 100.0) / sum_o;
}

// The square of Pearson's r, so a simulation that is off by a constant amount or a positive factor
// still scores 1.
std::optional<double> coefficient_of_determination(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  if (n > 1)
    if (auto r = correlation(pair_moments(o, s, n))) return *r * *r;
  return std::nullopt;
}

namespace {

// Weighted sums of the pairs: the weights, the means and the sums of
// squares and products about the means.
struct WeightedMoments {
  // weight is the sum of the weights. The products and squares are not divided by it, so callers
  // divide where it doesn't cancel.
  double weight = 0, mean_observed = 0, mean_simulated = 0;
  double cross = 0, squares_observed = 0, squares_simulated = 0, squared_errors = 0;
};

// Uses the shortest of the three lengths and the same two passes as pair_moments.
WeightedMoments weighted_moments(const std::vector<double>& o, const std::vector<double>& s, const Weights& w) {
  WeightedMoments m;
  const std::size_t n = std::min({o.size(), s.size(), w.size()});
  double so = 0, ss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    m.weight += w[i];
    so += w[i] * o[i];
    ss += w[i] * s[i];
  }
  // Without this return the means would be a division by zero. Callers test weight before using
  // the sums.
  if (m.weight == 0) return m;
  m.mean_observed = so / m.weight;
  m.mean_simulated = ss / m.weight;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = o[i] - m.mean_observed, b = s[i] - m.mean_simulated;
    m.cross += w[i] * a * b;
    m.squares_observed += w[i] * a * a;
    m.squares_simulated += w[i] * b * b;
    m.squared_errors += w[i] * (o[i] - s[i]) * (o[i] - s[i]);
  }
  return m;
}

}  // namespace

// The total weight cancels between the two sums, so scaling the weights by a positive factor
// changes nothing. Empty input ends in the weight test.
std::optional<double> weighted_nash_sutcliffe(const std::vector<double>& o, const std::vector<double>& s,
                                              const Weights& w) {
  const WeightedMoments m = weighted_moments(o, s, w);
  if (m.weight <= 0 || m.squares_observed == 0) return std::nullopt;
  return 1.0 - m.squared_errors / m.squares_observed;
}

std::optional<double> weighted_root_mean_square_error(const std::vector<double>& o, const std::vector<double>& s,
                                                      const Weights& w) {
  const WeightedMoments m = weighted_moments(o, s, w);
  if (m.weight <= 0) return std::nullopt;
  return std::sqrt(m.squared_errors / m.weight);
}

// The total weight serves only as a guard; it cancels from the ratio of the weighted sums.
std::optional<double> weighted_percent_bias(const std::vector<double>& o, const std::vector<double>& s,
                                            const Weights& w) {
  const std::size_t n = std::min({o.size(), s.size(), w.size()});
  double diff = 0, sum_o = 0, weight = 0;
  for (std::size_t i = 0; i < n; ++i) {
    diff += w[i] * (s[i] - o[i]);
    sum_o += w[i] * o[i];
    weight += w[i];
  }
  if (weight <= 0 || sum_o == 0) return std::nullopt;
  return 100.0 * diff / sum_o;
}

std::optional<double> weighted_kling_gupta_efficiency(const std::vector<double>& o, const std::vector<double>& s,
                                                      const Weights& w) {
  const WeightedMoments m = weighted_moments(o, s, w);
  if (m.weight <= 0 || m.mean_observed == 0 || m.squares_observed == 0 || m.squares_simulated == 0) return std::nullopt;
  const double sd_o = std::sqrt(m.squares_observed / m.weight), sd_s = std::sqrt(m.squares_simulated / m.weight);
  // The weighted covariance divided by both weighted standard deviations.
  const double r = m.cross / m.weight / sd_o / sd_s;
  const double alpha = sd_s / sd_o, beta = m.mean_simulated / m.mean_observed;
  return 1.0 - std::sqrt((r - 1) * (r - 1) + (alpha - 1) * (alpha - 1) + (beta - 1) * (beta - 1));
}

// Pairs of weight zero are dropped as well, so the minimum of two counts only pairs that
// contribute to the score.
std::optional<double> weighted_log_nash_sutcliffe(const std::vector<double>& o, const std::vector<double>& s,
                                                  const Weights& w) {
  const std::size_t n = std::min({o.size(), s.size(), w.size()});
  std::vector<double> lo, ls, lw;
  for (std::size_t i = 0; i < n; ++i)
    if (o[i] > 0 && s[i] > 0 && w[i] != 0) {
      lo.push_back(std::log(o[i]));
      ls.push_back(std::log(s[i]));
      lw.push_back(w[i]);
    }
  if (lo.size() < 2) return std::nullopt;
  return weighted_nash_sutcliffe(lo, ls, lw);
}

std::optional<double> weighted_coefficient_of_determination(const std::vector<double>& o, const std::vector<double>& s,
                                                            const Weights& w) {
  const WeightedMoments m = weighted_moments(o, s, w);
  if (m.weight <= 0 || m.squares_observed == 0 || m.squares_simulated == 0) return std::nullopt;
  // This is r squared without taking roots; the total weight cancels.
  return m.cross * m.cross / (m.squares_observed * m.squares_simulated);
}

namespace {

// Observed peaks and totals of at most this size count as zero, where a percentage has no meaning.
constexpr double k_eps = 2.220446049250313e-16;

// Skips NaN, and returns minus infinity when no number is found.
double max_of(const std::vector<double>& v) {
  double m = -std::numeric_limits<double>::infinity();
  for (double x : v)
    if (!std::isnan(x) && x > m) m = x;
  return m;
}

}  // namespace

// Compares the two maxima wherever they occur, so timing plays no part: an observed peak of 50 and
// a simulated one of 60 give 20 %.
std::optional<double> peak_error(const std::vector<double>& o, const std::vector<double>& s) {
  const double mo = max_of(o), ms = max_of(s);
  if (std::fabs(mo) > k_eps) return ((ms - mo) * 100.0) / mo;
  return std::nullopt;
}

// Unlike percent_bias, each series is summed over its own full length, not pair by pair.
std::optional<double> volume_error(const std::vector<double>& o, const std::vector<double>& s) {
  double so = 0, ss = 0;
  for (double v : o) so += v;
  for (double v : s) ss += v;
  if (std::fabs(so) > k_eps) return ((ss - so) * 100.0) / so;
  return std::nullopt;
}

}  // namespace qm::statistics
