#include "app/startup.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <boost/uuid/detail/random_provider.hpp>

#include "platform/platform.hpp"
#include "services/calibration.hpp"
#include "services/execution.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/settings.hpp"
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
  constexpr rlim_t k_wanted = 65536;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = lim.rlim_max == RLIM_INFINITY ? k_wanted : std::min(lim.rlim_max, k_wanted);
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= want) return;
  lim.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

Startup begin_startup() {
  log::init();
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

std::string page_script(const Startup& s) {
  if (s.api_origin.empty()) return "";
  std::string script = "window.__TARNLIGHT_API_ORIGIN__ = " + json::dump(Json(s.api_origin)) + ";";
  if (!s.access_token.empty())
    script += "\nwindow.__TARNLIGHT_API_TOKEN__ = " + json::dump(Json(s.access_token)) + ";";
  return script;
}

fs::path resolve_resource_dir() {
  if (const char* v = std::getenv("QUILLMOOR_RESOURCE_DIR"); v && *v) return fs::path(v);
  if (auto exe = platform::current_exe()) {
    fs::path candidate = exe->parent_path().parent_path() / "share" / "quillmoor";
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return fs::path(QM_RESOURCE_DIR);
}

AppState build_app_state(const fs::path& resource_dir) {
  AppState st;
  fs::path root = resolve_store_root();
  st.settings = load_settings_store(root);
  st.projects = open_project_store(root);
  clear_run_folders(*st.projects);
  st.executions = new_execution_service(st.projects);
  st.scenarios = new_scenario_service(st.projects);
  st.model_file_lock = std::make_shared<ModelFileLock>();
  st.calibrations = new_calibration_registry();
  st.resource_dir = resource_dir;
  return st;
}

std::string create_access_token(const fs::path& root) {
  unsigned char bytes[32];
  boost::uuids::detail::random_provider rp;
  rp.get_random_bytes(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  fs::path path = root / "api-token";
  fs::path tmp = root / ".api-token.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    bool ok = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
    ::fsync(fd);
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
      ::unlink(tmp.c_str());
      log::get("quillmoor_lib")->warn("Could not write the access token file {}", path.string());
    }
  } else {
    log::get("quillmoor_lib")->warn("Could not write the access token file {}", path.string());
  }
  return token;
}

void start_api_server(Startup& s, const AppState& state) {
  if (!s.listener) return;
  http::ServerOptions opts;
  opts.access_token = s.access_token;
  const char* dev = std::getenv("TARNLIGHT_ALLOW_DEV_ORIGINS");
  opts.allow_dev = dev && std::string_view(dev) == "1";
  auto settings = state.settings;
  opts.prewarm = [settings] { prewarm_raven_version(*settings); };
  rt::start();
  http::run_api_server(std::move(*s.listener), state, std::move(opts));
  s.listener.reset();
}

void on_exit(const AppState& state) {
  if (state.executions) state.executions->cancel_all_jobs();
  if (state.calibrations) cancel_all_calibrations(*state.calibrations);
  if (state.scenarios) state.scenarios->cancel_all_jobs();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace qm::app
