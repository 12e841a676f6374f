// The stored run records: each project's runs.json (newest first, at most
// k_max_stored_runs) and the run logs under run-logs/, in the project's
// data folder of the registry.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/execution/records.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace qm::project_store {

class ProjectStore;

}  // namespace qm::project_store

namespace qm::execution {

// The stored form (keys in field order; "raven_process" only when set).
// runs.json keeps its records without "parameters": a run's parameter
// snapshot lives in a file of its own beside it (see RunStore).
Json execution_record_to_json(const ExecutionRecord& r, bool with_parameters = true);
// Throws JsonError when the value is not a readable record. Records stored
// with their "parameters" inline (as runs.json once kept them) are read
// with them.
ExecutionRecord execution_record_from_json(const Json& value);
Json parameter_snapshot_to_json(const ParameterSnapshot& p);
// The snapshot list as stored; throws JsonError when it is not one.
std::vector<ParameterSnapshot> parameter_snapshots_from_json(const Json& value);
std::vector<PairKge> pair_kge_from_json(const Json& value);
// The fields a stored record and its status view both open with, in their
// order; `progress` is given as each writes it.
Json record_head_json(const ExecutionRecord& r, Json progress);
// The record's warnings, or null.
Json diagnostics_warnings_json(const ExecutionRecord& r);

class RunStore {
 public:
  explicit RunStore(std::shared_ptr<project_store::ProjectStore> projects) : projects_(std::move(projects)) {}

  // Puts the record in its project's runs.json (replacing the one of the
  // same id) with one atomic write. The parameter snapshot goes once to
  // run-parameters/<id>.json (atomically, before the first list that holds
  // it); later saves leave that file as it is. Runs that leave the list
  // (past k_max_stored_runs) lose their snapshot and log files. A file that
  // cannot be read is kept aside as runs.json.unreadable-<time> first. A
  // record that cannot be saved is logged as a warning and the reason
  // answered; the run goes on.
  std::optional<std::string> save(const ExecutionRecord& record);
  // When a save's sync may come after it: a queued record is renamed into
  // place at once, so that a run is on the disk before it is answered and
  // before its output folder changes (a killed process then leaves it for
  // the next session to find), and synced on the blocking pool while the run
  // goes on; only a power cut in those few milliseconds can take it back.
  // That holds where the file system writes a renamed file's data before the
  // rename (files::rename_orders_data); elsewhere AfterSave syncs first.
  enum class Sync { WithSave, AfterSave };
  // The same in the project's record folder `dir` (registry/<id>) that the
  // run found when it read the project: the project is not read again, and
  // a folder that is gone is not made again.
  std::optional<std::string> save(const std::filesystem::path& dir, const ExecutionRecord& record,
                                  Sync sync = Sync::WithSave);
  // runs.json as stored (active records not repaired); records that cannot
  // be read are skipped. Empty for an unknown project. Parameter snapshots
  // are those stored inline only: see read_parameters.
  std::vector<ExecutionRecord> read(const std::string& project_id) const;
  // Fills in the parameter snapshots of the project's records read without
  // one from their own files (left empty when there is none or it cannot be
  // read).
  void read_parameters(const std::string& project_id, std::span<ExecutionRecord> records) const;
  // The project whose runs.json holds the run `execution_id`, from an index
  // of ids by project: only the lists changed since they were indexed are
  // read again (their file stamps tell), never every list.
  std::optional<std::string> project_of(const std::string& execution_id) const;
  // The ids of the registry's project folders.
  std::vector<std::string> project_ids() const;

  // run-logs/<id>.log in the project's record folder `dir` (as for save),
  // written atomically; a failure is logged.
  void write_log(const std::filesystem::path& dir, const std::string& execution_id, const std::string& text);
  // The stored log, when there is one (never creates a folder).
  std::optional<std::string> read_log(const std::string& project_id, const std::string& execution_id) const;

 private:
  // The lock of one folder's runs.json: saves of different projects (runs
  // at once) never wait for each other's writes.
  std::shared_ptr<std::mutex> runs_file_lock(const std::filesystem::path& dir);

  // The index entry of one project's list: the ids it held at `stamp`.
  struct IndexedList {
    std::optional<files::FileStamp> stamp;
    std::vector<std::string> ids;
  };
  void index_list(const std::string& project_id, std::optional<files::FileStamp> stamp,
                  std::vector<std::string> ids) const;

  std::shared_ptr<project_store::ProjectStore> projects_;
  mutable std::mutex index_mu_;
  mutable std::map<std::string, IndexedList> index_;
  mutable std::unordered_map<std::string, std::string> run_project_;
  std::mutex locks_mu_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> runs_file_locks_;
};

}  // namespace qm::execution
