// Scenarios and batches over the API: the scenario lists and views,
// creation, edits, copy, combination, apply and replacement files, stress
// tests, and batches. Literal segments ("list", "batch", "create",
// "model-inputs") take precedence over {scenario_id}.
#include "services/scenarios.hpp"
#include "api/project_data_form.hpp"
#include "api/routes.hpp"
#include "api/scenario_requests.hpp"
#include "error.hpp"
#include "services/execution.hpp"
#include "services/scenarios/encoding.hpp"
#include "util/text.hpp"

namespace qm::http {

namespace {

// One struct serves two lists: the scenario list uses project_id and scenario_type, the batch list
// uses project_id and status. An absent key stays nullopt, which is passed to the service as it
// is.
struct ScenarioListQuery {
  std::optional<std::string> project_id, scenario_type, status;
};

// Asks for all three keys whichever list is served, so a status sent to the scenario list is read
// like the others but plays no part in its result. finish() comes last, once every known key has
// been asked for.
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
  return Response::json(scenarios::scenario_views_json(state.scenarios->list_scenarios(q.project_id, q.scenario_type)));
}

Response api_get_scenario(AppState& state, Request& req) {
  return Response::json(scenarios::scenario_json(state.scenarios->get_scenario_view(req.param("scenario_id"))));
}

Response api_duplicate_scenario(AppState& state, Request& req) {
  return Response::json(scenarios::scenario_json(state.scenarios->duplicate_scenario(req.param("scenario_id"))));
}

Response api_delete_scenario(AppState& state, Request& req) {
  return Response::json(scenarios::scenario_deleted_json(state.scenarios->delete_scenario(req.param("scenario_id"))));
}

// Fits only routes whose query holds project_id and nothing else, because the reader is finished
// here. A route that takes a further key has to run its own QueryReader, as api_get_stress_test
// does for gauge.
std::string project_query(const Request& req) {
  QueryReader q(req);
  std::string id = q.required_string("project_id");
  q.finish();
  return id;
}

Response api_list_stress_tests(AppState& state, Request& req) {
  return Response::json(scenarios::stress_test_summaries_json(state.scenarios->list_stress_tests(project_query(req))));
}

Response api_get_stress_test(AppState& state, Request& req) {
  QueryReader q(req);
  const std::string project_id = q.required_string("project_id");
  std::optional<std::string> gauge = q.optional_string("gauge");
  q.finish();
  // "?gauge=" is treated like a query without a gauge, so the service sees either a non-empty
  // gauge or nullopt.
  if (gauge && gauge->empty()) gauge.reset();
  return Response::json(
      scenarios::stress_test_grid_json(state.scenarios->stress_test_grid(project_id, req.param("group"), gauge)));
}

Response api_delete_stress_test(AppState& state, Request& req) {
  return Response::json(
      scenarios::stress_test_deleted_json(state.scenarios->delete_stress_test(project_query(req), req.param("group"))));
}

Response api_list_batches(AppState& state, Request& req) {
  ScenarioListQuery q = read_list_query(req);
  return Response::json(scenarios::batches_json(state.scenarios->list_batches(q.project_id, q.status)));
}

Response api_get_batch(AppState& state, Request& req) {
  return Response::json(scenarios::batch_json(state.scenarios->get_batch(req.param("batch_id"))));
}

// --- Creation, edits, apply, files and batches ---------------------------------

Response api_create_scenario(AppState& state, Request& req) {
  // read_scenario_create turns the JSON body into a typed record before the service is called, so
  // a body that cannot be read changes nothing. The update, combine and batch handlers follow the
  // same pattern with their own readers.
  scenarios::ScenarioCreate body = read_json_record(req, read_scenario_create);
  return Response::json(scenarios::scenarios_created_json(state.scenarios->create_scenarios(body)));
}

// The scenario to change comes from the path and the changes from the body. The answer is the
// updated scenario itself, so a client needs no second request.
Response api_update_scenario(AppState& state, Request& req) {
  scenarios::ScenarioUpdate body = read_json_record(req, read_scenario_update);
  return Response::json(scenarios::scenario_json(state.scenarios->update_scenario(req.param("scenario_id"), body)));
}

Response api_combine_scenarios(AppState& state, Request& req) {
  scenarios::ScenarioCombine body = read_json_record(req, read_scenario_combine);
  return Response::json(scenarios::scenario_json(state.scenarios->combine_scenarios(body)));
}

// Works out which project will be written to, fetches that project's run lock and hands it to the
// service. The handler itself does not take the lock: it passes it on together with the model file
// lock shared through the state.
Response api_apply_scenario(AppState& state, Request& req) {
  QueryReader q(req);
  std::optional<std::string> target = q.optional_string("target_project_id");
  q.finish();
  // Empty when no target was given. It only feeds the choice of lock below; the service gets the
  // optional, so it can still tell an absent target from a given one.
  const std::string project = target ? *target : std::string();
  // Stays null when the state has no executions, and is passed on as null in that case.
  std::shared_ptr<execution::AsyncLock> run_lock;
  if (state.executions) {
    // The run lock of the project the apply writes to.
    std::string lock_id = project;
    // Without a target the lock is that of the scenario's own base project, which is known only
    // after loading the scenario. With target_project_id=p2 the lock is that of p2 and this load
    // is skipped.
    if (!target) lock_id = state.scenarios->load_scenario(req.param("scenario_id")).base_project_id;
    run_lock = state.executions->project_lock(lock_id);
  }
  return Response::json(scenarios::scenario_applied_json(
      state.scenarios->apply_scenario_to_project(req.param("scenario_id"), target, run_lock, *state.model_file_lock)));
}

Response api_list_scenario_model_inputs(AppState& state, Request& req) {
  return Response::json(
      scenarios::scenario_model_inputs_json(state.scenarios->scenario_model_inputs(project_query(req))));
}

// Looks only at whether the request is multipart with a boundary, not at its parts. It is
// registered beside the upload handler through post_checked, and a request that passes gets an
// empty 200 from it.
Response check_scenario_upload(AppState&, Request& req) {
  if (!is_multipart_with_boundary(req))
    throw ApiError::refused(400, "Invalid `boundary` for `multipart/form-data` request");
  return Response::empty(200);
}

// Splits the form, frees the raw body, picks out the two parts it knows, checks them and stores
// the file. A missing target is reported before a missing file, and the size is checked only once
// a file is known to exist.
Response api_upload_scenario_file(AppState& state, Request& req) {
  std::vector<FormPart> parts;
  // Whatever the parser throws becomes a bad request with the "Upload failed: " prefix, so a
  // malformed form is answered as the client's error.
  try {
    parts = parse_multipart(req);
  } catch (const std::exception& e) {
    throw ApiError::bad_request(std::string("Upload failed: ") + e.what());
  }
  // The parts are read after this point, so they must own their bytes rather than point into
  // req.body. clear() alone would keep the capacity; shrink_to_fit() asks for the memory back, so
  // that a large upload is not held twice while it is stored.
  req.body.clear();
  req.body.shrink_to_fit();
  // Points into parts, so that vector must not grow, shrink or be moved while file is in use.
  FormPart* file = nullptr;
  std::optional<std::string> target;
  // Parts may come in either order. If a name is repeated the last one wins, and parts with other
  // names are ignored.
  for (auto& part : parts) {
    if (part.name == "file") {
      file = &part;
    } else if (part.name == "target") {
      // The target is text, so it is decoded with the charset its part declares. No charset, or a
      // label that is not recognised, leaves utf-8.
      std::string encoding = "utf-8";
      if (auto charset = header_param(part.content_type, "charset"))
        if (auto named = text::encoding_for_label(*charset)) encoding = *named;
      target = text::decode_with_bom_sniffing(part.data, encoding);
    }
  }
  if (!target) throw ApiError::bad_request("Say which model file this replaces.");
  if (!file) throw ApiError::bad_request("No file was uploaded.");
  // This limit concerns the file alone, while the route's k_upload_body_limit concerns the whole
  // request. A file of exactly k_max_upload_file bytes is accepted.
  if (file->data.size() > k_max_upload_file) throw ApiError::payload_too_large("File exceeds 20 MB.");
  // A part may carry no filename or an empty one; both are stored under the name "upload".
  const std::string name = file->filename && !file->filename->empty() ? *file->filename : "upload";
  return Response::json(scenarios::replacement_file_stored_json(
      state.scenarios->store_replacement_file(req.param("scenario_id"), *target, name, file->data)));
}

Response api_remove_scenario_file(AppState& state, Request& req) {
  QueryReader q(req);
  std::string target = q.required_string("target");
  q.finish();
  return Response::json(
      scenarios::scenario_json(state.scenarios->remove_replacement_file(req.param("scenario_id"), target)));
}

// start_batch receives the pointer held in the state, not a reference to the service as the
// comparison does, and the settings along with it.
Response api_create_batch(AppState& state, Request& req) {
  scenarios::BatchCreate body = read_json_record(req, read_batch_create);
  return Response::json(scenarios::batch_json(scenarios::start_batch(state.scenarios, *state.settings, body)));
}

Response api_cancel_batch(AppState& state, Request& req) {
  return Response::json(scenarios::batch_cancelling_json(state.scenarios->cancel_batch(req.param("batch_id"))));
}

// --- Comparison and spread of finished runs ---------------------------------

// The values of `key` in a raw query, also under `key[...]` (the repeated
// bracketed form, scenario_ids[]=a&scenario_ids[]=b), decoded, in order;
// empty values are dropped.
std::vector<std::string> query_values(std::string_view query, std::string_view key) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <= so that the last piece is handled too. start then becomes size + 1 and the loop
  // ends: for "a=1" (size 3) end is 3 and start becomes 4. An empty query makes one pass with an
  // empty piece, which has no "=" and is skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    // The name is decoded before it is compared, so "scenario_ids%5B%5D" matches just as
    // "scenario_ids[]" does.
    const std::string name = decode_query_component(piece.substr(0, eq));
    // The length test comes first because it keeps name[key.size()] in range and requires room for
    // both brackets. For scenario_ids (12 characters) a name needs at least 14: "scenario_ids[]"
    // and "scenario_ids[0]" match, "scenario_ids[" does not.
    const bool bracketed =
        name.size() > key.size() + 1 && name.starts_with(key) && name[key.size()] == '[' && name.back() == ']';
    if (name != key && !bracketed) continue;
    // Only the first "=" separates name and value, so "gauge=a=b" gives "a=b".
    std::string value = decode_query_component(piece.substr(eq + 1));
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

// A POST whose input is all in the query string. It uses query_values because the ids and metrics
// are lists, sent by repeating the key; keys it does not ask for are simply not looked at.
Response api_compare_scenarios(AppState& state, Request& req) {
  scenarios::CompareRequest request;
  request.scenario_ids = query_values(req.query, "scenario_ids");
  if (request.scenario_ids.empty()) throw ApiError::bad_request("Select scenarios to compare.");
  request.metrics = query_values(req.query, "metrics");
  const auto hydrographs = query_values(req.query, "include_hydrographs");
  // Hydrographs are included unless the first value is exactly "0" or "false". An absent key, an
  // empty value or "False" leaves them on.
  request.include_hydrographs = hydrographs.empty() || (hydrographs.front() != "0" && hydrographs.front() != "false");
  if (const auto gauge = query_values(req.query, "gauge"); !gauge.empty()) request.gauge = gauge.front();
  return Response::json(scenarios::comparison_json(scenarios::compare_scenario_results(*state.scenarios, request)));
}

// The request is read from two places, the body first and the query second, so a non-empty gauge
// in the query replaces whatever the body reader left in body.gauge.
Response api_get_ensemble_spread(AppState& state, Request& req) {
  scenarios::EnsembleSpreadBody body = read_json_record(req, read_ensemble_spread_body);
  // The gauge is a query value, as for the comparison.
  if (const auto gauge = query_values(req.query, "gauge"); !gauge.empty()) body.gauge = gauge.front();
  return Response::json(scenarios::ensemble_spread_json(scenarios::ensemble_statistics(*state.scenarios, body)));
}

}  // namespace

void register_scenarios(Router& r) {
  // The bare path and "/list" give the same handler, so both accept the same filters.
  r.get("/api/scenarios", api_list_scenarios);
  r.get("/api/scenarios/list", api_list_scenarios);
  r.post("/api/scenarios/compare", api_compare_scenarios);
  r.post("/api/scenarios/ensemble-spread", api_get_ensemble_spread);
  r.get("/api/scenarios/stress-tests", api_list_stress_tests);
  r.get("/api/scenarios/stress-tests/{group}", api_get_stress_test);
  r.del("/api/scenarios/stress-tests/{group}", api_delete_stress_test);
  r.get("/api/scenarios/batch/list", api_list_batches);
  r.get("/api/scenarios/batch/{batch_id}", api_get_batch);
  r.post("/api/scenarios/create", api_create_scenario);
  r.post("/api/scenarios/combine", api_combine_scenarios);
  r.get("/api/scenarios/model-inputs", api_list_scenario_model_inputs);
  r.post("/api/scenarios/batch/create", api_create_batch);
  r.post("/api/scenarios/batch/{batch_id}/cancel", api_cancel_batch);
  r.put("/api/scenarios/{scenario_id}", api_update_scenario);
  r.post("/api/scenarios/{scenario_id}/apply", api_apply_scenario);
  // Registered with its own body limit, the header check and the message for a body over that
  // limit. The handler then applies the per-file limit itself.
  r.post_checked("/api/scenarios/{scenario_id}/files", api_upload_scenario_file, k_upload_body_limit,
                 check_scenario_upload, "Upload failed: the upload exceeds 20 MB.");
  r.del("/api/scenarios/{scenario_id}/files", api_remove_scenario_file);
  r.get("/api/scenarios/{scenario_id}", api_get_scenario);
  r.post("/api/scenarios/{scenario_id}/duplicate", api_duplicate_scenario);
  r.del("/api/scenarios/{scenario_id}", api_delete_scenario);
}

}  // namespace qm::http
