// Model runs: the process-wide run gate, run records and their store
// (runs.json), the live runs with their cancel handles and progress feeds,
// and the run job that takes a queued run through Raven to its final record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/process.hpp"
#include "util/broadcast.hpp"
#include "util/concurrent_map.hpp"
#include "util/json.hpp"
#include "util/task_count.hpp"
#include "util/time.hpp"

namespace qm {

class ProjectStore;
class SettingsStore;
class CancelHandle;

// ---------------------------------------------------------------------------
// A wait primitive: a waiter takes a ticket before it looks at the state it
// waits for; notify_all completes every ticket taken before it, also for a
// waiter that has not started waiting yet.
class Notifier {
 public:
  std::uint64_t ticket() const;
  // Completes once notify_all has been called after `ticket` was taken.
  // Cancellable (for use in a race with other waits).
  boost::asio::awaitable<void> wait(std::uint64_t ticket);
  void notify_all();

 private:
  struct Waiter;
  mutable std::mutex mu_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// The one process-wide limit on parallel Raven runs (model runs,
// calibration and sensitivity trials) and the run time limit.
struct RunGate {
  Notifier slot_freed;
  std::atomic<std::uint64_t> running{0};
  std::atomic<std::uint64_t> max_parallel_runs{1};   // a stored 0 counts as 1
  std::atomic<std::uint64_t> run_time_limit_secs{0};  // 0: no limit
};

std::shared_ptr<RunGate> global_run_gate();
// Copies simulation.max_parallel_runs (1..16, else 1) and
// simulation.run_time_limit_minutes (seconds, 0 = none) into the gate.
void apply_simulation_limits(RunGate& gate, const SettingsStore& settings);
// The same from a preferences value (tests and callers that hold one).
void apply_simulation_limits_from(RunGate& gate, const Json& preferences);
std::shared_ptr<RunGate> refresh_run_gate_limits(const SettingsStore& settings);

// A held slot; given back exactly once (release() or the destructor).
class RunSlot {
 public:
  RunSlot() = default;
  explicit RunSlot(std::shared_ptr<RunGate> gate) : gate_(std::move(gate)) {}
  RunSlot(RunSlot&& o) noexcept : gate_(std::move(o.gate_)) {}
  RunSlot& operator=(RunSlot&& o) noexcept {
    if (this != &o) {
      release();
      gate_ = std::move(o.gate_);
    }
    return *this;
  }
  ~RunSlot() { release(); }
  void release();
  bool held() const { return gate_ != nullptr; }

 private:
  std::shared_ptr<RunGate> gate_;
};

// Waits for a slot; nothing when `cancel` was set first.
boost::asio::awaitable<std::optional<RunSlot>> acquire_run_slot(std::shared_ptr<RunGate> gate,
                                                                std::shared_ptr<CancelHandle> cancel);
void release_run_slot(RunGate& gate);

// An asynchronous lock without data (one per project).
class AsyncLock {
 public:
  // Waits for the lock; false when `cancel` was set first.
  boost::asio::awaitable<bool> lock(std::shared_ptr<CancelHandle> cancel);
  bool try_lock();
  void unlock();

 private:
  std::atomic<bool> held_{false};
  Notifier released_;
};

// ---------------------------------------------------------------------------
// Records

enum class ExecutionStatus { Pending, Queued, Running, Paused, Completed, Failed, Cancelled };

const char* execution_status_name(ExecutionStatus s);
std::optional<ExecutionStatus> parse_execution_status(std::string_view name);
bool is_active_status(ExecutionStatus s);

struct ParameterSnapshot {
  std::string key;
  std::string name;
  std::optional<std::string> class_name;
  double value = 0;
};

struct ExecutionRecord {
  std::string execution_id;
  std::string project_id;
  ExecutionStatus status = ExecutionStatus::Queued;
  Timestamp created_at{};
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> completed_at;
  double progress = 0;
  std::optional<std::string> message;
  std::optional<std::string> error;
  std::optional<std::string> phase;
  std::optional<std::vector<std::string>> diagnostics_warnings;
  Json metrics = Json::object();
  std::vector<ParameterSnapshot> parameters;
  // The Raven process while the run is running (stored as "raven_process"),
  // so that a later start of the program can end a Raven this one left.
  std::optional<platform::ProcessIdentity> raven_process;
};

// The stored form (keys in field order; "raven_process" only when set).
Json execution_record_to_json(const ExecutionRecord& r);
// Throws JsonError when the value is not a readable record.
ExecutionRecord execution_record_from_json(const Json& value);
Json parameter_snapshot_to_json(const ParameterSnapshot& p);

// The last output lines kept in memory per run.
inline constexpr std::size_t k_max_output_lines = 4000;
inline constexpr std::size_t k_max_stored_runs = 200;
inline constexpr std::size_t k_feed_capacity = 256;

// A progress event as sent to subscribers: compact JSON text.
using ProgressEvent = std::shared_ptr<const std::string>;
using ProgressFeed = Broadcast<ProgressEvent>;

struct LiveRun {
  std::mutex mu;
  ExecutionRecord record;
  std::deque<std::string> output_lines;
  std::shared_ptr<CancelHandle> cancel_handle;
};

struct QueueInfo {
  std::optional<std::uint64_t> position;
  std::uint64_t queue_size = 0;
  std::uint64_t running_count = 0;
};

// Timings of one run job, for measurements.
struct RunJobTimings {
  std::chrono::steady_clock::time_point raven_started{};
  std::chrono::steady_clock::time_point raven_exited{};
  std::chrono::steady_clock::time_point final_record{};
};

class ExecutionService : public std::enable_shared_from_this<ExecutionService> {
 public:
  explicit ExecutionService(std::shared_ptr<ProjectStore> projects);

  // Sets the cancel flag of every live run and wakes its waiters.
  void cancel_all_jobs();
  // True while a run of the project is queued or running.
  bool project_has_active_run(const std::string& project_id) const;

  const std::shared_ptr<ProjectStore>& projects() const { return projects_; }
  const std::shared_ptr<RunGate>& gate() const { return gate_; }

  // --- store ---
  void save_execution_record(const ExecutionRecord& record);
  std::vector<ExecutionRecord> load_execution_records(const std::string& project_id) const;
  // Start-up, before anything reads a record: a run still marked active in a
  // project's runs.json whose Raven outlived an earlier session of this
  // program (killed without its exit hook) is ended, its whole process group,
  // when the recorded process is still that Raven; an id the system has
  // given to another program is left alone. The records then read as
  // interrupted. Returns how many were ended.
  std::size_t end_orphaned_runs();
  std::filesystem::path run_log_path(const std::string& project_id, const std::string& execution_id) const;

  // --- reading and steering ---
  ExecutionRecord get_execution(const std::string& execution_id) const;  // NotFound "Execution not found"
  Json execution_logs(const std::string& execution_id) const;
  Json cancel_execution(const std::string& execution_id);
  Json execution_queue_status(const std::string& execution_id) const;
  Json list_project_executions(const std::string& project_id) const;
  Json global_queue_status() const;
  Json run_history(const std::string& project_id, std::size_t limit) const;
  QueueInfo queue_info(const ExecutionRecord& record) const;
  Json execution_status_view(const ExecutionRecord& record) const;

  // --- live runs ---
  // Enters a new run (replacing an entry of the same id) and creates its feed.
  std::shared_ptr<LiveRun> add_live_run(const ExecutionRecord& record, std::shared_ptr<CancelHandle> cancel);
  std::shared_ptr<LiveRun> live_run(const std::string& execution_id) const;
  // Number of live runs (running, queued, or finished and lingering).
  std::size_t live_count() const { return live_.size(); }
  void record_output_line(const std::string& execution_id, const std::string& line);
  void fail_run(const std::string& execution_id, const std::string& error);
  void mark_run_cancelled(const std::string& execution_id, const std::string& message);
  void mark_run_running(const std::string& execution_id, const std::vector<ParameterSnapshot>& snapshot,
                        const std::string& model_stem, const std::optional<std::string>& notice,
                        const std::filesystem::path& output_dir, const std::string& raven_executable);
  // Notes the process that runs Raven (while the run is running).
  void mark_run_process(const std::string& execution_id, const platform::ProcessIdentity& process);
  void mark_run_failed(const std::string& execution_id, const std::string& error,
                       const std::vector<std::string>& warnings);
  void mark_run_completed(const std::string& execution_id, const std::vector<std::string>& warnings,
                          const Json& metrics);
  void write_run_log(const std::string& execution_id);
  // Removes the live entry and closes its feed.
  void remove_live_run(const std::string& execution_id);

  // --- feeds ---
  void publish_execution_event(const std::string& execution_id, const Json& event);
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
  template <class F>
  void change_live(const std::string& execution_id, F&& change);
  // runs.json as stored (active records not repaired).
  std::vector<ExecutionRecord> read_stored_records(const std::string& project_id) const;

  std::shared_ptr<ProjectStore> projects_;
  ConcurrentMap<std::shared_ptr<LiveRun>> live_;
  ConcurrentMap<std::shared_ptr<ProgressFeed>> feeds_;
  ConcurrentMap<std::shared_ptr<AsyncLock>> locks_;
  std::shared_ptr<RunGate> gate_;
  mutable std::mutex runs_file_lock_;

  friend boost::asio::awaitable<void> run_execution(std::shared_ptr<ExecutionService>, std::string, std::string,
                                                    std::string, std::string, std::shared_ptr<CancelHandle>);

 public:
  std::shared_ptr<AsyncLock> project_lock(const std::string& project_id);
};

std::shared_ptr<ExecutionService> new_execution_service(std::shared_ptr<ProjectStore> projects);

// Moves the regular files of the output folder into output/.previous
// (replacing an older .previous); returns how many. Throws filesystem_error.
std::size_t move_previous_output(const std::filesystem::path& output_dir);
// The parameter values of the model's .rvp; never fails.
std::vector<ParameterSnapshot> snapshot_parameters(const ProjectStore& store, const std::string& project_id,
                                                   const std::filesystem::path& model_dir);
// One entry of the run history.
Json run_history_entry(const ExecutionRecord& record, const ExecutionRecord* older);

// The run job: waits for the project lock and a slot, runs Raven and stores
// the final status; then lingers and removes the live entry.
boost::asio::awaitable<void> run_execution(std::shared_ptr<ExecutionService> service, std::string execution_id,
                                           std::string project_id, std::string raven_executable,
                                           std::string model_stem, std::shared_ptr<CancelHandle> cancel);
void start_execution_job(std::shared_ptr<ExecutionService> service, std::string execution_id,
                         std::string project_id, std::string raven_executable, std::string model_stem,
                         std::shared_ptr<CancelHandle> cancel);

}  // namespace qm
