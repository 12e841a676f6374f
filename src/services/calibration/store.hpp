// The calibration session store: one file per session in the project's
// record folder, the live copies of running sessions in the registry, and
// the view through which the interface sees a session.
#pragma once

#include <filesystem>
#include <string>

#include "services/calibration/records.hpp"
#include "util/json.hpp"

namespace qm {
class ProjectStore;
class CalibrationRegistry;
}  // namespace qm

namespace qm::calibration {

inline constexpr const char* k_interrupted_message =
    "The app stopped while this calibration was running. Best parameters so far are kept.";
// A stop ends the running Raven process at once; the session then ends
// with the best parameters found so far.
inline constexpr const char* k_stopping_message = "Stopping: the current Raven run is ended now. Best parameters so far are kept\u2026";

// registry/<project_id>/calibrations, created. Throws ApiError ("Project not
// found", Io).
std::filesystem::path calibration_sessions_folder(const ProjectStore& store, const std::string& project_id);

// The view of one record: 28 keys in a fixed order.
Json calibration_session_view(const CalibrationSession& session);

// The live session's view, or {"calibration_id", "status": "starting"}.
Json live_calibration_view(const CalibrationRegistry& registry, const std::string& calibration_id);

// {"sessions": [view + "history_length"]}, newest first; unreadable and
// corrupt files are left out (logged).
Json list_calibration_sessions(const CalibrationRegistry& registry, const ProjectStore& store,
                               const std::string& project_id);

// The live copy, else the stored file (a session still marked active reads
// as "interrupted"). Only canonical UUID v4 ids name sessions, and a file
// counts only in the folder of its own project. Throws ApiError: NotFound
// "Calibration not found", Internal "Corrupt calibration session: ...", Io.
CalibrationSession load_calibration_session(const CalibrationRegistry& registry, const ProjectStore& store,
                                            const std::string& calibration_id);

// Asks a live session to stop after its current Raven run; answers its view.
Json stop_calibration(const CalibrationRegistry& registry, const ProjectStore& store,
                      const std::string& calibration_id);

// Cancels a live session, removes it from the registry, deletes its file
// and its scratch folder.
void delete_calibration_session(CalibrationRegistry& registry, const ProjectStore& store,
                                const std::string& calibration_id);

// {"history": [...]}.
Json calibration_history(const CalibrationRegistry& registry, const ProjectStore& store,
                         const std::string& calibration_id);

// "{:.4}" of a number.
std::string four_decimals(double value);

}  // namespace qm::calibration
