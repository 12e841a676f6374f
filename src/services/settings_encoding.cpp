/*
 * Copies typed settings values field by field into JSON objects, keeping no state between calls.
 * The settings view is built from the details and health encoders, and the details encoder embeds
 * the help encoder, so a key changed in one of them changes in every answer that nests it. An
 * empty optional is either left out or written as null, and clients can see the difference.
 */
#include "services/settings_encoding.hpp"

namespace qm {

Json settings_import_json(const SettingsImportResult& result) {
  Json out = Json::object();
  out["success"] = true;
  out["preferences"] = result.preferences;
  return out;
}

Json settings_export_json(const SettingsExport& exported) { return exported.document; }

Json default_settings_view_json(const DefaultSettingsView& view) {
  Json v = Json::object();
  v["preferences"] = view.preferences;
  return v;
}

Json executable_test_json(const ExecutableTest& t) {
  Json r = Json::object();
  r["success"] = t.success;
  r["message"] = t.message;
  // An absent key means the test does not report versions; null means it does but has none to
  // give.
  if (t.reports_version) r["version"] = t.version ? Json(*t.version) : Json(nullptr);
  if (t.path) r["path"] = *t.path;
  return r;
}

Json executable_help_json(const ExecutableHelp& help) {
  Json h = Json::object();
  h["url"] = help.url;
  h["instructions"] = help.instructions;
  h["platform"] = help.platform;
  h["expected_location"] = help.expected_location;
  return h;
}

Json executable_details_json(const ExecutableDetails& details) {
  Json d = Json::object();
  d["available"] = details.available;
  if (details.path) d["path"] = *details.path;
  // Availability decides whether the key exists: an unavailable executable gets no version key
  // even if one is set, while an available one without a version gets null.
  if (details.available) d["version"] = details.version ? Json(*details.version) : Json(nullptr);
  d["message"] = details.message;
  if (details.download_info) d["download_info"] = executable_help_json(*details.download_info);
  if (details.configured_path) d["configured_path"] = *details.configured_path;
  if (details.detected) d["detected"] = *details.detected;
  return d;
}

Json executables_health_json(const ExecutablesHealth& health) {
  Json h = Json::object();
  h["status"] = health.raven_ok ? "healthy" : "unhealthy";
  h["timestamp"] = health.timestamp;
  Json s = Json::object();
  s["total"] = 2u;
  // Only raven_ok moves these figures: when false, 1 of 2 is healthy and critical_failed holds one
  // name.
  s["healthy"] = health.raven_ok ? 2u : 1u;
  s["critical_failed"] = health.raven_ok ? Json::array() : Json::array({"raven_executable"});
  s["warning_failed"] = Json::array();
  h["summary"] = s;
  return h;
}

Json settings_view_json(const SettingsView& view) {
  Json v = Json::object();
  v["raven"] = executable_details_json(view.raven);
  v["ostrich"] = executable_details_json(view.ostrich);
  v["system"] = executables_health_json(view.system);
  v["preferences"] = view.preferences;
  return v;
}

}  // namespace qm
