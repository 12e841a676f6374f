/*
 * Builds the JSON of the calibration answers from their typed forms. The view of one session
 * record is the base: the live view returns it as it is, and the session list adds one key to each
 * copy. Observation pairs, their preview, the history and applied parameters have builders of
 * their own. Absent optional values mostly become null, so that keys stay present. Nothing here
 * takes a lock, so a record passed in must not change during the call.
 */
#include "services/calibration/encoding.hpp"

#include "services/results/metric_catalogue.hpp"
#include "services/rvp_params/encoding.hpp"

namespace qm::calibration {

// Three values go out under two names each: calibration_id and id, algorithm and method, iteration
// and current_iteration. A change to one of a pair must be made to the other as well.
Json calibration_session_view_json(const CalibrationSession& s) {
  Json v = Json::object();
  v["type"] = "status";
  v["calibration_id"] = s.calibration_id;
  v["id"] = s.calibration_id;
  v["project_id"] = s.project_id;
  v["status"] = s.status;
  v["algorithm"] = s.algorithm;
  v["method"] = s.algorithm;
  v["algorithm_settings"] = s.algorithm_settings;
  v["engine"] = s.engine;
  v["objective_function"] = s.objective_function;
  v["iteration"] = s.current_iteration;
  v["current_iteration"] = s.current_iteration;
  v["max_iterations"] = s.max_iterations;
  // A budget of zero gives 0.0 instead of a division by zero. The casts matter, since integer
  // division would give 0 until the end: iteration 25 of 100 must give 0.25.
  v["progress"] =
      s.max_iterations == 0 ? 0.0 : static_cast<double>(s.current_iteration) / static_cast<double>(s.max_iterations);
  v["best_objective"] = json::or_null(s.best_objective);
  // Null until a trial has scored, while best_params below passes the same value on even when it
  // is empty.
  v["best_parameters"] = s.best_parameters.empty() ? Json(nullptr) : s.best_parameters;
  v["best_params"] = s.best_parameters;
  v["best_metrics"] = s.best_metrics;
  v["message"] = s.message ? Json(*s.message) : Json(nullptr);
  v["rvp_file"] = s.rvp_file ? Json(*s.rvp_file) : Json(nullptr);
  v["parameters_applied"] = s.parameters_applied;
  v["failed_evaluations"] = s.failed_evaluations;
  v["baseline_objective"] = json::or_null(s.baseline_objective);
  v["baseline_metrics"] = s.baseline_metrics;
  // Needs both values, and compares raw objectives rather than scores, so the objective function
  // goes along with them. Null means that no comparison is possible yet, which differs from false.
  if (s.best_objective && s.baseline_objective) {
    v["improved_over_baseline"] = results::improved(s.objective_function, *s.best_objective, *s.baseline_objective);
  } else {
    v["improved_over_baseline"] = nullptr;
  }
  v["parameter_modes"] = s.parameter_modes;
  v["created_at"] = format_rfc3339(s.created_at);
  v["updated_at"] = format_rfc3339(s.updated_at);
  // The pair the trials score, when the start named one: the page names it.
  if (s.calibration_pair) v["calibration_pair"] = *s.calibration_pair;
  return v;
}

// Without a session the answer has just two keys and no "type", so a reader must not expect the
// full view while the status is "starting".
Json live_calibration_view_json(const LiveCalibrationView& view) {
  if (view.session) return calibration_session_view_json(*view.session);
  Json v = Json::object();
  v["calibration_id"] = view.calibration_id;
  v["status"] = "starting";
  return v;
}

Json calibration_sessions_json(const std::vector<CalibrationSession>& sessions) {
  Json list = Json::array();
  for (const auto& s : sessions) {
    Json v = calibration_session_view_json(s);
    // The view leaves the trial entries out, so the list carries only their number.
    v["history_length"] = s.history.size();
    list.push_back(std::move(v));
  }
  Json out = Json::object();
  out["sessions"] = std::move(list);
  return out;
}

Json calibration_history_json(const std::vector<HistoryEntry>& history) {
  Json list = Json::array();
  // Entries keep the order of the vector, to which fold_trial appends, so the oldest comes first.
  for (const auto& h : history) list.push_back(serialize_history_entry(h));
  Json out = Json::object();
  out["history"] = std::move(list);
  return out;
}

Json applied_parameters_json(const AppliedParameters& a) {
  Json out = Json::object();
  out["applied"] = true;
  out["path"] = a.path;
  out["backup_path"] = json::or_null(a.backup_path);
  out["values_changed"] = a.values_changed;
  out["message"] = a.message;
  return out;
}

namespace {

Json observation_pair_json(const ObservationPair& p) {
  Json o = Json::object();
  o["pair_id"] = p.pair_id;
  o["label"] = p.label;
  o["observation_type"] = p.observation_type;
  o["subbasin_id"] = p.subbasin_id;
  o["observed_label"] = p.observed_label;
  o["observed_source"] = p.observed_source;
  o["observed_file"] = json::or_null(p.observed_file);
  o["observed_count"] = p.observed_count;
  o["simulated_label"] = json::or_null(p.simulated_label);
  o["simulated_column"] = json::or_null(p.simulated_label);
  // Fixed for a listed pair; whether the pair can be scored is told by "ready". The preview
  // differs, as its "available" is taken from ready.
  o["available"] = true;
  o["ready"] = p.ready;
  return o;
}

}  // namespace

Json observation_pairs_json(const ObservationPairs& pairs) {
  Json list = Json::array();
  for (const auto& p : pairs.pairs) list.push_back(observation_pair_json(p));
  Json out = Json::object();
  out["pairs"] = std::move(list);
  out["default_pair_id"] = json::or_null(pairs.default_pair_id);
  // Stays an empty list whatever the input holds. An observed series without a simulated partner
  // is found in "pairs", with ready false.
  out["unpaired_observations"] = Json::array();
  out["message"] = json::or_null(pairs.message);
  return out;
}

Json observed_data_preview_json(const ObservedDataPreview& preview) {
  Json out = Json::object();
  // No default pair was found, so the answer shrinks to three keys and the message can say why.
  if (!preview.pair) {
    out["available"] = false;
    out["count"] = 0;
    out["message"] = json::or_null(preview.message);
    return out;
  }
  const ObservationPair& p = *preview.pair;
  // A pair with a single matched value gives available false with count 1, so the count alone does
  // not tell whether the pair can be used.
  out["available"] = p.ready;
  out["count"] = p.observed_count;
  out["calibration_pair_id"] = p.pair_id;
  out["pair_label"] = p.label;
  out["observation_type"] = p.observation_type;
  out["subbasin_id"] = p.subbasin_id;
  out["simulated_label"] = json::or_null(p.simulated_label);
  out["source_hint"] = p.observed_source;
  return out;
}

Json calibration_parameters_json(const std::vector<rvp_params::ParameterGroupEntry>& entries) {
  return rvp_params::parameter_group_entries_json(entries);
}

// Has the same "type" as the session view, so a client can handle both as status messages and
// branch on "status".
Json calibration_not_found_json() {
  Json m = Json::object();
  m["type"] = "status";
  m["status"] = "failed";
  m["message"] = "Calibration not found";
  return m;
}

}  // namespace qm::calibration
