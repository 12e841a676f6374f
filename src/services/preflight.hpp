// Pre-run checks of a model folder: files Raven needs, :RedirectToFile and
// other file references, letter-case mismatches, NetCDF input and the
// simulation period commands. The checks read files and never write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/model_location.hpp"
#include "util/json.hpp"

namespace qm::model_text {
struct Model;
}

namespace qm::preflight {

namespace fs = std::filesystem;

struct PreflightIssue {
  std::string severity;  // "error", "warning" (the validation endpoint also makes "info")
  std::string category;  // "files", "engine", "syntax"
  std::string message;
  std::optional<std::string> file;
  std::optional<std::size_t> line;  // 1-based
  std::optional<std::string> suggestion;
  // An error Raven stops on; false for one where it runs on without part of
  // the model (the run's results would be wrong or missing), written
  // "raven_stops": false in the issue's JSON.
  bool raven_stops = true;
};

PreflightIssue make_issue(std::string severity, std::string category, std::string message,
                          std::optional<std::string> file, std::optional<std::size_t> line = std::nullopt,
                          std::optional<std::string> suggestion = std::nullopt);

struct PreflightReport {
  std::vector<PreflightIssue> errors;
  std::vector<PreflightIssue> warnings;
};

// The checks of the model `stem` in `model_dir`, reading only files that
// resolve, links followed, inside `root` (the project's folder): a model
// file or :RedirectToFile target that leads outside it is named in a
// warning and not read.
PreflightReport run_preflight(const fs::path& model_dir, std::string_view stem, const fs::path& root);
// The same checks of a model already read (its folder, stem and project
// folder are the read's own), so that one request reads the model once.
PreflightReport run_preflight(const model_text::Model& model);

// Before a run: the pre-run checks of the located model (none without a
// primary .rvi, whose absence the run start reports itself). Throws the
// refusal {"code": "preflight_failed", "message", "errors"} (409) when they
// find an error.
void refuse_run_on_preflight_errors(const ModelLocation& location);

// The validation of a whole model folder: its files (a .rvi, blank or
// unreadable files), then the pre-run checks; "info" names a chosen primary .rvi.
struct ModelValidation {
  std::vector<PreflightIssue> errors;
  std::vector<PreflightIssue> warnings;
  std::vector<PreflightIssue> info;
  bool is_valid() const { return errors.empty(); }
};
ModelValidation validate_model_folder(const ModelLocation& location);

// The validation of one file's text: the pre-run syntax checks of the
// command lines, and "File is empty" as a warning for a text of blanks only
// (blank_model_file_needs_warning).
struct ModelFileCheck {
  std::string filename;
  std::vector<PreflightIssue> errors;
  std::vector<std::string> warnings;
  bool valid() const { return errors.empty(); }
};
ModelFileCheck validate_model_file_text(const std::string& filename, std::string_view text);

// The one rule on blank model files (no text but white space): a blank file
// draws the validate routes' "is empty" warning, except an initial-conditions
// file (.rvc, any letter case), which Raven reads as "start from the
// defaults" and which the pre-run checks only require to exist.
bool blank_model_file_needs_warning(std::string_view filename, std::string_view text);

// One issue per malformed :Duration, :TimeStep, :StartDate or :EndDate line,
// per row of a column table (:SubBasins, :HRUs, the parameter lists,
// :HRUStateVariableTable) with more or fewer values than its header names,
// and per value that reads as numbers glued together ("1.5E+011.6E+01").
void check_rvi_syntax(const std::string& file_label, std::string_view text, std::vector<PreflightIssue>& errors);

// (command name without ":", argument) of a command line.
std::optional<std::pair<std::string, std::string>> parse_rvi_command(std::string_view line);

struct ReferenceLookup {
  enum class Kind { Found, CaseMismatch, NotFound } kind = Kind::NotFound;
  fs::path path;
  std::string on_disk_name;
};
// Looks a reference up against the model folder (as Raven resolves relative
// names), each component matched exactly or else ignoring letter case.
ReferenceLookup resolve_model_reference(const fs::path& model_dir, std::string_view reference);

// (The leading number of a value is parse_leading_number of services/model_files.hpp.)
// Raven's date: 10 characters YYYY-MM-DD or YYYY/MM/DD naming a real day.
bool is_raven_date(std::string_view word);
// Raven's time of day: at least 7 characters, hh:mm:ss with digits.
bool is_raven_time(std::string_view word);

}  // namespace qm::preflight
