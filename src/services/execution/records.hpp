// Run records: a run's status, its stored fields, and the typed answers the
// execution service gives about runs (views, logs, queue, history).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace qm::execution {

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

// The KGE of one observed series of a run with its simulated one.
struct PairKge {
  std::string pair_id;
  std::string subbasin_id;
  std::optional<double> kge;  // none: too few scored steps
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
  std::vector<PairKge> pair_kge;  // of every observed series, in file order
  // The Raven process while the run is running (stored as "raven_process"),
  // so that a later start of the program can end a Raven this one left.
  std::optional<platform::ProcessIdentity> raven_process;
};

// Changes of a record as a run goes on.
ExecutionRecord new_queued_record(std::string execution_id, std::string project_id);
// Ended in failure with `error`.
void record_failure(ExecutionRecord& r, const std::string& error);
void record_cancelled(ExecutionRecord& r, const std::string& message);
void record_completed(ExecutionRecord& r, const std::vector<std::string>& warnings, const Json& metrics,
                      std::vector<PairKge> pair_kge = {});
// A stored run still marked active that no live run carries: the program
// closed while it ran.
void record_interrupted(ExecutionRecord& r);

// The last output lines kept in memory per run.
inline constexpr std::size_t k_max_output_lines = 4000;
inline constexpr std::size_t k_max_stored_runs = 200;
inline constexpr std::size_t k_feed_capacity = 256;

struct QueueInfo {
  std::optional<std::uint64_t> position;
  std::uint64_t queue_size = 0;
  std::uint64_t running_count = 0;
};

// --- answers ------------------------------------------------------------------

// A run as its status view shows it: the record with its place in the queue.
struct ExecutionView {
  ExecutionRecord record;
  QueueInfo queue;
};

// The output lines of a run (live, or from its stored log).
struct RunLog {
  std::string execution_id;
  Timestamp stamp{};  // the run's start, else its creation
  std::vector<std::string> lines;
};

// The queue as seen by one run (status set) or by nobody.
struct RunQueueStatus {
  std::optional<ExecutionStatus> status;
  QueueInfo queue;
  std::uint64_t max_concurrent = 1;
};

struct ParameterChange {
  std::string key;
  std::string name;
  std::optional<std::string> class_name;
  std::optional<double> from_value;  // none: new in this run
  double to_value = 0;
};

// One completed run of the history, compared with the run before it.
struct RunHistoryEntry {
  std::string execution_id;
  std::optional<Timestamp> completed_at;
  std::optional<double> kge;
  std::optional<double> delta_kge;
  std::vector<PairKge> pair_kge;
  std::vector<ParameterSnapshot> parameters;
  std::vector<ParameterChange> changed;
};

// One entry of the run history; `older` is the completed run before it.
RunHistoryEntry run_history_entry(const ExecutionRecord& record, const ExecutionRecord* older);

}  // namespace qm::execution
