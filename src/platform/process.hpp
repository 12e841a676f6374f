// Child processes: starting a program in its own process group, capturing
// its output with a bound on every wait, and stopping its whole tree.
//
// Every child we start gets standard input from the null device (Raven's
// :EndPause would otherwise wait for Enter) and its own process group, so a
// time-out or a cancel can stop the program together with anything it
// started, and it dies with this program (DieWithParent). The Windows forms
// (CREATE_NO_WINDOW, taskkill /T /F, the program-extension rule) are kept
// behind these functions.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/system/error_code.hpp>

namespace qm::platform {

// One change of a child's environment: set `name` to `value`, or remove it
// when there is no value.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

// The changes every child gets. Empty unless this program runs from an
// AppImage (APPDIR set): then OWD, ARGV0, APPDIR and APPIMAGE are removed and
// path-list variables lose their entries under APPDIR, so the child does not
// pick up our bundled libraries.
std::vector<EnvChange> child_env_overrides();

// This process's environment with `changes` applied in order, as NAME=VALUE
// texts.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes);

// Boost.Process v2 initializer: the child becomes the leader of a new process
// group (setpgid in the child before exec, and again in the parent after the
// start so a kill right after the start cannot miss the group). Pass it with
// the other initializers of a boost::process::v2::process.
struct NewProcessGroup {
  template <class Launcher, class Path>
  boost::system::error_code on_exec_setup(Launcher&, const Path&, const char* const*&) {
    if (::setpgid(0, 0) != 0) return {errno, boost::system::system_category()};
    return {};
  }
  template <class Launcher, class Path>
  void on_success(Launcher& launcher, const Path&, const char* const*&) {
    // EACCES once the child has exec'd: it already did it itself.
    ::setpgid(launcher.pid, launcher.pid);
  }
};

// Boost.Process v2 initializer: the child is killed when this program ends,
// however it ends (kill -9 included), so no Raven outlives the server and
// writes on into an output folder a later run uses. Linux sends the
// parent-death signal when the *thread* that forked ends, so every child is
// started on a thread that lives as long as the program: the launcher thread
// (start_on_launcher_thread), or a thread of the pool for blocking work
// (util/runtime), which is never stopped. A child whose parent died before
// the signal was set stops before exec.
struct DieWithParent {
  pid_t parent = ::getpid();
  template <class Launcher, class Path>
  boost::system::error_code on_exec_setup(Launcher&, const Path&, const char* const*&) {
    if (set_parent_death_signal() != 0) return {errno, boost::system::system_category()};
    if (::getppid() != parent) return {ESRCH, boost::system::system_category()};
    return {};
  }
  // prctl(PR_SET_PDEATHSIG, SIGKILL); async-signal-safe.
  static int set_parent_death_signal();
};

// Runs `start` on the launcher thread, which is made on first use and lives
// until the program ends, and returns when it has run (its exception is
// rethrown here). Every child process is forked there; see DieWithParent.
void start_on_launcher_thread(const std::function<void()>& start);

// Boost.Process v2 initializer: replaces the child's environment block.
struct ChildEnvironment {
  explicit ChildEnvironment(std::vector<std::string> entries);
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  template <class Launcher, class Path>
  boost::system::error_code on_setup(Launcher& launcher, const Path&, const char* const*&) {
    launcher.env = pointers_.data();
    return {};
  }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

// Stops the process group led by `pid`: SIGTERM to the group, then SIGKILL
// to the group after `grace` (earlier once the leader has exited). Best
// effort, never fails, does not reap the leader. Call it before the leader is
// waited for, so the group id cannot have been reused.
void kill_process_tree(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(500));

// What tells a running process apart from a later one given the same id:
// its start time (clock ticks after boot, /proc/<pid>/stat) and the boot.
struct ProcessIdentity {
  int pid = 0;
  std::uint64_t start_time = 0;
  std::string boot_id;
  std::string executable;  // the program as it was started
};

// The identity of the live process `pid`, started as `executable`; nothing
// when it is gone.
std::optional<ProcessIdentity> identify_process(int pid, std::string executable);
// Whether `id` still names that same live process (same start time and boot,
// not a zombie) and it runs `id.executable`: /proc/<pid>/exe or the first
// words of its command line name that program.
bool is_same_process(const ProcessIdentity& id);
// Ends the process group led by a process that an earlier run of this
// program started and that outlived it. Only when the leader is still that
// process (is_same_process) is the group stopped (kill_process_tree), then
// the leader is waited for, at most `wait`; an id the system gave to
// another program is never signalled. True when the group was stopped.
bool end_orphaned_group(const ProcessIdentity& id, std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

// This process's id.
int current_process_id();
// The command name the system shows for a live process (/proc/<pid>/comm:
// the program's file name, cut to 15 bytes); nothing when it is gone.
std::optional<std::string> process_command_name(int pid);
// Whether a process with id `pid` exists (it may belong to another user, or
// be a zombie not yet reaped). False only when the system says no such
// process runs.
bool process_exists(long pid);
// Wakes a waiting process of the group led by `group` (a script of a child
// we started, waiting with a trap on SIGUSR1): sends SIGUSR1 to `pid` only
// while that process is a member of that group and not its leader, so an id
// reused by another program is left alone. True when the signal was sent.
bool wake_group_member(int pid, int group);

// Removes the temporaries of files::write_file_atomically left under
// `folder` (and `depth` levels of folders below it; links are never
// followed) by a process that no longer runs, or, written before `started`,
// by an earlier process with this process's id. Returns how many were
// removed; failures are skipped.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, int depth,
                                     std::filesystem::file_time_type started);

struct CaptureOptions {
  std::optional<std::filesystem::path> cwd;
  std::chrono::milliseconds timeout{5000};
  // After the child has ended (or was killed), how long the pipe readers may
  // still read: a descendant outside the group can hold the pipes open.
  std::chrono::milliseconds reader_grace{1000};
  // Grace between SIGTERM and SIGKILL on time-out.
  std::chrono::milliseconds kill_grace{300};
  // Bytes kept per stream; the rest is read and dropped.
  std::size_t max_output_bytes = 8u << 20;
  std::vector<EnvChange> env;
};

struct CaptureResult {
  // Set when the program could not be started (nothing else is then set).
  std::error_code start_error;
  std::optional<int> exit_code;  // normal exit
  std::optional<int> signal;     // ended by this signal
  bool timed_out = false;        // killed at the deadline
  std::string out;               // raw bytes of standard output
  std::string err;               // raw bytes of standard error
  bool out_complete = true;      // the reader saw the end of the stream
  bool err_complete = true;
  bool started() const { return !start_error; }
};

// Runs `program` with `args` (argv[0] is the program path) in its own process
// group, standard input from /dev/null, both outputs piped and read by one
// thread each. Returns once the child has been reaped and the readers joined;
// every wait is bounded by the options, so the call takes at most about
// timeout + kill_grace + reader_grace.
CaptureResult run_capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const CaptureOptions& options = {});

// Whether `path` names a program this system can start. Linux: a regular
// file (links followed) with the execute permission for us, whatever its
// name. Windows: an existing regular file whose extension is bat, cmd, com or
// exe in any letter case.
bool is_executable_file(const std::filesystem::path& path);

// A look at the file only, for a setting that names `tool`'s program: none
// when is_executable_file, else the problem text.
std::optional<std::string> check_executable_file(const std::string& path, std::string_view tool);

// The folders of a PATH-like list. Linux: entries separated by ":", an empty
// entry standing for the current folder. Windows: ";" with double-quoted entries.
std::vector<std::filesystem::path> split_path_list(std::string_view list);

// The folders of this process's PATH, in order (none when it is unset): the
// executable search every tool's look-up ends with.
std::vector<std::filesystem::path> path_folders();

// The file names tried for a tool in each search folder, in order.
// Raven: "Raven", "raven", "Raven.exe" (Windows: "Raven.exe", "raven.exe",
// "Raven", "raven"). Ostrich: "Ostrich" (Windows: "Ostrich.exe").
std::vector<std::string> raven_executable_names();
std::vector<std::string> ostrich_executable_names();

// The folders searched for Raven, in order. Linux: every PATH entry, then
// /usr/local/bin, /opt/raven, ~/.local/bin.
std::vector<std::filesystem::path> raven_search_folders();

// The first folder/name pair, folders outermost, that is_executable_file.
std::optional<std::filesystem::path> first_existing_executable(const std::vector<std::filesystem::path>& folders,
                                                               const std::vector<std::string>& names);

}  // namespace qm::platform
