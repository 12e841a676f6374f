// Waiting for a file to appear in one folder without looking again and
// again: inotify read through an asio descriptor, so a coroutine waits on
// the runtime without holding one of its workers. Where the system offers no
// such watch (no inotify, no watches left), `open` gives none and the
// caller looks for the file at intervals instead.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace qm::platform {

class FolderWatch {
 public:
  // Watches `folder` for files created, written and closed, or moved in.
  // None when the watch cannot be set up.
  static std::unique_ptr<FolderWatch> open(boost::asio::any_io_executor ex, const std::filesystem::path& folder);

  // Returns once an event for a file named `name` arrived since the last
  // call, or the watch lost events (queue overflow) or its folder; events for
  // other names are read and dropped. Events that arrived before the call
  // count, so check for the file, then wait: nothing is missed between.
  // Cancellable (the awaitable operators' `||`); throws std::system_error
  // when reading the watch fails.
  boost::asio::awaitable<void> wait_for(std::string name);

  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

 private:
  explicit FolderWatch(boost::asio::any_io_executor ex);
  // Reads what the watch holds without waiting; true when `name` (or a loss) was among it.
  bool drain(const std::string& name);

  boost::asio::posix::stream_descriptor fd_;
};

}  // namespace qm::platform
