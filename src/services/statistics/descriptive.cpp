// Descriptive statistics of one series and the performance summary of a pair.
#include <algorithm>
#include <cmath>

#include "services/statistics.hpp"

namespace qm::statistics {

// Each measure is set only when there are enough values for it: standard deviation from 2, skew
// from 3, kurtosis from 4. An empty series gives just its count.
DescriptiveStats descriptive_stats(const std::vector<double>& values) {
  const std::size_t n = values.size();
  DescriptiveStats out;
  out.count = n;
  if (n == 0) return out;
  const double nd = static_cast<double>(n);
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / nd;
  std::vector<double> sorted = values;
  std::stable_sort(sorted.begin(), sorted.end());
  // All values equal: no spread, whatever rounding the mean brought in.
  const bool constant = all_equal(values);
  double m2 = 0;
  if (!constant)
    for (double v : values) m2 += (v - mean) * (v - mean);
  // This is the variance over n; the standard deviation below rescales it by n / (n - 1).
  m2 /= nd;

  std::optional<double> skew, kurtosis;
  if (n >= 2) {
    // Without spread both are set to 0, which also keeps the divisions by m2 below from dividing
    // by zero.
    if (m2 <= 0) {
      skew = 0.0;
      kurtosis = 0.0;
    } else if (n >= 3) {
      double m3 = 0;
      for (double v : values) m3 += ((v - mean) * (v - mean)) * (v - mean);
      m3 /= nd;
      // Corrected for sample size, hence the divisor n - 2. The values 0, 0, 3 have m2 = 2 and m3
      // = 2, which gives about 1.73.
      skew = std::sqrt((nd - 1) * nd) * (m3 / std::pow(m2, 1.5)) / (nd - 2);
      if (n >= 4) {
        double m4 = 0;
        for (double v : values) m4 += ((v - mean) * (v - mean)) * ((v - mean) * (v - mean));
        m4 /= nd;
        const double g2 = m4 / (m2 * m2) - 3;
        // Excess kurtosis, also corrected for sample size. The values 1, 2, 3, 4 give g2 = -1.36
        // and a result of -1.2.
        kurtosis = (nd - 1) * ((nd + 1) * g2 + 6) / ((nd - 2) * (nd - 3));
      }
    }
  }
  out.mean = constant ? values[0] : mean;
  out.median = interpolated_quantile(sorted, 0.5);
  if (n >= 2) out.std_dev = std::sqrt(m2 * nd / (nd - 1));
  out.min = sorted.front();
  out.max = sorted.back();
  out.q25 = interpolated_quantile(sorted, 0.25);
  out.q75 = interpolated_quantile(sorted, 0.75);
  out.skew = skew;
  out.kurtosis = kurtosis;
  return out;
}

// A series longer than the other counts only up to the shorter one's length in `aligned_count`. R2
// is the square of the correlation, so it does not show a negative relation.
PerformanceSummary performance_summary(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  std::optional<double> r;
  if (n >= 2) r = correlation(pair_moments(o, s, n));
  PerformanceSummary out;
  out.metrics.nse = nash_sutcliffe(o, s, n);
  out.metrics.kge = kling_gupta_efficiency(o, s);
  out.metrics.rmse = root_mean_square_error(o, s, n);
  out.metrics.pbias = percent_bias(o, s, n);
  if (r) out.metrics.r2 = *r * *r;
  out.metrics.correlation = r;
  out.aligned_count = n;
  // When both series are constant, the note names the observed one.
  if (n >= 2 && (all_equal(o, n) || all_equal(s, n)))
    out.note = std::string("The ") + (all_equal(o, n) ? "observed" : "simulated") +
               " values are all equal, so the scores that compare spreads (NSE, R2, Correlation, KGE) are not "
               "defined.";
  return out;
}

}  // namespace qm::statistics
