// The files of a run's output folder as the output routes list, read and
// download them.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/answer_buffers.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/encoding.hpp"
#include "services/results/internal.hpp"
#include "services/results/parallel.hpp"
#include "services/results/water_balance.hpp"
#include "services/results_folder.hpp"
#include "services/statistics.hpp"
#include "services/tabular.hpp"
#include "util/downsample.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/time.hpp"

namespace qm::results {

using namespace detail;

namespace {

// Gives the file's last write time with its zone offset. A time that can't be read gives an empty
// value instead of an exception, so one file that vanishes during a listing doesn't fail the whole
// answer.
std::optional<std::string> modified_of(const fs::path& p) {
  std::error_code ec;
  auto ft = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(ft);
  return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(sys), ZoneStyle::Offset);
}

// Reduces a requested name to its last path component, cutting at either kind of slash:
// "a/b\c.csv" becomes "c.csv". An empty result means the request is refused by output_file_path; a
// trailing slash, "." and ".." all end there.
std::string final_component(std::string_view requested) {
  std::string_view name = requested;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
    // "a/" has no final component
    return {};
  }
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return std::string(name);
}

}  // namespace

// The rule for which directory entries count as output, shared by the listing and by
// output_integrity so that both report the same files. is_regular_file follows links, so a link to
// a file gets past the first test and has to be judged by where it leads.
bool detail::is_served_output_entry(const fs::path& dir, const fs::directory_entry& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry.path(), ec)) return false;
  // Our own markers of a run's state are no output.
  const auto name = entry.path().filename();
  if (name == k_run_in_progress_marker || name == k_unsuccessful_run_marker) return false;
  // A plain file lies in the folder by definition and skips the path check. A link, or an entry
  // whose type can't be read, has to resolve inside the folder.
  if (!entry.is_symlink(ec) && !ec) return true;
  return files::is_inside(dir, entry.path());
}

// A folder that doesn't exist gives an empty list, while one that exists but can't be opened or
// read to its end throws. The folder is taken as given: served_output_dir is where its place in
// the workspace is checked.
std::vector<OutputFile> list_output_files(const fs::path& dir) {
  std::vector<OutputFile> items;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return items;
  fs::directory_iterator it(dir, ec);
  if (ec) throw ApiError::io(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw ApiError::io(ec);
    std::error_code e2;
    if (!is_served_output_entry(dir, *it)) continue;
    OutputFile item;
    item.filename = name_text(it->path());
    item.size = static_cast<std::uint64_t>(it->file_size(e2));
    item.modified = modified_of(it->path());
    item.path = text::to_valid_utf8(it->path().string());
    items.push_back(std::move(item));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check sees the error. Without this test a listing cut short would pass as complete.
  if (ec) throw ApiError::io(ec);
  // A stable order: by name.
  std::sort(items.begin(), items.end(),
            [](const OutputFile& a, const OutputFile& b) { return a.filename < b.filename; });
  return items;
}

fs::path detail::served_output_dir(const ModelLocation& model) {
  fs::path dir = run_output_dir(model);
  if (!files::is_inside(model.workspace, dir))
    throw ApiError::bad_request("The project's output folder leads outside the project.");
  return dir;
}

fs::path output_file_path(const ModelLocation& model, const std::string& filename) {
  fs::path dir = served_output_dir(model);
  std::string name = final_component(filename);
  if (name.empty()) throw ApiError::bad_request("Invalid filename");
  // The name is a single component by now, so the join can't climb out of the folder by itself;
  // what is left to check is a link.
  fs::path p = dir / name;
  // The model files' rule: a name that resolves (through a link) outside the folder is refused.
  if (!files::is_inside(dir, p)) throw ApiError::bad_request("Invalid filename");
  std::error_code ec;
  if (!fs::exists(p, ec) || ec) throw ApiError::not_found("File not found: " + text::to_valid_utf8(name));
  return p;
}

// Reads a file for preview. The size is tested before the read, so an oversized file is refused
// without being loaded. An entry that is not a regular file, such as a subfolder, counts as size 0
// and gives empty content.
OutputFileContent read_output_file(const ModelLocation& model, const std::string& filename) {
  fs::path p = output_file_path(model, filename);
  std::error_code ec;
  bool regular = fs::is_regular_file(p, ec);
  std::uintmax_t size = regular ? fs::file_size(p, ec) : 0;
  if (ec) throw ApiError::io(ec);
  if (regular && size > k_preview_limit)
    throw ApiError::bad_request("File is too large to preview (" + std::to_string(size / (1024 * 1024)) +
                                " MB; the limit is " + std::to_string(k_preview_limit / (1024 * 1024)) +
                                " MB). Download it instead.");
  std::string content;
  if (regular) {
    // When the reader gives no text, the content stays empty and the answer still carries the
    // name, size and time.
    if (auto t = try_read_utf8_file(p)) content = std::move(*t);
  }
  auto status = fs::status(p, ec);
  if (ec) throw ApiError::io(ec);
  (void)status;
  OutputFileContent out;
  out.filename = text::to_valid_utf8(p.filename().string());
  out.content = std::move(content);
  out.size = static_cast<std::uint64_t>(regular ? fs::file_size(p, ec) : 0);
  out.modified = modified_of(p);
  return out;
}

// Builds the download header with two names: an ASCII one for clients that read just filename, and
// the exact one percent-encoded in filename*. "é.csv" in UTF-8 gives "__.csv", one underscore per
// byte, and "%C3%A9.csv".
std::string content_disposition(std::string_view filename) {
  std::string plain;
  for (unsigned char c : filename) {
    // Control characters, quotes and backslashes are dropped because they could end the quoted
    // value or the header line early.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
    plain.push_back(c >= 0x80 ? '_' : static_cast<char>(c));
  }
  if (plain.empty()) plain = "download";
  std::string encoded;
  static const char* hex = "0123456789ABCDEF";
  std::string safe = text::to_valid_utf8(filename);
  for (unsigned char c : safe) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_' || c == '~') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      // The byte's high four bits, then its low four: 0xC3 gives "C" and "3".
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 15]);
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace qm::results
