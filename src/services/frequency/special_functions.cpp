// Special functions of the distributions: log-gamma, the regularized lower
// incomplete gamma function and its inverse, the normal quantile.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <boost/math/special_functions/gamma.hpp>

#include "services/frequency.hpp"

namespace qm::frequency {

// Below 0.5 the reflection formula is used; 1 - x is then above 0.5, so the recursion goes one
// level deep. The rest stays in logarithms because the gamma function itself overflows a double
// from about 172 on.
double log_gamma(double x) {
  if (x < 0.5) return std::log(std::fabs(std::numbers::pi / std::sin(std::numbers::pi * x))) - log_gamma(1 - x);
  static constexpr double k_c[] = {676.5203681218851,    -1259.1392167224028,  771.3234287776531,
                                   -176.6150291621406,   12.507343278686905,   -0.13857109526572012,
                                   9.984369578019572e-6, 1.5056327351493116e-7};
  const double y = x - 1;
  const double t = y + 7.5;
  double s = 0.9999999999998099;
  for (int i = 0; i < 8; ++i) s += k_c[i] / (y + (i + 1));
  return 0.9189385332046727 + (y + 0.5) * std::log(t) - t + std::log(s);
}

// Picks the expansion that converges quickly: the power series for x < a + 1, the continued
// fraction for the upper tail otherwise. Both share the prefactor l, kept as a logarithm so that
// large shapes do not overflow.
double regularized_lower_gamma(double a, double x) {
  if (x <= 0) return 0;
  const double l = a * std::log(x) - x - log_gamma(a);
  double result;
  if (x < a + 1) {
    double ap = a, term = 1 / a, sum = term;
    for (int i = 0; i < 1000; ++i) {
      ap += 1;
      term = term * x / ap;
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-15) break;
    }
    result = std::exp(std::log(sum) + l);
  } else {
    // Lentz's method: c and d are running ratios whose product updates h. The values 1e300 and
    // 1e-300 stand in where a ratio would divide by zero.
    double b = x + 1 - a, c = 1e300, d = 1 / b, h = d;
    for (int i = 1; i <= 999; ++i) {
      const double an = -i * (i - a);
      b += 2;
      d = an * d + b;
      d = std::fabs(d) < 1e-300 ? 1e300 : 1 / d;
      c = b + an / c;
      if (std::fabs(c) < 1e-300) c = 1e-300;
      h *= c * d;
      if (std::fabs(c * d - 1) < 1e-15) break;
    }
    // The fraction gives the upper tail, hence the complement. Rounding can push it slightly below
    // 0 here, or above 1 on the return.
    result = std::max(0.0, 1 - std::exp(l) * h);
  }
  return std::min(result, 1.0);
}

double gamma_quantile(double q, double a) {
  // Boost's inverse (a good first guess refined by Halley steps) takes a few
  // evaluations where halving an interval took dozens: large shapes, the
  // small skews of log-Pearson III, made the bootstrap slow.
  using namespace boost::math::policies;
  using quiet = policy<domain_error<ignore_error>, overflow_error<ignore_error>, evaluation_error<ignore_error>>;
  // The ends are settled before Boost is called; a NaN in either argument also gives 0. The
  // ignore_error policies above make Boost return a value where it would throw by default.
  if (!(a > 0) || !(q > 0)) return 0;
  if (q >= 1) return std::numeric_limits<double>::infinity();
  return boost::math::gamma_p_inv(a, q, quiet());
}

double acklam_normal_quantile(double p) {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  constexpr double p_low = 0.02425, p_high = 1 - p_low;
  // Three regions: the tails use a ratio in sqrt(-2 ln p), the middle an odd function of p - 0.5.
  // The upper tail mirrors the lower with 1 - p and a changed sign. p must lie strictly between 0
  // and 1, which normal_quantile ensures.
  if (p < p_low) {
    const double q = std::sqrt(-2 * std::log(p));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  if (p <= p_high) {
    const double q = p - 0.5, r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  const double q = std::sqrt(-2 * std::log(1 - p));
  return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
         ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
}

// P gives the probability within |x| of 0, and the sign places half of it on the proper side. For
// x = 1.96 it is 0.95, so the result is 0.975; x = 0 gives exactly 0.5.
double normal_cdf(double x) {
  const double sign = x > 0 ? 1 : x < 0 ? -1 : 0;
  return 0.5 * (1 + sign * regularized_lower_gamma(0.5, x * x / 2));
}

double normal_quantile(double p) {
  p = std::clamp(p, 1e-15, 1 - 1e-15);
  const double x = acklam_normal_quantile(p);
  const double e = normal_cdf(x) - p;
  // The error in probability divided by the normal density at x, which is a Newton step; the
  // denominator in the return adds the curvature term that makes it a Halley step.
  const double u = e * 2.5066282746310002 * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

}  // namespace qm::frequency
