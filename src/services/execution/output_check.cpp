#include "services/execution/output_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "error.hpp"
#include "platform/process.hpp"
#include "services/model_period.hpp"
#include "services/model_text.hpp"
#include "services/results.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::execution {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return text::to_valid_utf8(p.string()); }

std::string system_text(int err) { return std::strerror(err); }

std::string not_writable(const fs::path& dir, int err) {
  return "The output folder cannot be written (" + system_text(err) + "): " + path_text(dir) +
         ". Make the folder writable, or move the project to a disk that can be written, then run again.";
}

std::string disk_full(const fs::path& dir, std::uintmax_t free, std::uintmax_t needed) {
  return "The disk of the output folder is full: " + size_text(free) + " free, and the run needs about " +
         size_text(needed) + " (" + path_text(dir) + "). Free some space on that disk, then run again.";
}

// The message for a system error `err` that refused a write to the folder:
// a full disk (or quota) asks for space, any other refusal for a writable
// folder.
std::string refused(const fs::path& dir, int err) {
  if (disk_refusal(std::error_code(err, std::generic_category())) == DiskRefusal::Full)
    return disk_full(dir, 0, k_run_space_margin);
  return not_writable(dir, err);
}

// Writes and removes a small file in the folder: the one sure test that a
// run can write there (permissions, a read-only or full disk). Local file
// systems refuse the write itself on a full disk or quota (the space is
// reserved as it is written) and a network one at the latest when the file
// is closed: no flush to the disk is waited for.
int write_probe(const fs::path& dir) {
  const fs::path probe = dir / (".write-check.qm-" + std::to_string(platform::current_process_id()) + "-0000beef.tmp");
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = 0;
  const char byte = '\n';
  if (::write(fd, &byte, 1) != 1) err = errno == 0 ? ENOSPC : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  ::unlink(probe.c_str());
  return err;
}

std::uintmax_t folder_files_size(const fs::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2)) total += it->file_size(e2);
  }
  return total;
}

bool is_csv(const fs::path& p) {
  std::string name = p.filename().string();
  return name.size() > 4 && text::lower_ascii(name.substr(name.size() - 4)) == ".csv";
}

// The number of line ends of a file and whether it ends with one.
struct LineCount {
  std::uintmax_t lines = 0;
  bool ends_with_newline = false;
  std::uintmax_t size = 0;
};

// A descriptor closed at the end of its scope.
struct OpenFile {
  int fd = -1;
  explicit OpenFile(const fs::path& file) : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The file's size and whether it ends with a line end: its last byte alone
// is read.
std::optional<LineCount> file_end(const fs::path& file) {
  OpenFile f(file);
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::nullopt;
  LineCount c;
  c.size = static_cast<std::uintmax_t>(st.st_size);
  if (c.size == 0) return c;
  char last = 0;
  for (;;) {
    const ssize_t n = ::pread(f.fd, &last, 1, st.st_size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return std::nullopt;
    break;
  }
  c.ends_with_newline = last == '\n';
  return c;
}

std::optional<LineCount> count_lines(const fs::path& file) {
  OpenFile f(file);
  if (f.fd < 0) return std::nullopt;
  LineCount c;
  // 64 KiB at a time: a buffer the size of a whole hydrograph file costs
  // more in fresh pages than the reads it saves, at the end of every run.
  std::vector<char> buf(64 * 1024);
  char last = 0;
  for (;;) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    c.lines += static_cast<std::uintmax_t>(std::count(buf.data(), buf.data() + got, '\n'));
    last = buf[got - 1];
    c.size += got;
  }
  c.ends_with_newline = last == '\n';
  return c;
}

// The fewest hydrograph rows a complete run writes: one for the start and
// one per whole time step of the period (Raven rounds a part step up).
// None when the .rvi changes what is written per step.
std::optional<std::uintmax_t> expected_rows(const fs::path& model_dir, std::string_view stem) {
  auto text = files::try_read_file(model_dir / (std::string(stem) + ".rvi"));
  if (!text) return std::nullopt;
  bool rows_per_step = true;
  model_text::for_each_line(*text, [&](std::size_t, std::string_view line) {
    const auto w = model_text::words_of(line);
    if (w.empty() || model_text::is_comment(w)) return true;
    for (std::string_view c : {":OutputInterval", ":ForecastShift", ":WriteEnsimFormat"})
      if (text::iequals(w[0], c)) rows_per_step = false;
    return rows_per_step;
  });
  if (!rows_per_step) return std::nullopt;
  auto timing = parse_rvi_timing(*text);
  if (!timing) return std::nullopt;
  const Json& days = (*timing)["duration_days"];
  const Json& step = (*timing)["time_step"];
  if (!days.is_number() || !step.is_number()) return std::nullopt;
  const double d = days.get<double>(), dt = step.get<double>();
  if (!(d > 0) || !(dt > 0) || !std::isfinite(d / dt) || d / dt > 1e9) return std::nullopt;
  return static_cast<std::uintmax_t>(std::floor(d / dt + 1e-9)) + 1;
}

std::string count_text(std::uintmax_t n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

std::string incomplete(const std::string& what) {
  return "Raven's output is incomplete although Raven reported success: " + what +
         ". The disk may be full or the output folder not writable: free some space or make the folder writable, "
         "then run again.";
}

}  // namespace

std::string size_text(std::uintmax_t bytes) {
  char buf[64];
  if (bytes < 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.0f KB", std::ceil(static_cast<double>(bytes) / 1024.0));
  else if (bytes < 1024ull * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
  return buf;
}

std::optional<std::string> output_folder_problem(const fs::path& output_dir) {
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return refused(output_dir, ec.value());
  struct statvfs st {};
  if (::statvfs(output_dir.c_str(), &st) == 0) {
    const std::uintmax_t free = static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
    const std::uintmax_t needed = folder_files_size(output_dir) + k_run_space_margin;
    if ((st.f_flag & ST_RDONLY) != 0) return not_writable(output_dir, EROFS);
    if (free < needed) return disk_full(output_dir, free, needed);
  }
  if (int err = write_probe(output_dir)) return refused(output_dir, err);
  return std::nullopt;
}

std::optional<std::string> incomplete_output_problem(const fs::path& output_dir, const fs::path& model_dir,
                                                     std::string_view stem, fs::file_time_type started) {
  // The clock that stamps files is coarse: a margin keeps the run's own
  // first files counted as written during it.
  const auto since = started - std::chrono::seconds(2);
  auto written_in_run = [&](const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    return !ec && t >= since;
  };
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(output_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) names.push_back(it->path());
  }
  std::sort(names.begin(), names.end());
  for (const auto& p : names) {
    if (!is_csv(p) || !written_in_run(p)) continue;
    auto c = file_end(p);
    const std::string name = text::to_valid_utf8(p.filename().string());
    if (!c) return incomplete(name + " cannot be read");
    if (c->size == 0) return incomplete(name + " is empty");
    if (!c->ends_with_newline) return incomplete(name + " ends in the middle of a line");
  }
  auto hydrographs = results::find_hydrograph_file(output_dir);
  if (!hydrographs) return std::nullopt;
  const std::string name = text::to_valid_utf8(hydrographs->filename().string());
  if (!written_in_run(*hydrographs)) return incomplete(name + " is from an earlier run: this run wrote no hydrographs");
  auto rows = expected_rows(model_dir, stem);
  auto c = count_lines(*hydrographs);
  if (!rows || !c) return std::nullopt;
  const std::uintmax_t data_rows = c->lines > 0 ? c->lines - 1 : 0;  // the header line
  if (data_rows < *rows)
    return incomplete(name + " holds " + count_text(data_rows) + " of the " + count_text(*rows) +
                      " time steps of the simulated period");
  return std::nullopt;
}

}  // namespace qm::execution
