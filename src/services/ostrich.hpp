// The Ostrich calibration program: where it is usually installed, the quick
// test that tells Ostrich from anything else, the input files written for
// one calibration, and the files through which Ostrich asks for a trial and
// gets its cost back.
//
// One trial, seen from both sides: Ostrich writes params.txt from
// params.tpl and runs ./trial.sh; the script writes its process id into
// trial.request and waits. The application is woken by the request's
// creation (a folder watch; without one it looks every 20 ms), reads
// params.txt, runs the trial, writes cost.txt (through cost.tmp and a
// rename), removes trial.request and wakes the script with SIGUSR1. The
// script, finding no request, exits 0 (without the signal it looks every
// 0.1 s); Ostrich reads the cost and chooses the next set. Once a second the
// script checks that the application still runs (process id and command
// name) and, when it does not, removes cost.txt and exits 1: Ostrich then
// finds no cost.txt and ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "services/calibration.hpp"
#include "util/json.hpp"

namespace qm::ostrich {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Finding Ostrich

// The version key of a folder name: its last component split at every "."
// (empty fields kept), each field read as an unsigned 32-bit number (an
// optional "+", then digits); any other field, or one that overflows, is 0.
// "17.12.19" -> {17, 12, 19}; "release5.2" -> {0, 2}; "latest" -> {0}.
std::vector<std::uint32_t> file_name_version_key(const fs::path& path);
// True when a's key is greater than b's (elementwise, a prefix is smaller):
// the order in which version folders are tried.
bool newer_version_first(const fs::path& a, const fs::path& b);

struct FoundOstrich {
  std::string path;
  // Found in a folder under the home folder (typically an unpacked
  // download): shown in Settings, but a calibration runs it only once the
  // user has saved its path there.
  bool needs_saved_path = false;
};

// The first regular file named Ostrich in these folders, in this order: for
// each base folder B (the folder of the Raven executable when given, the
// folder of this program, then every folder whose name starts with
// "ostrich", any letter case, directly in /opt, /usr/local, the home folder
// and its Downloads, Desktop, Documents, bin and opt, each root in listing
// order), B itself, B/bin, B/Linux/openmpi/<version> and
// B/Ostrich/Linux/openmpi/<version>, newest version first; then every PATH
// folder. Never fails; nothing found gives none.
std::optional<FoundOstrich> find_ostrich_executable(const std::optional<std::string>& raven_executable);
// The same with other system folders in place of /opt and /usr/local.
std::optional<FoundOstrich> find_ostrich_executable(const std::optional<std::string>& raven_executable,
                                                    const std::vector<fs::path>& system_roots);

// Why a calibration does not start an Ostrich found under the home folder.
std::string unsaved_ostrich_message(const std::string& path);

// ---------------------------------------------------------------------------
// Running Ostrich

// The command for the Ostrich executable: no arguments, the environment
// changes of every child. The caller sets the working folder and output.
platform::ChildSpec ostrich_command(const std::string& executable);

// Runs the program once without arguments in an empty scratch folder
// (quillmoor-ostrich-check-<uuid> in the temporary folder, removed after),
// for at most 10 s; Ostrich names its missing input file as "|ostIn.txt|" on
// its output or in OstErrors0.txt. Never fails.
struct OstrichCheck {
  bool success = false;
  std::string message;
  std::optional<std::string> path;  // the path tested; none for a blank one
};
OstrichCheck test_ostrich_executable(const std::string& path);

// ---------------------------------------------------------------------------
// The searches and their settings

enum class OstrichAlgorithm { dds, sce, pso };

// "OSTRICH-DDS", "OSTRICH-SCE", "OSTRICH-PSO", or the same without the
// prefix (ASCII case ignored); none for anything else.
std::optional<OstrichAlgorithm> parse_ostrich_algorithm(std::string_view name);

// What the searches read of the calibration's algorithm settings.
struct OstrichSettings {
  double r = 0.2;                           // DDS perturbation
  std::optional<std::uint32_t> complexes;   // SCE-UA; none lets Ostrich choose
  std::optional<std::uint32_t> swarm_size;  // PSO
};
// Reads "r", "complexes" and "swarm_size" of a settings object (absent,
// null or not a number: the default).
OstrichSettings ostrich_settings_from_json(const Json& settings);

// PSO: S = swarm_size, else budget / 5 kept within 4..20; G = (budget - S,
// not below 0) / S, at least 1.
struct SwarmShape {
  std::uint64_t size = 0;
  std::uint64_t generations = 0;
};
SwarmShape swarm_shape(const std::optional<std::uint32_t>& swarm_size, std::uint64_t budget);

// The settings a search uses, as the session records them: DDS {"r"}; SCE
// {"complexes": n or null}; PSO {"swarm_size", "generations"}.
Json ostrich_algorithm_settings(OstrichAlgorithm algorithm, const OstrichSettings& settings,
                                std::uint64_t max_iterations);

// ---------------------------------------------------------------------------
// The input files

// The process the trial script watches: ours, unless a test says otherwise.
struct WatchedProcess {
  int pid = 0;
  std::string command_name;  // as /proc/<pid>/comm shows it
  static WatchedProcess current();
};

// The programs the trial script calls, by absolute path (it calls nothing
// through PATH): found in /usr/bin or /bin, else on our PATH.
struct ScriptPrograms {
  std::string rm;
  std::string sleep;
  static ScriptPrograms find();  // ApiError::internal when one is missing
};

// The shortest decimal mantissa that reads back to the same double, one
// digit before the point, "e" and the exponent without "+" or leading zeros:
// 0.5 -> "5e-1", 100 -> "1e2", -2.5 -> "-2.5e0", 0 -> "0e0".
std::string ostrich_exponent_text(double value);

// The placeholder of dimension i (from 1): "qmp001" ... "qmp999", "qmp1000".
std::string ostrich_placeholder(std::size_t i);

struct OstrichInputs {
  OstrichAlgorithm algorithm = OstrichAlgorithm::dds;
  std::vector<calibration::Dimension> dimensions;
  std::vector<double> starting_point;  // model units, one per dimension
  std::uint64_t max_iterations = 0;
  OstrichSettings settings;
  std::uint32_t seed = 0;  // below 1,000,000,000
};

// The texts of the three files.
std::string ostrich_input_text(const OstrichInputs& inputs);
std::string ostrich_template_text(std::size_t dimensions);
std::string trial_script_text(const WatchedProcess& watched, const ScriptPrograms& programs);

// Deletes the work folder when it exists, creates it again and writes
// ostIn.txt, params.tpl and trial.sh (executable) into it. ApiError::io on a
// failure (files already written stay).
void write_ostrich_inputs(const fs::path& work, const OstrichInputs& inputs,
                          const WatchedProcess& watched = WatchedProcess::current());

// ---------------------------------------------------------------------------
// The handshake and Ostrich's own output files

// How often the application looks for trial.request: without a folder
// watch, and, as a safety net, with one.
inline constexpr std::chrono::milliseconds k_ostrich_request_poll{20};
inline constexpr std::chrono::milliseconds k_ostrich_watched_request_poll{250};
// The cost of a set whose trial gave no score.
inline constexpr double k_failed_trial_cost = 1e10;

// params.txt: one number per dimension (any white space between them; also
// inf and nan), each clamped into its dimension's bounds. ApiError::internal
// "Could not read the values Ostrich wrote (<path>): <error>", "Ostrich wrote
// values that aren't numbers: <text>" or "Ostrich wrote N values for M
// parameters.".
std::vector<double> read_ostrich_parameters(const fs::path& params_txt,
                                            const std::vector<calibration::Dimension>& dimensions);

// "QuillmoorCost " and the cost with 12 decimals in exponent form, and a
// line feed: -0.75 -> "QuillmoorCost -7.500000000000e-1\n".
std::string ostrich_cost_line(double cost);
// Writes the cost line to cost.tmp and renames it to cost.txt, so the script
// never sees a partly written cost. ApiError::io on failure.
void write_ostrich_cost(const fs::path& work, double cost);

// The answer to the waiting trial script: the cost (write_ostrich_cost),
// then trial.request removed, then the script whose id the request holds
// woken when it belongs to the process group `ostrich_group` (0: no wake;
// the script finds the answer within 0.1 s). ApiError::io on failure.
void answer_ostrich_trial(const fs::path& work, double cost, int ostrich_group);

// Up to three error messages of OstErrors0.txt joined by "; ": lines with a
// ":" and ERROR (any case), without Ostrich's notes "No constraints
// specified" and "Defaulting to"; each the trimmed text after its first ":".
// None when the file is missing or holds no such message.
std::optional<std::string> read_ostrich_errors(const fs::path& work);

// The first word after "OSTRICH version" in OstOutput0.txt; none when absent.
std::optional<std::string> read_ostrich_output(const fs::path& work);

}  // namespace qm::ostrich
