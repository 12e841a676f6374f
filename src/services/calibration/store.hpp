// The calibration session store: one file per session in the project's
// record folder and the live copies of running sessions in the registry.
// Its operations are declared in services/calibration.hpp.
#pragma once

#include <filesystem>
#include <string>

#include "services/calibration.hpp"

namespace qm::calibration {

inline constexpr const char* k_interrupted_message =
    "The app stopped while this calibration was running. Best parameters so far are kept.";
// A stop ends the running Raven process at once; the session then ends
// with the best parameters found so far.
inline constexpr const char* k_stopping_message =
    "Stopping: the current Raven run is ended now. Best parameters so far are kept\u2026";

// registry/<project_id>/calibrations, created. Throws ApiError ("Project not
// found", Io).
std::filesystem::path calibration_sessions_folder(const project_store::ProjectStore& store,
                                                  const std::string& project_id);

// "{:.4}" of a number.
std::string four_decimals(double value);

}  // namespace qm::calibration
