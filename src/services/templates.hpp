// The built-in model templates, their starter files and the example model.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace qm::project_store {

class ProjectStore;

}  // namespace qm::project_store

namespace qm::templates {

// The embedded model_files.json, parsed anew on every call (a leading
// byte-order mark is skipped). Throws ApiError (Internal, Json).
Json load_model_files_catalog();
// Parses a model_files.json text (the loader's rules). Throws ApiError Json.
Json parse_model_files_catalog(std::string_view text);

// One built-in template: its model and the process choices of its
// :HydrologicProcesses block.
struct ModelTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::string model_type;
  std::string evaporation;
  std::string soil_model;
  std::string snow_balance;
  std::string infiltration;
  std::string percolation;
  std::string baseflow;
};

// [hbv_ec, gr4j, hmets]; built anew on every call.
std::vector<ModelTemplate> template_catalogue();
// The catalogue entry whose id is exactly `template_id`.
std::optional<ModelTemplate> find_template(std::string_view template_id);

// The id of the template that a free-text model type names, or none.
std::optional<std::string> template_id_for_model_type(std::string_view model_type);

// Every "{{CREATION_DATE}}" replaced by `date`.
std::string fill_creation_date(std::string_view text, std::string_view date);
// The value of the first ":<command>" line replaced by `value`.
std::string replace_rvi_command_value(std::string_view text, std::string_view command, std::string_view value);
// The .rvi's :StartDate date and :Duration from the first forcing record
// header of the .rvt.
std::string align_period_with_forcing(std::string_view rvi, std::string_view rvt);
// The seven-line :HydrologicProcesses block of a catalogue entry.
std::string template_process_block(const ModelTemplate& entry);
// The "# Global Parameters" block (and the template's table) added to the .rvp.
std::string template_parameter_block(std::string_view template_id);
// The .rvp text with the parameter block inserted before its last ":End" line.
std::string insert_parameter_block(std::string_view rvp, std::string_view block);

// Writes the template's starter model into `folder`; returns the file names
// written in order. Throws ApiError.
std::vector<std::string> create_model_from_template(const std::string& template_id, const std::filesystem::path& folder,
                                                    const std::optional<std::string>& name);

// Copies the model files a template would replace into the project's
// backups folder (registry/<id>/backups/<%Y%m%d-%H%M%S>); returns that folder,
// or none when there was nothing to copy. Throws ApiError Io.
std::optional<std::filesystem::path> backup_template_targets(const project_store::ProjectStore& store,
                                                             const std::string& project_id,
                                                             const std::filesystem::path& model_dir);

// The files a template wrote into a project's model folder, in order.
struct AppliedTemplate {
  std::vector<std::string> written;
  std::string template_id;
};
// Throws ApiError.
AppliedTemplate apply_template_to_project(const project_store::ProjectStore& store, const std::string& template_id,
                                          const std::string& project_id);

// The installed example model folder under the resource folder (it may not
// exist).
std::filesystem::path find_example_project_dir(const std::filesystem::path& resource_dir);

}  // namespace qm::templates
