// The child-process layer: capture, time-outs that stop the whole group, the
// bounded wait for pipes held by a descendant, children that die with this
// program, and the executable rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/process/v2/process.hpp>

#include "platform/child_process.hpp"
#include "platform/launch_context.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"
#include "util/runtime.hpp"

// Runs real shell scripts and small programs through run_capture, AsyncChild and the launch
// context, then checks what they returned and which processes are still alive. The parent-death
// test starts this same binary again: a namespace-scope constant sees an environment variable
// during static initialisation and turns that copy into a waiting parent before main begins.
// Scripts pass process ids back through files, since the processes of interest are not direct
// children of the test. Some tests change the environment of the whole process, so they must not
// run beside other tests in it.
extern char** environ;

namespace qm::process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::CaptureOptions;
using platform::run_capture;

// The permissions are replaced, not added to, so a script made with executable = false has no
// execute bit whatever the umask was. The path is returned so that a call can stand inside an
// argument or a table.
fs::path write_script(const fs::path& path, const std::string& body, bool executable = true) {
  test::write_text(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, executable ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write));
  return path;
}

// This test program started again as a server stand-in: with
// QM_TEST_PARENT_DEATH naming a folder, it starts <folder>/child.sh through
// one of the two launchers from a thread that ends at once, writes
// <folder>/started and waits to be killed. It never reaches the tests.
constexpr const char* k_parent_death_env = "QM_TEST_PARENT_DEATH";
// The value "async" selects AsyncChild and another value selects run_capture. When it is unset,
// "async" is used.
constexpr const char* k_launcher_env = "QM_TEST_PARENT_DEATH_LAUNCHER";

// Does not return, so main and the test runner are not reached in this copy. The order matters:
// the launch is requested first, then the started file is written, then the process sleeps until
// it is killed.
[[noreturn]] void serve_as_parent(const fs::path& dir, const std::string& launcher) {
  const fs::path script = dir / "child.sh";
  const std::string pid_file = (dir / "child.pid").string();
  // Held in this frame rather than in the starter thread. As the frame is never left, the
  // destructor cannot be what ends the child, and the test sees only the effect of this process
  // dying.
  std::unique_ptr<platform::AsyncChild> child;
  if (launcher == "async") {
    rt::start();
    std::thread starter([&] {
      platform::ChildSpec spec;
      spec.program = script;
      spec.args = {pid_file};
      spec.working_dir = dir;
      child = platform::AsyncChild::start(rt::io().get_executor(), spec);
    });
    // After the join the launching thread is certainly gone when started is written.
    starter.join();
  } else {
    // run_capture blocks until its child ends, so it needs a thread of its own. The two strings
    // are captured by value because the thread is detached. The 120 s limit is longer than the 60
    // s the test waits, so the time-out does not end the child first.
    std::thread([script, pid_file] {
      CaptureOptions opts;
      opts.timeout = 120s;
      run_capture(script, {pid_file}, opts);
    }).detach();
  }
  test::write_text(dir / "started", "");
  // pause returns whenever a signal handler has run, hence the loop.
  for (;;) ::pause();
}

// The initialiser is a run-time call, so it happens before main; the two names it reads are
// constexpr and therefore ready by then. In an ordinary run the variable is unset and the value is
// simply false.
const bool k_serving_as_parent = [] {
  if (const char* dir = std::getenv(k_parent_death_env)) {
    const char* launcher = std::getenv(k_launcher_env);
    serve_as_parent(dir, launcher ? launcher : "async");
  }
  return false;
}();

TEST(RunCapture, CapturesBothStreamsExitCodeAndWorkingFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "work");
  // With stdin at /dev/null, read meets end of file at once and fails, so got-stdin is not printed
  // and the script goes on to exit 3. With an open terminal it would wait instead.
  auto script = write_script(dir / "s.sh", "echo out-$1; echo err >&2; pwd; read x && echo got-stdin; exit 3");
  CaptureOptions opts;
  opts.cwd = dir / "work";
  auto r = run_capture(script, {"a"}, opts);
  ASSERT_TRUE(r.started());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "out-a\n" + fs::canonical(dir / "work").string() + "\n");  // stdin is /dev/null
  EXPECT_EQ(r.err, "err\n");
  EXPECT_TRUE(r.out_complete && r.err_complete);
}

TEST(RunCapture, StartFailuresGiveTheSystemError) {
  test::TempDir dir;
  auto r = run_capture(dir / "missing", {});
  EXPECT_FALSE(r.started());
  EXPECT_EQ(r.start_error, std::errc::no_such_file_or_directory);
  // The file exists but has no execute bit, so the error is permission_denied and not the
  // missing-file error from above.
  auto not_exec = write_script(dir / "plain.sh", "echo hi", false);
  auto r2 = run_capture(not_exec, {});
  EXPECT_EQ(r2.start_error, std::errc::permission_denied);
}

TEST(RunCapture, TimeOutKillsTheWholeGroup) {
  test::TempDir dir;
  // The child starts a grandchild in the same group that would outlive it.
  auto script = write_script(dir / "hang.sh", "sleep 60 & echo $! > \"$1\"; echo started; sleep 60");
  CaptureOptions opts;
  // Must leave the shell time to write the pid file and print its line, yet stay far below the 60
  // s sleeps that would otherwise decide how long the call lasts.
  opts.timeout = 300ms;
  auto r = run_capture(script, {(dir / "pid").string()}, opts);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  ASSERT_TRUE(r.signal.has_value());
  // The script writes the pid before it prints started, so the output checked above also shows
  // that this file was written.
  pid_t grandchild = std::stoi(test::read_text(dir / "pid"));
  // The grandchild got the group's SIGKILL; it is reaped by init.
  EXPECT_FALSE(test::process_alive(grandchild));
}

TEST(RunCapture, ReadersAreJoinedWithABoundWhenADescendantHoldsThePipes) {
  test::TempDir dir;
  // setsid puts the descendant out of our group: only the bound on the
  // readers ends the call.
  auto script = write_script(dir / "escape.sh", "setsid sleep 30 & echo $! > \"$1\"; echo done");
  CaptureOptions opts;
  // The sleep inherits the write ends of both pipes, so end of file would not come for 30 s
  // although the shell has already exited.
  opts.reader_grace = 200ms;
  auto r = run_capture(script, {(dir / "pid").string()}, opts);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
  // The exit code and the text read so far are still returned; this flag is how a caller learns
  // that the stream was not read to its end.
  EXPECT_FALSE(r.out_complete);
  auto text = test::read_text(dir / "pid");
  // The escaped sleep is still running and has to be ended here. The check comes first because
  // stoi throws on empty text.
  if (!text.empty()) ::kill(std::stoi(text), SIGKILL);
}

TEST(RunCapture, EnvironmentChangesApply) {
  test::TempDir dir;
  ::setenv("QM_PROCESS_TEST_REMOVED", "x", 1);
  auto script = write_script(dir / "env.sh", "echo \"${QM_PROCESS_TEST_SET}-${QM_PROCESS_TEST_REMOVED:-unset}\"");
  CaptureOptions opts;
  // A value sets the variable for the child and nullopt removes it. The second name was set in
  // this process just before, so the script prints unset only if the removal worked.
  opts.env = {{"QM_PROCESS_TEST_SET", "yes"}, {"QM_PROCESS_TEST_REMOVED", std::nullopt}};
  auto r = run_capture(script, {}, opts);
  EXPECT_EQ(r.out, "yes-unset\n");
  ::unsetenv("QM_PROCESS_TEST_REMOVED");
}

TEST(ParentDeath, ChildDiesWithTheProgramNotWithTheThreadThatStartedIt) {
  (void)k_serving_as_parent;
  const auto self = fs::read_symlink("/proc/self/exe");
  for (const std::string launcher : {"async", "capture"}) {
    SCOPED_TRACE(launcher);
    test::TempDir dir;
    // The pid is written to a temporary name and then moved, so child.pid never appears half
    // written. exec keeps the shell's pid, so the recorded number is that of the sleep.
    write_script(dir / "child.sh", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; exec sleep 120");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(k_parent_death_env) + "=" + dir.path().string());
    env_text.push_back(std::string(k_launcher_env) + "=" + launcher);
    // Pointers are taken only after env_text is complete: a later push_back could move the strings
    // and leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The filter excludes every test, so a copy that did reach the runner would not start further
    // copies of itself.
    std::string arg0 = self.string(), filter = "--gtest_filter=-*";
    char* argv[] = {arg0.data(), filter.data(), nullptr};
    pid_t parent = 0;
    ASSERT_EQ(::posix_spawn(&parent, arg0.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Both files are needed: in the capture case started can be written before the child has run
    // at all.
    while (!(fs::exists(dir / "started") && fs::exists(dir / "child.pid")) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir / "child.pid"));
    const pid_t child = std::stoi(test::read_text(dir / "child.pid"));
    // The thread that asked for the child has ended; the child lives on.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(test::process_alive_now(child));

    ::kill(parent, SIGKILL);
    // SIGKILL leaves the parent no chance to clean up, so the child's end must come from something
    // arranged at launch.
    int status = 0;
    ::waitpid(parent, &status, 0);
    EXPECT_FALSE(test::process_alive(child));
    if (test::process_alive_now(child)) ::kill(child, SIGKILL);
  }
}

// A service that reports each fork notice it gets in a child, by a write to
// a pipe (async-signal-safe). Between fork and exec a child of a threaded
// program must run nothing else: an allocation there can wait forever for a
// lock another thread held at the fork.
struct ForkWitness : boost::asio::execution_context::service {
  static inline boost::asio::execution_context::id id;
  int fd;
  ForkWitness(boost::asio::execution_context& c, int f) : service(c), fd(f) {}
  void shutdown() override {}
  void notify_fork(boost::asio::execution_context::fork_event e) override {
    char c = 'c';
    // Only the notice delivered in the child writes, so the number of bytes in the pipe is the
    // number of such notices.
    if (e == boost::asio::execution_context::fork_child) [[maybe_unused]]
      auto n = ::write(fd, &c, 1);
  }
};

TEST(Launch, NothingOfTheLaunchContextRunsInTheChildBeforeExec) {
  auto notices_in_child = [](auto& context) {
    int p[2];
    // Nonblocking, because this process still holds the write end: with no byte written, a
    // blocking read would wait forever. Close-on-exec keeps both ends out of /bin/true.
    EXPECT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    boost::asio::make_service<ForkWitness>(context, p[1]);
    boost::system::error_code ec;
    auto proc = boost::process::v2::default_process_launcher()(context.get_executor(), ec, "/bin/true",
                                                               std::vector<std::string>{});
    EXPECT_FALSE(ec) << ec.message();
    int status = 0;
    ::waitpid(proc.id(), &status, 0);
    // The child was already reaped by waitpid, so the process object must let go of the pid before
    // it is destroyed.
    proc.detach();
    char buf[8];
    auto n = ::read(p[0], buf, sizeof buf);
    ::close(p[0]);
    ::close(p[1]);
    return n > 0 ? n : 0;
  };
  boost::asio::io_context plain;
  EXPECT_EQ(notices_in_child(plain), 1);  // the witness sees what the launcher does
  platform::LaunchContext launch;
  EXPECT_EQ(notices_in_child(launch), 0);
}

TEST(AsyncChildStart, FailuresGiveTheSystemErrorAndLeaveThisProgramAsItWas) {
  test::TempDir dir;
  struct Case {
    fs::path program;
    std::errc error;
  };
  const Case cases[] = {
      {dir / "missing", std::errc::no_such_file_or_directory},
      {write_script(dir / "plain.sh", "echo hi", false), std::errc::permission_denied},
      {[&] {
         auto p = dir / "bad-interpreter.sh";
         test::write_text(p, "#!/no/such/shell\necho hi\n");
         fs::permissions(p, fs::perms::owner_all);
         return p;
       }(),
       std::errc::no_such_file_or_directory},
  };
  rt::start();
  for (const auto& c : cases) {
    platform::ChildSpec spec;
    spec.program = c.program;
    spec.working_dir = dir.path();
    try {
      platform::AsyncChild::start(rt::io().get_executor(), spec);
      ADD_FAILURE() << c.program;
    } catch (const std::system_error& e) {
      EXPECT_TRUE(e.code() == c.error) << c.program << ": " << e.what();
    }
  }
  // The failed children left without running this program's exit path: a
  // launch still works.
  auto ok = write_script(dir / "ok.sh", "exit 0");
  platform::ChildSpec spec;
  spec.program = ok;
  spec.working_dir = dir.path();
  auto child = platform::AsyncChild::start(rt::io().get_executor(), spec);
  // The coroutine runs on the runtime's threads while get blocks this one, which is why rt::start
  // must come first.
  auto exit = boost::asio::co_spawn(rt::io(), child->wait_exit(), boost::asio::use_future).get();
  EXPECT_EQ(exit.code, 0);
}

TEST(ChildEnvOverrides, EmptyWithoutAppdirAndStripsAppImageEntries) {
  ::unsetenv("APPDIR");
  EXPECT_TRUE(platform::child_env_overrides().empty());
  ::setenv("APPDIR", "/tmp/.mount_qm", 1);
  ::setenv("APPIMAGE", "/x/qm.AppImage", 1);
  ::setenv("QM_TEST_LIST", "/tmp/.mount_qm/usr/lib:/usr/lib", 1);
  ::setenv("QM_TEST_ONLY", "/tmp/.mount_qm/usr/bin", 1);
  auto changes = platform::child_env_overrides();
  auto find = [&](const std::string& n) -> const platform::EnvChange* {
    for (auto& c : changes)
      if (c.name == n) return &c;
    return nullptr;
  };
  ASSERT_NE(find("APPDIR"), nullptr);
  EXPECT_FALSE(find("APPDIR")->value);
  ASSERT_NE(find("APPIMAGE"), nullptr);
  EXPECT_FALSE(find("APPIMAGE")->value);
  ASSERT_NE(find("QM_TEST_LIST"), nullptr);
  // Only the entry under the mount folder is dropped from the list. Where no entry is left, as in
  // QM_TEST_ONLY below, the change is a removal and not an empty value.
  EXPECT_EQ(find("QM_TEST_LIST")->value, "/usr/lib");
  ASSERT_NE(find("QM_TEST_ONLY"), nullptr);
  EXPECT_FALSE(find("QM_TEST_ONLY")->value);
  for (auto n : {"APPDIR", "APPIMAGE", "QM_TEST_LIST", "QM_TEST_ONLY"}) ::unsetenv(n);
}

TEST(Executables, RegularFileWithExecutePermissionWhateverItsName) {
  test::TempDir dir;
  write_script(dir / "Raven", "true");
  write_script(dir / "raven.sh", "true");
  write_script(dir / "Raven.exe", "true", false);
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "Raven", dir / "link");
  EXPECT_TRUE(platform::is_executable_file(dir / "Raven"));
  EXPECT_TRUE(platform::is_executable_file(dir / "raven.sh"));
  EXPECT_TRUE(platform::is_executable_file(dir / "link"));
  EXPECT_FALSE(platform::is_executable_file(dir / "Raven.exe"));
  EXPECT_FALSE(platform::is_executable_file(dir / "folder"));
  EXPECT_FALSE(platform::is_executable_file(dir / "missing"));
}

TEST(Executables, PathListAndFirstExistingExecutable) {
  auto folders = platform::split_path_list("/a::/b");
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], "/a");
  // An empty entry between two colons stands for the current folder.
  EXPECT_EQ(folders[1], ".");
  EXPECT_EQ(folders[2], "/b");

  test::TempDir dir;
  fs::create_directories(dir / "one" / "Raven");  // a folder never counts
  fs::create_directories(dir / "two");
  write_script(dir / "two" / "raven", "true");
  write_script(dir / "two" / "Raven.exe", "true");
  // The folder one/Raven comes first in the search but is passed over, and in two/ the name raven
  // wins over Raven.exe although both are executable.
  auto found = platform::first_existing_executable({dir / "one", dir / "two"}, platform::raven_executable_names());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "two" / "raven");
}

TEST(Executables, PathFoldersFollowThePathVariable) {
  const char* old = std::getenv("PATH");
  // Copied, because changing PATH can invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("PATH", "/a::/b", 1);
  EXPECT_EQ(platform::path_folders(), (std::vector<fs::path>{"/a", ".", "/b"}));
  auto raven = platform::raven_search_folders();
  ASSERT_GE(raven.size(), 3u);
  EXPECT_EQ(std::vector<fs::path>(raven.begin(), raven.begin() + 3), platform::path_folders());
  ::unsetenv("PATH");
  // An unset PATH gives no folders at all, unlike an empty entry, which gives ".".
  EXPECT_TRUE(platform::path_folders().empty());
  if (old) ::setenv("PATH", saved.c_str(), 1);
}

TEST(ProcessIds, OursRunsAnEndedOneDoesNot) {
  EXPECT_EQ(platform::current_process_id(), static_cast<int>(::getpid()));
  EXPECT_TRUE(platform::process_exists(platform::current_process_id()));
  EXPECT_TRUE(platform::process_exists(1));  // not ours to signal, but running
  pid_t child = ::fork();
  // _exit skips the exit handlers and stream flushes that the child copied from the test program.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The wait above reaped the child; an unreaped one would still hold its pid.
  EXPECT_FALSE(platform::process_exists(child));
  // kill would take 0 as the caller's own group and -1 as every process it may signal, so neither
  // may count as one running process.
  EXPECT_FALSE(platform::process_exists(0));
  EXPECT_FALSE(platform::process_exists(-1));
}

}  // namespace
}  // namespace qm::process_test
