// Post-run diagnosis and the fit metrics of the last run.
#include "api/routes.hpp"
#include "error.hpp"
#include "services/results.hpp"

namespace qm::http {

namespace {

Response api_diagnose_run(AppState& state, Request& req) {
  std::string project_id = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "DiagnoseBody", &parsed);
    std::string id = r.required_string("project_id");
    r.finish();
    return id;
  });
  return Response::json(results::diagnose_run(*state.projects, project_id));
}

Response api_get_project_diagnostics(AppState& state, Request& req) {
  return Response::json(results::project_diagnostics(*state.projects, req.param("project_id")));
}

}  // namespace

void register_diagnostics(Router& r) {
  r.post("/api/diagnostics/diagnose", api_diagnose_run);
  r.get("/api/diagnostics/{project_id}", api_get_project_diagnostics);
}

}  // namespace qm::http
