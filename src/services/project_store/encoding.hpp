// The JSON of the project area's answers: the one place that turns the
// project store's typed answers into what clients read (the written form of
// a record is the store's, services/project_store/record.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/project_store.hpp"
#include "util/json.hpp"

namespace qm::project_store {

// A project record as it is written.
Json project_json(const Project& project);
// [each record's JSON object with "app_copy" appended...]
Json project_list_json(const std::vector<ProjectListEntry>& entries);
// {"removed": true, "files_deleted", "folder"}: the answer of a removal;
// `folder` is the removed record's workspace_path (null when it had none).
Json project_removed_json(bool files_deleted, const std::optional<std::string>& folder);
// {"workspace_path", "model_dir", "model_dir_relative", "primary_rvi", "rvi_files"}
Json model_path_json(const ModelPathView& view);
// {"files": [{"filename", "size", "path"}...], "warnings", "primary_rvi",
// "primary_rvt", "project_stem", "rvi_files", "has_existing_model"}
Json project_model_inventory_json(const ProjectModelInventory& inventory);
// [{"file_type", "filename", "size", "modified_at"}...]
Json workspace_files_json(const std::vector<WorkspaceFile>& files);
// {"file_type", "filename", "content", "size"}
Json model_file_json(const ModelFile& file);
// The text json::dump(model_file_json(file)) gives, written directly (a model
// file of tens of MB costs one pass over its text).
std::string model_file_json_text(const ModelFile& file);
// {"uploaded", "files": [model_file_json...]}
Json model_upload_json(const std::vector<ModelFile>& files);
// {"preferences", "uses_project_overrides", "effective_preferences"}
Json project_preferences_json(const ProjectPreferences& preferences);

}  // namespace qm::project_store
