// Where a project's model lives: the workspace, the model folder, the folder
// a run writes to, the primary .rvi and its stem. Made once per request or
// run from one read of the project record and passed down to the pre-run
// checks, the runner, the parameter snapshot and the scoring.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qm::project_store {
class ProjectStore;
struct Project;
}  // namespace qm::project_store

namespace qm {

struct ModelLocation {
  std::string project_id;
  std::filesystem::path workspace;   // the record's workspace_path
  std::filesystem::path model_dir;   // workspace/input or the workspace itself
  std::filesystem::path output_dir;  // workspace/output, where a run writes
  // The record's primary_rvi, else the model folder's default .rvi; none
  // when the folder holds no .rvi.
  std::optional<std::string> primary_rvi;
  // True when primary_rvi is the record's own choice (not the default).
  bool primary_rvi_chosen = false;
  // The primary .rvi's name without its last extension ("model" for a name
  // without one); none without a primary .rvi.
  std::optional<std::string> stem;

  // The stem; BadRequest "No .rvi file found for this project" without one.
  const std::string& require_stem() const;
};

// One read of the record. NotFound for an unknown project, BadRequest
// "Project has no workspace path".
ModelLocation locate_model(const project_store::ProjectStore& store, const std::string& project_id);
// The same from a record already read.
ModelLocation locate_model(const project_store::Project& project);
// The model of the project, or nothing when it cannot be located.
std::optional<ModelLocation> locate_model_or_none(const project_store::ProjectStore& store,
                                                  const std::string& project_id);

// The stem Raven is given for a primary .rvi name (its file name without the
// last extension; "model" when that leaves nothing).
std::string model_stem_for(const std::string& rvi_name);

}  // namespace qm
