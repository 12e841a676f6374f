// Accepting a calibration: the best parameter set written into the
// project's own .rvp, after a backup of the file.
#pragma once

#include <filesystem>
#include <string>

#include "util/json.hpp"

namespace qm {
class ProjectStore;
class CalibrationRegistry;
struct ModelFileLock;
}  // namespace qm

namespace qm::calibration {

// {"applied", "path", "backup_path", "values_changed", "message"}. Holds the
// model-file lock from reading the .rvp to writing it. Throws ApiError.
Json apply_best_parameters(CalibrationRegistry& registry, const ProjectStore& store, ModelFileLock& lock,
                           const std::string& calibration_id);

// A path in `folder` that does not exist yet: name.<UTC stamp>.bak, then
// name.<stamp>-2.bak and so on.
std::filesystem::path backup_file_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace qm::calibration
