// Ensemble statistics: per time step the mean of the members and a band of
// two order statistics placed symmetrically.
#include <algorithm>
#include <cmath>

#include "services/statistics.hpp"

namespace qm::statistics {

EnsembleSummary ensemble_summary(const std::vector<std::vector<double>>& members) {
  const std::size_t m = members.size();
  std::size_t steps = 0;
  if (m > 0) {
    steps = members[0].size();
    for (const auto& member : members) steps = std::min(steps, member.size());
  }
  // The same number of members is left out at each end: ⌊0.05 m⌋.
  const auto low = static_cast<std::size_t>(std::floor(static_cast<double>(m) * 0.05));
  const std::size_t high = m > 0 ? m - 1 - low : 0;
  std::vector<double> mean(steps), q05(steps), q95(steps), at(m);
  for (std::size_t t = 0; t < steps; ++t) {
    for (std::size_t k = 0; k < m; ++k) at[k] = members[k][t];
    std::sort(at.begin(), at.end());
    double sum = 0;
    for (double v : at) sum += v;
    mean[t] = sum / static_cast<double>(m);
    q05[t] = at[low];
    q95[t] = at[high];
  }
  return {std::move(mean), std::move(q05), std::move(q95), m};
}

}  // namespace qm::statistics
