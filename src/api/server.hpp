// The API server: the listener bound at start-up and the server task that
// serves it. Beast and Asio stay inside the server_*.cpp files and
// server_internal.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/origin.hpp"
#include "api/router.hpp"
#include "services/app_state.hpp"

namespace qm::http {

class Listener {
 public:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  ~Listener();
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  // "127.0.0.1:8000", or nullopt when the bound address cannot be read back.
  std::optional<std::string> local_address() const;
  std::uint16_t port() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// TARNLIGHT_API_PORT, parsed as a whole as an unsigned 16-bit decimal
// number; absent, empty or invalid gives 8000.
std::uint16_t api_port_from_env();

// Binds 127.0.0.1 on `port`; when that fails logs the port warning and binds
// port 0. Returns nullopt (with `error` set) when the second bind fails too.
std::optional<Listener> bind_api_listener(std::uint16_t port, std::string* error = nullptr);

// How long a connection may take over a request, and how many connections
// may be open at once.
struct ConnectionLimits {
  // Waiting for the first byte of a request, on a new connection or one kept
  // alive after an answer.
  std::chrono::milliseconds idle_timeout{60'000};
  // Reading the rest of the header once its first byte has arrived.
  std::chrono::milliseconds header_timeout{15'000};
  // Reading the body.
  std::chrono::milliseconds body_timeout{60'000};
  // Open connections at most (0: from the open-file limit). A connection
  // beyond it, or one accepted when no file descriptor is left, takes the
  // place of the connection that has waited longest for a request; when
  // every connection is busy, it is answered 503.
  std::size_t max_connections = 0;
};

// The bound used when ConnectionLimits::max_connections is 0: the
// open-file limit less what the rest of the program needs, at least 16 and
// at most 16384.
std::size_t default_max_connections();

struct ServerOptions {
  // The access token every /api/ request must carry (X-Quillmoor-Token, or
  // the query parameter `token` on WebSocket upgrades). Empty: none required.
  std::string access_token;
  bool allow_dev = false;
  // Run on the blocking pool once the server starts (the Raven probe), so
  // that the first run does not wait for it.
  std::function<void()> prewarm;
  ConnectionLimits limits;
};

// Starts serving `listener` on the runtime (which must be started). Returns
// at once; the server task runs until the process ends, or until the
// returned function is called: it stops accepting, closes the connections
// (one whose handler runs gives its answer first) and returns once every
// connection has ended (at most 10 s). Call it off the runtime's workers.
std::function<void()> run_api_server(Listener listener, AppState state, ServerOptions options);

}  // namespace qm::http
