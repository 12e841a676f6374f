// The built-in model templates, their starter files and the example model.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace qm {

class ProjectStore;

// The id of the template that a free-text model type names, or none.
std::optional<std::string> template_id_for_model_type(std::string_view model_type);

// Writes the template's starter model into `folder`; returns the file names
// written in order. Throws ApiError.
std::vector<std::string> create_model_from_template(const std::string& template_id,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::string>& name);

// {"written": [...], "template_id": ...}. Throws ApiError.
Json apply_template_to_project(const ProjectStore& store, const std::string& template_id,
                               const std::string& project_id);

// The installed example model folder under the resource folder (it may not
// exist).
std::filesystem::path find_example_project_dir(const std::filesystem::path& resource_dir);

}  // namespace qm
