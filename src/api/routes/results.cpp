// Results of a project's latest run: series, metrics, periods, overrides,
// output files, integrity, run history, water balance, flow duration,
// residuals, monthly bias, the series catalogue and the metric catalogue.
#include "services/results.hpp"
#include "api/routes.hpp"
#include "error.hpp"
#include "services/execution.hpp"
#include "services/execution/encoding.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/results/encoding.hpp"
#include "services/results/phase_marks.hpp"
#include "services/results/water_balance.hpp"
#include "services/results_folder.hpp"

namespace qm::http {

namespace {

using namespace qm::results;

ModelLocation located(AppState& state, Request& req) { return locate_model(*state.projects, req.param("project_id")); }

// For handlers whose only query key is period. Those that take other keys run their own
// QueryReader, because this one has already reached finish() when it returns.
std::optional<std::string> period_query(const Request& req) {
  QueryReader q(req);
  auto period = q.optional_string("period");
  q.finish();
  return period;
}

Response api_get_metric_catalogue(AppState&, Request&) { return Response::json(metric_catalogue_json()); }

Response api_get_hydrographs(AppState& state, Request& req) {
  // The two marks enclose both locating the model and building the answer, so work moved outside
  // them drops out of that interval.
  results::phase_marks::mark("handler");
  auto answer = project_hydrographs_answer(located(state, req));
  results::phase_marks::mark("answer ready");
  // The answer is already serialised, so it is moved into the response as it is and not passed
  // through to_json.
  return Response::shared(200, "application/json", std::move(answer));
}

Response api_get_metrics(AppState& state, Request& req) {
  // The query is read before the model is located, so a bad query is reported ahead of a problem
  // with the project.
  auto period = period_query(req);
  ModelLocation model = located(state, req);
  return Response::json(
      to_json(performance_report(model, load_pair_overrides(*state.projects, model.project_id), period)));
}

Response api_get_evaluation_periods(AppState& state, Request& req) {
  const std::string& project_id = req.param("project_id");
  project_store::Project project = project_store::load_project(*state.projects, project_id);
  std::optional<ModelLocation> model;
  // A project without a workspace has no model to locate. It still gets an answer, with `model`
  // left empty. The row loaded above is passed on, so it is not looked up by id a second time.
  if (project.workspace_path) model = locate_model(project);
  return Response::json(to_json(evaluation_periods(project_id, model)));
}

struct PairOverrideRequest {
  std::string pair_id;
  // Stays empty when the body leaves the key out, and is handed to save_pair_overrides in that
  // state.
  std::optional<std::string> simulated_column;
};

Response api_put_pair_overrides(AppState& state, Request& req) {
  // `period` does not belong to the override. It comes from the query and goes along with the
  // saved change into the report that is sent back.
  auto period = period_query(req);
  PairOverrideRequest body = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "PairOverrideRequest", &parsed);
    PairOverrideRequest b;
    b.pair_id = r.required_string("pair_id");
    b.simulated_column = r.optional_string("simulated_column");
    r.finish();
    return b;
  });
  // Handlers run on the blocking pool; the lock is held only for the rewrite.
  std::mutex* lock = state.model_file_lock ? &state.model_file_lock->mutex : nullptr;
  // The mutex is passed down and not locked here, so reading the body does not hold up other users
  // of the model files. The pointer is null when the state has no model_file_lock, and
  // save_pair_overrides is then called without one.
  return Response::json(to_json(save_pair_overrides(*state.projects, req.param("project_id"), body.pair_id,
                                                    body.simulated_column, period, lock)));
}

Response api_list_output_files(AppState& state, Request& req) {
  return Response::json(
      to_json(list_output_files(project_store::project_results_dir(*state.projects, req.param("project_id")))));
}

Response api_get_output_file(AppState& state, Request& req) {
  QueryReader q(req);
  auto download = q.optional_string("download");
  q.finish();
  const std::string& project_id = req.param("project_id");
  const std::string& filename = req.param("filename");
  // Only the exact text "true" asks for a download. Other values, such as "1" or "True", get the
  // JSON view, just as when the key is absent.
  if (download && *download == "true") {
    fs::path path = output_file_path(locate_model(*state.projects, project_id), filename);
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined gives the same 404 as a missing
    // file or a folder. The message names only the last part of the path, so the folder layout
    // does not appear in it.
    if (!fs::is_regular_file(path, ec)) throw ApiError::not_found("File not found: " + path.filename().string());
    Response r = Response::bytes(200, "application/octet-stream", "");
    // The body stays empty and the response carries the path instead, so the handler does not load
    // the file into memory.
    r.file = path;
    r.set_header("Content-Disposition", content_disposition(path.filename().string()));
    return r;
  }
  return Response::json(to_json(read_output_file(locate_model(*state.projects, project_id), filename)));
}

Response api_get_output_integrity(AppState& state, Request& req) {
  return Response::json(to_json(output_integrity(located(state, req))));
}

Response api_get_diagnostics(AppState& state, Request& req) {
  ModelLocation model = located(state, req);
  // The same report as the metrics route, with the same overrides, but always without a period.
  return Response::json(project_diagnostics_json(
      performance_report(model, load_pair_overrides(*state.projects, model.project_id), std::nullopt)));
}

Response api_get_run_history(AppState& state, Request& req) {
  QueryReader q(req);
  auto limit = q.optional_integer("limit");
  q.finish();
  // Has to come before the cast below: -1 turned into a size_t would become a huge limit.
  if (limit && *limit < 0)
    throw ApiError::refused(400, "Failed to deserialize query string: invalid digit found in string");
  const std::string& id = req.param("project_id");
  // The loaded row is not used. The call is there so that an id that cannot be loaded ends the
  // request here and is not answered with a run history.
  project_store::load_project(*state.projects, id);
  // A missing service is an error, not an empty list, so the caller can tell it from a project
  // that has no runs.
  if (!state.executions) throw ApiError::internal("Run records are not available");
  // run_history_json_text returns finished JSON text, hence bytes and not Response::json. The
  // ternary tests whether a limit was given, not its value: no limit means 10, while limit=0 is
  // passed on as 0.
  return Response::bytes(200, "application/json",
                         execution::run_history_json_text(
                             state.executions->run_history(id, limit ? static_cast<std::size_t>(*limit) : 10)));
}

// The chart's width in pixels is capped: no screen is wider.
constexpr std::int64_t k_widest_chart = 20000;

Response api_get_water_balance(AppState& state, Request& req) {
  QueryReader q(req);
  auto width = q.optional_integer("width");
  q.finish();
  // Both ends are allowed: 1 and 20000 pass, 0 and 20001 are refused. The message spells the upper
  // bound out, so it has to change together with k_widest_chart.
  if (width && (*width < 1 || *width > k_widest_chart))
    throw ApiError::bad_request("The chart width must be a whole number of pixels from 1 to 20000.");
  std::optional<std::size_t> pixels;
  // The range check above rules out negative values, so the cast keeps the number. Without a width
  // `pixels` stays empty, which is different from a width of 0.
  if (width) pixels = static_cast<std::size_t>(*width);
  return Response::shared(200, "application/json", water_balance_answer(located(state, req), pixels));
}

Response api_get_flow_duration(AppState& state, Request& req) {
  QueryReader q(req);
  auto pair_id = q.optional_string("pair_id");
  q.finish();
  ModelLocation model = located(state, req);
  // Uses load_pair_overrides_or_none, as the series catalogue does; the metrics, diagnostics,
  // residuals and monthly bias handlers call load_pair_overrides. Keep the two apart when copying
  // code between these handlers.
  return Response::json(
      to_json(flow_duration_curve(model, load_pair_overrides_or_none(*state.projects, model.project_id), pair_id)));
}

Response api_get_residuals(AppState& state, Request& req) {
  QueryReader q(req);
  // An absent pair_id is passed on as an empty optional; choosing a pair in that case is left to
  // project_residuals.
  auto pair_id = q.optional_string("pair_id");
  q.finish();
  ModelLocation model = located(state, req);
  return Response::json(
      to_json(project_residuals(model, load_pair_overrides(*state.projects, model.project_id), pair_id)));
}

Response api_get_monthly_bias(AppState& state, Request& req) {
  QueryReader q(req);
  auto pair_id = q.optional_string("pair_id");
  q.finish();
  ModelLocation model = located(state, req);
  return Response::json(to_json(monthly_bias(model, load_pair_overrides(*state.projects, model.project_id), pair_id)));
}

// Serves two routes, one under /api/results and one under /api/projects. Both must name their
// parameter project_id, because located() reads it by that name.
Response api_get_series_catalog(AppState& state, Request& req) {
  ModelLocation model = located(state, req);
  return Response::shared(200, "application/json",
                          series_catalog_answer(model, load_pair_overrides_or_none(*state.projects, model.project_id)));
}

}  // namespace

void register_results(Router& r) {
  // Has one segment after /api/results, while the project routes have at least two, so
  // "metric-catalog" cannot be taken for a project id.
  r.get("/api/results/metric-catalog", api_get_metric_catalogue);
  r.get("/api/results/{project_id}/hydrographs", api_get_hydrographs);
  r.get("/api/results/{project_id}/metrics", api_get_metrics);
  r.get("/api/results/{project_id}/evaluation-periods", api_get_evaluation_periods);
  r.put("/api/results/{project_id}/pair-overrides", api_put_pair_overrides);
  r.get("/api/results/{project_id}/files", api_list_output_files);
  r.get("/api/results/{project_id}/files/{filename}", api_get_output_file);
  r.get("/api/results/{project_id}/integrity", api_get_output_integrity);
  r.get("/api/results/{project_id}/diagnostics", api_get_diagnostics);
  r.get("/api/results/{project_id}/run-history", api_get_run_history);
  r.get("/api/results/{project_id}/water-balance", api_get_water_balance);
  r.get("/api/results/{project_id}/flow-duration", api_get_flow_duration);
  r.get("/api/results/{project_id}/residuals", api_get_residuals);
  r.get("/api/results/{project_id}/monthly-bias", api_get_monthly_bias);
  r.get("/api/results/{project_id}/series-catalog", api_get_series_catalog);
  // The second path to the series catalogue; a change to that handler's answer shows on both.
  r.get("/api/projects/{project_id}/analysis-series", api_get_series_catalog);
}

}  // namespace qm::http
