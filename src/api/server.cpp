#include "api/server.hpp"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <limits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api/websocket.hpp"
#include "error.hpp"
#include "util/embedded.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct Listener::Impl {
  tcp::acceptor acceptor;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;

std::optional<std::string> Listener::local_address() const {
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  if (ec) return std::nullopt;
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::uint16_t Listener::port() const {
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::uint16_t api_port_from_env() {
  const char* v = std::getenv("TARNLIGHT_API_PORT");
  if (!v) return 8000;
  auto p = parse_u16(v);
  return p ? *p : 8000;
}

namespace {

std::optional<tcp::acceptor> try_bind(std::uint16_t port, error_code& ec) {
  tcp::acceptor a(rt::io());
  a.open(tcp::v4(), ec);
  if (ec) return std::nullopt;
  a.set_option(asio::socket_base::reuse_address(true), ec);
  ec.clear();
  a.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return std::nullopt;
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::nullopt;
  return a;
}

}  // namespace

std::optional<Listener> bind_api_listener(std::uint16_t port, std::string* error) {
  error_code ec;
  auto a = try_bind(port, ec);
  if (!a) {
    log::get("quillmoor_lib::api::server")
        ->warn("Port {} is unavailable ({}); using a free port instead", port, ec.message());
    ec.clear();
    a = try_bind(0, ec);
    if (!a) {
      if (error) *error = ec.message();
      return std::nullopt;
    }
  }
  return Listener(std::make_unique<Listener::Impl>(Listener::Impl{std::move(*a)}));
}

namespace {

constexpr const char* k_refused = "Quillmoor only accepts requests from its own app.";

struct Legal {
  const char* name;
  const char* content_type;
};
constexpr Legal k_legal[] = {
    {"NOTICE", "text/plain; charset=utf-8"},
    {"LICENSE", "text/plain; charset=utf-8"},
    {"THIRD_PARTY.md", "text/plain; charset=utf-8"},
    {"THIRD_PARTY_LICENSES.txt", "text/plain; charset=utf-8"},
    {"Quillmoor-User-Manual.pdf", "application/pdf"},
};

Response legal_document(AppState&, Request& req) {
  const auto& name = req.param("name");
  for (const auto& doc : k_legal) {
    if (name == doc.name) {
      if (auto bytes = embedded::find(embedded::group_legal(), doc.name))
        return Response::bytes(200, doc.content_type, std::string(*bytes));
    }
  }
  return Response::empty(404);
}

Response api_route_not_found(const Request& req) {
  Json body = Json::object();
  body["detail"] = "No API route for " + (req.path.empty() ? std::string("/") : req.path);
  return Response::json(body, 404);
}

Response error_response(const ApiError& e) { return Response::json(e.body(), e.status()); }

Response run_handler(const Route& route, AppState& state, Request& req) {
  try {
    return route.handler(state, req);
  } catch (const Refusal& r) {
    return Response::text(r.status(), r.body());
  } catch (...) {
    return error_response(to_api_error(std::current_exception()));
  }
}

struct ServerCtx {
  Router router;
  AppState state;
  ServerOptions options;
  OriginPolicy policy;
  std::shared_ptr<spdlog::logger> trace = log::get("http::trace");
};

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

void add_cors(Response& resp, const Request& req, const OriginPolicy& policy) {
  resp.set_header("Vary", "origin, access-control-request-method, access-control-request-headers");
  if (auto origin = req.header("origin"); origin && cors_allow_origin(*origin, policy))
    resp.set_header("Access-Control-Allow-Origin", std::string(*origin));
}

bool token_ok(const ServerCtx& ctx, const Request& req, bool upgrade) {
  const auto& token = ctx.options.access_token;
  if (token.empty()) return true;
  if (req.path.rfind("/api/", 0) != 0) return true;
  if (req.path == "/api/health" || req.path == "/api/ready") return true;
  if (is_preflight(req)) return true;
  if (auto h = req.header("x-quillmoor-token"); h && constant_time_equals(*h, token)) return true;
  if (upgrade) {
    QueryReader q(req.query);
    for (const auto& [k, v] : q.pairs())
      if (k == "token" && constant_time_equals(v, token)) return true;
  }
  return false;
}

class BeastWebSocket : public WebSocketSession, public std::enable_shared_from_this<BeastWebSocket> {
 public:
  explicit BeastWebSocket(beast::tcp_stream&& stream)
      : ws_(std::move(stream)), signal_(ws_.get_executor()), executor_(ws_.get_executor()) {
    signal_.expires_at(std::chrono::steady_clock::time_point::max());
  }

  websocket::stream<beast::tcp_stream>& stream() { return ws_; }

  void start_reader() {
    auto self = shared_from_this();
    asio::co_spawn(ws_.get_executor(), [self]() -> asio::awaitable<void> { co_await self->read_loop(); },
                   asio::detached);
  }

  asio::awaitable<bool> send_text(std::string text) override {
    if (closed_) co_return false;
    error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      closed_ = true;
      signal_.cancel();
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
    if (closed_ || close_sent_) co_return;
    close_sent_ = true;
    error_code ec;
    websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
    co_await ws_.async_close(cr, asio::redirect_error(asio::use_awaitable, ec));
    closed_ = true;
    signal_.cancel();
  }

  asio::awaitable<std::optional<std::string>> receive() override {
    while (inbox_.empty() && !closed_) {
      error_code ec;
      co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      signal_.expires_at(std::chrono::steady_clock::time_point::max());
    }
    if (inbox_.empty()) co_return std::nullopt;
    std::string m = std::move(inbox_.front());
    inbox_.pop_front();
    co_return m;
  }

  bool is_closed() const override { return closed_; }
  asio::any_io_executor executor() const override { return executor_; }

 private:
  asio::awaitable<void> read_loop() {
    for (;;) {
      beast::flat_buffer buf;
      error_code ec;
      co_await ws_.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      inbox_.push_back(beast::buffers_to_string(buf.data()));
      signal_.cancel();
    }
    closed_ = true;
    signal_.cancel();
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer signal_;
  asio::any_io_executor executor_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  bool close_sent_ = false;
};

template <class Stream>
asio::awaitable<bool> write_response(Stream& stream, const Response& resp, unsigned version, bool keep_alive) {
  error_code ec;
  if (resp.file) {
    bhttp::response<bhttp::file_body> res{static_cast<bhttp::status>(resp.status), version};
    for (const auto& h : resp.headers) res.set(h.name, h.value);
    res.body().open(resp.file->c_str(), beast::file_mode::scan, ec);
    if (ec) {
      Json body = Json::object();
      body["detail"] = "The file could not be read: " + ec.message();
      co_return co_await write_response(stream, Response::json(body, 500), version, keep_alive);
    }
    res.keep_alive(keep_alive);
    res.prepare_payload();
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(resp.status), version};
    for (const auto& h : resp.headers) res.set(h.name, h.value);
    res.body() = resp.body;
    res.keep_alive(keep_alive);
    res.prepare_payload();
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return !ec;
}

// After refusing a request whose body was not read: stop sending, then read
// and drop what the client still sends (bounded) so that it receives the
// answer instead of a reset.
asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(2));
  std::vector<char> sink(64 * 1024);
  std::size_t total = 0;
  while (total < (64u << 20)) {
    std::size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    total += n;
  }
  stream.socket().close(ec);
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServerCtx> ctx) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    // The route's own limit is set once the header has been matched.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec != bhttp::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
          ec != asio::error::operation_aborted) {
        Response resp = Response::text(400, "Bad Request: " + ec.message());
        co_await write_response(stream, resp, 11, false);
        co_await linger_close(stream);
      }
      co_return;
    }
    auto started = std::chrono::steady_clock::now();
    const auto& head = parser.get();
    const unsigned version = head.version();
    bool keep_alive = head.keep_alive();

    // Only absolute paths, so that the guard below and the router judge the
    // same path ("api/settings" would pass the guard as no API path at all).
    auto parsed = to_request(head);
    if (!parsed) {
      ctx->trace->debug("request {} {} HTTP/{}.{} refused: not an absolute path", std::string(head.method_string()),
                        std::string(head.target()), version / 10, version % 10);
      Response resp = error_response(
          ApiError::bad_request("The request target must be an absolute path starting with \"/\"."));
      co_await write_response(stream, resp, version, false);
      co_await linger_close(stream);
      co_return;
    }
    Request req = std::move(*parsed);
    ctx->trace->debug("request {} {} HTTP/{}.{}", req.method, req.target, version / 10, version % 10);

    auto finish = [&](Response& resp) {
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      if (resp.status >= 500)
        ctx->trace->error("response failed {} {} status={} latency={:.3f} ms", req.method, req.path, resp.status, ms);
      else
        ctx->trace->debug("response {} {} status={} latency={:.3f} ms", req.method, req.path, resp.status, ms);
    };

    // Guard: host, origin and access token.
    const bool upgrade = websocket::is_upgrade(head);
    if (!check_request_origin(req.header("host"), req.header("origin"), ctx->policy) ||
        !token_ok(*ctx, req, upgrade)) {
      Response resp = Response::text(403, k_refused);
      finish(resp);
      co_await write_response(stream, resp, version, false);
      co_await linger_close(stream);
      co_return;
    }

    // Cross-origin rules answer preflight requests themselves.
    if (is_preflight(req)) {
      Response resp = Response::empty(200);
      add_cors(resp, req, ctx->policy);
      if (auto origin = req.header("origin"); origin && cors_allow_origin(*origin, ctx->policy)) {
        resp.set_header("Access-Control-Allow-Methods", "*");
        resp.set_header("Access-Control-Allow-Headers", "*");
      }
      finish(resp);
      if (!co_await write_response(stream, resp, version, keep_alive) || !keep_alive) co_return;
      // Skip any body of the preflight.
      parser.body_limit(k_default_body_limit);
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      continue;
    }

    Match match = ctx->router.match(req.method, req.path);
    std::size_t limit = match.route ? match.route->body_limit : k_default_body_limit;
    parser.body_limit(limit);
    // The parser checks a declared length against its limit only while it
    // reads the header, so the route's limit is checked here.
    const auto declared = parser.content_length();
    const bool too_big = declared && *declared > limit;
    if (auto expect = head[bhttp::field::expect]; !too_big && iequals(expect, "100-continue")) {
      bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
      co_await bhttp::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    if (!parser.is_done()) {
      if (too_big)
        ec = bhttp::error::body_limit;
      else
        co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        Response resp = ec == bhttp::error::body_limit
                            ? Response::text(413, "Failed to buffer the request body: length limit exceeded")
                            : Response::text(400, "Failed to buffer the request body: " + ec.message());
        add_cors(resp, req, ctx->policy);
        finish(resp);
        co_await write_response(stream, resp, version, false);
        co_await linger_close(stream);
        co_return;
      }
    }
    req.body = std::move(parser.get().body());

    if (match.kind == Match::Kind::Found && match.route->ws_handler) {
      if (!upgrade) {
        Response resp = Response::text(400, "Connection header did not include 'upgrade'");
        add_cors(resp, req, ctx->policy);
        finish(resp);
        if (!co_await write_response(stream, resp, version, keep_alive) || !keep_alive) co_return;
        continue;
      }
      req.params = std::move(match.params);
      auto ws = std::make_shared<BeastWebSocket>(std::move(stream));
      ws->stream().set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      co_await ws->stream().async_accept(parser.get(), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ctx->trace->debug("response {} {} status=101", req.method, req.path);
      ws->start_reader();
      auto handler = match.route->ws_handler;
      try {
        co_await handler(ctx->state, std::move(req), ws);
      } catch (const std::exception& e) {
        log::get("quillmoor_lib::api::server")->error("WebSocket handler failed: {}", e.what());
      }
      if (!ws->is_closed()) co_await ws->close(websocket::close_code::normal, "");
      co_return;
    }

    Response resp;
    switch (match.kind) {
      case Match::Kind::NotFound:
        resp = api_route_not_found(req);
        break;
      case Match::Kind::MethodNotAllowed:
        resp = Response::empty(405);
        break;
      case Match::Kind::BadPath:
        resp = Response::text(400, "Invalid URL: " + match.error);
        break;
      case Match::Kind::Found: {
        req.params = std::move(match.params);
        const Route* route = match.route;
        resp = co_await rt::on_blocking([&] { return run_handler(*route, ctx->state, req); });
        break;
      }
    }
    add_cors(resp, req, ctx->policy);
    finish(resp);
    if (!co_await write_response(stream, resp, version, keep_alive) || !keep_alive) {
      error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener::Impl> listener, std::shared_ptr<ServerCtx> ctx) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await listener->acceptor.async_accept(asio::make_strand(rt::io()),
                                                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: keep serving.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) continue;
      log::get("quillmoor_lib")->error("API server failed: {}", ec.message());
      co_return;
    }
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve_connection(std::move(socket), ctx), asio::detached);
  }
}

}  // namespace

Response dispatch(const Router& router, AppState& state, Request& req) {
  Match match = router.match(req.method, req.path);
  switch (match.kind) {
    case Match::Kind::NotFound: return api_route_not_found(req);
    case Match::Kind::MethodNotAllowed: return Response::empty(405);
    case Match::Kind::BadPath: return Response::text(400, "Invalid URL: " + match.error);
    case Match::Kind::Found: break;
  }
  req.params = std::move(match.params);
  return run_handler(*match.route, state, req);
}

std::function<void()> run_api_server(Listener listener, AppState state, ServerOptions options) {
  auto ctx = std::make_shared<ServerCtx>();
  try {
    ctx->router = build_api_router();
    ctx->router.get("/legal/{name}", legal_document);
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
  if (ctx->options.prewarm) asio::post(rt::pool(), ctx->options.prewarm);
  log::get("quillmoor_lib::api::server")->info("Quillmoor API listening on http://{}", address.value_or("?"));
  auto impl = std::make_shared<Listener::Impl>(std::move(listener.impl()));
  asio::co_spawn(rt::io(), accept_loop(impl, ctx), asio::detached);
  return [impl] {
    asio::post(impl->acceptor.get_executor(), [impl] {
      error_code ignored;
      impl->acceptor.close(ignored);
    });
  };
}

}  // namespace qm::http
