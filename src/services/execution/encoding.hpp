// The JSON of the execution area's answers and progress events: the one
// place that turns the typed run answers into what clients read (the stored
// form of runs.json is the run store's).
#pragma once

#include <string>
#include <vector>

#include "services/execution/records.hpp"
#include "util/json.hpp"

namespace qm::execution {

// The status view of a run (also the first frame and the status events of
// its WebSocket).
Json execution_view_json(const ExecutionView& view);
Json execution_views_json(const std::vector<ExecutionView>& views);
// [{"id", "execution_id", "message", "timestamp", "level"}...]
Json run_log_json(const RunLog& log);
// For a run: {"is_running", "is_queued", "is_active", "queue_position",
// "queue_size", "running_count", "max_concurrent"}; without one:
// {"queue_size", "running_count", "max_concurrent"}.
Json run_queue_status_json(const RunQueueStatus& status);
Json run_history_entry_json(const RunHistoryEntry& entry);
// {"runs": [...]}
Json run_history_json(const std::vector<RunHistoryEntry>& entries);
// The text json::dump(run_history_json(entries)) gives, written directly:
// pages of history hold thousands of parameter values.
std::string run_history_json_text(const std::vector<RunHistoryEntry>& entries);
// The text json::dump(execution_view_json(view)) gives, written directly: a
// run sends it with every line Raven prints. Its parts: the record's fields
// before the queue's (`head`), the queue's, the record's after them (`tail`),
// so that the record's parts can be written while the record is held and
// the queue's after it is let go.
struct ViewRecordText {
  std::string head;
  std::string tail;
};
ViewRecordText view_record_text(const ExecutionRecord& record);
std::string view_queue_text(const QueueInfo& queue);
std::string execution_view_text(const ExecutionView& view);
// The feed's event for an output line, {"type": "log", "line", "execution"},
// from the parts of the run's view.
std::string log_event_text(std::string_view line, const ViewRecordText& record, std::string_view queue);

}  // namespace qm::execution
