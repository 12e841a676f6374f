// Behaviour switches of the Raven stand-in, read from the environment and
// from `raven_standin.json` in the model folder (the file's keys win).
//
//   RAVEN_STANDIN_MODE            "mode"           comma-separated list of modes (below)
//   RAVEN_STANDIN_LINES           "lines"          line count of many_lines / slow_lines / long_lines
//   RAVEN_STANDIN_LINE_DELAY_MS   "line_delay_ms"  pause between slow lines
//   RAVEN_STANDIN_SIGNAL          "signal"         signal number for mode signal (default SIGSEGV)
//   RAVEN_STANDIN_HOLD_SECONDS    "hold_seconds"   how long the grandchild keeps the pipes open
//   RAVEN_STANDIN_DELAY_MS        "delay_ms"       pause before a run finishes (any mode)
//   RAVEN_STANDIN_ERROR           "error_message"  message of model_error / early_exit
//   RAVEN_STANDIN_LOG             "invocation_log" file to append one JSON line per invocation
//   RAVEN_STANDIN_READY_FILE      "ready_file"     file created once the program is running
//   RAVEN_STANDIN_VERSION         "version_output" what -v / --version prints (default "4.12")
//
// Modes: normal, model_error, early_exit, hang, grandchild, non_utf8,
// many_lines, slow_lines, long_lines (lines of 256 KB each), signal. Modes
// other than model_error, early_exit, hang and signal add their behaviour to a
// normal run.
#pragma once

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

struct Modes {
  std::set<std::string> modes;
  long lines = -1;
  long line_delay_ms = -1;
  int signal_number = 11;
  long hold_seconds = 30;
  long delay_ms = 0;
  std::string error_message;
  std::string invocation_log;
  std::string ready_file;
  std::string version_output = "4.12";
  std::string control_file_problem;

  bool has(const std::string& m) const { return modes.count(m) != 0; }
};

inline void add_mode_list(Modes& m, const std::string& text) {
  std::string cur;
  auto flush = [&] {
    size_t a = cur.find_first_not_of(" \t");
    size_t b = cur.find_last_not_of(" \t");
    if (a != std::string::npos) m.modes.insert(cur.substr(a, b - a + 1));
    cur.clear();
  };
  for (char c : text) {
    if (c == ',')
      flush();
    else
      cur += c;
  }
  flush();
}

inline Modes read_modes() {
  Modes m;
  auto env = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
  };
  if (auto v = env("RAVEN_STANDIN_MODE")) add_mode_list(m, v);
  if (auto v = env("RAVEN_STANDIN_LINES")) m.lines = std::atol(v);
  if (auto v = env("RAVEN_STANDIN_LINE_DELAY_MS")) m.line_delay_ms = std::atol(v);
  if (auto v = env("RAVEN_STANDIN_SIGNAL")) m.signal_number = std::atoi(v);
  if (auto v = env("RAVEN_STANDIN_HOLD_SECONDS")) m.hold_seconds = std::atol(v);
  if (auto v = env("RAVEN_STANDIN_DELAY_MS")) m.delay_ms = std::atol(v);
  if (auto v = env("RAVEN_STANDIN_ERROR")) m.error_message = v;
  if (auto v = env("RAVEN_STANDIN_LOG")) m.invocation_log = v;
  if (auto v = env("RAVEN_STANDIN_READY_FILE")) m.ready_file = v;
  if (auto v = env("RAVEN_STANDIN_VERSION")) m.version_output = v;

  std::ifstream in("raven_standin.json", std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    try {
      auto j = nlohmann::json::parse(ss.str());
      if (j.contains("mode")) {
        m.modes.clear();
        if (j["mode"].is_array()) {
          for (auto& x : j["mode"]) add_mode_list(m, x.get<std::string>());
        } else {
          add_mode_list(m, j["mode"].get<std::string>());
        }
      }
      if (j.contains("lines")) m.lines = j["lines"].get<long>();
      if (j.contains("line_delay_ms")) m.line_delay_ms = j["line_delay_ms"].get<long>();
      if (j.contains("signal")) m.signal_number = j["signal"].get<int>();
      if (j.contains("hold_seconds")) m.hold_seconds = j["hold_seconds"].get<long>();
      if (j.contains("delay_ms")) m.delay_ms = j["delay_ms"].get<long>();
      if (j.contains("error_message")) m.error_message = j["error_message"].get<std::string>();
      if (j.contains("invocation_log")) m.invocation_log = j["invocation_log"].get<std::string>();
      if (j.contains("ready_file")) m.ready_file = j["ready_file"].get<std::string>();
      if (j.contains("version_output")) m.version_output = j["version_output"].get<std::string>();
    } catch (const std::exception& e) {
      m.control_file_problem = e.what();
    }
  }
  m.modes.erase("normal");
  m.modes.erase("");
  return m;
}

}  // namespace standin
