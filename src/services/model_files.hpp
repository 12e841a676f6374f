// Checks of one model file's text for the model-file validate route, and the
// leading-number reader the checks share.
#pragma once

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

}  // namespace qm
