// Scenarios and batches: the scenario, batch and job records with their
// stored forms, the scenario store (one folder per scenario under its
// project's record folder), the batch store (one file per batch) and the
// live batches with their cancel handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error.hpp"
#include "services/project_store.hpp"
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
struct ModelFileLock;
struct ModelLocation;

}  // namespace qm

namespace qm::execution {

class AsyncLock;

}  // namespace qm::execution

namespace qm::scenarios {

struct ScenarioCreate;
struct ScenarioCombine;
struct ScenarioUpdate;
struct BatchCreate;

// ---------------------------------------------------------------------------
// Records.

struct Scenario {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string scenario_type;
  Json parameters;  // any value, keys in their own order
  std::string base_project_id;
  Timestamp created_at{};
  Timestamp updated_at{};
  std::string status;
  std::optional<std::string> last_output_path;
  std::optional<std::string> last_run_status;
  std::optional<Timestamp> last_run_at;
  std::optional<std::string> last_run_summary;
  std::optional<std::string> last_error;
  std::optional<std::string> ensemble_group;
  std::vector<std::string> last_run_inputs;
  // Never stored: the project folder the record was read from (its folder
  // names decide where its files and output lie).
  std::string folder_project_id;
};

struct BatchJob {
  std::string job_id;
  std::string scenario_id;
  std::string scenario_name;
  std::string project_id;
  std::string status;  // pending, running, complete, failed, cancelled
  std::optional<Timestamp> start_time;
  std::optional<Timestamp> end_time;
  std::optional<double> duration_seconds;
  std::optional<std::string> error_message;
  std::optional<std::string> output_path;
  std::optional<std::string> workspace;
  std::optional<std::string> summary;
};

struct Batch {
  std::string batch_id;
  std::string project_id;
  std::string name;
  std::optional<std::string> description;
  std::string status;  // running, complete, complete_with_errors, failed, cancelled
  std::uint64_t max_concurrent = 1;
  Timestamp created_at{};
  std::optional<Timestamp> start_time;
  std::optional<Timestamp> end_time;
  std::vector<BatchJob> jobs;
};

// A batch's jobs by outcome, as its view and its report line count them: a
// cancelled job is neither complete nor failed; pending and running jobs are
// in none of the three.
struct BatchJobCounts {
  std::size_t completed = 0;  // status "complete"
  std::size_t failed = 0;
  std::size_t cancelled = 0;
  std::size_t finished() const { return completed + failed; }
};
BatchJobCounts batch_job_counts(const Batch& batch);

inline constexpr const char* k_app_closed_job_message = "The app closed before this job finished.";
inline constexpr const char* k_in_running_batch_message =
    "This scenario is part of a running batch. Cancel the batch first.";
inline constexpr const char* k_stress_test_running_message =
    "This stress test is still running. Cancel its batch first.";

// Keys of a scenario's parameters that tie it to a stress test, an ensemble
// or a combination, in the order a copy drops them ("combined_from" is kept).
inline constexpr const char* k_detached_group_keys[] = {"stress_group",
                                                        "stress_name",
                                                        "stress_temperature_deltas",
                                                        "stress_precipitation_factors",
                                                        "ensemble_group",
                                                        "member_index",
                                                        "member_count",
                                                        "combined_from",
                                                        "stress_grid"};

// The sixteen keys in order (timestamps as text, absent values as null).
Json serialize_scenario(const Scenario& scenario);
// The stored document: two-space pretty form, no final line break.
std::string write_scenario_document(const Scenario& scenario);
// Throws JsonError with the position of the fault.
Scenario parse_scenario(std::string_view bytes);

Json serialize_batch_job(const BatchJob& job);
std::string write_batch_document(const Batch& batch);
Batch parse_batch(std::string_view bytes);

// Whole milliseconds between two instants, in seconds.
double whole_millisecond_seconds(Timestamp from, Timestamp to);

// ---------------------------------------------------------------------------
// Answers of the service (their JSON is made in scenarios/encoding.cpp).

// A scenario as its view shows it: the record, then its ensemble's member ids.
struct ScenarioView {
  Scenario scenario;
  std::vector<std::string> member_ids;
};

// What one create request made: the first scenario's view (with the ids of
// every scenario made), and for a stress test its group and run count.
struct ScenariosCreated {
  ScenarioView first;
  std::optional<std::string> stress_group;
  std::size_t stress_run_count = 0;
};

struct ScenarioDeleted {
  std::string name;
};

// A stored replacement file: the scenario after the change and the checks'
// warnings about the upload.
struct ReplacementFileStored {
  ScenarioView scenario;
  std::vector<std::string> warnings;
};

// The summary of one stress test.
struct StressTestSummary {
  std::string group;
  std::string name;
  Timestamp created_at{};
  std::optional<Timestamp> last_run_at;
  // The members' stored "stress_temperature_deltas" and
  // "stress_precipitation_factors" as they stand (null when absent).
  Json temperature_deltas;
  Json precipitation_factors;
  std::vector<std::string> scenario_ids;
  std::size_t run_count = 0;
  std::size_t complete_count = 0;
  std::size_t failed_count = 0;
};

// One cell of a stress test's grid: a member, or the project's own run.
struct StressCell {
  std::optional<double> temperature_delta;
  std::optional<double> precipitation_factor;
  std::optional<std::string> scenario_id;  // none for the baseline cell
  std::string name;
  std::string status;
  std::optional<std::string> error;
  Json flow_summary;  // the run's flow indicators, null without them
  bool baseline = false;
};

struct StressTestGrid {
  StressTestSummary summary;
  Json baseline;  // the project's own run's flow indicators, null without them
  std::vector<StressCell> cells;
  std::optional<std::string> gauge;  // the gauge every flow of the grid describes
  std::vector<std::string> gauges;
};

struct StressTestDeleted {
  std::size_t deleted = 0;
};

// An apply: the scenario's changes written to the project's model files.
struct ScenarioApplied {
  std::string summary;  // what the edits changed
  std::string scenario_id;
  std::string project_id;
  std::vector<std::string> changed_files;
  // Where the originals were backed up; none when the model files already
  // held the changes and nothing was written.
  std::optional<std::string> backup_path;
};

// {"start", "end"} as dates.
struct DateSpan {
  std::string start;
  std::string end;
};

struct SimulationSpan {
  std::string start;
  std::string end;
  double days = 0;
};

struct ModelSubbasin {
  std::string id;
  std::string name;
  bool gauged = true;
};

struct LandUseClass {
  std::string name;
  std::string kind;
};

// The model facts the new-scenario dialog is built from.
struct ScenarioModelInputs {
  std::vector<std::string> files;
  std::vector<ModelSubbasin> subbasins;
  std::optional<SimulationSpan> simulation;
  std::optional<DateSpan> forcing;
  // Forcing files the .rvt names that lead outside the model folder: not
  // read, so the forcing span leaves them out.
  std::vector<std::string> forcing_not_read;
  // .rvh files the model redirects to that lead outside the project: not
  // read, so their subbasins are not in `subbasins`.
  std::vector<std::string> subbasins_not_read;
  // One sentence for each name of `subbasins_not_read` and `forcing_not_read`.
  std::vector<std::string> notes;
  bool temperature_normals = false;
  bool tb0_forcing = false;
  std::vector<LandUseClass> land_use_classes;
};

struct BatchCancelling {
  std::string batch_id;
};

// ---------------------------------------------------------------------------
// The service.

// A running batch: its current record behind a mutex, shared with its runner.
struct LiveBatch {
  std::mutex mu;
  Batch state;
  // Raised with every change of `state`; a save carries the version it
  // copied, and an older copy never replaces a newer file.
  std::uint64_t version = 0;
  std::shared_ptr<CancelHandle> cancel = std::make_shared<CancelHandle>();
};

// What a finished job hands to finish_job.
struct JobSuccess {
  std::string summary;
  std::filesystem::path output;
};
using JobOutcome = std::variant<JobSuccess, ApiError>;

class ScenarioService {
 public:
  explicit ScenarioService(std::shared_ptr<project_store::ProjectStore> projects) : projects_(std::move(projects)) {}

  const project_store::ProjectStore& projects() const { return *projects_; }

  // Live batches by batch id.
  ConcurrentMap<std::shared_ptr<LiveBatch>> batches;

  // Sets every live batch's cancel flag and wakes its waiters.
  void cancel_all_jobs();
  bool project_has_running_batch(const std::string& project_id) const;

  // --- Scenario store ------------------------------------------------------
  // Throws NotFound "Project not found" (no base project) or Io.
  void save_scenario(const Scenario& scenario) const;
  // NotFound "Scenario {} not found"; Internal "Corrupt scenario: ...".
  Scenario load_scenario(const std::string& scenario_id) const;
  // Waits for and takes one scenario's record lock: every load-change-save
  // of a stored scenario runs under it, so no acknowledged change is lost to
  // another one. Held around disk work only, never across a run, and never
  // taken twice by one caller.
  [[nodiscard]] project_store::ProjectRecordLock lock_scenario(const std::string& scenario_id) const;
  // Newest first; never fails.
  std::vector<Scenario> list_project_scenarios(const std::string& project_id) const;
  // Views, newest first then by name; never fails.
  std::vector<ScenarioView> list_scenarios(const std::optional<std::string>& project_id,
                                           const std::optional<std::string>& scenario_type) const;
  ScenarioView get_scenario_view(const std::string& scenario_id) const;
  std::filesystem::path scenario_output_dir(const Scenario& scenario) const;
  std::filesystem::path scenario_files_dir(const Scenario& scenario) const;
  // Discards the results of older settings (does not save).
  void reset_scenario_run(Scenario& scenario) const;

  // --- Changes of a stored scenario ----------------------------------------
  // The copy: " (copy)" after the name, a draft that belongs to no group.
  ScenarioView duplicate_scenario(const std::string& scenario_id) const;
  // Refused while a live batch still has to run it.
  ScenarioDeleted delete_scenario(const std::string& scenario_id) const;
  // BadRequest "This scenario is part of a running batch. Cancel the batch
  // first." while a live batch has a pending or running job for it.
  void refuse_while_in_running_batch(const std::string& scenario_id) const;
  // Copies the files folder of `from` into that of `to` (regular files only).
  void copy_replacement_files(const Scenario& from, const Scenario& to) const;

  // --- Stress tests and kept outputs ---------------------------------------
  // The output folder of a scenario whose last run completed, when it exists.
  std::optional<std::filesystem::path> completed_scenario_output_dir(const Scenario& scenario) const;
  // Flow indicators of the project's own latest output, when it has a usable one.
  std::optional<Json> baseline_flow_summary(const std::string& project_id,
                                            const std::optional<std::string>& gauge = std::nullopt) const;
  // The project's scenarios that share a "stress_group" text, by group in
  // the order each is first met (members newest first).
  std::vector<std::pair<std::string, std::vector<Scenario>>> group_stress_scenarios(
      const std::string& project_id) const;
  // Summaries, newest stress test first; NotFound "Project not found".
  std::vector<StressTestSummary> list_stress_tests(const std::string& project_id) const;
  // The result grid of one stress test (reads every member's output).
  // The flows are the gauge's (the first simulated column when none is named).
  StressTestGrid stress_test_grid(const std::string& project_id, const std::string& group,
                                  const std::optional<std::string>& gauge = std::nullopt) const;
  StressTestDeleted delete_stress_test(const std::string& project_id, const std::string& group) const;

  // --- Batch store ---------------------------------------------------------
  // Writes the batch file under the batch-file lock. `version` orders the
  // saves of one live batch: an older one than the file's is dropped.
  // Failures are logged, never thrown.
  void save_batch(const Batch& batch, std::optional<std::uint64_t> version = std::nullopt);
  // The record as read, repaired when an earlier run left it unfinished.
  std::optional<Batch> load_batch_file(const std::filesystem::path& path) const;
  // Newest first.
  std::vector<Batch> list_batches(const std::optional<std::string>& project_id,
                                  const std::optional<std::string>& status) const;
  // NotFound "Batch {} not found".
  Batch get_batch(const std::string& batch_id) const;

  // Job steps: change one job of a live batch and save its record.
  void mark_job_running(LiveBatch& batch, const std::string& job_id, const std::filesystem::path& workspace);
  void mark_job_cancelled(LiveBatch& batch, const std::string& job_id);
  void finish_job(LiveBatch& batch, const std::string& job_id, const JobOutcome& outcome, const CancelHandle& cancel);

  // --- Creation, update and combination -------------------------------------
  // One scenario, the runs of a stress test or the members of an ensemble.
  ScenariosCreated create_scenarios(const ScenarioCreate& request) const;
  ScenarioView update_scenario(const std::string& scenario_id, const ScenarioUpdate& body) const;
  ScenarioView combine_scenarios(const ScenarioCombine& body) const;

  // --- Applying to a project and the model facts ----------------------------
  // `run_lock` is the project's run lock (held for the whole apply, refused
  // while a run holds it); `model_files` is held while files are written back.
  ScenarioApplied apply_scenario_to_project(const std::string& scenario_id,
                                            const std::optional<std::string>& target_project_id,
                                            const std::shared_ptr<execution::AsyncLock>& run_lock,
                                            ModelFileLock& model_files) const;
  ScenarioModelInputs scenario_model_inputs(const std::string& project_id) const;

  // --- Replacement files ------------------------------------------------------
  ReplacementFileStored store_replacement_file(const std::string& scenario_id, const std::string& target,
                                               const std::string& upload_name, std::string_view bytes) const;
  ScenarioView remove_replacement_file(const std::string& scenario_id, const std::string& target) const;

  // --- Batches ----------------------------------------------------------------
  // NotFound "Batch {} not found or not running".
  BatchCancelling cancel_batch(const std::string& batch_id);
  // Whether a live batch still has to run (or runs) a job of the scenario.
  bool scenario_in_live_batch(const std::string& scenario_id) const;
  // A stored "running" without a live job of it reads as its last run's
  // status, else "draft" (an earlier session ended during its run).
  void settle_running_status(Scenario& scenario) const;
  // The batch supervisors until their final record is saved.
  TaskCount batch_tasks;

 private:
  template <class F>
  void change_job(LiveBatch& batch, const std::string& job_id, F&& change);
  std::vector<std::string> registry_names() const;

  std::shared_ptr<project_store::ProjectStore> projects_;
  std::mutex batch_file_lock_;
  std::map<std::string, std::uint64_t> saved_versions_;  // under batch_file_lock_
};

// The summary of one stress test (at least one member).
StressTestSummary stress_group_summary(const std::string& group, const std::vector<Scenario>& members);

// Ids from requests that name nothing: empty, ".", "..", or holding "/",
// "\" or ":".
bool names_nothing(std::string_view id);

// Checks the request, saves the new batch, makes it live and starts its
// supervisor; the batch as started.
Batch start_batch(const std::shared_ptr<ScenarioService>& service, const SettingsStore& settings,
                  const BatchCreate& request);
// Runs the jobs at most `max_concurrent` at a time (first come, first
// served), then gives the batch its final status and removes it from the
// live batches.
boost::asio::awaitable<void> supervise_batch(std::string raven_executable, std::string model_stem, std::string batch_id,
                                             std::shared_ptr<ScenarioService> service,
                                             std::shared_ptr<LiveBatch> batch);
// One job on its own copy of the model; every failure is its recorded outcome.
boost::asio::awaitable<void> run_batch_job(std::shared_ptr<ScenarioService> service, std::shared_ptr<LiveBatch> batch,
                                           std::string job_id, std::string project_id, std::string raven_executable,
                                           std::string model_stem);

inline std::shared_ptr<ScenarioService> new_scenario_service(std::shared_ptr<project_store::ProjectStore> projects) {
  return std::make_shared<ScenarioService>(std::move(projects));
}

// ---------------------------------------------------------------------------
// Comparison of finished runs and the spread of an ensemble, read from the
// kept outputs at each request (compare.cpp, spread.cpp).

inline constexpr const char* k_baseline_run_name = "Baseline (latest project run)";

struct CompareRequest {
  std::vector<std::string> scenario_ids;
  std::vector<std::string> metrics;  // as sent; empty for NSE, KGE and RMSE
  bool include_hydrographs = true;
  std::optional<std::string> gauge;  // a simulated column's name; the first when none
};

// A project's latest run as the comparison's baseline (named
// k_baseline_run_name).
struct BaselineRun {
  Json flow_summary;  // the run's flow indicators
  std::optional<DateSpan> period;
};

// The simulated flow with the observed flow at the same steps, thinned.
struct ThinnedHydrograph {
  std::vector<std::string> dates;
  std::vector<std::optional<double>> simulated;
  std::vector<std::optional<double>> observed;
};

struct MetricScore {
  std::string code;
  std::optional<double> value;  // none when the run has no score for it
};

struct ScenarioComparison {
  std::string id;
  std::string name;
  std::string type;
  Json parameters;  // the record's, as stored
  std::optional<std::string> last_run_status;
  std::optional<std::string> last_error;  // only for a failed last run
  std::vector<MetricScore> metrics;       // one per requested metric, in order
  bool fit_applicable = true;
  std::optional<double> observed_mean;
  Json flow_summary;  // the run's flow indicators, null without them
  Json water_use;     // the run's water-use results, null without them
  std::optional<DateSpan> period;
  std::optional<ThinnedHydrograph> hydrograph;
  std::optional<BaselineRun> baseline;  // its own project's latest run
  std::vector<std::string> warnings;
};

struct BestPerformer {
  std::string metric;
  std::string scenario;
  double value = 0;
};

struct ComparisonResult {
  std::optional<BaselineRun> baseline;  // that of the first scenario found
  std::vector<ScenarioComparison> scenarios;
  std::vector<std::string> metrics;  // the metric codes as resolved (repeats kept)
  std::vector<BestPerformer> best_performers;
  std::vector<std::string> warnings;
  std::optional<std::string> gauge;  // the gauge every flow of the answer describes
  std::vector<std::string> gauges;
};

// Each scenario with its status, fit scores, flow indicators, water supply
// and thinned hydrograph, measured against its own project's latest run.
// Refuses (BadRequest naming `metrics`) a metric the catalogue does not hold.
ComparisonResult compare_scenario_results(const ScenarioService& service, const CompareRequest& request);
// The first and last of a run's timestamps (dates only); none when empty.
std::optional<DateSpan> run_period(const std::vector<std::string>& timestamps);
// The flow indicators of a Raven run's simulated column, leaving out its
// first row (the initial state at the start time, not a simulated step); null
// without a simulated step.
Json run_flow_indicators(const std::vector<std::string>& timestamps, const std::vector<double>& values);

// What a run's hydrograph file holds of its gauges: every simulated column's
// gauge (its header without the unit, "Outlet [m3/s]" -> "Outlet") in the
// file's order, and the flow at the named gauge (the first simulated column
// when none is named; none when the run has no flow there). Nothing when the
// run has no readable hydrograph file. An EnSim table is read with the facts
// of the model at `model` (the run's project), as the Results page reads it.
struct GaugeFlow {
  std::vector<std::string> gauges;
  std::optional<std::vector<std::string>> timestamps;
  std::vector<double> values;  // NaN where the value is missing
};
std::optional<GaugeFlow> read_gauge_flow(const std::filesystem::path& output_dir,
                                         const std::optional<std::string>& gauge, const ModelLocation* model);

struct EnsembleSpreadBody {
  std::string project_id;
  std::vector<std::string> scenario_ids;
  std::vector<double> confidence_levels;
  std::uint64_t max_members = 30;
  std::optional<std::string> gauge;  // as in CompareRequest
};

struct SpreadInterval {
  double level = 0;
  std::vector<double> lower;  // NaN where no member has a value
  std::vector<double> upper;
};

struct EnsembleSpread {
  std::size_t n_ensemble = 0;
  std::vector<std::string> scenario_ids;  // as requested
  std::vector<std::string> timestamps;
  std::vector<double> median;  // NaN where no member has a value
  std::vector<double> mean;
  std::vector<double> std_dev;            // "std"
  std::vector<SpreadInterval> intervals;  // one per normalized level
  std::optional<std::string> gauge;
  std::vector<std::string> gauges;
};

// Median, mean, standard deviation and central intervals per shared date of
// the members' simulated flows.
EnsembleSpread ensemble_statistics(const ScenarioService& service, const EnsembleSpreadBody& request);
// Levels strictly inside (0, 1), ascending; two levels either side of 0.5
// are one interval's ends; a level below 0.5 is a tail. 0.5 and 0.9 when
// none is left.
std::vector<double> normalize_confidence_levels(const std::vector<double>& levels);
// Linear interpolation between the order statistics of sorted values.
double interpolated_quantile(const std::vector<double>& sorted, double p);

// ---------------------------------------------------------------------------
// Requests: what the routes read from their bodies and queries
// (api/scenario_requests.hpp reads the bodies).

struct ScenarioCreate {
  std::string name;
  std::optional<std::string> description;
  std::string scenario_type;
  Json parameters;  // null when absent
  std::string base_project_id;
};
struct ScenarioCombine {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> scenario_ids;
};
struct ScenarioUpdate {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<Json> parameters;  // null counts as absent
};
struct BatchCreate {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> scenario_ids;
  std::optional<std::uint64_t> max_concurrent;
};

}  // namespace qm::scenarios
