// Scenario model edits: the change description a scenario stores in its
// `parameters`, and the edits that apply it to a scratch copy of the model
// (climate, land use, parameter values, with the period, water use and
// replaced files of scenario_extras), combination of scenarios, and the
// expansion of stress tests and parameter ensembles into member scenarios.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/scenario_extras.hpp"
#include "util/json.hpp"

namespace qm::scenario {

// ---------------------------------------------------------------------------
// Change description

struct ClimateSpec {
  std::array<double, 12> temperature{};  // degrees added, January first
  std::array<double, 12> precipitation{};  // factors, January first; at least 0
  double pet = 1.0;                        // at least 0
  bool shift_temperature_normals = true;
};

// Expands the short forms (land-use percentages, ensemble midpoints) that
// every reader below expects. A `parameters` that is not an object reads as {}.
Json normalize_scenario_parameters(std::string_view scenario_type, const Json& parameters);
ClimateSpec read_climate_spec(const Json& normalized);
bool monthly_changes_are_neutral(const ClimateSpec& spec);
bool has_monthly_variation(const ClimateSpec& spec);
bool scenario_changes_inputs(std::string_view scenario_type, const Json& parameters);
// The period and water-use checks run when a scenario is saved; throws the
// first ApiError.
void validate_scenario_extras(std::string_view scenario_type, const Json& parameters);

// A JSON number, or a text that is a number as a whole (not trimmed).
std::optional<double> json_number(const Json* value);

// ---------------------------------------------------------------------------
// Applying a scenario

// Applies every change in a fixed order (replaced files, period, climate,
// land use, parameter values, water use) and answers the change summary,
// the notes of the edits joined with ", ".
std::string apply_scenario_changes(const fs::path& model_dir, std::optional<std::string_view> primary_rvi,
                                   std::string_view scenario_type, const Json& parameters,
                                   const std::optional<fs::path>& scenario_files_dir);
// The files of `walked` (relative paths, walk order) that differ from the
// same path under `reference` or are missing there.
std::vector<fs::path> changed_model_files(const fs::path& reference, const fs::path& walked);
std::string line_count_text(std::size_t count);

// ---------------------------------------------------------------------------
// Climate

struct ClimateOutcome {
  std::size_t values_adjusted = 0;
  std::size_t undated_values = 0;
  std::size_t normals_shifted = 0;
  std::size_t normals_left_unchanged = 0;
  // Whether some .rvt reads forcing from .tb0 files (:EnsimTimeSeries),
  // which this edit does not change.
  bool tb0_forcing = false;
};

// The .rvt files of the copy and every text file their `:RedirectToFile`
// lines reach inside it, each changed in place.
ClimateOutcome apply_rvt_climate_change(const fs::path& model_dir, const ClimateSpec& spec);
bool has_monthly_temperature_normals(const fs::path& model_dir);
// Whether the model reads its forcing from .tb0 files (:EnsimTimeSeries in a
// .rvt), which a climate change cannot adjust.
bool has_tb0_forcing(const fs::path& model_dir);

// ---------------------------------------------------------------------------
// Land use

struct LandUseOutcome {
  std::size_t hrus_reassigned = 0;
  std::size_t with_new_vegetation = 0;
  // One note per percentage rule that converted HRUs: "urbanization
  // converted 10 % of the convertible area".
  std::vector<std::string> notes;
};

LandUseOutcome apply_land_use_change(const fs::path& model_dir, const Json& land_use_changes,
                                     const Json& land_use_percent_changes);
std::vector<std::string> read_rvp_class_names(const fs::path& model_dir, std::string_view start_keyword,
                                              std::string_view end_keyword);
std::string land_use_kind(std::string_view name);
// The `:LandUseClasses` of the model's .rvp files with the kind the land-use
// rules give each (an impervious class counts as urban whatever its name).
std::vector<std::pair<std::string, std::string>> land_use_class_kinds(const fs::path& model_dir);
std::string vegetation_kind(std::string_view name);

// ---------------------------------------------------------------------------
// Parameter values

std::size_t apply_rvp_parameter_changes(const fs::path& model_dir, std::optional<std::string_view> primary_rvi,
                                        const Json& values, std::string_view mode);

// ---------------------------------------------------------------------------
// Combining scenarios

struct CombineSource {
  std::string name;
  std::string scenario_type;
  Json parameters;
};
Json combine_scenario_parameters(const std::vector<CombineSource>& sources);

// ---------------------------------------------------------------------------
// Stress tests and ensembles

struct StressGrid {
  std::vector<double> temperature_deltas;
  std::vector<double> precipitation_factors;
};
struct StressMember {
  std::string label;
  Json parameters;
};

std::vector<double> sorted_unique_numbers(const Json* value);
std::optional<StressGrid> validate_stress_grid(const Json& normalized);
std::string format_trimmed_number(double x);
std::string stress_member_label(double temperature_delta, double precipitation_factor);
std::vector<StressMember> expand_stress_test(const Json& normalized, const StressGrid& grid,
                                             const std::string& group_id, const std::string& name);

bool needs_ensemble_expansion(const Json& normalized);
std::vector<Json> ensemble_members(const Json& normalized);

}  // namespace qm::scenario
