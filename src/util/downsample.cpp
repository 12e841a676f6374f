/*
 * Reduces a series to the indices worth drawing. It splits the points into equal stretches,
 * gathers each stretch's first point and every series' extremes, then sorts and removes
 * duplicates.
 */
#include "util/downsample.hpp"

#include <algorithm>
#include <cmath>

namespace qm {

std::vector<std::size_t> downsample_minmax_indices(std::size_t n,
                                                   const std::vector<const std::vector<std::optional<double>>*>& series,
                                                   std::size_t budget) {
  std::vector<std::size_t> out;
  const std::size_t limit = std::max<std::size_t>(budget, 2);
  if (n <= limit) {
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i;
    return out;
  }
  const std::size_t k = std::max<std::size_t>(series.size(), 1);
  // A stretch yields up to 2k + 1 indices. With n = 100, one series and budget 10 there are 10 / 3
  // = 3 stretches of (100 + 2) / 3 = 34 points, starting at 0, 34 and 68, so at most 10 indices.
  const std::size_t buckets = std::max<std::size_t>(budget / (2 * k + 1), 1);
  const std::size_t size = (n + buckets - 1) / buckets;
  out.reserve(buckets * (2 * k + 1) + 1);
  for (std::size_t t = 0; t < n; t += size) {
    const std::size_t end = std::min(t + size, n);
    out.push_back(t);
    for (const auto* values : series) {
      // A series may be shorter than n; its missing tail adds nothing.
      const std::size_t stop = std::min(end, values->size());
      std::optional<std::size_t> lo, hi;
      double lo_value = 0, hi_value = 0;
      for (std::size_t j = t; j < stop; ++j) {
        const auto& v = (*values)[j];
        if (!v || !std::isfinite(*v)) continue;
        // Strict comparisons keep the first of equal values.
        if (!lo || *v < lo_value) lo = j, lo_value = *v;
        if (!hi || *v > hi_value) hi = j, hi_value = *v;
      }
      if (lo) {
        out.push_back(*lo);
        out.push_back(*hi);
      }
    }
  }
  out.push_back(n - 1);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace qm
