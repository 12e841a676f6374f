// The router: a table of (method, pattern, handler, body limit) rows.
// Literal segments win over {param} segments, paths match exactly, an
// unmatched path goes to the fallback and a matched path with another method
// answers 405 with an empty body.
//
// The table of every area is built in src/api/routes.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/http.hpp"
#include "services/app_state.hpp"

namespace qm::http {

class WebSocketSession;  // api/websocket.hpp

// Plain handlers run on the pool for blocking work; they may block.
using Handler = std::function<Response(AppState& state, Request& req)>;
// Awaiting handlers run as coroutines on the runtime, for requests that wait
// long for work done elsewhere; they must never block.
using AsyncHandler = std::function<boost::asio::awaitable<Response>(AppState& state, Request& req)>;
// WebSocket handlers run as coroutines on the runtime after the upgrade (see
// api/websocket.hpp). The connection closes when the coroutine returns.
using WsHandler =
    std::function<boost::asio::awaitable<void>(AppState state, Request req, std::shared_ptr<WebSocketSession> ws)>;

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;
  Handler handler;
  AsyncHandler async_handler;  // set for awaiting rows
  WsHandler ws_handler;        // set for WebSocket rows
  std::size_t body_limit = k_default_body_limit;
  // Answered on the connection's own thread, without the hand-off to the
  // pool: only for handlers that never block (no file, no lock, no program).
  bool never_blocks = false;
  // Runs with the header alone, before the body is read (on the pool for
  // blocking work); an ApiError it throws answers the request, whose body is
  // then never read. What it returns is not used.
  Handler before_body;
  // When set, a body over the limit answers 413 {"detail": this} instead of
  // the plain-text refusal.
  std::string over_limit_detail;
};

struct Match {
  enum class Kind { NotFound, MethodNotAllowed, Found, BadPath } kind = Kind::NotFound;
  const Route* route = nullptr;
  std::unordered_map<std::string, std::string> params;
  std::string error;  // for BadPath: the reason
};

class Router {
 public:
  // Throws std::logic_error when the method and path pair is registered twice.
  void add(std::string method, std::string pattern, Handler handler, std::size_t body_limit = k_default_body_limit);
  void get(std::string pattern, Handler h) { add("GET", std::move(pattern), std::move(h)); }
  // A GET row whose handler never blocks (see Route::never_blocks).
  void get_never_blocking(std::string pattern, Handler h) {
    add("GET", std::move(pattern), std::move(h));
    routes_.back().never_blocks = true;
  }
  void post(std::string pattern, Handler h, std::size_t limit = k_default_body_limit) {
    add("POST", std::move(pattern), std::move(h), limit);
  }
  // A row whose request is checked on its header first (see Route).
  void post_checked(std::string pattern, Handler h, std::size_t limit, Handler before_body,
                    std::string over_limit_detail);
  // A POST row whose handler awaits (see AsyncHandler).
  void post_awaiting(std::string pattern, AsyncHandler h, std::size_t limit = k_default_body_limit);
  void put(std::string pattern, Handler h) { add("PUT", std::move(pattern), std::move(h)); }
  void del(std::string pattern, Handler h, std::size_t limit = k_default_body_limit) {
    add("DELETE", std::move(pattern), std::move(h), limit);
  }
  void websocket(std::string pattern, WsHandler h);
  // Adds every row of `sub` under `prefix` (which may hold parameters).
  void mount(const std::string& prefix, const Router& sub);

  // `path` is the raw (not decoded) path.
  Match match(std::string_view method, std::string_view path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Splits a raw path at "/" (the leading "/" dropped).
std::vector<std::string> split_path(std::string_view path);

}  // namespace qm::http
