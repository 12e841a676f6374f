/*
 * Computes fit scores for paired observed and simulated series, and a summary of a single series.
 * Sums are gathered first and turned into scores afterwards: the moments feed the correlation and
 * the Kling-Gupta score, the error sums feed Nash-Sutcliffe, and the log variant filters its pairs
 * before reusing Nash-Sutcliffe. Functions taking n index both vectors unchecked, so n must not
 * exceed either length.
 */
#include "services/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::statistics {

PairMoments pair_moments(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  PairMoments m;
  if (n == 0) return m;
  double so = 0, ss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    so += o[i];
    ss += s[i];
  }
  m.mean_observed = so / static_cast<double>(n);
  m.mean_simulated = ss / static_cast<double>(n);
  // A second pass is needed because deviations require the finished means. The sums stay
  // undivided: observed 1, 3 and simulated 2, 6 give means 2 and 4, cross 4, squares 2 and 8,
  // hence r = 4 / (√2 × √8) = 1.
  for (std::size_t i = 0; i < n; ++i) {
    const double a = o[i] - m.mean_observed, b = s[i] - m.mean_simulated;
    m.cross += a * b;
    m.squares_observed += a * a;
    m.squares_simulated += b * b;
  }
  return m;
}

std::optional<double> correlation(const PairMoments& m) {
  if (m.squares_observed == 0 || m.squares_simulated == 0) return std::nullopt;
  return m.cross / (std::sqrt(m.squares_observed) * std::sqrt(m.squares_simulated));
}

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

std::optional<double> nash_sutcliffe(const std::vector<double>& o, const std::vector<double>& s, std::size_t n) {
  if (n == 0) return std::nullopt;
  const ErrorSums e = error_sums(o, s, n);
  if (e.squared_deviations == 0) return std::nullopt;
  // 1 is a perfect match; 0 means no better than always predicting the observed mean.
  return 1.0 - e.squared_errors / e.squared_deviations;
}

std::optional<double> kling_gupta_efficiency(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  if (n < 2) return std::nullopt;
  const PairMoments m = pair_moments(o, s, n);
  const auto r = correlation(m);
  // The observed mean is the divisor of beta below.
  if (!r || m.mean_observed == 0) return std::nullopt;
  const double var_o = m.squares_observed / static_cast<double>(n);
  if (var_o == 0) return std::nullopt;
  const double var_s = m.squares_simulated / static_cast<double>(n);
  // Both variances share the divisor n, so alpha is the plain ratio of spreads. With the pairs
  // above, alpha = 2 / 1 and beta = 4 / 2, giving 1 − √2, about −0.41.
  const double alpha = std::sqrt(var_s) / std::sqrt(var_o);
  const double beta = m.mean_simulated / m.mean_observed;
  return 1.0 - std::sqrt(((*r - 1) * (*r - 1) + (alpha - 1) * (alpha - 1)) + (beta - 1) * (beta - 1));
}

std::optional<double> log_nash_sutcliffe(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  std::vector<double> lo, ls;
  lo.reserve(n);
  ls.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A pair is dropped whole, which keeps the two log series aligned; NaN fails the comparison
    // too.
    if (o[i] > 0 && s[i] > 0) {
      lo.push_back(std::log(o[i]));
      ls.push_back(std::log(s[i]));
    }
  }
  if (lo.size() < 2) return std::nullopt;
  return nash_sutcliffe(lo, ls, lo.size());
}

Json summary_stats(const std::vector<double>& values) {
  auto num = [](double v) -> Json { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  Json out = Json::object();
  out["count"] = values.size();
  if (values.empty()) {
    out["mean"] = nullptr;
    out["min"] = nullptr;
    out["max"] = nullptr;
    out["stdev"] = nullptr;
    return out;
  }
  double sum = 0;
  // NaN stands for "none yet", so the first real value replaces it.
  double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
  for (double v : values) {
    // Added before the NaN check, so 1, NaN, 3 yields a null mean and stdev but min 1 and max 3.
    sum += v;
    if (std::isnan(v)) continue;
    if (std::isnan(lo) || v < lo) lo = v;
    if (std::isnan(hi) || v > hi) hi = v;
  }
  const double mean = sum / static_cast<double>(values.size());
  out["mean"] = num(mean);
  out["min"] = num(lo);
  out["max"] = num(hi);
  // The divisor n − 1 would be 0 for a single value.
  if (values.size() == 1) {
    out["stdev"] = nullptr;
  } else {
    double ss = 0;
    for (double v : values) ss += (v - mean) * (v - mean);
    out["stdev"] = num(std::sqrt(ss / static_cast<double>(values.size() - 1)));
  }
  return out;
}

}  // namespace qm::statistics
