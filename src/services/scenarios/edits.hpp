// Scenario model edits. A scenario's change description, stored in its
// `parameters`, and the edits that apply it to a scratch copy of the model:
// climate, land use, parameter values, the simulation period, withdrawals and
// minimum flows, replaced input files; the model facts scenarios are built
// from; the water-use results of a run; combination of scenarios, and the
// expansion of stress tests and parameter ensembles into member scenarios.
// Every edit works on a scratch copy of the model folder and writes nothing
// outside it; a file it rewrites keeps its line ending ("\r\n" when it
// holds one anywhere) and ends with one.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/model_period.hpp"
#include "services/tabular.hpp"
#include "util/json.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;
using tabular::CellTimestamp;

// How deep every walk of a model folder goes: its own files are at level 1.
inline constexpr int k_model_walk_depth = 4;

// ---------------------------------------------------------------------------
// Model files

// A model text file as lines without their endings, and the ending it uses.
struct TextLines {
  std::vector<std::string> lines;
  std::string newline = "\n";
};

// The regular files of `folder` and its sub-folders (k_model_walk_depth
// levels, links not followed) whose extension is `ext` in any letter case,
// in path order. Never fails.
std::vector<fs::path> find_model_files(const fs::path& folder, std::string_view ext);
// Reads a model file as UTF-8 text; ApiError::io naming the file otherwise.
std::string read_model_text(const fs::path& path);
TextLines read_lines_keep_newline(const fs::path& path);
TextLines split_text_lines(std::string_view text);
// The part of a model file's line before its comment ("#"), trimmed.
std::string_view line_content(std::string_view line);
// The lines joined with their newline, ended by one; written atomically, as
// a scratch copy's file is (no syncs; ApiError::io naming the file on failure).
void write_lines(const fs::path& path, const TextLines& file);
void write_model_text(const fs::path& path, std::string_view text);

// ---------------------------------------------------------------------------
// Model facts (read-only; a fact that cannot be read is absent)

struct SimulationWindow {
  CellTimestamp start{};
  double duration_days = 0;
};

struct SubbasinRow {
  std::string id;
  std::string name;
  // Raven writes hydrographs and demands only for gauged subbasins (the
  // sixth value of the row; a row too short to have one counts as gauged).
  bool gauged = true;
};

std::optional<fs::path> locate_primary_rvi(const fs::path& model_dir, std::optional<std::string_view> primary);
std::optional<fs::path> locate_model_rvt(const fs::path& model_dir, std::optional<std::string_view> primary);
std::optional<SimulationWindow> read_simulation_window(const fs::path& model_dir,
                                                       std::optional<std::string_view> primary);
// The span that every dated input series reached from the model .rvt covers
// (observations excluded): the latest start and the earliest end. The .rvt
// is read by the model-text layer, as Raven reads it (redirects resolved from
// the .rvt's folder, reading stopped at `:End`); a redirect or table that
// leads outside `root` (the model folder when empty) is not read, and its
// name as written is added to `not_read`.
std::optional<ForcingSpan> read_model_period(const fs::path& model_dir, std::optional<std::string_view> primary,
                                             std::vector<std::string>* not_read = nullptr, const fs::path& root = {});
// The subbasins of the model's .rvh (the primary .rvi's stem's, or the one
// its :rvh_Filename names) and of the .rvh files it redirects to, in reading
// order, read by the model-text layer as Raven reads them. Only files inside
// `root` (links followed) are read; a redirect that leads outside it is not,
// and its name as written is added to `not_read`.
std::vector<SubbasinRow> list_model_subbasins(const fs::path& model_dir, std::optional<std::string_view> primary,
                                              const fs::path& root, std::vector<std::string>* not_read = nullptr);
// The model of the primary .rvi (else the first .rvi), read by the
// model-text layer from the .rvi's folder; only files inside `root` (the
// model folder when empty) are read. Nothing when the folder has no .rvi.
std::shared_ptr<const model_text::Model> read_scenario_model(const fs::path& model_dir,
                                                             std::optional<std::string_view> primary,
                                                             const fs::path& root = {});
// The model's replaceable input files relative to the folder, '/'-separated:
// `.rv?`, `.nc` and `.tb0` files, and the gauge weights file that the
// model's `:Interpolation FROM_FILE` names (read_scenario_model, as Raven
// names it) when it is in the model folder; fewer '/' first, then byte order.
// A link to a file is listed by its own name (the name the model reads),
// never the file behind it; folders that no run copies (output, backups...)
// are left out.
std::vector<std::string> list_forcing_files(const fs::path& model_dir,
                                            std::optional<std::string_view> primary = std::nullopt,
                                            const fs::path& root = {});
// The links to files in the model folder (within k_model_walk_depth): each
// link's path and the path it resolves to.
std::vector<std::pair<fs::path, fs::path>> linked_model_files(const fs::path& model_dir);
bool path_depth_less(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Simulation period

struct ScenarioPeriod {
  std::chrono::year_month_day first;
  std::chrono::year_month_day last;
};

std::optional<std::chrono::year_month_day> parse_date_field(const Json* value, std::string_view word);
std::optional<ScenarioPeriod> parse_scenario_period(const Json& params);
// Rewrites `:StartDate`, `:EndDate` and `:Duration` of the copy's primary
// .rvi; the summary note "period <first> to <last>".
std::string apply_period_change(const fs::path& model_dir, std::optional<std::string_view> primary,
                                const ScenarioPeriod& period);

// ---------------------------------------------------------------------------
// Water use

struct WaterUseFlow {
  std::string subbasin;
  std::array<double, 12> monthly{};
};
struct WaterUseSpec {
  std::vector<WaterUseFlow> withdrawals;
  std::vector<WaterUseFlow> minimum_flows;
};

inline constexpr const char* k_water_use_file = "scenario_water_use.rvt";

std::vector<WaterUseFlow> parse_flow_list(const Json& params, std::string_view key);
WaterUseSpec parse_water_use(const Json& params);
// Adds the flows as demand series to scenario_water_use.rvt (beside the model
// .rvt; an existing one is added to), the redirect to it in the model .rvt
// and `:WriteDemandFile` in the .rvi, each line before a closing `:End`.
// The summary note ("2 withdrawals and 1 minimum flow added"), empty when
// there is nothing to add.
std::string apply_water_use(const fs::path& model_dir, std::optional<std::string_view> primary,
                            const WaterUseSpec& spec);
std::string build_water_use_rvt(const std::vector<WaterUseFlow>& withdrawals,
                                const std::vector<WaterUseFlow>& minimum_flows, const SimulationWindow& window);
std::string write_flow_series(std::chrono::year_month_day start, std::size_t records, std::string_view keyword,
                              const WaterUseFlow& flow);
bool has_write_demand_file(std::string_view rvi_text);

// ---------------------------------------------------------------------------
// Water-use results

// Demand and delivery of each withdrawal from the run's "*Demands.csv"; none
// without such a file. `subbasins` (the model's) lets the answer say, under
// "notes", which withdrawals Raven does not report because their subbasin is
// not gauged; with such notes the answer is given even without a file.
std::optional<Json> water_use_results(const fs::path& output_dir, const std::vector<SubbasinRow>& subbasins = {},
                                      const std::vector<std::string>& withdrawal_subbasins = {});

// ---------------------------------------------------------------------------
// Replacement input files

std::string normalize_model_relative_path(std::string_view text);
std::size_t apply_replace_files(const fs::path& model_dir, const std::optional<fs::path>& files_dir,
                                const std::vector<std::pair<std::string, std::string>>& entries);
// Warnings for an upload that is to replace `target`: what the current file
// provides that it lacks, and forcing that does not cover `window`. Only
// files inside `root` (the project folder, links followed) are read; each
// one that leads outside it is named as not read.
std::vector<std::string> check_replacement_file(const fs::path& target, std::string_view bytes,
                                                const std::optional<SimulationWindow>& window, const fs::path& root);
// The forcing variables an .rvt provides (upper case, sorted, once each):
// those of its :Data and :MultiData blocks and EnSim tables, and of the files
// its redirects lead to, as the model-text layer reads them.
std::vector<std::string> forcing_variable_names(const model_text::Model& rvt);

// ---------------------------------------------------------------------------
// Shared by the edits

// "YYYY-MM-DD".
std::string format_ymd(std::chrono::year_month_day d);
// "%Y-%m-%d %H:%M:%S".
std::string format_date_time(CellTimestamp t);
// Whether the trimmed line, comment cut, is `:End` alone (any letter case).
bool is_end_line(std::string_view line);
// Where lines are added to a model file: before its last `:End` line (Raven
// stops reading there), else at the end.
std::size_t insertion_index(const std::vector<std::string>& lines);

// ---------------------------------------------------------------------------
// Change description

struct ClimateSpec {
  std::array<double, 12> temperature{};    // degrees added, January first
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
// The member `key` of an object; none when `obj` is not an object or has no
// such member.
const Json* find_key(const Json& obj, const char* key);
// True for an object with at least one member.
bool non_empty_object(const Json* v);
// The number, or null when it is not finite (JSON has no NaN or infinity).
Json float_json(double v);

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
// lines reach inside it, each changed in place; redirects are resolved as
// Raven resolves them for the model of `primary_rvi` (else the first .rvi).
ClimateOutcome apply_rvt_climate_change(const fs::path& model_dir, const ClimateSpec& spec,
                                        std::optional<std::string_view> primary_rvi = std::nullopt);
// Whether the model's .rvt (with its redirects, read_scenario_model) gives
// monthly temperature normals that Raven takes.
bool has_monthly_temperature_normals(const fs::path& model_dir, std::optional<std::string_view> primary = std::nullopt,
                                     const fs::path& root = {});
// Whether the model reads its forcing from .tb0 files (an :EnsimTimeSeries
// line its .rvt or a file it redirects to gives), which a climate change
// cannot adjust.
bool has_tb0_forcing(const fs::path& model_dir, std::optional<std::string_view> primary = std::nullopt,
                     const fs::path& root = {});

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
// The `:LandUseClasses` of the model's .rvp (with its redirects,
// read_scenario_model) with the kind the land-use rules give each (an
// impervious class counts as urban whatever its name); IMPERM and FOREST_COV
// are the row's first and second values, as Raven reads them.
std::vector<std::pair<std::string, std::string>> land_use_class_kinds(
    const fs::path& model_dir, std::optional<std::string_view> primary = std::nullopt, const fs::path& root = {});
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

}  // namespace qm::scenarios
