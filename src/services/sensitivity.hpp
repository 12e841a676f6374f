// Sensitivity analyses: the process-wide register of running analyses (one
// per project) through which a second request stops one, the exit hook's
// cancel of them all, and each project's stored latest result. The designs,
// indices, trials, the analysis and its start live in services/sensitivity/.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/cancel.hpp"
#include "util/concurrent_map.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace qm {

class ProjectStore;

// Running sensitivity analyses, keyed by project id.
ConcurrentMap<std::shared_ptr<CancelHandle>>& running_sensitivity();
bool project_has_running_sensitivity(const std::string& project_id);

namespace sensitivity {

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
// {"summary", "started_at", "runs_done", "runs_planned", "stopping"} of the
// project's running analysis, or null when none runs.
Json running_sensitivity_view(const std::string& project_id);

// A stop ends the running Raven process at once and skips the remaining
// trials; the project's previous result stays.
inline constexpr const char* k_stopping_message =
    "Stopping now: the current Raven run is ended and the remaining runs are skipped. The previous results are kept.";
inline constexpr const char* k_already_running_message = "A sensitivity analysis is already running for this project.";

// A new cancel handle entered for the project in one step; Conflict when the
// project already has one (which is left alone).
std::shared_ptr<CancelHandle> register_sensitivity_run(const std::string& project_id);
void finish_sensitivity_run(const std::string& project_id);
// {"success", "message"}; never fails. The entry stays until its analysis ends.
Json cancel_sensitivity_analysis(const std::string& project_id);
// Sets every running analysis' cancel flag and wakes its waiters.
void cancel_all_sensitivity_analyses();

// <project record folder>/sensitivity/latest.json (the record folder is made
// when missing; NotFound "Project not found" for an unknown project).
std::filesystem::path sensitivity_result_path(const ProjectStore& store, const std::string& project_id);
// "Morris · NSE · 3 parameters".
std::string sensitivity_summary(const Json& result);
// Writes {summary, started_at, finished_at, results} atomically over the
// previous file. Throws ApiError (Io, Internal).
void save_latest_sensitivity(const ProjectStore& store, const std::string& project_id, Timestamp started_at,
                             const Json& result);
// The stored document, or null when there is none or it does not parse.
// Throws ApiError (NotFound, Io for a file that cannot be read or is not UTF-8).
Json load_latest_sensitivity(const ProjectStore& store, const std::string& project_id);

}  // namespace sensitivity
}  // namespace qm
