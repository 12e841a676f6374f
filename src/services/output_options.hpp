// Output options: the extra Raven output (":WriteForcingFunctions",
// ":WriteNetcdfFormat", ":CustomOutput" lines of the .rvi) that the Results
// views use, which of it a project's .rvi enables and its model can produce,
// and the presets that switch groups of outputs on or off.
//
// Switching outputs edits the .rvi in place: only the lines this service owns
// (its own "# Output Options" heading, the two flag commands and the
// ":CustomOutput" lines equal to catalogue lines) are added or removed; every
// other line, its ending and the file's final newline (or its lack) stay as
// they were. Switching a preset on never writes a line for an output the
// .rvi already enables, and switching it off removes only the lines that
// switching presets on added (a record in the project's data folder says
// which), so on and then off gives back the file byte for byte.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace qm::project_store {

class ProjectStore;

}  // namespace qm::project_store

namespace qm::output_options {

struct CustomOutputSpec {
  std::string_view frequency;
  std::string_view stat;
  std::string_view variable;
  std::string_view aggregation;
};

struct OutputOption {
  std::string_view id;
  std::string_view kind;  // "standard", "flag", "custom"
  std::string_view label;
  std::string_view description;
  std::string_view category;  // "hydrology", "storage", "forcing", "flux"
  std::vector<std::string_view> enables_results;
  std::vector<std::string_view> requires_processes;
  std::vector<std::string_view> requires_storage;
  std::optional<CustomOutputSpec> custom;
  // The .rvi line of a flag or custom option ("" for a standard one).
  std::string rvi_line() const;
};

struct OutputPreset {
  std::string_view id;
  std::string_view label;
  std::string_view description;
  std::vector<std::string_view> option_ids;
  std::string_view results_summary;
};

// The eleven outputs in their fixed order.
const std::vector<OutputOption>& output_option_catalogue();
const std::vector<OutputPreset>& output_presets();

// The option ids a .rvi text enables (always the three standard ones),
// ordered byte-wise. A ":CustomOutput" line counts by its variable alone.
std::set<std::string> enabled_output_option_ids(std::string_view rvi_text);
// Some required name equals some present name (ASCII letters in any case).
bool any_name_present(const std::vector<std::string_view>& required, const std::vector<std::string>& present);
// The trimmed line begins with "# Output Options", ":WriteForcingFunctions",
// ":WriteNetcdfFormat" or ":CustomOutput".
bool is_output_options_line(std::string_view line);

// The .rvi text with the outputs of `enabled` switched on and every other
// catalogue output switched off (see the header comment). Lines are added
// after the last output line below the first ":EndHydrologicProcesses", or
// as a new "# Output Options" block right after it (at the end without
// processes); never above it. With `drop_emptied_heading`, a heading
// "# Output Options" whose lines this edit removed, all of them, goes too.
std::string rewrite_output_options(std::string_view rvi_text, const std::set<std::string>& enabled,
                                   bool drop_emptied_heading = true);

// One catalogue output as a project sees it.
struct OutputOptionState {
  const OutputOption* option = nullptr;  // in the catalogue
  bool available = false;
  bool enabled = false;
  std::optional<std::string> unavailable_reason;
  std::string group;  // "standard", "flags", "storage", "forcing" or "flux"
};

// What the model declares that the outputs depend on.
struct OutputCapabilities {
  std::vector<std::string> processes;
  std::vector<std::string> storages;  // ordered byte-wise
  bool has_observations = false;
  bool has_forcing_input_csv = false;
};

// Whether each Results view has what it needs: "ready", "needs_run" or
// "missing_config".
struct OutputCoverage {
  std::string hydrograph, snowpack, watershed_forcings, explore, water_balance;
};

struct ProjectOutputOptions {
  std::string project_id;
  std::optional<std::string> rvi_filename;
  OutputCapabilities capabilities;
  std::vector<OutputOptionState> options;  // catalogue order
  OutputCoverage coverage;
  std::set<std::string> enabled_option_ids;
};

struct AppliedOutputPreset {
  ProjectOutputOptions options;  // after the change
  std::string saved_rvi;
  std::string applied_preset;
};

// The options of a project (reads files only). Throws ApiError.
ProjectOutputOptions project_output_options(const project_store::ProjectStore& store, const std::string& project_id);
// Switches a preset's outputs on (enable = true: added to what the .rvi
// already enables) or off (removed when switching on added them), copies the
// old .rvi to the project's backups folder and writes the new text
// atomically. A .rvi over the model-file limit is refused (413). Answers the
// options with the .rvi saved and the preset applied. The caller holds the
// ModelFileLock. Throws ApiError.
AppliedOutputPreset apply_output_preset(const project_store::ProjectStore& store, const std::string& project_id,
                                        const std::string& preset_id, bool enable = true);

}  // namespace qm::output_options
