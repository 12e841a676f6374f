// Model files replaced by a scenario's stored files, and the warnings about
// an uploaded replacement.
#include <algorithm>
#include <cmath>

#include "error.hpp"
#include "services/model_text.hpp"
#include "services/scenarios/edits.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

using namespace std::chrono;

// Accepts a regular file or a link to one; folders and paths that don't exist give false. With the
// error_code forms a failed lookup also gives false instead of throwing.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec)) || fs::is_regular_file(p, ec);
}

}  // namespace

// Turns backslashes into slashes and checks each part, but returns the path otherwise as written:
// "data\a.rvt" becomes "data/a.rvt", and "data//a.rvt" keeps its double slash. Messages quote the
// user's own input.
std::string normalize_model_relative_path(std::string_view input) {
  std::string s(text::trim_white_space(input));
  std::replace(s.begin(), s.end(), '\\', '/');
  auto refuse = [&] {
    return ApiError::bad_request("\u201c" + std::string(input) + "\u201d isn't a file inside the model folder.");
  };
  // An absolute path would replace the folder it is joined to instead of being placed below it.
  if (s.empty() || s.front() == '/') throw refuse();
  if (s.size() >= 2 && s[1] == ':') throw refuse();  // a drive
  bool first = true;
  for (auto part : text::split_at(s, '/')) {
    if (part.empty()) continue;
    // A ".." is refused anywhere, a "." only ahead of the first real name: "./a.rvt" throws,
    // "data/./a.rvt" passes.
    if (part == ".." || (first && part == ".")) throw refuse();
    if (part.find(':') != std::string_view::npos) throw refuse();
    if (part != ".") first = false;
  }
  if (first) throw refuse();  // nothing but separators and dots
  return s;
}

// Each pair holds the model file to overwrite and the stored file to take it from. Entries are
// handled in order, each checked and written before the next is looked at. Returns the number
// replaced.
std::size_t apply_replace_files(const fs::path& model_dir, const std::optional<fs::path>& files_dir,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
  // Comes before the folder check, so a scenario without replacements needs no stored files.
  if (entries.empty()) return 0;
  if (!files_dir) throw ApiError::bad_request("This scenario's replacement files aren't available.");
  for (const auto& [target_text, file_text] : entries) {
    const std::string target = normalize_model_relative_path(target_text);
    // Written in place of the model's file: never through a link that leads away.
    const fs::path target_path = model_dir / target;
    if (!files::is_inside(model_dir, target_path))
      throw ApiError::bad_request("\u201c" + target + "\u201d isn't a file inside the model folder.");
    // Only a file the model already has can be replaced; this step adds none.
    if (!is_regular(target_path)) throw ApiError::bad_request("The model has no file " + target + " to replace.");
    const std::string stored = normalize_model_relative_path(file_text);
    const fs::path stored_path = *files_dir / stored;
    if (!is_regular(stored_path))
      throw ApiError::bad_request("The replacement for " + target + " is missing. Upload it again.");
    std::string bytes;
    try {
      // The stored file is read completely before the target is written, so a failed read leaves
      // the target unchanged.
      bytes = files::read_file(stored_path);
    } catch (const fs::filesystem_error& e) {
      throw ApiError::io("Can't read the replacement for " + target + ": " + e.code().message());
    }
    write_model_text(target_path, bytes);
  }
  return entries.size();
}

// Upper case lets names match however they were typed. The sorted list without repeats is what
// set_difference needs from both sides in check_replacement_file.
std::vector<std::string> forcing_variable_names(const model_text::Model& rvt) {
  std::vector<std::string> names;
  for (const auto& series : rvt.series)
    for (const auto& v : series.variables) names.push_back(text::upper_ascii(v));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Returns advice and refuses nothing: an empty list means there was nothing to say. target is the
// project's current file, bytes the upload meant to take its place, and window the period the
// simulation runs.
std::vector<std::string> check_replacement_file(const fs::path& target, std::string_view bytes,
                                                const std::optional<SimulationWindow>& window, const fs::path& root) {
  std::vector<std::string> warnings;
  std::string ext = target.extension().string();
  if (ext.size() < 2 || !text::is_valid_utf8(ext)) return warnings;
  ext = text::lower_ascii(ext);  // with its dot
  if (ext.size() == 2 || !ext.starts_with(".rv")) return warnings;
  if (!text::is_valid_utf8(bytes)) {
    warnings.push_back("It isn't a text file, so Raven can't read it as a " + ext + " file.");
    return warnings;
  }
  // Other .rv files get only the text check above; variables and dates are compared for forcing
  // files alone.
  if (ext != ".rvt") return warnings;

  // Only the project's files are read: the current file behind a link that
  // leads outside it, and redirects of the upload that do, are named, not read.
  auto not_read = [&](const std::string& name) {
    warnings.push_back(name + " leads outside the project and was not read.");
  };
  // Both texts are read as the model's .rvt in the target's folder: their
  // redirects and tables resolved from there, read inside the project only.
  const fs::path dir = target.parent_path();
  auto read_as_rvt = [&](std::string_view text) { return model_text::read_rvt_text(text, dir, "model.rvt", root); };
  // Stays empty when the current file lies outside the project or can't be read. There are then no
  // names to compare, so no variable is reported as lost.
  std::optional<std::string> current;
  if (files::is_inside(root, target))
    current = files::try_read_file(target);
  else if (fs::exists(target))
    not_read("The current " + text::to_valid_utf8(target.filename().string()));
  std::vector<std::string> had;
  bool had_whole = true;
  if (current && text::is_valid_utf8(*current)) {
    auto model = read_as_rvt(*current);
    had = forcing_variable_names(*model);
    // Anything unread in the current file makes its list of variables incomplete, which turns off
    // the comparison below.
    had_whole = model->unread().empty();
  }
  const auto upload = read_as_rvt(bytes);
  const auto has = forcing_variable_names(*upload);
  std::vector<std::string> missing;
  // Keeps names the current file has and the upload lacks: {PRECIP, TEMP_MAX} against {PRECIP}
  // leaves TEMP_MAX.
  std::set_difference(had.begin(), had.end(), has.begin(), has.end(), std::back_inserter(missing));
  // A file that leads outside the project may hold what seems missing.
  const bool read_whole = had_whole && upload->unread().empty() &&
                          std::none_of(upload->series.begin(), upload->series.end(),
                                       [](const auto& s) { return s.table_status == model_text::RefStatus::outside; });
  // An upload in which no variable was found gets no such warning either, since the list would
  // just repeat everything the current file has.
  if (!missing.empty() && !has.empty() && read_whole) {
    std::string list;
    for (auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    warnings.push_back("It doesn't have " + list + ", which the current file provides.");
  }

  if (window) {
    std::vector<std::string> outside;
    // The call also collects files that lead outside the project; they are named even when no
    // block is found.
    auto block = first_forcing_block(*upload, outside);
    for (const auto& name : outside) not_read(name);
    if (block) {
      // Durations are in days, so half a day becomes 43200 seconds. The limit of 3.0e11 seconds,
      // about 9,500 years, keeps the cast and the date arithmetic in range, and its isfinite test
      // turns away NaN and infinity.
      const double secs = std::round(window->duration_days * 86400.0);
      if (std::isfinite(secs) && std::fabs(secs) < 3.0e11) {
        const auto window_end = floor<seconds>(window->start) + seconds(static_cast<long long>(secs));
        // Both ends are instants just after the last moment covered, so equal ends count as
        // covered.
        if (block->start > window->start || floor<seconds>(block->end) < window_end) {
          auto day_of = [](auto t) { return format_ymd(year_month_day(floor<days>(t))); };
          // A day is taken off each end to show the last day included: 31 days from 2020-01-01 end
          // at 2020-02-01 and read as 2020-01-31.
          warnings.push_back("It covers " + day_of(block->start) + " to " + day_of(block->end - days(1)) +
                             ", but the simulation runs " + day_of(window->start) + " to " +
                             day_of(window_end - days(1)) + ". Set the scenario's period inside its dates.");
        }
      }
    }
  }
  return warnings;
}

}  // namespace qm::scenarios
