// Thinning a long series to a point budget for drawing, keeping the lowest
// and highest value of every stretch: the report charts, the water-balance
// chart and the scenario comparison's hydrographs draw their lines from it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace qm {

// The ascending, distinct indices of the first n points to keep: the first
// and last point, and of each stretch of points its first point and the
// points of the lowest and highest finite value of every series (budget /
// (2 * series + 1) stretches, at least one; all n points when n fits the
// budget, which counts as at least 2).
std::vector<std::size_t> downsample_minmax_indices(std::size_t n,
                                                   const std::vector<const std::vector<std::optional<double>>*>& series,
                                                   std::size_t budget);

}  // namespace qm
