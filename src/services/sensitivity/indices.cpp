/*
 * Computes the statistics of the three methods from objective values already at hand, without
 * running trials. For Sobol, complete_rows drops rows with a failed trial, then sobol_estimate
 * calls sobol_indices once on the rows and once per bootstrap resample, and central_95_interval
 * turns the collected values into bounds. NaN marks a value without an estimate and is carried
 * along until rank_by_value puts it last. No state is kept here, but sobol_estimate advances the
 * caller's Draws, so its intervals depend on earlier draws.
 */
#include "services/sensitivity/indices.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace qm::sensitivity {

namespace {
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
}

// mu lets effects of opposite sign cancel while mu_star averages their sizes: effects 3 and -1
// give mu 1, mu_star 2 and sigma sqrt(8 / 1) = 2.83. A single effect has sigma 0, as n - 1 would
// divide by zero.
MorrisStatistics morris_statistics(const std::vector<double>& d) {
  const std::size_t n = d.size();
  if (n == 0) return {k_nan, k_nan, k_nan};
  double sum = 0, abs_sum = 0;
  for (double v : d) {
    sum += v;
    abs_sum += std::fabs(v);
  }
  const double mu = sum / static_cast<double>(n);
  double sigma = 0;
  if (n > 1) {
    double ss = 0;
    for (double v : d) ss += (v - mu) * (v - mu);
    sigma = std::sqrt(ss / static_cast<double>(n - 1));
  }
  return {mu, abs_sum / static_cast<double>(n), sigma};
}

Swing nominal_swing(double y0, double y_low, double y_high) {
  const double absolute = std::fabs(y_high - y_low);
  // A nominal value at or near zero would blow up the ratio, so relative is NaN there. With y0
  // 0.5, y_low 0.4 and y_high 0.6, absolute is 0.2 and relative 0.4.
  const double relative = std::isfinite(y0) && std::fabs(y0) > 1e-12 ? absolute / std::fabs(y0) : k_nan;
  return {absolute, relative, y_low, y_high};
}

SobolPair sobol_indices(const std::vector<SobolRow>& rows) {
  const std::size_t n = rows.size();
  if (n <= 1) return {k_nan, k_nan};
  double mean = 0;
  for (const auto& r : rows) mean += r.f_a + r.f_b;
  mean /= static_cast<double>(2 * n);
  double var = 0;
  for (const auto& r : rows) var += (r.f_a - mean) * (r.f_a - mean) + (r.f_b - mean) * (r.f_b - mean);
  var /= static_cast<double>(2 * n);
  // The negated test also catches a NaN variance; a flat objective would otherwise divide by
  // nearly zero.
  if (!(var > 1e-15)) return {k_nan, k_nan};
  // Centred on the mean: an objective far from zero (an NSE near 0.6) would
  // otherwise swamp the first-order sum with its offset.
  double first = 0, total = 0;
  // Rows (f_a, f_b, f_ab) of (0,0,0), (0,1,1), (1,0,0), (1,1,1) have mean 0.5 and variance 0.25.
  // Then first is 1 and total is 2, so S1 = 1 / (4 * 0.25) = 1 and ST = 2 / (2 * 4 * 0.25) = 1:
  // the parameter explains the whole output.
  for (const auto& r : rows) {
    first += (r.f_b - mean) * (r.f_ab - r.f_a);
    total += (r.f_a - r.f_ab) * (r.f_a - r.f_ab);
  }
  const double dn = static_cast<double>(n);
  return {first / (dn * var), total / (2 * dn * var)};
}

std::vector<SobolRow> complete_rows(const std::vector<double>& f_a, const std::vector<double>& f_b,
                                    const std::vector<double>& f_ab) {
  std::vector<SobolRow> rows;
  const std::size_t n = std::min({f_a.size(), f_b.size(), f_ab.size()});
  for (std::size_t j = 0; j < n; ++j)
    if (std::isfinite(f_a[j]) && std::isfinite(f_b[j]) && std::isfinite(f_ab[j]))
      rows.push_back({f_a[j], f_b[j], f_ab[j]});
  return rows;
}

Interval central_95_interval(std::vector<double> v) {
  if (v.size() <= 9) return std::nullopt;
  std::sort(v.begin(), v.end());
  const double last = static_cast<double>(v.size() - 1);
  // With 300 values last is 299, so the bounds sit at index 7 (from 7.475) and 292 (from 291.525).
  auto at = [&](double q) { return v[static_cast<std::size_t>(std::round(q * last))]; };
  return std::array<double, 2>{at(0.025), at(0.975)};
}

SobolEstimate sobol_estimate(const std::vector<SobolRow>& rows, Draws& draws) {
  const SobolPair base = sobol_indices(rows);
  if (std::isnan(base.s1) || std::isnan(base.st)) return {k_nan, k_nan, std::nullopt, std::nullopt};
  // At least 2 here, since sobol_indices gives NaN for fewer rows; n - 1 below cannot wrap around.
  const std::size_t n = rows.size();
  std::vector<double> s1, st;
  s1.reserve(k_bootstrap_resamples);
  st.reserve(k_bootstrap_resamples);
  std::vector<SobolRow> resample(n);
  for (int b = 0; b < k_bootstrap_resamples; ++b) {
    for (auto& r : resample) r = rows[draws.inclusive(0, n - 1)];
    const SobolPair p = sobol_indices(resample);
    // A resample that repeats nearly equal rows can have no variance and gives NaN. Skipping it
    // leaves fewer than 300 values, and no interval if 9 or fewer remain.
    if (std::isfinite(p.s1) && std::isfinite(p.st)) {
      s1.push_back(p.s1);
      st.push_back(p.st);
    }
  }
  return {base.s1, base.st, central_95_interval(std::move(s1)), central_95_interval(std::move(st))};
}

std::optional<std::string> sobol_warning(std::uint32_t base_samples, const std::vector<double>& s1,
                                         const std::vector<double>& st) {
  // Doubles as a flag: once set, the warning appears even with 500 base samples or more. S1 0.4
  // with ST 0.3 sets it, S1 -0.03 with ST 0.1 does not.
  std::string suffix;
  const std::size_t k = std::min(s1.size(), st.size());
  for (std::size_t i = 0; i < k; ++i)
    if (std::isfinite(s1[i]) && std::isfinite(st[i]) && (s1[i] < -0.05 || s1[i] > st[i])) {
      suffix = " (this run shows that)";
      break;
    }
  if (suffix.empty() && base_samples >= 500) return std::nullopt;
  return "Sobol indices from " + std::to_string(base_samples) +
         " base samples are rough: S1 can come out negative or above ST. Use the ranking and the confidence "
         "intervals, not the exact values" +
         suffix + ".";
}

// values needs an entry for each name, as it is indexed unchecked.
SensitivityRanking rank_by_value(const std::vector<std::string>& names, const std::vector<double>& values) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // NaN needs its own cases, since a plain comparison with it would not give a consistent order.
  // Values 0.2, NaN, 0.7 get ranks 2, 3, 1.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double va = values[a], vb = values[b];
    if (std::isnan(va)) return false;
    if (std::isnan(vb)) return true;
    return va > vb;
  });
  SensitivityRanking ranking;
  int rank = 1;
  for (std::size_t i : order) ranking.emplace_back(names[i], rank++);
  return ranking;
}

}  // namespace qm::sensitivity
