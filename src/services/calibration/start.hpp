// Starting a calibration: its checks, the workspace, the first record, the
// registry entry and the session task (start_calibration and the checks
// sensitivity analyses share are declared in services/calibration.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "services/calibration.hpp"

namespace qm::calibration {

// The ordinal of an observation pair id ("pair-<n>" -> n), or none.
std::optional<std::size_t> pair_ordinal(const std::string& pair_id);

// Whether the starting point equals the model's current values.
bool start_matches_model(const TrialContext& context, const std::vector<CalibrationDimension>& dimensions,
                         const std::vector<double>& values);

}  // namespace qm::calibration
