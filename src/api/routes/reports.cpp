// Reports: the kinds, preview and generation, the report files (list,
// download, delete) and the quick text and Markdown summaries.
#include "api/routes.hpp"
#include "error.hpp"
#include "services/reporting.hpp"
#include "services/results.hpp"
#include "util/files.hpp"

namespace qm::http {

namespace {

Response api_list_report_templates(AppState&, Request&) { return Response::json(reports::report_templates()); }

Response api_preview_report(AppState& state, Request& req) {
  auto request = read_json_record(req, reports::read_preview_request);
  return Response::json(reports::preview_report(state, request));
}

Response api_generate_report(AppState& state, Request& req) {
  auto request = read_json_record(req, reports::read_report_request);
  return Response::json(reports::generate_report(state, request));
}

Response api_list_reports(AppState& state, Request& req) {
  QueryReader q(req);
  auto project_id = q.optional_string("project_id");
  q.finish();
  return Response::json(reports::list_report_files(*state.projects, project_id));
}

Response api_download_report(AppState& state, Request& req) {
  const std::string& filename = req.param("filename");
  auto file = reports::resolve_report_file(*state.projects, filename);
  std::string bytes;
  try {
    bytes = files::read_file(file.path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
  Response r = Response::bytes(200, std::string(reports::content_type_of(file.format)), std::move(bytes));
  r.set_header("Content-Disposition", results::content_disposition(filename));
  return r;
}

Response api_delete_report(AppState& state, Request& req) {
  const std::string& filename = req.param("filename");
  auto file = reports::resolve_report_file(*state.projects, filename);
  std::error_code ec;
  std::filesystem::remove(file.path, ec);
  if (ec) throw ApiError::io(ec);
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "Deleted " + filename + ".";
  return Response::json(out);
}

Response api_export_text_report(AppState& state, Request& req) {
  return Response::json(reports::text_report(*state.projects, req.param("project_id")));
}

Response api_export_markdown_report(AppState& state, Request& req) {
  return Response::json(reports::markdown_report(*state.projects, req.param("project_id")));
}

}  // namespace

void register_reports(Router& r) {
  r.get_never_blocking("/api/reporting/templates", api_list_report_templates);
  r.post("/api/reporting/preview", api_preview_report);
  r.post("/api/reporting/generate", api_generate_report);
  r.get("/api/reporting/list", api_list_reports);
  r.get("/api/reporting/download/{filename}", api_download_report);
  r.del("/api/reporting/delete/{filename}", api_delete_report);
  r.post("/api/reporting/{project_id}/text", api_export_text_report);
  r.post("/api/reporting/{project_id}/markdown", api_export_markdown_report);
}

}  // namespace qm::http
