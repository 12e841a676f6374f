// The runs of this session: each live run's record, its last output lines
// and cancel handle, its progress feed, and the per-project run locks. A
// finished run stays live for a while (the service's linger).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "services/execution/records.hpp"
#include "services/execution/run_marks.hpp"
#include "services/execution/wait.hpp"
#include "util/broadcast.hpp"
#include "util/concurrent_map.hpp"

namespace qm {

class CancelHandle;

}  // namespace qm

namespace qm::execution {

// A progress event as sent to subscribers: compact JSON text.
using ProgressEvent = std::shared_ptr<const std::string>;
using ProgressFeed = Broadcast<ProgressEvent>;

struct LiveRun {
  std::mutex mu;
  ExecutionRecord record;
  std::deque<std::string> output_lines;
  std::shared_ptr<CancelHandle> cancel_handle;
  // The project's record folder, found when the run was asked for: the
  // run's records and log go there without reading the project again.
  // Empty: found again at each save.
  std::filesystem::path record_dir;
  // Whether the record's status is in the counts of LiveRuns (from its
  // entry until its removal); under `mu`.
  bool counted = false;
  // Opened once the run's first record is stored, when the run's job starts
  // before that store ends: no later version is stored before it, and the
  // job moves no file until the record is there to say whose run it was.
  // Null: nothing to wait for. Set before the job starts.
  std::shared_ptr<std::latch> first_save;
  // The moments the run has passed (never null; set before the job starts).
  std::shared_ptr<RunMarks> marks = std::make_shared<RunMarks>();
};

// Keeps the last k_max_output_lines lines and moves the progress on: 0.95
// at Raven's "successful simulation", else one step of 0.01 up to 0.9.
// The caller holds the run's lock.
void append_output_line(LiveRun& run, const std::string& line);

class LiveRuns {
 public:
  // Enters a new run (replacing an entry of the same id) and creates its feed.
  std::shared_ptr<LiveRun> add(const ExecutionRecord& record, std::shared_ptr<CancelHandle> cancel,
                               std::filesystem::path record_dir = {});
  std::shared_ptr<LiveRun> get(const std::string& execution_id) const;
  bool contains(const std::string& execution_id) const { return runs_.contains(execution_id); }
  std::size_t size() const { return runs_.size(); }
  // A copy of the live record.
  std::optional<ExecutionRecord> record(const std::string& execution_id) const;
  // The live records of a project.
  std::vector<ExecutionRecord> project_records(const std::string& project_id) const;
  // Removes the entry and closes its feed.
  void remove(const std::string& execution_id);

  // Sets the cancel flag of every live run and wakes its waiters.
  void cancel_all();
  bool project_has_active_run(const std::string& project_id) const;
  // The record's place among the live runs. The counts of queued and
  // running runs are kept as statuses change; only a queued record's
  // position looks at the other runs.
  QueueInfo queue_info(const ExecutionRecord& record) const;
  // Moves a live run's status in the counts; the caller holds the run's
  // lock and has changed its record from `before`.
  void status_changed(LiveRun& run, ExecutionStatus before);

  // --- feeds ---
  bool has_listeners(const std::string& execution_id) const;
  // Sends the text to the feed's subscribers (nothing without any).
  void publish(const std::string& execution_id, std::string text);
  std::optional<ProgressFeed::Subscription> subscribe(const std::string& execution_id, boost::asio::any_io_executor ex);
  // Creates the feed when absent.
  ProgressFeed::Subscription subscribe_or_create(const std::string& execution_id, boost::asio::any_io_executor ex);

  std::shared_ptr<AsyncLock> project_lock(const std::string& project_id);

 private:
  ConcurrentMap<std::shared_ptr<LiveRun>> runs_;
  ConcurrentMap<std::shared_ptr<ProgressFeed>> feeds_;
  ConcurrentMap<std::shared_ptr<AsyncLock>> locks_;
  // The live runs by status, for the queue's counts.
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> running_{0};
  void count(ExecutionStatus status, bool in);
  void uncount(const std::shared_ptr<LiveRun>& run);
};

}  // namespace qm::execution
