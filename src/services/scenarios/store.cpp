// The scenario store: registry/<project>/scenarios/<id>/scenario.json, read
// again at every request; no index and no cache.
#include <algorithm>
#include <system_error>

#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;

namespace {

// A record read from its folder; nothing when the file cannot be read.
// Throws JsonError when it does not parse, and for a record whose id is not
// its folder's name (a copied or edited folder would otherwise be reached
// under one id and written under another).
std::optional<Scenario> read_scenario_in(const fs::path& folder, const std::string& project_folder) {
  // A missing or unreadable scenario.json is an ordinary result here: load_scenario tries one
  // project folder after another and goes on to the next when it gets nothing.
  auto bytes = files::try_read_file(folder / "scenario.json");
  if (!bytes) return std::nullopt;
  Scenario s = parse_scenario(*bytes);
  if (s.id != folder.filename().string()) {
    JsonError e("the record's id `" + s.id + "` is not its folder's name");
    // The text did parse, so this error isn't flagged as one of syntax.
    e.syntax = false;
    throw e;
  }
  // Remembers which registry folder held the record. Saving and the output and files paths prefer
  // it to base_project_id, so a record whose base_project_id differs from its folder is still
  // written back where it was read.
  s.folder_project_id = project_folder;
  return s;
}

// Newest first. The comparison is strict, as sorting requires, and two records of the same instant
// count as equal.
bool newer(const Scenario& a, const Scenario& b) { return a.created_at > b.created_at; }

}  // namespace

// True for text that can't serve as one folder name. Joined to a path, ".." would climb out of the
// parent, "a/b" would reach a deeper folder and an empty id would mean the parent itself; "a.b"
// passes.
bool names_nothing(std::string_view id) {
  return id.empty() || id == "." || id == ".." || id.find_first_of("/\\:") != std::string_view::npos;
}

std::vector<std::string> ScenarioService::registry_names() const {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads report a registry that can't be read instead of throwing, and the
  // names gathered so far are returned.
  fs::directory_iterator it(projects_->registry(), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(text::to_valid_utf8(it->path().filename().string()));
  }
  return out;
}

// Writes the whole record, not a change to it. A caller that loads, edits and saves must hold
// lock_scenario from before the load, or a save made in between is overwritten.
void ScenarioService::save_scenario(const Scenario& scenario) const {
  const std::string& project =
      scenario.folder_project_id.empty() ? scenario.base_project_id : scenario.folder_project_id;
  fs::path folder = project_store::project_data_dir(*projects_, project) / "scenarios" / scenario.id;
  std::error_code ec;
  // Makes the folder on a first save; one that already exists is no error.
  fs::create_directories(folder, ec);
  if (ec) throw ApiError::io(ec);
  try {
    files::write_file_atomically(folder / "scenario.json", write_scenario_document(scenario));
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
}

project_store::ProjectRecordLock ScenarioService::lock_scenario(const std::string& scenario_id) const {
  // The store's table of record locks, under keys no project id takes.
  return projects_->lock_record("scenario/" + scenario_id);
}

// An id doesn't tell its project, so each registry folder is tried in turn and the first that
// holds the record wins. Unlike the lists, which skip a record that doesn't parse, this stops with
// an internal error.
Scenario ScenarioService::load_scenario(const std::string& scenario_id) const {
  auto not_found = [&] { return ApiError::not_found("Scenario " + scenario_id + " not found"); };
  // Checked before the id becomes part of a path, so text such as "../x" is answered as not found
  // without touching the disk.
  if (!is_canonical_uuid_v4(scenario_id)) throw not_found();
  std::error_code ec;
  fs::directory_iterator it(projects_->registry(), ec);
  if (ec) throw not_found();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string project = text::to_valid_utf8(it->path().filename().string());
    try {
      if (auto s = read_scenario_in(it->path() / "scenarios" / scenario_id, project)) {
        settle_running_status(*s);
        return *s;
      }
    } catch (const JsonError& e) {
      throw ApiError::internal("Corrupt scenario: " + e.text());
    }
  }
  throw not_found();
}

std::vector<Scenario> ScenarioService::list_project_scenarios(const std::string& project_id) const {
  std::vector<Scenario> out;
  // Folder trouble gives an empty list from here on, so listing the whole registry goes on past a
  // name that has no scenarios.
  if (names_nothing(project_id)) return out;
  fs::path folder;
  try {
    folder = project_store::project_data_path(*projects_, project_id) / "scenarios";
  } catch (const std::exception&) {
    return out;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // With the id check in read_scenario_in, this means a listed scenario has a canonical UUID as
    // its id and a folder of that very name.
    if (!is_canonical_uuid_v4(it->path().filename().string())) continue;
    try {
      if (auto s = read_scenario_in(it->path(), project_id)) {
        settle_running_status(*s);
        out.push_back(std::move(*s));
      }
    } catch (const JsonError&) {
      // A record that cannot be read is left out of every list.
    }
  }
  std::stable_sort(out.begin(), out.end(), newer);
  return out;
}

std::vector<ScenarioView> ScenarioService::list_scenarios(const std::optional<std::string>& project_id,
                                                          const std::optional<std::string>& scenario_type) const {
  std::vector<std::string> ids = project_id ? std::vector<std::string>{*project_id} : registry_names();
  std::vector<Scenario> all;
  for (const auto& id : ids) {
    auto list = list_project_scenarios(id);
    // An empty type filters nothing, just like no type at all.
    for (auto& s : list)
      if (!scenario_type || scenario_type->empty() || s.scenario_type == *scenario_type) all.push_back(std::move(s));
  }
  // Each project's list arrives sorted, but joining several breaks the order, so the whole is
  // sorted again.
  std::stable_sort(all.begin(), all.end(), [](const Scenario& a, const Scenario& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.name < b.name;  // bytes: upper case before lower case
  });
  std::vector<ScenarioView> out;
  out.reserve(all.size());
  for (auto& s : all) {
    // Copied first because the braces are evaluated left to right: by the time the second element
    // is built, `s` has been moved from.
    std::string id = s.id;
    out.push_back({std::move(s), {std::move(id)}});
  }
  return out;
}

ScenarioView ScenarioService::get_scenario_view(const std::string& scenario_id) const {
  Scenario s = load_scenario(scenario_id);
  std::string id = s.id;
  return {std::move(s), {std::move(id)}};
}

// Picks the project as save_scenario does, which keeps the output beside the record's own
// scenario.json.
fs::path ScenarioService::scenario_output_dir(const Scenario& scenario) const {
  const std::string& project =
      scenario.folder_project_id.empty() ? scenario.base_project_id : scenario.folder_project_id;
  return project_store::project_data_dir(*projects_, project) / "scenarios" / scenario.id / "output";
}

fs::path ScenarioService::scenario_files_dir(const Scenario& scenario) const {
  const std::string& project =
      scenario.folder_project_id.empty() ? scenario.base_project_id : scenario.folder_project_id;
  return project_store::project_data_dir(*projects_, project) / "scenarios" / scenario.id / "files";
}

// Takes a scenario back to a draft without results, as after an edit that makes its last run
// outdated. The output folder is deleted at once, but the fields change only in memory, so the
// caller must save the record afterwards. The files folder stays.
void ScenarioService::reset_scenario_run(Scenario& scenario) const {
  scenario.status = "draft";
  scenario.last_run_status.reset();
  fs::path output = scenario_output_dir(scenario);
  files::remove_tree(output);
  scenario.last_output_path.reset();
}

}  // namespace qm::scenarios
