// Accepting a calibration: the best parameter set written into the
// project's own .rvp, after a backup of the file (apply_best_parameters,
// declared in services/calibration.hpp).
#pragma once

#include <filesystem>
#include <string>

#include "services/calibration.hpp"

namespace qm::calibration {

// A path in `folder` that does not exist yet: name.<UTC stamp>.bak, then
// name.<stamp>-2.bak and so on.
std::filesystem::path backup_file_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace qm::calibration
