// The start-up sweep of the temporaries our atomic writes leave behind when
// the process is killed between a write and its rename. It asks the process
// module whether a temporary's writer still runs.
#include <chrono>
#include <system_error>

#include "platform/process.hpp"
#include "util/files.hpp"

namespace qm::platform {

namespace fs = std::filesystem;

namespace {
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
      if (depth > 0) removed += remove_stale_temporaries(entry, depth - 1, started);
      continue;
    }
    if (st.type() != fs::file_type::regular) continue;
    auto writer = files::temporary_writer(entry.filename().string());
    if (!writer || !is_stale_temporary(*writer, entry, started)) continue;
    if (fs::remove(entry, st_ec)) ++removed;
  }
  return removed;
}

}  // namespace qm::platform
