// Sensitivity analyses over the API: start (the request answers when the
// analysis has ended), cancel, and the project's latest stored result with
// the progress of its running analysis.
#include "api/routes.hpp"
#include "error.hpp"
#include "services/sensitivity.hpp"
#include "services/sensitivity/start.hpp"

namespace qm::http {

namespace sens = qm::sensitivity;

namespace {

std::string read_project_body(const json::Parsed& parsed) {
  json::RecordReader r(parsed.value, "ProjectBody", &parsed);
  std::string id = r.required_string("project_id");
  r.finish();
  return id;
}

boost::asio::awaitable<Response> api_start_sensitivity_analysis(AppState& state, Request& req) {
  sens::SensitivityRequest body = read_json_record(req, sens::read_sensitivity_request);
  auto analysis = sens::start_sensitivity_analysis(state, std::move(body));
  Json result = co_await std::move(analysis);
  co_return Response::json(result);
}

Response api_cancel_sensitivity_analysis(AppState&, Request& req) {
  return Response::json(sens::cancel_sensitivity_analysis(read_json_record(req, read_project_body)));
}

Response api_get_latest_sensitivity(AppState& state, Request& req) {
  Json out = Json::object();
  out["sensitivity"] = sens::load_latest_sensitivity(*state.projects, req.param("project_id"));
  out["running"] = sens::running_sensitivity_view(req.param("project_id"));
  return Response::json(out);
}

}  // namespace

void register_sensitivity(Router& r) {
  r.post_awaiting("/api/calibration/sensitivity", api_start_sensitivity_analysis);
  r.post("/api/calibration/sensitivity/cancel", api_cancel_sensitivity_analysis);
  r.get("/api/calibration/projects/{project_id}/sensitivity", api_get_latest_sensitivity);
}

}  // namespace qm::http
