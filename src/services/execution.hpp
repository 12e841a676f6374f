// Model runs: the execution service takes a run request, queues the run
// and answers about runs. Each concern has its file in services/execution/:
// the wait primitives (wait.hpp), the records (records.hpp) and their store
// (run_store.hpp), the live runs and their feeds (live_runs.hpp), the run
// job (job.hpp), the moments a run passes (run_marks.hpp) and the JSON of
// the answers (encoding.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/process.hpp"
#include "services/execution/job.hpp"
#include "services/execution/live_runs.hpp"
#include "services/execution/records.hpp"
#include "services/execution/run_store.hpp"
#include "services/execution/wait.hpp"
#include "util/json.hpp"
#include "util/task_count.hpp"

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm {

class SettingsStore;
class CancelHandle;

}  // namespace qm

namespace qm::execution {

// A request to run a project's model.
struct RunRequest {
  std::string project_id;
  // The program the client means; it must be the one the settings resolve.
  std::optional<std::string> raven_executable;
  // Run even when the pre-run checks find errors.
  bool force = false;
};

class ExecutionService : public std::enable_shared_from_this<ExecutionService> {
 public:
  explicit ExecutionService(std::shared_ptr<project_store::ProjectStore> projects);

  // Locates the model, runs the pre-run checks (unless forced), checks the
  // Raven of the settings, then queues the run and starts its job. Throws
  // ApiError: NotFound for an unknown project, the pre-run refusal (409),
  // BadRequest for a missing, other or unusable Raven or a model without
  // a .rvi.
  ExecutionView start_run(const RunRequest& request, const SettingsStore& settings);

  // Sets the cancel flag of every live run and wakes its waiters.
  void cancel_all_jobs();
  // True while a run of the project is queued or running.
  bool project_has_active_run(const std::string& project_id) const;

  const std::shared_ptr<project_store::ProjectStore>& projects() const { return projects_; }
  const std::shared_ptr<RunGate>& gate() const { return gate_; }

  // --- store ---
  void save_execution_record(const ExecutionRecord& record);
  // The stored records, a run still marked active that is not live read as
  // interrupted.
  std::vector<ExecutionRecord> load_execution_records(const std::string& project_id) const;
  // Start-up, before anything reads a record: a run still marked active in a
  // project's runs.json whose Raven outlived an earlier session of this
  // program (killed without its exit hook) is ended, its whole process group,
  // when the recorded process is still that Raven; an id the system has
  // given to another program is left alone. The records then read as
  // interrupted. Returns how many were ended.
  std::size_t end_orphaned_runs();

  // --- reading and steering ---
  ExecutionRecord get_execution(const std::string& execution_id) const;  // NotFound "Execution not found"
  ExecutionView view_of(const ExecutionRecord& record) const;
  ExecutionView get_execution_view(const std::string& execution_id) const;
  RunLog execution_logs(const std::string& execution_id) const;
  // The moments a live run has passed (RunMarks::to_json); NotFound for a
  // run that is not live.
  Json run_marks(const std::string& execution_id) const;
  // Whether the API serves them (from TARNLIGHT_RUN_MARKS when the service
  // is made; tests set it).
  std::atomic<bool> serve_run_marks{run_marks_asked_for()};
  ExecutionView cancel_execution(const std::string& execution_id);
  RunQueueStatus execution_queue_status(const std::string& execution_id) const;
  // Newest first, stored and live.
  std::vector<ExecutionView> list_project_executions(const std::string& project_id) const;
  RunQueueStatus global_queue_status() const;
  // The last `limit` (at least 1) completed runs, newest first; NotFound
  // for an unknown project.
  std::vector<RunHistoryEntry> run_history(const std::string& project_id, std::size_t limit) const;
  QueueInfo queue_info(const ExecutionRecord& record) const;

  // --- live runs ---
  // Enters a new run (replacing an entry of the same id) and creates its
  // feed. `record_dir`: the project's record folder when the caller has
  // read the project (see LiveRun::record_dir).
  std::shared_ptr<LiveRun> add_live_run(const ExecutionRecord& record, std::shared_ptr<CancelHandle> cancel,
                                        std::filesystem::path record_dir = {});
  std::shared_ptr<LiveRun> live_run(const std::string& execution_id) const;
  // Number of live runs (running, queued, or finished and lingering).
  std::size_t live_count() const { return live_.size(); }
  void record_output_line(const std::string& execution_id, const std::string& line);
  void fail_run(const std::string& execution_id, const std::string& error);
  void mark_run_cancelled(const std::string& execution_id, const std::string& message);
  // Sent to the run's subscribers, not stored: the running record is stored
  // once Raven has started, with its process (mark_run_process).
  void mark_run_running(const std::string& execution_id, const std::vector<ParameterSnapshot>& snapshot,
                        const std::string& model_stem, const std::optional<std::string>& notice,
                        const std::filesystem::path& output_dir, const std::string& raven_executable);
  // Stores the running record with the process that runs Raven (when it
  // could be identified): the run's one write while Raven runs.
  void mark_run_process(const std::string& execution_id, const std::optional<platform::ProcessIdentity>& process);
  void mark_run_failed(const std::string& execution_id, const std::string& error,
                       const std::vector<std::string>& warnings);
  void mark_run_completed(const std::string& execution_id, const std::vector<std::string>& warnings,
                          const Json& metrics, std::vector<PairKge> pair_kge = {});
  void write_run_log(const std::string& execution_id);
  // Returns once the run's first record is stored (see LiveRun::first_save).
  void wait_for_first_save(const std::string& execution_id) const;
  // Removes the live entry and closes its feed.
  void remove_live_run(const std::string& execution_id);
  std::shared_ptr<AsyncLock> project_lock(const std::string& project_id);

  // --- feeds ---
  // A subscription to a live run's feed; nothing when the run has no feed.
  std::optional<ProgressFeed::Subscription> subscribe_run_updates(const std::string& execution_id,
                                                                  boost::asio::any_io_executor ex);
  // Creates the feed when absent.
  ProgressFeed::Subscription subscribe_or_create(const std::string& execution_id, boost::asio::any_io_executor ex);

  // How long a finished run stays live (30 s; tests shorten it).
  std::chrono::milliseconds linger{30000};
  // The run jobs until their final record is stored (not while lingering).
  TaskCount jobs;
  // Optional timings of finished jobs (measurements).
  std::function<void(const std::string& execution_id, const RunJobTimings&)> on_job_timings;

 private:
  // Stores a copy of a live run's record (in its record folder when known);
  // answers why it was not stored.
  std::optional<std::string> save_live_record(const LiveRun& run, const ExecutionRecord& copy);
  template <class F>
  void change_live(const std::string& execution_id, bool store, F&& change);

  std::shared_ptr<project_store::ProjectStore> projects_;
  RunStore store_;
  LiveRuns live_;
  std::shared_ptr<RunGate> gate_;
};

std::shared_ptr<ExecutionService> new_execution_service(std::shared_ptr<project_store::ProjectStore> projects);

}  // namespace qm::execution
