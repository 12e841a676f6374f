// Shared helpers for the C++ tests.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/app_state.hpp"
#include "util/json.hpp"

// libzip's archive (zip_t), for zip_of.
struct zip;

namespace qm::test {

namespace fs = std::filesystem;

// A fresh temporary folder, removed at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// ../shared/fixtures (real Raven models, outputs and data files). The
// environment variable QM_SHARED_DIR names another ../shared.
fs::path fixtures_dir();

// Tests that need ../shared (its fixtures, or the real Raven and Ostrich built
// from its sources) start with one of these macros. Where the files are
// absent the test is skipped with one line that says why; with
// QM_REQUIRE_SHARED=1 (set by CI) the skip becomes a failure.
//   QM_NEEDS_SHARED();     the fixtures
//   QM_NEEDS_REAL_RAVEN(); the fixtures and the real Raven (QM_REAL_RAVEN)
//   QM_NEEDS_OSTRICH();    the real Ostrich (QM_REAL_OSTRICH)
// Empty when usable, else the reason.
std::string shared_missing_reason();
std::string real_raven_missing_reason();
std::string real_ostrich_missing_reason();
bool shared_required();
// The real programs, built by scripts/build-engines.sh.
fs::path real_raven();
fs::path real_ostrich();
// This checkout's root folder.
fs::path source_dir();
// The folder holding the stand-in programs (raven_standin, ...).
fs::path standin_dir();
// The built quillmoor-api (the tests that start the program itself).
fs::path api_binary();
// Copies a fixture folder (relative to fixtures_dir()) into `to`.
void copy_fixture(const std::string& relative, const fs::path& to);

void write_text(const fs::path& path, const std::string& text);
std::string read_text(const fs::path& path);

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  Json json() const { return json::parse(body); }
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpRequestOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  bool with_token = true;                   // send X-Quillmoor-Token
  std::optional<std::string> content_type;  // default application/json when a body is given
  std::optional<std::string> host;          // default 127.0.0.1:<port>
};

// A WebSocket client connection (blocking calls).
class WsClient {
 public:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  ~WsClient();
  // The next text message; nullopt when the server closed (close code in close_code()).
  std::optional<std::string> read(int timeout_ms = 10000);
  std::optional<int> close_code() const;
  // Sends a WebSocket Ping; the Pongs that come back are counted as
  // messages are read.
  void ping();
  std::size_t pongs() const;
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

// The API served in-process on a free loopback port, with its own data
// folder (TARNLIGHT_PROJECT_STORE_DIR and TARNLIGHT_SETTINGS_FILE point into
// a temporary folder for the harness's life).
class ApiHarness {
 public:
  // `before_state` runs after the environment is set and before the state is
  // built (write settings.json, copy models, ...).
  explicit ApiHarness(std::function<void(const fs::path& data_dir)> before_state = {});
  ~ApiHarness();

  const fs::path& data_dir() const { return data_.path(); }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  AppState& state() { return state_; }

  HttpResponse request(const std::string& method, const std::string& target, const std::string& body = "",
                       const HttpRequestOptions& opts = {});
  HttpResponse get(const std::string& target) { return request("GET", target); }
  HttpResponse post_json(const std::string& target, const Json& body) {
    return request("POST", target, json::dump(body));
  }
  HttpResponse put_json(const std::string& target, const Json& body) {
    return request("PUT", target, json::dump(body));
  }
  HttpResponse del(const std::string& target) { return request("DELETE", target); }
  // Opens a WebSocket (the token goes as the query parameter `token`).
  std::unique_ptr<WsClient> websocket(const std::string& path);

 private:
  TempDir data_;
  AppState state_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::function<void()> stop_;
};

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `fn` and expects an ApiError with that status whose text contains `part`.
void expect_api_error(const std::function<void()>& fn, int status, const std::string& part);
// The text of the ApiError that `fn` throws, or "" when it succeeds.
std::string api_refusal(const std::function<void()>& fn);

// Writes each (file name, text) pair into `dir`.
void write_files(const fs::path& dir, const std::map<std::string, std::string>& files);

// Adds to a copy of the Irondequoit model a second gauged subbasin upstream
// of the outlet, with observations of its own far from the outlet's.
void add_second_irondequoit_gauge(const fs::path& dir);

// Calls `condition` every 20 ms until it holds (true) or `seconds` pass (false).
bool wait_until(const std::function<bool()>& condition, int seconds = 60);

// The `before_state` of an ApiHarness whose Raven is the Raven stand-in, with
// `max_parallel_runs` run slots; the keys of `extra` are added to the settings.
std::function<void(const fs::path&)> standin_settings(int max_parallel_runs, Json extra = Json::object());

// A shared model copied into a harness's models folder and opened as a project.
struct CopiedModel {
  fs::path dir;
  std::string project_id;
};
// Copies raven/models/<fixture> to models/<name> in the harness's data folder
// (every file writable), writes the Raven stand-in's control file when
// `control` is not empty, then opens the folder as a project. `prepare` runs
// on the copy before it is opened.
CopiedModel copy_model_as_project(ApiHarness& api, const std::string& fixture, const std::string& name,
                                  const Json& control = Json::object(),
                                  const std::function<void(const fs::path&)>& prepare = {});

// The Raven stand-in's invocation log: one JSON record a line.
std::vector<Json> read_standin_invocations(const fs::path& log);

// Whether the process is alive (not a zombie), allowing a killed process up
// to 5 s to finish dying.
bool process_alive(int pid);
// Whether the process is alive right now (not a zombie).
bool process_alive_now(int pid);

// A zip archive of the given parts, deflated, made in memory; `more` adds
// parts of its own to the open archive (libzip's zip_t) before it closes.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts,
                   const std::function<void(::zip*)>& more = {});

// Every thread of the pool for blocking work kept busy while this lives (it
// posts more waiting tasks than the pool has threads, and lets them go at
// the end of its scope).
class PoolHeld {
 public:
  PoolHeld();
  ~PoolHeld();
  PoolHeld(const PoolHeld&) = delete;
  PoolHeld& operator=(const PoolHeld&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A raw HTTP exchange with a server on 127.0.0.1:port (no defaults added).
HttpResponse raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body);

}  // namespace qm::test

#define QM_SKIP_OR_FAIL_IF_(reason_expr)                               \
  do {                                                                 \
    const std::string qm_missing_reason_ = (reason_expr);              \
    if (!qm_missing_reason_.empty()) {                                 \
      if (::qm::test::shared_required()) FAIL() << qm_missing_reason_; \
      GTEST_SKIP() << qm_missing_reason_;                              \
    }                                                                  \
  } while (0)
#define QM_NEEDS_SHARED() QM_SKIP_OR_FAIL_IF_(::qm::test::shared_missing_reason())
#define QM_NEEDS_REAL_RAVEN() QM_SKIP_OR_FAIL_IF_(::qm::test::real_raven_missing_reason())
#define QM_NEEDS_OSTRICH() QM_SKIP_OR_FAIL_IF_(::qm::test::real_ostrich_missing_reason())
