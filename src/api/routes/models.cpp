// Model-file rows: list, read, save, upload, validate and delete the files of
// a project's model folder, and the repair of legacy parameter files.
#include <mutex>

#include "api/router.hpp"
#include "error.hpp"
#include "services/model_files.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"
#include "services/text_files.hpp"
#include "util/text.hpp"

namespace qm::http {

namespace {

Response api_list_model_files(AppState& state, Request& req) {
  return Response::json(list_workspace_files(*state.projects, req.param("project_id")));
}

Response api_read_model_file(AppState& state, Request& req) {
  return Response::json(read_model_file(*state.projects, req.param("project_id"), req.param("filename")));
}

Response api_save_model_file(AppState& state, Request& req) {
  std::string content = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "SaveFileBody", &parsed);
    std::string c = r.required_string("content");
    r.finish();
    return c;
  });
  std::lock_guard lock(state.model_file_lock->mutex);
  return Response::json(write_model_file(*state.projects, req.param("project_id"), req.param("filename"), content));
}

Response api_delete_model_file(AppState& state, Request& req) {
  std::lock_guard lock(state.model_file_lock->mutex);
  delete_model_file(*state.projects, req.param("project_id"), req.param("filename"));
  return Response::empty(204);
}

bool is_multipart_with_boundary(const Request& req) {
  auto ct = req.header("content-type");
  if (!ct) return false;
  std::string_view v = *ct;
  auto semi = v.find(';');
  std::string_view type = v.substr(0, semi);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  if (!iequals(type, "multipart/form-data") || semi == std::string_view::npos) return false;
  const std::string params = text::lower_ascii(v.substr(semi));
  auto b = params.find("boundary=");
  return b != std::string::npos && b + 9 < params.size();
}

// Every part is checked before any is written, so a refused upload changes
// nothing in the model folder.
Response api_upload_model_files(AppState& state, Request& req) {
  if (!is_multipart_with_boundary(req)) throw Refusal(400, "Invalid `boundary` for `multipart/form-data` request");
  std::vector<FormPart> parts;
  try {
    parts = parse_multipart(req);
  } catch (const std::exception&) {
    throw ApiError::bad_request("Error parsing `multipart/form-data` request");
  }
  if (parts.empty()) throw ApiError::bad_request("No files found in upload");

  const std::string& project_id = req.param("project_id");
  std::filesystem::path model_dir = project_model_dir(*state.projects, project_id);
  std::vector<std::string> names;
  for (const auto& part : parts) {
    std::string name = part.filename && !part.filename->empty() ? *part.filename : "upload.bin";
    (void)resolve_model_file(model_dir, name);  // BadRequest "Invalid filename"
    require_utf8(part.data);
    names.push_back(std::move(name));
  }
  std::lock_guard lock(state.model_file_lock->mutex);
  Json files = Json::array();
  for (std::size_t i = 0; i < parts.size(); ++i)
    files.push_back(write_model_file(*state.projects, project_id, names[i], parts[i].data));
  Json out = Json::object();
  out["uploaded"] = files.size();
  out["files"] = std::move(files);
  return Response::json(out);
}

Response api_validate_model_file(AppState& state, Request& req) {
  const std::string& filename = req.param("filename");
  Json file = read_model_file(*state.projects, req.param("project_id"), filename);
  return Response::json(validate_model_file_text(filename, file.value("content", std::string())));
}

Response api_repair_rvp_visual_format(AppState& state, Request& req) {
  std::lock_guard lock(state.model_file_lock->mutex);
  return Response::json(repair_rvp_visual_format(*state.projects, req.param("project_id")));
}

void register_models(Router& r) {
  r.get("/api/models/{project_id}/files", api_list_model_files);
  r.get("/api/models/{project_id}/files/{filename}", api_read_model_file);
  r.post("/api/models/{project_id}/files/{filename}", api_save_model_file);
  r.del("/api/models/{project_id}/files/{filename}", api_delete_model_file);
  r.post("/api/models/{project_id}/upload", api_upload_model_files);
  r.post("/api/models/{project_id}/validate/{filename}", api_validate_model_file);
  r.post("/api/models/{project_id}/repair-rvp-visual-format", api_repair_rvp_visual_format);
}

const RouteRegistration k_reg(210, "models", register_models);

}  // namespace
}  // namespace qm::http
