/*
 * Builds a run's record when it is queued, writes its end state, and compares a finished record
 * with an older one for the history. The functions change only the record they are given: they
 * take no lock and store nothing. For a live run the caller therefore holds the run's lock and
 * reports the new status to LiveRuns::status_changed.
 */
#include "services/execution/records.hpp"

#include <cmath>
#include <unordered_map>

namespace qm::execution {

const char* execution_status_name(ExecutionStatus s) {
  switch (s) {
    case ExecutionStatus::Pending:
      return "pending";
    case ExecutionStatus::Queued:
      return "queued";
    case ExecutionStatus::Running:
      return "running";
    case ExecutionStatus::Paused:
      return "paused";
    case ExecutionStatus::Completed:
      return "completed";
    case ExecutionStatus::Failed:
      return "failed";
    case ExecutionStatus::Cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators.
  return "failed";
}

// Matches the exact lower-case names, so "Running" gives none. A new status must join this list as
// well as the switch above, or its stored name cannot be read back.
std::optional<ExecutionStatus> parse_execution_status(std::string_view n) {
  for (auto s : {ExecutionStatus::Pending, ExecutionStatus::Queued, ExecutionStatus::Running, ExecutionStatus::Paused,
                 ExecutionStatus::Completed, ExecutionStatus::Failed, ExecutionStatus::Cancelled})
    if (n == execution_status_name(s)) return s;
  return std::nullopt;
}

bool is_active_status(ExecutionStatus s) {
  return s == ExecutionStatus::Pending || s == ExecutionStatus::Queued || s == ExecutionStatus::Running ||
         s == ExecutionStatus::Paused;
}

ExecutionRecord new_queued_record(std::string execution_id, std::string project_id) {
  ExecutionRecord record;
  record.execution_id = std::move(execution_id);
  record.project_id = std::move(project_id);
  record.status = ExecutionStatus::Queued;
  record.created_at = now();
  record.progress = 0;
  record.message = "Queued";
  record.phase = "queued";
  return record;
}

void record_failure(ExecutionRecord& r, const std::string& error) {
  r.raven_process.reset();
  r.status = ExecutionStatus::Failed;
  r.phase = "failed";
  r.completed_at = now();
  // A failed run counts as fully progressed, while record_cancelled leaves the progress where it
  // stopped.
  r.progress = 1.0;
  r.message = "Raven run failed";
  r.error = error;
}

void record_cancelled(ExecutionRecord& r, const std::string& message) {
  r.raven_process.reset();
  r.status = ExecutionStatus::Cancelled;
  r.phase = "cancelled";
  r.completed_at = now();
  r.message = message;
}

void record_completed(ExecutionRecord& r, const std::vector<std::string>& warnings, const Json& metrics,
                      std::vector<PairKge> pair_kge) {
  r.raven_process.reset();
  r.status = ExecutionStatus::Completed;
  r.phase = "completed";
  r.completed_at = now();
  r.progress = 1.0;
  r.message = "Successful Simulation";
  r.diagnostics_warnings = warnings.empty() ? std::nullopt : std::optional(warnings);
  // Anything but an object, such as null, becomes an empty object, in which record_kge then finds
  // no KGE.
  r.metrics = metrics.is_object() ? metrics : Json::object();
  r.pair_kge = std::move(pair_kge);
}

// Unlike record_failure, this leaves completed_at, progress and raven_process as they were.
void record_interrupted(ExecutionRecord& r) {
  r.status = ExecutionStatus::Failed;
  r.message = "Interrupted";
  r.error = "The app closed while this run was in progress.";
  r.phase = "interrupted";
}

namespace {

std::optional<double> record_kge(const ExecutionRecord& r) {
  if (!r.metrics.is_object()) return std::nullopt;
  auto it = r.metrics.find("KGE");
  if (it == r.metrics.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

RunHistoryEntry run_history_entry(const ExecutionRecord& record, const ExecutionRecord* older) {
  RunHistoryEntry entry;
  entry.execution_id = record.execution_id;
  entry.completed_at = record.completed_at;
  entry.kge = record_kge(record);
  std::optional<double> older_kge = older ? record_kge(*older) : std::nullopt;
  // Positive when the KGE rose: 0.75 after 0.5 gives 0.25. Left unset when either run has no
  // numeric KGE.
  if (entry.kge && older_kge) entry.delta_kge = *entry.kge - *older_kge;
  entry.pair_kge = record.pair_kge;
  entry.parameters = record.parameters;
  if (older) {
    std::unordered_map<std::string, double> table;
    for (const auto& p : older->parameters) table[p.key] = p.value;
    for (const auto& p : record.parameters) {
      auto it = table.find(p.key);
      // Skips values equal within 1e-12; written as a negated "greater", it also skips a NaN on
      // either side. A change from 0.5 to 0.6 is listed with from_value 0.5, a key new to this run
      // without from_value, and a key only the older run had not at all.
      if (it != table.end() && !(std::fabs(p.value - it->second) > 1e-12)) continue;
      ParameterChange c{p.key, p.name, p.class_name, std::nullopt, p.value};
      if (it != table.end()) c.from_value = it->second;
      entry.changed.push_back(std::move(c));
    }
  }
  return entry;
}

}  // namespace qm::execution
