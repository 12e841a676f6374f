// Calibration sessions: the one header other areas include. It holds the
// registry of live sessions (each with its record behind a lock and its
// cancel handle), the operations the routes call with their typed answers,
// and the trial workspace and trial that sensitivity analyses share. The
// rest of calibration lives in services/calibration/: records, parameters,
// trial workspace and runs, recording, searches, the session task, the
// store, starting and accepting; the JSON of the answers is in
// services/calibration/encoding.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/calibration/dimension.hpp"
#include "services/calibration/records.hpp"
#include "services/calibration/workspace.hpp"
#include "services/rvp_params.hpp"
#include "util/cancel.hpp"
#include "util/concurrent_map.hpp"
#include "util/json.hpp"

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm {

class SettingsStore;
struct ModelFileLock;

}  // namespace qm

namespace qm::calibration {

// The live record of one session. Every reader and writer holds `mu`.
struct LiveSession {
  std::mutex mu;
  CalibrationSession record;
  // Set when the session was deleted while it ran: nothing saves it again.
  bool deleted = false;
  // The record's saves (calibration/session_saves.hpp), under `mu`: a save
  // step is waiting; when the last save took its copy; the final record is
  // saved, and no later step writes again.
  bool save_scheduled = false;
  std::chrono::steady_clock::time_point last_save{};
  bool final_saved = false;
  // Held across one save's copy and write, on the blocking pool only, so
  // that saves reach the file in the order their copies were taken.
  std::mutex save_mu;
};

struct LiveCalibration {
  std::shared_ptr<LiveSession> session;
  std::shared_ptr<CancelHandle> cancel;
};

class CalibrationRegistry {
 public:
  // Live sessions by calibration id.
  ConcurrentMap<std::shared_ptr<LiveCalibration>> live;
  // True while a live session of the project is running, starting or stopping.
  bool project_has_active_calibration(const std::string& project_id) const;
};

std::shared_ptr<CalibrationRegistry> new_calibration_registry();
// Sets every live calibration's cancel flag and wakes its waiters; removes nothing.
void cancel_all_calibrations(CalibrationRegistry& registry);

// --- the sessions (store.cpp) ---

// The live copy, else the stored file (a session still marked active reads
// as "interrupted"). Only canonical UUID v4 ids name sessions, and a file
// counts only in the folder of its own project. Throws ApiError: NotFound
// "Calibration not found", Internal "Corrupt calibration session: ...", Io.
CalibrationSession load_calibration_session(const CalibrationRegistry& registry,
                                            const project_store::ProjectStore& store,
                                            const std::string& calibration_id);

// The live session, or only its id while it is not in the registry.
LiveCalibrationView live_calibration_view(const CalibrationRegistry& registry, const std::string& calibration_id);

// A project's sessions, newest first; unreadable and corrupt files are left
// out (logged).
std::vector<CalibrationSession> list_calibration_sessions(const CalibrationRegistry& registry,
                                                          const project_store::ProjectStore& store,
                                                          const std::string& project_id);

// Asks a live session to stop after its current Raven run; answers its record.
CalibrationSession stop_calibration(const CalibrationRegistry& registry, const project_store::ProjectStore& store,
                                    const std::string& calibration_id);

// Cancels a live session, removes it from the registry, deletes its file
// and its scratch folder.
void delete_calibration_session(CalibrationRegistry& registry, const project_store::ProjectStore& store,
                                const std::string& calibration_id);

// The session's evaluations in order.
std::vector<HistoryEntry> calibration_history(const CalibrationRegistry& registry,
                                              const project_store::ProjectStore& store,
                                              const std::string& calibration_id);

// --- accepting (accept.cpp) ---

// Writes the best set into the project's .rvp after a backup of the file.
// Holds the model-file lock from reading the .rvp to writing it. Throws
// ApiError.
AppliedParameters apply_best_parameters(CalibrationRegistry& registry, const project_store::ProjectStore& store,
                                        ModelFileLock& lock, const std::string& calibration_id);

// --- observation pairs (pairs.cpp) ---

ObservationPairs observation_pairs(const project_store::ProjectStore& store, const std::string& project_id);
// The default pair, or none with the pairs' message.
ObservedDataPreview preview_observed_data(const project_store::ProjectStore& store, const std::string& project_id);

// --- parameters (parameters.cpp) ---

// Throws ApiError::bad_request "Not found in <rvp_file>: a, b" naming the
// requested parameters without a numeric cell (other than blanks) in the
// copied .rvp.
void check_parameters_in_rvp(const TrialContext& context, const std::vector<CalibParam>& requested);

struct ResolvedParameters {
  std::vector<CalibrationDimension> dimensions;  // in request order
  Json parameter_modes = Json::object();
};
// Fills context.class_expansions for the class-wide parameters.
ResolvedParameters resolve_calibration_parameters(TrialContext& context, const std::vector<CalibParam>& requested);

// Initial value, else the .rvp's value, else the middle; clamped.
std::vector<double> initial_parameter_values(const TrialContext& context,
                                             const std::vector<CalibrationDimension>& dimensions);

// The calibratable parameter groups of a project's .rvp.
std::vector<rvp_params::ParameterGroupEntry> list_calibration_parameters(const project_store::ProjectStore& store,
                                                                         const std::string& project_id);

// --- starting (start.cpp) ---

struct CalibrationStart {
  std::string project_id;
  std::optional<std::string> method;
  std::optional<std::string> algorithm;
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::string> objective_function;
  std::optional<std::vector<CalibParam>> parameters;
  std::optional<Json> algorithm_settings;
  // The observation pair to score ("pair-<n>"); none: the default pair.
  std::optional<std::string> calibration_pair_id;
};

// A JSON integer from 0 to 4294967295, or none for an absent or null value;
// anything else fails the reader with the field's message.
std::optional<std::uint32_t> read_u32(json::RecordReader& reader, std::string_view key);

// Refuses (BadRequest naming `objective_function`) an upper-cased objective
// no trial computes. A trial scores the per-run metrics of the metric
// catalogue and MULTI (the mean of NSE and KGE).
void check_trial_objective(const std::string& objective);
// The ordinal of the requested pair, none for the default pair. Refuses
// (BadRequest naming `calibration_pair_id`) an id that is not one of the
// project's observation pairs.
std::optional<std::size_t> check_calibration_pair(const project_store::ProjectStore& store,
                                                  const std::string& project_id,
                                                  const std::optional<std::string>& pair_id);

// Starts the session and answers its live view. Throws ApiError.
LiveCalibrationView start_calibration(const SettingsStore& settings,
                                      std::shared_ptr<project_store::ProjectStore> projects,
                                      std::shared_ptr<CalibrationRegistry> registry, const CalibrationStart& request);

// --- one trial (trial.cpp) ---

struct TrialOutcome {
  std::optional<double> objective_value;
  Json metrics = Json::object();  // metric name -> value; empty unless scored
  std::optional<std::string> error;
  bool cancelled = false;
};

// When a trial gives its run slot back: as soon as Raven has ended, or once
// the run has been scored too.
enum class SlotRelease { after_run, after_scoring };

// Never throws: every failure is an outcome with an error text. The values
// are (requested name, value in model units), applied in order to a fresh
// copy of the loaded .rvp.
boost::asio::awaitable<TrialOutcome> run_trial(const TrialContext& context,
                                               std::vector<std::pair<std::string, double>> values,
                                               std::shared_ptr<CancelHandle> cancel,
                                               SlotRelease release = SlotRelease::after_run);

}  // namespace qm::calibration
