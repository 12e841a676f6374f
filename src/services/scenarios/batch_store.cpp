// The batch store: registry/<project>/batches/<batch id>.json, the live
// batches in memory, the batch view and the steps that record a job's
// progress.
#include <algorithm>
#include <system_error>

#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;

namespace {

auto batch_store_logger() { return log::get("quillmoor_lib::services::scenarios"); }

// Used for batches and for single jobs alike; any other status counts as an end and is left as it
// is by load_batch_file.
bool unfinished(const std::string& status) { return status == "pending" || status == "running"; }

// Converts from the file clock to the system clock so the result compares with the record's other
// times. A failed read gives nullopt, and load_batch_file then falls back on now().
std::optional<Timestamp> modification_time(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(t));
}

using files::path_text;

}  // namespace

void ScenarioService::cancel_all_jobs() {
  // Calls each batch's cancel handle and leaves the job statuses alone; those change through the
  // mark and finish steps below.
  for (auto& b : batches.values()) b->cancel->cancel();
}

bool ScenarioService::project_has_running_batch(const std::string& project_id) const {
  for (const auto& b : batches.values()) {
    std::lock_guard lock(b->mu);
    // The status is not looked at: a batch counts for as long as it stays in the live map.
    if (b->state.project_id == project_id) return true;
  }
  return false;
}

// change_job saves after releasing the batch's mutex, so two copies can arrive here out of order.
// If version 5 is written first, a late version 4 finds 5 > 4 and is dropped. Without a version
// the copy is written unconditionally.
void ScenarioService::save_batch(const Batch& batch, std::optional<std::uint64_t> version) {
  std::lock_guard lock(batch_file_lock_);
  if (version) {
    auto it = saved_versions_.find(batch.batch_id);
    if (it != saved_versions_.end() && it->second > *version) return;  // a newer copy is on disk
  }
  try {
    fs::path folder = project_store::project_data_dir(*projects_, batch.project_id) / "batches";
    fs::create_directories(folder);
    files::write_file_atomically(folder / (batch.batch_id + ".json"), write_batch_document(batch));
    // Noted only after the write succeeded, so a failed write never makes an older copy look out
    // of date.
    if (version) saved_versions_[batch.batch_id] = *version;
  } catch (const std::exception& e) {
    // The caller goes on with its record in memory; the file keeps its last good version.
    batch_store_logger()->warn("could not save batch {}: {}", batch.batch_id, e.what());
  }
  if (!batches.contains(batch.batch_id)) saved_versions_.erase(batch.batch_id);
}

std::optional<Batch> ScenarioService::load_batch_file(const fs::path& path) const {
  auto bytes = files::try_read_file(path);
  if (!bytes) return std::nullopt;
  Batch b;
  try {
    b = parse_batch(*bytes);
  } catch (const JsonError&) {
    return std::nullopt;
  }
  // The file name is the batch's id: a record under another name is not this batch.
  if (b.batch_id != path.stem().string() || !is_canonical_uuid_v4(b.batch_id)) return std::nullopt;
  // A live batch may rightly be unfinished on disk, so only one absent from memory is closed. The
  // change is made to the returned copy, not the file, and is therefore repeated at each read.
  if (unfinished(b.status) && !batches.contains(b.batch_id)) {
    // Left unfinished by an earlier run of the application. Its end is the
    // last job's end, else when the file was last written: a fixed time, so
    // its duration does not grow at every read.
    b.status = "failed";
    if (!b.end_time) {
      // The latest job end wins: ends at 10:05 and 10:12 give 10:12, and jobs without an end are
      // passed over.
      for (const auto& j : b.jobs)
        if (j.end_time && (!b.end_time || *j.end_time > *b.end_time)) b.end_time = j.end_time;
      if (!b.end_time) b.end_time = modification_time(path);
      if (!b.end_time) b.end_time = now();
    }
    for (auto& j : b.jobs) {
      if (!unfinished(j.status)) continue;
      j.status = "failed";
      j.error_message = k_app_closed_job_message;
    }
  } else if (b.status == "completed_with_errors") {
    // Both spellings leave here as one, so a status filter matches either.
    b.status = "complete_with_errors";
  }
  return b;
}

std::vector<Batch> ScenarioService::list_batches(const std::optional<std::string>& project_id,
                                                 const std::optional<std::string>& status) const {
  std::vector<Batch> found;
  std::vector<std::string> ids;
  if (project_id) {
    // An id that names nothing gives an empty list, not the batches of every project.
    if (names_nothing(*project_id)) return found;
    ids.push_back(*project_id);
  } else {
    ids = registry_names();
  }
  for (const auto& id : ids) {
    fs::path folder;
    try {
      folder = project_store::project_data_path(*projects_, id) / "batches";
    } catch (const std::exception&) {
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() != ".json") continue;
      const std::string batch_id = it->path().stem().string();
      // The state in memory is preferred because the file may lag behind it after a failed save.
      if (auto live = batches.get(batch_id)) {
        std::lock_guard lock((*live)->mu);
        found.push_back((*live)->state);
      } else if (auto b = load_batch_file(it->path())) {
        found.push_back(std::move(*b));
      }
    }
  }
  // Filtered only after loading, since load_batch_file can change the status: a leftover file
  // saying "running" is found under "failed".
  if (status && !status->empty())
    found.erase(std::remove_if(found.begin(), found.end(), [&](const Batch& b) { return b.status != *status; }),
                found.end());
  std::stable_sort(found.begin(), found.end(),
                   [](const Batch& a, const Batch& b) { return a.created_at > b.created_at; });
  return found;
}

Batch ScenarioService::get_batch(const std::string& batch_id) const {
  if (auto live = batches.get(batch_id)) {
    std::lock_guard lock((*live)->mu);
    return (*live)->state;
  }
  auto not_found = [&] { return ApiError::not_found("Batch " + batch_id + " not found"); };
  // Checked before the id becomes part of a file name.
  if (!is_canonical_uuid_v4(batch_id)) throw not_found();
  // The id does not tell its project, so each project's folder is tried until one holds a valid
  // record.
  for (const auto& name : registry_names()) {
    if (auto b = load_batch_file(projects_->registry() / name / "batches" / (batch_id + ".json"))) return std::move(*b);
  }
  throw not_found();
}

// Runs the change and takes the copy under the batch's mutex, then writes the file outside it, so
// readers don't wait for the disk. An unknown job id changes no job, but the version still rises
// and the batch is saved.
template <class F>
void ScenarioService::change_job(LiveBatch& batch, const std::string& job_id, F&& change) {
  Batch copy;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(batch.mu);
    for (auto& j : batch.state.jobs) {
      if (j.job_id != job_id) continue;
      change(j);
      if (j.start_time && j.end_time) j.duration_seconds = whole_millisecond_seconds(*j.start_time, *j.end_time);
      break;
    }
    // Raised under the same lock as the copy, so a higher version always holds the later state.
    version = ++batch.version;
    copy = batch.state;
  }
  save_batch(copy, version);
}

void ScenarioService::mark_job_running(LiveBatch& batch, const std::string& job_id, const fs::path& workspace) {
  change_job(batch, job_id, [&](BatchJob& j) {
    j.status = "running";
    j.start_time = now();
    j.workspace = path_text(workspace);
  });
}

// A job cancelled before it started has an end but no start, so change_job gives it no duration.
void ScenarioService::mark_job_cancelled(LiveBatch& batch, const std::string& job_id) {
  change_job(batch, job_id, [&](BatchJob& j) {
    j.status = "cancelled";
    j.end_time = now();
  });
}

void ScenarioService::finish_job(LiveBatch& batch, const std::string& job_id, const JobOutcome& outcome,
                                 const CancelHandle& cancel) {
  // Success is tested first: a job that finished despite a cancel request is "complete". An error
  // after a cancel request becomes "cancelled" and its message is not stored.
  change_job(batch, job_id, [&](BatchJob& j) {
    j.end_time = now();
    j.workspace.reset();
    if (const auto* ok = std::get_if<JobSuccess>(&outcome)) {
      j.status = "complete";
      j.summary = ok->summary;
      j.output_path = path_text(ok->output);
    } else if (cancel.is_cancelled()) {
      j.status = "cancelled";
    } else {
      j.status = "failed";
      j.error_message = std::get<ApiError>(outcome).text();
    }
  });
}

}  // namespace qm::scenarios
