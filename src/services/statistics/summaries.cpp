// Summaries of a list of values (count, mean, extremes, deviation),
// quantiles, and numbers written as texts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "services/statistics.hpp"
#include "util/text.hpp"

namespace qm::statistics {

// A NaN carries through to the mean but is passed over for the extremes. NaN also marks "none
// found yet", so an empty or all-NaN list returns NaN for all three results.
MeanAndExtremes mean_and_extremes(std::span<const double> values) {
  double sum = 0;
  double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
  for (double v : values) {
    sum += v;
    if (std::isnan(v)) continue;
    if (std::isnan(lo) || v < lo) lo = v;
    if (std::isnan(hi) || v > hi) hi = v;
  }
  return {sum / static_cast<double>(values.size()), lo, hi};
}

SummaryStats summary_stats(const std::vector<double>& values) {
  auto num = [](double v) -> std::optional<double> {
    if (std::isfinite(v)) return v;
    return std::nullopt;
  };
  SummaryStats out;
  const std::size_t n = values.size();
  // Counts every value, finite or not.
  out.count = n;
  if (n == 0) return out;
  const MeanAndExtremes extent = mean_and_extremes(values);
  const double mean = extent.mean;
  out.mean = num(mean);
  out.min = num(extent.min);
  out.max = num(extent.max);
  if (n == 1) {
    out.stdev = std::nullopt;
  } else if (all_equal(values)) {
    // Set outright, since a rounded mean could leave a small false deviation. Repeated infinities
    // get none.
    if (std::isfinite(values[0])) out.stdev = 0.0;
  } else {
    double ss = 0;
    for (double v : values) ss += (v - mean) * (v - mean);
    const double nd = static_cast<double>(n);
    out.stdev = num(std::sqrt(((ss / nd) * nd) / (nd - 1)));
  }
  return out;
}

// Reads between neighbours at a fractional index: for 10, 20, 40 at 1.25 it returns 20 + 0.25 * 20
// = 25. Clamping keeps both indices inside the list, so a position beyond an end returns that
// end's value.
double value_at_position(const std::vector<double>& v, double h) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (v.size() == 1) return v[0];
  const double fl = std::floor(h), ce = std::ceil(h);
  const auto lo = static_cast<std::size_t>(std::clamp(fl, 0.0, static_cast<double>(v.size() - 1)));
  const auto hi = static_cast<std::size_t>(std::clamp(ce, 0.0, static_cast<double>(v.size() - 1)));
  return v[lo] + (h - fl) * (v[hi] - v[lo]);
}

// The input must already be ascending; this is not checked. For five values p 0.25 is position 1,
// the second smallest.
double interpolated_quantile(const std::vector<double>& sorted, double p) {
  if (sorted.size() <= 1) return value_at_position(sorted, 0);
  return value_at_position(sorted, static_cast<double>(sorted.size() - 1) * p);
}

std::string plain_number(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // Also catches minus zero, which would otherwise be written with its sign.
  if (value == 0) return "0";
  char buf[400];
  // The shortest digits that read back as the same value, without an exponent. Even the smallest
  // doubles need fewer than 400 characters, so the error code is not consulted.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string whole_number(double value) {
  if (!std::isfinite(value)) return plain_number(value);
  return plain_number(std::nearbyint(value));  // the default rounding: halves to even
}

}  // namespace qm::statistics
