/*
 * Reads leading numbers, enforces the size limit on model files, and lists the model files of a
 * folder tree. The two size checks refuse by throwing, one for a file on disk before it is read
 * and one for a text before it is saved. The tree listing takes the top folder's names from the
 * project store, then walks the sub-folders and asks the store for the names in each one it
 * accepts. Nothing is shared between calls.
 */
#include "services/model_files.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "error.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm {

// Takes the longest run of digits and dots after an optional sign, then converts it strictly. "1d"
// gives the prefix "1" and so 1, "-.5" gives -0.5, and "1e5" stops at the "e" and gives 1. "1.2.3"
// has two dots and "-" has no digit, so both give nothing.
std::optional<double> parse_leading_number(std::string_view text) {
  std::string_view word = text::first_word(text);
  if (word.empty()) return std::nullopt;
  char c0 = word[0];
  if (!((c0 >= '0' && c0 <= '9') || c0 == '.' || c0 == '+' || c0 == '-')) return std::nullopt;
  std::size_t n = 1;
  while (n < word.size() && ((word[n] >= '0' && word[n] <= '9') || word[n] == '.')) ++n;
  std::string_view prefix = word.substr(0, n);
  std::string_view body = prefix;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  std::size_t dots = 0, digits = 0;
  for (char c : body) (c == '.' ? dots : digits)++;
  if (digits == 0 || dots > 1) return std::nullopt;
  // std::from_chars accepts a leading minus but not a plus, so the plus is dropped here.
  std::string_view num = prefix[0] == '+' ? prefix.substr(1) : prefix;
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != num.data() + num.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void require_model_file_size(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size <= k_model_file_limit) return;
  throw ApiError::payload_too_large("Model file is too large: " + std::filesystem::path(path).filename().string() +
                                    " has " + std::to_string(size) + " bytes; model files are read up to " +
                                    std::to_string(k_model_file_limit) + " bytes (64 MiB)");
}

void require_model_text_size(const std::string& filename, std::uintmax_t size) {
  if (size <= k_model_file_limit) return;
  throw ApiError::payload_too_large("Model file is too large: " + std::filesystem::path(filename).filename().string() +
                                    " would have " + std::to_string(size) + " bytes; model files are saved up to " +
                                    std::to_string(k_model_file_limit) + " bytes (64 MiB)");
}

std::vector<std::string> list_model_tree_files(const std::filesystem::path& model_dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names = project_store::list_model_input_files(model_dir);
  std::vector<std::string> nested;
  std::error_code ec;
  fs::recursive_directory_iterator it(
      model_dir, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied, ec);
  // The limit is tested between folders, so one large folder can overshoot it; the resize after
  // the loop cuts the excess. An error while stepping ends the walk and keeps the names found so
  // far.
  for (fs::recursive_directory_iterator end; !ec && it != end && nested.size() < k_model_tree_limit; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_directory(sec) || sec) continue;
    const std::string name = it->path().filename().string();
    const bool skipped = name.empty() || name[0] == '.' || (it.depth() == 0 && text::lower_ascii(name) == "output") ||
                         !files::is_inside(model_dir, it->path());
    // Depth counts from 0 for folders directly in the model folder, so a folder at depth 3 still
    // has its files listed but is not entered.
    if (skipped || it.depth() >= 3) it.disable_recursion_pending();
    if (skipped) continue;
    const std::string folder = it->path().lexically_relative(model_dir).generic_string();
    if (text::to_valid_utf8(folder) != folder) continue;
    for (auto& n : project_store::list_model_input_files(it->path())) nested.push_back(folder + "/" + n);
  }
  if (nested.size() > k_model_tree_limit) nested.resize(k_model_tree_limit);
  std::sort(nested.begin(), nested.end());
  names.insert(names.end(), nested.begin(), nested.end());
  return names;
}

}  // namespace qm
