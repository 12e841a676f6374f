/*
 * Turns calibration sessions into JSON text and back, and writes that text to the session's file.
 * Reading parses the whole text first, then builds the structs field by field; a record stored as
 * an array is first turned into a keyed object and sent through the same reader again. Writing
 * emits the keys in one fixed order, with null for unset values, and a save turns exceptions into
 * a logged warning. The key tables, readers and writers describe the same fields, so a new field
 * has to be added to all of them together.
 */
#include "services/calibration/records.hpp"

#include <array>
#include <cmath>

#include "services/calibration/store.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/stored_records.hpp"

namespace fs = std::filesystem;

namespace qm::calibration {

namespace {

// A record given as an array: its values in declared order become the
// object of the first keys. Shorter than `needed` or longer than the keys:
// refused, with the value's path and the document's position.
template <std::size_t N>
Json array_as_object(const Json& value, const std::array<const char*, N>& keys, std::size_t needed,
                     const std::string& struct_name, const std::string& path, const json::Parsed* parsed) {
  // Throws, so the code after the two size checks can rely on a length between `needed` and N. The
  // position is the end of the document, or 0 and 0 when no parsed document was given.
  auto refuse = [&](const std::string& message) {
    JsonError e(path.empty() ? message : path + ": " + message, parsed ? parsed->end_line : 0,
                parsed ? parsed->end_column : 0);
    // The text itself parsed well; only the shape of the record is wrong.
    e.syntax = false;
    throw e;
  };
  // For a CalibParam (3 needed, 5 keys) an array of 2 gives "invalid length 2, expected struct
  // CalibParam with 5 elements", 3 to 5 values pass, and 6 are refused by the next check.
  if (value.size() < needed)
    refuse("invalid length " + std::to_string(value.size()) + ", expected struct " + struct_name + " with " +
           std::to_string(N) + " elements");
  if (value.size() > N) refuse("trailing characters");
  Json out = Json::object();
  // Keys past the end of the array are left out rather than set to null: ["k", 0, 10] becomes
  // name, lower and upper, and the reader then finds no initial or transform.
  for (std::size_t i = 0; i < value.size(); ++i) out[keys[i]] = value[i];
  return out;
}

// The order is part of the stored array form: a key inserted in the middle would shift the meaning
// of every later position.
constexpr std::array<const char*, 5> k_param_keys = {"name", "lower", "upper", "initial", "transform"};
constexpr std::array<const char*, 9> k_history_keys = {
    "iteration", "objective_value", "score", "best_objective", "improved", "parameters", "metrics", "error", "at"};
// The optional calibration_pair is not among these keys, so the array form can't carry it and an
// array of 25 values is refused. Only a session stored as an object can name its pair.
constexpr std::array<const char*, 24> k_session_keys = {"calibration_id",
                                                        "project_id",
                                                        "status",
                                                        "algorithm",
                                                        "algorithm_settings",
                                                        "objective_function",
                                                        "engine",
                                                        "current_iteration",
                                                        "max_iterations",
                                                        "best_objective",
                                                        "best_score",
                                                        "best_parameters",
                                                        "best_metrics",
                                                        "parameters",
                                                        "history",
                                                        "message",
                                                        "rvp_file",
                                                        "parameters_applied",
                                                        "failed_evaluations",
                                                        "baseline_objective",
                                                        "baseline_metrics",
                                                        "parameter_modes",
                                                        "created_at",
                                                        "updated_at"};

}  // namespace

// The comparison is exact, so any other text counts as not active, including the end states
// "completed", "failed" and "stopped".
bool is_active_calibration_status(std::string_view status) {
  return status == "running" || status == "starting" || status == "stopping";
}

CalibParam read_calib_param(const Json& value, const std::string& path, const json::Parsed* parsed,
                            const std::string& pointer) {
  // Recurses once at most, because the converted value is an object. The parsed document is not
  // passed on: the keys of the converted object don't exist in its text, so there are no repeated
  // keys to look up there.
  if (value.is_array())
    return read_calib_param(array_as_object(value, k_param_keys, 3, "CalibParam", path, parsed), path, nullptr,
                            pointer);
  json::StoredRecordReader r(value, "CalibParam", parsed, pointer, path);
  CalibParam p;
  p.name = r.required_string("name");
  // The bounds and the initial value have further accepted names for reading; calib_param_json
  // writes only the first one.
  p.lower = r.required_number("lower", {"min", "min_value"});
  p.upper = r.required_number("upper", {"max", "max_value"});
  p.initial = r.optional_number("initial", {"default", "default_value"});
  p.transform = r.optional_string("transform");
  r.finish();
  return p;
}

HistoryEntry read_history_entry(const Json& value, const std::string& path, const json::Parsed* parsed,
                                const std::string& pointer) {
  // Unlike a parameter, a history entry in array form needs all 9 values, so 8 or 10 are refused.
  // A field that the object form may leave out still needs its place in the array.
  if (value.is_array())
    return read_history_entry(
        array_as_object(value, k_history_keys, k_history_keys.size(), "HistoryEntry", path, parsed), path, nullptr,
        pointer);
  json::StoredRecordReader r(value, "HistoryEntry", parsed, pointer, path);
  HistoryEntry h;
  h.iteration = r.required_u32("iteration");
  h.objective_value = r.optional_number("objective_value");
  h.score = r.optional_number("score");
  h.best_objective = r.optional_number("best_objective");
  h.improved = r.required_bool("improved");
  h.parameters = r.required_object("parameters");
  h.metrics = r.object_or_empty("metrics");
  h.error = r.optional_string("error");
  h.at = r.required_time("at");
  r.finish();
  return h;
}

Json calib_param_json(const CalibParam& p) {
  Json o = Json::object();
  o["name"] = p.name;
  // JSON has no form for infinity or NaN, so a bound that isn't finite is written as null.
  o["lower"] = std::isfinite(p.lower) ? Json(p.lower) : Json(nullptr);
  o["upper"] = std::isfinite(p.upper) ? Json(p.upper) : Json(nullptr);
  o["initial"] = json::or_null(p.initial);
  o["transform"] = json::or_null(p.transform);
  return o;
}

Json serialize_history_entry(const HistoryEntry& h) {
  Json o = Json::object();
  o["iteration"] = h.iteration;
  // An unset value keeps its key and is written as null, so every entry has the same nine keys.
  o["objective_value"] = json::or_null(h.objective_value);
  o["score"] = json::or_null(h.score);
  o["best_objective"] = json::or_null(h.best_objective);
  o["improved"] = h.improved;
  o["parameters"] = h.parameters;
  o["metrics"] = h.metrics;
  o["error"] = json::or_null(h.error);
  o["at"] = format_rfc3339(h.at);
  return o;
}

Json calibration_session_json(const CalibrationSession& s) {
  Json o = Json::object();
  o["calibration_id"] = s.calibration_id;
  o["project_id"] = s.project_id;
  o["status"] = s.status;
  o["algorithm"] = s.algorithm;
  o["algorithm_settings"] = s.algorithm_settings;
  o["objective_function"] = s.objective_function;
  o["engine"] = s.engine;
  o["current_iteration"] = s.current_iteration;
  o["max_iterations"] = s.max_iterations;
  o["best_objective"] = json::or_null(s.best_objective);
  o["best_score"] = json::or_null(s.best_score);
  o["best_parameters"] = s.best_parameters;
  o["best_metrics"] = s.best_metrics;
  // The elements go through the same writers as single records, and the finished arrays are moved
  // into the object so that a long history isn't copied a second time.
  Json params = Json::array();
  for (const auto& p : s.parameters) params.push_back(calib_param_json(p));
  o["parameters"] = std::move(params);
  Json history = Json::array();
  for (const auto& h : s.history) history.push_back(serialize_history_entry(h));
  o["history"] = std::move(history);
  o["message"] = json::or_null(s.message);
  o["rvp_file"] = json::or_null(s.rvp_file);
  o["parameters_applied"] = s.parameters_applied;
  o["failed_evaluations"] = s.failed_evaluations;
  o["baseline_objective"] = json::or_null(s.baseline_objective);
  o["baseline_metrics"] = s.baseline_metrics;
  o["parameter_modes"] = s.parameter_modes;
  o["created_at"] = format_rfc3339(s.created_at);
  o["updated_at"] = format_rfc3339(s.updated_at);
  // Added last and only when set, so a session without a pair has exactly the keys of
  // k_session_keys, in that order.
  if (s.calibration_pair) o["calibration_pair"] = *s.calibration_pair;
  return o;
}

std::string write_calibration_session(const CalibrationSession& session) {
  return json::dump(calibration_session_json(session));
}

namespace {

CalibrationSession read_session_value(const Json& value, const json::Parsed* parsed) {
  // The path is empty at the root, so a refusal carries no prefix before its message. All 24
  // values are needed here.
  if (value.is_array())
    return read_session_value(
        array_as_object(value, k_session_keys, k_session_keys.size(), "CalibrationSession", "", parsed), nullptr);
  json::StoredRecordReader r(value, "CalibrationSession", parsed);
  CalibrationSession s;
  s.calibration_id = r.required_string("calibration_id");
  s.project_id = r.required_string("project_id");
  s.status = r.required_string("status");
  s.algorithm = r.required_string("algorithm");
  s.algorithm_settings = r.object_or_empty("algorithm_settings");
  s.objective_function = r.required_string("objective_function");
  s.engine = r.required_string("engine");
  s.current_iteration = r.required_u32("current_iteration");
  s.max_iterations = r.required_u32("max_iterations");
  s.best_objective = r.optional_number("best_objective");
  s.best_score = r.optional_number("best_score");
  s.best_parameters = r.required_object("best_parameters");
  s.best_metrics = r.object_or_empty("best_metrics");
  // The same index is given in two forms: the second element is "parameters[1]" in messages and
  // "/parameters/1" as pointer into the parsed document. A null result leaves the list empty and
  // reading goes on with the later fields.
  if (const Json* params = r.required_array("parameters"))
    for (std::size_t i = 0; i < params->size(); ++i)
      s.parameters.push_back(read_calib_param((*params)[i], "parameters[" + std::to_string(i) + "]", parsed,
                                              "/parameters/" + std::to_string(i)));
  if (const Json* history = r.required_array("history"))
    for (std::size_t i = 0; i < history->size(); ++i)
      s.history.push_back(read_history_entry((*history)[i], "history[" + std::to_string(i) + "]", parsed,
                                             "/history/" + std::to_string(i)));
  s.message = r.optional_string("message");
  s.rvp_file = r.optional_string("rvp_file");
  s.parameters_applied = r.required_bool("parameters_applied");
  s.failed_evaluations = r.required_u32("failed_evaluations");
  s.baseline_objective = r.optional_number("baseline_objective");
  s.baseline_metrics = r.object_or_empty("baseline_metrics");
  s.parameter_modes = r.object_or_empty("parameter_modes");
  s.created_at = r.required_time("created_at");
  s.updated_at = r.required_time("updated_at");
  s.calibration_pair = r.optional_string("calibration_pair");
  r.finish();
  // This flag has no key in the file, so a loaded session has it false even if its run began from
  // the model's own values.
  s.start_is_baseline = false;
  return s;
}

}  // namespace

CalibrationSession read_calibration_session(std::string_view bytes) {
  // The reader gets a pointer to this local, which therefore has to stay alive until the session
  // is built. Exceptions from parsing and from reading both reach the caller.
  json::Parsed parsed = json::parse_strict(bytes);
  return read_session_value(parsed.value, &parsed);
}

void save_calibration_session(const project_store::ProjectStore& store, const CalibrationSession& session) {
  fs::path target;
  // Finding the folder and building the text are inside the try as well, so their failures are
  // logged like a failed write. The caller isn't told, and the session in memory is unchanged.
  try {
    target = calibration_sessions_folder(store, session.project_id) / (session.calibration_id + ".json");
    files::write_file_atomically(target, write_calibration_session(session));
  } catch (const std::exception& e) {
    // An empty target means that the failure came before the path was known, so the project id is
    // logged in its place.
    log::get("quillmoor_lib::services::calibration")
        ->warn("Could not save calibration session {} ({}): {}", session.calibration_id,
               target.empty() ? session.project_id : target.string(), e.what());
  }
}

}  // namespace qm::calibration
