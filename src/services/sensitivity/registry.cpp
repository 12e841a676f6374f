/*
 * Tracks the running analyses in two process-wide maps keyed by project id, one of cancel handles
 * and one of progress records, and keeps each project's latest result on disk. Registering a
 * handle blocks a second run of the same project until finish_sensitivity_run takes it out.
 * Cancelling works through the handle, while the view of a running analysis is read from the
 * progress record alone. latest_sensitivity joins that view with the stored document, so a client
 * can see the old result while a new run is under way.
 */
#include <system_error>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/sensitivity.hpp"
#include "services/sensitivity/encoding.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"

namespace qm::sensitivity {

namespace fs = std::filesystem;

ConcurrentMap<std::shared_ptr<CancelHandle>>& running_sensitivity() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive at once.
  static ConcurrentMap<std::shared_ptr<CancelHandle>> map;
  return map;
}

bool project_has_running_sensitivity(const std::string& project_id) {
  return running_sensitivity().contains(project_id);
}

std::shared_ptr<CancelHandle> register_sensitivity_run(const std::string& project_id) {
  auto handle = CancelHandle::create();
  // The check for a running analysis and the insert are one call, which leaves no gap for two
  // starts of one project to both pass.
  if (!running_sensitivity().try_insert(project_id, handle)) throw ApiError::conflict(k_already_running_message);
  return handle;
}

void finish_sensitivity_run(const std::string& project_id) { running_sensitivity().remove(project_id); }

ConcurrentMap<std::shared_ptr<SensitivityProgress>>& sensitivity_progress() {
  static ConcurrentMap<std::shared_ptr<SensitivityProgress>> map;
  return map;
}

std::optional<RunningSensitivityView> running_sensitivity_view(const std::string& project_id) {
  auto progress = sensitivity_progress().get(project_id);
  if (!progress) return std::nullopt;
  // The local shared_ptr keeps the record alive even if the task takes it out of the map during
  // this read.
  const SensitivityProgress& p = **progress;
  RunningSensitivityView out;
  out.summary = p.summary;
  out.started_at = p.started_at;
  out.runs_done = p.runs_done.load();
  out.runs_planned = p.runs_planned;
  out.stopping = p.stopping.load();
  return out;
}

// Success means that the stop was requested, not that the run has ended; the project stays
// registered until its task releases it.
SensitivityCancel cancel_sensitivity_analysis(const std::string& project_id) {
  SensitivityCancel out;
  if (auto handle = running_sensitivity().get(project_id)) {
    (*handle)->cancel();
    // The handle is registered before the progress record is inserted, so a cancel in between
    // finds no record and only signals the handle.
    if (auto progress = sensitivity_progress().get(project_id)) (*progress)->stopping = true;
    out.success = true;
    out.message = k_stopping_message;
  } else {
    out.success = false;
    out.message = "No sensitivity analysis is running.";
  }
  return out;
}

void cancel_all_sensitivity_analyses() {
  for (auto& handle : running_sensitivity().values()) handle->cancel();
}

fs::path sensitivity_result_path(const project_store::ProjectStore& store, const std::string& project_id) {
  return project_store::project_data_dir(store, project_id) / "sensitivity" / "latest.json";
}

// Reads only three keys, so the start can use it on a small object before a result exists. A key
// that is missing or of another type falls back to nominal range, NSE or 0 parameters. One Morris
// parameter with KGE ends in "1 parameter", while 0 or 2 take the plural.
std::string sensitivity_summary(const Json& result) {
  std::string label = "Nominal range";
  if (auto it = result.find("method_key"); it != result.end() && it->is_string()) {
    if (*it == "morris")
      label = "Morris";
    else if (*it == "sobol")
      label = "Sobol";
  }
  std::string objective = "NSE";
  if (auto it = result.find("objective_function"); it != result.end() && it->is_string()) objective = *it;
  std::size_t count = 0;
  bool one = false;
  if (auto it = result.find("parameter_names"); it != result.end() && it->is_array()) {
    count = it->size();
    one = count == 1;
  }
  return label + " \u00b7 " + objective + " \u00b7 " + std::to_string(count) + " parameter" + (one ? "" : "s");
}

void save_latest_sensitivity(const project_store::ProjectStore& store, const std::string& project_id,
                             Timestamp started_at, const SensitivityResult& typed) {
  // The file holds the document the start answered.
  const Json result = sensitivity_result_json(typed);
  Json doc = Json::object();
  doc["summary"] = sensitivity_summary(result);
  doc["started_at"] = format_rfc3339(started_at);
  doc["finished_at"] = format_rfc3339(now());
  doc["results"] = result;
  const fs::path path = sensitivity_result_path(store, project_id);
  std::string text;
  try {
    // The whole text is made before the file is touched, so a failure here leaves the previous
    // result in place.
    text = json::dump_pretty(doc);
  } catch (const std::exception& e) {
    throw ApiError::internal(e.what());
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw ApiError::io(ec);
  write_file_or_io_error(path, text);
}

Json load_latest_sensitivity(const project_store::ProjectStore& store, const std::string& project_id) {
  const fs::path path = sensitivity_result_path(store, project_id);
  std::error_code ec;
  // With an error code, exists() answers false instead of throwing, so a path that cannot be
  // examined counts as no result.
  if (!fs::exists(path, ec)) return nullptr;
  std::string text = read_file_or_io_error(path);
  require_utf8(text);
  try {
    return json::parse(text);
  } catch (const JsonError&) {
    // Text that does not parse also counts as no result, whereas an error from reading the file is
    // passed on to the caller.
    return nullptr;
  }
}

LatestSensitivity latest_sensitivity(const project_store::ProjectStore& store, const std::string& project_id) {
  LatestSensitivity out;
  out.stored = load_latest_sensitivity(store, project_id);
  out.running = running_sensitivity_view(project_id);
  return out;
}

}  // namespace qm::sensitivity
