// The Raven stand-in used by the tests of runs, calibrations and scenarios.
//
// `raven_standin` behaves like the Raven 4.12 executable: `<stem> -o <outdir>`
// run in the model folder, `-r NAME`, `-v` / `--version`, exit code 0 even on
// model errors, Raven_errors.txt / stderr blocks and the CSV layouts of the
// real program. Flow comes from a small reservoir model (GR4J when the model
// uses GR4J processes, else an HBV-like bucket) driven by the model's own
// forcing and .rvp values, so parameter changes change the fit.
//
// Extra behaviours are chosen by environment variables, or by a control file
// `raven_standin.json` in the model folder whose keys (in brackets) win over
// the environment. Set them with setenv() before the product starts Raven, or
// write the control file into the model folder (it is copied with the model).
#pragma once

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace qm::test::raven_standin {

// The stand-in program.
inline std::filesystem::path program() { return standin_dir() / "raven_standin"; }

// Name of the control file in the model folder (a JSON object).
inline constexpr const char* kControlFile = "raven_standin.json";

// Comma-separated list of modes ["mode": text or array of texts].
inline constexpr const char* kModeEnv = "RAVEN_STANDIN_MODE";
// Line count of many_lines (default 5000) and slow_lines (default 10) ["lines"].
inline constexpr const char* kLinesEnv = "RAVEN_STANDIN_LINES";
// Pause between lines of slow_lines, default 200 ms ["line_delay_ms"].
inline constexpr const char* kLineDelayEnv = "RAVEN_STANDIN_LINE_DELAY_MS";
// Signal of mode signal, default 11 (SIGSEGV) ["signal"].
inline constexpr const char* kSignalEnv = "RAVEN_STANDIN_SIGNAL";
// Seconds the grandchild of mode grandchild keeps stdout/stderr open, default 30 ["hold_seconds"].
inline constexpr const char* kHoldSecondsEnv = "RAVEN_STANDIN_HOLD_SECONDS";
// Pause before any run finishes, default 0 ["delay_ms"] (to make runs overlap).
inline constexpr const char* kDelayEnv = "RAVEN_STANDIN_DELAY_MS";
// Message of model_error / early_exit ["error_message"].
inline constexpr const char* kErrorEnv = "RAVEN_STANDIN_ERROR";
// File that gets one JSON line per invocation ["invocation_log"]:
// {"pid","ppid","cwd","args","start_ms","end_ms","outcome","modes"[,"grandchild_pid"]};
// end_ms is null for a hanging run (its line is written when it starts to hang).
inline constexpr const char* kLogEnv = "RAVEN_STANDIN_LOG";
// File created (holding the pid) as soon as the output folder is ready ["ready_file"].
inline constexpr const char* kReadyFileEnv = "RAVEN_STANDIN_READY_FILE";
// What -v / --version prints, default "4.12" ["version_output"].
inline constexpr const char* kVersionEnv = "RAVEN_STANDIN_VERSION";

// Modes.
namespace mode {
// Raven_errors.txt with an ERROR line and the "Exiting Gracefully" block; no CSV files.
inline constexpr const char* kModelError = "model_error";
// Only the "Early Gracefully Exit" block on stderr; Raven_errors.txt holds its header.
inline constexpr const char* kEarlyExit = "early_exit";
// Prints the banner and "Generating Master Parameter List..." then sleeps until killed.
inline constexpr const char* kHang = "hang";
// Forks a grandchild that keeps the pipes open for hold_seconds; the run goes on normally.
inline constexpr const char* kGrandchild = "grandchild";
// Bytes that are not UTF-8 on stdout, stderr and in a WARNING line; the run goes on.
inline constexpr const char* kNonUtf8 = "non_utf8";
// `lines` extra stdout lines before the run.
inline constexpr const char* kManyLines = "many_lines";
// `lines` stdout lines, each flushed and followed by line_delay_ms, before the run.
inline constexpr const char* kSlowLines = "slow_lines";
// Dies by `signal` after the banner (no core file).
inline constexpr const char* kSignal = "signal";
}  // namespace mode

}  // namespace qm::test::raven_standin
