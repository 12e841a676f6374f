// What the steps of the API server share: the connection table, the
// server's context, one request's exchange, and the steps that other files
// of the server call. Beast and Asio stay inside these files.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/server.hpp"
#include "api/websocket_beast.hpp"
#include "error.hpp"
#include "util/log.hpp"
#include "util/task_count.hpp"

namespace qm::http {

struct Listener::Impl {
  boost::asio::ip::tcp::acceptor acceptor;
};

namespace serving {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Parser = bhttp::request_parser<bhttp::string_body>;
using boost::system::error_code;

// The one form of every refusal and failure answered to the client.
inline Response error_response(const ApiError& e) { return Response::bytes(e.status(), e.content_type(), e.payload()); }

// One open connection as the table sees it. `socket`, `ws`, `waiting`,
// `given_up` and `in_handler` are touched only on the connection's strand;
// `place`, `listed`, `reading` and `open_place` only under the table's lock.
struct Conn {
  explicit Conn(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  tcp::socket* socket = nullptr;       // while it speaks HTTP
  std::shared_ptr<BeastWebSocket> ws;  // once upgraded
  bool waiting = false;                // waiting for a request, or reading its header
  bool given_up = false;               // ends at its next wait for a request
  bool in_handler = false;             // a route's handler is running for it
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

// One request on its way through the connection: what its header said.
struct Exchange {
  Request req;
  unsigned version = 11;
  bool keep_alive = false;
  bool upgrade = false;
  std::chrono::steady_clock::time_point started;
};

// --- answers (server_answers.cpp) -----------------------------------------------

// Sends an answer (a file answer a large piece at a time); false when the
// connection broke.
asio::awaitable<bool> write_response(beast::tcp_stream& stream, const Response& resp, unsigned version,
                                     bool keep_alive);
// After refusing a request whose body was not read: stop sending, then read
// and drop what the client still sends (bounded) so that it receives the
// answer instead of a reset.
asio::awaitable<void> linger_close(beast::tcp_stream& stream);
void log_answer(const ServerCtx& ctx, const Exchange& ex, const Response& resp);
// Sends the answer; true when the connection stays open for the next request.
asio::awaitable<bool> answer(beast::tcp_stream& stream, ServerCtx& ctx, const std::shared_ptr<Conn>& conn,
                             const Exchange& ex, const Response& resp);
// Sends a refusal and closes the connection (what the client still sends is
// read and dropped first).
asio::awaitable<void> refuse(beast::tcp_stream& stream, const ServerCtx& ctx, const Exchange& ex, const Response& resp);

// --- bodies (server_bodies.cpp) -------------------------------------------------

// Reads the body under the matched route's limit (answering a client that
// waits for "100-continue" first) into the request. False when the
// connection is done: the body was too big or malformed (refused: 413 or
// 400), it did not arrive in time, or the client left.
asio::awaitable<bool> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                const ServerCtx& ctx, Exchange& ex, const Match& match);
// A row's check of the header before its body is read. False when it
// refused the request: the answer is sent and the connection closed, the
// body unread.
asio::awaitable<bool> check_before_body(beast::tcp_stream& stream, ServerCtx& ctx, Exchange& ex, const Match& match);

// --- making room (server_connections.cpp) ---------------------------------------

// Sends the 503 answer for a client there is no room for, without waiting,
// and closes the socket.
void answer_no_room_and_close(int fd);
bool is_out_of_descriptors(const error_code& ec);
// Gives up the connection free the longest, and returns once it is closed
// or will end as soon as the answer it is sending is out; false when no
// connection is free. With `descriptor_now` (out of descriptors) only a
// connection that can be closed at once counts. Runs on the accept loop's
// strand.
asio::awaitable<bool> give_up_oldest_free(ServerCtx& ctx, bool descriptor_now);
// Out of descriptors with no connection to give up: frees the spare
// descriptor, accepts one client, answers it 503 and takes the spare back.
void answer_one_without_room(tcp::acceptor& acceptor, int& spare_fd);

// --- server.cpp -----------------------------------------------------------------

void add_cors(Response& resp, const Request& req, const OriginPolicy& policy);

}  // namespace serving
}  // namespace qm::http
