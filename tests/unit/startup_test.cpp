#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "raven_standin.hpp"
#include "services/execution.hpp"
#include "services/project_store.hpp"
#include "services/results_folder.hpp"
#include "services/sensitivity.hpp"
#include "services/sensitivity/start.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/runtime.hpp"

extern char** environ;

using namespace qm;
namespace fs = std::filesystem;

namespace {

// The id of a process that has ended.
pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::string temporary(const std::string& target, long writer) {
  return "." + target + ".qm-" + std::to_string(writer) + "-0123abcd.tmp";
}

// Runs quillmoor-api with `env` ("NAME=value" each, in place of the
// variables of those names); its exit status and what it wrote to the
// standard error.
std::pair<int, std::string> run_api_program(const std::vector<std::string>& env, const fs::path& err_file) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& mine : env) replaced |= entry.substr(0, entry.find('=')) == mine.substr(0, mine.find('='));
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& e : env) env_text.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string exe = test::api_binary().string();
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, ""};
  // A program that starts serving instead is stopped after 30 s.
  int status = 0;
  for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return {-1, test::read_text(err_file)};
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_text(err_file)};
}

}  // namespace

TEST(Startup, PortFallsBackWhenTaken) {
  auto first = http::bind_api_listener(0);
  ASSERT_TRUE(first);
  auto taken = first->port();
  auto second = http::bind_api_listener(taken);
  ASSERT_TRUE(second);
  EXPECT_NE(second->port(), taken);
  EXPECT_NE(second->port(), 0);
}

TEST(Startup, PortFromEnvironment) {
  struct Case {
    const char* value;
    std::uint16_t port;
  };
  for (auto c : {Case{"+8001", 8001}, Case{" 8001", 8000}, Case{"8001 ", 8000}, Case{"-1", 8000}, Case{"65536", 8000},
                 Case{"0x1F41", 8000}, Case{"", 8000}, Case{"00080", 80}, Case{"0", 0}}) {
    ::setenv("TARNLIGHT_API_PORT", c.value, 1);
    EXPECT_EQ(http::api_port_from_env(), c.port) << c.value;
  }
  ::unsetenv("TARNLIGHT_API_PORT");
  EXPECT_EQ(http::api_port_from_env(), 8000);
}

TEST(Startup, PageScriptNamesTheOriginAndToken) {
  app::Startup s;
  EXPECT_EQ(app::page_script(s), "");
  s.api_origin = "http://127.0.0.1:8000";
  EXPECT_EQ(app::page_script(s), "window.__TARNLIGHT_API_ORIGIN__ = \"http://127.0.0.1:8000\";");
  s.access_token = "abc";
  EXPECT_EQ(app::page_script(s),
            "window.__TARNLIGHT_API_ORIGIN__ = \"http://127.0.0.1:8000\";\nwindow.__TARNLIGHT_API_TOKEN__ = \"abc\";");
}

TEST(Startup, AccessTokenFileIsOwnerOnly) {
  test::TempDir d;
  auto token = app::create_access_token(d.path());
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(test::read_text(d / "api-token"), token);
  auto perms = std::filesystem::status(d / "api-token").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(app::create_access_token(d.path()), token);
}

TEST(Startup, StateCopiesShareServicesAndRunsIsEmptied) {
  test::TempDir d;
  std::filesystem::create_directories(d / "runs/aaaa/bbbb");
  test::write_text(d / "runs/keep.txt", "x");
  ::setenv("TARNLIGHT_PROJECT_STORE_DIR", d.path().c_str(), 1);
  ::setenv("TARNLIGHT_SETTINGS_FILE", (d / "settings.json").c_str(), 1);
  AppState a = app::build_app_state(d.path());
  AppState b = a;
  EXPECT_EQ(a.projects.get(), b.projects.get());
  EXPECT_EQ(a.settings.get(), b.settings.get());
  EXPECT_FALSE(std::filesystem::exists(d / "runs/aaaa"));
  EXPECT_TRUE(std::filesystem::exists(d / "runs/keep.txt"));
}

TEST(Startup, AnAccessTokenThatCannotBeWrittenStopsTheStart) {
  test::TempDir d;
  test::write_text(d / "plain-file", "x");
  fs::create_directories(d / "token-in-the-way/api-token/inside");
  // Each fails for root too: a data folder under a plain file, an api-token
  // that is a folder, a folder under /proc.
  for (const fs::path& root : {d / "plain-file" / "data", d / "token-in-the-way", fs::path("/proc/self/qm-data")}) {
    try {
      app::create_access_token(root);
      ADD_FAILURE() << root;
    } catch (const app::StartupError& e) {
      std::string text = e.what();
      EXPECT_NE(text.find("could not be written to " + (root / "api-token").string()), std::string::npos) << text;
      EXPECT_NE(text.find("TARNLIGHT_PROJECT_STORE_DIR"), std::string::npos) << text;
    }
  }
  // The program itself refuses to start, and says why.
  auto [code, err] =
      run_api_program({"TARNLIGHT_PROJECT_STORE_DIR=" + (d / "token-in-the-way").string(),
                       "TARNLIGHT_SETTINGS_FILE=" + (d / "settings.json").string(), "TARNLIGHT_API_PORT=0"},
                      d / "stderr.txt");
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("Quillmoor cannot start: its access token could not be written to " +
                     (d / "token-in-the-way" / "api-token").string()),
            std::string::npos)
      << err;
}

// A second program on a data folder that one already uses would empty runs/
// under the first one's live runs and replace its access token: it is
// refused, says why, and touches nothing.
TEST(Startup, ASecondProgramOnTheSameDataFolderIsRefused) {
  test::TempDir d;
  app::hold_data_folder(d.path());  // the first program, this process
  fs::create_directories(d / "runs/live-run");
  test::write_text(d / "api-token", "first-token");
  auto [code, err] =
      run_api_program({"TARNLIGHT_PROJECT_STORE_DIR=" + d.path().string(),
                       "TARNLIGHT_SETTINGS_FILE=" + (d / "settings.json").string(), "TARNLIGHT_API_PORT=0"},
                      d / "stderr.txt");
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("Quillmoor is already running with the data folder " + d.path().string()), std::string::npos)
      << err;
  EXPECT_TRUE(fs::exists(d / "runs/live-run"));
  EXPECT_EQ(test::read_text(d / "api-token"), "first-token");
  // In one process too: the lock belongs to an open of the file, not to a process.
  EXPECT_THROW(app::hold_data_folder(d.path()), app::StartupError);
  // Something in the lock file's place is not a second program: the start goes on.
  test::TempDir other;
  fs::create_directories(other / "instance.lock");
  EXPECT_NO_THROW(app::hold_data_folder(other.path()));
}

TEST(Startup, StaleTemporariesOfOurWritesAreRemoved) {
  test::TempDir d, outside, project;
  const long dead = ended_process(), me = ::getpid();
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::create_directories(d / "registry/a1/deeper");
  fs::create_directories(outside / "kept");
  fs::create_directory_symlink(outside / "kept", d / "registry/linked");
  struct Case {
    fs::path path;
    bool removed;
  };
  std::vector<Case> cases = {
      {d / temporary("settings.json", dead), true},                         // its writer has ended
      {d / "registry/a1/deeper" / temporary("metadata.json", dead), true},  // a few levels down
      {d / temporary("runs.json", me), true},                               // this process's id, from before it started
      {d / temporary("api-token", me), false},                              // this process's own, being written
      {d / temporary("scenario.json", 1), false},                           // its writer still runs
      {d / ".metadata.json.0123abcd.tmp", false},                           // not named as ours
      {d / "notes.tmp", false},
      {outside / "kept" / temporary("x.json", dead), false},      // reached only through a link
      {project / "model" / temporary("Salmon.rvi", dead), true},  // a registered project's folder
  };
  for (const auto& c : cases) test::write_text(c.path, "partial");
  fs::last_write_time(d / temporary("runs.json", me), hour_ago);

  ::setenv("TARNLIGHT_PROJECT_STORE_DIR", d.path().c_str(), 1);
  ::setenv("TARNLIGHT_SETTINGS_FILE", (d / "settings.json").c_str(), 1);
  AppState state = app::build_app_state(d.path());
  project_store::Project p;
  p.id = "3f2a1c3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b";
  p.name = "Outside";
  p.workspace_path = project.path().string();
  project_store::save_project(*state.projects, p);
  app::remove_stale_project_temporaries(*state.projects, fs::file_time_type::clock::now());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
}

// Our temporaries anywhere below `folder` (or only in it), by path.
static std::vector<fs::path> temporaries_below(const fs::path& folder, bool only_in_it = false) {
  std::vector<fs::path> out;
  auto add = [&](const fs::directory_entry& e) {
    if (files::temporary_writer(e.path().filename().string())) out.push_back(e.path());
  };
  if (only_in_it)
    for (const auto& e : fs::directory_iterator(folder)) add(e);
  else
    for (const auto& e : fs::recursive_directory_iterator(folder)) add(e);
  return out;
}

// A kill -9 in the middle of a staged write, a run's marker in its output
// folder (staged, then committed, as a run writes it) or a model file's save,
// leaves the old file or the new one, never a torn one; the temporary it
// leaves is gone once the program has started again. The first round kills
// a writer that holds a staged write made and not committed; the others kill
// a writer that writes in a loop at a random moment.
TEST(Startup, AKillDuringAStagedWriteLeavesAWholeFileAndNoTemporaryAfterAStart) {
  test::TempDir d, project;
  ::setenv("TARNLIGHT_PROJECT_STORE_DIR", d.path().c_str(), 1);
  ::setenv("TARNLIGHT_SETTINGS_FILE", (d / "settings.json").c_str(), 1);
  // The store alone, not the program's state: no thread runs while we fork.
  auto store = project_store::open_project_store(d.path());
  project_store::Project p;
  p.id = "5d6e7f80-1a2b-4c3d-8e9f-0a1b2c3d4e5f";
  p.name = "Killed writers";
  p.workspace_path = project.path().string();
  project_store::save_project(*store, p);
  const fs::path marker = project / "output" / ".previous" / k_run_in_progress_marker;
  const fs::path model_file = project_store::project_model_dir(*store, p.id) / "Salmon.rvh";
  // Versions of a few MiB, so that a kill lands inside a write.
  auto version = [](int i) { return std::string(std::size_t{3} << 20, i % 2 ? 'b' : 'a') + "\n"; };
  struct Case {
    const char* what;
    fs::path target;
    std::function<void(const std::string&)> write;
  };
  const std::vector<Case> cases = {
      {"a run's marker", marker,
       [&](const std::string& text) {
         files::StagedWrite(marker, text, std::nullopt, files::WriteSync::Intact).commit();
       }},
      {"a model file's save", model_file,
       [&](const std::string& text) { project_store::write_model_file(*store, p.id, "Salmon.rvh", text); }},
  };
  std::mt19937 rng(std::random_device{}());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.target.parent_path());
    c.write(version(0));
    for (int round = 0; round < 16; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(ready[0]);
        try {
          if (round == 0) {
            files::StagedWrite held(c.target, version(1), std::nullopt, files::WriteSync::Intact);
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
          }
          const std::string versions[] = {version(0), version(1)};
          c.write(versions[1]);
          (void)!::write(ready[1], "r", 1);
          for (int i = 0;; ++i) c.write(versions[i % 2]);
        } catch (...) {
        }
        ::_exit(1);
      }
      ::close(ready[1]);
      // The writer says when it is under way; then, some moment later, it is killed.
      pollfd waiting{ready[0], POLLIN, 0};
      const bool under_way = ::poll(&waiting, 1, 30'000) == 1;
      ::close(ready[0]);
      if (round > 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20'000));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(under_way) << "the writer did not start";
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended before its kill";
      const std::string left = test::read_text(c.target);
      EXPECT_TRUE(left == version(0) || left == version(1)) << "a torn file of " << left.size() << " bytes";
      if (round == 0) {
        EXPECT_EQ(left, version(0)) << "a write never committed changed the file";
        EXPECT_EQ(temporaries_below(c.target.parent_path(), true).size(), 1u) << "the held write's temporary";
      }
    }
  }
  ASSERT_FALSE(temporaries_below(project.path()).empty());
  // The next start sweeps every temporary of the killed writers, and the
  // files are as the kills left them.
  const std::string marker_left = test::read_text(marker), model_left = test::read_text(model_file);
  store.reset();
  AppState state = app::build_app_state(d.path());
  app::remove_stale_project_temporaries(*state.projects, fs::file_time_type::clock::now());
  EXPECT_EQ(temporaries_below(project.path()), std::vector<fs::path>{});
  EXPECT_EQ(temporaries_below(d.path()), std::vector<fs::path>{});
  EXPECT_EQ(test::read_text(marker), marker_left);
  EXPECT_EQ(test::read_text(model_file), model_left);
}

// The exit hook returns once a cancelled run has stopped Raven and stored
// its final record, however long that takes.
TEST(Startup, ExitWaitsForTheRunsItCancels) {
  QM_NEEDS_SHARED();
  namespace standin = test::raven_standin;
  test::ApiHarness api([](const fs::path& data) {
    Json settings = Json::object();
    settings["raven"] = {{"executable_path", standin::program().string()}};
    test::write_text(data / "settings.json", json::dump_pretty(settings));
  });
  api.state().executions->linger = std::chrono::milliseconds(100);
  fs::path model = api.data_dir() / "models" / "hang";
  test::copy_fixture("raven/models/Irondequoit", model);
  fs::path log = api.data_dir() / "hang.jsonl";
  test::write_text(model / standin::kControlFile, json::dump(Json{{"mode", "hang"}, {"invocation_log", log.string()}}));
  std::string project_id = project_store::open_folder_as_project(*api.state().projects, model.string()).id;
  auto r = api.post_json("/api/execution", Json{{"project_id", project_id}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string id = r.json()["execution_id"];
  // The stand-in writes its invocation line when it starts to hang.
  for (int i = 0; i < 600 && (!fs::exists(log) || fs::file_size(log) == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto invocations = test::read_standin_invocations(log);
  ASSERT_FALSE(invocations.empty());

  app::Startup none;  // the harness keeps its own server
  app::on_exit(none, api.state());
  EXPECT_EQ(api.state().executions->jobs.running(), 0u);
  EXPECT_FALSE(test::process_alive_now(invocations[0]["pid"].get<int>()));
  auto records = api.state().executions->load_execution_records(project_id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].execution_id, id);
  EXPECT_STREQ(execution::execution_status_name(records[0].status), "cancelled");
}

// The exit hook stops a running sensitivity analysis too: its Raven ends,
// its request answers the stop, and the hook returns once the task is done.
TEST(Startup, ExitStopsRunningSensitivityAnalyses) {
  QM_NEEDS_SHARED();
  namespace standin = test::raven_standin;
  test::ApiHarness api([](const fs::path& data) {
    Json settings = Json::object();
    settings["raven"] = {{"executable_path", standin::program().string()}};
    test::write_text(data / "settings.json", json::dump_pretty(settings));
  });
  fs::path model = api.data_dir() / "models" / "hang";
  test::copy_fixture("raven/models/Irondequoit", model);
  fs::path log = api.data_dir() / "hang.jsonl";
  test::write_text(model / standin::kControlFile, json::dump(Json{{"mode", "hang"}, {"invocation_log", log.string()}}));
  std::string project_id = project_store::open_folder_as_project(*api.state().projects, model.string()).id;
  auto answer = std::async(std::launch::async, [&] {
    Json body = {{"project_id", project_id},
                 {"parameters", json::parse(R"([{"name": "GR4J_X2", "lower": -1, "upper": 1}])")}};
    return api.post_json("/api/calibration/sensitivity", body);
  });
  for (int i = 0; i < 600 && (!fs::exists(log) || fs::file_size(log) == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto invocations = test::read_standin_invocations(log);
  ASSERT_FALSE(invocations.empty());

  app::Startup none;
  app::on_exit(none, api.state());
  EXPECT_EQ(sensitivity::sensitivity_tasks().running(), 0u);
  EXPECT_FALSE(test::process_alive_now(invocations[0]["pid"].get<int>()));
  auto r = answer.get();
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"detail":"Sensitivity analysis stopped."})");
  EXPECT_FALSE(sensitivity::project_has_running_sensitivity(project_id));
}
