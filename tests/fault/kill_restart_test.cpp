// The kill -9 fault script. It starts the built quillmoor-api on a fresh data
// folder, lets clients save (project updates, a model file, settings) and
// start runs with the Raven stand-in, kills the server with SIGKILL at a
// random moment, and checks that
//   - every JSON file the server keeps parses,
//   - no save that was answered 200 is lost,
//   - no Raven is left running,
// then restarts it on the same data folder for the next round.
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
#include <mutex>
#include <optional>
#include <random>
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

// One quillmoor-api process on the data folder.
class Server {
 public:
  Server(const fs::path& data, const fs::path& log) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      auto name = kv.substr(0, kv.find('='));
      if (name == "TARNLIGHT_API_PORT" || name == "TARNLIGHT_PROJECT_STORE_DIR" ||
          name == "TARNLIGHT_SETTINGS_FILE" || name == "SPDLOG_LEVEL")
        continue;
      env_text.emplace_back(kv);
    }
    env_text.push_back("TARNLIGHT_API_PORT=0");
    env_text.push_back("TARNLIGHT_PROJECT_STORE_DIR=" + data.string());
    env_text.push_back("SPDLOG_LEVEL=info");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = QM_API_BINARY;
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

  HttpResponse request(const std::string& method, const std::string& target, const Json& body = nullptr) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", "127.0.0.1:" + std::to_string(port_)}, {"X-Quillmoor-Token", token_}};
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
  const int rounds = std::max(1, env_int("QM_FAULT_ROUNDS", 3));
  const unsigned seed = static_cast<unsigned>(env_int("QM_FAULT_SEED", static_cast<int>(std::random_device{}())));
  std::mt19937 rng(seed);
  SCOPED_TRACE("QM_FAULT_SEED=" + std::to_string(seed));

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
  write_text(model / test::raven_standin::kControlFile,
             json::dump(Json{{"delay_ms", k_run_ms}}));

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

  for (int round = 0; round < rounds; ++round) {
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
    clients.emplace_back([&] {
      while (!stop) {
        try {
          auto r = server->request("POST", "/api/execution", Json{{"project_id", run_id}});
          if (r.status == 200) ++runs_started;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(rng)));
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
  }
}

}  // namespace
}  // namespace qm
