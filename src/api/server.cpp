#include "api/server.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <limits>
#include <list>
#include <mutex>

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
#include "util/env_names.hpp"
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
  const char* v = env::get(env::k_api_port);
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

std::size_t default_max_connections() {
  constexpr std::size_t k_kept_for_the_rest = 128, k_least = 16, k_most = 16384;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return k_most;
  auto files = static_cast<std::size_t>(lim.rlim_cur);
  std::size_t n = files > k_kept_for_the_rest ? files - k_kept_for_the_rest : 0;
  return std::clamp(n, k_least, k_most);
}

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

// One open connection as the table sees it. `socket` and `waiting` are
// touched only on the connection's strand; `place` and `listed` only under
// the table's lock.
struct Conn {
  explicit Conn(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  tcp::socket* socket = nullptr;
  bool waiting = false;
  std::list<std::shared_ptr<Conn>>::iterator place;
  bool listed = false;
};

// The open connections, and, oldest first, those waiting for a request (an
// idle kept-alive connection, or a header still arriving): the ones given
// up when there is no room for a new connection.
class ConnectionTable {
 public:
  std::shared_ptr<Conn> open(asio::any_io_executor ex) {
    std::lock_guard lock(mu_);
    ++open_;
    return std::make_shared<Conn>(std::move(ex));
  }
  void close(Conn& c) {
    std::lock_guard lock(mu_);
    unlist(c);
    --open_;
  }
  void start_waiting(const std::shared_ptr<Conn>& c) {
    c->waiting = true;
    std::lock_guard lock(mu_);
    c->place = waiting_.insert(waiting_.end(), c);
    c->listed = true;
  }
  void stop_waiting(Conn& c) {
    c.waiting = false;
    std::lock_guard lock(mu_);
    unlist(c);
  }
  std::shared_ptr<Conn> take_oldest_waiting() {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) return nullptr;
    auto c = std::move(waiting_.front());
    waiting_.pop_front();
    c->listed = false;
    return c;
  }
  std::size_t open_count() const {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  void unlist(Conn& c) {
    if (!c.listed) return;
    c.listed = false;
    waiting_.erase(c.place);
  }
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::list<std::shared_ptr<Conn>> waiting_;
};

struct ServerCtx {
  ~ServerCtx() {
    if (spare_fd >= 0) ::close(spare_fd);
  }
  Router router;
  AppState state;
  ServerOptions options;
  OriginPolicy policy;
  std::size_t max_connections = 0;
  ConnectionTable connections;
  // Held open so that one descriptor can be freed to answer a client when
  // none is left (used by the accept loop only).
  int spare_fd = -1;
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

// Holds a connection's place in the table for the life of its coroutine.
struct Seat {
  ConnectionTable& table;
  std::shared_ptr<Conn> conn;
  ~Seat() {
    conn->waiting = false;
    conn->socket = nullptr;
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
// header (at most the header time-out). Meanwhile the connection is on the
// table's waiting list and may be given up to make room for another one.
asio::awaitable<error_code> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      bhttp::request_parser<bhttp::string_body>& parser, ServerCtx& ctx,
                                      const std::shared_ptr<Conn>& conn) {
  const auto& limits = ctx.options.limits;
  error_code ec;
  ctx.connections.start_waiting(conn);
  if (buffer.size() == 0) {
    stream.expires_after(limits.idle_timeout);
    std::size_t n =
        co_await stream.async_read_some(buffer.prepare(16 * 1024), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
  }
  if (!ec) {
    stream.expires_after(limits.header_timeout);
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  }
  ctx.connections.stop_waiting(*conn);
  stream.expires_never();
  co_return ec;
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServerCtx> ctx,
                                       std::shared_ptr<Conn> conn) {
  Seat seat{ctx->connections, conn};
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  beast::tcp_stream stream(std::move(socket));
  conn->socket = &stream.socket();
  beast::flat_buffer buffer;
  const auto& limits = ctx->options.limits;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    // The route's own limit is set once the header has been matched.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    ec = co_await read_head(stream, buffer, parser, *ctx, conn);
    if (ec) {
      if (!is_quiet_end(ec)) {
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
      stream.expires_after(limits.body_timeout);
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      stream.expires_never();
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
    stream.expires_after(limits.body_timeout);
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
      // A body that did not arrive in time: the stream has closed the socket.
      if (ec == beast::error::timeout) co_return;
      if (ec) {
        stream.expires_never();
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
    stream.expires_never();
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
      conn->socket = nullptr;  // the WebSocket stream owns the socket from here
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

// The answer to a client for which there is no room.
const std::string& no_room_answer() {
  static const std::string answer = [] {
    Json body = Json::object();
    body["detail"] = "Quillmoor has too many open connections; try again in a moment.";
    std::string text = json::dump(body);
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  }();
  return answer;
}

// Sends the 503 answer without waiting (a new socket's buffer takes it
// whole) and closes the socket. What the client has sent already is read
// first, so that closing does not reset the connection before the client
// has read the answer.
void answer_no_room_and_close(int fd) {
  const auto& a = no_room_answer();
  [[maybe_unused]] auto sent = ::send(fd, a.data(), a.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

bool is_out_of_descriptors(const error_code& ec) {
  if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory)
    return true;
  return ec.category() == boost::system::system_category() && ec.value() == ENFILE;
}

// Closes the connection that has waited longest for a request and returns
// once its descriptor is free; false when no connection is waiting. Runs on
// the accept loop's strand.
asio::awaitable<bool> give_up_oldest_waiting(ServerCtx& ctx) {
  auto home = co_await asio::this_coro::executor;
  while (auto victim = ctx.connections.take_oldest_waiting()) {
    bool closed = false;
    asio::steady_timer done(home, std::chrono::steady_clock::time_point::max());
    asio::post(victim->executor, [victim, home, &closed, &done] {
      if (victim->waiting && victim->socket) {
        error_code ignored;
        victim->socket->close(ignored);
        closed = true;
      }
      asio::post(home, [&done] { done.cancel(); });
    });
    error_code ec;
    co_await done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (closed) co_return true;
  }
  co_return false;
}

// Out of descriptors with no connection to give up: a pending client would
// wait in the backlog until it timed out. Free the spare descriptor, accept
// one client, answer it 503 and take the spare back.
void answer_one_without_room(tcp::acceptor& acceptor, int& spare_fd) {
  if (spare_fd >= 0) {
    ::close(spare_fd);
    spare_fd = -1;
  }
  int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) answer_no_room_and_close(fd);
  spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener::Impl> listener, std::shared_ptr<ServerCtx> ctx) {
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
        if (co_await give_up_oldest_waiting(*ctx)) continue;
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
    if (ctx->connections.open_count() >= ctx->max_connections && !co_await give_up_oldest_waiting(*ctx)) {
      error_code released;
      int fd = socket.release(released);
      if (!released) answer_no_room_and_close(fd);
      continue;
    }
    auto ex = socket.get_executor();
    auto conn = ctx->connections.open(ex);
    asio::co_spawn(ex, serve_connection(std::move(socket), ctx, std::move(conn)), asio::detached);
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
  ctx->max_connections = ctx->options.limits.max_connections ? ctx->options.limits.max_connections
                                                              : default_max_connections();
  ctx->spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (ctx->options.prewarm) asio::post(rt::pool(), ctx->options.prewarm);
  log::get("quillmoor_lib::api::server")->info("Quillmoor API listening on http://{}", address.value_or("?"));
  auto impl = std::make_shared<Listener::Impl>(std::move(listener.impl()));
  // On a strand: giving up a connection waits there for the connection's
  // own strand to close it. The acceptor is closed on the same strand.
  auto strand = asio::make_strand(rt::io());
  asio::co_spawn(strand, accept_loop(impl, ctx), asio::detached);
  return [impl, strand] {
    asio::post(strand, [impl] {
      error_code ignored;
      impl->acceptor.close(ignored);
    });
  };
}

}  // namespace qm::http
