#include "api/server.hpp"

#include "api/server_internal.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api/routes.hpp"
#include "api/websocket_beast.hpp"
#include "error.hpp"
#include "services/model_text.hpp"
#include "util/env_names.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/task_count.hpp"

namespace qm::http {

using namespace serving;

namespace {

constexpr const char* k_refused = "Quillmoor only accepts requests from its own app.";

Response run_handler(const Route& route, AppState& state, Request& req) {
  // A request reads each model it needs once, however many of its parts read it.
  model_text::OneReadScope one_read;
  try {
    return route.handler(state, req);
  } catch (...) {
    return error_response(to_api_error(std::current_exception()));
  }
}

asio::awaitable<Response> run_awaiting_handler(const Route& route, AppState& state, Request& req) {
  std::exception_ptr failure;
  try {
    auto handling = route.async_handler(state, req);
    Response resp = co_await std::move(handling);
    co_return resp;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return error_response(to_api_error(failure));
}

// The request target as it may be logged: the value of a "token" query
// parameter (the WebSocket routes' access token) is never written out.
std::string loggable_target(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view query = target.substr(q + 1);
  bool first = true;
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == "token" && eq != std::string_view::npos)
      out += "token=[hidden]";
    else
      out += pair;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// nullopt when the target is not an absolute path (request_target_path).
std::optional<Request> to_request(const bhttp::request_header<>& h) {
  auto path = request_target_path(h.target());
  if (!path) return std::nullopt;
  Request req;
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  req.path = std::move(*path);
  if (auto q = req.target.find('?'); q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : h) req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return req;
}

bool is_preflight(const Request& req) {
  return req.method == "OPTIONS" && req.header("origin") && req.header("access-control-request-method");
}

bool token_ok(const ServerCtx& ctx, const Request& req, bool upgrade) {
  const auto& token = ctx.options.access_token;
  if (token.empty()) return true;
  if (req.path.rfind("/api/", 0) != 0) return true;
  if (req.path == "/api/health" || req.path == "/api/ready") return true;
  if (is_preflight(req)) return true;
  if (auto h = req.header("x-quillmoor-token"); h && constant_time_equals(*h, token)) return true;
  // The token in the query only on the WebSocket routes: a browser cannot
  // set a header on its WebSocket handshake, but every other route takes it
  // in the header alone.
  if (upgrade && req.method == "GET") {
    Match m = ctx.router.match(req.method, req.path);
    if (m.kind != Match::Kind::Found || !m.route || !m.route->ws_handler) return false;
    QueryReader q(req.query);
    for (const auto& [k, v] : q.pairs())
      if (k == "token" && constant_time_equals(v, token)) return true;
  }
  return false;
}

// Holds a connection's place in the table for the life of its coroutine.
struct Seat {
  ConnectionTable& table;
  std::shared_ptr<Conn> conn;
  ~Seat() {
    conn->waiting = false;
    conn->socket = nullptr;
    conn->ws.reset();
    table.close(*conn);
  }
};

// The ends of a header read that need no answer: the client left, the
// connection was given up for another one, or a deadline passed (the stream
// has closed the socket then).
bool is_quiet_end(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || ec == beast::error::timeout;
}

// Waits for the next request (at most the idle time-out), then reads its
// header (at most the header time-out). Meanwhile the connection is free in
// the table and may be given up to make room for another one (it may have
// been already: that ends it as quietly).
asio::awaitable<error_code> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                      ServerCtx& ctx, const std::shared_ptr<Conn>& conn) {
  const auto& limits = ctx.options.limits;
  error_code ec;
  if (!ctx.connections.start_waiting(conn)) co_return asio::error::operation_aborted;
  // What has arrived already is read without waiting (the socket does not
  // block): a request that is there is read on this thread, without a timer.
  auto would_block = [](const error_code& e) { return e == asio::error::would_block || e == asio::error::try_again; };
  if (buffer.size() == 0) {
    std::size_t n = stream.socket().read_some(buffer.prepare(16 * 1024), ec);
    buffer.commit(n);
    if (would_block(ec)) {
      ec.clear();
      stream.expires_after(limits.idle_timeout);
      n = co_await stream.async_read_some(buffer.prepare(16 * 1024), asio::redirect_error(asio::use_awaitable, ec));
      buffer.commit(n);
    }
  }
  if (!ec) {
    bhttp::read_header(stream.socket(), buffer, parser, ec);
    if (would_block(ec)) {
      ec.clear();
      stream.expires_after(limits.header_timeout);
      co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  ctx.connections.stop_waiting(*conn);
  stream.expires_never();
  co_return ec;
}

// Waits for the next request and reads its header. Nothing when the
// connection is done: the client left, a deadline passed, or a header that
// cannot be read or whose target is not an absolute path was refused.
asio::awaitable<std::optional<Exchange>> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                      Parser& parser, ServerCtx& ctx,
                                                      const std::shared_ptr<Conn>& conn) {
  error_code ec = co_await read_head(stream, buffer, parser, ctx, conn);
  if (ec) {
    if (!is_quiet_end(ec)) {
      co_await write_response(stream, error_response(ApiError::refused(400, "Bad Request: " + ec.message())), 11,
                              false);
      co_await linger_close(stream);
    }
    co_return std::nullopt;
  }
  Exchange ex;
  ex.started = std::chrono::steady_clock::now();
  const auto& head = parser.get();
  ex.version = head.version();
  ex.keep_alive = head.keep_alive();
  ex.upgrade = websocket::is_upgrade(head);
  // Only absolute paths, so that the guard and the router judge the same
  // path ("api/settings" would pass the guard as no API path at all).
  auto parsed = to_request(head);
  if (!parsed) {
    ctx.trace->debug("request {} {} HTTP/{}.{} refused: not an absolute path", std::string(head.method_string()),
                     loggable_target(head.target()), ex.version / 10, ex.version % 10);
    Response resp =
        error_response(ApiError::bad_request("The request target must be an absolute path starting with \"/\"."));
    co_await write_response(stream, resp, ex.version, false);
    co_await linger_close(stream);
    co_return std::nullopt;
  }
  ex.req = std::move(*parsed);
  // (The target is made loggable only when the line is written.)
  if (ctx.trace->should_log(spdlog::level::debug))
    ctx.trace->debug("request {} {} HTTP/{}.{}", ex.req.method, loggable_target(ex.req.target), ex.version / 10,
                     ex.version % 10);
  // One Host header, as HTTP/1.1 requires: two could name two hosts to the
  // guard and to whatever reads the request after it.
  if (head.count(bhttp::field::host) > 1) {
    Response resp = error_response(ApiError::bad_request("A request carries one Host header."));
    co_await write_response(stream, resp, ex.version, false);
    co_await linger_close(stream);
    co_return std::nullopt;
  }
  co_return ex;
}

// The guard: host, origin and access token. A refused request is answered
// 403 and its connection closed; false then.
asio::awaitable<bool> guard(beast::tcp_stream& stream, const ServerCtx& ctx, const Exchange& ex) {
  if (check_request_origin(ex.req.header("host"), ex.req.header("origin"), ctx.policy) &&
      token_ok(ctx, ex.req, ex.upgrade))
    co_return true;
  co_await refuse(stream, ctx, ex, error_response(ApiError::refused(403, k_refused)));
  co_return false;
}

// The cross-origin rules answer a preflight request themselves; its body is
// skipped. True when the connection stays open.
asio::awaitable<bool> answer_preflight(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                       ServerCtx& ctx, const std::shared_ptr<Conn>& conn, const Exchange& ex) {
  Response resp = Response::empty(200);
  add_cors(resp, ex.req, ctx.policy);
  if (auto origin = ex.req.header("origin"); origin && cors_allow_origin(*origin, ctx.policy)) {
    resp.set_header("Access-Control-Allow-Methods", "*");
    resp.set_header("Access-Control-Allow-Headers", "*");
  }
  if (!co_await answer(stream, ctx, conn, ex, resp)) co_return false;
  parser.body_limit(k_default_body_limit);
  stream.expires_after(ctx.options.limits.body_timeout);
  error_code ec;
  co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  stream.expires_never();
  co_return !ec;
}

// A WebSocket row: upgrades the connection and runs the route's handler on
// it until the handler returns. A request that asks for no upgrade is
// answered 400. True when the connection stays open for another request.
asio::awaitable<bool> upgrade_websocket(beast::tcp_stream& stream, Parser& parser, ServerCtx& ctx, Exchange& ex,
                                        Match& match, const std::shared_ptr<Conn>& conn) {
  if (!ex.upgrade) {
    Response resp = error_response(ApiError::refused(400, "Connection header did not include 'upgrade'"));
    add_cors(resp, ex.req, ctx.policy);
    co_return co_await answer(stream, ctx, conn, ex, resp);
  }
  ex.req.params = std::move(match.params);
  conn->socket = nullptr;  // the WebSocket stream owns the socket from here
  auto ws = std::make_shared<BeastWebSocket>(std::move(stream));
  conn->ws = ws;
  if (!co_await ws->accept(parser.get())) co_return false;
  ctx.trace->debug("response {} {} status=101", ex.req.method, ex.req.path);
  ws->start_reader();
  auto handler = match.route->ws_handler;
  try {
    co_await handler(ctx.state, std::move(ex.req), ws);
  } catch (const std::exception& e) {
    log::get("quillmoor_lib::api::server")->error("WebSocket handler failed: {}", e.what());
  }
  if (!ws->is_closed()) co_await ws->close(websocket::close_code::normal, "");
  co_return false;
}

// The answer of the router's row (on the pool for blocking work unless the
// row never blocks), or of the table itself: the JSON fallback, 405, or a
// path parameter that does not decode.
asio::awaitable<Response> dispatch(ServerCtx& ctx, Request& req, Match& match, Conn& conn) {
  switch (match.kind) {
    case Match::Kind::NotFound:
      co_return error_response(
          ApiError::not_found("No API route for " + (req.path.empty() ? std::string("/") : req.path)));
    case Match::Kind::MethodNotAllowed:
      co_return Response::empty(405);
    case Match::Kind::BadPath:
      co_return error_response(ApiError::refused(400, "Invalid URL: " + match.error));
    case Match::Kind::Found:
      break;
  }
  req.params = std::move(match.params);
  const Route* route = match.route;
  conn.in_handler = true;
  // (An if, not ?: around the co_await: g++ 12 mishandles the temporaries of
  // a conditional expression that suspends.)
  Response resp;
  if (route->async_handler) {
    auto handling = run_awaiting_handler(*route, ctx.state, req);
    resp = co_await std::move(handling);
  } else if (route->never_blocks) {
    resp = run_handler(*route, ctx.state, req);
  } else {
    resp = co_await rt::on_blocking([&] { return run_handler(*route, ctx.state, req); });
  }
  conn.in_handler = false;
  co_return resp;
}

// One connection: request after request, each through the steps above.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServerCtx> ctx, std::shared_ptr<Conn> conn,
                                       TaskCount::Held running) {
  Seat seat{ctx->connections, conn};
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // Reads and writes that would wait say so instead (they then wait
  // asynchronously).
  socket.non_blocking(true, ec);
  beast::tcp_stream stream(std::move(socket));
  conn->socket = &stream.socket();
  beast::flat_buffer buffer;
  while (!ctx->stopping) {
    Parser parser;
    parser.header_limit(64 * 1024);
    // The route's own limit is set once the header has been matched.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto ex = co_await read_request(stream, buffer, parser, *ctx, conn);
    if (!ex) co_return;
    if (!co_await guard(stream, *ctx, *ex)) co_return;
    if (is_preflight(ex->req)) {
      if (!co_await answer_preflight(stream, buffer, parser, *ctx, conn, *ex)) co_return;
      continue;
    }
    Match match = ctx->router.match(ex->req.method, ex->req.path);
    if (!co_await check_before_body(stream, *ctx, *ex, match)) co_return;
    if (!co_await read_body(stream, buffer, parser, *ctx, *ex, match)) co_return;
    if (match.kind == Match::Kind::Found && match.route->ws_handler) {
      if (!co_await upgrade_websocket(stream, parser, *ctx, *ex, match, conn)) co_return;
      continue;
    }
    Response resp = co_await dispatch(*ctx, ex->req, match, *conn);
    add_cors(resp, ex->req, ctx->policy);
    // Shutting down: this answer is the connection's last.
    if (ctx->stopping) ex->keep_alive = false;
    if (!co_await answer(stream, *ctx, conn, *ex, resp)) {
      error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener::Impl> listener, std::shared_ptr<ServerCtx> ctx,
                                  TaskCount::Held running) {
  constexpr auto k_first_pause = std::chrono::milliseconds(10);
  constexpr auto k_longest_pause = std::chrono::milliseconds(1000);
  auto& acceptor = listener->acceptor;
  asio::steady_timer pause_timer(co_await asio::this_coro::executor);
  auto pause = k_first_pause;
  std::optional<std::chrono::steady_clock::time_point> last_warning;
  for (;;) {
    error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::make_strand(rt::io()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Said once a minute at most: out of descriptors, this repeats for
      // every connection.
      auto now = std::chrono::steady_clock::now();
      if (!last_warning || now - *last_warning > std::chrono::minutes(1)) {
        log::get("quillmoor_lib::api::server")->warn("Accepting a connection failed ({}); retrying", ec.message());
        last_warning = now;
      }
      if (is_out_of_descriptors(ec)) {
        if (co_await give_up_oldest_free(*ctx, true)) continue;
        answer_one_without_room(acceptor, ctx->spare_fd);
      }
      // Never retry at once: the cause (no descriptors, no memory) stays a
      // while, and retrying at once only burns the processor.
      pause_timer.expires_after(pause);
      co_await pause_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      pause = std::min(pause * 2, k_longest_pause);
      continue;
    }
    pause = k_first_pause;
    if (ctx->connections.open_count() >= ctx->max_connections && !co_await give_up_oldest_free(*ctx, false)) {
      error_code released;
      int fd = socket.release(released);
      if (!released) answer_no_room_and_close(fd);
      continue;
    }
    auto ex = socket.get_executor();
    auto conn = ctx->connections.open(ex);
    asio::co_spawn(ex, serve_connection(std::move(socket), ctx, std::move(conn), ctx->tasks.hold()), asio::detached);
  }
}

// How long stopping the server waits for its connections to end.
constexpr auto k_stop_wait = std::chrono::seconds(10);

// Shutting a connection down: an idle one, a header or body on its way, an
// answer being sent, or a WebSocket are closed at once; one whose handler
// runs gives its answer first, with "Connection: close".
void close_for_shutdown(Conn& c) {
  if (c.ws) {
    c.ws->abort();
  } else if (c.socket && !c.in_handler) {
    error_code ignored;
    c.socket->close(ignored);
  }
}

// Stops accepting, closes the connections and waits (at most k_stop_wait)
// until the accept loop and every connection have ended.
void stop_serving(const std::shared_ptr<ServerCtx>& ctx, const std::shared_ptr<Listener::Impl>& impl,
                  asio::any_io_executor strand) {
  if (ctx->stopping.exchange(true)) return;
  asio::post(strand, [impl, ctx] {
    error_code ignored;
    impl->acceptor.close(ignored);
    // On the accept strand after the close: no connection opens from here on.
    for (auto& c : ctx->connections.open_connections()) asio::post(c->executor, [c] { close_for_shutdown(*c); });
  });
  if (!ctx->tasks.wait_idle(k_stop_wait))
    log::get("quillmoor_lib::api::server")
        ->warn("The API server stopped with {} connection(s) still open", ctx->connections.open_count());
}

}  // namespace

void serving::add_cors(Response& resp, const Request& req, const OriginPolicy& policy) {
  resp.set_header("Vary", "origin, access-control-request-method, access-control-request-headers");
  if (auto origin = req.header("origin"); origin && cors_allow_origin(*origin, policy)) {
    resp.set_header("Access-Control-Allow-Origin", std::string(*origin));
    // The page reads a model file's version to send it back with its save.
    if (resp.header("ETag")) resp.set_header("Access-Control-Expose-Headers", "ETag");
  }
}

std::function<void()> run_api_server(Listener listener, AppState state, ServerOptions options) {
  auto ctx = std::make_shared<ServerCtx>();
  try {
    ctx->router = build_api_router();
  } catch (const std::exception& e) {
    log::get("quillmoor_lib")->error("API server failed: {}", e.what());
    return [] {};
  }
  ctx->state = std::move(state);
  ctx->options = std::move(options);
  auto address = listener.local_address();
  error_code ec;
  auto ep = listener.impl().acceptor.local_endpoint(ec);
  if (ec) {
    log::get("quillmoor_lib")->error("API server failed: {}", ec.message());
    return [] {};
  }
  ctx->policy.port = ep.port();
  ctx->policy.loopback = ep.address().is_loopback();
  ctx->policy.allow_dev = ctx->options.allow_dev;
  ctx->max_connections =
      ctx->options.limits.max_connections ? ctx->options.limits.max_connections : default_max_connections();
  ctx->spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (ctx->options.prewarm) asio::post(rt::pool(), ctx->options.prewarm);
  log::get("quillmoor_lib::api::server")->info("Quillmoor API listening on http://{}", address.value_or("?"));
  auto impl = std::make_shared<Listener::Impl>(std::move(listener.impl()));
  // On a strand: giving up a connection waits there for the connection's
  // own strand to close it. The acceptor is closed on the same strand.
  auto strand = asio::make_strand(rt::io());
  asio::co_spawn(strand, accept_loop(impl, ctx, ctx->tasks.hold()), asio::detached);
  return [impl, strand, ctx] { stop_serving(ctx, impl, strand); };
}

}  // namespace qm::http
