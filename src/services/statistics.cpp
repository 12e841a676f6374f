#include "services/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::statistics {

std::optional<double> kling_gupta_efficiency(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  if (n < 2) return std::nullopt;
  double so = 0, ss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    so += o[i];
    ss += s[i];
  }
  const double mo = so / static_cast<double>(n), ms = ss / static_cast<double>(n);
  double sos = 0, soo = 0, sss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = o[i] - mo, b = s[i] - ms;
    sos += a * b;
    soo += a * a;
    sss += b * b;
  }
  if (soo == 0 || sss == 0 || mo == 0) return std::nullopt;
  const double var_o = soo / static_cast<double>(n);
  if (var_o == 0) return std::nullopt;
  const double r = sos / (std::sqrt(soo) * std::sqrt(sss));
  const double var_s = sss / static_cast<double>(n);
  const double alpha = std::sqrt(var_s) / std::sqrt(var_o);
  const double beta = ms / mo;
  return 1.0 - std::sqrt(((r - 1) * (r - 1) + (alpha - 1) * (alpha - 1)) + (beta - 1) * (beta - 1));
}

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
  double sum = 0;
  for (double v : lo) sum += v;
  const double mean = sum / static_cast<double>(lo.size());
  double sse = 0, sst = 0;
  for (std::size_t i = 0; i < lo.size(); ++i) {
    sse += (lo[i] - ls[i]) * (lo[i] - ls[i]);
    sst += (lo[i] - mean) * (lo[i] - mean);
  }
  if (sst == 0) return std::nullopt;
  return 1.0 - sse / sst;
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
  double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
  for (double v : values) {
    sum += v;
    if (std::isnan(v)) continue;
    if (std::isnan(lo) || v < lo) lo = v;
    if (std::isnan(hi) || v > hi) hi = v;
  }
  const double mean = sum / static_cast<double>(values.size());
  out["mean"] = num(mean);
  out["min"] = num(lo);
  out["max"] = num(hi);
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
