/*
 * Keeps the session's runs and their progress feeds in maps by execution id, and the run locks in
 * a map by project id. Each run's own mutex guards its record, and readers copy or check the
 * record under it. The queued and running counts are atomics beside the maps: raised on entry,
 * moved by status_changed and lowered on removal, with the run's `counted` flag saying whether it
 * is still in them.
 */
#include "services/execution/live_runs.hpp"

#include "services/execution/output_recovery.hpp"

#include <algorithm>

#include "util/cancel.hpp"
#include "util/text.hpp"

namespace qm::execution {

namespace {

// Whether `needle` (lower case) occurs in `s`, ASCII letters compared without
// case.
bool contains_without_case(std::string_view s, std::string_view needle) {
  if (needle.size() > s.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (qm::text::iequals(s.substr(i, needle.size()), needle)) return true;
  return false;
}

}  // namespace

void append_output_line(LiveRun& run, const std::string& line) {
  auto& lines = run.output_lines;
  while (lines.size() >= k_max_output_lines) lines.pop_front();
  // A flood of long lines keeps at most k_max_output_lines x
  // k_max_kept_line_bytes.
  lines.push_back(kept_output_line(line));
  auto& p = run.record.progress;
  // The kept line is searched, so the phrase has no effect past the point where an over-long line
  // was cut. Other lines move 0.895 to 0.9, not 0.905, and leave 0.95 alone.
  if (contains_without_case(lines.back(), "successful simulation"))
    p = 0.95;
  else if (p < 0.9)
    p = std::min(0.9, p + 0.01);
}

std::shared_ptr<LiveRun> LiveRuns::add(const ExecutionRecord& record, std::shared_ptr<CancelHandle> cancel,
                                       std::filesystem::path record_dir) {
  auto run = std::make_shared<LiveRun>();
  run->record = record;
  run->cancel_handle = std::move(cancel);
  run->record_dir = std::move(record_dir);
  {
    // Counted before the run enters the map: a removal right after the insert then finds the flag
    // set, and the unsigned counts are not lowered before they were raised.
    std::lock_guard lock(run->mu);
    run->counted = true;
    count(run->record.status, true);
  }
  // The replaced run loses its `counted` flag, so a job still holding it can change its status
  // without moving the counts.
  if (auto replaced = runs_.remove(record.execution_id)) uncount(*replaced);
  runs_.insert(record.execution_id, run);
  // A feed that subscribe_or_create made earlier stays, so its subscribers get this run's events.
  feeds_.try_insert(record.execution_id, ProgressFeed::create(k_feed_capacity));
  return run;
}

std::shared_ptr<LiveRun> LiveRuns::get(const std::string& execution_id) const {
  auto run = runs_.get(execution_id);
  return run ? *run : nullptr;
}

std::optional<ExecutionRecord> LiveRuns::record(const std::string& execution_id) const {
  auto run = get(execution_id);
  if (!run) return std::nullopt;
  std::lock_guard lock(run->mu);
  return run->record;
}

std::vector<ExecutionRecord> LiveRuns::project_records(const std::string& project_id) const {
  std::vector<ExecutionRecord> out;
  for (const auto& run : runs_.values()) {
    std::lock_guard lock(run->mu);
    if (run->record.project_id == project_id) out.push_back(run->record);
  }
  return out;
}

void LiveRuns::count(ExecutionStatus status, bool in) {
  std::atomic<std::uint64_t>* n = status == ExecutionStatus::Queued    ? &queued_
                                  : status == ExecutionStatus::Running ? &running_
                                                                       : nullptr;
  if (!n) return;
  if (in)
    n->fetch_add(1);
  else
    n->fetch_sub(1);
}

void LiveRuns::uncount(const std::shared_ptr<LiveRun>& run) {
  std::lock_guard lock(run->mu);
  if (!run->counted) return;
  run->counted = false;
  count(run->record.status, false);
}

void LiveRuns::status_changed(LiveRun& run, ExecutionStatus before) {
  if (!run.counted || before == run.record.status) return;
  // Queued to Running lowers queued_, then raises running_; between the two steps a reader sees
  // the run in neither.
  count(before, false);
  count(run.record.status, true);
}

void LiveRuns::remove(const std::string& execution_id) {
  if (auto run = runs_.remove(execution_id)) uncount(*run);
  if (auto feed = feeds_.remove(execution_id)) (*feed)->close();
}

void LiveRuns::cancel_all() {
  for (const auto& run : runs_.values())
    if (run->cancel_handle) run->cancel_handle->cancel();
}

bool LiveRuns::project_has_active_run(const std::string& project_id) const {
  for (const auto& run : runs_.values()) {
    std::lock_guard lock(run->mu);
    if (run->record.project_id == project_id && is_active_status(run->record.status)) return true;
  }
  return false;
}

// For a queued record this locks each live run in turn, so the caller must hold no run's lock: a
// std::mutex cannot be locked twice by one thread.
QueueInfo LiveRuns::queue_info(const ExecutionRecord& record) const {
  QueueInfo q;
  q.queue_size = queued_.load();
  q.running_count = running_.load();
  if (record.status != ExecutionStatus::Queued) return q;
  // A queued run's place: the active runs that came before it. The counts
  // are taken from the same pass, so that the three agree.
  std::uint64_t earlier = 0, queued = 0, running = 0;
  for (const auto& run : runs_.values()) {
    ExecutionStatus s;
    Timestamp created;
    {
      std::lock_guard lock(run->mu);
      s = run->record.status;
      created = run->record.created_at;
    }
    if (s == ExecutionStatus::Queued) ++queued;
    if (s == ExecutionStatus::Running) ++running;
    // Strictly earlier, so a record does not count itself. With one run running since 10:00, one
    // queued at 10:01 and this one queued at 10:02, position is 2, queue_size 2 and running_count
    // 1.
    if (is_active_status(s) && created < record.created_at) ++earlier;
  }
  q.queue_size = queued;
  q.running_count = running;
  q.position = earlier;
  return q;
}

bool LiveRuns::has_listeners(const std::string& execution_id) const {
  auto feed = feeds_.get(execution_id);
  return feed && (*feed)->subscriber_count() > 0;
}

void LiveRuns::publish(const std::string& execution_id, std::string text) {
  auto feed = feeds_.get(execution_id);
  if (!feed || (*feed)->subscriber_count() == 0) return;
  (*feed)->publish(std::make_shared<const std::string>(std::move(text)));
}

std::optional<ProgressFeed::Subscription> LiveRuns::subscribe(const std::string& execution_id,
                                                              boost::asio::any_io_executor ex) {
  auto feed = feeds_.get(execution_id);
  if (!feed) return std::nullopt;
  return (*feed)->subscribe(ex);
}

// Does not ask whether the run exists, so a client can subscribe before add enters it.
ProgressFeed::Subscription LiveRuns::subscribe_or_create(const std::string& execution_id,
                                                         boost::asio::any_io_executor ex) {
  feeds_.try_insert(execution_id, ProgressFeed::create(k_feed_capacity));
  return (*feeds_.get(execution_id))->subscribe(ex);
}

// Locks stay in the map once made, so callers for one project share the same one.
std::shared_ptr<AsyncLock> LiveRuns::project_lock(const std::string& project_id) {
  locks_.try_insert(project_id, std::make_shared<AsyncLock>());
  return *locks_.get(project_id);
}

}  // namespace qm::execution
