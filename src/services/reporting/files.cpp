// The report files of each project: plain files in registry/<id>/reports,
// found afresh at every request; no index is kept beside them.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "services/reporting/internal.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qm::reporting {

namespace fs = std::filesystem;

// Finds, lists, resolves and deletes report files, all on top of one scan. collect_report_paths
// walks the reports folder of one project or of every listed project and keeps the regular files
// whose extension report_format_of knows. list_report_files adds size and times to them,
// resolve_report_file matches a bare name against them, and delete_report_file removes what was
// resolved. Extensions are compared exactly, so "a.PDF" has no format, and neither has a name
// whose last dot comes first.
std::optional<ReportFormat> report_format_of(std::string_view filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = filename.substr(dot + 1);
  if (extension == "pdf") return ReportFormat::Pdf;
  if (extension == "docx") return ReportFormat::Docx;
  if (extension == "pptx") return ReportFormat::Pptx;
  if (extension == "md") return ReportFormat::Markdown;
  return std::nullopt;
}

std::string_view content_type_of(ReportFormat format) {
  switch (format) {
    case ReportFormat::Pdf:
      return "application/pdf";
    case ReportFormat::Docx:
      return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    case ReportFormat::Pptx:
      return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    case ReportFormat::Markdown:
      return "text/markdown; charset=utf-8";
  }
  return "application/octet-stream";
}

std::vector<fs::path> collect_report_paths(const project_store::ProjectStore& store,
                                           const std::optional<std::string>& project_id) {
  std::vector<std::string> ids;
  if (project_id) {
    ids.push_back(*project_id);
  } else {
    for (const auto& p : project_store::list_projects(store)) ids.push_back(p.id);
  }
  std::vector<fs::path> paths;
  for (const auto& id : ids) {
    const fs::path folder = project_store::project_data_dir(store, id) / "reports";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A project without a reports folder just has no reports; any other error ends the whole scan.
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) throw ApiError::io(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw ApiError::io(ec);
      // The link itself is looked at, not its target, so a symbolic link to a report is skipped.
      const auto type = it->symlink_status(ec).type();
      if (ec) throw ApiError::io(ec);
      if (type != fs::file_type::regular) continue;
      if (!report_format_of(it->path().filename().string())) continue;
      paths.push_back(it->path());
    }
    // A directory iterator that reports an error becomes the end iterator. A failed increment thus
    // leaves the loop and is caught here, instead of passing for the end of the folder.
    if (ec) throw ApiError::io(ec);
  }
  return paths;
}

namespace {

Timestamp timestamp_of(const struct statx_timestamp& t) {
  return Timestamp(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace

std::vector<ReportFileEntry> list_report_files(const project_store::ProjectStore& store,
                                               const std::optional<std::string>& project_id) {
  std::vector<ReportFileEntry> entries;
  for (const auto& path : collect_report_paths(store, project_id)) {
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0)
      throw ApiError::io(std::error_code(errno, std::generic_category()));
    ReportFileEntry e;
    const std::string name = path.filename().string();
    // A file name may hold any bytes while JSON text must be valid UTF-8, so only the listed name
    // is converted; the format is read from the raw one.
    e.filename = qm::text::to_valid_utf8(name);
    e.size = static_cast<std::uint64_t>(info.stx_size);
    e.modified = format_rfc3339(timestamp_of(info.stx_mtime), ZoneStyle::Offset);
    // Not every file system records a creation time. The mask says whether it was filled in; if
    // not, the modification time stands in.
    e.created =
        (info.stx_mask & STATX_BTIME) ? format_rfc3339(timestamp_of(info.stx_btime), ZoneStyle::Offset) : e.modified;
    // The scan kept only names that have a format, so there is a value to read.
    e.format = *report_format_of(name);
    entries.push_back(std::move(e));
  }
  // Newest first by the written time; entries with equal texts keep the scan order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ReportFileEntry& a, const ReportFileEntry& b) { return a.modified > b.modified; });
  return entries;
}

ReportFile resolve_report_file(const project_store::ProjectStore& store, const std::string& filename) {
  for (char c : filename) {
    // Plain char may be signed: the UTF-8 byte 0xC3 would then be negative and count as below
    // 0x20, so accented names would be refused.
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F)
      throw ApiError::bad_request("Invalid report filename.");
  }
  if (!filename.empty() && filename.front() == '.') throw ApiError::bad_request("Invalid report filename.");
  const auto format = report_format_of(filename);
  if (!format) throw ApiError::bad_request("Invalid report format.");
  // The path comes from the scan and is not put together from the given text. If two projects hold
  // the same name, the first in scan order is taken.
  for (auto& path : collect_report_paths(store, std::nullopt))
    if (path.filename().string() == filename) return {std::move(path), *format};
  throw ApiError::not_found("Report " + filename + " not found.");
}

ReportFile delete_report_file(const project_store::ProjectStore& store, const std::string& filename) {
  ReportFile file = resolve_report_file(store, filename);
  std::error_code ec;
  // A file that vanished after it was resolved is no error: remove returns false and leaves `ec`
  // clear.
  fs::remove(file.path, ec);
  if (ec) throw ApiError::io(ec);
  return file;
}

}  // namespace qm::reporting
