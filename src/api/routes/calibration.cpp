// Calibration over the API: the sessions of a project, the calibratable
// parameters and observation pairs, start, status, history, stop, accept,
// delete and the live status WebSocket.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/routes.hpp"
#include "api/websocket.hpp"
#include "error.hpp"
#include "services/calibration.hpp"
#include "services/calibration/encoding.hpp"
#include "util/runtime.hpp"

namespace qm::http {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
namespace cal = qm::calibration;

namespace {

// Reads the start body. Throws JsonError whose message starts with the path
// of the faulty value ("parameters[1].min_value: ...").
cal::CalibrationStart read_calibration_start(const json::Parsed& parsed) {
  // The reader is given the whole parsed document as well as the value, and the same document goes
  // to the element reader below.
  json::RecordReader r(parsed.value, "CalibrationStart", &parsed);
  for (const char* key : {"parameters", "algorithm_settings"}) refuse_repeated_field(parsed, key);
  cal::CalibrationStart s;
  s.project_id = r.required_string("project_id");
  s.method = r.optional_string("method");
  s.algorithm = r.optional_string("algorithm");
  s.max_iterations = cal::read_u32(r, "max_iterations");
  s.objective_function = r.optional_string("objective_function");
  // An absent field and an explicit null are treated alike: nothing is assigned. Any other value
  // that is not an array is refused.
  if (const Json* p = r.raw("parameters"); p && !p->is_null()) {
    if (!p->is_array()) r.fail("parameters", json::RecordReader::invalid_type(*p, "a sequence"));
    std::vector<cal::CalibParam> list;
    // Elements are read in the body's order, each told its place in two spellings: for i = 1,
    // "parameters[1]", which starts the error messages, and "/parameters/1".
    for (std::size_t i = 0; i < p->size(); ++i)
      list.push_back(cal::read_calib_param((*p)[i], "parameters[" + std::to_string(i) + "]", &parsed,
                                           "/parameters/" + std::to_string(i)));
    s.parameters = std::move(list);
  }
  // Kept as the raw JSON value; its shape is not checked here.
  if (const Json* a = r.raw("algorithm_settings"); a && !a->is_null()) s.algorithm_settings = *a;
  s.calibration_pair_id = r.optional_string("calibration_pair_id");
  // Closes the reading of the record, so a new field has to be read above this line.
  r.finish();
  return s;
}

// A failure while listing, whatever its cause, is answered with an empty list, so a client cannot
// tell it from a project without sessions. The other handlers here let their exceptions pass to
// the caller.
Response api_list_project_calibrations(AppState& state, Request& req) {
  try {
    return Response::json(cal::calibration_sessions_json(
        cal::list_calibration_sessions(*state.calibrations, *state.projects, req.param("project_id"))));
  } catch (const std::exception&) {
    return Response::json(cal::calibration_sessions_json({}));
  }
}

Response api_list_calibration_parameters(AppState& state, Request& req) {
  return Response::json(
      cal::calibration_parameters_json(cal::list_calibration_parameters(*state.projects, req.param("project_id"))));
}

Response api_list_calibration_pairs(AppState& state, Request& req) {
  return Response::json(cal::observation_pairs_json(cal::observation_pairs(*state.projects, req.param("project_id"))));
}

Response api_preview_observed_data(AppState& state, Request& req) {
  return Response::json(
      cal::observed_data_preview_json(cal::preview_observed_data(*state.projects, req.param("project_id"))));
}

Response api_start_calibration(AppState& state, Request& req) {
  // The body is read completely before the start call, so one that the reader refuses starts no
  // session.
  cal::CalibrationStart body = read_json_record(req, read_calibration_start);
  return Response::json(cal::live_calibration_view_json(
      cal::start_calibration(*state.settings, state.projects, state.calibrations, body)));
}

Response api_get_calibration_status(AppState& state, Request& req) {
  return Response::json(cal::calibration_session_view_json(
      cal::load_calibration_session(*state.calibrations, *state.projects, req.param("calibration_id"))));
}

Response api_get_calibration_history(AppState& state, Request& req) {
  return Response::json(cal::calibration_history_json(
      cal::calibration_history(*state.calibrations, *state.projects, req.param("calibration_id"))));
}

Response api_stop_calibration(AppState& state, Request& req) {
  return Response::json(cal::calibration_session_view_json(
      cal::stop_calibration(*state.calibrations, *state.projects, req.param("calibration_id"))));
}

// Besides the two stores this passes model_file_lock, which no other handler in this area does.
Response api_apply_calibration(AppState& state, Request& req) {
  return Response::json(cal::applied_parameters_json(cal::apply_best_parameters(
      *state.calibrations, *state.projects, *state.model_file_lock, req.param("calibration_id"))));
}

Response api_delete_calibration(AppState& state, Request& req) {
  // An exception from the deletion leaves the handler before the 204 is built.
  cal::delete_calibration_session(*state.calibrations, *state.projects, req.param("calibration_id"));
  return Response::empty(204);
}

// --- the live status channel ---

// How long the channel waits between two looks at an active session.
constexpr std::chrono::milliseconds k_status_pace{500};

// Sends the session's view at once and again after each pause while its status is active. The
// status is tested after the send, so the first inactive view still reaches the client before the
// close. ws is a reference and must outlive this coroutine; the caller's shared pointer sees to
// that.
asio::awaitable<void> stream_calibration_updates(AppState state, std::string id, WebSocketSession& ws) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // Loading may block, so it is handed to the blocking pool rather than run on the coroutine's
    // executor. The lambda captures by reference, which holds because its result is awaited before
    // state or id can go away.
    auto load = rt::on_blocking([&]() -> Json {
      try {
        return cal::calibration_session_view_json(
            cal::load_calibration_session(*state.calibrations, *state.projects, id));
      } catch (const std::exception&) {
        // A failed load becomes an ordinary message, so the client is told before the loop looks
        // at the status.
        return cal::calibration_not_found_json();
      }
    });
    Json message = co_await std::move(load);
    auto send = ws.send_text(json::dump(message));
    // When the send reports false, the stream ends here without trying to close.
    if (!co_await std::move(send)) co_return;
    const Json& status = message["status"];
    // A status that is missing or not text ends the stream just like an inactive one.
    if (!status.is_string() || !cal::is_active_calibration_status(status.get<std::string>())) break;
    // The pause starts after the send, so views are 500 ms apart plus the time to load and send.
    asio::steady_timer pause(ex, k_status_pace);
    co_await pause.async_wait(asio::use_awaitable);
  }
  // 1000 is the WebSocket code for a normal closure.
  auto closing = ws.close(1000, "");
  co_await std::move(closing);
}

// Reads what the client sends (its close ends the stream); pings are
// answered by the connection itself.
asio::awaitable<void> read_client_frames(WebSocketSession& ws) {
  // The frames' contents are dropped. Reading goes on only to notice the end: an empty optional
  // finishes this coroutine, and with it the pair it runs in.
  for (;;) {
    std::optional<std::string> frame = co_await ws.receive();
    if (!frame) co_return;
  }
}

// req and ws are taken by value, so the coroutine's own frame keeps the session alive while both
// children use it by reference.
asio::awaitable<void> api_calibration_websocket(AppState state, Request req, std::shared_ptr<WebSocketSession> ws) {
  std::string id = req.param("calibration_id");
  // The || operator cancels the other side once one finishes and resumes when both have ended: a
  // client that leaves cuts the status pause short, and a finished stream stops the read.
  co_await (stream_calibration_updates(state, std::move(id), *ws) || read_client_frames(*ws));
}

}  // namespace

// The names in braces must equal those the handlers ask of req.param(). The project rows have five
// segments and the session rows three or four, so a project path is not taken for a session's.
void register_calibration(Router& r) {
  r.get("/api/calibration/projects/{project_id}/sessions", api_list_project_calibrations);
  r.get("/api/calibration/projects/{project_id}/parameters", api_list_calibration_parameters);
  r.get("/api/calibration/projects/{project_id}/pairs", api_list_calibration_pairs);
  r.get("/api/calibration/projects/{project_id}/observed-data", api_preview_observed_data);
  r.post("/api/calibration/start", api_start_calibration);
  r.get("/api/calibration/{calibration_id}/status", api_get_calibration_status);
  r.websocket("/api/calibration/{calibration_id}/ws", api_calibration_websocket);
  r.get("/api/calibration/{calibration_id}/history", api_get_calibration_history);
  r.post("/api/calibration/{calibration_id}/stop", api_stop_calibration);
  r.post("/api/calibration/{calibration_id}/apply", api_apply_calibration);
  r.del("/api/calibration/{calibration_id}", api_delete_calibration);
}

}  // namespace qm::http
