// The Ostrich stand-in used by the tests of the Ostrich engine.
//
// `ostrich_standin` behaves as the serial Ostrich does towards the files it
// shares with the application (ostIn.txt, params.tpl / params.txt, the model
// command, cost.txt, OstOutput0.txt, OstErrors0.txt); tests/standins/
// ostrich_standin.cpp lists what it copies. Extra behaviours are chosen by
// the environment variables below, set with setenv() before the engine
// starts it (the child inherits them).
#pragma once

#include <filesystem>

#include "test_support.hpp"

namespace qm::test::ostrich_standin {

inline std::filesystem::path program() { return standin_dir() / "ostrich_standin"; }

// "early_exit" (log an error and end after AFTER trials), "stop" (end as
// converged after AFTER trials, asking once more for the best set),
// "bad_params" (trial AFTER+1 gets PARAMS as params.txt), "hang" (wait until
// killed after AFTER trials).
inline constexpr const char* kModeEnv = "OSTRICH_STANDIN_MODE";
inline constexpr const char* kAfterEnv = "OSTRICH_STANDIN_AFTER";
// The message of early_exit (default "The stand-in was told to stop early").
inline constexpr const char* kErrorEnv = "OSTRICH_STANDIN_ERROR";
inline constexpr const char* kDefaultError = "The stand-in was told to stop early";
// The params.txt text of bad_params (default "1.5 abc 2").
inline constexpr const char* kParamsEnv = "OSTRICH_STANDIN_PARAMS";
// A file that gets one JSON line per event, each with "ms" (milliseconds
// since the epoch): {"event":"start","pid","algorithm","command"},
// {"event":"request","trial","values"}, {"event":"answer","trial","cost",
// "exit"}, {"event":"hang"}, {"event":"end","reason"}. A killed stand-in
// writes no "end".
inline constexpr const char* kLogEnv = "OSTRICH_STANDIN_LOG";

// What OstOutput0.txt names as the version.
inline constexpr const char* kVersion = "26.12.16";

}  // namespace qm::test::ostrich_standin
