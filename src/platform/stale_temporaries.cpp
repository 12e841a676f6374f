// The start-up sweep of the temporaries our atomic writes leave behind when
// the process is killed between a write and its rename (and the temporary
// that the zip library makes beside one of ours while it writes a document),
// and of the folders a scenario batch swaps its output through. It asks the
// process module whether a temporary's writer still runs.
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"
#include "util/files.hpp"

namespace qm::platform {

namespace fs = std::filesystem;

namespace {

// The writer of one of our temporaries, or of the zip library's temporary
// beside it: the library writes "<our temporary>.XXXXXX" (six letters or
// digits) and renames it onto ours when it closes the archive.
std::optional<long> writer_of(std::string_view name) {
  if (auto writer = files::temporary_writer(name)) return writer;
  constexpr std::size_t k_suffix = 7;  // ".XXXXXX"
  if (name.size() <= k_suffix || name[name.size() - k_suffix] != '.') return std::nullopt;
  for (char c : name.substr(name.size() - k_suffix + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  return files::temporary_writer(name.substr(0, name.size() - k_suffix));
}

// A scenario batch builds its output in scenarios/<id>/output.new-<job> and
// swaps it in through output.old-<job>; a process killed in between leaves
// them. Before any batch runs, the old output goes back when the output
// folder is missing (the swap was cut between its two renames), and is
// removed otherwise; a new one that was not swapped in is removed. Returns
// whether the folder was one of them.
bool sweep_batch_output_folder(const fs::path& entry, std::size_t& removed) {
  const std::string name = entry.filename().string();
  const bool old_output = name.starts_with("output.old-");
  if (!old_output && !name.starts_with("output.new-")) return false;
  if (entry.parent_path().parent_path().filename() != "scenarios") return false;
  std::error_code ec;
  const fs::path output = entry.parent_path() / "output";
  if (old_output && !fs::exists(fs::symlink_status(output, ec))) {
    fs::rename(entry, output, ec);
    if (!ec) return true;
  }
  if (files::remove_tree(entry)) ++removed;
  return true;
}

bool is_stale_temporary(long writer, const fs::path& path, fs::file_time_type started) {
  if (writer == static_cast<long>(current_process_id())) {
    // Ours only when written since this process started; the margin covers
    // the coarse clock that stamps files.
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    return !ec && written < started - std::chrono::seconds(1);
  }
  return !process_exists(writer);
}
}  // namespace

std::size_t remove_stale_temporaries(const fs::path& folder, int depth, fs::file_time_type started) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    std::error_code st_ec;
    auto st = fs::symlink_status(entry, st_ec);
    if (st_ec) continue;
    if (st.type() == fs::file_type::directory) {
      if (sweep_batch_output_folder(entry, removed)) continue;
      if (depth > 0) removed += remove_stale_temporaries(entry, depth - 1, started);
      continue;
    }
    if (st.type() != fs::file_type::regular) continue;
    auto writer = writer_of(entry.filename().string());
    if (!writer || !is_stale_temporary(*writer, entry, started)) continue;
    if (fs::remove(entry, st_ec)) ++removed;
  }
  return removed;
}

}  // namespace qm::platform
