// Applying a scenario to a model copy: every edit in its fixed order, the
// parameter values, and the files the copy changed.
#include <algorithm>

#include "error.hpp"
#include "services/model_runner.hpp"
#include "services/run_copy.hpp"
#include "services/rvp_params.hpp"
#include "services/scenarios/edits.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {}  // namespace

// Edits a model folder in place and sums up the work as one line of text. apply_scenario_changes
// normalizes the parameters, then replaces files, changes the period, the climate, the land use
// and the parameter values, and last the water use, so that later edits work on files the earlier
// ones have already written. Steps add notes, which joined by commas become the result, and
// unusable input is thrown as an ApiError. Separately, changed_model_files compares a walked
// folder with a reference to find the files that differ.
std::string line_count_text(std::size_t count) { return count == 1 ? "1 line" : std::to_string(count) + " lines"; }

std::size_t apply_rvp_parameter_changes(const fs::path& model_dir, std::optional<std::string_view> primary_rvi,
                                        const Json& values, std::string_view mode) {
  // Checked before the .rvp is looked for, so a request without values succeeds in a model that
  // has none.
  if (!values.is_object() || values.empty()) return 0;
  std::optional<std::string_view> stem;
  if (primary_rvi) stem = *primary_rvi;
  auto path = rvp_params::find_rvp_file(model_dir, stem);
  if (!path) throw ApiError::not_found("No .rvp file found");
  rvp_params::RvpDocument doc = rvp_params::load_rvp_document(*path);
  // Whatever isn't "absolute", in upper or lower case, scales: with mode "multiplier", a value of
  // 1.2 goes to editor.scale.
  const bool absolute = text::iequals(mode, "absolute");
  // The editor needs the names up front. Values that aren't numbers are skipped here and in the
  // loop below alike.
  std::vector<std::string> names;
  for (auto& [key, value] : values.items())
    if (value.is_number()) names.push_back(rvp_params::parse_parameter_key(key).name);
  rvp_params::RvpEditor editor(doc, names);
  std::size_t total = 0;
  std::vector<std::string> missing;
  for (auto& [key, value] : values.items()) {
    if (!value.is_number()) continue;
    const double v = value.get<double>();
    const rvp_params::RvpWriteCount c = absolute ? editor.set(key, v) : editor.scale(key, v);
    // Matches and changes are separate counts: a parameter already at its value matches without
    // changing, so it isn't reported as missing.
    if (c.matches == 0) missing.push_back(key);
    total += c.changes;
  }
  // Thrown before the save, so one unknown key leaves the .rvp untouched, and the message names
  // every missing key at once.
  if (!missing.empty()) {
    std::string list;
    for (auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    throw ApiError::bad_request("Parameter(s) not found in the model: " + list);
  }
  // Written back with the document's own newline and a final one.
  for (auto& e : doc.endings) e = doc.line_ending;
  rvp_params::save_rvp_document(doc);
  return total;
}

std::string apply_scenario_changes(const fs::path& model_dir, std::optional<std::string_view> primary_rvi,
                                   std::string_view scenario_type, const Json& parameters,
                                   const std::optional<fs::path>& scenario_files_dir) {
  const Json p = normalize_scenario_parameters(scenario_type, parameters);
  std::vector<std::string> notes;

  // Entries without a string "target" and a string "file" are passed over and don't count as
  // replaced.
  std::vector<std::pair<std::string, std::string>> replacements;
  if (const Json* list = find_key(p, "replace_files"); list && list->is_array())
    for (const Json& e : *list)
      if (e.is_object() && e.contains("target") && e["target"].is_string() && e.contains("file") &&
          e["file"].is_string())
        replacements.emplace_back(e["target"].get<std::string>(), e["file"].get<std::string>());
  // Runs first because a file put in place later would overwrite the edits below.
  if (std::size_t n = apply_replace_files(model_dir, scenario_files_dir, replacements))
    notes.push_back(std::to_string(n) + " file" + (n == 1 ? "" : "s") + " replaced");

  if (auto period = parse_scenario_period(p)) notes.push_back(apply_period_change(model_dir, primary_rvi, *period));

  const ClimateSpec climate = read_climate_spec(p);
  if (!monthly_changes_are_neutral(climate)) {
    const ClimateOutcome c = apply_rvt_climate_change(model_dir, climate, primary_rvi);
    // Shifted normals alone don't count as success: without an adjusted value the scenario is
    // refused, and tb0_forcing only picks the wording.
    if (c.values_adjusted == 0)
      throw ApiError::bad_request(
          c.tb0_forcing
              ? "No temperature or precipitation forcing was found in the .rvt files to modify (forcing read from "
                ".tb0 files through :EnsimTimeSeries isn't supported yet)."
              : "No temperature or precipitation forcing was found in the .rvt files to modify (gridded/NetCDF "
                "forcing isn't supported yet).");
    notes.push_back(std::to_string(c.values_adjusted) + " forcing values adjusted");
    if (c.undated_values > 0)
      notes.push_back(std::to_string(c.undated_values) +
                      " of them had no readable date, so they took the yearly average change");
    if (c.normals_shifted > 0)
      notes.push_back("monthly temperature normals shifted too (" + line_count_text(c.normals_shifted) + ")");
    if (c.normals_left_unchanged > 0)
      notes.push_back("monthly temperature normals left unchanged (" + line_count_text(c.normals_left_unchanged) +
                      "); with PET_FROMMONTHLY this raises evaporation");
  }

  const Json* lu = find_key(p, "land_use_changes");
  const Json* lup = find_key(p, "land_use_percent_changes");
  // A missing or wrongly typed object becomes an empty one, so either kind of land-use change can
  // be given alone.
  const Json lu_obj = lu && lu->is_object() ? *lu : Json::object();
  const Json lup_obj = lup && lup->is_object() ? *lup : Json::object();
  if (!lu_obj.empty() || !lup_obj.empty()) {
    const LandUseOutcome o = apply_land_use_change(model_dir, lu_obj, lup_obj);
    if (o.hrus_reassigned == 0)
      throw ApiError::bad_request(
          "The land-use change didn't affect any HRU (no matching land-use classes in the .rvh).");
    notes.push_back(std::to_string(o.hrus_reassigned) + " HRUs reassigned" +
                    (o.with_new_vegetation > 0
                         ? " (" + std::to_string(o.with_new_vegetation) + " with a new vegetation class)"
                         : std::string()));
    notes.insert(notes.end(), o.notes.begin(), o.notes.end());
  }

  // Both parameter passes share one count and one note. The flag tells "nothing asked" from
  // "asked, but already at these values", which both leave the count at 0.
  std::size_t changed = 0;
  bool called = false;
  if (const Json* v = find_key(p, "parameter_values"); non_empty_object(v)) {
    changed += apply_rvp_parameter_changes(model_dir, primary_rvi, *v, "absolute");
    called = true;
  }
  // Runs after parameter_values, so in multiplier mode a key present in both is first set, then
  // scaled from that new value.
  if (const Json* v = find_key(p, "parameter_changes"); non_empty_object(v)) {
    const Json* mode = find_key(p, "parameter_mode");
    // Without a mode the values are absolute. The conditional yields a temporary string, which
    // lives until the call returns, so the view passed on stays valid.
    changed += apply_rvp_parameter_changes(
        model_dir, primary_rvi, *v,
        mode && mode->is_string() ? mode->get_ref<const std::string&>() : std::string("absolute"));
    called = true;
  }
  if (called)
    notes.push_back(changed > 0 ? std::to_string(changed) +
                                      (changed == 1 ? " parameter value changed" : " parameter values changed")
                                : std::string("parameters already at these values"));

  // Empty text means no water-use note, which keeps the check below meaningful.
  if (std::string w = apply_water_use(model_dir, primary_rvi, parse_water_use(p)); !w.empty())
    notes.push_back(std::move(w));

  // Parameters already at their values still left a note, so this is reached only when no step had
  // anything to report.
  if (notes.empty()) throw ApiError::bad_request("This scenario has no modifications to apply.");
  std::string summary;
  for (auto& n : notes) summary += (summary.empty() ? "" : ", ") + n;
  return summary;
}

// Returns paths relative to `walked` that are new or differ; files found only in `reference`
// aren't listed. An error of the walk itself ends it quietly with the paths found so far.
std::vector<fs::path> changed_model_files(const fs::path& reference, const fs::path& walked) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(walked, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // The status doesn't follow links, so a symbolic link is neither a directory nor a regular
    // file here and is passed over.
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_directory(status)) {
      // Direct children have depth 0, so files inside a directory at depth d lie on level d + 2.
      // Were the limit 3, a directory at depth 1 would be entered and one at depth 2 would not.
      if (it.depth() + 2 > k_model_walk_depth) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const fs::path rel = it->path().lexically_relative(walked);
    const fs::path theirs_path = reference / rel;
    // A hard link of the original is the original; other files of other
    // sizes differ; only files of one size are read, each once. A model
    // file is compared with what the run copy makes of the original (file
    // names leaving the folder made absolute), which is no change.
    if (same_file(it->path(), theirs_path)) continue;
    const bool model_file = is_run_copy_model_file(rel.filename());
    std::error_code size_ec;
    const auto their_size = fs::file_size(theirs_path, size_ec);
    // No size for the reference file, as when it doesn't exist there, counts as a change.
    if (size_ec) {
      out.push_back(rel);
      continue;
    }
    // Model files skip the size test because rewritten file names can alter their length. The call
    // sets size_ec before it is tested, so an unreadable size counts as a change too.
    if (!model_file && (their_size != fs::file_size(it->path(), size_ec) || size_ec)) {
      out.push_back(rel);
      continue;
    }
    auto mine = files::try_read_file(it->path());
    if (!mine) continue;
    auto theirs = files::try_read_file(theirs_path);
    // The rewritten text is only made when the plain bytes differ. An unreadable reference file
    // counts as changed, whereas an unreadable walked one was skipped above.
    if (!theirs || (*theirs != *mine && (!model_file || run_copy_text(*theirs, reference) != *mine)))
      out.push_back(rel);
  }
  return out;
}

}  // namespace qm::scenarios
