// Sensitivity analyses over the API: start (the request answers when the
// analysis has ended), cancel, and the project's latest stored result with
// the progress of its running analysis.
#include "services/sensitivity.hpp"
#include "api/routes.hpp"
#include "error.hpp"
#include "services/calibration.hpp"
#include "services/sensitivity/encoding.hpp"

namespace qm::http {

namespace sens = qm::sensitivity;
namespace cal = qm::calibration;

namespace {

// Reads the start body. Throws JsonError whose message starts with the
// faulty value's path.
sens::SensitivityRequest read_sensitivity_request(const json::Parsed& parsed) {
  // The reader is given the Parsed as well as its value, as are the nested parameter readers
  // below.
  json::RecordReader r(parsed.value, "SensitivityRequest", &parsed);
  // Both keys are later fetched with raw() and taken as nested JSON, so a repeated one is refused
  // before either is looked at.
  for (const char* key : {"parameters", "method_settings"}) refuse_repeated_field(parsed, key);
  sens::SensitivityRequest s;
  s.project_id = r.required_string("project_id");
  s.method = r.optional_string("method");
  s.n_samples = cal::read_u32(r, "n_samples");
  s.objective_function = r.optional_string("objective_function");
  // Null counts as absent and leaves the default in place. Any other value is copied as it is,
  // with no check of its shape here.
  if (const Json* m = r.raw("method_settings"); m && !m->is_null()) s.method_settings = *m;
  if (const Json* p = r.raw("parameters"); p && !p->is_null()) {
    if (!p->is_array()) r.fail("parameters", json::RecordReader::invalid_type(*p, "a sequence"));
    // Each entry is given its position in two notations: the third one gets "parameters[2]" and
    // "/parameters/2". Both must use the same index, or an error would name the wrong entry.
    for (std::size_t i = 0; i < p->size(); ++i)
      s.parameters.push_back(cal::read_calib_param((*p)[i], "parameters[" + std::to_string(i) + "]", &parsed,
                                                   "/parameters/" + std::to_string(i)));
  }
  s.calibration_pair_id = r.optional_string("calibration_pair_id");
  r.finish();
  return s;
}

std::string read_project_body(const json::Parsed& parsed) {
  json::RecordReader r(parsed.value, "ProjectBody", &parsed);
  std::string id = r.required_string("project_id");
  r.finish();
  return id;
}

// A coroutine: it suspends at co_await until the analysis has a result, and only then builds the
// answer. It therefore has to be registered with post_awaiting rather than post.
boost::asio::awaitable<Response> api_start_sensitivity_analysis(AppState& state, Request& req) {
  sens::SensitivityRequest body = read_json_record(req, read_sensitivity_request);
  auto analysis = sens::start_sensitivity_analysis(state.settings, state.projects, std::move(body));
  sens::SensitivityResult result = co_await std::move(analysis);
  co_return Response::json(sens::sensitivity_result_json(result));
}

// Needs nothing from the state: the project id in the body is all that is handed on to find the
// analysis to cancel.
Response api_cancel_sensitivity_analysis(AppState&, Request& req) {
  return Response::json(
      sens::sensitivity_cancel_json(sens::cancel_sensitivity_analysis(read_json_record(req, read_project_body))));
}

Response api_get_latest_sensitivity(AppState& state, Request& req) {
  return Response::json(
      sens::latest_sensitivity_json(sens::latest_sensitivity(*state.projects, req.param("project_id"))));
}

}  // namespace

void register_sensitivity(Router& r) {
  r.post_awaiting("/api/calibration/sensitivity", api_start_sensitivity_analysis);
  r.post("/api/calibration/sensitivity/cancel", api_cancel_sensitivity_analysis);
  r.get("/api/calibration/projects/{project_id}/sensitivity", api_get_latest_sensitivity);
}

}  // namespace qm::http
