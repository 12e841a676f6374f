// Health, monitoring and utilities rows of the API frame.
#include "api/routes.hpp"
#include "services/project_store.hpp"
#include "services/settings.hpp"
#include "util/text.hpp"

namespace qm::http {

namespace {

// Builds a small JSON object afresh for each request. Three paths share one health handler that
// touches no state; only the status handler reads the AppState, for the projects folder and the
// Raven lookup. The handlers are local to this file, so they are reached through the two register
// functions at the end.
Response api_report_service_health(AppState&, Request&) {
  Json body = Json::object();
  body["status"] = "ok";
  body["service"] = "quillmoor-backend";
  body["version"] = QM_VERSION;
  return Response::json(body);
}

Response api_get_monitoring_status(AppState& state, Request&) {
  Json body = Json::object();
  body["health"] = "ok";
  body["api"] = "boost-beast";
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry, so it is converted
  // first.
  body["projects_root"] = text::to_valid_utf8(state.projects->root().string());
  auto raven = resolve_raven_executable(*state.settings);
  // The key stays present with null when no executable is found.
  body["raven"] = raven ? Json(text::to_valid_utf8(raven->string())) : Json(nullptr);
  return Response::json(body);
}

Response api_get_monitoring_logs(AppState&, Request&) {
  Json body = Json::object();
  body["logs"] = Json::array();
  return Response::json(body);
}

Response api_list_utilities(AppState&, Request&) {
  Json list = Json::array();
  for (auto [id, label] :
       {std::pair{"hydrograph_extract", "Hydrograph extract"}, std::pair{"statistics", "Statistics"}}) {
    Json e = Json::object();
    e["id"] = id;
    e["label"] = label;
    list.push_back(e);
  }
  Json body = Json::object();
  body["utilities"] = list;
  return Response::json(body);
}

}  // namespace

void register_health(Router& r) {
  // The health handler only fills in constants, so it can promise not to block; the status handler
  // looks for an executable and uses plain get.
  r.get_never_blocking("/api/ready", api_report_service_health);
  r.get_never_blocking("/api/health", api_report_service_health);
  r.get_never_blocking("/api/monitoring/health", api_report_service_health);
  r.get("/api/monitoring/status", api_get_monitoring_status);
  r.get("/api/monitoring/logs", api_get_monitoring_logs);
}

void register_utilities(Router& r) { r.get("/api/utilities/list", api_list_utilities); }
}  // namespace qm::http
