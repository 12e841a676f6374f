// The API's listening socket: binding 127.0.0.1, the port from the
// environment, and how many connections it may hold.
#include <sys/resource.h>

#include <algorithm>

#include "api/origin.hpp"
#include "api/server_internal.hpp"
#include "util/env_names.hpp"
#include "util/runtime.hpp"

namespace qm::http {

using namespace serving;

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

// 0 stands for a socket whose endpoint cannot be read; a bound one has a real port.
std::uint16_t Listener::port() const {
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

// A missing variable and a value that parse_u16 rejects both end at 8000, so a mistyped port does
// not stop the start.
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
  // Whether the option took does not matter here: its error is cleared, and bind alone decides if
  // the port is usable.
  a.set_option(asio::socket_base::reuse_address(true), ec);
  ec.clear();
  a.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return std::nullopt;
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::nullopt;
  return a;
}

}  // namespace

// Keeps 128 descriptors of the soft limit back from connections: 1,024 gives 896; 100 gives 0,
// lifted to 16; 65,536 gives 65,408, cut to 16,384. An unlimited or unreadable limit gives 16,384
// too.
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
    // Port 0 lets the kernel choose, so the real port must be read back from the bound socket.
    // `error` is written only when this second try fails as well.
    a = try_bind(0, ec);
    if (!a) {
      if (error) *error = ec.message();
      return std::nullopt;
    }
  }
  return Listener(std::make_unique<Listener::Impl>(Listener::Impl{std::move(*a)}));
}

}  // namespace qm::http
