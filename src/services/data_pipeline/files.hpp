// Data files of a project named by the user: the guard on their names, the
// search through the project's folders, and the reading of a file's dated
// values. Shared by every service that reads an imported data file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/tabular.hpp"

namespace qm::project_store {

class ProjectStore;

}  // namespace qm::project_store

namespace qm::data_pipeline {

// One point of a series: a date-time without zone and a value; an absent
// value is a missing one.
struct DatedValue {
  tabular::CellTimestamp timestamp;
  std::optional<double> value;
  bool operator==(const DatedValue&) const = default;
};

// The longest data-file name, in characters; it is also held to
// files::k_max_name_bytes.
inline constexpr std::size_t k_max_data_file_name = 100;

// Whether `name` is one plain file-name component: not empty, valid UTF-8 of
// at most 100 characters and files::k_max_name_bytes bytes, without "/", "\", ":", "..", control characters,
// and not ending in a dot or white space.
bool is_plain_file_name(std::string_view name);

// The rule of every data route: the project's "data" and "input" (model)
// folders, where they exist, resolve (links followed) inside its workspace.
// BadRequest "The project's {name} folder leads outside the project."
// otherwise.
void require_data_folders_inside(const project_store::ProjectStore& store, const std::string& project_id);

// The existing regular file `name` in the workspace's data folder, the model
// folder, the workspace's input folder or the workspace itself, the first
// found. BadRequest "Invalid filename: directory components are not
// allowed." for a name that is not plain, BadRequest "Data file {} lies
// outside the project." for a file that resolves (links followed) outside its
// folder, NotFound "Data file {} not found" when none holds it; the project's
// own failures pass through.
std::filesystem::path resolve_data_file(const project_store::ProjectStore& store, const std::string& project_id,
                                        std::string_view name);

// The dated values of a data file, sorted by time (equal times keep the file
// order). The timestamp column is the one headed "timestamp" (ASCII case
// ignored), else the detected date source, else the first column; the value
// column the one headed "value", else the first numeric column. Rows without
// a readable date are left out. BadRequest "{path} has no value column" or
// "{name} has no rows with a readable date"; the reader's failures pass through.
std::vector<DatedValue> read_dated_values(const std::filesystem::path& path,
                                          std::optional<std::string_view> column = std::nullopt);

}  // namespace qm::data_pipeline
