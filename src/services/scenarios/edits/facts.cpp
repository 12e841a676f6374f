// Model files as the scenario edits read and write them, and the read-only
// facts of a model folder.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "error.hpp"
#include "services/model_runner.hpp"
#include "services/model_text.hpp"
#include "services/rvp_params.hpp"
#include "services/scenarios/edits.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

using namespace std::chrono;

// Only the last path component is shown, and it is converted when its bytes aren't valid UTF-8, so
// the error texts built below are always valid UTF-8.
std::string display_name(const fs::path& path) {
  std::string name = path.filename().string();
  return text::is_valid_utf8(name) ? name : text::to_valid_utf8(name);
}

// `ext` comes without its dot. The size test runs first and keeps substr(1) in range: a path
// without an extension has size 0, which never equals ext.size() + 1. With "rvp", ".RVP" passes,
// since 4 = 3 + 1 and case is ignored.
bool has_extension(const fs::path& p, std::string_view ext) {
  std::string e = p.extension().string();
  return e.size() == ext.size() + 1 && text::iequals(std::string_view(e).substr(1), ext);
}

// A line with its comment cut and white space trimmed.
// What a walk of a model folder visits besides its regular files.
struct WalkChoice {
  bool skip_run_copy_folders = false;  // leave out the folders no run copies
  bool linked_files = false;           // visit the links to files too
};

// The regular files up to k_model_walk_depth levels below `folder` (and,
// when chosen, the links to files), in the order the folder listing gives
// them; `visit(path, is_link)`. Linked folders are not entered.
template <class F>
void walk_model_tree(const fs::path& folder, WalkChoice choice, F&& visit) {
  // Errors go into `ec` instead of being thrown, so a folder that is missing or can't be opened
  // simply yields no visits.
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return;
  while (it != end) {
    // A separate error code per entry: an entry whose status can't be read is passed over, while
    // an error in `ec` ends the walk.
    std::error_code entry_ec;
    // symlink_status doesn't follow links, so a link is never taken here for the folder or file it
    // points to.
    const auto status = it->symlink_status(entry_ec);
    if (!entry_ec) {
      if (fs::is_directory(status)) {
        // Entries directly in `folder` have depth 0 and count as level 1, so the files inside a
        // folder at depth d are at level d + 2. With a limit of 3, a folder at depth 1 is still
        // entered and one at depth 2 is not.
        if ((choice.skip_run_copy_folders && is_run_copy_skipped_folder(it->path().filename())) ||
            it.depth() + 2 > k_model_walk_depth)
          it.disable_recursion_pending();
      } else if (fs::is_regular_file(status)) {
        visit(it->path(), false);
      } else if (choice.linked_files && fs::is_symlink(status) && fs::is_regular_file(it->path(), entry_ec)) {
        visit(it->path(), true);
      }
    }
    // The increment comes after the pending recursion may have been disabled, because it is the
    // step that would enter the folder.
    it.increment(ec);
    if (ec) return;
  }
}

}  // namespace

// --- files ----------------------------------------------------------------------------------------

std::vector<fs::path> find_model_files(const fs::path& folder, std::string_view ext) {
  std::vector<fs::path> out;
  walk_model_tree(folder, {}, [&](const fs::path& p, bool) {
    if (has_extension(p, ext)) out.push_back(p);
  });
  // Directory listings have no fixed order. Sorting makes the edits handle files in the same order
  // on each run, which matters where a later file overrides an earlier one.
  std::sort(out.begin(), out.end());
  return out;
}

// Turns file errors into an ApiError that names the file. Text that isn't UTF-8 is refused rather
// than converted, since converted bytes would end up in the file once an edit writes its lines
// back.
std::string read_model_text(const fs::path& path) {
  std::string bytes;
  try {
    bytes = files::read_file(path);
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io("Can't read " + display_name(path) + ": " + e.code().message());
  }
  if (!text::is_valid_utf8(bytes)) throw ApiError::io("Can't read " + display_name(path) + ": it isn't UTF-8 text");
  return bytes;
}

// One "\r\n" anywhere selects that ending for the whole file, and write_lines then puts it after
// all lines, so a file with mixed endings comes out with one kind.
TextLines split_text_lines(std::string_view text) {
  TextLines out;
  out.newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  for (auto line : text::split_lines(text, text::EmptyLastLine::dropped)) out.lines.emplace_back(line);
  return out;
}

TextLines read_lines_keep_newline(const fs::path& path) { return split_text_lines(read_model_text(path)); }

// The result is a view into `line`, so it must not outlive the text behind it. A line holding only
// a comment or white space gives an empty view, which callers use to skip it.
std::string_view line_content(std::string_view line) {
  return text::trim_white_space(line.substr(0, rvp_params::comment_start(line)));
}

void write_model_text(const fs::path& path, std::string_view text) {
  try {
    // Every scenario edit writes a run copy of the model: a scratch folder
    // that goes after its run, or whose changed files are then written to
    // the project with syncs of their own.
    files::write_file_atomically(path, text, std::nullopt, files::WriteSync::Scratch);
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io("Can't write " + display_name(path) + ": " + e.code().message());
  }
}

void write_lines(const fs::path& path, const TextLines& file) {
  std::string out;
  // The first pass adds up the exact size so that the text is built in one allocation. The last
  // line gets a newline as well, so a file that lacked a final newline gains one; no lines give an
  // empty file.
  std::size_t size = 0;
  for (auto& l : file.lines) size += l.size() + file.newline.size();
  out.reserve(size);
  for (auto& l : file.lines) {
    out += l;
    out += file.newline;
  }
  write_model_text(path, out);
}

std::string format_ymd(year_month_day d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::string format_date_time(CellTimestamp t) {
  // floor rounds towards the past, which keeps times before 1970 on the right day. One hour before
  // the epoch is -3600 s: the day becomes -1 and 82800 s remain, which prints as 23:00:00.
  // Fractions of a second are dropped.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const hh_mm_ss hms(secs - day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s %02lld:%02lld:%02lld", format_ymd(year_month_day(day)).c_str(),
                static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf;
}

// The whole content must equal ":End", so a block end such as ":EndHRUs" doesn't count, while a
// comment after the command does no harm.
bool is_end_line(std::string_view line) { return text::iequals(line_content(line), ":End"); }

// Gives the index at which new lines go in so that they stay ahead of the closing :End. The search
// runs backwards and finds the last one: with :End at index 3 of 5 lines the result is 3. Without
// an :End the result is the line count, which means append.
std::size_t insertion_index(const std::vector<std::string>& lines) {
  for (std::size_t i = lines.size(); i-- > 0;)
    if (is_end_line(lines[i])) return i;
  return lines.size();
}

// --- facts ----------------------------------------------------------------------------------------

std::optional<fs::path> locate_primary_rvi(const fs::path& model_dir, std::optional<std::string_view> primary) {
  std::error_code ec;
  // A named primary file wins only when it exists as a regular file. Otherwise the search below
  // decides, so an outdated name doesn't fail by itself.
  if (primary && !primary->empty()) {
    fs::path p = model_dir / std::string(*primary);
    if (fs::is_regular_file(p, ec)) return p;
  }
  // Only the folder itself is listed, not its subfolders, unlike find_model_files.
  std::vector<fs::path> found;
  for (fs::directory_iterator it(model_dir, ec), end; !ec && it != end; it.increment(ec))
    if (has_extension(it->path(), "rvi")) found.push_back(it->path());
  if (found.empty()) return std::nullopt;
  // The smallest path is taken, so the choice between several .rvi files doesn't depend on the
  // listing order: a.rvi wins over b.rvi.
  return *std::min_element(found.begin(), found.end());
}

// The .rvt is expected beside the primary .rvi under the same stem: basin.rvi leads to basin.rvt.
// No other .rvt is searched for when that one is absent.
std::optional<fs::path> locate_model_rvt(const fs::path& model_dir, std::optional<std::string_view> primary) {
  auto rvi = locate_primary_rvi(model_dir, primary);
  if (!rvi) return std::nullopt;
  fs::path rvt = *rvi;
  rvt.replace_extension("rvt");
  std::error_code ec;
  if (!fs::is_regular_file(rvt, ec)) return std::nullopt;
  return rvt;
}

std::optional<SimulationWindow> read_simulation_window(const fs::path& model_dir,
                                                       std::optional<std::string_view> primary) {
  auto rvi = locate_primary_rvi(model_dir, primary);
  if (!rvi) return std::nullopt;
  auto text = files::try_read_file(*rvi);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto timing = parse_rvi_timing(*text);
  // A missing key or a value of another type ends here with nullopt, because the two get calls
  // below rely on a string and a number.
  if (!timing || !(*timing)["start"].is_string() || !(*timing)["duration_days"].is_number()) return std::nullopt;
  auto start = tabular::parse_cell_timestamp((*timing)["start"].get<std::string>());
  if (!start) return std::nullopt;
  return SimulationWindow{*start, (*timing)["duration_days"].get<double>()};
}

std::optional<ForcingSpan> read_model_period(const fs::path& model_dir, std::optional<std::string_view> primary,
                                             std::vector<std::string>* not_read, const fs::path& root) {
  // The model as Raven reads it from the .rvi's folder; only the files
  // inside `root` are read.
  auto model = read_scenario_model(model_dir, primary, root);
  if (!model) return std::nullopt;
  std::vector<ForcingSpan> spans;
  for (const auto& s : model->series) {
    // A table outside `root` can't give a span, so it is reported by name and doesn't narrow the
    // period.
    if (s.kind == model_text::Series::Kind::ensim && s.table_status == model_text::RefStatus::outside) {
      if (not_read) not_read->push_back(s.table);
      continue;
    }
    // A series without a header, or whose header yields no span, is left out and puts no limit on
    // the period.
    if (!s.header) continue;
    if (auto span = series_span(*s.header)) spans.push_back(*span);
  }
  // This runs before the test for empty spans, so the caller learns which files weren't read even
  // when no period is returned.
  if (not_read)
    for (const auto* r : model->unread(model_text::FileKind::rvt)) not_read->push_back(r->target);
  if (spans.empty()) return std::nullopt;
  // The period is the overlap of all spans: the latest start and the earliest end. Spans 2000 to
  // 2010 and 2002 to 2015 give 2002 to 2010. Series that don't overlap leave the start after the
  // end, which is returned as it is.
  ForcingSpan out = spans.front();
  for (const auto& s : spans) {
    out.start = std::max(out.start, s.start);
    out.end = std::min(out.end, s.end);
  }
  // The copy of the first span brought that series' record count along, and it doesn't describe
  // the overlap.
  out.records = 0;
  return out;
}

// Without an .rvi the list is empty, the same result as for a model without subbasins. `not_read`
// gains the .rvh files that weren't read, which tells a caller that the list may be incomplete.
std::vector<SubbasinRow> list_model_subbasins(const fs::path& model_dir, std::optional<std::string_view> primary,
                                              const fs::path& root, std::vector<std::string>* not_read) {
  auto rvi = locate_primary_rvi(model_dir, primary);
  if (!rvi) return {};
  auto model = model_text::read_model(rvi->parent_path(), rvi->stem().string(), root);
  std::vector<SubbasinRow> out;
  out.reserve(model->subbasins.size());
  for (const auto& s : model->subbasins) out.push_back({s.id, s.name, s.gauged});
  if (not_read)
    for (const auto* r : model->unread(model_text::FileKind::rvh)) not_read->push_back(r->target);
  return out;
}

// Returns null when the folder has no .rvi, so callers test the pointer first. An empty `root`
// stands for the model folder itself.
std::shared_ptr<const model_text::Model> read_scenario_model(const fs::path& model_dir,
                                                             std::optional<std::string_view> primary,
                                                             const fs::path& root) {
  auto rvi = locate_primary_rvi(model_dir, primary);
  if (!rvi) return nullptr;
  return model_text::read_model(rvi->parent_path(), rvi->stem().string(), root.empty() ? model_dir : root);
}

// Orders shallow paths first, then by bytes: "z.rvt" comes before "a/b.rvt" because it has no
// slash. Only '/' is counted, so paths must be in generic form before they get here.
bool path_depth_less(std::string_view a, std::string_view b) {
  const auto sa = std::count(a.begin(), a.end(), '/'), sb = std::count(b.begin(), b.end(), '/');
  if (sa != sb) return sa < sb;
  return a < b;
}

std::vector<std::pair<fs::path, fs::path>> linked_model_files(const fs::path& model_dir) {
  std::vector<std::pair<fs::path, fs::path>> out;
  walk_model_tree(model_dir, {true, true}, [&](const fs::path& p, bool link) {
    std::error_code ec;
    if (!link) return;
    // Resolves the link to its real path so that it can be compared with other resolved paths. A
    // link that fails to resolve is left out.
    fs::path to = fs::weakly_canonical(p, ec);
    if (!ec) out.emplace_back(p, std::move(to));
  });
  return out;
}

std::vector<std::string> list_forcing_files(const fs::path& model_dir, std::optional<std::string_view> primary,
                                            const fs::path& root) {
  std::vector<std::string> out;
  // Paths are made relative to the model folder, valid UTF-8 and slash-separated, the form that
  // both the duplicate test and path_depth_less below depend on.
  auto relative_text = [&](const fs::path& p) {
    std::string rel = text::to_valid_utf8(p.lexically_relative(model_dir).generic_string());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
  };
  // The real files that links in the folder lead to. A file reached both directly and through a
  // link is then listed once, under the link's path.
  std::vector<fs::path> behind_links;
  for (const auto& [link, to] : linked_model_files(model_dir)) behind_links.push_back(to);
  walk_model_tree(model_dir, {true, true}, [&](const fs::path& p, bool link) {
    std::string ext = p.extension().string();
    // The empty test protects the substr(1) that strips the dot.
    if (!text::is_valid_utf8(ext) || ext.empty()) return;
    ext = text::lower_ascii(ext.substr(1));
    // Besides nc and tb0, this takes three-letter extensions starting with "rv", such as rvt or
    // rvh.
    if (!(ext == "nc" || ext == "tb0" || (ext.size() == 3 && ext.starts_with("rv")))) return;
    if (!link) {
      std::error_code ec;
      // Only direct files are resolved and checked; links themselves are always listed.
      const fs::path real = fs::weakly_canonical(p, ec);
      if (!ec && std::find(behind_links.begin(), behind_links.end(), real) != behind_links.end()) return;
    }
    out.push_back(relative_text(p));
  });
  // The gauge weights file the model's interpolation reads, when it is one
  // of the model folder's files.
  if (auto model = read_scenario_model(model_dir, primary, root))
    if (const auto& w = model->interpolation_file; w && w->status == model_text::RefStatus::ok) {
      std::error_code ec;
      // This file may have an extension the walk doesn't accept, so it is added here, but only
      // from inside the model folder and only if the walk hasn't already listed it.
      if (files::is_inside(model_dir, w->resolved) && fs::is_regular_file(w->resolved, ec)) {
        std::string rel = relative_text(w->resolved.lexically_normal());
        if (std::find(out.begin(), out.end(), rel) == out.end()) out.push_back(rel);
      }
    }
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return path_depth_less(a, b); });
  return out;
}

}  // namespace qm::scenarios
