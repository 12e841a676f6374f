// Which folder holds a project's results: a run under way writes partial
// files into the output folder, and the last good run's files wait in
// output/.previous until it has completed.
#pragma once

#include <filesystem>
#include <string>

namespace qm {

// In output/.previous while a run is under way: the run's id and how many
// files it moved there, so that the results are read beside them and a
// start-up after a crash knows whose files the output folder holds.
inline constexpr const char* k_run_in_progress_marker = ".run-in-progress";

// The folder whose files are the results of the run whose output is in
// `output_dir`: the folder itself, or while a run is under way its .previous
// (the last good run's files; none for a first run).
std::filesystem::path results_folder(const std::filesystem::path& output_dir);

namespace project_store {
class ProjectStore;
// results_folder of project_output_dir.
std::filesystem::path project_results_dir(const ProjectStore& store, const std::string& project_id);
}  // namespace project_store

}  // namespace qm
