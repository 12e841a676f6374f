// Checks of one model file's text for the model-file validate route, the
// leading-number reader the checks share, and the size limit of model files
// read whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace qm {

// The leading number of the first word ("1d" -> 1, ".5" -> 0.5), finite only.
std::optional<double> parse_leading_number(std::string_view text);

// Model files larger than this are not read whole (for the editor, the
// validate route or an output preset): 64 MiB.
inline constexpr std::uintmax_t k_model_file_limit = 64ull * 1024 * 1024;
// Refuses a file larger than the limit with ApiError::payload_too_large
// (413) naming both sizes. A file whose size cannot be read passes: its read
// reports the failure.
void require_model_file_size(const std::filesystem::path& path);
// The model files of a model folder as the editor lists them: the files
// directly in it (list_model_input_files), then those of its sub-folders as
// relative paths ("data_obs/flow.rvt"), sorted by bytes. Hidden folders, a
// top-level "output" folder and folders that resolve outside the model
// folder are not entered; the walk goes four folders deep and stops after
// k_model_tree_limit names.
std::vector<std::string> list_model_tree_files(const std::filesystem::path& model_dir);
inline constexpr std::size_t k_model_tree_limit = 5000;

// The same limit on a text about to be saved under `filename`.
void require_model_text_size(const std::string& filename, std::uintmax_t size);
// The largest body of a model-file save: a text of the read limit whose every
// byte JSON escapes to two (CRLF line ends, tabs), and the keys around it.
inline constexpr std::uintmax_t k_model_file_save_body_limit = 2 * k_model_file_limit + 64 * 1024;

}  // namespace qm
