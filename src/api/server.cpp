#include "api/server.hpp"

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
#include "util/env_names.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/task_count.hpp"

namespace qm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Parser = bhttp::request_parser<bhttp::string_body>;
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

// The one form of every refusal and failure answered to the client.
Response error_response(const ApiError& e) { return Response::bytes(e.status(), e.content_type(), e.payload()); }

Response run_handler(const Route& route, AppState& state, Request& req) {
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

// One open connection as the table sees it. `socket`, `ws`, `waiting`,
// `given_up` and `in_handler` are touched only on the connection's strand;
// `place`, `listed`, `reading` and `open_place` only under the table's lock.
struct Conn {
  explicit Conn(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  tcp::socket* socket = nullptr;       // while it speaks HTTP
  std::shared_ptr<BeastWebSocket> ws;  // once upgraded
  bool waiting = false;     // waiting for a request, or reading its header
  bool given_up = false;    // ends at its next wait for a request
  bool in_handler = false;  // a route's handler is running for it
  std::list<std::shared_ptr<Conn>>::iterator place;
  bool listed = false;
  bool reading = false;  // listed, and waiting (not starting, nor still sending an answer)
  std::list<std::shared_ptr<Conn>>::iterator open_place;
};

// The open connections, and, in the order they became free for a request,
// the free ones: the ones given up when there is no room for a new
// connection. A connection is free from its acceptance, and again from the
// moment an answer after which it stays open starts out, until the header
// of its next request has been read. It is listed as free at those moments,
// not when its strand next runs: by then its client may have read the
// answer and opened another connection, which must not count as free for
// longer.
class ConnectionTable {
 public:
  std::shared_ptr<Conn> open(asio::any_io_executor ex) {
    auto c = std::make_shared<Conn>(std::move(ex));
    std::lock_guard lock(mu_);
    c->open_place = open_.insert(open_.end(), c);
    list(c);
    return c;
  }
  void close(Conn& c) {
    std::lock_guard lock(mu_);
    unlist(c);
    open_.erase(c.open_place);
  }
  // On the connection's strand, right before an answer after which it
  // stays open.
  void answering(const std::shared_ptr<Conn>& c) {
    if (c->given_up) return;
    std::lock_guard lock(mu_);
    if (!c->listed) list(c);
  }
  // On the strand, when the connection starts waiting for a request; false
  // when it has been given up (it ends then). One that is off the list here
  // has just been taken to be given up: that follows on this strand.
  bool start_waiting(const std::shared_ptr<Conn>& c) {
    if (c->given_up) return false;
    c->waiting = true;
    std::lock_guard lock(mu_);
    c->reading = c->listed;
    return true;
  }
  // On the strand, once a request's header has been read (or the wait failed).
  void stop_waiting(Conn& c) {
    c.waiting = false;
    std::lock_guard lock(mu_);
    unlist(c);
  }
  // The one free the longest (with `reading_only`, among those waiting),
  // taken off the list.
  std::shared_ptr<Conn> take_oldest_free(bool reading_only) {
    std::lock_guard lock(mu_);
    auto it = waiting_.begin();
    if (reading_only)
      while (it != waiting_.end() && !(*it)->reading) ++it;
    if (it == waiting_.end()) return nullptr;
    auto c = *it;
    unlist(*c);
    return c;
  }
  std::size_t open_count() const {
    std::lock_guard lock(mu_);
    return open_.size();
  }
  std::vector<std::shared_ptr<Conn>> open_connections() const {
    std::lock_guard lock(mu_);
    return {open_.begin(), open_.end()};
  }

 private:
  void list(const std::shared_ptr<Conn>& c) {
    c->place = waiting_.insert(waiting_.end(), c);
    c->listed = true;
  }
  void unlist(Conn& c) {
    if (!c.listed) return;
    c.listed = false;
    c.reading = false;
    waiting_.erase(c.place);
  }
  mutable std::mutex mu_;
  std::list<std::shared_ptr<Conn>> open_;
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
  // The accept loop and the connections: stopping the server waits for them.
  TaskCount tasks;
  std::atomic<bool> stopping{false};
  // Held open so that one descriptor can be freed to answer a client when
  // none is left (used by the accept loop only).
  int spare_fd = -1;
  std::shared_ptr<spdlog::logger> trace = log::get("http::trace");
};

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

// Answers up to this size are sent with one write that does not wait.
constexpr std::size_t k_sent_at_once = 16 * 1024;

// A file answer goes out this much at a time.
constexpr std::size_t k_file_piece = 1 << 20;

// The file of an answer, open for reading; closed when the answer is out.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

template <class Stream>
asio::awaitable<bool> write_response(Stream& stream, const Response& resp, unsigned version, bool keep_alive);

// A file's bytes after the answer's header, read and sent a large piece at
// a time (the first piece in one write with the header). A file that ends
// before the length the header gave ends the connection.
template <class Stream>
asio::awaitable<bool> write_file_response(Stream& stream, const Response& resp, unsigned version, bool keep_alive) {
  error_code ec;
  OpenFile file{::open(resp.file->c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
    ec.assign(errno, boost::system::system_category());
    Json body = Json::object();
    body["detail"] = "The file could not be read: " + ec.message();
    co_return co_await write_response(stream, Response::json(body, 500), version, keep_alive);
  }
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(resp.status), version};
  for (const auto& h : resp.headers) res.set(h.name, h.value);
  res.keep_alive(keep_alive);
  res.content_length(size);
  std::string head = (std::ostringstream() << res.base()).str();
  auto piece =
      std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(std::min<std::uint64_t>(size, k_file_piece)));
  std::uint64_t sent = 0;
  do {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, k_file_piece));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(file.fd, piece.get() + got, want - got, static_cast<off_t>(sent + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) co_return false;
      got += static_cast<std::size_t>(n);
    }
    const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(piece.get(), got)};
    co_await asio::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    head.clear();
    sent += got;
  } while (sent < size);
  co_return true;
}

template <class Stream>
asio::awaitable<bool> write_response(Stream& stream, const Response& resp, unsigned version, bool keep_alive) {
  if (resp.file) co_return co_await write_file_response(stream, resp, version, keep_alive);
  error_code ec;
  // The body is sent from the answer's own text, not copied.
  bhttp::response<bhttp::span_body<const char>> res{static_cast<bhttp::status>(resp.status), version};
  for (const auto& h : resp.headers) res.set(h.name, h.value);
  const std::string_view bytes = resp.body_bytes();
  res.body() = boost::span<const char>(bytes.data(), bytes.size());
  res.keep_alive(keep_alive);
  res.prepare_payload();
  if (bytes.size() <= k_sent_at_once) {
    // A small answer goes out at once when the socket takes it (it nearly
    // always does): no wait, so the connection goes on to its next request
    // on this thread instead of resuming on another one.
    std::string wire = (std::ostringstream() << res).str();
    auto& socket = beast::get_lowest_layer(stream).socket();
    std::size_t sent = socket.write_some(asio::buffer(wire), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    if (ec || sent == wire.size()) co_return !ec;
    co_await asio::async_write(stream, asio::buffer(wire.data() + sent, wire.size() - sent),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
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

// One request on its way through the connection: what its header said.
struct Exchange {
  Request req;
  unsigned version = 11;
  bool keep_alive = false;
  bool upgrade = false;
  std::chrono::steady_clock::time_point started;
};

void log_answer(const ServerCtx& ctx, const Exchange& ex, const Response& resp) {
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ex.started).count();
  if (resp.status >= 500)
    ctx.trace->error("response failed {} {} status={} latency={:.3f} ms", ex.req.method, ex.req.path, resp.status, ms);
  else
    ctx.trace->debug("response {} {} status={} latency={:.3f} ms", ex.req.method, ex.req.path, resp.status, ms);
}

// Sends the answer; true when the connection stays open for the next request.
asio::awaitable<bool> answer(beast::tcp_stream& stream, ServerCtx& ctx, const std::shared_ptr<Conn>& conn,
                             const Exchange& ex, const Response& resp) {
  log_answer(ctx, ex, resp);
  if (ex.keep_alive) ctx.connections.answering(conn);
  co_return co_await write_response(stream, resp, ex.version, ex.keep_alive) && ex.keep_alive;
}

// Sends a refusal and closes the connection (what the client still sends is
// read and dropped first).
asio::awaitable<void> refuse(beast::tcp_stream& stream, const ServerCtx& ctx, const Exchange& ex,
                             const Response& resp) {
  log_answer(ctx, ex, resp);
  co_await write_response(stream, resp, ex.version, false);
  co_await linger_close(stream);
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

// A body of declared length read straight into `body`: the kernel copies it
// there without Beast's buffer between (what the header's read already took
// in is moved over first). The body's room grows a step at a time as it
// fills, so a client that declares much and sends little holds little. The
// socket wakes the reader only once a good part of what is left has come
// (its low-water mark), so a large body takes a few dozen reads, not a read
// for every 64 kB the network hands over.
asio::awaitable<error_code> read_sized_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::size_t length,
                                            std::string& body) {
  constexpr std::size_t k_step = 1024 * 1024, k_wake_at = 256 * 1024;
  body.reserve(length);
  std::size_t filled = std::min(buffer.size(), length);
  body.resize(filled);
  asio::buffer_copy(asio::buffer(body.data(), filled), buffer.data());
  buffer.consume(filled);
  auto& socket = stream.socket();
  error_code ec;
  std::size_t wake_at = 1;
  auto wake_when = [&](std::size_t bytes) {
    if (bytes == wake_at) return;
    error_code ignored;
    socket.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(bytes)), ignored);
    wake_at = bytes;
  };
  while (!ec && filled < length) {
    if (body.size() == filled) body.resize(std::min(length, filled + k_step));
    wake_when(std::min(k_wake_at, length - filled));
    filled += co_await stream.async_read_some(asio::buffer(body.data() + filled, body.size() - filled),
                                              asio::redirect_error(asio::use_awaitable, ec));
  }
  // The next request's header is read as it comes.
  wake_when(1);
  body.resize(filled);
  // As Beast's parser names a body cut short.
  if (ec == asio::error::eof) ec = bhttp::error::partial_message;
  co_return ec;
}

// Reads the body under the matched route's limit (answering a client that
// waits for "100-continue" first) into the request. False when the
// connection is done: the body was too big or malformed (refused: 413 or
// 400), it did not arrive in time, or the client left.
asio::awaitable<bool> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                const ServerCtx& ctx, Exchange& ex, const Match& match) {
  std::size_t limit = match.route ? match.route->body_limit : k_default_body_limit;
  parser.body_limit(limit);
  // The parser checks a declared length against its limit only while it
  // reads the header, so the route's limit is checked here.
  const auto declared = parser.content_length();
  const bool too_big = declared && *declared > limit;
  error_code ec;
  stream.expires_after(ctx.options.limits.body_timeout);
  if (auto expect = parser.get()[bhttp::field::expect]; !too_big && iequals(expect, "100-continue")) {
    bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, ex.version};
    co_await bhttp::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
  }
  std::string sized;
  const bool read_sized = declared && !parser.chunked();
  if (!parser.is_done()) {
    if (too_big)
      ec = bhttp::error::body_limit;
    else if (read_sized)
      ec = co_await read_sized_body(stream, buffer, static_cast<std::size_t>(*declared), sized);
    else
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    // A body that did not arrive in time: the stream has closed the socket.
    if (ec == beast::error::timeout) co_return false;
    if (ec) {
      stream.expires_never();
      const bool over = ec == bhttp::error::body_limit;
      Response resp = error_response(
          over && match.route && !match.route->over_limit_detail.empty()
              ? ApiError::payload_too_large(match.route->over_limit_detail)
          : over ? ApiError::refused(413, "Failed to buffer the request body: length limit exceeded")
                 : ApiError::refused(400, "Failed to buffer the request body: " + ec.message()));
      add_cors(resp, ex.req, ctx.policy);
      co_await refuse(stream, ctx, ex, resp);
      co_return false;
    }
  }
  stream.expires_never();
  ex.req.body = read_sized ? std::move(sized) : std::move(parser.get().body());
  co_return true;
}

// A row's check of the header before its body is read. False when it
// refused the request: the answer is sent and the connection closed, the
// body unread.
asio::awaitable<bool> check_before_body(beast::tcp_stream& stream, ServerCtx& ctx, Exchange& ex,
                                        const Match& match) {
  if (match.kind != Match::Kind::Found || !match.route->before_body) co_return true;
  Request head = ex.req;
  head.params = match.params;
  const Route* route = match.route;
  AppState& state = ctx.state;
  std::optional<Response> refusal = co_await rt::on_blocking([&]() -> std::optional<Response> {
    try {
      route->before_body(state, head);
      return std::nullopt;
    } catch (...) {
      return error_response(to_api_error(std::current_exception()));
    }
  });
  if (!refusal) co_return true;
  add_cors(*refusal, ex.req, ctx.policy);
  co_await refuse(stream, ctx, ex, *refusal);
  co_return false;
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

// Gives up the connection free the longest, and returns once it is closed
// or will end as soon as the answer it is sending is out; false when no
// connection is free. With `descriptor_now` (out of descriptors) only a
// connection that can be closed at once counts. Runs on the accept loop's
// strand.
asio::awaitable<bool> give_up_oldest_free(ServerCtx& ctx, bool descriptor_now) {
  auto home = co_await asio::this_coro::executor;
  while (auto victim = ctx.connections.take_oldest_free(descriptor_now)) {
    bool gone = false;
    asio::steady_timer done(home, std::chrono::steady_clock::time_point::max());
    asio::post(victim->executor, [victim, home, descriptor_now, &gone, &done] {
      if (victim->waiting && victim->socket) {
        error_code ignored;
        victim->socket->close(ignored);
        gone = true;
      } else if (!descriptor_now) {
        // Still starting, or sending an answer (or busy with a request that
        // came meanwhile): it ends at its next wait for a request.
        victim->given_up = true;
        gone = true;
      }
      asio::post(home, [&done] { done.cancel(); });
    });
    error_code ec;
    co_await done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (gone) co_return true;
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
    for (auto& c : ctx->connections.open_connections())
      asio::post(c->executor, [c] { close_for_shutdown(*c); });
  });
  if (!ctx->tasks.wait_idle(k_stop_wait))
    log::get("quillmoor_lib::api::server")
        ->warn("The API server stopped with {} connection(s) still open", ctx->connections.open_count());
}

}  // namespace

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
  ctx->max_connections = ctx->options.limits.max_connections ? ctx->options.limits.max_connections
                                                              : default_max_connections();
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
