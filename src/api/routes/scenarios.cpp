// Scenarios and batches over the API: the scenario lists and views, copy and
// delete, stress tests, and the batch lists and views. Literal segments ("list", "batch")
// take precedence over {scenario_id}.
#include "api/routes.hpp"
#include "error.hpp"
#include "services/scenarios.hpp"

namespace qm::http {

namespace {

struct ScenarioListQuery {
  std::optional<std::string> project_id, scenario_type, status;
};

ScenarioListQuery read_list_query(const Request& req) {
  QueryReader q(req);
  ScenarioListQuery out;
  out.project_id = q.optional_string("project_id");
  out.scenario_type = q.optional_string("scenario_type");
  out.status = q.optional_string("status");
  q.finish();
  return out;
}

Response api_list_scenarios(AppState& state, Request& req) {
  ScenarioListQuery q = read_list_query(req);
  return Response::json(state.scenarios->list_scenarios(q.project_id, q.scenario_type));
}

Response api_get_scenario(AppState& state, Request& req) {
  return Response::json(state.scenarios->get_scenario_view(req.param("scenario_id")));
}

Response api_duplicate_scenario(AppState& state, Request& req) {
  return Response::json(state.scenarios->duplicate_scenario(req.param("scenario_id")));
}

Response api_delete_scenario(AppState& state, Request& req) {
  return Response::json(state.scenarios->delete_scenario(req.param("scenario_id")));
}

std::string project_query(const Request& req) {
  QueryReader q(req);
  std::string id = q.required_string("project_id");
  q.finish();
  return id;
}

Response api_list_stress_tests(AppState& state, Request& req) {
  return Response::json(state.scenarios->list_stress_tests(project_query(req)));
}

Response api_get_stress_test(AppState& state, Request& req) {
  return Response::json(state.scenarios->stress_test_grid(project_query(req), req.param("group")));
}

Response api_delete_stress_test(AppState& state, Request& req) {
  return Response::json(state.scenarios->delete_stress_test(project_query(req), req.param("group")));
}

Response api_list_batches(AppState& state, Request& req) {
  ScenarioListQuery q = read_list_query(req);
  return Response::json(state.scenarios->list_batches(q.project_id, q.status));
}

Response api_get_batch(AppState& state, Request& req) {
  return Response::json(state.scenarios->get_batch(req.param("batch_id")));
}

}  // namespace

void register_scenarios(Router& r) {
  r.get("/api/scenarios", api_list_scenarios);
  r.get("/api/scenarios/list", api_list_scenarios);
  r.get("/api/scenarios/stress-tests", api_list_stress_tests);
  r.get("/api/scenarios/stress-tests/{group}", api_get_stress_test);
  r.del("/api/scenarios/stress-tests/{group}", api_delete_stress_test);
  r.get("/api/scenarios/batch/list", api_list_batches);
  r.get("/api/scenarios/batch/{batch_id}", api_get_batch);
  r.get("/api/scenarios/{scenario_id}", api_get_scenario);
  r.post("/api/scenarios/{scenario_id}/duplicate", api_duplicate_scenario);
  r.del("/api/scenarios/{scenario_id}", api_delete_scenario);
}

}  // namespace qm::http
