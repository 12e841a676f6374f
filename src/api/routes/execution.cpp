// Model runs over the API: start, read, logs, queue, cancel, a project's
// runs, the run-status WebSocket, and the model validation and health rows
// of the diagnostics area.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/routes.hpp"
#include "api/websocket.hpp"
#include "error.hpp"
#include "services/execution.hpp"
#include "services/preflight.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/settings.hpp"
#include "util/cancel.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace qm::http {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

struct ExecutionRequest {
  std::string project_id;
  std::optional<std::string> raven_executable;
  bool force = false;
};

ExecutionRequest read_execution_request(const json::Parsed& parsed) {
  json::RecordReader r(parsed.value, "ExecutionRequest", &parsed);
  ExecutionRequest req;
  req.project_id = r.required_string("project_id");
  req.raven_executable = r.optional_string("raven_executable");
  (void)r.raw("options");
  if (const Json* p = r.raw("priority"); p && !p->is_null()) {
    bool ok = p->is_number_integer();
    if (ok && p->is_number_unsigned()) ok = p->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
    if (ok && !p->is_number_unsigned()) {
      auto v = p->get<std::int64_t>();
      ok = v >= INT32_MIN && v <= INT32_MAX;
    }
    if (!ok) r.fail("priority", json::RecordReader::invalid_type(*p, "i32"));
  }
  if (const Json* f = r.raw("force")) {
    if (!f->is_boolean()) r.fail("force", json::RecordReader::invalid_type(*f, "a boolean"));
    req.force = f->get<bool>();
  }
  r.finish();
  return req;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool eq = fs::equivalent(a, b, ec);
  return !ec && eq;
}

Json preflight_refusal(const PreflightReport& report) {
  const std::size_t n = report.errors.size();
  Json detail = Json::object();
  detail["code"] = "preflight_failed";
  detail["message"] = "Preflight found " + std::to_string(n) + " problem" + (n == 1 ? "" : "s") +
                      " that would stop Raven. Fix " + (n == 1 ? "it" : "them") + " or send force: true to run anyway.";
  Json errors = Json::array();
  for (const auto& e : report.errors) errors.push_back(preflight_issue_to_json(e));
  detail["errors"] = errors;
  return detail;
}

Response api_start_execution(AppState& state, Request& req) {
  ExecutionRequest body = read_json_record(req, read_execution_request);
  auto& store = *state.projects;
  if (!body.force) {
    fs::path model_dir = project_model_dir(store, body.project_id);
    std::optional<std::string> stem;
    try {
      stem = project_model_stem(store, body.project_id);
    } catch (const ApiError&) {
    }
    if (stem) {
      PreflightReport report = run_preflight(model_dir, *stem);
      if (!report.errors.empty()) throw ApiError::detail(preflight_refusal(report));
    }
  }
  load_project(store, body.project_id);

  // The program that runs is always the one the settings resolve; a request
  // may name it, but never choose another.
  auto resolved = resolve_raven_executable(*state.settings);
  if (!resolved) throw ApiError::bad_request("Raven executable not found. Set its path in Settings.");
  if (body.raven_executable && !body.raven_executable->empty() && !same_file(*body.raven_executable, *resolved))
    throw ApiError::bad_request(
        "The request names a different Raven executable than the one set in Settings; runs always use the Raven "
        "set in Settings.");
  if (auto problem = validate_raven_executable(resolved->string()))
    throw ApiError::bad_request(*problem + ". Set the Raven path in Settings.");
  std::string stem = project_model_stem(store, body.project_id);

  auto& svc = state.executions;
  apply_simulation_limits(*svc->gate(), *state.settings);
  ExecutionRecord record;
  record.execution_id = new_uuid_v4();
  record.project_id = body.project_id;
  record.status = ExecutionStatus::Queued;
  record.created_at = now();
  record.progress = 0;
  record.message = "Queued";
  record.phase = "queued";
  auto cancel = CancelHandle::create();
  svc->add_live_run(record, cancel);
  svc->save_execution_record(record);
  start_execution_job(svc, record.execution_id, record.project_id, resolved->string(), stem, cancel);
  return Response::json(svc->execution_status_view(record));
}

Response api_get_queue_status(AppState& state, Request&) {
  return Response::json(state.executions->global_queue_status());
}

Response api_get_execution(AppState& state, Request& req) {
  auto& svc = *state.executions;
  return Response::json(svc.execution_status_view(svc.get_execution(req.param("execution_id"))));
}

Response api_get_execution_logs(AppState& state, Request& req) {
  return Response::json(state.executions->execution_logs(req.param("execution_id")));
}

Response api_cancel_execution(AppState& state, Request& req) {
  return Response::json(state.executions->cancel_execution(req.param("execution_id")));
}

Response api_get_execution_queue_position(AppState& state, Request& req) {
  return Response::json(state.executions->execution_queue_status(req.param("execution_id")));
}

Response api_list_project_executions(AppState& state, Request& req) {
  return Response::json(state.executions->list_project_executions(req.param("project_id")));
}

// --- the run-status channel ---

asio::awaitable<void> forward_run_updates(ProgressFeed::Subscription& sub, WebSocketSession& ws) {
  for (;;) {
    auto r = co_await sub.receive();
    if (r.kind == ProgressFeed::Received::Kind::Lagged) continue;
    if (r.kind == ProgressFeed::Received::Kind::Closed) co_return;
    std::string text = **r.value;
    auto send = ws.send_text(std::move(text));
    bool sent = co_await std::move(send);
    if (!sent) co_return;
  }
}

asio::awaitable<void> drain_client_frames(WebSocketSession& ws) {
  for (;;) {
    std::optional<std::string> frame = co_await ws.receive();
    if (!frame) break;
  }
  co_return;
}

asio::awaitable<void> api_execution_websocket(AppState state, Request req, std::shared_ptr<WebSocketSession> ws) {
  const std::string id = req.param("execution_id");
  auto svc = state.executions;
  auto ex = co_await asio::this_coro::executor;
  // Subscribe before reading the record, so nothing published after the
  // first frame is missed. Only live runs have a feed.
  std::optional<ProgressFeed::Subscription> sub = svc->subscribe_run_updates(id, ex);
  std::optional<ExecutionRecord> record;
  try {
    record = svc->get_execution(id);
  } catch (const std::exception&) {
  }
  if (!record) {
    std::string reason = "Execution not found";
    auto closing = ws->close(4404, std::move(reason));
    co_await std::move(closing);
    co_return;
  }
  std::string first_frame = json::dump(svc->execution_status_view(*record));
  auto send_first = ws->send_text(std::move(first_frame));
  co_await std::move(send_first);
  if (!is_active_status(record->status) || !sub) {
    std::string none;
    auto closing = ws->close(0, std::move(none));
    co_await std::move(closing);
    co_return;
  }
  co_await (forward_run_updates(*sub, *ws) || drain_client_frames(*ws));
}

// --- diagnostics ---

Json issue_list(const std::vector<PreflightIssue>& list) {
  Json a = Json::array();
  for (const auto& i : list) a.push_back(preflight_issue_to_json(i));
  return a;
}

Json validate_model_directory(AppState& state, const std::string& project_id) {
  auto& store = *state.projects;
  Project project = load_project(store, project_id);
  fs::path model_dir = project_model_dir(store, project_id);
  auto names = list_model_input_files(model_dir);
  std::vector<PreflightIssue> errors, warnings, info;
  bool has_rvi = false;
  for (const auto& n : names) {
    if (text::lower_ascii(n).ends_with(".rvi")) {
      has_rvi = true;
      break;
    }
  }
  if (!has_rvi) {
    errors.push_back(make_issue("error", "files", "No .rvi file found in the model directory", std::nullopt,
                                std::nullopt, "Upload or create a Raven .rvi file, or apply a model template"));
  } else if (project.primary_rvi) {
    info.push_back(make_issue("info", "files", "Primary RVI: " + *project.primary_rvi, *project.primary_rvi));
  }
  for (const auto& n : names) {
    try {
      Json file = read_model_file(store, project_id, n);
      std::string content = file.value("content", "");
      if (blank_model_file_needs_warning(n, content))
        warnings.push_back(make_issue("warning", "files", n + " is empty", n, std::nullopt,
                                      "Fill in model content or re-import the file"));
    } catch (const ApiError& e) {
      warnings.push_back(make_issue("warning", "files", "Could not read " + n + ": " + e.text(), n));
    }
  }
  if (has_rvi) {
    try {
      std::string stem = project_model_stem(store, project_id);
      PreflightReport report = run_preflight(model_dir, stem);
      for (auto& e : report.errors) errors.push_back(std::move(e));
      for (auto& w : report.warnings) warnings.push_back(std::move(w));
    } catch (const ApiError&) {
    }
  }
  if (names.empty())
    errors.push_back(make_issue("error", "files", "Model directory has no Raven files", std::nullopt, std::nullopt,
                                "Apply a template or upload model files"));
  Json out = Json::object();
  out["is_valid"] = errors.empty();
  out["errors"] = issue_list(errors);
  out["warnings"] = issue_list(warnings);
  out["info"] = issue_list(info);
  Json summary = Json::object();
  summary["errors"] = errors.size();
  summary["warnings"] = warnings.size();
  summary["info"] = info.size();
  out["summary"] = summary;
  return out;
}

Response api_validate_model(AppState& state, Request& req) {
  std::string project_id = read_json_record(req, [](const json::Parsed& parsed) {
    json::RecordReader r(parsed.value, "ValidateBody", &parsed);
    std::string id = r.required_string("project_id");
    (void)r.optional_bool("strict");
    r.finish();
    return id;
  });
  return Response::json(validate_model_directory(state, project_id));
}

Response api_check_project_health(AppState& state, Request& req) {
  return Response::json(results::health_check_summary(*state.projects, req.param("project_id")));
}

}  // namespace

void register_execution(Router& r) {
  r.post("/api/execution", api_start_execution);
  r.get("/api/execution/queue/status", api_get_queue_status);
  r.get("/api/execution/project/{project_id}", api_list_project_executions);
  r.get("/api/execution/{execution_id}", api_get_execution);
  r.get("/api/execution/{execution_id}/logs", api_get_execution_logs);
  r.post("/api/execution/{execution_id}/cancel", api_cancel_execution);
  r.get("/api/execution/{execution_id}/queue-status", api_get_execution_queue_position);
  r.websocket("/api/execution/ws/{execution_id}", api_execution_websocket);
  r.post("/api/diagnostics/validate", api_validate_model);
  r.get("/api/diagnostics/health-check/{project_id}", api_check_project_health);
}

}  // namespace qm::http
