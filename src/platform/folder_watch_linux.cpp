/*
 * Turns inotify's queue into a coroutine that finishes when one named file shows up. `open`
 * creates the descriptor and hands it to `fd_`, which owns it from then on. `wait_for` alternates
 * between `drain`, which empties the queue without blocking, and an asio readiness wait. Both
 * consume the same queue, so events taken by one call are gone for the next.
 */
#include "platform/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qm::platform {

namespace asio = boost::asio;

FolderWatch::FolderWatch(asio::any_io_executor ex) : fd_(std::move(ex)) {}

FolderWatch::~FolderWatch() {
  boost::system::error_code ignored;
  fd_.close(ignored);
}

std::unique_ptr<FolderWatch> FolderWatch::open(asio::any_io_executor ex, const std::filesystem::path& folder) {
  // `drain` reads until EAGAIN, so a blocking descriptor would stall its thread.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  constexpr std::uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(fd, folder.c_str(), mask) < 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<FolderWatch> watch(new FolderWatch(std::move(ex)));
  watch->fd_.assign(fd);
  return watch;
}

bool FolderWatch::drain(const std::string& name) {
  bool seen = false;
  // The alignment permits the cast to inotify_event; a buffer too small for the next event would
  // make read fail.
  alignas(inotify_event) char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_.native_handle(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return seen;
      throw std::system_error(errno, std::system_category(), "inotify read");
    }
    if (n == 0) return true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // A lost queue or a folder gone: the caller must look for itself.
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
        seen = true;
      else if (e->len > 0 && std::string_view(e->name) == name)
        seen = true;
      // `len` includes null padding, so the step lands on the next header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

asio::awaitable<void> FolderWatch::wait_for(std::string name) {
  for (;;) {
    if (drain(name)) co_return;
    co_await fd_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
  }
}

}  // namespace qm::platform
