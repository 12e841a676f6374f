// The Raven process runner and what surrounds it: one routine starts Raven
// for a model folder and an output folder, hands every output line to the
// caller, stops Raven's process tree on cancel or time limit, and explains
// how the run ended. Model runs, calibration and sensitivity trials and
// scenario batch jobs all go through it. Also here: the simulated series of
// an output folder, metric directions and scratch run folders (a finished
// run is scored by the results service).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/process.hpp"
#include "services/results.hpp"
#include "util/json.hpp"

namespace qm {

namespace fs = std::filesystem;
class CancelHandle;

// The result of a Raven run that ended by itself or was stopped.
struct RavenRunOutcome {
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  std::int32_t exit_code = 0;
  bool success = false;
  bool cancelled = false;
};

// How the Raven process ended: an exit status, or a signal (Linux).
struct RavenExit {
  std::int32_t code = 0;
  std::optional<int> signal;
};

// Optional observers of the runner (timings, tests).
struct RunnerHooks {
  std::function<void()> on_started;  // right after Raven has started
  std::function<void()> on_exited;   // right after Raven's end was seen
  // Right after the start, on the pool for blocking work (it may write
  // files): the id of the process that runs Raven.
  std::function<void(int pid)> on_process;
  // The caller runs on a strand of its own that waits for nothing else
  // meanwhile (a model run's job): the runner works on it too, which spares
  // the hops to another strand and back at Raven's start and end. Callers
  // that run several Ravens from one strand leave it off.
  bool on_callers_strand = false;
  // When set: the caller's last work before Raven starts, run on the pool
  // for blocking work in the same task that starts Raven (one hop less
  // before Raven runs). False: Raven is not started, and the runner answers
  // an outcome that is no success at once.
  std::function<bool()> prepare;
};

// Grace between TERM and KILL when a run is stopped.
inline constexpr std::chrono::milliseconds k_raven_kill_grace{1500};
// How long the pipes may still be read after Raven has ended.
inline constexpr std::chrono::milliseconds k_pipe_drain_bound{2000};

// Runs Raven: `stem -o <output>/` in the model folder, standard input at the
// null device, both outputs piped (lines decoded as UTF-8, bad bytes as
// U+FFFD). Lines reach `on_line` one at a time, in the order read. Throws
// ApiError for an output folder that cannot be made (Io), a Raven that
// cannot start ("Failed to start Raven (<exe>): <error>") or a failed wait.
boost::asio::awaitable<RavenRunOutcome> run_raven_child(std::string raven_executable, fs::path model_dir,
                                                        std::string model_stem, fs::path output_dir,
                                                        std::shared_ptr<CancelHandle> cancel,
                                                        std::optional<std::uint64_t> time_limit_secs,
                                                        std::function<void(const std::string&)> on_line,
                                                        RunnerHooks hooks = {});

// The output-folder argument: the folder as text, with "/" appended unless
// it already ends in "/" or "\".
std::string output_folder_argument(const fs::path& output_dir);

// "Stopped after 30 minutes: the run reached the time limit set in Settings → Simulation."
std::string time_limit_message(std::uint64_t seconds, std::uint32_t nanos = 0);

// The environment changes every Raven child gets.
std::vector<platform::EnvChange> raven_env_overrides();

// Explains how Raven ended: Raven_errors.txt of the output folder, the exit
// status or signal, the hydrograph output, and (for errors Raven reports
// only on its console) the captured output lines. A successful run whose
// console holds an "Error Statement:" keeps it as a warning.
RavenRunOutcome explain_raven_failure(const RavenExit& exit, const fs::path& output_dir,
                                      const std::vector<std::string>& captured_lines = {});
// The same for a bare exit status.
RavenRunOutcome explain_raven_failure(std::int32_t exit_code, const fs::path& output_dir);
// The text for a known Windows exit status (0xC0000005 ...), or none.
std::optional<std::string> windows_status_text(std::int32_t status);

// True when <stem>.rvi has a line whose first token is ":SuppressOutput".
bool rvi_suppresses_output(const fs::path& model_dir, std::string_view stem);
// The text, or "Raven run failed".
std::string failure_message_or_default(const std::optional<std::string>& error);

inline constexpr const char* k_no_hydrograph_error = "Raven produced no hydrograph output file";
inline constexpr const char* k_suppressed_output_warning =
    "Hydrograph output is turned off (:SuppressOutput in the .rvi), so there are no hydrographs to show.";
inline constexpr const char* k_no_csv_hydrograph_warning =
    "Raven finished the simulation without writing a hydrograph file, so there are no hydrographs to show.";

// The "Error Statement:" of Raven's console output, when there is one.
std::optional<std::string> raven_error_statement(const std::vector<std::string>& lines);
// Whether Raven_errors.txt ends with "SIMULATION COMPLETE :)".
bool raven_reported_completion(const fs::path& output_dir);

// --- Simulated series ---------------------------------------------------------

struct SimulatedSeries {
  std::vector<std::string> timestamps;
  std::vector<std::optional<double>> values;
};
std::optional<SimulatedSeries> read_simulated_series(const fs::path& output_dir);

// The folders no run copy holds, by name at any depth (case ignored): .git,
// .runs, output, backups, .backups and node_modules.
bool is_run_copy_skipped_folder(const fs::path& name);

struct RunCopyOptions {
  // A data file that a model file of the copy names as input
  // (:RedirectToFile, :FileNameNC, ":Interpolation INTERP_FROM_FILE") and that
  // the copy does not change becomes a hard link of the original instead of
  // a copy (a copy still where the two lie on different file systems). Only
  // for copies whose every write replaces a file whole (write_file_atomically)
  // and never writes into one: Raven reads its inputs and writes only its
  // output folder, and the scenario edits replace the files they change.
  // A copy whose .rvi lets Raven write elsewhere (a :RunName with a folder,
  // :CreateRVPTemplate, :CallExternalScript) links nothing.
  bool link_inputs = false;
};

// Copies a model folder into run_folder/model (leaving out the folders of
// is_run_copy_skipped_folder at any depth) with an empty run_folder/output
// beside it. Links are made again as links, never followed (files::copy_link,
// the skipped folders left out). In the copy's model files a relative file
// name that leaves the model folder (../data/forcing.rvt) names the
// original's file by absolute path. Every file is read at most once.
// Returns (model path, output path). Throws ApiError::Io.
std::pair<fs::path, fs::path> prepare_run_folder(const fs::path& model_dir, const fs::path& run_folder,
                                                 RunCopyOptions options = {});

// Whether two paths name the same file (one inode, as a hard link and its
// original do); false when either cannot be read.
bool same_file(const fs::path& a, const fs::path& b);

}  // namespace qm
