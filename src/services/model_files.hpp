// Checks of one model file's text for the model-file validate route: the
// command lines whose values Raven refuses at once (:Duration, :TimeStep,
// :StartDate, :EndDate).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.hpp"

namespace qm {

// A command line: the name after ":" up to the first blank, and the rest of
// the line trimmed and stripped of surrounding quotes and commas. None for
// blank lines, comments and lines that do not start with ":".
std::optional<std::pair<std::string, std::string>> parse_model_command(std::string_view line);
// The leading number of the first word ("1d" -> 1, ".5" -> 0.5), finite only.
std::optional<double> parse_leading_number(std::string_view text);
// Appends one issue {severity "error", category "syntax", message, file,
// line, suggestion null} to `errors` for each malformed command line.
void check_model_file_syntax(const std::string& file_label, std::string_view text, Json& errors);

// The validate answer {filename, valid, warnings, errors} for a file's text.
Json validate_model_file_text(const std::string& filename, std::string_view text);

}  // namespace qm
