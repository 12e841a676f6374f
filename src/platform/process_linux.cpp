/*
 * Starts, watches and stops child processes, recognises ones left by an earlier run, and finds the
 * programs to start. `run_capture` ties most of it together: it forks on the launcher thread,
 * drains both pipes on two reader threads, waits for the exit without reaping, kills the group at
 * the deadline, and only then reaps. That order matters, because an unreaped leader keeps its
 * process id, and so the group id, from being reused while signals are sent. Orphans are no
 * children of this process, so they are checked and followed through /proc instead.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>

#include "platform/launch_context.hpp"
#include "platform/platform.hpp"
#include "util/env_names.hpp"
#include "util/files.hpp"

extern char** environ;

namespace qm::platform {

namespace fs = std::filesystem;
namespace bp = boost::process::v2;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Environment

namespace {

std::vector<std::pair<std::string, std::string>> environment_pairs() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Splits at the first `=`, so `A=b=c` gives `A` and `b=c`. Entries with no name or no `=` are
    // left out and thus do not reach a child's environment block.
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

// Whether `entry` is `base` or lies under it, compared component by component.
bool starts_with_path(const fs::path& entry, const fs::path& base) {
  // Normalising is purely textual: `.` and `..` are folded, but links are not resolved and the
  // paths need not exist. Comparing components rather than characters keeps `/opt/app2` from
  // counting as lying under `/opt/app`.
  auto e = entry.lexically_normal();
  auto b = base.lexically_normal();
  auto ei = e.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ei) {
    if (bi->empty()) continue;  // trailing separator
    if (ei == e.end() || *ei != *bi) return false;
  }
  return true;
}

}  // namespace

std::vector<EnvChange> child_env_overrides() {
  std::vector<EnvChange> changes;
  const char* appdir_c = env::get(env::k_appdir);
  if (!appdir_c || !*appdir_c) return changes;
  std::string appdir(appdir_c);
  for (auto& [name, value] : environment_pairs()) {
    if (name == env::k_appimage_owd.name || name == env::k_appimage_argv0.name || name == env::k_appdir.name ||
        name == env::k_appimage.name) {
      changes.push_back({name, std::nullopt});
      continue;
    }
    // A cheap filter: variables that never mention APPDIR need no change. One that contains the
    // text without having an entry under it passes on, but is joined back together unchanged.
    if (value.find(appdir) == std::string::npos) continue;
    std::string joined;
    bool any = false;
    std::size_t start = 0;
    // `<=` lets a trailing empty entry through. For `/usr/lib:` the second round starts at 9,
    // which equals the size, and adds an empty part, so the closing colon survives. With APPDIR
    // `/tmp/m`, the value `/tmp/m/lib:/usr/lib` becomes `/usr/lib`.
    while (start <= value.size()) {
      auto colon = value.find(':', start);
      std::string part = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!starts_with_path(fs::path(part), fs::path(appdir))) {
        if (any) joined += ':';
        joined += part;
        any = true;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    // `any` tells a kept empty entry from no entry at all, which `joined` alone cannot. With
    // nothing kept the variable is removed, not set to an empty text that a reader could take for
    // the current folder.
    if (any)
      changes.push_back({name, joined});
    else
      changes.push_back({name, std::nullopt});
  }
  return changes;
}

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  auto pairs = environment_pairs();
  // Each change sees the result of those before it, so a later change to the same name wins.
  // Removing a name that is absent does nothing.
  for (const auto& c : changes) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == c.name; });
    if (c.value) {
      if (it != pairs.end())
        it->second = *c.value;
      else
        pairs.emplace_back(c.name, *c.value);
    } else if (it != pairs.end()) {
      pairs.erase(it);
    }
  }
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (auto& [n, v] : pairs) out.push_back(n + "=" + v);
  return out;
}

// The pointers lead into the strings of `entries_`, so that vector must not change afterwards, and
// a copied object would point into the original's strings; hence the deleted copy operations. The
// closing null marks the end of the block for exec.
ChildEnvironment::ChildEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
  pointers_.reserve(entries_.size() + 1);
  for (const auto& e : entries_) pointers_.push_back(e.c_str());
  pointers_.push_back(nullptr);
}

// ---------------------------------------------------------------------------
// Children that die with this program

int DieWithParent::set_parent_death_signal() { return ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

namespace {

// A queue served by one thread. `mu` guards `jobs` and each job's `done`. Jobs are owned by their
// callers, who stay blocked until `done` is set, so the queue can hold plain pointers.
struct LauncherThread {
  struct Job {
    const std::function<void()>* start = nullptr;
    std::exception_ptr error;
    bool done = false;
  };
  std::mutex mu;
  std::condition_variable queued;
  std::condition_variable finished;
  std::deque<Job*> jobs;
  std::thread::id id;

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      queued.wait(lock, [&] { return !jobs.empty(); });
      Job* job = jobs.front();
      jobs.pop_front();
      // The lock is released while the job runs, so other threads can queue theirs during a slow
      // start.
      lock.unlock();
      try {
        (*job->start)();
      } catch (...) {
        // An exception leaving the thread's function would terminate the program, so it is carried
        // back to the caller. Writing `error` without the lock is sound because the caller reads
        // it only after seeing `done` under `mu`.
        job->error = std::current_exception();
      }
      lock.lock();
      job->done = true;
      // Callers share this condition variable, so all are woken and each checks its own job. The
      // job must not be touched once the lock is released again: its caller may already have left
      // the function that holds it.
      finished.notify_all();
    }
  }
};

LauncherThread& launcher_thread() {
  // Never joined and never freed: it must outlive every child it starts.
  static LauncherThread* launcher = [] {
    auto* l = new LauncherThread();
    std::thread t([l] { l->run(); });
    // Set before the static's initialisation completes, so every caller of `launcher_thread` sees
    // the final id. The loop itself never reads it.
    l->id = t.get_id();
    t.detach();
    return l;
  }();
  return *launcher;
}

}  // namespace

void start_on_launcher_thread(const std::function<void()>& start) {
  LauncherThread& l = launcher_thread();
  // A start made from within another start runs directly. Queued, it would wait for the very
  // thread it is blocking.
  if (std::this_thread::get_id() == l.id) {
    start();
    return;
  }
  LauncherThread::Job job;
  job.start = &start;
  std::unique_lock lock(l.mu);
  l.jobs.push_back(&job);
  l.queued.notify_one();
  l.finished.wait(lock, [&] { return job.done; });
  if (job.error) std::rethrow_exception(job.error);
}

// ---------------------------------------------------------------------------
// Stopping a process group

namespace {

// Whether the child `pid` has exited, without reaping it.
bool leader_exited(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when the child is still running and then leaves si_pid at
  // 0, so the id comparison is what shows an exit. WNOWAIT leaves the zombie for the later
  // waitpid.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;  // not our child (already reaped, or someone else's)
  return info.si_pid == pid;
}

// Signal 0 only probes. Failing with EPERM means members exist that we may not signal, so only
// ESRCH counts as gone.
bool group_gone(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

}  // namespace

void kill_process_tree(pid_t pid, std::chrono::milliseconds grace) {
  // Negating the id addresses a group, and an id of 0 would address our own.
  if (pid <= 0) return;
  if (::kill(-pid, SIGTERM) != 0) {
    // No such group (the leader never became one): signal the process alone.
    ::kill(pid, SIGKILL);
    return;
  }
  auto deadline = SteadyClock::now() + grace;
  while (SteadyClock::now() < deadline) {
    // An unreaped leader still counts as a member of its group, so `group_gone` alone would sit
    // out the whole grace after a child of ours had exited.
    if (group_gone(pid) || leader_exited(pid)) break;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// ---------------------------------------------------------------------------
// Processes left by an earlier run of this program

namespace {

struct ProcStat {
  char state = '?';
  std::uint64_t start_time = 0;
};

std::optional<ProcStat> read_proc_stat(int pid) {
  auto text = files::try_read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold anything.
  auto close = text->rfind(')');
  // Parsing starts after the last `)`, so for `42 (a) b) S 1` the first field is `S`, even though
  // the name itself contains a parenthesis and a space.
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) fields.push_back(rest.substr(start, i - start));
    if (i < rest.size() && rest[i] == '\n') break;
  }
  // fields[0] is field 3 (state); the start time is field 22.
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  ProcStat st;
  st.state = fields[0][0];
  // The fields begin at number 3, so number 22 has index 22 - 3 = 19.
  std::string_view start = fields[19];
  for (char c : start) {
    if (c < '0' || c > '9') return std::nullopt;
    st.start_time = st.start_time * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return st;
}

std::string boot_id() {
  auto text = files::try_read_file("/proc/sys/kernel/random/boot_id").value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool running(const ProcStat& st) { return st.state != 'Z' && st.state != 'X' && st.state != 'x'; }

// `shown` comes from /proc, where the link of a running program whose file was removed or replaced
// ends in ` (deleted)`. Stripping that keeps a process recognisable after its program was updated.
// Equal texts match at once; otherwise both sides are resolved, so a link and its target count as
// the same program.
bool names_program(std::string shown, const std::string& executable) {
  constexpr std::string_view k_deleted = " (deleted)";
  if (shown.ends_with(k_deleted)) shown.resize(shown.size() - k_deleted.size());
  if (shown.empty()) return false;
  if (shown == executable) return true;
  std::error_code ec;
  fs::path want = fs::weakly_canonical(executable, ec);
  if (ec) return false;
  fs::path have = fs::weakly_canonical(shown, ec);
  return !ec && have == want;
}

}  // namespace

std::optional<ProcessIdentity> identify_process(int pid, std::string executable) {
  if (pid <= 0) return std::nullopt;
  auto st = read_proc_stat(pid);
  if (!st || !running(*st)) return std::nullopt;
  ProcessIdentity id;
  id.pid = pid;
  id.start_time = st->start_time;
  id.boot_id = boot_id();
  id.executable = std::move(executable);
  return id;
}

bool is_same_process(const ProcessIdentity& id) {
  if (id.pid <= 0 || id.executable.empty()) return false;
  auto st = read_proc_stat(id.pid);
  // Start times count from boot, so after a restart another process could have the same id and
  // start time; the boot id rules that out.
  if (!st || !running(*st) || st->start_time != id.start_time || boot_id() != id.boot_id) return false;
  const std::string proc = "/proc/" + std::to_string(id.pid);
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc + "/exe", ec);
  if (!ec && names_program(exe.string(), id.executable)) return true;
  // The executable link can be unreadable (another user's process) and shows
  // the interpreter for a script: the command line names the program too.
  auto cmdline = files::try_read_file(proc + "/cmdline").value_or("");
  std::size_t start = 0;
  // Two words are enough for a script: in `/bin/sh`, `/opt/raven/Raven` the first is the
  // interpreter and the second the program. Later words are arguments and must not count as a
  // match.
  for (int word = 0; word < 2 && start < cmdline.size(); ++word) {
    auto end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    if (names_program(cmdline.substr(start, end - start), id.executable)) return true;
    start = end + 1;
  }
  return false;
}

bool end_orphaned_group(const ProcessIdentity& id, std::chrono::milliseconds wait) {
  if (!is_same_process(id)) return false;
  kill_process_tree(id.pid, std::chrono::milliseconds(300));
  // The leader is no child of ours: its end shows as gone, or as a zombie
  // until whoever adopted it reaps it.
  auto deadline = SteadyClock::now() + wait;
  while (SteadyClock::now() < deadline) {
    auto st = read_proc_stat(id.pid);
    // A different start time means the id already belongs to a newer process, so the old leader is
    // gone. Running out of `wait` does not change the result, since the signals have been sent by
    // then.
    if (!st || !running(*st) || st->start_time != id.start_time) break;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---------------------------------------------------------------------------
// run_capture

namespace {

// Owns one descriptor and closes it once. Copying is deleted because two owners would close the
// same number, which might by then belong to another file.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads one pipe to its end, or until `stop_fd` becomes readable.
struct PipeReader {
  std::string data;
  bool complete = false;

  // Appends to `data` until the stream ends or a stop is signalled. `complete` stays false after a
  // stop or a failed poll, which is how the caller learns that output may be missing.
  void run(int fd, int stop_fd, std::size_t limit) {
    char buf[8192];
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the pipe, so a descendant that keeps writing cannot hold off the stop. The
      // eventfd is not read here: it stays readable, and one write stops both readers.
      if (fds[1].revents & POLLIN) return;  // told to stop
      // A hang-up can arrive while bytes are still buffered, so reading goes on until read returns
      // 0.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          complete = true;  // read errors end the stream
          return;
        }
        if (n == 0) {
          complete = true;
          return;
        }
        // Beyond the limit the pipe is still emptied, or the child would block on a full one. With
        // a limit of 10, 8 bytes held and 5 read, 2 are kept and 3 dropped.
        if (data.size() < limit)
          data.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), limit - data.size()));
      }
    }
  }
};

// A pidfd becomes readable when the process exits, which lets the wait end at once. Where the call
// is unavailable or fails, the -1 makes `wait_exit_until` look at intervals.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Waits until the child has exited or the deadline has passed; true when it
// has exited. Does not reap.
bool wait_exit_until(pid_t pid, int pidfd, SteadyClock::time_point deadline) {
  for (;;) {
    if (leader_exited(pid)) return true;
    auto now = SteadyClock::now();
    if (now >= deadline) return false;
    // The cast rounds down, so 0.4 ms left would become a zero wait and a busy loop; adding 1
    // prevents that. The caps below keep the value within int and make the loop look again at
    // least once a second, or every 40 ms without a pidfd.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (r < 0 && errno != EINTR) std::this_thread::sleep_for(40ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 40)));
    }
  }
}

}  // namespace

CaptureResult run_capture(const fs::path& program, const std::vector<std::string>& args,
                          const CaptureOptions& options) {
  CaptureResult result;

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.start_error = std::error_code(errno, std::system_category());
    return result;
  }
  // From here each descriptor has an owner, so the early returns below close whatever was opened.
  // O_CLOEXEC keeps these ends out of programs started at the same time by other threads, which
  // could otherwise hold a pipe open.
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.start_error = std::error_code(errno, std::system_category());
    return result;
  }
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  Fd stop(::eventfd(0, EFD_CLOEXEC));
  if (stop.fd < 0) {
    result.start_error = std::error_code(errno, std::system_category());
    return result;
  }

  // Declared before `proc`, whose executor points to it, so it is destroyed after the handle.
  LaunchContext ctx;
  boost::system::error_code ec;
  std::optional<bp::basic_process<LaunchContext::executor_type>> proc;
  // The lambda can fill `proc` and `ec` by reference without a lock because this thread waits
  // until it has run.
  start_on_launcher_thread([&] {
    ChildEnvironment env(child_environment(options.env));
    std::vector<std::string> argv = args;
    // Initializers are fixed by their types at compile time, so the optional start folder needs a
    // second call. Both calls must otherwise stay alike.
    if (options.cwd) {
      proc.emplace(bp::default_process_launcher()(ctx.get_executor(), ec, bp::filesystem::path(program.string()), argv,
                                                  bp::process_stdio{nullptr, out_w.fd, err_w.fd},
                                                  bp::process_start_dir(bp::filesystem::path(options.cwd->string())),
                                                  NewProcessGroup{}, DieWithParent{}, env));
    } else {
      proc.emplace(bp::default_process_launcher()(ctx.get_executor(), ec, bp::filesystem::path(program.string()), argv,
                                                  bp::process_stdio{nullptr, out_w.fd, err_w.fd}, NewProcessGroup{},
                                                  DieWithParent{}, env));
    }
  });
  // The child has its own copies. While ours stayed open, the readers would never see the end of
  // the streams.
  out_w.reset();
  err_w.reset();
  if (ec) {
    result.start_error = std::error_code(ec.value(), std::system_category());
    if (proc) proc->detach();
    return result;
  }
  const pid_t pid = proc->id();

  // The readers report their end so the wait for them can be bounded.
  std::mutex mu;
  std::condition_variable cv;
  int readers_done = 0;
  PipeReader out_reader, err_reader;
  auto reader_main = [&](PipeReader& r, int fd) {
    r.run(fd, stop.fd, options.max_output_bytes);
    std::lock_guard lock(mu);
    ++readers_done;
    cv.notify_all();
  };
  // One thread for each stream: reading them in turn could deadlock, with the child blocked on a
  // full error pipe while we wait for the end of its output.
  std::thread t_out(reader_main, std::ref(out_reader), out_r.fd);
  std::thread t_err(reader_main, std::ref(err_reader), err_r.fd);

  Fd pidfd(pidfd_open(pid));
  auto deadline = SteadyClock::now() + options.timeout;
  // After an exit in time the group is not signalled, so descendants may run on; the kill below is
  // for the deadline only.
  bool exited = wait_exit_until(pid, pidfd.fd, deadline);
  if (!exited) {
    result.timed_out = true;
    kill_process_tree(pid, options.kill_grace);
  }

  // Reap the leader (after SIGKILL this returns promptly).
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  proc->detach();  // reaped here; the handle must not kill or wait again
  // A child that handles SIGTERM and exits by itself gives an exit code although `timed_out` is
  // set, so callers need to look at both.
  if (w == pid) {
    if (WIFEXITED(status))
      result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      result.signal = WTERMSIG(status);
  }

  {
    std::unique_lock lock(mu);
    // Normally both readers finish as soon as the last write end closes. If a descendant still
    // holds one, the grace runs out and the eventfd releases the readers, so the joins below do
    // not wait for that process. What they had read until then is kept.
    if (!cv.wait_for(lock, options.reader_grace, [&] { return readers_done == 2; })) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(stop.fd, &one, sizeof one);
    }
  }
  t_out.join();
  t_err.join();
  result.out = std::move(out_reader.data);
  result.err = std::move(err_reader.data);
  result.out_complete = out_reader.complete;
  result.err_complete = err_reader.complete;
  return result;
}

// ---------------------------------------------------------------------------
// Executables and search folders

int current_process_id() { return static_cast<int>(::getpid()); }

std::optional<std::string> process_command_name(int pid) {
  if (pid <= 0) return std::nullopt;
  auto text = files::try_read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return text;
}

bool process_exists(long pid) {
  // The range check precedes the narrowing cast: with a 32-bit pid_t, 4294967297 would turn into 1
  // and report on an unrelated process.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

bool wake_group_member(int pid, int group) {
  if (pid <= 0 || group <= 0 || pid == group) return false;
  // getpgid gives -1 for a process that is gone, which cannot equal a positive `group`, so that
  // case ends here too.
  if (::getpgid(static_cast<pid_t>(pid)) != static_cast<pid_t>(group)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGUSR1) == 0;
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Folders commonly carry the execute permission as well, so the permission check alone would
  // accept them.
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> check_executable_file(const std::string& path, std::string_view tool) {
  std::error_code ec;
  // An empty path, a missing file and a folder all get the "not found" text; the second message is
  // for a regular file we may not execute.
  if (path.empty() || !fs::is_regular_file(fs::path(path), ec))
    return std::string(tool) + " executable not found at " + path;
  if (!is_executable_file(fs::path(path))) return path + " is not an executable program";
  return std::nullopt;
}

std::vector<fs::path> split_path_list(std::string_view list) {
  std::vector<fs::path> out;
  std::size_t start = 0;
  // Runs once even for an empty list, which therefore gives one entry, the current folder.
  // `/a::/b` gives `/a`, `.` and `/b`, and a trailing colon adds a final `.`.
  for (;;) {
    auto colon = list.find(':', start);
    auto part = list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    out.emplace_back(part.empty() ? fs::path(".") : fs::path(std::string(part)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

std::vector<std::string> raven_executable_names() { return {"Raven", "raven", "Raven.exe"}; }
std::vector<std::string> ostrich_executable_names() { return {"Ostrich"}; }

std::vector<fs::path> path_folders() {
  const char* p = env::get(env::k_path);
  // An unset PATH gives no folders, while one set to an empty text gives the current folder.
  return p ? split_path_list(p) : std::vector<fs::path>{};
}

std::vector<fs::path> raven_search_folders() {
  // PATH comes first, so a program the user put there wins over the fixed places. Folders may
  // appear twice, which costs only a repeated look.
  std::vector<fs::path> folders = path_folders();
  folders.emplace_back("/usr/local/bin");
  folders.emplace_back("/opt/raven");
  if (auto home = home_dir()) folders.push_back(*home / ".local" / "bin");
  return folders;
}

std::optional<fs::path> first_existing_executable(const std::vector<fs::path>& folders,
                                                  const std::vector<std::string>& names) {
  // Folder order outranks name order: `Raven.exe` in the first folder is chosen over `Raven` in
  // the second. A file that exists but cannot be executed is passed over and the search goes on.
  for (const auto& folder : folders)
    for (const auto& name : names) {
      auto candidate = folder / name;
      if (is_executable_file(candidate)) return candidate;
    }
  return std::nullopt;
}

}  // namespace qm::platform
