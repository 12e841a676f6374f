// Making room for a new connection: giving up the one free the longest, or
// answering 503 when none is free or no descriptor is left.
#include "api/server_internal.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "util/json.hpp"

namespace qm::http {
namespace serving {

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

}  // namespace serving
}  // namespace qm::http
