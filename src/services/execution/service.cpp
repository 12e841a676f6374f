#include "services/execution.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "error.hpp"
#include "services/execution/encoding.hpp"
#include "services/model_text.hpp"
#include "services/preflight.hpp"
#include "services/project_store.hpp"
#include "services/settings.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::execution {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("quillmoor_lib::services::execution"); }

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool eq = fs::equivalent(a, b, ec);
  return !ec && eq;
}

// The program that runs is always the one the settings resolve; a request
// may name it, but never choose another.
fs::path raven_for_request(const RunRequest& request, const SettingsStore& settings) {
  auto resolved = resolve_raven_executable(settings);
  if (!resolved) throw ApiError::bad_request("Raven executable not found. Set its path in Settings.");
  if (request.raven_executable && !request.raven_executable->empty() &&
      !same_file(*request.raven_executable, *resolved))
    throw ApiError::bad_request(
        "The request names a different Raven executable than the one set in Settings; runs always use the Raven "
        "set in Settings.");
  if (auto problem = validate_raven_executable(resolved->string()))
    throw ApiError::bad_request(*problem + ". Set the Raven path in Settings.");
  return *resolved;
}

// The parameter snapshots the run history has read, by project and run. A
// run's snapshot is written once and never changed (a run that leaves the
// list takes its file with it), so a kept one stays true; the history of a
// long list then reads only the snapshots of runs it has not shown yet.
class SnapshotMemo {
 public:
  std::shared_ptr<const std::vector<ParameterSnapshot>> find(const std::string& project_id, const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = kept_.find({project_id, id});
    return it == kept_.end() ? nullptr : it->second;
  }
  void keep(const std::string& project_id, const std::string& id, std::vector<ParameterSnapshot> snapshot) {
    std::lock_guard lock(mu_);
    // A few pages of history for a few projects; beyond that it starts again.
    if (kept_.size() >= k_max_kept) kept_.clear();
    kept_[{project_id, id}] = std::make_shared<const std::vector<ParameterSnapshot>>(std::move(snapshot));
  }

 private:
  static constexpr std::size_t k_max_kept = 256;
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const std::vector<ParameterSnapshot>>> kept_;
};

SnapshotMemo& snapshot_memo() {
  static SnapshotMemo memo;
  return memo;
}

}  // namespace

ExecutionService::ExecutionService(std::shared_ptr<project_store::ProjectStore> projects)
    : projects_(projects), store_(std::move(projects)), gate_(global_run_gate()) {}

std::shared_ptr<ExecutionService> new_execution_service(std::shared_ptr<project_store::ProjectStore> projects) {
  return std::make_shared<ExecutionService>(std::move(projects));
}

// --- start ---

ExecutionView ExecutionService::start_run(const RunRequest& request, const SettingsStore& settings) {
  const auto requested = RunMarks::Clock::now();
  // The run's one read of the project record: its model and its record
  // folder come from it.
  const project_store::Project project = project_store::load_project(*projects_, request.project_id);
  ModelLocation location = locate_model(project);
  // Raven writes into the output folder: one that a link leads outside the
  // project is refused, forced or not.
  {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(location.output_dir, ec)) &&
        !files::is_inside(location.workspace, location.output_dir))
      throw ApiError::bad_request("The project's output folder leads outside the project.");
  }
  if (!request.force) preflight::refuse_run_on_preflight_errors(location);
  fs::path raven = raven_for_request(request, settings);
  location.require_stem();
  fs::path record_dir = project_store::project_data_dir(*projects_, project);

  apply_simulation_limits(*gate_, settings);
  ExecutionRecord record = new_queued_record(new_uuid_v4(), location.project_id);
  auto cancel = CancelHandle::create();
  auto live = add_live_run(record, cancel, record_dir);
  const std::shared_ptr<RunMarks> marks = live->marks;
  marks->mark(RunMark::Requested, requested);
  // The job prepares the output folder while the queued record is stored;
  // it waits for the record before it moves a file or stores a record.
  live->first_save = std::make_shared<std::latch>(1);
  struct OpenAtEnd {
    std::latch& first_save;
    ~OpenAtEnd() { first_save.count_down(); }
  } open_at_end{*live->first_save};
  start_execution_job(shared_from_this(), RunJob{record.execution_id, std::move(location), raven.string(), cancel,
                                                 record_dir, model_text::OneReadScope::carry(), marks});
  store_.save(record_dir, record, RunStore::Sync::AfterSave);
  marks->mark(RunMark::QueuedStored);
  return view_of(record);
}

void ExecutionService::cancel_all_jobs() { live_.cancel_all(); }

bool ExecutionService::project_has_active_run(const std::string& project_id) const {
  return live_.project_has_active_run(project_id);
}

// --- store ---

void ExecutionService::save_execution_record(const ExecutionRecord& record) { store_.save(record); }

std::vector<ExecutionRecord> ExecutionService::load_execution_records(const std::string& project_id) const {
  std::vector<ExecutionRecord> out = store_.read(project_id);
  for (auto& r : out)
    if (is_active_status(r.status) && !live_.contains(r.execution_id)) record_interrupted(r);
  return out;
}

std::size_t ExecutionService::end_orphaned_runs() {
  std::size_t ended = 0;
  for (const auto& project_id : store_.project_ids()) {
    for (const auto& r : store_.read(project_id)) {
      if (!r.raven_process || !is_active_status(r.status) || live_.contains(r.execution_id)) continue;
      if (!platform::end_orphaned_group(*r.raven_process)) continue;
      ++ended;
      logger()->warn("Ended Raven (process {}) of run {}: it was still running from an earlier session",
                     r.raven_process->pid, r.execution_id);
    }
  }
  return ended;
}

// --- reading and steering ---

QueueInfo ExecutionService::queue_info(const ExecutionRecord& record) const { return live_.queue_info(record); }

ExecutionView ExecutionService::view_of(const ExecutionRecord& record) const {
  return ExecutionView{record, queue_info(record)};
}

ExecutionRecord ExecutionService::get_execution(const std::string& execution_id) const {
  if (auto record = live_.record(execution_id)) return *record;
  std::error_code ec;
  fs::directory_iterator registry(projects_->registry(), ec);
  if (ec) throw ApiError::io(ec);
  // Only the list of the project the index names is read.
  if (auto project_id = store_.project_of(execution_id))
    for (auto& r : load_execution_records(*project_id))
      if (r.execution_id == execution_id) return r;
  throw ApiError::not_found("Execution not found");
}

ExecutionView ExecutionService::get_execution_view(const std::string& execution_id) const {
  return view_of(get_execution(execution_id));
}

RunLog ExecutionService::execution_logs(const std::string& execution_id) const {
  ExecutionRecord r = get_execution(execution_id);
  RunLog log{execution_id, r.started_at ? *r.started_at : r.created_at, {}};
  if (auto run = live_.get(execution_id)) {
    std::lock_guard lock(run->mu);
    log.lines.assign(run->output_lines.begin(), run->output_lines.end());
  } else if (auto text = store_.read_log(r.project_id, execution_id)) {
    qm::text::for_each_line(
        *text, [&](std::string_view line) { log.lines.emplace_back(line); }, qm::text::EmptyLastLine::dropped);
  }
  return log;
}

Json ExecutionService::run_marks(const std::string& execution_id) const {
  auto run = live_.get(execution_id);
  if (!run) throw ApiError::not_found("Execution not found among this session's live runs");
  Json out = run->marks->to_json();
  out["execution_id"] = execution_id;
  return out;
}

ExecutionView ExecutionService::cancel_execution(const std::string& execution_id) {
  if (auto run = live_.get(execution_id)) {
    ExecutionRecord copy;
    {
      std::lock_guard lock(run->mu);
      if (is_active_status(run->record.status)) {
        if (run->cancel_handle) run->cancel_handle->cancel();
        run->record.message = "Cancelling\u2026";
      }
      copy = run->record;
    }
    return view_of(copy);
  }
  return get_execution_view(execution_id);
}

RunQueueStatus ExecutionService::execution_queue_status(const std::string& execution_id) const {
  ExecutionRecord r = get_execution(execution_id);
  return RunQueueStatus{r.status, queue_info(r), gate_->max_parallel_runs.load()};
}

std::vector<ExecutionView> ExecutionService::list_project_executions(const std::string& project_id) const {
  std::vector<ExecutionRecord> list = load_execution_records(project_id);
  for (auto& live : live_.project_records(project_id)) {
    std::erase_if(list, [&](const ExecutionRecord& r) { return r.execution_id == live.execution_id; });
    list.push_back(std::move(live));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const ExecutionRecord& a, const ExecutionRecord& b) { return a.created_at > b.created_at; });
  std::vector<ExecutionView> out;
  for (const auto& r : list) out.push_back(view_of(r));
  return out;
}

RunQueueStatus ExecutionService::global_queue_status() const {
  return RunQueueStatus{std::nullopt, queue_info(ExecutionRecord{}), gate_->max_parallel_runs.load()};
}

std::vector<RunHistoryEntry> ExecutionService::run_history(const std::string& project_id, std::size_t limit) const {
  project_store::load_project(*projects_, project_id);
  std::vector<ExecutionRecord> completed;
  for (auto& r : load_execution_records(project_id))
    if (r.status == ExecutionStatus::Completed) completed.push_back(std::move(r));
  std::size_t n = std::min(completed.size(), limit == 0 ? std::size_t{1} : limit);
  // The snapshots of the runs shown and of the one before the last: those
  // read before from memory, the others from their files.
  const auto shown = std::span(completed).first(std::min(completed.size(), n + 1));
  std::vector<bool> from_file(shown.size(), false);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!shown[i].parameters.empty()) continue;
    if (auto kept = snapshot_memo().find(project_id, shown[i].execution_id))
      shown[i].parameters = *kept;
    else
      from_file[i] = true;
  }
  store_.read_parameters(project_id, shown);
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (from_file[i] && !shown[i].parameters.empty())
      snapshot_memo().keep(project_id, shown[i].execution_id, shown[i].parameters);
  std::vector<RunHistoryEntry> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(run_history_entry(completed[i], i + 1 < completed.size() ? &completed[i + 1] : nullptr));
  return out;
}

// --- live runs ---

std::shared_ptr<LiveRun> ExecutionService::add_live_run(const ExecutionRecord& record,
                                                        std::shared_ptr<CancelHandle> cancel, fs::path record_dir) {
  return live_.add(record, std::move(cancel), std::move(record_dir));
}

std::shared_ptr<LiveRun> ExecutionService::live_run(const std::string& execution_id) const {
  return live_.get(execution_id);
}

std::shared_ptr<AsyncLock> ExecutionService::project_lock(const std::string& project_id) {
  return live_.project_lock(project_id);
}

std::optional<ProgressFeed::Subscription> ExecutionService::subscribe_run_updates(const std::string& execution_id,
                                                                                  boost::asio::any_io_executor ex) {
  return live_.subscribe(execution_id, std::move(ex));
}

ProgressFeed::Subscription ExecutionService::subscribe_or_create(const std::string& execution_id,
                                                                 boost::asio::any_io_executor ex) {
  return live_.subscribe_or_create(execution_id, std::move(ex));
}

void ExecutionService::remove_live_run(const std::string& execution_id) { live_.remove(execution_id); }

void ExecutionService::wait_for_first_save(const std::string& execution_id) const {
  if (auto run = live_.get(execution_id); run && run->first_save) run->first_save->wait();
}

std::optional<std::string> ExecutionService::save_live_record(const LiveRun& run, const ExecutionRecord& copy) {
  if (run.first_save) run.first_save->wait();
  if (run.record_dir.empty()) return store_.save(copy);
  return store_.save(run.record_dir, copy);
}

namespace {

// A copy of a record for its view, which never shows the parameter snapshot
// (hundreds of entries on a large model): the snapshot stays behind.
ExecutionRecord copy_without_parameters(ExecutionRecord& record) {
  std::vector<ParameterSnapshot> parameters = std::move(record.parameters);
  ExecutionRecord copy = record;
  record.parameters = std::move(parameters);
  return copy;
}

}  // namespace

// A change of a live record: stored (when `store`), then sent to the run's
// subscribers.
template <class F>
void ExecutionService::change_live(const std::string& execution_id, bool store, F&& change) {
  auto run = live_.get(execution_id);
  if (!run) return;
  ExecutionRecord copy;
  bool final = false;
  {
    std::lock_guard lock(run->mu);
    const ExecutionStatus before = run->record.status;
    change(run->record, run->output_lines);
    live_.status_changed(*run, before);
    final = !is_active_status(run->record.status);
    if (final) run->marks->mark(RunMark::RecordChanged);
    // The stored record carries the parameter snapshot; the view does not.
    copy = store ? run->record : copy_without_parameters(run->record);
  }
  if (store) {
    // A final record that could not be stored (a full disk) is said on the
    // run: the run history will not hold it after a restart.
    auto unsaved = save_live_record(*run, copy);
    if (unsaved && !is_active_status(copy.status)) {
      std::lock_guard lock(run->mu);
      auto& warnings = run->record.diagnostics_warnings;
      if (!warnings) warnings.emplace();
      warnings->push_back("This run's record was not stored, so the run history will not show it after a restart: " +
                          *unsaved);
      copy.diagnostics_warnings = warnings;
    }
    if (final) run->marks->mark(RunMark::RecordStored);
  }
  if (live_.has_listeners(execution_id)) live_.publish(execution_id, json::dump(execution_view_json(view_of(copy))));
  if (final) run->marks->mark(RunMark::RecordPublished);
}

void ExecutionService::record_output_line(const std::string& execution_id, const std::string& line) {
  auto run = live_.get(execution_id);
  if (!run) return;
  // Nobody listens: no view to write.
  const bool listened = live_.has_listeners(execution_id);
  // The record's part of the view is written while it is held (no copy of
  // the record for each line); its place in the queue once it is let go.
  ViewRecordText view;
  ExecutionRecord queued;
  std::string kept;
  {
    std::lock_guard lock(run->mu);
    append_output_line(*run, line);
    if (listened) {
      view = view_record_text(run->record);
      queued.status = run->record.status;
      queued.created_at = run->record.created_at;
      kept = run->output_lines.back();
    }
  }
  if (!listened) return;
  // Listeners get the line as it is kept: a flood of long lines is bounded
  // on the socket as in the log.
  live_.publish(execution_id, log_event_text(kept, view, view_queue_text(queue_info(queued))));
}

void ExecutionService::fail_run(const std::string& execution_id, const std::string& error) {
  change_live(execution_id, true, [&](ExecutionRecord& r, auto&) { record_failure(r, error); });
}

void ExecutionService::mark_run_cancelled(const std::string& execution_id, const std::string& message) {
  change_live(execution_id, true, [&](ExecutionRecord& r, auto&) { record_cancelled(r, message); });
}

void ExecutionService::mark_run_running(const std::string& execution_id, const std::vector<ParameterSnapshot>& snapshot,
                                        const std::string& model_stem, const std::optional<std::string>& notice,
                                        const fs::path& output_dir, const std::string& raven_executable) {
  change_live(execution_id, false, [&](ExecutionRecord& r, std::deque<std::string>& lines) {
    r.status = ExecutionStatus::Running;
    r.started_at = now();
    r.progress = 0.05;
    r.phase = "running";
    r.message = "Running Raven (" + model_stem + ")";
    r.parameters = snapshot;
    if (notice) lines.push_back(*notice);
    lines.push_back(raven_executable + " " + model_stem + " -o " + text::to_valid_utf8(output_dir.string()));
    while (lines.size() > k_max_output_lines) lines.pop_front();
  });
}

void ExecutionService::mark_run_process(const std::string& execution_id,
                                        const std::optional<platform::ProcessIdentity>& process) {
  // Stored only: nothing a client sees changes.
  auto run = live_.get(execution_id);
  if (!run) return;
  ExecutionRecord copy;
  {
    std::lock_guard lock(run->mu);
    if (run->record.status != ExecutionStatus::Running) return;
    if (process) run->record.raven_process = process;
    copy = run->record;
  }
  save_live_record(*run, copy);
}

void ExecutionService::mark_run_failed(const std::string& execution_id, const std::string& error,
                                       const std::vector<std::string>& warnings) {
  change_live(execution_id, true, [&](ExecutionRecord& r, auto&) {
    record_failure(r, error);
    r.diagnostics_warnings = warnings.empty() ? std::nullopt : std::optional(warnings);
  });
}

void ExecutionService::mark_run_completed(const std::string& execution_id, const std::vector<std::string>& warnings,
                                          const Json& metrics, std::vector<PairKge> pair_kge) {
  change_live(execution_id, true,
              [&](ExecutionRecord& r, auto&) { record_completed(r, warnings, metrics, std::move(pair_kge)); });
}

void ExecutionService::write_run_log(const std::string& execution_id) {
  auto run = live_.get(execution_id);
  if (!run) return;
  std::string project_id;
  std::string text;
  {
    std::lock_guard lock(run->mu);
    project_id = run->record.project_id;
    bool first = true;
    for (const auto& l : run->output_lines) {
      if (!first) text.push_back('\n');
      text += l;
      first = false;
    }
  }
  fs::path dir = run->record_dir;
  if (dir.empty()) {
    try {
      dir = project_store::project_data_dir(*projects_, project_id);
    } catch (const std::exception& e) {
      logger()->warn("run log of {} not saved: {}", execution_id, e.what());
      return;
    }
  }
  store_.write_log(dir, execution_id, text);
}

}  // namespace qm::execution
