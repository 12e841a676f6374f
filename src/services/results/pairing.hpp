// Pairing observed with simulated series, and the stored pair overrides.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/results.hpp"

namespace qm::project_store {
class ProjectStore;
}

namespace qm::results {

std::string pairing_key(std::string_view column);
std::vector<std::string> list_simulated_columns(const SeriesList& list);

struct PairChoice {
  std::size_t ordinal = 0;
  std::string pair_id;
  const HydrographSeries* observed = nullptr;
  const HydrographSeries* simulated = nullptr;  // null: unpaired
  std::string source = "auto";                  // "override" or "auto"
};
// One choice per observed series. An override applies only while its
// observed name (when stored) still names this pair's observed series.
std::vector<PairChoice> pair_observed_series(const SeriesList& list, const PairOverrides& overrides);
// The first pair with at least one scoring point (null pair when none).
std::optional<PairChoice> default_pair(const SeriesList& list, const PairOverrides& overrides,
                                       const ScoringContext* context);

inline constexpr const char* k_overrides_file = "performance-pair-overrides.json";
std::string serialize_pair_overrides(const PairOverrides& overrides);

// Validates and writes one override change; the lock guards only the rewrite.
void write_pair_override(const project_store::ProjectStore& store, const std::string& project_id,
                         const std::string& pair_id, const std::optional<std::string>& simulated_column,
                         std::mutex* rewrite_lock);

}  // namespace qm::results
