// Model runs over the API: start, read, logs, queue, cancel, a project's
// runs and the run-status WebSocket.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/routes.hpp"
#include "api/websocket.hpp"
#include "error.hpp"
#include "services/execution.hpp"
#include "services/execution/encoding.hpp"
#include "services/execution/output_recovery.hpp"

namespace qm::http {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

execution::RunRequest read_execution_request(const json::Parsed& parsed) {
  json::RecordReader r(parsed.value, "ExecutionRequest", &parsed);
  execution::RunRequest req;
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

Response api_start_execution(AppState& state, Request& req) {
  execution::RunRequest body = read_json_record(req, read_execution_request);
  return Response::json(execution::execution_view_json(state.executions->start_run(body, *state.settings)));
}

Response api_get_queue_status(AppState& state, Request&) {
  return Response::json(execution::run_queue_status_json(state.executions->global_queue_status()));
}

Response api_get_execution(AppState& state, Request& req) {
  return Response::json(
      execution::execution_view_json(state.executions->get_execution_view(req.param("execution_id"))));
}

// The whole log, or a page of it: ?start=&count= in lines (the "limit" and
// "offset" that clients send are taken and, as always, not applied). The
// header X-Total-Count gives the whole log's line count.
Response api_get_execution_logs(AppState& state, Request& req) {
  QueryReader q(req);
  const auto start = q.optional_unsigned("start");
  const auto count = q.optional_unsigned("count");
  const execution::RunLog log = state.executions->execution_logs(req.param("execution_id"));
  Response out = Response::json(execution::run_log_page_json(
      log, static_cast<std::size_t>(std::min<std::uint64_t>(start.value_or(0), SIZE_MAX)),
      count ? std::optional<std::size_t>(std::min<std::uint64_t>(*count, SIZE_MAX)) : std::nullopt));
  out.set_header("X-Total-Count", std::to_string(log.lines.size()));
  return out;
}

// Where a live run's time went (TARNLIGHT_RUN_MARKS=1 only): its moments
// from the request on, each with the thread that reached it.
Response api_get_execution_timings(AppState& state, Request& req) {
  if (!state.executions->serve_run_marks.load()) throw ApiError::not_found("No API route for " + req.path);
  return Response::json(state.executions->run_marks(req.param("execution_id")));
}

Response api_cancel_execution(AppState& state, Request& req) {
  return Response::json(execution::execution_view_json(state.executions->cancel_execution(req.param("execution_id"))));
}

Response api_get_execution_queue_position(AppState& state, Request& req) {
  return Response::json(
      execution::run_queue_status_json(state.executions->execution_queue_status(req.param("execution_id"))));
}

Response api_list_project_executions(AppState& state, Request& req) {
  return Response::json(
      execution::execution_views_json(state.executions->list_project_executions(req.param("project_id"))));
}

// --- the run-status channel ---

// The events that are there already when one arrives go out with it, each
// still a message of its own and in the feed's order: a run that prints
// fast sends its lines a packet at a time.
constexpr std::size_t k_max_events_sent_together = 64;

asio::awaitable<void> forward_run_updates(execution::ProgressFeed::Subscription& sub, WebSocketSession& ws) {
  using Kind = execution::ProgressFeed::Received::Kind;
  for (;;) {
    std::vector<execution::ProgressEvent> events;
    bool closed = false;
    auto take = [&](execution::ProgressFeed::Received& r) {
      if (r.kind == Kind::Event) events.push_back(std::move(*r.value));
      if (r.kind == Kind::Closed) closed = true;
    };
    auto first = co_await sub.receive();
    take(first);
    while (!closed && events.size() < k_max_events_sent_together) {
      auto more = sub.try_receive();
      if (!more) break;
      take(*more);
    }
    if (!events.empty()) {
      auto send = ws.send_texts(std::move(events));
      if (!co_await std::move(send)) co_return;
    }
    if (closed) co_return;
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
  std::optional<execution::ProgressFeed::Subscription> sub = svc->subscribe_run_updates(id, ex);
  std::optional<execution::ExecutionRecord> record;
  try {
    record = svc->get_execution(id);
  } catch (const std::exception&) {
    // An unknown or unreadable run is answered just below as not found.
  }
  if (!record) {
    std::string reason = "Execution not found";
    auto closing = ws->close(4404, std::move(reason));
    co_await std::move(closing);
    co_return;
  }
  std::string first_frame = json::dump(execution::execution_view_json(svc->view_of(*record)));
  auto send_first = ws->send_text(std::move(first_frame));
  co_await std::move(send_first);
  if (!execution::is_active_status(record->status) || !sub) {
    std::string none;
    auto closing = ws->close(0, std::move(none));
    co_await std::move(closing);
    co_return;
  }
  co_await (forward_run_updates(*sub, *ws) || drain_client_frames(*ws));
}

}  // namespace

void register_execution(Router& r) {
  r.post("/api/execution", api_start_execution);
  r.get("/api/execution/queue/status", api_get_queue_status);
  r.get("/api/execution/project/{project_id}", api_list_project_executions);
  r.get("/api/execution/{execution_id}", api_get_execution);
  r.get("/api/execution/{execution_id}/logs", api_get_execution_logs);
  r.get("/api/execution/{execution_id}/timings", api_get_execution_timings);
  r.post("/api/execution/{execution_id}/cancel", api_cancel_execution);
  r.get("/api/execution/{execution_id}/queue-status", api_get_execution_queue_position);
  r.websocket("/api/execution/ws/{execution_id}", api_execution_websocket);
}

}  // namespace qm::http
