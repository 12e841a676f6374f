// Start-up and shut-down shared by `quillmoor` (window) and `quillmoor-api`
// (no window): logging, the listener, the page script, the application
// state, the access token, the server task and the exit hook.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "api/server.hpp"
#include "services/app_state.hpp"

namespace qm::project_store {
class ProjectStore;
}

namespace qm::app {

struct Startup {
  std::optional<http::Listener> listener;
  std::string listen_error;  // when there is no listener
  std::string api_origin;    // "http://127.0.0.1:8000", empty without a listener
  std::string access_token;
  // Stops the server started by start_api_server (see http::run_api_server).
  std::function<void()> stop_server;
};

// A reason not to start at all; its text is meant for the user as it is.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Logging, the open-file limit raised to what the server may hold (at most
// 65,536), then the listener on TARNLIGHT_API_PORT (with the fallback).
Startup begin_startup();

// window.__TARNLIGHT_API_ORIGIN__ = "<origin>"; and the access token, or ""
// when there is no API origin.
std::string page_script(const Startup& s);

// The resource folder packaged with the application: $TARNLIGHT_RESOURCE_DIR
// (or its former name $QUILLMOOR_RESOURCE_DIR), else
// <exe>/../share/quillmoor when it exists, else the build-time folder.
std::filesystem::path resolve_resource_dir();

// Data-folder root, the stale temporaries removed from it, settings,
// project store, emptying runs/, run, scenario and calibration services, the
// model-file lock. The registered projects' folders are cleared of stale
// temporaries in the background (remove_stale_project_temporaries).
AppState build_app_state(const std::filesystem::path& resource_dir);

// Removes the stale temporaries of our atomic writes (platform::
// remove_stale_temporaries) from the folders of the registered projects that
// lie outside the data folder, a few levels deep.
void remove_stale_project_temporaries(const project_store::ProjectStore& store,
                                      std::filesystem::file_time_type started);

// Holds the data folder for this process's life (an exclusive lock on
// <root>/instance.lock, released by the kernel when the process ends, however
// it ends). A second program on the same folder would empty runs/ under the
// first one's live runs, record them as interrupted and replace its access
// token: it is refused instead. Throws StartupError when another process
// holds the folder. Where the folder cannot take a lock (it cannot be made,
// or its file system has no locks), the start goes on without one and the
// later steps say what is wrong.
void hold_data_folder(const std::filesystem::path& root);

// Makes a random 32-byte token (hex) and writes it to <root>/api-token with
// owner-only permissions. Throws StartupError when the file cannot be
// written: an older token left there would refuse every command-line client.
std::string create_access_token(const std::filesystem::path& store_root);

// Logs and prints why the program does not start, and ends it at once
// (background start-up work may still be running).
[[noreturn]] void refuse_start(const StartupError& e);

// Writes the access token into `s`, or logs and prints why it cannot and ends
// the process at once (background start-up work may still be running).
void take_access_token_or_exit(Startup& s, const AppState& state);

// Starts the API server on the runtime with the listener (taken) and a copy
// of the state, and keeps the way to stop it in `s.stop_server`; logs the
// start-up error when there is no listener.
void start_api_server(Startup& s, const AppState& state);

// The exit hook: cancels every live run, calibration, batch and sensitivity
// analysis (in that order), stops the server (its connections end), then
// waits until the run jobs have stopped Raven and stored their records (at
// most 10 s) and the sensitivity analyses have ended (at most 10 s more).
void on_exit(Startup& s, const AppState& state);

}  // namespace qm::app
