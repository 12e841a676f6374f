#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/posix/vfork_launcher.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>

#include "platform/launch_context.hpp"
#include "util/runtime.hpp"

namespace qm::platform {

namespace asio = boost::asio;
namespace bp2 = boost::process::v2;

namespace {

// Runs in the child between fork and exec (async-signal-safe calls only):
// default signal dispositions and an empty mask (this server ignores
// SIGPIPE, and the child must not inherit that).
struct DefaultSignals {
  template <class Launcher, class Path>
  boost::system::error_code on_exec_setup(Launcher&, const Path&, const char* const*) {
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    return {};
  }
};

// Runs in the child when the exec (or a setup step before it) failed. The
// child shares this program's memory until it execs, so it must leave
// without running this program's exit handlers or destructors; the launcher
// reads the failure from the shared error code. (Boost.Process looks for the
// handler with a five-argument call and invokes it with four: both are here.)
struct LeaveOnExecError {
  template <class Launcher, class Path, class Argv>
  void on_exec_error(Launcher&, const Path&, Argv&, const boost::system::error_code&) {
    ::_exit(127);
  }
  template <class Launcher, class Path, class Argv>
  void on_exec_error(Launcher&, const boost::system::error_code&, const Path&, Argv&,
                     const boost::system::error_code&) {
    ::_exit(127);
  }
};

ChildExit decode_status(int status) {
  ChildExit e;
  if (WIFSIGNALED(status)) {
    e.signaled = true;
    e.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    e.code = WEXITSTATUS(status);
  }
  return e;
}

}  // namespace

std::string system_error_text(int err) { return std::system_category().message(err); }

std::string signal_description(int sig) {
  static const std::map<int, const char*> k_names = {
      {SIGSEGV, "segmentation fault"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating-point exception"},
      {SIGILL, "illegal instruction"},
      {SIGKILL, "killed"},
      {SIGTERM, "terminated"},
      {SIGINT, "interrupted"},
      {SIGHUP, "hangup"},
      {SIGPIPE, "broken pipe"},
      {SIGQUIT, "quit"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGSYS, "bad system call"},
      {SIGTRAP, "trace trap"},
  };
  auto it = k_names.find(sig);
  if (it != k_names.end()) return it->second;
  const char* d = ::sigdescr_np(sig);
  if (!d) return "unknown signal";
  std::string s(d);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

AsyncChild::AsyncChild(asio::any_io_executor ex) : out_(ex), err_(ex), pidfd_(ex) {}

std::unique_ptr<AsyncChild> AsyncChild::start(asio::any_io_executor ex, const ChildSpec& spec) {
  std::unique_ptr<AsyncChild> child(new AsyncChild(ex));
  // The launcher tells the context of the process object about the fork
  // (fork_prepare / fork_child). Our shared runtime is busy on other threads
  // and must never see that, so the launch uses a private context of its own.
  LaunchContext launch_ctx;
  boost::system::error_code ec;
  ChildEnvironment env(child_environment(spec.env_changes));
  bp2::filesystem::path program(spec.program.string());
  bp2::filesystem::path cwd(spec.working_dir.string());
  int pid = -1;
  auto start = [&] {
    // vfork: the child borrows this program's address space until it execs,
    // instead of copying its page tables (milliseconds for a large server).
    auto launch = [&](auto&& stdio) {
      return bp2::posix::vfork_launcher()(launch_ctx.get_executor(), ec, program, spec.args, stdio,
                                          bp2::process_start_dir{cwd}, env, NewProcessGroup{}, DieWithParent{},
                                          DefaultSignals{}, LeaveOnExecError{});
    };
    auto proc = spec.output_fd >= 0 ? launch(bp2::process_stdio{nullptr, spec.output_fd, spec.output_fd})
                                    : launch(bp2::process_stdio{nullptr, child->out_, child->err_});
    if (!ec && proc.is_open()) pid = proc.id();
    // Our own handle on the runtime; the launcher's handle lets go without
    // touching the child.
    proc.detach();
  };
  // A thread of the pool for blocking work lives as long as the program, as
  // the launcher thread does (see DieWithParent): it starts the child itself,
  // without the round to the launcher thread and back.
  if (rt::pool().get_executor().running_in_this_thread())
    start();
  else
    start_on_launcher_thread(start);
  if (ec || pid <= 0) {
    int err = ec ? ec.value() : ENOENT;
    throw std::system_error(err, std::system_category());
  }
  child->pid_ = pid;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    child->pidfd_.assign(fd);
  }
  return child;
}

AsyncChild::~AsyncChild() {
  if (pid_ > 0 && !exit_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

asio::awaitable<ChildExit> AsyncChild::wait_exit() {
  if (exit_) co_return *exit_;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_ = decode_status(status);
      co_return *exit_;
    }
    if (r < 0 && errno != EINTR) throw std::system_error(errno, std::system_category());
    if (pidfd_.is_open()) {
      co_await pidfd_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    } else {
      // No pidfd (very old kernel): poll the child.
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await t.async_wait(asio::use_awaitable);
    }
  }
}

bool AsyncChild::has_exited() const {
  if (exit_) return true;
  if (pid_ <= 0) return true;
  if (pidfd_.is_open()) {
    pollfd p{const_cast<asio::posix::stream_descriptor&>(pidfd_).native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  }
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

bool AsyncChild::signal_group(int sig) const {
  if (pid_ <= 0) return false;
  return ::kill(-pid_, sig) == 0;
}

bool AsyncChild::kill_group() const { return signal_group(SIGKILL); }

asio::awaitable<ChildExit> AsyncChild::terminate_group(std::chrono::milliseconds grace) {
  if (!exit_) {
    const pid_t pid = pid_;
    // kill_process_tree waits for the grace on its thread: keep that off the
    // runtime's threads.
    auto kill = [pid, grace] { kill_process_tree(pid, grace); };
    auto kill_task = rt::on_blocking(kill);
    co_await std::move(kill_task);
    co_await wait_exit();
  }
  // Whatever of the group outlived the child (a helper it started) goes too.
  signal_group(SIGKILL);
  co_return *exit_;
}

asio::awaitable<void> read_pipe_lines(asio::readable_pipe& pipe, std::function<void(std::string&&)> on_line) {
  constexpr std::size_t k_max_line = 1 << 20;
  // A pipe holds 64 KiB: one read takes whatever the child has written.
  std::vector<char> buf(64 * 1024);
  std::string pending;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    const char* data = buf.data();
    std::size_t start = 0;
    while (start < n) {
      const void* found = std::memchr(data + start, '\n', n - start);
      if (!found) break;
      const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      pending.append(data + start, i - start);
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      on_line(std::move(pending));
      pending.clear();
      start = i + 1;
    }
    pending.append(data + start, n - start);
    if (pending.size() > k_max_line) {
      on_line(std::move(pending));
      pending.clear();
    }
    if (ec) break;
  }
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    on_line(std::move(pending));
  }
}

}  // namespace qm::platform
