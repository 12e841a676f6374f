// Starting a calibration: the request body, its checks, the workspace, the
// first record, the registry entry and the session task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/calibration/dimension.hpp"
#include "services/calibration/records.hpp"
#include "services/calibration/workspace.hpp"
#include "util/json.hpp"

namespace qm {
struct AppState;
class ProjectStore;
}  // namespace qm

namespace qm::calibration {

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
// The ordinal of an observation pair id ("pair-<n>" -> n), or none.
std::optional<std::size_t> pair_ordinal(const std::string& pair_id);

// Refuses (BadRequest naming `objective_function`) an upper-cased objective
// no trial computes. A trial scores the per-run metrics of the metric
// catalogue and MULTI (the mean of NSE and KGE).
void check_trial_objective(const std::string& objective);
// The ordinal of the requested pair, none for the default pair. Refuses
// (BadRequest naming `calibration_pair_id`) an id that is not one of the
// project's observation pairs.
std::optional<std::size_t> check_calibration_pair(const ProjectStore& store, const std::string& project_id,
                                                  const std::optional<std::string>& pair_id);

// Reads the body's value. Throws JsonError whose message starts with the
// path of the faulty value ("parameters[1].min_value: ...").
CalibrationStart read_calibration_start(const json::Parsed& parsed);

// Whether the starting point equals the model's current values.
bool start_matches_model(const TrialContext& context, const std::vector<CalibrationDimension>& dimensions,
                         const std::vector<double>& values);

// Starts the session and answers its live view. Throws ApiError.
Json start_calibration(const AppState& state, const CalibrationStart& request);

}  // namespace qm::calibration
