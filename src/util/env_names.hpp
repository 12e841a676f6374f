// The environment variables this program reads, each named once here.
//
// The prefix rule: our own variables are named TARNLIGHT_<WHAT>, the prefix
// of the data-folder, settings and port variables users already set. A
// variable first read under another name is still read under that name when
// the new one is not set (`former`). Two kinds keep names of their own: the
// outside programs' executables (RAVEN_EXECUTABLE, RAVEN_EXECUTABLE_PATH,
// OSTRICH_EXECUTABLE, the names users know for them), and the variables of
// the system and of the libraries we use.
#pragma once

#include <cstdlib>
#include <string_view>

namespace qm::env {

inline constexpr std::string_view k_prefix = "TARNLIGHT_";

struct Name {
  const char* name;
  const char* former = nullptr;  // read when `name` is not set
};

// Ours.
inline constexpr Name k_api_port{"TARNLIGHT_API_PORT"};
inline constexpr Name k_project_store_dir{"TARNLIGHT_PROJECT_STORE_DIR"};
inline constexpr Name k_settings_file{"TARNLIGHT_SETTINGS_FILE"};
inline constexpr Name k_allow_dev_origins{"TARNLIGHT_ALLOW_DEV_ORIGINS"};
inline constexpr Name k_resource_dir{"TARNLIGHT_RESOURCE_DIR", "QUILLMOOR_RESOURCE_DIR"};
inline constexpr Name k_devtools{"TARNLIGHT_DEVTOOLS", "QUILLMOOR_DEVTOOLS"};
inline constexpr Name k_selftest{"TARNLIGHT_SELFTEST", "QUILLMOOR_SELFTEST"};
inline constexpr Name k_selftest_screenshot{"TARNLIGHT_SELFTEST_SCREENSHOT", "QUILLMOOR_SELFTEST_SCREENSHOT"};
// `1`: the window writes to standard output when the project list is first
// on screen (bench/window-start.mjs times the window's start by it).
inline constexpr Name k_start_marks{"TARNLIGHT_START_MARKS"};
// `1`: the moments of each live run are served at
// GET /api/execution/{id}/timings (bench/run-request.mjs prints them).
inline constexpr Name k_run_marks{"TARNLIGHT_RUN_MARKS"};

// The outside programs.
inline constexpr Name k_raven_executable{"RAVEN_EXECUTABLE"};
inline constexpr Name k_raven_executable_path{"RAVEN_EXECUTABLE_PATH"};
inline constexpr Name k_ostrich_executable{"OSTRICH_EXECUTABLE"};

// The system and the libraries.
inline constexpr Name k_path{"PATH"};
inline constexpr Name k_home{"HOME"};
inline constexpr Name k_xdg_data_home{"XDG_DATA_HOME"};
inline constexpr Name k_spdlog_level{"SPDLOG_LEVEL"};
// An AppImage's: APPDIR says we run from one; all four are kept from the
// programs we start.
inline constexpr Name k_appdir{"APPDIR"};
inline constexpr Name k_appimage{"APPIMAGE"};
inline constexpr Name k_appimage_owd{"OWD"};
inline constexpr Name k_appimage_argv0{"ARGV0"};

// The value of `n` under its name, else under its former name; nullptr when
// neither is set.
inline const char* get(Name n) {
  if (const char* v = std::getenv(n.name)) return v;
  return n.former ? std::getenv(n.former) : nullptr;
}

}  // namespace qm::env
