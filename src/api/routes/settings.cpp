// Settings rows (paths of Raven and Ostrich, their tests, preferences,
// export and import) and the per-project preference rows.
#include "services/settings.hpp"
#include "api/routes.hpp"
#include "error.hpp"
#include "services/ostrich.hpp"
#include "services/ostrich/encoding.hpp"
#include "services/project_store.hpp"
#include "services/project_store/encoding.hpp"
#include "services/settings_encoding.hpp"

namespace qm::http {

namespace {

// PathUpdate: "executable_path" absent, null or a text.
struct PathUpdate {
  // Separates a missing key from an explicit null, which both leave executable_path empty. {}
  // gives false and nullopt, {"executable_path": null} gives true and nullopt, and a text gives
  // true and that text.
  bool present = false;
  std::optional<std::string> executable_path;
};

// Asks for the key twice, once for its presence and once for its value, because optional_string
// alone gives the same result for a missing key and for null.
PathUpdate read_path_update(const Request& req) {
  return read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "PathUpdate", &parsed);
    PathUpdate u;
    u.present = r.present("executable_path");
    u.executable_path = r.optional_string("executable_path");
    r.finish();
    return u;
  });
}

// ExecutableTestQuery: the query key "path".
std::string read_test_path(const Request& req) {
  QueryReader q(req);
  std::string path = q.required_string("path");
  q.finish();
  return path;
}

// Refuses a body without the key, so that an empty object cannot clear a stored path by accident.
// Null is let through as nullopt, which the setters take as the request to clear.
PathUpdate require_path(const Request& req) {
  PathUpdate u = read_path_update(req);
  if (!u.present) throw ApiError::bad_request("executable_path is required (null clears it).");
  return u;
}

Response api_get_settings(AppState& state, Request&) {
  return Response::json(settings_view_json(settings_view(*state.settings)));
}

// The defaults come without the settings store, so the answer does not depend on what has been
// saved.
Response api_get_default_settings(AppState&, Request&) {
  return Response::json(default_settings_view_json(default_settings_view()));
}

Response api_get_system_info(AppState& state, Request&) {
  return Response::json(executables_health_json(system_info(*state.settings)));
}

// The body is checked before anything is written. The view is then built afresh from the store, so
// the answer shows the settings after the change; the Ostrich handler works the same way.
Response api_set_raven_path(AppState& state, Request& req) {
  PathUpdate u = require_path(req);
  set_raven_executable_path(*state.settings, u.executable_path);
  return Response::json(settings_view_json(settings_view(*state.settings)));
}

// Tests the path given in the query, not the stored one, and has no access to the settings. A path
// can thus be tried before it is saved.
Response api_test_raven_executable(AppState&, Request& req) {
  return Response::json(executable_test_json(test_raven_executable(read_test_path(req), "Raven")));
}

Response api_set_ostrich_path(AppState& state, Request& req) {
  PathUpdate u = require_path(req);
  set_ostrich_executable_path(*state.settings, u.executable_path);
  return Response::json(settings_view_json(settings_view(*state.settings)));
}

// Like the Raven test it takes the path from the query and stores nothing, but it has its own
// check and its own result format.
Response api_test_ostrich_executable(AppState&, Request& req) {
  return Response::json(ostrich::ostrich_check_json(ostrich::test_ostrich_executable(read_test_path(req))));
}

// The body goes to update_preferences as raw JSON with no record reader in between, so judging its
// fields is left to that function. The answer is the whole settings view, not just the changed
// part.
Response api_update_preferences(AppState& state, Request& req) {
  Json patch = json_body(req);
  update_preferences(*state.settings, patch);
  return Response::json(settings_view_json(settings_view(*state.settings)));
}

Response api_export_settings(AppState& state, Request&) {
  return Response::json(settings_export_json(export_settings(*state.settings)));
}

// Answers with the result of the import rather than the settings view; a client that needs the new
// settings has to ask for them.
Response api_import_settings(AppState& state, Request& req) {
  Json patch = json_body(req);
  return Response::json(settings_import_json(import_settings(*state.settings, patch)));
}

// ProjectPreferencesUpdate, read leniently, as it always was: a body that is
// no object changes nothing; "clear" counts only when it is true (any other
// value is no clear); "preferences" is taken as given (even null) and checked
// by the store once the project is found. The reader is given no Parsed, so
// a repeated key keeps the parser's value rather than being refused.
project_store::ProjectPreferencesUpdate read_project_preferences_update(const Request& req) {
  return read_json_record(req, [](const json::Parsed& parsed) {
    project_store::ProjectPreferencesUpdate u;
    // Returns the default update, before a reader is built, because a RecordReader given a
    // Parsed-less value here is meant for objects only. A body such as [] or 5 ends at this line.
    if (!parsed.value.is_object()) return u;
    json::RecordReader r(parsed.value, "ProjectPreferencesUpdate");
    if (const Json* clear = r.raw("clear"); clear && clear->is_boolean()) u.clear = clear->get<bool>();
    if (const Json* preferences = r.raw("preferences")) u.preferences = *preferences;
    r.finish();
    return u;
  });
}

Response api_get_project_preferences(AppState& state, Request& req) {
  return Response::json(project_store::project_preferences_json(
      project_store::get_project_preferences(*state.projects, req.param("project_id"))));
}

// The body is read before the store is touched, so a request that is not readable JSON fails
// before the project is looked up.
Response api_update_project_preferences(AppState& state, Request& req) {
  project_store::ProjectPreferencesUpdate update = read_project_preferences_update(req);
  return Response::json(project_store::project_preferences_json(
      project_store::set_project_preferences(*state.projects, req.param("project_id"), update)));
}

}  // namespace

void register_settings(Router& r) {
  r.get("/api/projects/{project_id}/preferences", api_get_project_preferences);
  r.put("/api/projects/{project_id}/preferences", api_update_project_preferences);
  r.get("/api/settings", api_get_settings);
  r.get("/api/settings/defaults", api_get_default_settings);
  r.get("/api/settings/system", api_get_system_info);
  r.put("/api/settings/raven", api_set_raven_path);
  r.post("/api/settings/raven/test", api_test_raven_executable);
  r.put("/api/settings/ostrich", api_set_ostrich_path);
  r.post("/api/settings/ostrich/test", api_test_ostrich_executable);
  r.put("/api/settings/preferences", api_update_preferences);
  r.get("/api/settings/export", api_export_settings);
  // Import answers to both PUT and POST with the same handler, so a change to it affects both
  // routes.
  r.put("/api/settings/import", api_import_settings);
  r.post("/api/settings/import", api_import_settings);
}
}  // namespace qm::http
