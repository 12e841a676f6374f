// Distribution functions, log densities and quantiles of the Gumbel, GEV,
// log-Pearson III and generalized Pareto distributions, the
// Kolmogorov-Smirnov distance, and their names.
#include <algorithm>
#include <cmath>
#include <limits>

#include "services/frequency.hpp"

namespace qm::frequency {

namespace {

// Its negative is the log density of a point outside the support; one such point makes the whole
// log-likelihood infinite, and score_candidates then gives the fit no AIC.
constexpr double k_inf = std::numeric_limits<double>::infinity();
// ln(ln 10), from the change of variable in the log-Pearson III density: d(log10 x)/dx = 1/(x ln
// 10), so the log density loses ln x and this constant.
constexpr double k_ln_ln10 = 0.834032445247956;
constexpr double k_ln_sqrt_2pi = 0.9189385332046727;

// Shapes below these use the limiting formulas (strict comparisons).
bool gumbel_like(double k) { return std::fabs(k) < 1e-9; }
bool normal_like(double skew) { return std::fabs(skew) < 1e-4; }
// Small skews: the gamma variable's shape 4/γ² grows past what the
// incomplete gamma function reaches, so the Wilson–Hilferty transform of the
// normal stands in for it.
bool wilson_hilferty(double skew) { return std::fabs(skew) >= 1e-4 && std::fabs(skew) < 0.05; }

// The three Gumbel helpers also serve a GEV whose shape is nearly 0. They need alpha > 0, which
// the fits check before they return a distribution.
double gumbel_cdf(double xi, double alpha, double x) { return std::exp(-std::exp(-(x - xi) / alpha)); }
double gumbel_log_density(double xi, double alpha, double x) {
  const double y = (x - xi) / alpha;
  return -std::log(alpha) - y - std::exp(-y);
}
double gumbel_quantile(double xi, double alpha, double p) { return xi - alpha * std::log(-std::log(p)); }

}  // namespace

// p3 of a Gumbel is ignored. The comparison is exact, so a distribution rebuilt from rounded
// parameters no longer equals its fit.
bool FittedDistribution::operator==(const FittedDistribution& o) const {
  if (family != o.family) return false;
  if (family == Family::gumbel) return p1 == o.p1 && p2 == o.p2;
  return p1 == o.p1 && p2 == o.p2 && p3 == o.p3;
}

// Each case first settles points outside the support, then maps x to a reduced variable. The shape
// k is signed so that k > 0 means a finite upper end and k < 0 a heavy upper tail.
double distribution_cdf(const FittedDistribution& d, double x) {
  switch (d.family) {
    case Family::gumbel:
      return gumbel_cdf(d.p1, d.p2, x);
    case Family::gev: {
      const double xi = d.p1, alpha = d.p2, k = d.p3;
      if (gumbel_like(k)) return gumbel_cdf(xi, alpha, x);
      const double t = 1 - k * (x - xi) / alpha;
      // Outside the support the answer depends on which end x has passed. With xi = 0 and alpha =
      // 1, k = 0.5 ends at 2, so x = 3 gives t = -0.5 and the result 1; k = -0.5 starts at -2, so
      // x = -3 gives 0.
      if (!(t > 0)) return k > 0 ? 1 : 0;
      const double y = -std::log(t) / k;
      return std::exp(-std::exp(-y));
    }
    case Family::lp3: {
      const double mu = d.p1, sigma = d.p2, g = d.p3;
      if (x <= 0) return 0;
      const double z = (std::log10(x) - mu) / sigma;
      if (normal_like(g)) return normal_cdf(z);
      if (wilson_hilferty(g)) {
        // Exact inverse of the cube in distribution_quantile, so both directions agree for these
        // skews. A base of 0 or less lies past the bounded end: the lower one for a positive skew,
        // the upper one for a negative.
        const double base = 1 + g * z / 2;
        if (base <= 0) return g > 0 ? 0 : 1;
        return normal_cdf((6 / g) * (std::cbrt(base) - 1) + g / 6);
      }
      // The standardized log10 value becomes a gamma variable of shape a. A skew of 1 gives a = 4
      // and w = 4 + 2z, so the support begins at z = -2. With a negative skew w falls as x grows,
      // hence the complement below.
      const double a = 4 / (g * g);
      const double w = a + 2 * z / g;
      if (g > 0) return w <= 0 ? 0 : regularized_lower_gamma(a, w);
      return w <= 0 ? 1 : 1 - regularized_lower_gamma(a, w);
    }
    case Family::gpd: {
      const double u = d.p1, alpha = d.p2, k = d.p3;
      if (x <= u) return 0;
      double y;
      if (gumbel_like(k)) {
        y = (x - u) / alpha;
      } else {
        const double t = 1 - k * (x - u) / alpha;
        // Only a positive k gets here for x above the threshold: x lies beyond the upper end u +
        // alpha / k.
        if (!(t > 0)) return 1;
        y = -std::log(t) / k;
      }
      return 1 - std::exp(-y);
    }
  }
  // Reached only by a family value outside the enum, since every case above returns.
  return std::numeric_limits<double>::quiet_NaN();
}

double distribution_log_density(const FittedDistribution& d, double x) {
  switch (d.family) {
    case Family::gumbel:
      return gumbel_log_density(d.p1, d.p2, x);
    case Family::gev: {
      const double xi = d.p1, alpha = d.p2, k = d.p3;
      if (gumbel_like(k)) return gumbel_log_density(xi, alpha, x);
      const double t = 1 - k * (x - xi) / alpha;
      if (!(t > 0)) return -k_inf;
      const double y = -std::log(t) / k;
      return -std::log(alpha) - (1 - k) * y - std::exp(-y);
    }
    case Family::lp3: {
      const double mu = d.p1, sigma = d.p2, g = d.p3;
      if (x <= 0) return -k_inf;
      const double z = (std::log10(x) - mu) / sigma;
      if (normal_like(g)) return -0.5 * z * z - k_ln_sqrt_2pi - std::log(sigma) - std::log(x) - k_ln_ln10;
      // There is no Wilson–Hilferty branch here: the density needs only log_gamma(a), not the
      // incomplete gamma function, so the gamma form serves every skew from 1e-4 up.
      const double a = 4 / (g * g);
      const double w = a + 2 * z / g;
      if (w <= 0) return -k_inf;
      // 2/|g| is the stretch from z to w; the last three logarithms carry the density from z back
      // to x.
      return std::log(2 / std::fabs(g)) + (a - 1) * std::log(w) - w - log_gamma(a) - std::log(sigma) - std::log(x) -
             k_ln_ln10;
    }
    case Family::gpd: {
      const double u = d.p1, alpha = d.p2, k = d.p3;
      // Strict, unlike the test in distribution_cdf: fit_gpd keeps a value equal to the threshold,
      // and its density there is finite (-ln alpha), so it must not spoil the AIC.
      if (x < u) return -k_inf;
      double y;
      if (gumbel_like(k)) {
        y = (x - u) / alpha;
      } else {
        const double t = 1 - k * (x - u) / alpha;
        if (!(t > 0)) return -k_inf;
        y = -std::log(t) / k;
      }
      return -std::log(alpha) - (1 - k) * y;
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double distribution_quantile(const FittedDistribution& d, double p) {
  // Keeps the logarithms and powers below finite when p is exactly 0 or 1, as a random draw or a
  // huge return period may make it.
  p = std::clamp(p, 1e-12, 1 - 1e-12);
  switch (d.family) {
    case Family::gumbel:
      return gumbel_quantile(d.p1, d.p2, p);
    case Family::gev: {
      const double xi = d.p1, alpha = d.p2, k = d.p3;
      if (gumbel_like(k)) return gumbel_quantile(xi, alpha, p);
      return xi + (alpha / k) * (1 - std::pow(-std::log(p), k));
    }
    case Family::lp3: {
      const double mu = d.p1, sigma = d.p2, g = d.p3;
      double factor;
      if (normal_like(g)) {
        factor = normal_quantile(p);
      } else if (wilson_hilferty(g)) {
        const double u = normal_quantile(p);
        const double c = 1 + g * u / 6 - g * g / 36;
        factor = (2 / g) * (c * c * c - 1);
      } else {
        const double a = 4 / (g * g);
        // A negative skew mirrors the gamma variable, so its lower tail supplies the upper tail of
        // x. The second clamp is needed because 1 - p can round to just outside the range.
        const double q = g > 0 ? p : std::clamp(1 - p, 1e-12, 1 - 1e-12);
        // Solves w = a + 2z/g for z, the reverse of the step in distribution_cdf.
        factor = g * gamma_quantile(q, a) / 2 - 2 / g;
      }
      return std::pow(10.0, mu + sigma * factor);
    }
    case Family::gpd: {
      const double u = d.p1, alpha = d.p2, k = d.p3;
      if (gumbel_like(k)) return u - alpha * std::log(1 - p);
      return u + (alpha / k) * (1 - std::pow(1 - p, k));
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double ks_distance(const FittedDistribution& d, const std::vector<double>& sample) {
  if (sample.empty()) return 0;
  std::vector<double> sorted = sample;
  std::sort(sorted.begin(), sorted.end());
  const double n = static_cast<double>(sorted.size());
  double best = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const double f = distribution_cdf(d, sorted[i]);
    const double term =
        std::max(std::fabs(f - static_cast<double>(i) / n), std::fabs(f - static_cast<double>(i + 1) / n));
    if (std::isnan(term)) continue;
    best = std::max(best, term);
  }
  return best;
}

namespace {
// Tests for exactly 0, the value fit_gpd stores for its exponential case. A tiny nonzero shape
// keeps the generalized Pareto name and parameter count, although the functions above use the
// exponential formula for it.
bool exponential(const FittedDistribution& d) { return d.family == Family::gpd && d.p3 == 0; }
}  // namespace

std::string distribution_label(const FittedDistribution& d) {
  switch (d.family) {
    case Family::gumbel:
      return "Gumbel";
    case Family::gev:
      return "GEV";
    case Family::lp3:
      return "Log-Pearson III";
    case Family::gpd:
      return exponential(d) ? "Exponential" : "Generalized Pareto";
  }
  return "";
}

std::string distribution_id(const FittedDistribution& d) {
  switch (d.family) {
    case Family::gumbel:
      return "gumbel";
    case Family::gev:
      return "gev";
    case Family::lp3:
      return "lp3";
    case Family::gpd:
      return exponential(d) ? "exponential" : "gpd";
  }
  return "";
}

// Enters the AIC as 2 per parameter, so an exponential pays 2 where the full generalized Pareto
// pays 4.
int parameter_count(const FittedDistribution& d) {
  switch (d.family) {
    case Family::gumbel:
      return 2;
    case Family::gev:
      return 3;
    case Family::lp3:
      return 3;
    case Family::gpd:
      return exponential(d) ? 1 : 2;
  }
  return 0;
}

}  // namespace qm::frequency
