#include "services/calibration/records.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "services/calibration/store.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;

namespace qm::calibration {

namespace {

std::string join_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Reads the fields of one object, reporting faults with the value's path and
// the position where the reader stopped.
class Fields {
 public:
  Fields(const Json& value, std::string path, const json::Parsed* parsed, std::string pointer)
      : value_(value), path_(std::move(path)), parsed_(parsed), pointer_(std::move(pointer)) {}

  [[noreturn]] void fail_at(const std::string& path, const std::string& message) const {
    JsonError e(path.empty() ? message : path + ": " + message, parsed_ ? parsed_->end_line : 0,
                parsed_ ? parsed_->end_column : 0);
    e.syntax = false;
    throw e;
  }
  [[noreturn]] void fail_here(const std::string& message) const { fail_at(path_, message); }

  // The value of the first of `keys` present (nullptr when none); a field
  // named twice, by one key or by two of them, is refused under keys[0].
  const Json* find(std::initializer_list<std::string_view> keys, std::string* used = nullptr) const {
    const Json* found = nullptr;
    for (auto k : keys) {
      std::string key(k);
      if (parsed_ && parsed_->has_duplicate(pointer_, key)) fail_here("duplicate field `" + std::string(*keys.begin()) + "`");
      auto it = value_.find(key);
      if (it == value_.end()) continue;
      if (found) fail_here("duplicate field `" + std::string(*keys.begin()) + "`");
      found = &*it;
      if (used) *used = key;
    }
    return found;
  }
  const Json& required(std::initializer_list<std::string_view> keys, std::string* used) {
    const Json* v = find(keys, used);
    if (!v) {
      missing_.emplace_back(*keys.begin());
      static const Json k_null;
      return k_null;
    }
    return *v;
  }
  bool missing(std::string_view key) const {
    for (const auto& m : missing_)
      if (m == key) return true;
    return false;
  }
  void finish() const {
    if (!missing_.empty()) fail_here("missing field `" + missing_.front() + "`");
  }

  std::string string_of(const Json& v, const std::string& key) const {
    if (!v.is_string()) fail_at(join_path(path_, key), json::RecordReader::invalid_type(v, "a string"));
    return v.get<std::string>();
  }
  double number_of(const Json& v, const std::string& key) const {
    if (!v.is_number()) fail_at(join_path(path_, key), json::RecordReader::invalid_type(v, "f64"));
    return v.get<double>();
  }
  std::uint32_t count_of(const Json& v, const std::string& key) const {
    if (!v.is_number_integer()) fail_at(join_path(path_, key), json::RecordReader::invalid_type(v, "u32"));
    bool ok = v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                     : (v.get<std::int64_t>() >= 0 &&
                                        v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
    if (!ok) fail_at(join_path(path_, key), "invalid value: integer `" + json::dump(v) + "`, expected u32");
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  bool bool_of(const Json& v, const std::string& key) const {
    if (!v.is_boolean()) fail_at(join_path(path_, key), json::RecordReader::invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
  Json object_of(const Json& v, const std::string& key) const {
    if (!v.is_object()) fail_at(join_path(path_, key), json::RecordReader::invalid_type(v, "a map"));
    return v;
  }
  Timestamp time_of(const Json& v, const std::string& key) const {
    if (!v.is_string()) fail_at(join_path(path_, key), json::RecordReader::invalid_type(v, "an RFC 3339 date-time"));
    auto t = parse_rfc3339(v.get<std::string>());
    if (!t) fail_at(join_path(path_, key), "input is not an RFC 3339 date-time with an offset: " + json::dump(v));
    return *t;
  }

  // Typed getters by key (aliases first key named in messages).
  std::optional<double> opt_number(std::initializer_list<std::string_view> keys) {
    std::string used;
    const Json* v = find(keys, &used);
    if (!v || v->is_null()) return std::nullopt;
    return number_of(*v, used);
  }
  std::optional<std::string> opt_string(std::initializer_list<std::string_view> keys) {
    std::string used;
    const Json* v = find(keys, &used);
    if (!v || v->is_null()) return std::nullopt;
    return string_of(*v, used);
  }
  Json object_or_empty(std::string_view key) {
    std::string used;
    const Json* v = find({key}, &used);
    if (!v) return Json::object();
    return object_of(*v, used);
  }
  std::string req_string(std::string_view key) {
    std::string used;
    const Json& v = required({key}, &used);
    return missing(key) ? std::string() : string_of(v, used);
  }
  std::uint32_t req_count(std::string_view key) {
    std::string used;
    const Json& v = required({key}, &used);
    return missing(key) ? 0 : count_of(v, used);
  }
  bool req_bool(std::string_view key) {
    std::string used;
    const Json& v = required({key}, &used);
    return missing(key) ? false : bool_of(v, used);
  }
  Json req_object(std::string_view key) {
    std::string used;
    const Json& v = required({key}, &used);
    return missing(key) ? Json::object() : object_of(v, used);
  }
  Timestamp req_time(std::string_view key) {
    std::string used;
    const Json& v = required({key}, &used);
    return missing(key) ? Timestamp{} : time_of(v, used);
  }
  const Json* req_array(std::string_view key) {
    std::string used;
    const Json& v = required({key}, &used);
    if (missing(key)) return nullptr;
    if (!v.is_array()) fail_at(join_path(path_, used), json::RecordReader::invalid_type(v, "a sequence"));
    return &v;
  }

  const std::string& path() const { return path_; }
  const std::string& pointer() const { return pointer_; }
  const json::Parsed* parsed() const { return parsed_; }

 private:
  const Json& value_;
  std::string path_;
  const json::Parsed* parsed_;
  std::string pointer_;
  std::vector<std::string> missing_;
};

// A record given as an array: its values in declared order become the
// object of the first keys. Shorter than `needed` or longer than the keys:
// refused.
template <std::size_t N>
Json array_as_object(const Json& value, const std::array<const char*, N>& keys, std::size_t needed,
                     const std::string& struct_name, const Fields& f) {
  if (value.size() < needed)
    f.fail_here("invalid length " + std::to_string(value.size()) + ", expected struct " + struct_name + " with " +
                std::to_string(N) + " elements");
  if (value.size() > N) f.fail_here("trailing characters");
  Json out = Json::object();
  for (std::size_t i = 0; i < value.size(); ++i) out[keys[i]] = value[i];
  return out;
}

constexpr std::array<const char*, 5> k_param_keys = {"name", "lower", "upper", "initial", "transform"};
constexpr std::array<const char*, 9> k_history_keys = {"iteration", "objective_value", "score",  "best_objective", "improved",
                                                       "parameters", "metrics", "error", "at"};
constexpr std::array<const char*, 24> k_session_keys = {
    "calibration_id",   "project_id",     "status",          "algorithm",      "algorithm_settings",
    "objective_function", "engine",       "current_iteration", "max_iterations", "best_objective",
    "best_score",       "best_parameters", "best_metrics",   "parameters",     "history",
    "message",          "rvp_file",       "parameters_applied", "failed_evaluations", "baseline_objective",
    "baseline_metrics", "parameter_modes", "created_at",     "updated_at"};


}  // namespace

bool is_active_calibration_status(std::string_view status) {
  return status == "running" || status == "starting" || status == "stopping";
}

CalibParam read_calib_param(const Json& value, const std::string& path, const json::Parsed* parsed,
                            const std::string& pointer) {
  Fields probe(value, path, parsed, pointer);
  if (value.is_array()) {
    Json obj = array_as_object(value, k_param_keys, 3, "CalibParam", probe);
    return read_calib_param(obj, path, nullptr, pointer);
  }
  if (!value.is_object()) probe.fail_here(json::RecordReader::invalid_type(value, "struct CalibParam"));
  Fields f(value, path, parsed, pointer);
  CalibParam p;
  std::string used;
  const Json& name = f.required({"name"}, &used);
  if (!f.missing("name")) p.name = f.string_of(name, used);
  const Json& lower = f.required({"lower", "min", "min_value"}, &used);
  if (!f.missing("lower")) p.lower = f.number_of(lower, used);
  const Json& upper = f.required({"upper", "max", "max_value"}, &used);
  if (!f.missing("upper")) p.upper = f.number_of(upper, used);
  p.initial = f.opt_number({"initial", "default", "default_value"});
  p.transform = f.opt_string({"transform"});
  f.finish();
  return p;
}

HistoryEntry read_history_entry(const Json& value, const std::string& path, const json::Parsed* parsed,
                                const std::string& pointer) {
  Fields probe(value, path, parsed, pointer);
  if (value.is_array()) {
    Json obj = array_as_object(value, k_history_keys, k_history_keys.size(), "HistoryEntry", probe);
    return read_history_entry(obj, path, nullptr, pointer);
  }
  if (!value.is_object()) probe.fail_here(json::RecordReader::invalid_type(value, "struct HistoryEntry"));
  Fields f(value, path, parsed, pointer);
  HistoryEntry h;
  h.iteration = f.req_count("iteration");
  h.objective_value = f.opt_number({"objective_value"});
  h.score = f.opt_number({"score"});
  h.best_objective = f.opt_number({"best_objective"});
  h.improved = f.req_bool("improved");
  h.parameters = f.req_object("parameters");
  h.metrics = f.object_or_empty("metrics");
  h.error = f.opt_string({"error"});
  h.at = f.req_time("at");
  f.finish();
  return h;
}

Json calib_param_json(const CalibParam& p) {
  Json o = Json::object();
  o["name"] = p.name;
  o["lower"] = std::isfinite(p.lower) ? Json(p.lower) : Json(nullptr);
  o["upper"] = std::isfinite(p.upper) ? Json(p.upper) : Json(nullptr);
  o["initial"] = json::or_null(p.initial);
  o["transform"] = json::or_null(p.transform);
  return o;
}

Json serialize_history_entry(const HistoryEntry& h) {
  Json o = Json::object();
  o["iteration"] = h.iteration;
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
  if (s.calibration_pair) o["calibration_pair"] = *s.calibration_pair;
  return o;
}

std::string write_calibration_session(const CalibrationSession& session) {
  return json::dump(calibration_session_json(session));
}

namespace {

CalibrationSession read_session_value(const Json& value, const json::Parsed* parsed) {
  Fields probe(value, "", parsed, "");
  if (value.is_array()) {
    Json obj = array_as_object(value, k_session_keys, k_session_keys.size(), "CalibrationSession", probe);
    return read_session_value(obj, nullptr);
  }
  if (!value.is_object()) probe.fail_here(json::RecordReader::invalid_type(value, "struct CalibrationSession"));
  Fields f(value, "", parsed, "");
  CalibrationSession s;
  s.calibration_id = f.req_string("calibration_id");
  s.project_id = f.req_string("project_id");
  s.status = f.req_string("status");
  s.algorithm = f.req_string("algorithm");
  s.algorithm_settings = f.object_or_empty("algorithm_settings");
  s.objective_function = f.req_string("objective_function");
  s.engine = f.req_string("engine");
  s.current_iteration = f.req_count("current_iteration");
  s.max_iterations = f.req_count("max_iterations");
  s.best_objective = f.opt_number({"best_objective"});
  s.best_score = f.opt_number({"best_score"});
  s.best_parameters = f.req_object("best_parameters");
  s.best_metrics = f.object_or_empty("best_metrics");
  if (const Json* params = f.req_array("parameters"))
    for (std::size_t i = 0; i < params->size(); ++i)
      s.parameters.push_back(read_calib_param((*params)[i], "parameters[" + std::to_string(i) + "]", parsed,
                                              "/parameters/" + std::to_string(i)));
  if (const Json* history = f.req_array("history"))
    for (std::size_t i = 0; i < history->size(); ++i)
      s.history.push_back(read_history_entry((*history)[i], "history[" + std::to_string(i) + "]", parsed,
                                             "/history/" + std::to_string(i)));
  s.message = f.opt_string({"message"});
  s.rvp_file = f.opt_string({"rvp_file"});
  s.parameters_applied = f.req_bool("parameters_applied");
  s.failed_evaluations = f.req_count("failed_evaluations");
  s.baseline_objective = f.opt_number({"baseline_objective"});
  s.baseline_metrics = f.object_or_empty("baseline_metrics");
  s.parameter_modes = f.object_or_empty("parameter_modes");
  s.created_at = f.req_time("created_at");
  s.updated_at = f.req_time("updated_at");
  s.calibration_pair = f.opt_string({"calibration_pair"});
  f.finish();
  s.start_is_baseline = false;
  return s;
}

}  // namespace

CalibrationSession read_calibration_session(std::string_view bytes) {
  json::Parsed parsed = json::parse_strict(bytes);
  return read_session_value(parsed.value, &parsed);
}

void save_calibration_session(const ProjectStore& store, const CalibrationSession& session) {
  fs::path target;
  try {
    target = calibration_sessions_folder(store, session.project_id) / (session.calibration_id + ".json");
    files::write_file_atomically(target, write_calibration_session(session));
  } catch (const std::exception& e) {
    log::get("quillmoor_lib::services::calibration")->warn("Could not save calibration session {} ({}): {}", session.calibration_id,
                   target.empty() ? session.project_id : target.string(), e.what());
  }
}

}  // namespace qm::calibration
