/*
 * Turns typed sensitivity results into the JSON that clients receive and that the store keeps. For
 * a finished analysis, std::visit picks the method_json overload that fits the indices variant,
 * and sensitivity_result_json merges the MethodJson it returns with the fields common to the three
 * methods. Index values pass through finite_or_null, so an estimate that could not be made reaches
 * the reader as null. The functions hold no state and only read their arguments, so they need no
 * order of calls.
 */
#include "services/sensitivity/encoding.hpp"

#include <cmath>
#include <variant>

namespace qm::sensitivity {

namespace {

// JSON has no literal for NaN or infinity, so both become null here.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Entries are replaced, not dropped, so position i still belongs to parameter i.
Json number_list(const std::vector<double>& values) {
  Json out = Json::array();
  for (double v : values) out.push_back(finite_or_null(v));
  return out;
}

// A missing interval becomes null in its place, which keeps the list aligned with the index lists.
// The two bounds are written unchecked; sobol_estimate builds them from finite resample values
// only.
Json interval_list(const std::vector<Interval>& intervals) {
  Json out = Json::array();
  for (const auto& i : intervals) out.push_back(i ? Json::array({(*i)[0], (*i)[1]}) : Json(nullptr));
  return out;
}

// The method's name, its indices and its own metadata keys.
struct MethodJson {
  // Points at a string literal in each overload, so the struct owns nothing here.
  const char* method;
  Json indices = Json::object();
  Json metadata = Json::object();
};

MethodJson method_json(const NominalRangeIndices& i) {
  MethodJson m{"NominalRange"};
  m.indices["absolute_swing"] = number_list(i.absolute_swing);
  m.indices["relative_swing"] = number_list(i.relative_swing);
  m.indices["objective_low"] = number_list(i.objective_low);
  m.indices["objective_high"] = number_list(i.objective_high);
  m.metadata["objective_nominal"] = finite_or_null(i.objective_nominal);
  return m;
}

MethodJson method_json(const MorrisIndices& i) {
  MethodJson m{"morris"};
  m.indices["mu"] = number_list(i.mu);
  m.indices["mu_star"] = number_list(i.mu_star);
  m.indices["sigma"] = number_list(i.sigma);
  m.metadata["n_trajectories"] = i.n_trajectories;
  m.metadata["n_levels"] = i.n_levels;
  return m;
}

MethodJson method_json(const SobolIndices& i) {
  MethodJson m{"sobol"};
  m.indices["S1"] = number_list(i.s1);
  m.indices["ST"] = number_list(i.st);
  m.indices["S1_conf"] = interval_list(i.s1_conf);
  m.indices["ST_conf"] = interval_list(i.st_conf);
  m.metadata["base_samples"] = i.base_samples;
  m.metadata["method_warning"] = json::or_null(i.method_warning);
  return m;
}

}  // namespace

Json sensitivity_rankings_json(const SensitivityRanking& ranking) {
  Json out = Json::object();
  // The assignment overwrites, so a name that occurs twice keeps its later rank.
  for (const auto& [name, rank] : ranking) out[name] = rank;
  return out;
}

Json sensitivity_result_json(const SensitivityResult& r) {
  MethodJson m = std::visit([](const auto& i) { return method_json(i); }, r.indices);
  Json metadata = Json::object();
  metadata["objective_source"] = "raven";
  metadata["failed_model_runs"] = r.failed_model_runs;
  metadata["warning"] = json::or_null(r.warning);
  metadata["parameter_modes"] = r.parameter_modes;
  // Merged last, so a method's key would replace a common key of the same name. The present
  // overloads add objective_nominal, n_trajectories, n_levels, base_samples and method_warning,
  // none of which clashes with the four above.
  for (auto it = m.metadata.begin(); it != m.metadata.end(); ++it) metadata[it.key()] = it.value();

  Json doc = Json::object();
  doc["method"] = m.method;
  doc["method_key"] = r.method_key;
  doc["objective_function"] = r.objective_function;
  doc["parameter_names"] = r.parameter_names;
  doc["indices"] = std::move(m.indices);
  doc["rankings"] = sensitivity_rankings_json(r.rankings);
  doc["n_samples"] = r.n_evaluations;
  doc["n_evaluations"] = r.n_evaluations;
  doc["metadata"] = std::move(metadata);
  return doc;
}

Json running_sensitivity_json(const std::optional<RunningSensitivityView>& view) {
  if (!view) return nullptr;
  Json out = Json::object();
  out["summary"] = view->summary;
  out["started_at"] = format_rfc3339(view->started_at);
  out["runs_done"] = view->runs_done;
  out["runs_planned"] = view->runs_planned;
  out["stopping"] = view->stopping;
  return out;
}

Json sensitivity_cancel_json(const SensitivityCancel& cancel) {
  Json out = Json::object();
  out["success"] = cancel.success;
  out["message"] = cancel.message;
  return out;
}

Json latest_sensitivity_json(const LatestSensitivity& latest) {
  Json out = Json::object();
  out["sensitivity"] = latest.stored;
  out["running"] = running_sensitivity_json(latest.running);
  return out;
}

}  // namespace qm::sensitivity
