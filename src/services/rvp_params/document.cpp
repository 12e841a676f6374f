// A .rvp document: its lines loaded, rendered and saved, and the .rvp a
// model folder holds.
#include <algorithm>
#include <system_error>

#include "error.hpp"
#include "services/rvp_params.hpp"
#include "services/rvp_params/internal.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::rvp_params {

namespace fs = std::filesystem;
using text::iequals;

std::string detail::file_label(const RvpDocument& doc) {
  auto name = doc.path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return "rvp";
  return name;
}

RvpDocument rvp_document_from_text(fs::path path, std::string_view text) {
  RvpDocument doc;
  doc.path = std::move(path);
  // One CRLF anywhere makes CRLF the ending for lines added later. Existing lines keep their own,
  // so a file with mixed endings renders back as it was.
  doc.line_ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      // A last line with no newline gets an empty ending, so "a\r\nb" becomes the lines a and b
      // with the endings CRLF and none. A text that does end in a newline adds no empty line after
      // it.
      doc.lines.emplace_back(text.substr(pos));
      doc.endings.emplace_back();
      break;
    }
    std::size_t end = nl;
    bool cr = end > pos && text[end - 1] == '\r';
    if (cr) --end;
    doc.lines.emplace_back(text.substr(pos, end - pos));
    doc.endings.emplace_back(cr ? "\r\n" : "\n");
    pos = nl + 1;
  }
  return doc;
}

RvpDocument load_rvp_document(const fs::path& path) {
  std::string text;
  try {
    text = files::read_file(path);
  } catch (...) {
    throw to_api_error(std::current_exception());
  }
  require_utf8(text);
  return rvp_document_from_text(path, text);
}

std::string render_rvp_document(const RvpDocument& doc) {
  std::size_t total = 0;
  // Two bytes a line is room for the longest ending, CRLF.
  for (const auto& l : doc.lines) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    out += doc.lines[i];
    out += i < doc.endings.size() ? doc.endings[i] : doc.line_ending;
  }
  return out;
}

void save_rvp_document(const RvpDocument& doc) {
  try {
    files::write_file_atomically(doc.path, render_rvp_document(doc));
  } catch (...) {
    throw to_api_error(std::current_exception());
  }
}

void insert_rvp_lines(RvpDocument& doc, std::size_t at, const std::vector<std::string>& new_lines) {
  if (new_lines.empty()) return;
  // Give every existing line an explicit ending first.
  while (doc.endings.size() < doc.lines.size()) doc.endings.push_back(doc.line_ending);
  // From here on lines and endings have the same length, which the inserts below need to keep each
  // ending beside its line.
  doc.endings.resize(doc.lines.size());
  at = std::min(at, doc.lines.size());
  std::vector<std::string> endings(new_lines.size(), doc.line_ending);
  // Appending after an unterminated last line: that line gets an ending and the last new line goes
  // without. Adding c to "a\nb" gives "a\nb\nc", still with no final newline.
  if (at == doc.lines.size() && at > 0 && doc.endings[at - 1].empty()) {
    doc.endings[at - 1] = doc.line_ending;
    endings.back().clear();
  }
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), new_lines.begin(), new_lines.end());
  doc.endings.insert(doc.endings.begin() + static_cast<std::ptrdiff_t>(at), endings.begin(), endings.end());
}

std::optional<fs::path> find_rvp_file(const fs::path& model_dir, std::optional<std::string_view> stem) {
  std::error_code ec;
  if (stem && !stem->empty()) {
    // Only the last path component of the stem counts, and its extension is swapped, so
    // "basin.rvi" looks for "basin.rvp". If that is not a regular file inside the folder, the scan
    // below decides.
    fs::path name = fs::path(std::string(*stem)).filename();
    name.replace_extension("rvp");
    if (auto candidate = files::join_inside(model_dir, name.string())) {
      if (fs::is_regular_file(*candidate, ec) && files::is_inside(model_dir, *candidate)) return candidate;
    }
  }
  std::vector<fs::path> found;
  fs::directory_iterator it(model_dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string ext = p.extension().string();
    // The size of four is the dot and three letters. It is tested first, so substr(1) is never
    // taken of an empty extension.
    if (ext.size() != 4 || !iequals(std::string_view(ext).substr(1), "RVP")) continue;
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || !files::is_inside(model_dir, p)) continue;
    found.push_back(p);
  }
  if (found.empty()) return std::nullopt;
  // Directory order is unspecified, so sorting by name makes the choice the same on each run when
  // several files qualify.
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return found.front();
}

}  // namespace qm::rvp_params
