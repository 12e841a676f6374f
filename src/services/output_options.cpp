/*
 * Reads which outputs a Raven .rvi file asks for, judges which of them the model can support, and
 * switches presets on and off by editing the file's lines. One static catalogue drives this: its
 * entries recognise lines, produce new ones and carry the needs checked against the model's
 * processes and stores. The text functions work on strings alone; the project operations find the
 * .rvi, call them and touch the disk. Applying a preset rewrites the text, saves a backup and the
 * .rvi, then records what was added, so that switching off can tell those lines from the model's
 * own.
 */
#include "services/output_options.hpp"

#include <algorithm>
#include <filesystem>

#include "error.hpp"
#include "services/model_files.hpp"
#include "services/model_text.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qm::output_options {

namespace fs = std::filesystem;

namespace {

// Compared exactly when headings are counted or removed, so after a change of this text, headings
// already written to models are no longer found.
constexpr std::string_view k_heading = "# Output Options";
constexpr std::string_view k_flag_forcing = ":WriteForcingFunctions";
constexpr std::string_view k_flag_netcdf = ":WriteNetcdfFormat";
constexpr std::string_view k_custom_command = ":CustomOutput";
// Written by earlier versions for the melt output; Raven's variable is
// POTENTIAL_MELT, so the old line is read as the melt option and replaced.
constexpr std::string_view k_legacy_melt_variable = "MELT";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result is a view into the caller's string and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

using text::iequals;
using text::istarts_with;

// The catalogue option a line belongs to when the line is exactly that
// option's command (the lines this service adds and removes).
const OutputOption* owned_option(std::string_view line) {
  std::string_view t = trim(line);
  // Flags must match in exact case with nothing after them, so a flag line with a trailing note is
  // not owned and stays in the file.
  if (t == k_flag_forcing || t == k_flag_netcdf) {
    for (const auto& o : output_option_catalogue())
      if (o.kind == "flag" && o.rvi_line() == t) return &o;
  }
  auto tok = text::split_words(t);
  // Exactly five words are needed: ":CustomOutput DAILY AVERAGE PET ENTIRE_WATERSHED" qualifies,
  // but the same line with a sixth word, such as a file name, is left to the model.
  if (tok.size() != 5 || !iequals(tok[0], k_custom_command)) return nullptr;
  for (const auto& o : output_option_catalogue()) {
    if (!o.custom) continue;
    const auto& c = *o.custom;
    bool variable = iequals(tok[3], c.variable) || (o.id == "custom_melt" && iequals(tok[3], k_legacy_melt_variable));
    // All four fields must agree, so a MONTHLY line for a catalogue variable is not owned,
    // although enabled_output_option_ids counts it as enabled.
    if (iequals(tok[1], c.frequency) && iequals(tok[2], c.stat) && variable && iequals(tok[4], c.aggregation))
      return &o;
  }
  return nullptr;
}

bool is_blank(std::string_view line) { return trim(line).empty(); }

// Removes the lines marked in `drop`, keeping the file's lack of a final
// newline when its last line goes.
void remove_lines(rvp_params::RvpDocument& doc, const std::vector<bool>& drop) {
  // Must be worked out before the lines are moved away below. The size check keeps a document
  // without one ending per line from being taken for one that lacks a final newline.
  bool last_unended = !doc.lines.empty() && doc.endings.size() == doc.lines.size() && doc.endings.back().empty();
  std::vector<std::string> lines, endings;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    // drop must hold one entry per line, as it is indexed without a check.
    if (drop[i]) continue;
    lines.push_back(std::move(doc.lines[i]));
    endings.push_back(i < doc.endings.size() ? doc.endings[i] : doc.line_ending);
  }
  // With lines A, B and C, where C has no newline, dropping C leaves B as the unended last line;
  // dropping B leaves C as it was.
  if (last_unended && drop.back() && !endings.empty()) endings.back().clear();
  doc.lines = std::move(lines);
  doc.endings = std::move(endings);
}

// What unavailable_reason and options_answer need to know of a model. Processes keep file order
// and repeats; storages are unique and sorted, which fixes their order in the answer.
struct ModelFacts {
  std::vector<std::string> processes;
  std::set<std::string> storages;
  // Also true without a CSV file when the model has a Precipitation process; see model_facts.
  bool has_forcing_input_csv = false;
  bool has_observations = false;
};

// Reading stops at the first end marker, so a later process block is not seen. The two markers are
// matched in exact case, while the names collected here are compared without regard to case.
void scan_processes(const std::vector<std::string>& lines, ModelFacts& facts) {
  bool inside = false;
  for (const auto& raw : lines) {
    std::string_view t = trim(raw);
    if (t == ":EndHydrologicProcesses") break;
    if (t == ":HydrologicProcesses") {
      inside = true;
      continue;
    }
    if (!inside || t.empty() || t[0] != ':') continue;
    auto tok = text::split_words(t.substr(1));
    if (tok.empty()) continue;
    facts.processes.emplace_back(tok[0]);
    // With the colon gone, ":Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER" gives the process
    // Baseflow and, from words 2 and 3, the stores SOIL[1] and SURFACE_WATER. A shorter line gives
    // only its process.
    if (tok.size() >= 4) {
      facts.storages.emplace(tok[2]);
      facts.storages.emplace(tok[3]);
    }
  }
  // A snow balance process always keeps a SNOW store, whatever its line names.
  for (const auto& p : facts.processes)
    if (iequals(p, "SnowBalance")) facts.storages.emplace("SNOW");
}

// Judges by names directly in the folder, without opening files or going into subfolders.
// "Precip_A.CSV" counts because the name is lowered first. A folder that is missing or can't be
// listed gives false.
bool folder_has_forcing_csv(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return false;
  // The error-code form of increment reports a failed listing through ec, where ++ would throw.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::string low = text::lower_ascii(name);
    if (low.size() >= 4 && low.ends_with(".csv") &&
        (low.find("precip") != std::string::npos || low.find("forcing") != std::string::npos ||
         low.find("temp") != std::string::npos))
      return true;
  }
  return false;
}

// Observations are in the model's .rvt or in a file it redirects to (as
// real models keep them in data_obs/), as Raven reads them (the model-text
// layer): only the project's own files are read.
bool model_has_observations(const fs::path& model_dir, const std::optional<std::string>& stem,
                            const std::optional<fs::path>& workspace) {
  if (!stem) return false;
  // The model folder serves as the root when the project has no workspace.
  return !model_text::read_model(model_dir, *stem, workspace ? *workspace : model_dir)->observations.empty();
}

ModelFacts model_facts(const std::vector<std::string>& rvi_lines, const std::optional<fs::path>& workspace,
                       const fs::path& model_dir, const std::optional<std::string>& stem) {
  ModelFacts facts;
  scan_processes(rvi_lines, facts);
  if (workspace) {
    for (const char* sub : {"input", "data"}) {
      if (folder_has_forcing_csv(*workspace / sub)) {
        facts.has_forcing_input_csv = true;
        break;
      }
    }
  }
  // The process is looked for only when no CSV was found; either one is enough to meet the forcing
  // requirement in unavailable_reason.
  if (!facts.has_forcing_input_csv)
    for (const auto& p : facts.processes)
      if (iequals(p, "Precipitation")) facts.has_forcing_input_csv = true;
  facts.has_observations = model_has_observations(model_dir, stem, workspace);
  return facts;
}

std::string join(const std::vector<std::string_view>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// No value means available. The checks run in order and the first that fails gives the reason, so
// custom_snow without a snow process reports the process and doesn't reach its storage check.
std::optional<std::string> unavailable_reason(const OutputOption& o, const ModelFacts& facts) {
  if (o.kind == "standard") return std::nullopt;
  if (o.id == "flag_write_forcing_functions") {
    if (facts.has_forcing_input_csv) return std::nullopt;
    return std::string("Requires precipitation forcing or a Precipitation process");
  }
  // Returned whatever the model holds, so this option is never available; a file that already
  // carries the flag still shows it as enabled.
  if (o.id == "flag_write_netcdf")
    return std::string("Raven then writes NetCDF instead of its CSV files, which runs need to be scored");
  // One name from the list is enough, and an empty list asks for nothing.
  if (!o.requires_processes.empty() && !any_name_present(o.requires_processes, facts.processes))
    return "Requires a " + join(o.requires_processes, " or ") + " process in the RVI";
  if (!o.requires_storage.empty()) {
    std::vector<std::string> storages(facts.storages.begin(), facts.storages.end());
    if (!any_name_present(o.requires_storage, storages))
      return "Requires storage compartment " + join(o.requires_storage, " or ") + " in the model chain";
  }
  return std::nullopt;
}

ProjectOutputOptions options_answer(const std::string& project_id, const std::optional<std::string>& rvi_name,
                                    const std::set<std::string>& enabled, const ModelFacts& facts) {
  ProjectOutputOptions out;
  out.project_id = project_id;
  out.rvi_filename = rvi_name;
  out.capabilities.processes = facts.processes;
  out.capabilities.storages.assign(facts.storages.begin(), facts.storages.end());
  out.capabilities.has_observations = facts.has_observations;
  out.capabilities.has_forcing_input_csv = facts.has_forcing_input_csv;

  std::set<std::string_view> covered;
  for (const auto& o : output_option_catalogue()) {
    OutputOptionState e;
    // Points into the static catalogue, so the pointer stays valid in the answer handed to the
    // caller.
    e.option = &o;
    e.unavailable_reason = unavailable_reason(o, facts);
    e.available = !e.unavailable_reason.has_value();
    // Enabled follows the file and not the availability, so an option can be enabled and
    // unavailable at once.
    e.enabled = o.kind == "standard" || enabled.count(std::string(o.id)) > 0;
    e.group = o.kind == "standard"                                   ? "standard"
              : o.kind == "flag"                                     ? "flags"
              : (o.category == "storage" || o.category == "forcing") ? std::string(o.category)
                                                                     : "flux";
    out.options.push_back(std::move(e));
    // Tests the set and not e.enabled, so a standard output adds its results only if the caller
    // put its id in, as enabled_output_option_ids does.
    if (enabled.count(std::string(o.id)))
      for (auto v : o.enables_results) covered.insert(v);
  }
  const std::vector<std::string>& storages = out.capabilities.storages;
  OutputCoverage& coverage = out.coverage;
  coverage.hydrograph = covered.count("hydrograph") ? "ready" : "needs_run";
  // The store is checked first: without SNOW the answer is "missing_config", whatever outputs are
  // enabled.
  coverage.snowpack = !any_name_present({"SNOW"}, storages) ? "missing_config"
                      : covered.count("snowpack")           ? "ready"
                                                            : "needs_run";
  coverage.watershed_forcings =
      (facts.has_forcing_input_csv || enabled.count("flag_write_forcing_functions")) ? "ready" : "missing_config";
  // The set from enabled_output_option_ids starts with the three standard ids, so 4 means at least
  // one flag or custom output besides them.
  coverage.explore = enabled.size() >= 4 ? "ready" : "needs_run";
  coverage.water_balance = covered.count("water-balance") ? "ready" : "needs_run";
  out.enabled_option_ids = enabled;
  return out;
}

}  // namespace

// Gives the line that a rewrite adds for this option. Standard outputs have no command and give an
// empty string.
std::string OutputOption::rvi_line() const {
  // A flag other than the forcing one is taken for NetCDF, so a third flag in the catalogue needs
  // its own case here.
  if (kind == "flag")
    return id == "flag_write_forcing_functions" ? std::string(k_flag_forcing) : std::string(k_flag_netcdf);
  if (!custom) return "";
  std::string s(k_custom_command);
  // The order must stay the one in which owned_option reads the words back: ":CustomOutput DAILY
  // AVERAGE SNOW ENTIRE_WATERSHED".
  for (auto part : {custom->frequency, custom->stat, custom->variable, custom->aggregation}) {
    s += ' ';
    s += part;
  }
  return s;
}

// Built once on first use and not changed afterwards, which lets other functions keep pointers to
// its entries. Ids are named in presets and saved in each project's record of added outputs, so
// renaming one breaks the link to both. The order here is also the order of options in the answer.
const std::vector<OutputOption>& output_option_catalogue() {
  static const std::vector<OutputOption> catalogue = [] {
    // Every custom entry is made through this, so they differ in the variable alone, and that is
    // enough to tell their lines apart.
    auto daily = [](std::string_view variable) {
      return std::optional<CustomOutputSpec>(CustomOutputSpec{"DAILY", "AVERAGE", variable, "ENTIRE_WATERSHED"});
    };
    std::vector<OutputOption> c;
    // Fields go by position: after the id, the kind and two display texts come the category, the
    // results it feeds, the processes it needs, the stores it needs and the custom command. The
    // two lists of needs are easily swapped, as both hold plain names.
    c.push_back({"standard_hydrographs",
                 "standard",
                 "Hydrographs",
                 "Subbasin discharge time series (*Hydrographs.csv)",
                 "hydrology",
                 {"hydrograph", "fdc", "scatter", "residuals"},
                 {},
                 {},
                 std::nullopt});
    c.push_back({"standard_watershed_storage",
                 "standard",
                 "Watershed storage",
                 "Watershed storage states (*WatershedStorage.csv)",
                 "storage",
                 {"water-balance", "snowpack", "explore"},
                 {},
                 {},
                 std::nullopt});
    c.push_back({"standard_diagnostics",
                 "standard",
                 "Diagnostics",
                 "Model diagnostics summary (*Diagnostics.csv)",
                 "hydrology",
                 {"hydrograph"},
                 {},
                 {},
                 std::nullopt});
    // Both flags leave their needs empty because unavailable_reason decides on them by id.
    c.push_back({"flag_write_forcing_functions",
                 "flag",
                 "Write forcing functions",
                 "Dump watershed-averaged forcings Raven used during the run",
                 "forcing",
                 {"watershed-forcings", "explore"},
                 {},
                 {},
                 std::nullopt});
    c.push_back({"flag_write_netcdf",
                 "flag",
                 "Write NetCDF format",
                 "NetCDF output in place of Raven's CSV files; runs that are scored need the CSV files",
                 "forcing",
                 {"explore"},
                 {},
                 {},
                 std::nullopt});
    // Needs both a snow process and a SNOW store. SnowBalance alone meets both, since
    // scan_processes adds the store for it.
    c.push_back({"custom_snow",
                 "custom",
                 "Snowpack (SNOW)",
                 "Daily average snow water equivalent for the watershed",
                 "storage",
                 {"snowpack", "explore"},
                 {"SnowBalance", "Snow"},
                 {"SNOW"},
                 daily("SNOW")});
    // Asks for no process of its own, only that some process line names SOIL[0] as one of its
    // stores.
    c.push_back({"custom_soil0",
                 "custom",
                 "Upper soil moisture (SOIL[0])",
                 "Daily average upper soil storage",
                 "storage",
                 {"explore", "water-balance"},
                 {},
                 {"SOIL[0]"},
                 daily("SOIL[0]")});
    c.push_back({"custom_soil1",
                 "custom",
                 "Lower soil moisture (SOIL[1])",
                 "Daily average lower soil storage",
                 "storage",
                 {"explore", "water-balance"},
                 {},
                 {"SOIL[1]"},
                 daily("SOIL[1]")});
    c.push_back({"custom_pet",
                 "custom",
                 "Potential evapotranspiration (PET)",
                 "Daily average PET flux",
                 "flux",
                 {"watershed-forcings", "explore"},
                 {"Evaporation", "PET"},
                 {},
                 daily("PET")});
    c.push_back({"custom_precip",
                 "custom",
                 "Precipitation (PRECIP)",
                 "Daily average precipitation flux",
                 "forcing",
                 {"watershed-forcings", "explore"},
                 {"Precipitation"},
                 {},
                 daily("PRECIP")});
    c.push_back({"custom_melt",
                 "custom",
                 "Potential melt (POTENTIAL_MELT)",
                 "Daily average potential melt flux",
                 "flux",
                 {"watershed-forcings", "explore"},
                 {"SnowBalance", "PotentialMelt", "Snow"},
                 {},
                 daily("POTENTIAL_MELT")});
    return c;
  }();
  return catalogue;
}

// Each id must be in the catalogue, since a rewrite goes through the catalogue and would pass over
// an unknown id in silence. Presets may share ids: flag_write_forcing_functions is in two of them.
const std::vector<OutputPreset>& output_presets() {
  static const std::vector<OutputPreset> presets = {
      {"results_essentials",
       "Results essentials",
       "Enable forcing dumps when input CSV forcings are not available",
       {"flag_write_forcing_functions"},
       "Supports watershed forcings and Explore when forcing CSVs are missing"},
      {"snowpack_storage",
       "Snowpack + storage",
       "Highlight snow and soil storage for Results storage plots",
       {"custom_snow", "custom_soil0", "custom_soil1"},
       "Snowpack tab and storage series in Explore"},
      {"watershed_forcings",
       "Watershed forcings",
       "Dump forcings and key flux outputs for Results forcing stack",
       {"flag_write_forcing_functions", "custom_precip", "custom_pet", "custom_melt"},
       "Watershed forcings preset and forcing series in Explore"},
  };
  return presets;
}

std::set<std::string> enabled_output_option_ids(std::string_view rvi_text) {
  // Standard outputs need no command, so they are in the set even for an empty text.
  std::set<std::string> out{"standard_hydrographs", "standard_watershed_storage", "standard_diagnostics"};
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text({}, rvi_text);
  for (const auto& raw : doc.lines) {
    std::string_view t = trim(raw);
    // A prefix is enough here, so a flag followed by further text still counts as on.
    if (t.starts_with(k_flag_forcing)) {
      out.insert("flag_write_forcing_functions");
    } else if (t.starts_with(k_flag_netcdf)) {
      out.insert("flag_write_netcdf");
    } else if (istarts_with(t, k_custom_command)) {
      auto tok = text::split_words(t);
      if (tok.size() < 4) continue;
      for (const auto& o : output_option_catalogue()) {
        if (!o.custom) continue;
        // Only the variable decides: ":CustomOutput MONTHLY MAXIMUM SNOW BY_HRU" enables
        // custom_snow, which keeps a rewrite from adding a second SNOW output beside it.
        if (iequals(tok[3], o.custom->variable) || (o.id == "custom_melt" && iequals(tok[3], k_legacy_melt_variable)))
          out.insert(std::string(o.id));
      }
    }
  }
  return out;
}

// An empty required list gives false, so a caller for whom no needs means satisfied must test for
// that first, as unavailable_reason does.
bool any_name_present(const std::vector<std::string_view>& required, const std::vector<std::string>& present) {
  for (auto r : required)
    for (const auto& p : present)
      if (iequals(r, p)) return true;
  return false;
}

// Wider than owned_option: it accepts custom outputs that are not in the catalogue, and the
// heading. It shows where a block of output lines runs, not which lines may be deleted.
bool is_output_options_line(std::string_view line) {
  std::string_view t = trim(line);
  return t.starts_with(k_heading) || t.starts_with(k_flag_forcing) || t.starts_with(k_flag_netcdf) ||
         t.starts_with(k_custom_command);
}

// enabled is the full wanted set and not a change to it: an owned line whose id is missing from
// the set is removed. Output lines in another form stay even then.
std::string rewrite_output_options(std::string_view rvi_text, const std::set<std::string>& enabled,
                                   bool drop_emptied_heading) {
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text({}, rvi_text);
  const std::size_t n = doc.lines.size();

  // 1. Lines of outputs that are switched off go.
  std::vector<bool> drop(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const OutputOption* o = owned_option(doc.lines[i]);
    if (!o) continue;
    // Word 3 exists because owned_option returns custom_melt only for a line of five words. The
    // old line is dropped even while melt stays enabled; step 2 then adds the POTENTIAL_MELT form
    // unless another melt line remains.
    bool legacy_melt = o->id == "custom_melt" && iequals(text::split_words(doc.lines[i])[3], k_legacy_melt_variable);
    if (!enabled.count(std::string(o->id)) || legacy_melt) drop[i] = true;
  }

  // 2. What is still missing after that.
  std::string kept_text;
  for (std::size_t i = 0; i < n; ++i)
    if (!drop[i]) {
      kept_text += doc.lines[i];
      kept_text += '\n';
    }
  // Read from the kept lines and not from the old text, so an option whose only line was just
  // dropped counts as missing, while one still covered by a line of the model isn't added twice.
  std::set<std::string> present = enabled_output_option_ids(kept_text);
  std::vector<std::string> add;
  for (const auto& o : output_option_catalogue()) {
    if (o.kind == "standard" || !enabled.count(std::string(o.id)) || present.count(std::string(o.id))) continue;
    if (o.kind == "flag") add.push_back(o.rvi_line());
  }
  // A second pass over the catalogue puts new custom outputs after new flags.
  for (const auto& o : output_option_catalogue()) {
    if (o.kind != "custom" || !enabled.count(std::string(o.id)) || present.count(std::string(o.id))) continue;
    add.push_back(o.rvi_line());
  }

  // 3. Our own heading goes, with the blank line written in front of it,
  //    when this edit took the last output line from under it.
  if (drop_emptied_heading && add.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (drop[i] || doc.lines[i] != k_heading) continue;
      bool emptied = false, left = false;
      // The run ends at the first line that is no output line or at the next heading, so each
      // heading is judged by its own lines only.
      for (std::size_t j = i + 1; j < n && is_output_options_line(doc.lines[j]) && doc.lines[j] != k_heading; ++j)
        (drop[j] ? emptied : left) = true;
      // A heading that lost nothing in this edit stays, as does one that still has an output under
      // it.
      if (!emptied || left) continue;
      drop[i] = true;
      if (i > 0 && !drop[i - 1] && is_blank(doc.lines[i - 1])) drop[i - 1] = true;
    }
  }
  // Indexes found after this refer to the shortened document; drop and n no longer match it.
  remove_lines(doc, drop);
  if (add.empty()) return rvp_params::render_rvp_document(doc);

  // 4. New lines join the output lines that follow the first
  //    ":EndHydrologicProcesses", or form a new block right after it: Raven
  //    knows the stores a custom output names only once it has read the
  //    processes. Without processes the block goes to the end.
  std::optional<std::size_t> end_processes;
  for (std::size_t i = 0; i < doc.lines.size(); ++i)
    if (trim(doc.lines[i]) == ":EndHydrologicProcesses") {
      end_processes = i;
      break;
    }
  std::optional<std::size_t> last_output;
  // The last match wins, even when other commands stand between the output lines. A heading on its
  // own counts too, so new lines go under it.
  for (std::size_t i = end_processes ? *end_processes + 1 : 0; i < doc.lines.size(); ++i)
    if (is_output_options_line(doc.lines[i])) last_output = i;
  if (last_output) {
    rvp_params::insert_rvp_lines(doc, *last_output + 1, add);
    return rvp_params::render_rvp_document(doc);
  }
  std::size_t at = end_processes ? *end_processes + 1 : doc.lines.size();
  std::vector<std::string> block;
  // With ":EndHydrologicProcesses" at index 10, at is 11, and one new output takes indexes 11 to
  // 13: blank line, heading, command. At index 0 there is nothing to set the block apart from, so
  // the blank line is left out.
  if (at > 0) block.emplace_back();
  block.emplace_back(k_heading);
  block.insert(block.end(), add.begin(), add.end());
  rvp_params::insert_rvp_lines(doc, at, block);
  return rvp_params::render_rvp_document(doc);
}

// ---------------------------------------------------------------------------
// Project operations

namespace {

// path is filled only when name is, and needs its own test before use.
struct ProjectRvi {
  fs::path model_dir;
  std::optional<fs::path> workspace;
  std::optional<std::string> name;
  std::optional<fs::path> path;
};

// The loaded project is discarded: the call is there so that its failure surfaces before any
// folder is worked out.
ProjectRvi locate_rvi(const project_store::ProjectStore& store, const std::string& project_id) {
  ProjectRvi r;
  (void)project_store::load_project(store, project_id);
  r.model_dir = project_store::project_model_dir(store, project_id);
  try {
    r.workspace = project_store::project_workspace_dir(store, project_id);
  } catch (const ApiError&) {
    // A project with no readable workspace keeps its model folder as the only root.
  }
  r.name = project_store::project_primary_rvi(store, project_id);
  if (r.name) r.path = project_store::resolve_model_file(r.model_dir, *r.name);
  return r;
}

}  // namespace

// Without a readable .rvi the text stays empty, so the answer shows only the standard outputs as
// enabled and lists no processes. Failures to locate the project still reach the caller.
ProjectOutputOptions project_output_options(const project_store::ProjectStore& store, const std::string& project_id) {
  ProjectRvi rvi = locate_rvi(store, project_id);
  std::string text;
  std::error_code ec;
  // A .rvi over the model-file limit counts as unreadable here.
  if (rvi.path && fs::file_size(*rvi.path, ec) <= k_model_file_limit && !ec) {
    if (auto t = try_read_utf8_file(*rvi.path)) text = std::move(*t);
  }
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text({}, text);
  std::optional<std::string> stem;
  if (rvi.name) stem = fs::path(*rvi.name).stem().string();
  ModelFacts facts = model_facts(doc.lines, rvi.workspace, rvi.model_dir, stem);
  return options_answer(project_id, rvi.name, enabled_output_option_ids(text), facts);
}

namespace {

// What switching presets on added to each .rvi of a project, kept in the
// project's data folder as {"<rvi name>": {"added_option_ids": [...],
// "added_heading": bool}}. Switching off removes only these, so lines the
// model had before are never touched.
constexpr const char* k_added_file = "output-presets.json";

struct AddedOutputs {
  std::set<std::string> option_ids;
  bool heading = false;
};

// A missing file is normal before the first preset is applied and gives an empty record without a
// warning. Text that parses but isn't a JSON object is warned about like damaged text.
Json read_added_record(const fs::path& file) {
  auto text = files::try_read_file(file);
  if (!text) return Json::object();
  try {
    Json doc = json::parse(*text);
    if (doc.is_object()) return doc;
  } catch (const JsonError&) {
    // A damaged file is reported by the warning below and read as empty.
  }
  log::get("quillmoor_lib::output_options")
      ->warn("Ignoring unreadable record of preset outputs in {}; outputs the presets added stay", file.string());
  return Json::object();
}

// Values of the wrong type are skipped, which errs towards keeping lines: an id not read here is
// not removed by switching off.
AddedOutputs added_outputs(const Json& record, const std::string& rvi_name) {
  AddedOutputs out;
  auto it = record.find(rvi_name);
  if (it == record.end() || !it->is_object()) return out;
  if (auto ids = it->find("added_option_ids"); ids != it->end() && ids->is_array())
    for (const auto& id : *ids)
      if (id.is_string()) out.option_ids.insert(id.get<std::string>());
  if (auto h = it->find("added_heading"); h != it->end() && h->is_boolean()) out.heading = h->get<bool>();
  return out;
}

// Splits and compares lines as the rewrite does, so different counts before and after show that
// the rewrite added or removed a heading.
std::size_t count_headings(std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : rvp_params::rvp_document_from_text({}, text).lines)
    if (line == k_heading) ++n;
  return n;
}

}  // namespace

AppliedOutputPreset apply_output_preset(const project_store::ProjectStore& store, const std::string& project_id,
                                        const std::string& preset_id, bool enable) {
  const OutputPreset* preset = nullptr;
  for (const auto& p : output_presets())
    if (p.id == preset_id) preset = &p;
  if (!preset) throw ApiError::bad_request("Unknown output preset: " + preset_id);

  ProjectRvi rvi = locate_rvi(store, project_id);
  if (!rvi.name || !rvi.path) throw ApiError::not_found("No RVI file found for this project");
  // The size is checked before the read and the encoding after it, both before anything is
  // written.
  require_model_file_size(*rvi.path);
  std::string text;
  try {
    text = files::read_file(*rvi.path);
  } catch (...) {
    throw to_api_error(std::current_exception());
  }
  require_utf8(text);

  const fs::path data_dir = project_store::project_data_dir(store, project_id);
  Json record = read_added_record(data_dir / k_added_file);
  const std::set<std::string> before = enabled_output_option_ids(text);
  AddedOutputs added = added_outputs(record, *rvi.name);
  // Outputs taken out of the file by other means are no longer ours.
  std::erase_if(added.option_ids, [&](const std::string& id) { return !before.count(id); });

  std::set<std::string> wanted = before;
  for (auto view : preset->option_ids) {
    std::string id(view);
    if (enable) {
      // Only an id that wasn't enabled yet is recorded. If a model has just a PET line, switching
      // watershed_forcings on records the flag, precipitation and melt; switching it off removes
      // those three and leaves PET.
      if (wanted.insert(id).second) added.option_ids.insert(id);
    } else if (added.option_ids.erase(id)) {
      // Reached only for recorded ids; others stay enabled. The record is kept per .rvi and not
      // per preset, so an id shared by two presets goes when either is switched off.
      wanted.erase(id);
    }
  }
  // Passing added.heading lets the rewrite remove an emptied heading only when a preset put one
  // there.
  std::string next = rewrite_output_options(text, wanted, added.heading);
  std::size_t headings_before = count_headings(text), headings_after = count_headings(next);
  if (headings_after > headings_before) added.heading = true;
  if (headings_after < headings_before) added.heading = false;

  try {
    // An unchanged text makes no backup and no write, but the record below may still change, for
    // instance when recorded lines had already gone from the file.
    if (next != text) {
      fs::path backups = data_dir / "backups";
      fs::create_directories(backups);
      // The time comes first so that names sort by age; the piece of uuid keeps two edits within
      // one second apart.
      std::string stem = format_utc(now(), "%Y%m%d-%H%M%S") + "-" + new_uuid_v4().substr(0, 8) + "-" +
                         rvi.path->filename().string() + ".bak";
      // The backup goes first, so a failure to save it leaves the .rvi untouched.
      files::write_file_atomically(backups / stem, text);
      files::write_file_atomically(*rvi.path, next);
    }
    // Written after the .rvi: a crash in between leaves lines that switching
    // off keeps, never a claim on lines the model had.
    Json entry = Json::object();
    entry["added_option_ids"] = Json(std::vector<std::string>(added.option_ids.begin(), added.option_ids.end()));
    entry["added_heading"] = added.heading;
    // Starts from the whole record to keep the entries of the project's other .rvi files.
    Json updated = record;
    if (added.option_ids.empty() && !added.heading)
      updated.erase(*rvi.name);
    else
      updated[*rvi.name] = std::move(entry);
    if (updated != record) files::write_file_atomically(data_dir / k_added_file, json::dump_pretty(updated));
  } catch (const ApiError&) {
    throw;
  } catch (...) {
    throw to_api_error(std::current_exception());
  }
  AppliedOutputPreset out;
  // Read again from disk, so the answer describes the file as saved.
  out.options = project_output_options(store, project_id);
  out.saved_rvi = *rvi.name;
  out.applied_preset = preset_id;
  return out;
}

}  // namespace qm::output_options
