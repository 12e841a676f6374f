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

#include "util/json.hpp"

namespace qm {

// The leading number of the first word ("1d" -> 1, ".5" -> 0.5), finite only.
std::optional<double> parse_leading_number(std::string_view text);
// The validate answer {filename, valid, warnings, errors} for a file's text:
// the pre-run syntax checks of the command lines, and "File is empty" as a
// warning for a text of blanks only (blank_model_file_needs_warning).
Json validate_model_file_text(const std::string& filename, std::string_view text);

// Model files larger than this are not read whole (for the editor, the
// validate route or an output preset): 64 MiB.
inline constexpr std::uintmax_t k_model_file_limit = 64ull * 1024 * 1024;
// Refuses a file larger than the limit with ApiError::payload_too_large
// (413) naming both sizes. A file whose size cannot be read passes: its read
// reports the failure.
void require_model_file_size(const std::filesystem::path& path);

}  // namespace qm
