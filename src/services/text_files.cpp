/*
 * Wraps the file and UTF-8 helpers so that a file-system exception reaches the services as an
 * ApiError that carries the system's error code. The two checks return normally or throw, while
 * the optional reader reports failure by an empty result.
 */
#include "services/text_files.hpp"

#include "error.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm {

std::string read_file_or_io_error(const std::filesystem::path& path) {
  try {
    return files::read_file(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
}

void write_file_or_io_error(const std::filesystem::path& path, std::string_view bytes) {
  try {
    files::write_file_atomically(path, bytes);
  } catch (const std::filesystem::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
}

void require_utf8(std::string_view text) {
  if (!text::is_valid_utf8(text)) throw ApiError::io("stream did not contain valid UTF-8");
}

void require_model_text(std::string_view name, std::string_view bytes) {
  if (!text::is_valid_utf8(bytes))
    throw ApiError::bad_request(text::to_valid_utf8(name) + " is not UTF-8 text; model files are text.");
}

std::optional<std::string> try_read_utf8_file(const std::filesystem::path& path) {
  auto text = files::try_read_file(path);
  // A failed read and bytes that are not UTF-8 give the same empty result; the caller cannot tell
  // them apart.
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace qm
