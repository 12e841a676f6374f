/*
 * Brings the application up and takes it down again. begin_startup opens the listener and fills a
 * Startup, build_app_state cleans up after earlier processes and creates the shared services, and
 * start_api_server joins the two into a running server. The access token is made in between: it
 * needs the store's root from the state, and both the server options and the page script copy it
 * from the Startup. hold_data_folder belongs before build_app_state, which changes records that a
 * second process may be using. on_exit cancels the work, stops the server and then waits for what
 * is still ending.
 */
#include "app/startup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <boost/uuid/detail/random_provider.hpp>

#include "build_paths.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "services/calibration.hpp"
#include "services/execution.hpp"
#include "services/execution/output_recovery.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/apply_journal.hpp"
#include "services/sensitivity.hpp"
#include "services/settings.hpp"
#include "util/env_names.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm::app {

namespace fs = std::filesystem;

namespace {

// Every connection, run and open file takes a descriptor, and the usual
// soft limit of 1,024 is below the connections the server holds.
void raise_open_file_limit() {
  // The soft limit is raised as far as the hard limit allows, up to this value: a hard limit of
  // 4,096 gives 4,096, an unlimited one 65,536. A soft limit already that high is left alone, and
  // a failure just keeps the old one.
  constexpr rlim_t k_wanted = 65536;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = lim.rlim_max == RLIM_INFINITY ? k_wanted : std::min(lim.rlim_max, k_wanted);
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= want) return;
  lim.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

// How deep the stale temporaries are looked for: the data folder holds the
// records, settings and managed projects; a project folder holds its model.
constexpr int k_data_folder_depth = 8;
constexpr int k_project_folder_depth = 4;

}  // namespace

Startup begin_startup() {
  log::init();
  // Comes before the server starts because http::default_max_connections works from the soft limit
  // set here.
  raise_open_file_limit();
  Startup s;
  std::string error;
  s.listener = http::bind_api_listener(http::api_port_from_env(), &error);
  if (!s.listener) {
    s.listen_error = error;
    log::get("quillmoor_lib")->error("Could not start the Quillmoor API: {}", error);
  } else if (auto addr = s.listener->local_address()) {
    s.api_origin = "http://" + *addr;
  }
  return s;
}

// json::dump supplies the quotes and escapes, so both values stand in the script as string
// literals. The token line appears only if the token has been made before this call.
std::string page_script(const Startup& s) {
  if (s.api_origin.empty()) return "";
  std::string script = "window.__TARNLIGHT_API_ORIGIN__ = " + json::dump(Json(s.api_origin)) + ";";
  if (!s.access_token.empty()) script += "\nwindow.__TARNLIGHT_API_TOKEN__ = " + json::dump(Json(s.access_token)) + ";";
  return script;
}

fs::path resolve_resource_dir() {
  // An empty variable counts as unset; another value is taken as it is, without a look at the
  // disk. Without one, an executable at /usr/bin/quillmoor leads to /usr/share/quillmoor.
  if (const char* v = env::get(env::k_resource_dir); v && *v) return fs::path(v);
  if (auto exe = platform::current_exe()) {
    fs::path candidate = exe->parent_path().parent_path() / "share" / "quillmoor";
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return fs::path(build_paths::resource_dir);
}

void remove_stale_project_temporaries(const project_store::ProjectStore& store, fs::file_time_type started) {
  // This runs as a task on the pool, so an exception ends here as a warning; the projects not yet
  // reached are then left for a later start.
  try {
    for (const auto& project : project_store::list_projects(store)) {
      if (!project.workspace_path) continue;
      fs::path folder(*project.workspace_path);
      if (files::is_inside(store.root(), folder)) continue;  // done with the data folder
      platform::remove_stale_temporaries(folder, k_project_folder_depth, started);
    }
  } catch (const std::exception& e) {
    log::get("quillmoor_lib")->warn("Could not look for stale temporary files in the project folders: {}", e.what());
  }
}

AppState build_app_state(const fs::path& resource_dir) {
  // Taken before this process writes anything and handed to each sweep as the mark between
  // leftovers and its own temporaries. The background sweep needs it most, as it can run while new
  // files are being written.
  const auto started = fs::file_time_type::clock::now();
  AppState st;
  fs::path root = project_store::resolve_store_root();
  // Temporaries left by a kill between a write and its rename, before this
  // process writes anything.
  platform::remove_stale_temporaries(root, k_data_folder_depth, started);
  st.settings = load_settings_store(root);
  // The settings file may lie outside the data folder, where the sweep of the root did not reach;
  // depth 0 keeps this one to the file's own folder.
  if (fs::path folder = st.settings->path().parent_path(); !folder.empty() && !files::is_inside(root, folder))
    platform::remove_stale_temporaries(folder, 0, started);
  st.projects = project_store::open_project_store(root);
  // Project folders may be slow to reach (a network disk): not on the way
  // to the window.
  boost::asio::post(rt::pool(),
                    [projects = st.projects, started] { remove_stale_project_temporaries(*projects, started); });
  // The clean-up of earlier runs and applies is done here, before the state is returned, so no
  // request handler or job working from this state can start something that it would mistake for a
  // leftover.
  project_store::clear_run_folders(*st.projects);
  st.executions = execution::new_execution_service(st.projects);
  st.executions->end_orphaned_runs();
  execution::recover_interrupted_runs(*st.executions);
  st.scenarios = scenarios::new_scenario_service(st.projects);
  scenarios::finish_interrupted_applies(*st.scenarios);
  st.model_file_lock = std::make_shared<ModelFileLock>();
  st.calibrations = calibration::new_calibration_registry();
  st.resource_dir = resource_dir;
  return st;
}

void hold_data_folder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::path path = root / "instance.lock";
  // The lock belongs to the open descriptor. O_CLOEXEC keeps programs started from here from
  // inheriting it, as a child that outlived this process would go on holding the folder.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // errno is saved at once because later calls, close among them, may overwrite it. It means
  // something only if open failed; a failed flock replaces it below.
  int err = errno;
  if (fd >= 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;  // kept open until the process ends
    err = errno;
    ::close(fd);
    // EWOULDBLOCK means that another open descriptor holds the lock, the one case that refuses the
    // start. Other errors fall through to the warning.
    if (err == EWOULDBLOCK)
      throw StartupError("Quillmoor is already running with the data folder " + root.string() +
                         ". Use its window, or close it before you start Quillmoor again.");
  }
  // A read-only folder is refused just after, when the access token cannot be
  // written; anything else in the lock's way leaves the folder unguarded.
  log::get("quillmoor_lib")
      ->warn("the data folder {} cannot be locked ({}); a second Quillmoor on it would not be noticed", root.string(),
             std::error_code(err, std::generic_category()).message());
}

std::string create_access_token(const fs::path& root) {
  unsigned char bytes[32];
  boost::uuids::detail::random_provider rp;
  rp.get_random_bytes(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7", so 32 bytes give 64 characters.
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  fs::path path = root / "api-token";
  try {
    fs::create_directories(root);
    files::write_file_atomically(path, token, fs::perms::owner_read | fs::perms::owner_write);
  } catch (const fs::filesystem_error& e) {
    // An older token left in the file would turn every command-line client away.
    throw StartupError("Quillmoor cannot start: its access token could not be written to " + path.string() + " (" +
                       e.code().message() +
                       "). Make that folder writable, or choose another data folder with TARNLIGHT_PROJECT_STORE_DIR.");
  }
  return token;
}

void refuse_start(const StartupError& e) {
  log::get("quillmoor_lib")->error("{}", e.what());
  std::fprintf(stderr, "%s\n", e.what());
  // _Exit runs no destructors or exit handlers, which background threads could still depend on,
  // and need not flush streams, so that is done by hand first.
  std::fflush(nullptr);
  std::_Exit(1);
}

void take_access_token_or_exit(Startup& s, const AppState& state) {
  try {
    s.access_token = create_access_token(state.projects->root());
  } catch (const StartupError& e) {
    refuse_start(e);
  }
}

// The token is copied into the options here, so take_access_token_or_exit has to run earlier. A
// missing listener was already logged by begin_startup.
void start_api_server(Startup& s, const AppState& state) {
  if (!s.listener) return;
  http::ServerOptions opts;
  opts.access_token = s.access_token;
  const char* dev = env::get(env::k_allow_dev_origins);
  // Only the exact text "1" turns this on; "true" or "yes" leaves it off.
  opts.allow_dev = dev && std::string_view(dev) == "1";
  auto settings = state.settings;
  // The callback holds its own share of the settings store, so it does not depend on how long
  // `state` lives.
  opts.prewarm = [settings] { prewarm_raven_version(*settings); };
  rt::start();
  s.stop_server = http::run_api_server(std::move(*s.listener), state, std::move(opts));
  // Moving from the optional leaves it engaged, so it is reset to show that there is no listener
  // to start from any more.
  s.listener.reset();
}

void on_exit(Startup& s, const AppState& state) {
  // The limit applies to each of the three waits below, so together they can take up to 30
  // seconds. All work is cancelled before the first wait, so the groups wind down side by side. A
  // wait that runs out is logged and the exit goes on.
  constexpr auto k_jobs_wait = std::chrono::seconds(10);
  if (state.executions) state.executions->cancel_all_jobs();
  if (state.calibrations) calibration::cancel_all_calibrations(*state.calibrations);
  if (state.scenarios) state.scenarios->cancel_all_jobs();
  // Takes nothing from the state: these analyses are tracked for the whole process, so they are
  // cancelled even when the services are null.
  sensitivity::cancel_all_sensitivity_analyses();
  if (s.stop_server) s.stop_server();
  if (state.executions && !state.executions->jobs.wait_idle(k_jobs_wait))
    log::get("quillmoor_lib")->warn("Exiting with {} run(s) still stopping", state.executions->jobs.running());
  if (state.scenarios && !state.scenarios->batch_tasks.wait_idle(k_jobs_wait))
    log::get("quillmoor_lib")->warn("Exiting with {} batch(es) still stopping", state.scenarios->batch_tasks.running());
  if (!sensitivity::sensitivity_tasks().wait_idle(k_jobs_wait))
    log::get("quillmoor_lib")
        ->warn("Exiting with {} sensitivity analysis(es) still stopping", sensitivity::sensitivity_tasks().running());
}

}  // namespace qm::app
