// Marks of the window's start, printed to standard output when
// TARNLIGHT_START_MARKS=1: what happened how many milliseconds after main()
// began. The window-start bench reads them.
#pragma once

#include <chrono>
#include <cstdio>
#include <string_view>

#include "util/env_names.hpp"

namespace qm::desktop {

inline const std::chrono::steady_clock::time_point& process_began() {
  static const auto began = std::chrono::steady_clock::now();
  return began;
}

inline double ms_since_began() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_began()).count();
}

inline bool start_marks_on() {
  static const bool on = [] {
    const char* v = env::get(env::k_start_marks);
    return v && std::string_view(v) == "1";
  }();
  return on;
}

// "start mark: <what> at <ms> ms", and " (<note>)" when there is a note.
inline void start_mark(std::string_view what, std::string_view note = {}) {
  if (!start_marks_on()) return;
  if (note.empty())
    std::printf("start mark: %.*s at %.1f ms\n", static_cast<int>(what.size()), what.data(), ms_since_began());
  else
    std::printf("start mark: %.*s at %.1f ms (%.*s)\n", static_cast<int>(what.size()), what.data(), ms_since_began(),
                static_cast<int>(note.size()), note.data());
  std::fflush(stdout);
}

// The same for something that happened at `at_ms` after main() began (a
// mark the page timed on its own clock).
inline void start_mark_at(std::string_view what, double at_ms, std::string_view note = {}) {
  if (!start_marks_on()) return;
  if (note.empty())
    std::printf("start mark: %.*s at %.1f ms\n", static_cast<int>(what.size()), what.data(), at_ms);
  else
    std::printf("start mark: %.*s at %.1f ms (%.*s)\n", static_cast<int>(what.size()), what.data(), at_ms,
                static_cast<int>(note.size()), note.data());
  std::fflush(stdout);
}

}  // namespace qm::desktop
