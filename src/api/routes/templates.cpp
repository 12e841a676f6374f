// Template rows: the catalogue, climate zones, regional parameters and
// applying a template to a project.
#include <mutex>

#include "api/routes.hpp"
#include "error.hpp"
#include "services/project_store.hpp"
#include "services/templates.hpp"
#include "services/templates/encoding.hpp"

namespace qm::http {

namespace {

// Handlers for the template routes, plain functions over the shared state and the request, bound
// to their paths by the registration function at the end. The reading handlers answer from the
// template catalogue or from fixed values and take no lock. The two that apply a template differ
// in where the ids come from, the body or the path, and both call the same service function under
// the model file lock. Failures leave as exceptions, which the server's handler wrapper turns into
// error responses.
struct TemplateApplyBody {
  std::string project_id;
  std::string template_id;
};

Response api_list_templates(AppState&, Request&) {
  return Response::json(templates::template_catalogue_json(templates::template_catalogue()));
}

Response api_list_model_templates(AppState&, Request&) {
  return Response::json(templates::template_catalogue_json(templates::template_catalogue()));
}

Response api_get_template_list(AppState&, Request&) {
  return Response::json(templates::template_list_json(templates::template_catalogue()));
}

Response api_list_climate_zones(AppState&, Request&) {
  Json body = Json::object();
  body["zones"] = Json::array({"temperate", "continental", "arid", "tropical"});
  return Response::json(body);
}

Response api_get_regional_params(AppState&, Request&) {
  Json body = Json::object();
  // The answer is an ordinary JSON response, not an error: "parameters" stays an empty object and
  // "message" alone tells the client why.
  body["parameters"] = Json::object();
  body["message"] = "Regional parameter lookup is not enabled in this build";
  return Response::json(body);
}

Response api_get_template(AppState&, Request& req) {
  const std::string& id = req.param("template_id");
  auto entry = templates::find_template(id);
  // An id the catalogue lacks ends here, before the entry is dereferenced.
  if (!entry) throw ApiError::not_found("Unknown template: " + id);
  return Response::json(templates::model_template_json(*entry));
}

Response api_apply_template(AppState& state, Request& req) {
  TemplateApplyBody body = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "TemplateApplyBody", &parsed);
    TemplateApplyBody b;
    b.project_id = r.required_string("project_id");
    b.template_id = r.required_string("template_id");
    r.finish();
    return b;
  });
  // Taken only once the body has been read, so a malformed request is refused without waiting for
  // the lock. It is held to the end of the function, the building of the answer included.
  std::lock_guard lock(state.model_file_lock->mutex);
  return Response::json(templates::applied_template_json(
      templates::apply_template_to_project(*state.projects, body.template_id, body.project_id)));
}

Response api_apply_template_by_id(AppState& state, Request& req) {
  std::lock_guard lock(state.model_file_lock->mutex);
  return Response::json(templates::applied_template_json(
      templates::apply_template_to_project(*state.projects, req.param("template_id"), req.param("project_id"))));
}

}  // namespace

void register_templates(Router& r) {
  r.get("/api/templates", api_list_templates);
  r.get("/api/models/templates", api_list_model_templates);
  r.get("/api/templates/list", api_get_template_list);
  r.get("/api/templates/climate-zones", api_list_climate_zones);
  r.get("/api/templates/regional-params", api_get_regional_params);
  // The names in braces are the keys the handlers pass to req.param, so both must change together.
  r.get("/api/templates/{template_id}", api_get_template);
  r.post("/api/templates/apply", api_apply_template);
  r.post("/api/templates/{template_id}/apply/{project_id}", api_apply_template_by_id);
}
}  // namespace qm::http
