// Descriptive statistics of one series and the performance summary of a pair.
#include <algorithm>
#include <cmath>

#include "services/statistics.hpp"

namespace qm::statistics {

Json descriptive_stats(const std::vector<double>& values) {
  const std::size_t n = values.size();
  Json out = Json::object();
  out["count"] = n;
  if (n == 0) {
    for (const char* key : {"mean", "median", "std", "min", "max", "q25", "q75", "skew", "kurtosis"})
      out[key] = nullptr;
    return out;
  }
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
  m2 /= nd;

  Json skew = nullptr, kurtosis = nullptr;
  if (n >= 2) {
    if (m2 <= 0) {
      skew = 0.0;
      kurtosis = 0.0;
    } else if (n >= 3) {
      double m3 = 0;
      for (double v : values) m3 += ((v - mean) * (v - mean)) * (v - mean);
      m3 /= nd;
      skew = std::sqrt((nd - 1) * nd) * (m3 / std::pow(m2, 1.5)) / (nd - 2);
      if (n >= 4) {
        double m4 = 0;
        for (double v : values) m4 += ((v - mean) * (v - mean)) * ((v - mean) * (v - mean));
        m4 /= nd;
        const double g2 = m4 / (m2 * m2) - 3;
        kurtosis = (nd - 1) * ((nd + 1) * g2 + 6) / ((nd - 2) * (nd - 3));
      }
    }
  }
  out["mean"] = constant ? values[0] : mean;
  out["median"] = interpolated_quantile(sorted, 0.5);
  out["std"] = n >= 2 ? Json(std::sqrt(m2 * nd / (nd - 1))) : Json(nullptr);
  out["min"] = sorted.front();
  out["max"] = sorted.back();
  out["q25"] = interpolated_quantile(sorted, 0.25);
  out["q75"] = interpolated_quantile(sorted, 0.75);
  out["skew"] = skew;
  out["kurtosis"] = kurtosis;
  return out;
}

Json performance_summary(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  auto opt = [](const std::optional<double>& v) -> Json { return v ? Json(*v) : Json(nullptr); };
  std::optional<double> r;
  if (n >= 2) r = correlation(pair_moments(o, s, n));
  Json metrics = Json::object();
  metrics["NSE"] = opt(nash_sutcliffe(o, s, n));
  metrics["KGE"] = opt(kling_gupta_efficiency(o, s));
  metrics["RMSE"] = opt(root_mean_square_error(o, s, n));
  metrics["PBIAS"] = opt(percent_bias(o, s, n));
  metrics["R2"] = r ? Json(*r * *r) : Json(nullptr);
  metrics["Correlation"] = opt(r);
  Json out = Json::object();
  out["aligned_count"] = n;
  out["metrics"] = std::move(metrics);
  if (n >= 2 && (all_equal(o, n) || all_equal(s, n)))
    out["note"] = std::string("The ") + (all_equal(o, n) ? "observed" : "simulated") +
                  " values are all equal, so the scores that compare spreads (NSE, R2, Correlation, KGE) are not "
                  "defined.";
  return out;
}

}  // namespace qm::statistics
