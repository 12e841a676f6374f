// What a run copy makes of a model folder's files, for those that compare a
// copy with its original (the copy itself: model_runner.hpp).
#pragma once

#include <filesystem>
#include <string>

namespace qm {

// The text a run copy of `model_dir` gives the model file whose bytes are
// `bytes` (file names that leave the folder made absolute): the bytes
// themselves when the copy keeps them.
std::string run_copy_text(const std::string& bytes, const std::filesystem::path& model_dir);
// The inverse for a model file of the copy that an edit may have changed
// since: each file name that the copy made absolute, where the original
// (`original`, the model folder's file) names it relative to the folder
// (../data/forcing.rvt), is written back as the original names it. Every
// other byte stays as the copy has it.
std::string run_copy_names_restored(const std::string& copy, const std::string& original,
                                    const std::filesystem::path& model_dir);
// Whether the run copy reads the file as a model file (and may rewrite it).
bool is_run_copy_model_file(const std::filesystem::path& name);

}  // namespace qm
