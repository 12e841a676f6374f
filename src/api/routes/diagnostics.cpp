// The diagnostics area: validation of a model folder, the health summary
// and diagnosis of the last run, and the fit metrics of the last run.
#include "api/routes.hpp"
#include "error.hpp"
#include "services/model_location.hpp"
#include "services/preflight.hpp"
#include "services/preflight/encoding.hpp"
#include "services/results.hpp"
#include "services/results/encoding.hpp"

namespace qm::http {

namespace {

// The body may carry "strict", which does not change the answer; the folder is found from
// project_id alone.
Response api_validate_model(AppState& state, Request& req) {
  std::string project_id = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "ValidateBody", &parsed);
    std::string id = r.required_string("project_id");
    (void)r.optional_bool("strict");
    r.finish();
    return id;
  });
  // The project id is first turned into a model location, and the checks work on that location
  // rather than on the id.
  return Response::json(
      preflight::model_validation_json(preflight::validate_model_folder(locate_model(*state.projects, project_id))));
}

Response api_check_project_health(AppState& state, Request& req) {
  return Response::json(
      results::to_json(results::health_check(locate_model(*state.projects, req.param("project_id")))));
}

Response api_diagnose_run(AppState& state, Request& req) {
  std::string project_id = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "DiagnoseBody", &parsed);
    std::string id = r.required_string("project_id");
    r.finish();
    return id;
  });
  // Located in a statement of its own, so this comes before the overrides are loaded; C++ leaves
  // the order of call arguments open.
  ModelLocation model = locate_model(*state.projects, project_id);
  return Response::json(results::to_json(
      results::run_diagnosis(model, results::load_pair_overrides_or_none(*state.projects, project_id))));
}

// Loads the overrides with load_pair_overrides, where api_diagnose_run uses the _or_none variant,
// so keep the two calls apart when changing either.
Response api_get_project_diagnostics(AppState& state, Request& req) {
  const std::string& project_id = req.param("project_id");
  ModelLocation model = locate_model(*state.projects, project_id);
  return Response::json(results::project_diagnostics_json(
      results::performance_report(model, results::load_pair_overrides(*state.projects, project_id), std::nullopt)));
}

}  // namespace

// The literal rows win over {project_id} even for another method: GET "/api/diagnostics/validate"
// is answered as a wrong method, not as a project named "validate". The health-check row has one
// segment more and cannot clash with it.
void register_diagnostics(Router& r) {
  r.post("/api/diagnostics/validate", api_validate_model);
  r.get("/api/diagnostics/health-check/{project_id}", api_check_project_health);
  r.post("/api/diagnostics/diagnose", api_diagnose_run);
  r.get("/api/diagnostics/{project_id}", api_get_project_diagnostics);
}

}  // namespace qm::http
