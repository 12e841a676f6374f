// Sensitivity analyses: the one header other areas include. It holds the
// process-wide register of running analyses (one per project) through which
// a second request stops one, the exit hook's cancel of them all, each
// project's stored latest result, the start with its request and the typed
// result. The designs, indices, trials, the analysis and its start live in
// services/sensitivity/; the JSON of the answers is in
// services/sensitivity/encoding.hpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/calibration.hpp"

#include "util/cancel.hpp"
#include "util/concurrent_map.hpp"
#include "util/json.hpp"
#include "util/task_count.hpp"
#include "util/time.hpp"

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm {

class SettingsStore;

}  // namespace qm

namespace qm::sensitivity {

// Running sensitivity analyses, keyed by project id.
ConcurrentMap<std::shared_ptr<CancelHandle>>& running_sensitivity();
bool project_has_running_sensitivity(const std::string& project_id);

// What a running analysis shows wherever its project is open: the trials
// finished out of the trials its design runs.
struct SensitivityProgress {
  std::string summary;  // "Sobol · NSE · 3 parameters"
  Timestamp started_at;
  std::uint64_t runs_planned = 0;
  std::atomic<std::uint64_t> runs_done{0};
  std::atomic<bool> stopping{false};
};
// Progress of the running analyses, keyed by project id.
ConcurrentMap<std::shared_ptr<SensitivityProgress>>& sensitivity_progress();
// What the project's running analysis shows, or none when none runs.
struct RunningSensitivityView {
  std::string summary;
  Timestamp started_at;
  std::uint64_t runs_done = 0;
  std::uint64_t runs_planned = 0;
  bool stopping = false;
};
std::optional<RunningSensitivityView> running_sensitivity_view(const std::string& project_id);

// A stop ends the running Raven process at once and skips the remaining
// trials; the project's previous result stays.
inline constexpr const char* k_stopping_message =
    "Stopping now: the current Raven run is ended and the remaining runs are skipped. The previous results are kept.";
inline constexpr const char* k_already_running_message = "A sensitivity analysis is already running for this project.";

// A new cancel handle entered for the project in one step; Conflict when the
// project already has one (which is left alone).
std::shared_ptr<CancelHandle> register_sensitivity_run(const std::string& project_id);
void finish_sensitivity_run(const std::string& project_id);
// Whether an analysis was running (and is now asked to stop), with the
// message shown. Never fails. The entry stays until its analysis ends.
struct SensitivityCancel {
  bool success = false;
  std::string message;
};
SensitivityCancel cancel_sensitivity_analysis(const std::string& project_id);
// Sets every running analysis' cancel flag and wakes its waiters.
void cancel_all_sensitivity_analyses();

// The bootstrap interval of an index: none when there are too few values.
using Interval = std::optional<std::array<double, 2>>;

// The indices of each method, one value per parameter in parameter order;
// NaN marks a value without an estimate.
struct NominalRangeIndices {
  std::vector<double> absolute_swing, relative_swing, objective_low, objective_high;
  // The objective at the nominal values (NaN when that trial failed).
  double objective_nominal = std::numeric_limits<double>::quiet_NaN();
};
struct MorrisIndices {
  std::vector<double> mu, mu_star, sigma;
  std::uint32_t n_trajectories = 0, n_levels = 0;
};
struct SobolIndices {
  std::vector<double> s1, st;
  std::vector<Interval> s1_conf, st_conf;
  std::uint32_t base_samples = 0;
  // The note on rough values of small samples.
  std::optional<std::string> method_warning;
};

// (name, rank from 1) in rank order; a repeated name keeps its first place
// and takes its last rank.
using SensitivityRanking = std::vector<std::pair<std::string, int>>;

// The result of one analysis (the start's answer and the stored latest).
struct SensitivityResult {
  std::string method_key;          // as requested (unknown keys ran nominal range)
  std::string objective_function;  // upper case
  std::vector<std::string> parameter_names;
  std::variant<NominalRangeIndices, MorrisIndices, SobolIndices> indices;
  SensitivityRanking rankings;
  std::uint32_t n_evaluations = 0;  // the trials started
  std::uint32_t failed_model_runs = 0;
  // The failed runs' note and the method's warning, when either is set.
  std::optional<std::string> warning;
  Json parameter_modes = Json::object();  // the resolved class-wide parameters, as calibration resolves them
};

// <project record folder>/sensitivity/latest.json (the record folder is made
// when missing; NotFound "Project not found" for an unknown project).
std::filesystem::path sensitivity_result_path(const project_store::ProjectStore& store, const std::string& project_id);
// "Morris · NSE · 3 parameters", of a result document.
std::string sensitivity_summary(const Json& result);
// Writes {summary, started_at, finished_at, results} atomically over the
// previous file. Throws ApiError (Io, Internal).
void save_latest_sensitivity(const project_store::ProjectStore& store, const std::string& project_id,
                             Timestamp started_at, const SensitivityResult& result);
// The stored document, or null when there is none or it does not parse.
// Throws ApiError (NotFound, Io for a file that cannot be read or is not UTF-8).
Json load_latest_sensitivity(const project_store::ProjectStore& store, const std::string& project_id);

// The project's stored latest document (passed on as stored) and the
// progress of its running analysis.
struct LatestSensitivity {
  Json stored;  // null when there is none
  std::optional<RunningSensitivityView> running;
};
LatestSensitivity latest_sensitivity(const project_store::ProjectStore& store, const std::string& project_id);

struct SensitivityRequest {
  std::string project_id;
  std::optional<std::string> method;
  std::optional<std::uint32_t> n_samples;
  std::optional<std::string> objective_function;
  std::optional<Json> method_settings;
  std::vector<calibration::CalibParam> parameters;
  // The observation pair the trials score ("pair-<n>"); none: the default pair.
  std::optional<std::string> calibration_pair_id;
};

// Registers the analysis (Conflict when the project has one running), then
// starts its task and waits for its end: the result, or the ApiError of the
// step that failed. The task keeps the project's registration and the
// scratch copy until the analysis has ended, whatever happens to the
// request, and stores a successful result as the project's latest.
boost::asio::awaitable<SensitivityResult> start_sensitivity_analysis(
    std::shared_ptr<const SettingsStore> settings, std::shared_ptr<const project_store::ProjectStore> projects,
    SensitivityRequest request);

// The analysis tasks still running (the exit hook waits for them).
TaskCount& sensitivity_tasks();

}  // namespace qm::sensitivity
