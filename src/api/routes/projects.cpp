// Project rows: list, create, open a folder, open the example, read, edit,
// remove, model location and primary .rvi.
#include "api/routes.hpp"
#include "error.hpp"
#include "services/calibration.hpp"
#include "services/execution.hpp"
#include "services/project_store.hpp"
#include "services/project_store/encoding.hpp"
#include "services/scenarios.hpp"
#include "services/sensitivity.hpp"
#include "services/templates.hpp"

namespace qm::http {

namespace fs = std::filesystem;

namespace {

// Shared by create and update, so a PUT body is read by the same rules as a POST body.
project_store::ProjectCreate read_project_create(const Request& req) {
  return read_json_record(req,
                          [](const json::Parsed& parsed) { return project_store::project_create_from_json(parsed); });
}

// Reads a body that carries one required text. A missing key is reported by finish(), not by
// required_string(), so `v` may be returned only after finish() has passed. `record` and `key` are
// handed to the reader to name the record and the field.
std::string read_single_string(const Request& req, const char* record, const char* key) {
  return read_json_record(req, [&](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, record, &parsed);
    std::string v = r.required_string(key);
    r.finish();
    return v;
  });
}

Response api_list_projects(AppState& state, Request&) {
  const project_store::ProjectStore& store = *state.projects;
  return Response::json(
      project_store::project_list_json(project_store::project_list(store, project_store::list_projects(store))));
}

Response api_create_project(AppState& state, Request& req) {
  const project_store::ProjectStore& store = *state.projects;
  project_store::ProjectCreate body = read_project_create(req);
  // The project comes before its model files because the model folder is looked up by the new
  // project's id.
  project_store::Project project = project_store::create_managed_project(store, body);
  auto template_id = templates::template_id_for_model_type(project.model_type);
  // A model type without a template is a normal outcome: the answer is still 201, with the project
  // as created and no model files written here.
  if (!template_id) return Response::json(project_store::project_json(project), 201);
  fs::path model_dir = project_store::project_model_dir(store, project.id);
  // Held until the handler returns, so writing the template files and choosing the primary .rvi
  // are one step for other users of this mutex. The early return above needs no lock because it
  // writes no model files.
  std::lock_guard lock(state.model_file_lock->mutex);
  templates::create_model_from_template(*template_id, model_dir, project.model_type);
  // `project` is replaced by the updated row so that the answer shows the chosen .rvi. When the
  // folder offers no default, the row from creation is returned as it was.
  if (auto rvi = project_store::default_rvi_file(model_dir))
    project = project_store::set_primary_rvi(store, project.id, *rvi);
  return Response::json(project_store::project_json(project), 201);
}

Response api_open_project_folder(AppState& state, Request& req) {
  std::string path = read_single_string(req, "OpenFolderRequest", "path");
  return Response::json(project_store::project_json(project_store::open_folder_as_project(*state.projects, path)), 201);
}

// Does not look for a copy opened earlier: each request goes through create_managed_project again,
// then fills the new project from the example folder or, failing that, from the HBV template.
Response api_open_simple_hbv_example(AppState& state, Request&) {
  const project_store::ProjectStore& store = *state.projects;
  project_store::ProjectCreate create;
  create.name = "Simple Lumped HBV Example";
  create.description = "Writable copy of the bundled simple lumped HBV example.";
  create.model_type = "HBV";
  project_store::Project project = project_store::create_managed_project(store, create);
  fs::path example = templates::find_example_project_dir(state.resource_dir);
  std::lock_guard lock(state.model_file_lock->mutex);
  std::error_code ec;
  // The error_code overload does not throw, so an example folder that is missing or cannot be
  // examined leads to the template branch instead of failing the request.
  if (fs::is_directory(example, ec)) {
    project_store::copy_model_into_workspace(store, example, project);
  } else {
    // The literal is used only if the lookup knows no template for "HBV"; this branch therefore
    // always has an id to pass on.
    std::string template_id = templates::template_id_for_model_type("HBV").value_or("hbv_ec");
    templates::create_model_from_template(template_id, project_store::project_model_dir(store, project.id),
                                          std::string("HBV"));
  }
  // Loaded again because `project` was filled in before the model files were put in place; the
  // answer is the stored row as it stands now.
  return Response::json(project_store::project_json(project_store::load_project(store, project.id)), 201);
}

Response api_get_project(AppState& state, Request& req) {
  return Response::json(
      project_store::project_json(project_store::load_project(*state.projects, req.param("project_id"))));
}

// The body is read before the project is looked up, so a body that does not fit is reported first,
// even for an unknown id.
Response api_update_project(AppState& state, Request& req) {
  project_store::ProjectCreate body = read_project_create(req);
  return Response::json(
      project_store::project_json(project_store::update_project(*state.projects, req.param("project_id"), body)));
}

Response api_delete_project(AppState& state, Request& req) {
  QueryReader q(req);
  // Without the parameter the value is false, so a caller has to ask for the files to be deleted.
  bool delete_files = q.optional_bool("delete_files").value_or(false);
  q.finish();
  const std::string& id = req.param("project_id");
  // Loaded before the removal because the answer needs workspace_path, which could not be read
  // from the row afterwards.
  project_store::Project project = project_store::load_project(*state.projects, id);
  // A service pointer may be null, which counts as nothing running. The sensitivity check is a
  // free function and is asked without such a guard. Evaluation stops at the first service that
  // reports work. A new kind of background job on projects needs its own term here.
  bool busy = (state.executions && state.executions->project_has_active_run(id)) ||
              (state.calibrations && state.calibrations->project_has_active_calibration(id)) ||
              (state.scenarios && state.scenarios->project_has_running_batch(id)) ||
              sensitivity::project_has_running_sensitivity(id);
  // Thrown before delete_project, so a refused request leaves both the row and the files as they
  // were.
  if (busy) throw ApiError::conflict("Something is running on this project. Stop it, then remove the project.");
  bool files_deleted = project_store::delete_project(*state.projects, id, delete_files);
  return Response::json(project_store::project_removed_json(files_deleted, project.workspace_path));
}

Response api_get_project_model_path(AppState& state, Request& req) {
  return Response::json(
      project_store::model_path_json(project_store::describe_model_path(*state.projects, req.param("project_id"))));
}

Response api_get_import_inventory(AppState& state, Request& req) {
  return Response::json(project_store::project_model_inventory_json(
      project_store::describe_project_model(*state.projects, req.param("project_id"))));
}

Response api_set_primary_rvi(AppState& state, Request& req) {
  std::string name = read_single_string(req, "PrimaryRviBody", "primary_rvi");
  return Response::json(
      project_store::project_json(project_store::set_primary_rvi(*state.projects, req.param("project_id"), name)));
}

}  // namespace

// The name in braces must match the text the handlers pass to req.param(). The fixed paths such as
// open-folder are POST routes, and no POST route here has {project_id} in that place, so they
// cannot be taken for an id.
void register_projects(Router& r) {
  r.get("/api/projects", api_list_projects);
  r.post("/api/projects", api_create_project);
  r.post("/api/projects/open-folder", api_open_project_folder);
  r.post("/api/projects/examples/simple-lumped-hbv/open", api_open_simple_hbv_example);
  r.get("/api/projects/{project_id}", api_get_project);
  r.put("/api/projects/{project_id}", api_update_project);
  r.del("/api/projects/{project_id}", api_delete_project);
  r.get("/api/projects/{project_id}/model-path", api_get_project_model_path);
  r.put("/api/projects/{project_id}/primary-rvi", api_set_primary_rvi);
  r.get("/api/projects/{project_id}/import-inventory", api_get_import_inventory);
}

}  // namespace qm::http
