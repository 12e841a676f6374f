#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "api/server.hpp"
#include "app/startup.hpp"
#include "raven_standin.hpp"
#include "services/execution.hpp"
#include "services/project_store.hpp"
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
