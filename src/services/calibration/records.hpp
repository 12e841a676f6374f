// The records of a calibration: one requested parameter (CalibParam), one
// evaluated trial (HistoryEntry) and the session (CalibrationSession), with
// their stored JSON forms and the session file's reader and writer; and the
// typed answers of the calibration operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/time.hpp"

namespace qm::project_store {
class ProjectStore;
}

namespace qm::calibration {

struct CalibParam {
  std::string name;
  double lower = 0.0;
  double upper = 0.0;
  std::optional<double> initial;
  std::optional<std::string> transform;
};

struct HistoryEntry {
  std::uint32_t iteration = 0;
  std::optional<double> objective_value;
  std::optional<double> score;
  std::optional<double> best_objective;
  bool improved = false;
  Json parameters = Json::object();
  Json metrics = Json::object();
  std::optional<std::string> error;
  Timestamp at{};
};

struct CalibrationSession {
  std::string calibration_id;
  std::string project_id;
  std::string status;
  std::string algorithm;
  Json algorithm_settings = Json::object();
  std::string objective_function;
  std::string engine;
  std::uint32_t current_iteration = 0;
  std::uint32_t max_iterations = 0;
  std::optional<double> best_objective;
  std::optional<double> best_score;
  Json best_parameters = Json::object();
  Json best_metrics = Json::object();
  std::vector<CalibParam> parameters;
  std::vector<HistoryEntry> history;
  std::optional<std::string> message;
  std::optional<std::string> rvp_file;
  bool parameters_applied = false;
  std::uint32_t failed_evaluations = 0;
  std::optional<double> baseline_objective;
  Json baseline_metrics = Json::object();
  Json parameter_modes = Json::object();
  Timestamp created_at{};
  Timestamp updated_at{};
  // The observation pair the trials score ("pair-<n>"); written only when set.
  std::optional<std::string> calibration_pair;
  // Never stored: the first evaluation is the model's own current values.
  bool start_is_baseline = false;
};

// A session as the start and the registry show it: its live record, or
// only its id when the record is not (or no longer) in the registry.
struct LiveCalibrationView {
  std::string calibration_id;
  std::optional<CalibrationSession> session;
};

// The best set written into the project's .rvp.
struct AppliedParameters {
  std::string path;                        // the .rvp written
  std::optional<std::string> backup_path;  // none when nothing changed
  std::size_t values_changed = 0;
  std::string message;
};

// One observed series of the last run with the simulated column of its gauge.
struct ObservationPair {
  std::string pair_id;  // "pair-<n>"
  std::string label;
  std::string observation_type;  // "discharge"
  std::string subbasin_id;
  std::string observed_label;
  std::string observed_source;  // "project_input" or "hydrographs"
  std::optional<std::string> observed_file;
  std::size_t observed_count = 0;
  std::optional<std::string> simulated_label;
  bool ready = false;
};

struct ObservationPairs {
  std::vector<ObservationPair> pairs;
  std::optional<std::string> default_pair_id;
  // Set when there is no pair.
  std::optional<std::string> message;
};

// The pair a calibration scores by default, or none with the pairs' message.
struct ObservedDataPreview {
  std::optional<ObservationPair> pair;
  std::optional<std::string> message;
};

// "running", "starting" and "stopping".
bool is_active_calibration_status(std::string_view status);

// Readers of the two element records. `path` names the value in messages
// ("parameters[1]"; empty at the root) and `pointer` is its JSON pointer in
// `parsed` (for repeated keys). Throw JsonError (syntax = false).
CalibParam read_calib_param(const Json& value, const std::string& path, const json::Parsed* parsed,
                            const std::string& pointer);
HistoryEntry read_history_entry(const Json& value, const std::string& path, const json::Parsed* parsed,
                                const std::string& pointer);

Json calib_param_json(const CalibParam& param);
Json serialize_history_entry(const HistoryEntry& entry);
Json calibration_session_json(const CalibrationSession& session);

// The file's text: compact, all 24 keys in order, no final newline.
std::string write_calibration_session(const CalibrationSession& session);
// Parses a session file. Throws JsonError ending with the position.
CalibrationSession read_calibration_session(std::string_view bytes);

// Writes the session to registry/<project_id>/calibrations/<id>.json. Never
// throws; a failure is logged and leaves the previous file as it was.
void save_calibration_session(const project_store::ProjectStore& store, const CalibrationSession& session);
// The name of a session's record lock (ProjectStore::lock_record), held by
// the routes that load, change and save or delete a stored session.
inline std::string calibration_record_lock_key(const std::string& calibration_id) {
  return "calibration/" + calibration_id;
}

}  // namespace qm::calibration
