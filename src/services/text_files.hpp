// Reading and writing the files of a project for the services: a file-system
// failure or bytes that are not UTF-8 become the API's io errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The whole file; a file-system failure is an io error with its system error.
std::string read_file_or_io_error(const std::filesystem::path& path);

// files::write_file_atomically; a file-system failure is an io error with its
// system error.
void write_file_or_io_error(const std::filesystem::path& path, std::string_view bytes);

// Refuses text that is not UTF-8 with the io error
// "stream did not contain valid UTF-8".
void require_utf8(std::string_view text);

// Refuses the bytes of a model file given by the user (an upload, a
// scenario's replacement) when they are not UTF-8 text (a binary file, or
// UTF-16): BadRequest "<name> is not UTF-8 text; model files are text.".
void require_model_text(std::string_view name, std::string_view bytes);

// The file's text when it can be read and is UTF-8, otherwise nothing.
std::optional<std::string> try_read_utf8_file(const std::filesystem::path& path);

}  // namespace qm
