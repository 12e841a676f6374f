// An asynchronous child process for long-running outside programs (Raven,
// Ostrich): standard input at the null device, standard output and standard
// error piped (or both into one file), the child leading a process group of its own so that the whole tree
// it starts can be stopped together, and dying with this program
// (DieWithParent in platform/process.hpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "platform/process.hpp"

namespace qm::platform {

namespace fs = std::filesystem;

struct ChildSpec {
  fs::path program;
  std::vector<std::string> args;
  fs::path working_dir;
  std::vector<EnvChange> env_changes;  // applied in order over our own environment
  // When set, standard output and standard error both go to this open
  // descriptor (the caller keeps and closes it) and the pipes stay closed.
  int output_fd = -1;
};

// How a child ended.
struct ChildExit {
  bool signaled = false;
  int code = 0;    // exit code when not signaled
  int signal = 0;  // the signal number when signaled
};

// The text of a system error number ("No such file or directory").
std::string system_error_text(int err);
// The short description of a signal ("segmentation fault"), lower case.
std::string signal_description(int sig);

class AsyncChild {
 public:
  // Starts the program. Throws std::system_error with the system's error
  // (a program that does not exist or cannot be executed fails here).
  static std::unique_ptr<AsyncChild> start(boost::asio::any_io_executor ex, const ChildSpec& spec);
  ~AsyncChild();
  AsyncChild(const AsyncChild&) = delete;
  AsyncChild& operator=(const AsyncChild&) = delete;

  int pid() const { return pid_; }
  boost::asio::readable_pipe& stdout_pipe() { return out_; }
  boost::asio::readable_pipe& stderr_pipe() { return err_; }

  // Waits for the child's end and reaps it. Supports cancellation (the
  // child is then left running and may be waited for again).
  boost::asio::awaitable<ChildExit> wait_exit();
  // True when the child has ended (reaped or not); never blocks.
  bool has_exited() const;

  // Sends a signal to every process of the child's group; false when no
  // process of the group is left.
  bool signal_group(int sig) const;
  // Kills every process of the group at once (no grace); false when none
  // is left.
  bool kill_group() const;

  // Stops the whole group (kill_process_tree: TERM, then KILL after `grace`
  // or once the child has ended) and reaps the child. Processes of the
  // group that outlive the child are killed too.
  boost::asio::awaitable<ChildExit> terminate_group(std::chrono::milliseconds grace);

 private:
  AsyncChild(boost::asio::any_io_executor ex);
  int pid_ = -1;
  boost::asio::readable_pipe out_;
  boost::asio::readable_pipe err_;
  boost::asio::posix::stream_descriptor pidfd_;
  std::optional<ChildExit> exit_;
};

// Reads a pipe to its end, handing every line (bytes, without the line feed
// and a carriage return before it) to `on_line`; a last line without a line
// feed is delivered at the end. Ends at the end of the stream or the first
// read error; cancellation ends it too.
boost::asio::awaitable<void> read_pipe_lines(boost::asio::readable_pipe& pipe,
                                             std::function<void(std::string&&)> on_line);

}  // namespace qm::platform
