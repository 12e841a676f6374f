// The last step of an import: a normalised dataset becomes a forcing or
// observation .rvt file in the model folder, linked from the main .rvt, with
// a CSV copy, its provenance record and a pipeline record in the workspace's
// data folder; an existing Raven file is copied in unchanged. Every file is
// written atomically, and every file replaced in the model folder is backed
// up first.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/encoding.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/model_period.hpp"
#include "services/model_text.hpp"
#include "services/preflight.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qm::data_pipeline {

using namespace std::chrono;

// Copies the file into the project's "backups" folder and returns the copy's path. An empty result
// means there was no regular file to save, which callers also use to tell a replacement from a
// first write. A failure to make the folder throws, so the caller stops before overwriting
// anything.
std::optional<fs::path> backup_existing_file(const project_store::ProjectStore& store, const std::string& project_id,
                                             const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  fs::path folder = project_store::project_data_dir(store, project_id) / "backups";
  fs::create_directories(folder, ec);
  if (ec) throw ApiError::io(ec);
  Timestamp t = now();
  auto whole = floor<seconds>(t);
  // The date text stops at whole seconds, so the remainder is appended to keep two backups of one
  // file within a second apart. It is padded to nine digits, 1234567 becoming "001234567", so that
  // names also sort by time.
  char nanos[16];
  std::snprintf(nanos, sizeof nanos, "%09lld", static_cast<long long>((t - whole).count()));
  std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "file";
  fs::path target = folder / (name + "." + format_utc(Timestamp(whole), "%Y%m%d-%H%M%S") + "-" + nanos + ".bak");
  files::copy_file_atomically(path, target);
  return target;
}

// Writes the record that sits beside a data file. The fixed keys are filled first and `further`
// can only add to them.
void provenance_record(const fs::path& data_file, const std::string& relative, const std::string& semantic_type,
                       const std::string& raven_column, std::size_t record_count, const std::string& source,
                       const std::optional<std::string>& temperature_role, const Json& further) {
  Json r = Json::object();
  r["source"] = source;
  r["semantic_type"] = semantic_type;
  r["raven_column"] = raven_column;
  // The role follows from the column alone: the two observed columns are observations and any
  // other column is forcing.
  r["attach_role"] = raven_column == "HYDROGRAPH" || raven_column == "STAGE" ? "observation" : "forcing";
  r["units"] = raven_units(raven_column);
  r["imported_at"] = format_rfc3339(now(), ZoneStyle::Offset);
  r["record_count"] = record_count;
  r["file"] = relative;
  if (semantic_type == "temperature" && temperature_role) r["temperature_role"] = *temperature_role;
  // A key already set above wins, so a "record_count" in `further` is dropped and cannot
  // contradict the count passed in.
  if (further.is_object())
    for (auto it = further.begin(); it != further.end(); ++it)
      if (!r.contains(it.key())) r[it.key()] = it.value();
  fs::path target = data_file;
  // Only the last extension is replaced and the dot is added by the call: "flow.2020.csv" gives
  // "flow.2020.provenance.json".
  target.replace_extension("provenance.json");
  write_atomically(target, json::dump_pretty(r));
}

namespace {

// Gives paths one spelling for the JSON records: bytes that are not UTF-8 are repaired first, then
// backslashes become forward slashes.
std::string slash_text(const fs::path& p) {
  std::string s = text::to_valid_utf8(p.string());
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// An existing folder is no error for create_directories, so each writer can call this without
// checking first.
fs::path ensure_data_dir(const project_store::ProjectStore& store, const std::string& project_id) {
  fs::path dir = project_store::project_workspace_dir(store, project_id) / "data";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ApiError::io(ec);
  return dir;
}

// Writes every series with its provenance record: "timestamp,value" for the
// first, then one column a further series named by its variable, each row
// one time of any series.
fs::path write_dataset_csv(const project_store::ProjectStore& store, const std::string& project_id,
                           const NormalizedDataset& d, const std::string& base) {
  fs::path data_dir = ensure_data_dir(store, project_id);
  fs::path csv = data_dir / (base + ".csv");
  // Needs at least one series; prepare_raven_input refuses an empty dataset before it gets here.
  // The first series also supplies the provenance record's column, semantic type and record count.
  const DatasetSeries& s = d.series.front();
  std::string text = "timestamp,value";
  for (std::size_t i = 1; i < d.series.size(); ++i) text += "," + d.series[i].variable;
  text.push_back('\n');
  // A size estimate from the first series, 24 bytes a cell; longer text merely makes the string
  // grow.
  text.reserve(s.values.size() * 24 * d.series.size());
  // The map merges the series by time and sorts the rows. If the first series has days 1 and 2 and
  // the second days 2 and 3, three rows result: day 1 ends in an empty cell and day 3 has an empty
  // first value.
  std::map<CellTimestamp, std::vector<std::optional<double>>> rows;
  for (std::size_t i = 0; i < d.series.size(); ++i)
    for (const auto& p : d.series[i].values) {
      auto& row = rows[p.timestamp];
      // A row met again keeps its cells, and new cells start empty. If one series repeats a
      // timestamp, its later value replaces the earlier one.
      row.resize(d.series.size());
      row[i] = p.value;
    }
  for (const auto& [t, values] : rows) {
    text += tabular::format_timestamp(t);
    // The comma is written for a missing value too; without it the later columns would shift left.
    for (const auto& v : values) {
      text.push_back(',');
      if (v) text += rvp_params::format_parameter_value(*v);
    }
    text.push_back('\n');
  }
  write_atomically(csv, text);
  Json further = d.provenance;
  // The provenance record's own column field names just the first series, so a file with several
  // lists them all here in CSV order.
  if (d.series.size() > 1) {
    Json columns = Json::array();
    for (const auto& series : d.series) columns.push_back(series.variable);
    further["raven_columns"] = std::move(columns);
  }
  std::string semantic = "precipitation";
  std::optional<std::string> role;
  if (s.variable == "HYDROGRAPH")
    semantic = "flow";
  else if (s.variable == "STAGE")
    semantic = "water_level";
  else if (s.variable == "TEMP_MIN")
    semantic = "temperature", role = "min";
  else if (s.variable == "TEMP_MAX")
    semantic = "temperature", role = "max";
  else if (s.variable == "TEMP_AVE")
    semantic = "temperature", role = "mean";
  fs::path workspace = project_store::project_workspace_dir(store, project_id);
  // The path is stored relative to the workspace when the CSV lies inside it, and in full
  // otherwise.
  std::string relative = files::is_inside(workspace, csv) ? slash_text(fs::relative(csv, workspace)) : slash_text(csv);
  std::string source = d.provenance.contains("source") && d.provenance["source"].is_string()
                           ? d.provenance["source"].get<std::string>()
                           : std::string("raven_import_pipeline");
  provenance_record(csv, relative, semantic, s.variable, s.values.size(), source, role, further);
  return csv;
}

// The model as Raven reads it (the model-text layer): its main files and
// every redirect resolved as Raven resolves them, only the project's own
// files read (`roots` front: the project folder).
std::shared_ptr<const model_text::Model> model_of(const fs::path& model_dir, const std::string& main_rvt,
                                                  const std::vector<fs::path>& roots) {
  // The model reader takes the stem, so "model.rvt" is passed as "model".
  return model_text::read_model(model_dir, fs::path(main_rvt).stem().string(), roots.front());
}

// Whether a word Raven reads as a subbasin id names `basin`.
bool names_basin(std::string_view word, long long basin) {
  // The whole word must be a number: "12" and "012" name basin 12, while "12a", "+12", an empty
  // word or a number too large for the type name none.
  long long id = 0;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), id);
  return ec == std::errc() && p == word.data() + word.size() && id == basin;
}

// The label of the model's main file of `kind`, when it was read.
std::optional<std::string> main_file_label(const model_text::Model& model, model_text::FileKind kind) {
  // Depth 0 keeps redirect targets out, so the label is that of the main file itself.
  for (const auto& r : model.references)
    if (r.kind == kind && r.depth == 0 && r.status == model_text::RefStatus::ok) return r.label;
  return std::nullopt;
}

// The file (the main .rvt or a redirect target, as written) that already
// holds HYDROGRAPH observations of `basin`; the file being written
// (`skip`) aside.
std::optional<std::string> hydrograph_holder(const model_text::Model& model, const std::string& main_rvt,
                                             long long basin, const std::string& skip) {
  // Works in two steps: find an observation block for this basin, then find the .rvt reference
  // whose label matches the file the block stands in.
  for (const auto& b : model.observations) {
    if (!text::iequals(b.variable, "HYDROGRAPH") || !names_basin(b.subbasin_id, basin)) continue;
    for (const auto& r : model.references) {
      if (r.kind != model_text::FileKind::rvt || r.status != model_text::RefStatus::ok || r.label != b.at.file)
        continue;
      if (r.depth == 0) return main_rvt;
      // Importing the same series again finds its own earlier file here. The search then goes on
      // instead of reporting that file as a rival holder.
      if (r.target != skip) return r.target;
    }
  }
  return std::nullopt;
}

}  // namespace

// Gives the name of the .rvt that new data is linked from; a project without a model stem gets a
// fixed name instead of an error.
std::string main_rvt_name(const project_store::ProjectStore& store, const std::string& project_id) {
  try {
    return project_store::project_model_stem(store, project_id) + ".rvt";
  } catch (const ApiError&) {
    return "model.rvt";
  }
}

// An empty result means the import may go on. It refuses only when the main .rvh was read and
// lists subbasins; without such a list there is nothing to check the id against.
std::optional<std::string> missing_subbasin_refusal(const fs::path& model_dir, const std::string& main_rvt,
                                                    long long basin, const std::vector<fs::path>& roots) {
  auto model = model_of(model_dir, main_rvt, roots);
  auto rvh = main_file_label(*model, model_text::FileKind::rvh);
  if (!rvh || model->subbasins.empty() ||
      std::any_of(model->subbasins.begin(), model->subbasins.end(),
                  [&](const model_text::Subbasin& b) { return names_basin(b.id, basin); }))
    return std::nullopt;
  return "Subbasin " + std::to_string(basin) + " is not in " + *rvh + ".";
}

// An empty result means a reservoir names this subbasin. Unlike the missing-subbasin check, a
// model whose .rvh was not read is refused too, because no reservoir was found in it; the text
// then says "the model" instead of a file label.
std::optional<std::string> reservoir_stage_refusal(const fs::path& model_dir, const std::string& main_rvt,
                                                   long long basin, const std::vector<fs::path>& roots) {
  // Every .rvh the model reads, redirects resolved as Raven resolves them.
  auto model = model_of(model_dir, main_rvt, roots);
  for (const auto& r : model->reservoirs)
    if (names_basin(r.subbasin_id, basin)) return std::nullopt;
  const std::string id = std::to_string(basin);
  auto rvh = main_file_label(*model, model_text::FileKind::rvh);
  return "Raven reads a water level as an observation only as the RESERVOIR_STAGE of a subbasin with a reservoir, "
         "and subbasin " +
         id + " has no :Reservoir in " + (rvh ? *rvh : std::string("the model")) +
         ": the level series cannot be linked to it.";
}

// Takes one of two paths: a ready Raven file is copied and returned early, while a dataset is
// checked for gaps, turned into .rvt text, written, linked and checked again. Name, subbasin and
// gap refusals come before the first backup or write, so a refused import leaves the model folder
// as it was. The dataset is taken by value because infill changes it.
PrepareResult prepare_raven_input(const project_store::ProjectStore& store, const std::string& project_id,
                                  NormalizedDataset dataset, std::string_view upload, const PrepareOptions& options) {
  const long long subbasin_id = options.subbasin_id;
  const fs::path model_dir = project_store::project_model_dir(store, project_id);
  const std::string upload_name = last_component(dataset.source_file);
  std::string base;
  {
    // Only the last extension goes: "flow.2020.csv" gives "flow.2020". A name whose only dot comes
    // first is kept whole, and an empty stem or ".." becomes "import". The result names the CSV
    // and both of its records.
    auto dot = upload_name.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? upload_name : upload_name.substr(0, dot);
    base = stem.empty() || stem == ".." ? "import" : safe_file_stem(stem);
  }
  const std::string main_rvt = main_rvt_name(store, project_id);

  if (dataset.source_kind == "existing_raven") {
    // Lower case is used for the test alone, so "GAUGE.RVT" is accepted and keeps its own spelling
    // in the model folder.
    std::string ext = text::lower_ascii(fs::path(upload_name).extension().string());
    if (!is_plain_file_name(upload_name) || (ext != ".rvt" && ext != ".tb0") || fs::path(upload_name).stem().empty())
      throw ApiError::bad_request("Select a Raven .rvt or .tb0 file.");
    // Case is ignored because on some file systems "Model.RVT" and "model.rvt" are the same file,
    // and the copy would replace the main .rvt.
    if (text::iequals(upload_name, main_rvt))
      throw ApiError::conflict(upload_name + " is the main RVT. Choose a different output name.");
    const fs::path target =
        model_file_target(model_dir / upload_name, {project_workspace_dir(store, project_id), model_dir});
    // Must run before the write below, on the same resolved path; afterwards the earlier content
    // would be gone.
    auto replaced = backup_existing_file(store, project_id, target);
    write_atomically(target, upload);
    Json record = Json::object();
    // The upload is not parsed on this path, so the record gets a fixed continuity value and an
    // empty audit. It keeps the three keys raven_readiness looks for.
    record["continuity"] = passthrough_continuity_json();
    record["infill_audit"] = Json::array();
    record["artifacts"] = Json{{"passthrough", true}, {"artifact", upload_name}};
    // No CSV is written on this path, so the data folder may not exist yet and is made here.
    write_atomically(ensure_data_dir(store, project_id) / (base + ".raven_pipeline.json"), json::dump_pretty(record));
    std::string message = "Copied " + upload_name + " into the model folder. ";
    message += ext == ".tb0" ? std::string("Reference it with :EnsimTimeSeries inside a :Gauge block.")
                             : "Reference it with " + std::string(model_text::k_redirect_command) + " in the .rvt.";
    if (replaced) message += " The earlier " + upload_name + " was backed up and replaced.";
    PrepareResult out;
    out.outcome = PrepareResult::Outcome::copied;
    out.artifact = upload_name;
    out.artifact_path = text::to_valid_utf8(target.string());
    out.message = std::move(message);
    return out;
  }

  // Later steps take the first series without asking whether there is one.
  if (dataset.series.empty()) throw ApiError::bad_request("The upload holds no series to write.");
  const std::vector<fs::path> roots = {project_workspace_dir(store, project_id), model_dir};
  // Resolved early so that a refused main .rvt path stops the import before any file changes. The
  // same path later serves the backup, the link and the undo.
  const fs::path main_path = model_file_target(model_dir / main_rvt, roots);
  ContinuityReport continuity = continuity_report(dataset);
  std::vector<InfillAuditEntry> audit;
  const bool forcing = primary_role(dataset) == "forcing";
  // Only forcing is filled; gaps in observations stay as they are. The report is made again after
  // filling, since the old one would still describe the gaps and could block the import.
  if (options.apply_infill && continuity.needs_transform && forcing) {
    audit = fill_dataset_gaps(dataset, options.infill_methods);
    continuity = continuity_report(dataset);
  }
  // Returns before anything is written. The audit goes along, so the caller can see what infill
  // did even when it was not enough.
  if (continuity.blocking) {
    PrepareResult out;
    out.outcome = PrepareResult::Outcome::blocked;
    out.continuity = std::move(continuity);
    out.infill_audit = std::move(audit);
    out.message =
        "Forcing data must be continuous with no missing values before Raven export. Turn on infill or fix the gaps.";
    return out;
  }

  std::vector<std::string> warnings = dataset.warnings;
  std::string file_name, rvt_text;
  if (forcing) {
    // These pointers refer into the dataset, so its series must not be added to or removed until
    // the text is built.
    std::vector<const DatasetSeries*> series;
    for (const auto& s : dataset.series)
      if (s.role == "forcing") series.push_back(&s);
    // The name comes from the station when there is one, so a new import for the same station
    // replaces its earlier file rather than adding another.
    file_name = safe_file_stem(dataset.station ? dataset.station->name : base) + "_forcing.rvt";
    rvt_text = forcing_rvt_text(series, dataset.timestep);
  } else {
    const DatasetSeries& s = dataset.series.front();
    // Variable and subbasin together make the name: HYDROGRAPH for subbasin 12 gives
    // "observed_hydrograph_12.rvt", and repeating that import replaces the file.
    file_name = "observed_" + text::lower_ascii(s.variable) + "_" + std::to_string(subbasin_id) + ".rvt";
    // One observation series is written a time (a WSC export may hold the
    // levels beside the flows).
    for (std::size_t i = 1; i < dataset.series.size(); ++i)
      warnings.push_back("Only the " + s.variable + " series was written; the file's " + dataset.series[i].variable +
                         " series was left out.");
    if (auto refusal = missing_subbasin_refusal(model_dir, main_rvt, subbasin_id, roots))
      throw ApiError::bad_request(*refusal);
    auto model = model_of(model_dir, main_rvt, roots);
    // A second holder is only a warning; the import goes on and both files remain.
    if (s.variable == "HYDROGRAPH")
      if (auto holder = hydrograph_holder(*model, main_rvt, subbasin_id, file_name))
        warnings.push_back("Subbasin " + std::to_string(subbasin_id) + " already has HYDROGRAPH observations in " +
                           *holder + ".");
    if (s.variable == "STAGE") {
      if (auto refusal = reservoir_stage_refusal(model_dir, main_rvt, subbasin_id, roots))
        throw ApiError::bad_request(*refusal);
      // The rename is made on a copy. The dataset must keep STAGE, because write_dataset_csv
      // recognises a water level by that name.
      DatasetSeries stage = s;
      stage.variable = k_reservoir_stage;
      rvt_text = observation_rvt_text(stage, subbasin_id, dataset.timestep);
    } else {
      rvt_text = observation_rvt_text(s, subbasin_id, dataset.timestep);
    }
  }
  // A generated name can clash as well: station "Alpha" in a project whose stem is "Alpha_forcing"
  // would overwrite the main .rvt.
  if (text::iequals(file_name, main_rvt))
    throw ApiError::conflict(file_name + " is the main RVT. Choose a different output name.");
  const fs::path target = model_file_target(model_dir / file_name, roots);

  // Both backups are taken before the first write of the import, and the copy of the main .rvt is
  // the one named in the pipeline record.
  auto main_backup = backup_existing_file(store, project_id, main_path);
  auto replaced = backup_existing_file(store, project_id, target);
  fs::path csv = write_dataset_csv(store, project_id, dataset, base);
  // The model's pre-run errors before the link: a link that adds one is
  // taken back, and the answer says so.
  const std::string main_before = read_text_or_empty(main_path);
  // Without a primary .rvi this stays empty: the pre-run checks then report nothing, the period is
  // not compared, and a link is not taken back.
  std::optional<std::string> stem;
  if (auto name = project_store::project_primary_rvi(store, project_id)) stem = fs::path(*name).stem().string();
  // Errors are compared by message text, and the set folds repeated messages into one.
  auto errors_of = [&]() {
    std::set<std::string> out;
    if (!stem) return out;
    for (const auto& e : preflight::run_preflight(model_dir, *stem, roots.front()).errors) out.insert(e.message);
    return out;
  };
  // Must be taken before the new file and the link are written, so that errors the model already
  // had are not blamed on this import.
  const std::set<std::string> errors_before = errors_of();
  // The data's period against the model's: an import that misses it is
  // not complete, whatever was written. A record stands for its whole step,
  // so daily data whose last day is the model's last day cover it.
  std::optional<std::string> period_warning;
  // Decides whether a forcing file may be newly linked; for observations a missed period only adds
  // a warning.
  bool misses_period = false;
  if (stem)
    if (auto rvi_text = files::try_read_file(model_dir / (*stem + ".rvi")))
      if (auto timing = parse_rvi_timing(*rvi_text); timing && (*timing)["start"].is_string()) {
        // The earliest and latest times over all series together. Only records with a value count,
        // so empty cells at either end do not stretch the covered period.
        std::optional<CellTimestamp> lo, hi;
        for (const auto& s : dataset.series)
          for (const auto& p : s.values)
            if (p.value) {
              lo = lo ? std::min(*lo, p.timestamp) : p.timestamp;
              hi = hi ? std::max(*hi, p.timestamp) : p.timestamp;
            }
        auto start = tabular::parse_cell_timestamp((*timing)["start"].get<std::string>());
        std::optional<CellTimestamp> end;
        if ((*timing)["end"].is_string()) end = tabular::parse_cell_timestamp((*timing)["end"].get<std::string>());
        // Both bounds are set in the same pass, so a known first time means the last one is known
        // too. With no values at all the comparison is skipped.
        if (lo && start) {
          // With a step of 86400 seconds and a last record at 2010-12-31 00:00, the data cover up
          // to 2011-01-01 00:00, so a model ending at either time is covered.
          const CellTimestamp covered_to = *hi + seconds(step_seconds(dataset.timestep));
          // Touching is not overlapping: data covered up to exactly the model's start, or
          // beginning exactly at its end, count as outside.
          const bool disjoint = (end && *lo >= *end) || covered_to <= *start;
          // Without an end in the .rvi only the start is tested, so data that stop early raise
          // nothing.
          if (disjoint || *lo > *start || (end && covered_to < *end)) {
            misses_period = true;
            std::string model_span = (*timing)["start"].get<std::string>() +
                                     ((*timing)["end"].is_string() ? " to " + (*timing)["end"].get<std::string>() : "");
            // The message shows the date of the last record, not the end of its step.
            period_warning = "The data's period " + tabular::format_date(tabular::calendar_date(*lo)) + " to " +
                             tabular::format_date(tabular::calendar_date(*hi)) +
                             (disjoint ? " lies outside the model's period " : " does not cover the model's period ") +
                             model_span + ".";
            warnings.push_back(*period_warning);
          }
        }
      }

  // The data file goes in before the link, so the main .rvt does not point at a file still to be
  // written and the checks after linking meet the new content.
  write_atomically(target, rvt_text);
  LinkResult link;
  if (forcing) {
    std::optional<fs::path> rvi;
    if (auto name = project_store::project_primary_rvi(store, project_id)) rvi = model_dir / *name;
    std::vector<std::string> variables;
    for (const auto& s : dataset.series)
      if (s.role == "forcing") variables.push_back(s.variable);
    // Raven stops when a gauge's forcing misses part of the simulation (a
    // link made before stays, and the period warning says what is wrong).
    std::optional<std::string> reason;
    // The reason is handed to the linking call, which decides what to do with it; it stays empty
    // when the period fits.
    if (misses_period)
      reason = "Raven needs a gauge's forcing over the model's whole period, which the data's period does not cover";
    link = link_forcing_gauge(main_path, file_name, model_dir, dataset.station, rvi, variables, reason);
  } else {
    link.updated = link_observation_file(main_path, file_name);
  }
  // Only a changed main .rvt needs the second check.
  if (link.updated) {
    // The set is sorted, so the first new message in text order is the one reported, even when the
    // link caused several.
    for (const auto& e : errors_of())
      if (!errors_before.count(e)) {
        // Puts back the whole text read before linking. The data file, its CSV and the records
        // stay, and the result set next steers the closing message to "did not link it".
        write_atomically(main_path, main_before);
        link = {false, "linking it fails the model's pre-run checks (" + e + ")"};
        break;
      }
  }
  project_store::Project project = project_store::load_project(store, project_id);

  PipelineArtifacts entry;
  entry.project_stem = fs::path(main_rvt).stem().string();
  entry.primary_rvi = project.primary_rvi;
  entry.artifacts = {file_name, main_rvt};
  entry.model_dir = text::to_valid_utf8(model_dir.string());
  // The two flags differ on purpose of meaning: a file that was already linked has `rvt_updated`
  // false and `linked` true.
  entry.rvt_updated = link.updated;
  entry.linked = !link.not_linked.has_value();
  if (main_backup) entry.backup_path = text::to_valid_utf8(main_backup->string());
  Json record = Json::object();
  record["continuity"] = continuity_report_json(continuity);
  record["infill_audit"] = infill_audit_json(audit);
  record["artifacts"] = pipeline_artifacts_json(entry);
  // Saves the warnings gathered so far; the "Not linked" line added further down goes only into
  // the returned result.
  record["warnings"] = warnings;
  fs::path record_path = csv;
  // Gives the CSV's stem plus the suffix raven_readiness searches for, so "flow.csv" is listed
  // again from "flow.raven_pipeline.json".
  record_path.replace_extension("raven_pipeline.json");
  write_atomically(record_path, json::dump_pretty(record));

  std::string message;
  // Tested first because a failed link also has `updated` false, and the last branch would then
  // call the file already linked.
  if (link.not_linked) {
    message = "Wrote " + file_name + " but did not link it: " + *link.not_linked + ".";
    warnings.push_back("Not linked: " + *link.not_linked + ".");
  } else if (link.updated)
    message = "Wrote " + file_name + " and linked it from " + main_rvt + ".";
  else
    message = "Wrote " + file_name + " (already linked from " + main_rvt + ").";
  if (replaced) message += " The earlier " + file_name + " was backed up and replaced.";
  // The moves come last: the record and the message above still read the report, the audit and the
  // artifact entry.
  PrepareResult out;
  out.outcome = PrepareResult::Outcome::written;
  out.continuity = std::move(continuity);
  out.infill_audit = std::move(audit);
  out.csv_file = csv.filename().string();
  out.message = std::move(message);
  out.artifacts = std::move(entry);
  out.warnings = std::move(warnings);
  out.period_warning = std::move(period_warning);
  return out;
}

}  // namespace qm::data_pipeline
