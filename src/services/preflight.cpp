/*
 * Checks a Raven model's files before a run and collects errors, warnings and notes, each tied
 * where possible to a file and line. A model read by the model text layer goes through
 * run_preflight, which reports bad references, scans the text of each file that was found and
 * merges in the problems that layer noted itself. Scans are cached per file, while the existence
 * of referenced files is looked up on every run. Errors make refuse_run_on_preflight_errors throw,
 * and warnings alone do not. Folder validation adds its own findings to the same report, and the
 * single-file check uses only the syntax part.
 */
#include "services/preflight.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <sys/stat.h>

#include "error.hpp"
#include "services/model_files.hpp"
#include "services/model_text.hpp"
#include "services/preflight/encoding.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/text.hpp"

namespace qm::preflight {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// An empty string is refused, so a missing field, as in "12::30", fails in the callers that split
// on colons. Signs and points are refused too.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// This is a warning and not an error because the file was found here despite the different letter
// case.
void warn_case_mismatch(PreflightReport& report, const std::string& reference, const std::string& on_disk,
                        const std::string& file, std::optional<std::size_t> line) {
  report.warnings.push_back(make_issue(
      "warning", "files",
      reference + " is named " + on_disk + " on disk (letter case differs). This works here but fails on Linux.", file,
      line, "Rename the file or fix the reference so the case matches exactly."));
}

}  // namespace

// The raven_stops flag is not a parameter: it keeps its default unless the caller sets it
// afterwards, as run_preflight does for the errors of the model text layer.
PreflightIssue make_issue(std::string severity, std::string category, std::string message,
                          std::optional<std::string> file, std::optional<std::size_t> line,
                          std::optional<std::string> suggestion) {
  return PreflightIssue{std::move(severity),  std::move(category), std::move(message), std::move(file), line,
                        std::move(suggestion)};
}

// Splits a line into the command name without its colon and a cleaned argument. For example,
// :StartDate "2000-01-01", # start gives StartDate and 2000-01-01: the comment is cut, then the
// comma and the quotes are stripped. Nothing is returned for a line that is blank, a comment or
// does not begin with a colon. The name keeps its letter case, so callers lower it before
// comparing.
std::optional<std::pair<std::string, std::string>> parse_rvi_command(std::string_view line) {
  // The cut comes first, so a # inside quotes ends the line as well.
  auto hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  line = qm::text::trim_white_space(line);
  if (line.empty() || line.front() != ':') return std::nullopt;
  std::string_view rest = line.substr(1);
  std::string name(qm::text::first_word(line).substr(1));
  std::string_view arg = qm::text::trim_white_space(rest.substr(name.size()));
  // Quotes and commas go only from the two ends; those inside the argument stay.
  auto strip = [](char c) { return c == '"' || c == '\'' || c == ','; };
  while (!arg.empty() && strip(arg.front())) arg.remove_prefix(1);
  while (!arg.empty() && strip(arg.back())) arg.remove_suffix(1);
  // The second trim removes blanks that stood inside the quotes: " a.nc " in quotes becomes a.nc.
  arg = qm::text::trim_white_space(arg);
  return std::make_pair(std::move(name), std::string(arg));
}

// Accepts YYYY-MM-DD or YYYY/MM/DD with the same separator twice, so 2000-01/01 fails. The length
// test comes first because the fixed positions read below rely on ten characters.
bool is_raven_date(std::string_view w) {
  if (w.size() != 10) return false;
  char sep = w[4];
  if ((sep != '-' && sep != '/') || w[7] != sep) return false;
  // The digit test keeps signs and blanks away from atoi, which would accept them.
  if (!all_digits(w.substr(0, 4)) || !all_digits(w.substr(5, 2)) || !all_digits(w.substr(8, 2))) return false;
  int y = std::atoi(std::string(w.substr(0, 4)).c_str());
  unsigned m = static_cast<unsigned>(std::atoi(std::string(w.substr(5, 2)).c_str()));
  unsigned d = static_cast<unsigned>(std::atoi(std::string(w.substr(8, 2)).c_str()));
  // The calendar check refuses days that do not exist: 2001-02-29 fails, while 2000-02-29 passes.
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}.ok();
}

// Needs three fields of one or two digits and at least seven characters in all: 0:00:00 passes,
// but 1:2:3 with its five characters does not.
bool is_raven_time(std::string_view w) {
  if (w.size() < 7) return false;
  auto fields = qm::text::split_at(w, ':');
  if (fields.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view p = fields[i];
    // Only the seconds may have a fraction: 12:30:45.250 is judged on 45. Without a point, find
    // gives npos and substr keeps the whole field.
    if (i == 2) p = p.substr(0, p.find('.'));
    if (!all_digits(p) || p.size() > 2) return false;
  }
  return true;
}

namespace {

// Whether a word reads as a number that is not one: digits, points, signs and
// exponents only, yet not a whole number ("1.716506E+011.716507E+01", "1.2.3").
// Words with any other character (names, "_DEFAULT", "[NONE]") are not numbers at all.
bool is_broken_number(std::string_view w) {
  // The first pass rules out words that hold any other character. The second reads one number from
  // the left (sign, digits, point, digits, exponent) and sees whether it uses up the word.
  bool digit = false;
  for (char c : w) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E')
      return false;
  }
  // A lone "-" or "e" passes the character test but has no digit, so it is not treated as a number
  // at all.
  if (!digit) return false;
  std::size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
  if (i < w.size() && w[i] == '.') {
    ++i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
  }
  // Digits before and after the point count together, so ".5" and "5." are both fine.
  if (digits == 0) return true;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++exp;
    // An exponent sign without digits, as in "1.5e", makes the number broken.
    if (exp == 0) return true;
  }
  // Anything left over means a second number was glued on. In "1.2.3" reading stops at the second
  // point, at index 3 of 5, so the word is broken.
  return i != w.size();
}

// The tables whose rows Raven reads column by column from their header line.
struct TableKind {
  const char* block;   // lower case, without ":"
  const char* header;  // lower case, with ":"
};
// Block names are compared with lower-cased words, and the closing line is built as ":end" plus
// the block name, so a new entry needs only these two strings. Its rows must then match their
// header exactly, unless check_table_rows is also given a minimum for it.
constexpr TableKind k_tables[] = {
    {"subbasins", ":attributes"},
    {"hrus", ":attributes"},
    {"soilparameterlist", ":parameters"},
    {"vegetationparameterlist", ":parameters"},
    {"landuseparameterlist", ":parameters"},
    {"terrainparameterlist", ":parameters"},
    {"hrustatevariabletable", ":attributes"},
};

// Lines that hold one number after their command (and a name, for :GlobalParameter).
std::optional<std::size_t> number_position(std::string_view lower_command) {
  // The result is an index into the words of the line, where 0 is the command itself. A value of 2
  // therefore skips the command and the name after it.
  if (lower_command == ":latitude" || lower_command == ":longitude" || lower_command == ":elevation") return 1;
  if (lower_command == ":globalparameter" || lower_command == ":uniforminitialconditions") return 2;
  return std::nullopt;
}

// Table rows with more or fewer values than their header names, and values
// that read as numbers glued together, each with its file and line.
void check_table_rows(const std::string& label, std::string_view text, std::vector<PreflightIssue>& errors) {
  // The loop is in one of two states: outside a table it looks for an opening line or a
  // single-number command, and inside one it checks rows until the matching end line.
  auto lines = qm::text::split_lines(text);
  const TableKind* table = nullptr;
  std::string block;  // as written
  std::string header;
  std::optional<std::size_t> columns;
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    qm::text::split_words_into(line, words);
    if (words.empty() || words[0].front() == '*') continue;  // Raven's comment lines
    const std::string first = qm::text::lower_ascii(words[0]);
    const std::size_t line_no = i + 1;
    if (!table) {
      for (const auto& k : k_tables)
        if (first.size() > 1 && first[0] == ':' && first.substr(1) == k.block) {
          table = &k;
          block = std::string(words[0]);
          // Forgetting the previous header keeps its column count from being applied to a table
          // that has no header line of its own.
          columns.reset();
        }
      // The opening line is consumed here, so it is not checked as a command with a number.
      if (table) continue;
      if (auto at = number_position(first); at && words.size() > *at && is_broken_number(words[*at]))
        errors.push_back(make_issue("error", "syntax",
                                    std::string(words[0]) + " \"" + std::string(words[*at]) + "\" is not a number",
                                    label, line_no));
      continue;
    }
    if (first == ":end" + std::string(table->block)) {
      table = nullptr;
      continue;
    }
    if (first == table->header) {
      header = std::string(words[0]);
      // The header command itself is not counted: ":Parameters A B C" gives 3.
      columns = words.size() - 1;
      continue;
    }
    if (first.front() == ':') continue;  // :Units and the like
    const std::string name(words[0]);
    // Checking starts at the second word because the first is the row's name or id.
    for (std::size_t w = 1; w < words.size(); ++w)
      if (is_broken_number(words[w]))
        errors.push_back(make_issue(
            "error", "syntax", "\"" + std::string(words[w]) + "\" in row " + name + " of " + block + " is not a number",
            label, line_no));
    // Raven reads :SubBasins and :HRUs rows by position and ignores their
    // :Attributes line (which often names the id column too): a row is short
    // only when it lacks values Raven reads.
    const std::size_t values = words.size() - 1;
    // Minimum number of values after the first word for the two tables read by position; 0 marks
    // the tables whose rows must match their header exactly.
    const std::size_t raven_needs = table->block == std::string_view("subbasins") ? 5
                                    : table->block == std::string_view("hrus")    ? 12
                                                                                  : 0;
    // An :HRUs row with 12 values after its id passes under a header that names 13 columns, the id
    // included. With 11 values it meets neither limit and is reported below. A header that names
    // fewer columns than the minimum lowers what is asked of the row.
    if (columns && raven_needs && (values >= *columns || values >= raven_needs)) continue;
    if (columns && values != *columns)
      errors.push_back(make_issue("error", "syntax",
                                  "Row " + name + " of " + block + " has " + std::to_string(words.size() - 1) +
                                      " values but its " + header + " line names " + std::to_string(*columns),
                                  label, line_no));
  }
}

}  // namespace

// Appends problems to the caller's list and never clears it. The label is used only as the file
// name in the issues. Despite the name, run_preflight applies this to each model file it scans,
// since commands and tables are recognised by their words and not by the file's extension.
void check_rvi_syntax(const std::string& label, std::string_view text, std::vector<PreflightIssue>& errors) {
  auto lines = qm::text::split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto cmd = parse_rvi_command(lines[i]);
    if (!cmd) continue;
    const std::string name = qm::text::lower_ascii(cmd->first);
    const std::string& arg = cmd->second;
    const std::size_t line_no = i + 1;
    if (name == "duration") {
      auto v = parse_leading_number(arg);
      if (!v || *v <= 0)
        errors.push_back(make_issue("error", "syntax", ":Duration \"" + arg + "\" is not a positive number of days",
                                    label, line_no));
    } else if (name == "timestep") {
      auto ws = qm::text::split_words(arg);
      std::string_view w = ws.empty() ? std::string_view() : ws.front();
      bool ok = false;
      // A colon selects the hh:mm:ss reading: 01:00:00 has three numeric fields and passes, while
      // 24:00 has two and fails. Without a colon the word must begin with a number above zero.
      if (w.find(':') != std::string_view::npos) {
        auto fields = qm::text::split_at(w, ':');
        ok = fields.size() == 3;
        for (auto p : fields) {
          auto head = p.substr(0, p.find('.'));
          if (!all_digits(head)) ok = false;
        }
      } else {
        auto v = parse_leading_number(w);
        ok = v && *v > 0;
      }
      if (!ok)
        errors.push_back(make_issue("error", "syntax",
                                    ":TimeStep \"" + arg + "\" is not a time step (days, e.g. 1.0, or hh:mm:ss)", label,
                                    line_no));
    } else if (name == "startdate" || name == "enddate") {
      // As Raven reads them: a 10-character calendar date, then a time of day.
      auto ws = qm::text::split_words(arg);
      // The emptiness test must come first because ws[0] is read next. The time is optional, and
      // words after the second are not looked at.
      bool ok = !ws.empty() && is_raven_date(ws[0]) && (ws.size() < 2 || is_raven_time(ws[1]));
      if (!ok)
        errors.push_back(make_issue(
            "error", "syntax",
            ":" + cmd->first + " \"" + arg + "\" is not a date (expected YYYY-MM-DD, optionally with hh:mm:ss)", label,
            line_no));
    }
  }
  // Tables need state across lines, so they get a pass of their own, and their errors follow those
  // of the commands above.
  check_table_rows(label, text, errors);
}

// Translates the model text layer's answer into this module's type. Any kind other than found or
// case_mismatch becomes NotFound.
ReferenceLookup resolve_model_reference(const fs::path& model_dir, std::string_view reference) {
  auto found = model_text::lookup(model_dir, reference);
  ReferenceLookup out;
  out.path = found.path;
  out.on_disk_name = found.on_disk_name;
  out.kind = found.kind == model_text::Lookup::Kind::found           ? ReferenceLookup::Kind::Found
             : found.kind == model_text::Lookup::Kind::case_mismatch ? ReferenceLookup::Kind::CaseMismatch
                                                                     : ReferenceLookup::Kind::NotFound;
  return out;
}

// Text of zero length counts as blank too, since all_of is true for an empty range. An .rvc file
// is exempt in any letter case, because initial conditions may be left empty.
bool blank_model_file_needs_warning(std::string_view filename, std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), is_ws)) return false;
  return !qm::text::lower_ascii(filename).ends_with(".rvc");
}

namespace {

// What the checks take from one file the model reads: its syntax problems
// and the commands that name other files (whose existence is checked on
// every run).
struct FileScan {
  struct Reference {
    std::string command;  // ":FileNameNC"
    std::string target;
    std::size_t line;
  };
  // These carry the label they were scanned under as their file name, so a scan belongs to a label
  // as well as to a file's content.
  std::vector<PreflightIssue> syntax_errors;
  std::vector<Reference> references;
  std::optional<std::size_t> netcdf_line;  // the first command that reads NetCDF input
};

// The result depends on the text and the label alone, which is what allows it to be cached.
// Anything that depends on other files belongs in run_preflight instead.
FileScan scan_text(std::string_view text, const std::string& label) {
  FileScan scan;
  check_rvi_syntax(label, text, scan.syntax_errors);
  auto lines = qm::text::split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto cmd = parse_rvi_command(lines[i]);
    if (!cmd) continue;
    std::string name = qm::text::lower_ascii(cmd->first);
    if (!scan.netcdf_line && (name == "griddedforcing" || name == "readfromnetcdf" || name == "griddedforcingnetcdf"))
      scan.netcdf_line = i + 1;
    // This comes after the NetCDF test on purpose: a block command such as :GriddedForcing marks
    // the model as reading NetCDF even without an argument.
    if (cmd->second.empty()) continue;
    if (name == "filenamenc") scan.references.push_back({":FileNameNC", cmd->second, i + 1});
  }
  return scan;
}

// Forcing files run to many megabytes and rarely change between runs: their
// scans are kept while the file is the same version (files::StampedCache),
// so the checks before a run read only what changed.
files::StampedCache<FileScan>& scan_cache() {
  // The local static is built once, on first use, and is shared by all callers in the process.
  static files::StampedCache<FileScan> cache(512);
  return cache;
}

// The scan of the file at `path` (nothing when it cannot be read): from the
// cache when the file is unchanged, else read.
std::shared_ptr<const FileScan> scan_model_file(const fs::path& path, const std::string& label) {
  // The label goes along with the path because the cached issues name the file by it. A null
  // result means the text could not be read, and run_preflight then skips the file's contents.
  return scan_cache().get(path, label, [&](const fs::path& file) -> std::shared_ptr<const FileScan> {
    auto text = try_read_utf8_file(file);
    if (!text) return nullptr;
    return std::make_shared<const FileScan>(scan_text(*text, label));
  });
}

}  // namespace

// A file that leads outside the project (a linked data folder, a "../"
// past the project) is Raven's to read, not ours: the run goes ahead, and
// the checks say what they could not look at.
constexpr const char* k_outside_hint =
    "Raven still reads it when the model runs; only files inside the project folder are checked.";

PreflightReport run_preflight(const fs::path& model_dir, std::string_view stem, const fs::path& root) {
  // The files the model reads, as Raven finds them; only the project's own
  // are read (a name that resolves, links followed, outside `root` is
  // reported and never opened).
  return run_preflight(*model_text::read_model(model_dir, stem, root));
}

PreflightReport run_preflight(const model_text::Model& read) {
  // The order of the steps below matters: the problems found by the scans go in first, and those
  // of the model text layer are then added only where a line has no error yet.
  PreflightReport report;
  const model_text::Model* model = &read;
  const fs::path& model_dir = read.dir;
  const std::string rvi_name = read.stem + ".rvi";

  // The five main files.
  for (const auto& r : model->references) {
    // Depth 0 marks the main files. Deeper references are redirects and are reported further down,
    // under the file that holds them.
    if (r.depth != 0) continue;
    std::optional<std::string> file = r.line ? std::optional(rvi_name) : std::optional(r.target);
    std::optional<std::size_t> line = r.line ? std::optional(r.line) : std::nullopt;
    const bool rvc = r.kind == model_text::FileKind::rvc;
    switch (r.status) {
      case model_text::RefStatus::missing:
        report.errors.push_back(
            make_issue("error", "files", "Raven needs " + r.target + " but it isn't in the model folder", file, line,
                       rvc ? "Add an initial conditions file. It may be empty apart from its header."
                           : "Add the file, or point the .rvi at it with the matching :xxx_Filename command."));
        break;
      case model_text::RefStatus::outside:
        report.warnings.push_back(make_issue(
            "warning", "files", "Raven needs " + r.target + ", which leads outside the project and was not read", file,
            line, k_outside_hint));
        break;
      default:
        if (r.on_disk_name) warn_case_mismatch(report, r.target, *r.on_disk_name, *file, line);
        break;
    }
  }

  auto check_target = [&](const std::string& command, const std::string& target, const std::string& label,
                          std::size_t line) {
    // The lookup starts from the model folder even when the naming file is in a subfolder, as the
    // hint in the error says.
    auto found = resolve_model_reference(model_dir, target);
    if (found.kind == ReferenceLookup::Kind::NotFound) {
      report.errors.push_back(make_issue("error", "files", command + " " + target + " \u2014 file not found", label,
                                         line, "Check the path. Relative paths start from the model folder."));
      return;
    }
    if (found.kind == ReferenceLookup::Kind::CaseMismatch)
      warn_case_mismatch(report, target, found.on_disk_name, label, line);
  };
  // The gauge weights file of ":Interpolation FROM_FILE <file>", as the
  // layer read it: Raven stops when it cannot open it.
  if (const auto& weights = model->interpolation_file; weights && weights->target.empty())
    report.errors.push_back(make_issue("error", "files", weights->command + " names no gauge weights file",
                                       weights->from, weights->line, "Name the file after the method."));
  else if (weights)
    check_target(weights->command, weights->target, weights->from, weights->line);

  // Each file read, in Raven's order: the redirects it holds, then what its
  // lines hold.
  std::optional<std::pair<std::string, std::size_t>> netcdf;
  // Held back until the end, when it is known which lines already have a warning.
  std::vector<PreflightIssue> number_slips;
  std::set<std::string> scanned;
  for (const auto& r : model->references) {
    // A file named by several references is scanned and reported once. The status is tested first,
    // so a reference that was not read does not mark its label as done.
    if (r.status != model_text::RefStatus::ok || !scanned.insert(r.label).second) continue;
    for (const auto& x : model->references) {
      // Picks the redirects written in the current file, so its redirect problems are reported
      // before those of its own lines.
      if (x.depth == 0 || x.from != r.label) continue;
      const std::string& label = x.from;
      switch (x.status) {
        case model_text::RefStatus::missing:
          report.errors.push_back(make_issue("error", "files", x.command + " " + x.target + " \u2014 file not found",
                                             label, x.line,
                                             "Check the path. Relative paths start from the folder of the model's " +
                                                 std::string(x.kind == model_text::FileKind::rvp   ? ".rvp"
                                                             : x.kind == model_text::FileKind::rvc ? ".rvc"
                                                                                                   : ".rvt") +
                                                 " (Raven keeps quotes as part of the name)."));
          break;
        case model_text::RefStatus::too_deep: {
          // The .rvh and .rvt kinds allow two levels of redirects and the others one; this only
          // chooses the wording, as the depth was already judged when the model was read.
          const bool two = x.kind == model_text::FileKind::rvh || x.kind == model_text::FileKind::rvt;
          report.errors.push_back(make_issue("error", "files",
                                             x.command + " " + x.target + " \u2014 Raven reads redirects " +
                                                 (two ? "no more than two levels deep" : "one level deep only") +
                                                 " in this kind of file and stops here",
                                             label, x.line,
                                             "Name the file from the file that redirects to this one instead."));
          break;
        }
        case model_text::RefStatus::outside:
          report.warnings.push_back(make_issue(
              "warning", "files", x.command + " " + x.target + " \u2014 leads outside the project and was not read",
              label, x.line, k_outside_hint));
          break;
        case model_text::RefStatus::ok:
          if (x.on_disk_name) warn_case_mismatch(report, x.target, *x.on_disk_name, label, x.line);
          break;
      }
    }
    auto scan = scan_model_file(r.resolved, r.label);
    if (!scan) continue;
    // Number slips are recognised by the end of their message, so rewording "is not a number" in
    // check_table_rows would turn these warnings into errors that block a run. A bad :Duration
    // message ends in "number of days" and so stays an error.
    for (const auto& e : scan->syntax_errors) {
      // A value Raven reads by its leading number does not stop it.
      if (e.message.ends_with("is not a number"))
        number_slips.push_back(e);
      else
        report.errors.push_back(e);
    }
    // Only the first file with NetCDF input is kept, which gives one warning per model and not one
    // per file.
    if (!netcdf && scan->netcdf_line) netcdf = std::make_pair(r.label, *scan->netcdf_line);
    // The names may come from a cached scan, but the lookup is made now, so a target deleted since
    // the scan is still reported.
    for (const auto& ref : scan->references) check_target(ref.command, ref.target, r.label, ref.line);
  }
  // What Raven stops on, or reads otherwise than written, as the model text
  // layer found it; one issue a line.
  auto at_line = [](const std::vector<PreflightIssue>& list, const std::string& file, std::size_t line) {
    // File and line are optional in an issue; an empty one never equals a value, so issues without
    // a place do not hide others.
    return std::any_of(list.begin(), list.end(), [&](const auto& i) { return i.file == file && i.line == line; });
  };
  // The list grows as the loop runs, so a second model error on the same line is dropped as well
  // as one on a line the scans reported.
  for (const auto& e : model->errors)
    if (!at_line(report.errors, e.at.file, e.at.line)) {
      report.errors.push_back(make_issue("error", "syntax", e.message, e.at.file, e.at.line));
      report.errors.back().raven_stops = e.raven_stops;
    }
  for (const auto& w : model->warnings)
    report.warnings.push_back(make_issue("warning", "syntax", w.message, w.at.file, w.at.line,
                                         w.hint.empty() ? "Write the value as one number." : w.hint));
  // Both dereferences rely on check_table_rows giving every issue a file and a line. If a row
  // holds two broken values, the first becomes a warning and the second then finds that line
  // taken.
  for (auto& e : number_slips)
    if (!at_line(report.warnings, *e.file, *e.line)) {
      e.severity = "warning";
      e.suggestion = "Raven reads the number it begins with; write the value as one number.";
      report.warnings.push_back(std::move(e));
    }
  if (netcdf)
    report.warnings.push_back(make_issue(
        "warning", "engine", "This model reads NetCDF input, which needs a Raven built with NetCDF support",
        netcdf->first, netcdf->second, "If Raven stops with a NetCDF error, use a NetCDF-enabled Raven build."));
  return report;
}

// ---------------------------------------------------------------------------
// Before a run, and the validation of a model folder

void refuse_run_on_preflight_errors(const ModelLocation& location) {
  // Returns normally when the run may go ahead, and throws ApiError with the list of problems
  // otherwise. A location without a stem has no model to check and is let through, and warnings
  // are not mentioned.
  if (!location.stem) return;
  PreflightReport report = run_preflight(location.model_dir, *location.stem, location.workspace);
  if (report.errors.empty()) return;
  const std::size_t n = report.errors.size();
  // With 3 errors of which 2 have the flag, neither equality below holds and the mixed wording is
  // used; 3 of 3 gives "would stop Raven".
  const auto stopping = static_cast<std::size_t>(
      std::count_if(report.errors.begin(), report.errors.end(), [](const auto& e) { return e.raven_stops; }));
  // Where Raven would run on, yet without part of the model, the summary
  // says so rather than that it stops.
  const char* what = stopping == n   ? " that would stop Raven"
                     : stopping == 0 ? " with which Raven would run without part of the model"
                                     : " that would stop Raven or leave part of the model unread";
  Json detail = Json::object();
  detail["code"] = "preflight_failed";
  detail["message"] = "Preflight found " + std::to_string(n) + " problem" + (n == 1 ? "" : "s") + what + ". Fix " +
                      (n == 1 ? "it" : "them") + " or send force: true to run anyway.";
  Json errors = Json::array();
  for (const auto& e : report.errors) errors.push_back(preflight_issue_to_json(e));
  detail["errors"] = errors;
  throw ApiError::detail(std::move(detail));
}

// Gathers findings instead of throwing for a file that cannot be read or a preflight that fails
// with ApiError, so one bad file does not hide the rest.
ModelValidation validate_model_folder(const ModelLocation& location) {
  ModelValidation v;
  auto names = project_store::list_model_input_files(location.model_dir);
  const bool has_rvi = std::any_of(names.begin(), names.end(),
                                   [](const std::string& n) { return text::lower_ascii(n).ends_with(".rvi"); });
  if (!has_rvi) {
    v.errors.push_back(make_issue("error", "files", "No .rvi file found in the model directory", std::nullopt,
                                  std::nullopt, "Upload or create a Raven .rvi file, or apply a model template"));
  } else if (location.primary_rvi_chosen) {
    v.info.push_back(make_issue("info", "files", "Primary RVI: " + *location.primary_rvi, *location.primary_rvi));
  }
  for (const auto& n : names) {
    // The try is inside the loop so that an unreadable file becomes one warning and the remaining
    // files are still looked at.
    try {
      std::string content = project_store::read_model_file_text(location.model_dir, n);
      if (blank_model_file_needs_warning(n, content))
        v.warnings.push_back(make_issue("warning", "files", n + " is empty", n, std::nullopt,
                                        "Fill in model content or re-import the file"));
    } catch (const ApiError& e) {
      v.warnings.push_back(make_issue("warning", "files", "Could not read " + n + ": " + e.text(), n));
    }
  }
  // Preflight needs a stem to know which model to read. Without an .rvi it is skipped, as the
  // error above already covers that case.
  if (has_rvi && location.stem) {
    try {
      PreflightReport report = run_preflight(location.model_dir, *location.stem, location.workspace);
      for (auto& e : report.errors) v.errors.push_back(std::move(e));
      for (auto& w : report.warnings) v.warnings.push_back(std::move(w));
    } catch (const ApiError&) {
      // Checks that cannot run leave the project's own findings; the run itself reports what Raven says.
    }
  }
  // An empty folder gets this error in addition to the one about the missing .rvi file.
  if (names.empty())
    v.errors.push_back(make_issue("error", "files", "Model directory has no Raven files", std::nullopt, std::nullopt,
                                  "Apply a template or upload model files"));
  return v;
}

// Looks at the given text alone, without a folder, so references to other files are not checked.
// Number slips stay errors here, whereas run_preflight lowers them to warnings.
ModelFileCheck validate_model_file_text(const std::string& filename, std::string_view text) {
  ModelFileCheck out;
  out.filename = filename;
  check_rvi_syntax(filename, text, out.errors);
  if (blank_model_file_needs_warning(filename, text)) out.warnings.push_back("File is empty");
  return out;
}

}  // namespace qm::preflight
