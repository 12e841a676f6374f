// Changes of a stored scenario: duplicate and delete, and the rule that a
// scenario a live batch still has to run is left alone.
#include <system_error>

#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;

// Throws a bad request when a live batch still has this scenario pending or running. A job that
// has already ended doesn't block, even while the rest of its batch runs on. Each batch is read
// under its own mutex, since its jobs change state on other threads.
void ScenarioService::refuse_while_in_running_batch(const std::string& scenario_id) const {
  for (const auto& live : batches.values()) {
    std::lock_guard lock(live->mu);
    const Batch& b = live->state;
    // A batch gets its final status before the supervisor takes it off the live list, so an ended
    // one can still turn up here.
    if (b.status != "pending" && b.status != "running") continue;
    for (const auto& j : b.jobs)
      if (j.scenario_id == scenario_id && (j.status == "pending" || j.status == "running"))
        throw ApiError::bad_request(k_in_running_batch_message);
  }
}

// With no source folder there is nothing to copy. A listing error ends the copy quietly, but a
// file that can't be written throws.
void ScenarioService::copy_replacement_files(const Scenario& from, const Scenario& to) const {
  const fs::path source = scenario_files_dir(from);
  const fs::path target = scenario_files_dir(to);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return;
  fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    // is_regular_file follows links, so links to files need their own test to be left out.
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    const fs::path dest = target / fs::relative(it->path(), source, kind);
    if (kind) continue;
    std::error_code io;
    fs::create_directories(dest.parent_path(), io);
    if (!io) fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, io);
    if (io) throw ApiError::io(io);
  }
}

ScenarioView ScenarioService::duplicate_scenario(const std::string& scenario_id) const {
  Scenario source = load_scenario(scenario_id);
  Json parameters = source.parameters;
  // combined_from stays in the copy; the other detached group keys are dropped.
  if (parameters.is_object())
    for (const char* key : k_detached_group_keys)
      if (std::string_view(key) != "combined_from") json::swap_remove(parameters, key);
  const Timestamp at = now();
  Scenario copy;
  copy.id = new_uuid_v4();
  copy.name = source.name + " (copy)";
  copy.description = source.description;
  copy.scenario_type = source.scenario_type;
  copy.parameters = std::move(parameters);
  copy.base_project_id = source.base_project_id;
  copy.folder_project_id = source.folder_project_id;
  copy.created_at = at;
  copy.updated_at = at;
  copy.status = "draft";
  save_scenario(copy);
  copy_replacement_files(source, copy);
  // Taken first, because the braces below are evaluated left to right and copy is moved from
  // before the id is needed.
  std::string id = copy.id;
  return {std::move(copy), {std::move(id)}};
}

// The scenario lock is held to the end, so a job's status write under the same lock can't fall
// between the check and the removal.
ScenarioDeleted ScenarioService::delete_scenario(const std::string& scenario_id) const {
  auto hold = lock_scenario(scenario_id);
  Scenario s = load_scenario(scenario_id);
  refuse_while_in_running_batch(scenario_id);
  const std::string& project = s.folder_project_id.empty() ? s.base_project_id : s.folder_project_id;
  const fs::path folder = project_store::project_data_dir(*projects_, project) / "scenarios" / scenario_id;
  // A false result gives no reason, so remove_all tries again and supplies the error code to
  // report.
  if (!files::remove_tree(folder)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) throw ApiError::io(ec);
  }
  return {s.name};
}

}  // namespace qm::scenarios
