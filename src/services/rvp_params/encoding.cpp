/*
 * Turns parameter groups and the outcome of a legacy repair into JSON. The group encoder nests the
 * classes of a parameter inside its entry, and both levels pass their numbers through one helper
 * that makes non-finite values null. The repair encoder looks at the repaired flag first and adds
 * the conversion's details only when it is set.
 */
#include "services/rvp_params/encoding.hpp"

#include <cmath>

namespace qm::rvp_params {

namespace {

// JSON has no form for NaN or the infinities.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

Json parameter_group_entries_json(const std::vector<ParameterGroupEntry>& entries) {
  Json out = Json::array();
  for (const auto& p : entries) {
    // Starts as an array, so a parameter without classes gives [] and not null.
    Json classes = Json::array();
    for (const auto& c : p.classes) {
      Json ce = Json::object();
      ce["class_name"] = c.class_name;
      ce["current_value"] = number_or_null(c.current_value);
      ce["suggested_min"] = number_or_null(c.suggested_min);
      ce["suggested_max"] = number_or_null(c.suggested_max);
      classes.push_back(std::move(ce));
    }
    Json e = Json::object();
    e["name"] = p.name;
    e["table"] = p.table;
    e["current_value"] = number_or_null(p.current_value);
    e["suggested_min"] = number_or_null(p.suggested_min);
    e["suggested_max"] = number_or_null(p.suggested_max);
    e["group_mode"] = json::or_null(p.group_mode);
    e["source"] = p.source;
    e["classes"] = std::move(classes);
    out.push_back(std::move(e));
  }
  return out;
}

Json rvp_visual_repair_json(const RvpVisualRepair& repair) {
  Json out = Json::object();
  out["success"] = true;
  out["repaired"] = repair.repaired;
  // With nothing converted, the result carries a message and leaves out the conversion keys.
  if (!repair.repaired) {
    out["message"] = "The RVP already uses parameter tables.";
    return out;
  }
  const LegacyRepairResult& r = repair.conversion;
  out["preserved_count"] = r.preserved_count;
  out["applied"] = r.applied;
  out["unmapped"] = r.unmapped;
  out["content"] = r.content;
  out["backup_path"] = repair.backup_path;
  return out;
}

}  // namespace qm::rvp_params
