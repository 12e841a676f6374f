/*
 * Turns a project record into the set of paths and names a run works with. The overload that takes
 * an id loads the record and passes it to the one that takes a record, which settles the model
 * folder first because the default .rvi is looked up there, and the stem last because it comes
 * from the chosen .rvi. A separate helper picks the folder that results are read from.
 */
#include "services/model_location.hpp"

#include <algorithm>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/results_folder.hpp"
#include "util/text.hpp"

namespace qm {

namespace fs = std::filesystem;

const std::string& ModelLocation::require_stem() const {
  if (!stem) throw ApiError::bad_request("No .rvi file found for this project");
  return *stem;
}

std::string model_stem_for(const std::string& rvi_name) {
  std::string n = rvi_name;
  // Backslashes count as separators on every platform, so "sub\basin.v2.rvi" gives the stem
  // "basin.v2".
  std::replace(n.begin(), n.end(), '\\', '/');
  fs::path last = fs::path(n).filename();
  std::string s = last.string();
  if (s.empty() || s == "." || s == "..") return "model";
  std::string stem = last.stem().string();
  return stem.empty() ? "model" : text::to_valid_utf8(stem);
}

ModelLocation locate_model(const project_store::Project& project) {
  if (!project.workspace_path) throw ApiError::bad_request("Project has no workspace path");
  ModelLocation loc;
  loc.project_id = project.id;
  loc.workspace = fs::path(*project.workspace_path);
  loc.model_dir = project_store::model_dir_for_workspace(loc.workspace, project.managed_workspace == true);
  loc.output_dir = loc.workspace / "output";
  if (project.primary_rvi) {
    loc.primary_rvi = project.primary_rvi;
    loc.primary_rvi_chosen = true;
  } else {
    loc.primary_rvi = project_store::default_rvi_file(loc.model_dir);
  }
  if (loc.primary_rvi) loc.stem = model_stem_for(*loc.primary_rvi);
  return loc;
}

ModelLocation locate_model(const project_store::ProjectStore& store, const std::string& project_id) {
  return locate_model(project_store::load_project(store, project_id));
}

std::optional<ModelLocation> locate_model_or_none(const project_store::ProjectStore& store,
                                                  const std::string& project_id) {
  // Every failure becomes nothing, including one from loading the record, so a caller cannot tell
  // the causes apart.
  try {
    return locate_model(store, project_id);
  } catch (...) {
    return std::nullopt;
  }
}

std::filesystem::path results_folder(const std::filesystem::path& output_dir) {
  std::error_code ec;
  std::filesystem::path previous = output_dir / ".previous";
  // While the marker stands in ".previous", that folder is returned instead of the output folder.
  // A failed check counts as no marker.
  if (std::filesystem::exists(previous / k_run_in_progress_marker, ec)) return previous;
  return output_dir;
}

}  // namespace qm
