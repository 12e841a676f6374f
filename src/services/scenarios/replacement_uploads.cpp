// A scenario's replacement input files: the upload kept under the
// scenario's files folder at the target's own relative path, recorded in
// `parameters.replace_files`, and its removal.
#include <system_error>

#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/edits.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;

namespace {

bool is_model_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A replacement must change what Raven reads in the run copy: a file in a
// folder that no run copies, or the file behind a link of the model folder
// (the model reads the link's name), is refused with the name to use.
void refuse_what_no_run_reads(const fs::path& model_dir, const std::string& target) {
  const fs::path rel(target);
  for (const auto& part : rel.parent_path())
    if (is_run_copy_skipped_folder(part))
      throw ApiError::bad_request(target + " isn't a model input: the " + part.string() +
                                  " folder is left out of every run, so replacing it would change nothing.");
  const fs::path current = model_dir / rel;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(current, ec))) return;
  const fs::path real = fs::weakly_canonical(current, ec);
  if (ec) return;
  for (const auto& [link, to] : scenarios::linked_model_files(model_dir))
    if (to == real)
      throw ApiError::bad_request(target + " is the file behind the link " +
                                  text::to_valid_utf8(link.lexically_relative(model_dir).generic_string()) +
                                  ", which is the name the model reads. Replace " +
                                  text::to_valid_utf8(link.lexically_relative(model_dir).generic_string()) +
                                  " instead.");
}

// Drops every entry that is an object whose "target" is `target`.
void drop_entries(Json& list, const std::string& target) {
  Json kept = Json::array();
  for (auto& e : list) {
    const bool same =
        e.is_object() && e.contains("target") && e["target"].is_string() && e["target"].get<std::string>() == target;
    if (!same) kept.push_back(std::move(e));
  }
  list = std::move(kept);
}

}  // namespace

ReplacementFileStored ScenarioService::store_replacement_file(const std::string& scenario_id,
                                                              const std::string& target_text,
                                                              const std::string& upload_name,
                                                              std::string_view bytes) const {
  auto hold = lock_scenario(scenario_id);
  Scenario s = load_scenario(scenario_id);
  refuse_while_in_running_batch(scenario_id);
  const std::string target = scenarios::normalize_model_relative_path(target_text);
  const fs::path model_dir = project_store::project_model_dir(*projects_, s.base_project_id);
  const fs::path current = model_dir / target;
  if (!is_model_file(current)) throw ApiError::bad_request("The model has no file " + target + " to replace.");
  refuse_what_no_run_reads(model_dir, target);
  if (bytes.empty()) throw ApiError::bad_request("The uploaded file is empty.");
  // A Raven text file is replaced by text, as a model upload is; other
  // inputs (NetCDF grids) may be binary.
  if (text::lower_ascii(fs::path(target).extension().string()).starts_with(".rv"))
    require_model_text(upload_name, bytes);
  project_store::Project project = project_store::load_project(*projects_, s.base_project_id);

  std::optional<scenarios::SimulationWindow> window;
  std::optional<scenarios::ScenarioPeriod> period;
  try {
    period = scenarios::parse_scenario_period(scenarios::normalize_scenario_parameters(s.scenario_type, s.parameters));
  } catch (const ApiError&) {
    period.reset();  // an unreadable period falls back to the model's own
  }
  if (period) {
    const auto first = std::chrono::sys_days(period->first);
    const auto days = (std::chrono::sys_days(period->last) - first).count() + 1;
    window = scenarios::SimulationWindow{std::chrono::time_point_cast<std::chrono::nanoseconds>(first),
                                         static_cast<double>(days)};
  } else {
    std::optional<std::string_view> primary;
    if (project.primary_rvi) primary = *project.primary_rvi;
    window = scenarios::read_simulation_window(model_dir, primary);
  }
  const std::vector<std::string> warnings = scenarios::check_replacement_file(
      current, bytes, window, project_store::project_workspace_dir(*projects_, s.base_project_id));

  const fs::path stored = scenario_files_dir(s) / target;
  try {
    fs::create_directories(stored.parent_path());
    // The upload goes to disk in one write from the request's own buffer.
    files::write_file_atomically(stored, bytes);
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io(e.code());
  }

  Json entry = Json::object();
  entry["target"] = target;
  entry["file"] = target;
  entry["original_name"] = upload_name;
  entry["size"] = bytes.size();
  entry["uploaded_at"] = format_rfc3339(now());
  Json w = Json::array();
  for (const auto& t : warnings) w.push_back(t);
  entry["warnings"] = w;

  if (!s.parameters.is_object()) throw ApiError::internal("Scenario parameters aren't an object");
  if (!s.parameters.contains("replace_files")) s.parameters["replace_files"] = Json::array();
  Json& list = s.parameters["replace_files"];
  if (list.is_array()) {
    drop_entries(list, target);
    list.push_back(std::move(entry));
  }
  reset_scenario_run(s);
  s.updated_at = now();
  save_scenario(s);
  std::string id = s.id;
  return {{std::move(s), {std::move(id)}}, warnings};
}

ScenarioView ScenarioService::remove_replacement_file(const std::string& scenario_id,
                                                      const std::string& target_text) const {
  auto hold = lock_scenario(scenario_id);
  Scenario s = load_scenario(scenario_id);
  refuse_while_in_running_batch(scenario_id);
  const std::string target = scenarios::normalize_model_relative_path(target_text);
  std::error_code ec;
  fs::remove(scenario_files_dir(s) / target, ec);  // a missing file counts as removed
  if (s.parameters.is_object())
    if (auto it = s.parameters.find("replace_files"); it != s.parameters.end() && it->is_array())
      drop_entries(*it, target);
  reset_scenario_run(s);
  s.updated_at = now();
  save_scenario(s);
  std::string id = s.id;
  return {std::move(s), {std::move(id)}};
}

}  // namespace qm::scenarios
