// The kill -9 fault script. It starts the built quillmoor-api on a fresh data
// folder, lets clients save (project updates, a model file, settings) and
// start runs with the Raven stand-in, kills the server with SIGKILL at a
// random moment, and checks that
//   - every JSON file the server keeps parses,
//   - no save that was answered 200 is lost,
//   - no Raven is left running,
// then restarts it on the same data folder for the next round. A second
// script kills the server during runs, scenario applies and report writes,
// and checks after each restart that the results shown are the last good
// run's (a cut-short first run shows none), that every apply of a scenario
// that replaces 100 files is whole or not done at all, and that no
// temporary of a report write is left. A third kills the server during
// imports of a station's data that replace the file of an earlier import,
// and checks that every file the import writes (the forcing file, the data
// copy, the records beside it, the backup of the replaced file) is a whole
// version, and that no temporary is left.
//
// QM_FAULT_ROUNDS sets the number of kills (default 3, as CI runs it; run it
// by hand with more). QM_FAULT_SEED repeats a sequence of kill moments.
// QM_FAULT_RAVEN names another Raven program (the real one, say) instead of
// the stand-in.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "raven_standin.hpp"
#include "test_support.hpp"
#include "util/json.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;
using test::read_text;
using test::TempDir;
using test::write_text;

// How long a stand-in run lasts, and how long a Raven whose server died may
// take to go. Kills land up to two runs after the first run started, so some
// rounds also see runs finish (and their status saves race the renames).
constexpr int k_run_ms = 4000;
constexpr auto k_death_grace = 500ms;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  try {
    return std::stoi(v);
  } catch (const std::exception&) {
    return fallback;
  }
}

// The rounds of a script (QM_FAULT_ROUNDS) and its kill moments, repeated
// by QM_FAULT_SEED, which every failure names.
struct FaultRounds {
  int count = std::max(1, env_int("QM_FAULT_ROUNDS", 3));
  unsigned seed = static_cast<unsigned>(env_int("QM_FAULT_SEED", static_cast<int>(std::random_device{}())));
  std::mt19937 rng{seed};
  ::testing::ScopedTrace trace{__FILE__, __LINE__, "QM_FAULT_SEED=" + std::to_string(seed)};
};

// One quillmoor-api process on the data folder.
class Server {
 public:
  Server(const fs::path& data, const fs::path& log) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      auto name = kv.substr(0, kv.find('='));
      if (name == "TARNLIGHT_API_PORT" || name == "TARNLIGHT_PROJECT_STORE_DIR" || name == "TARNLIGHT_SETTINGS_FILE" ||
          name == "SPDLOG_LEVEL")
        continue;
      env_text.emplace_back(kv);
    }
    env_text.push_back("TARNLIGHT_API_PORT=0");
    env_text.push_back("TARNLIGHT_PROJECT_STORE_DIR=" + data.string());
    env_text.push_back("SPDLOG_LEVEL=info");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = test::api_binary().string();
    char* argv[] = {program.data(), nullptr};

    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open the server log");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(fd);
    if (pid_ < 0) throw std::runtime_error("fork failed");

    // The port is in the log line of the listener; the token file is
    // written before the server listens.
    const std::string marker = "listening on http://127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = test::read_text(log);
      if (auto at = text.find(marker); at != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
        token_ = test::read_text(data / "api-token");
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("quillmoor-api ended at start-up:\n" + text);
      }
      std::this_thread::sleep_for(20ms);
    }
    kill9();
    throw std::runtime_error("quillmoor-api did not start listening:\n" + test::read_text(log));
  }
  ~Server() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    kill9();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  HttpResponse request_text(const std::string& method, const std::string& target, const std::string& content_type,
                            const std::string& body) {
    return test::raw_request(
        port_, method, target,
        {{"Host", "127.0.0.1:" + std::to_string(port_)}, {"X-Quillmoor-Token", token_}, {"Content-Type", content_type}},
        body);
  }
  HttpResponse request(const std::string& method, const std::string& target, const Json& body = nullptr) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                                                                {"X-Quillmoor-Token", token_}};
    std::string text;
    if (!body.is_null()) {
      headers.emplace_back("Content-Type", "application/json");
      text = json::dump(body);
    }
    return test::raw_request(port_, method, target, headers, text);
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

// One value a client keeps saving, one request at a time: the stored value
// must be the last one answered 200, or the one in flight when the server
// died (a client stops at its first failed exchange, so that is the last sent).
struct SavedValue {
  std::string what;
  std::function<HttpResponse(Server&, int)> save;
  std::function<std::optional<int>()> stored;  // read from disk
  std::optional<int> acknowledged;
  int last_sent = 0;
};

// Every *.json file below `root` (links not followed).
std::vector<fs::path> json_files(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec)) continue;
    if (it->is_regular_file(ec) && it->path().extension() == ".json") out.push_back(it->path());
  }
  return out;
}

// Processes running `program` (links resolved) whose working folder lies
// below `root`: the runs this test's servers started, and no one else's.
std::vector<int> raven_processes_below(const fs::path& program, const fs::path& root) {
  std::vector<int> pids;
  std::error_code ec;
  const fs::path exe = fs::weakly_canonical(program, ec);
  const fs::path base = fs::weakly_canonical(root, ec);
  for (fs::directory_iterator it("/proc", ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e1, e2;
    fs::path target = fs::read_symlink(it->path() / "exe", e1);
    fs::path cwd = fs::read_symlink(it->path() / "cwd", e2);
    if (e1 || e2 || target != exe) continue;
    auto rel = cwd.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") continue;
    int pid = std::stoi(name);
    if (test::process_alive_now(pid)) pids.push_back(pid);
  }
  return pids;
}

std::optional<int> number_after(const std::string& text, const std::string& prefix) {
  auto at = text.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stoi(text.substr(at + prefix.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TEST(KillRestart, StoredFilesParseAcknowledgedSavesSurviveAndNoRavenIsLeft) {
  QM_NEEDS_SHARED();
  FaultRounds faults;

  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path server_log = dir / "server.log";
  const char* other_raven = std::getenv("QM_FAULT_RAVEN");
  const fs::path raven = other_raven && *other_raven ? fs::path(other_raven) : test::raven_standin::program();
  {
    Json settings = Json::object();
    settings["raven"] = {{"executable_path", raven.string()}};
    settings["ostrich"] = {{"executable_path", nullptr}};
    settings["preferences"] = {{"simulation", {{"max_parallel_runs", 2}}}};
    write_text(data / "settings.json", json::dump_pretty(settings));
  }
  // A real model whose runs last a while (the stand-in waits before finishing).
  const fs::path model = dir / "Irondequoit";
  test::copy_fixture("raven/models/Irondequoit", model);
  write_text(model / test::raven_standin::kControlFile, json::dump(Json{{"delay_ms", k_run_ms}}));

  auto server = std::make_unique<Server>(data, server_log);
  auto opened = server->request("POST", "/api/projects/open-folder", Json{{"path", model.string()}});
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string run_id = opened.json()["id"];
  auto created = server->request("POST", "/api/projects", Json{{"name", "saved"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string save_id = created.json()["id"];
  const fs::path save_ws = created.json()["workspace_path"].get<std::string>();
  std::vector<fs::path> watched = {data, model, save_ws};

  auto name_in_record = [&](const std::string& id, const std::string& prefix) {
    return [&, id, prefix]() -> std::optional<int> {
      return number_after(json::parse(read_text(data / "registry" / id / "metadata.json"))["name"].get<std::string>(),
                          prefix);
    };
  };
  std::vector<SavedValue> values;
  values.push_back({"name of the saved project",
                    [&](Server& s, int k) {
                      return s.request("PUT", "/api/projects/" + save_id, Json{{"name", "saved-" + std::to_string(k)}});
                    },
                    name_in_record(save_id, "saved-")});
  // Renames of the run project race the status saves its runs make.
  values.push_back({"name of the run project",
                    [&](Server& s, int k) {
                      return s.request("PUT", "/api/projects/" + run_id, Json{{"name", "run-" + std::to_string(k)}});
                    },
                    name_in_record(run_id, "run-")});
  values.push_back({"model file",
                    [&](Server& s, int k) {
                      return s.request("POST", "/api/models/" + save_id + "/files/probe.rvh",
                                       Json{{"content", "# value " + std::to_string(k) + "\n"}});
                    },
                    [&]() -> std::optional<int> {
                      auto text = test::read_text(save_ws / "input" / "probe.rvh");
                      return number_after(text, "# value ");
                    }});
  values.push_back({"settings",
                    [&](Server& s, int k) {
                      return s.request("PUT", "/api/settings/preferences", Json{{"fault_probe", k}});
                    },
                    [&]() -> std::optional<int> {
                      Json doc = json::parse(read_text(data / "settings.json"));
                      const Json& v = doc["preferences"]["fault_probe"];
                      return v.is_number_integer() ? std::optional<int>(v.get<int>()) : std::nullopt;
                    }});

  for (int round = 0; round < faults.count; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (auto& value : values) {
      clients.emplace_back([&stop, &server, v = &value] {
        while (!stop) {
          int k = ++v->last_sent;
          try {
            auto r = v->save(*server, k);
            if (r.status == 200) v->acknowledged = k;
          } catch (const std::exception&) {
            return;  // the server is gone
          }
        }
      });
    }
    std::atomic<int> runs_started{0};
    std::vector<std::string> answered_runs;  // the runs whose start was answered, by this client alone
    clients.emplace_back([&] {
      while (!stop) {
        try {
          auto r = server->request("POST", "/api/execution", Json{{"project_id", run_id}});
          if (r.status == 200) {
            answered_runs.push_back(r.json()["execution_id"]);
            ++runs_started;
          }
        } catch (const std::exception&) {
          return;
        }
        std::this_thread::sleep_for(300ms);
      }
    });

    // Kill while runs are going: after the first run started, at a random moment.
    std::uniform_int_distribution<int> wait_ms(200, 2 * k_run_ms);
    auto until = std::chrono::steady_clock::now() + 20s;
    while (runs_started == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(faults.rng)));
    server->kill9();
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_GT(runs_started.load(), 0) << test::read_text(server_log);

    // 1. Every JSON file the server keeps parses.
    for (const auto& root : watched)
      for (const auto& file : json_files(root)) {
        try {
          json::parse_strict(read_text(file));
        } catch (const std::exception& e) {
          ADD_FAILURE() << file << " does not parse: " << e.what();
        }
      }
    // 2. No acknowledged save is lost.
    for (auto& v : values) {
      std::optional<int> stored;
      try {
        stored = v.stored();
      } catch (const std::exception& e) {
        ADD_FAILURE() << v.what << ": cannot be read back: " << e.what();
        continue;
      }
      if (v.acknowledged) {
        EXPECT_TRUE(stored == v.acknowledged || stored == v.last_sent)
            << v.what << ": acknowledged " << *v.acknowledged << ", stored "
            << (stored ? std::to_string(*stored) : "nothing");
      }
    }
    // 3. No Raven outlives the server. A child that dies with its parent is
    // gone at once; the grace is far shorter than a run.
    std::this_thread::sleep_for(k_death_grace);
    for (int pid : raven_processes_below(raven, dir.path())) {
      ADD_FAILURE() << "Raven (pid " << pid << ") is still running after the server was killed";
      ::kill(pid, SIGKILL);  // not left behind for the next round
    }

    server = std::make_unique<Server>(data, server_log);
    // The restarted server answers with the stored records.
    auto again = server->request("GET", "/api/projects/" + save_id);
    ASSERT_EQ(again.status, 200) << again.body;
    // 4. Every run whose start was answered is in the project's run list,
    // none of them still queued or running: one the kill cut short is named
    // interrupted.
    auto listed = server->request("GET", "/api/execution/project/" + run_id);
    ASSERT_EQ(listed.status, 200) << listed.body;
    std::map<std::string, Json> runs;
    for (const Json& r : listed.json()) runs[r["execution_id"].get<std::string>()] = r;
    int interrupted = 0;
    for (const std::string& id : answered_runs) {
      SCOPED_TRACE("run " + id);
      ASSERT_TRUE(runs.contains(id)) << listed.body.substr(0, 2000);
      const Json& r = runs[id];
      const std::string status = r["status"];
      EXPECT_TRUE(status == "completed" || status == "failed" || status == "cancelled") << r.dump();
      if (status == "failed" && r.value("phase", "") != "interrupted")
        ADD_FAILURE() << "a run the kill cut short is not named interrupted: " << r.dump();
      if (r.value("phase", "") == "interrupted") ++interrupted;
    }
    std::cout << "round " << round + 1 << ": " << answered_runs.size() << " runs answered, " << interrupted
              << " interrupted\n";
  }
}

// Every file name of `dir` that is one of our temporaries (or the zip
// library's beside one).
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") && name.find(".qm-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// The regular files directly in `dir`, by name, our markers left out.
std::map<std::string, std::string> regular_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[it->path().filename().string()] = read_text(it->path());
  return out;
}

TEST(KillRestart, ShownResultsAreTheLastGoodRunsAndEveryApplyIsWhole) {
  QM_NEEDS_SHARED();
  FaultRounds faults;

  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path server_log = dir / "server.log";
  {
    Json settings = Json::object();
    settings["raven"] = {{"executable_path", test::raven_standin::program().string()}};
    settings["ostrich"] = {{"executable_path", nullptr}};
    settings["preferences"] = {{"simulation", {{"max_parallel_runs", 2}}}};
    write_text(data / "settings.json", json::dump_pretty(settings));
  }
  // `good`: runs that complete; `first`: a model whose runs never finish
  // before the kill, so it never has results.
  const fs::path good_model = dir / "good", first_model = dir / "first", apply_model = dir / "applied";
  for (const auto& m : {good_model, first_model, apply_model}) test::copy_fixture("raven/models/Irondequoit", m);
  write_text(first_model / test::raven_standin::kControlFile, json::dump(Json{{"delay_ms", 600000}}));
  constexpr int k_files = 100;
  auto file_name = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%03d.rvt", i);
    return std::string(buf);
  };
  for (int i = 0; i < k_files; ++i) write_text(apply_model / file_name(i), "original\n");

  auto server = std::make_unique<Server>(data, server_log);
  auto open = [&](const fs::path& folder) {
    auto r = server->request("POST", "/api/projects/open-folder", Json{{"path", folder.string()}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["id"].get<std::string>();
  };
  const std::string good_id = open(good_model), first_id = open(first_model), apply_id = open(apply_model);

  // The last good run: one that completes before any kill.
  auto run_and_wait = [&](const std::string& id) {
    auto r = server->request("POST", "/api/execution", Json{{"project_id", id}});
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string run = r.json()["execution_id"];
    EXPECT_TRUE(test::wait_until(
        [&] { return server->request("GET", "/api/execution/" + run).json().value("status", "") == "completed"; }, 60));
  };
  run_and_wait(good_id);
  const std::string good_hydrographs = server->request("GET", "/api/results/" + good_id + "/hydrographs").body;
  const auto good_files = regular_files(good_model / "output");
  ASSERT_TRUE(good_files.count("run1_Hydrographs.csv"));

  // Two scenarios that each replace all 100 files.
  std::vector<std::string> scenario_ids;
  for (const char* tag : {"x", "y"}) {
    Json list = Json::array();
    for (int i = 0; i < k_files; ++i) list.push_back({{"target", file_name(i)}, {"file", file_name(i)}});
    auto r = server->request("POST", "/api/scenarios/create",
                             Json{{"name", std::string("replace all ") + tag},
                                  {"scenario_type", "custom"},
                                  {"parameters", {{"replace_files", list}}},
                                  {"base_project_id", apply_id}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id = r.json()["id"];
    for (int i = 0; i < k_files; ++i)
      write_text(data / "registry" / apply_id / "scenarios" / id / "files" / file_name(i),
                 std::string(tag) + " " + std::to_string(i) + "\n");
    scenario_ids.push_back(id);
  }

  for (int round = 0; round < faults.count; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::atomic<bool> stop{false};
    std::atomic<int> applied{0}, reports{0};
    std::vector<std::thread> clients;
    // Runs of both models: the good model's runs are cut short by the kill
    // (the stand-in takes a while), the first model's never end.
    write_text(good_model / test::raven_standin::kControlFile, json::dump(Json{{"delay_ms", 1500}}));
    for (const std::string& id : {good_id, first_id})
      clients.emplace_back([&, id] {
        while (!stop) {
          try {
            server->request("POST", "/api/execution", Json{{"project_id", id}});
          } catch (const std::exception&) {
            return;
          }
          std::this_thread::sleep_for(200ms);
        }
      });
    clients.emplace_back([&] {
      for (int k = 0; !stop; ++k) {
        try {
          auto r = server->request("POST", "/api/scenarios/" + scenario_ids[k % 2] + "/apply", Json::object());
          if (r.status == 200)
            ++applied;
          else
            ADD_FAILURE() << "apply answered " << r.status << ": " << r.body;
        } catch (const std::exception&) {
          return;
        }
      }
    });
    clients.emplace_back([&] {
      for (int k = 0; !stop; ++k) {
        try {
          auto r = server->request("POST", "/api/reporting/generate",
                                   Json{{"project_id", good_id}, {"format", k % 2 ? "pptx" : "docx"}});
          if (r.status == 200) ++reports;
        } catch (const std::exception&) {
          return;
        }
      }
    });
    std::uniform_int_distribution<int> wait_ms(300, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(faults.rng)));
    server->kill9();
    stop = true;
    for (auto& t : clients) t.join();
    std::this_thread::sleep_for(k_death_grace);
    for (int pid : raven_processes_below(test::raven_standin::program(), dir.path())) ::kill(pid, SIGKILL);

    server = std::make_unique<Server>(data, server_log);
    // 1. The results shown are the last good run's; a model whose runs never
    // completed shows none.
    EXPECT_EQ(server->request("GET", "/api/results/" + good_id + "/hydrographs").body, good_hydrographs);
    auto shown = regular_files(good_model / "output");
    for (const auto& [name, text] : good_files)
      if (name.ends_with(".csv")) EXPECT_EQ(shown[name], text) << name;
    EXPECT_EQ(server->request("GET", "/api/results/" + first_id + "/hydrographs").json(), Json::array());
    for (const auto& [name, text] : regular_files(first_model / "output"))
      ADD_FAILURE() << name << " of a run that never completed is in the output folder";
    // 2. Every apply is whole or not done at all.
    std::map<std::string, int> generations;
    for (int i = 0; i < k_files; ++i) {
      const std::string text = read_text(apply_model / file_name(i));
      ++generations[text.substr(0, text.find_first_of(" \n"))];
    }
    EXPECT_EQ(generations.size(), 1u) << "a half-done apply: " << json::dump(Json(generations));
    // 3. No report write left a temporary behind.
    EXPECT_EQ(temporaries_in(data / "registry" / good_id / "reports"), std::vector<std::string>{});
    std::cout << "round " << round + 1 << ": " << applied << " applies, " << reports << " reports answered\n";
  }
}

// Every regular file below `root`, by relative name.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), root).generic_string()] = read_text(it->path());
  return out;
}

TEST(KillRestart, AKilledImportLeavesWholeFilesAndWholeBackups) {
  QM_NEEDS_SHARED();
  FaultRounds faults;

  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path server_log = dir / "server.log";
  const fs::path model = dir / "Irondequoit";
  test::copy_fixture("raven/models/Irondequoit", model);
  for (const auto& e : fs::recursive_directory_iterator(model))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  // Two days' worth of one station: the same file but for one value.
  const std::string name = "en_climate_daily_BC_1163781_2018_P1D.csv";
  const std::string first = read_text(test::fixtures_dir() / "data" / "eccc" / name);
  std::string second = first;
  const std::string day = R"("2018-01-01","2018","01","01","","-12.8")";
  ASSERT_NE(second.find(day), std::string::npos);
  second.replace(second.find(day), day.size(), R"("2018-01-01","2018","01","01","","-11.8")");
  auto form = [&](const std::string& bytes) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: text/csv\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
  };
  const std::vector<std::string> uploads = {form(first), form(second)};

  auto server = std::make_unique<Server>(data, server_log);
  auto opened = server->request("POST", "/api/projects/open-folder", Json{{"path", model.string()}});
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string id = opened.json()["id"];
  const std::string url = "/api/data/" + id + "/prepare-raven-input";
  auto import = [&](Server& s, const std::string& body) {
    return s.request_text("POST", url, "multipart/form-data; boundary=XyZ", body);
  };

  // The versions each file may hold: the model's own, and those of each import.
  std::map<std::string, std::set<std::string>> versions;
  for (const auto& [file, text] : files_below(model)) versions[file].insert(text);
  for (const auto& body : uploads) {
    auto r = import(*server, body);
    ASSERT_EQ(r.status, 200) << r.body;
    for (const auto& [file, text] : files_below(model))
      if (!file.ends_with(".json")) versions[file].insert(text);
  }
  std::set<std::string> any_version;
  for (const auto& [file, texts] : versions) any_version.insert(texts.begin(), texts.end());
  const fs::path backups = data / "registry" / id / "backups";

  for (int round = 0; round < faults.count; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread client([&] {
      for (int k = 0; !stop; ++k) {
        try {
          if (import(*server, uploads[k % 2]).status == 200) ++answered;
        } catch (const std::exception&) {
          return;  // the server is gone
        }
      }
    });
    std::uniform_int_distribution<int> wait_ms(100, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(faults.rng)));
    server->kill9();
    stop = true;
    client.join();
    server = std::make_unique<Server>(data, server_log);

    // 1. Every file is one whole version; the records beside it parse.
    for (const auto& [file, text] : files_below(model)) {
      if (file.ends_with(".json")) {
        try {
          json::parse_strict(text);
        } catch (const std::exception& e) {
          ADD_FAILURE() << file << " does not parse: " << e.what();
        }
      } else if (!versions.count(file) || !versions[file].count(text)) {
        ADD_FAILURE() << file << " (" << text.size() << " bytes) is no version the imports wrote";
      }
    }
    // 2. Every backup is a whole version of a file.
    for (const auto& [file, text] : files_below(backups))
      if (!any_version.count(text)) ADD_FAILURE() << "backup " << file << " (" << text.size() << " bytes) is cut";
    // 3. No temporary is left once the server has started again.
    for (const fs::path& folder : {model, model / "data", backups})
      EXPECT_EQ(temporaries_in(folder), std::vector<std::string>{}) << folder;
    EXPECT_EQ(import(*server, uploads[round % 2]).status, 200);
    std::cout << "round " << round + 1 << ": " << answered << " imports answered\n";
  }
}

}  // namespace
}  // namespace qm
