// Data files already in the project made into Raven input: one file
// attached as a forcing or observation .rvt, or up to three merged into one
// forcing file. Inputs are brought to days as uploads are; forcing must not
// miss a day.
#include <algorithm>
#include <chrono>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/model_text.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::data_pipeline {

using namespace std::chrono;

// Path parts before the last slash or backslash are dropped, then the extension after the last
// dot: "out/flow.v2.csv" gives the stem "flow.v2", which safe_file_stem then cleans before ".rvt"
// is added. A blank request counts as none, so the fallback is used.
std::string output_rvt_name(const std::optional<std::string>& requested, const std::string& fallback) {
  std::string base = fallback;
  if (requested) {
    auto t = text::trim_white_space(*requested);
    if (!t.empty()) base = std::string(t);
  }
  auto cut = base.find_last_of("/\\");
  std::string last = cut == std::string::npos ? base : base.substr(cut + 1);
  auto dot = last.find_last_of('.');
  // A dot in first position isn't taken as an extension, so ".obs" stays whole. A name ending in a
  // slash leaves nothing here and becomes "data" below.
  std::string stem = dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "data";
  return safe_file_stem(stem) + ".rvt";
}

namespace {

// Both writers get their output path here, so neither can replace the main .rvt.
fs::path target_path(const project_store::ProjectStore& store, const std::string& project_id, const fs::path& model_dir,
                     const std::string& name) {
  // The comparison ignores case, so a name differing from the main .rvt only in its letters' case
  // is refused too.
  if (text::iequals(name, main_rvt_name(store, project_id)))
    throw ApiError::conflict(name + " is the main RVT. Choose a different output name.");
  return model_file_target(model_dir / name, {project_workspace_dir(store, project_id), model_dir});
}

// A file's values as one daily series.
DatasetSeries read_series(const fs::path& path, const std::string& variable, const std::string& role,
                          std::optional<std::string_view> column = std::nullopt) {
  NormalizedDataset d;
  // The variable is set before the values are brought to days because aggregation depends on it:
  // 24 hourly PRECIP values of 0.5 add up to 12, while TEMP_MAX keeps the day's largest.
  d.series.push_back({variable, raven_units(variable), read_dated_values(path, column), std::nullopt, role});
  if (is_sub_daily(d)) aggregate_to_days(d);
  return std::move(d.series.front());
}

// Blank values and absent days count alike: one null and two missing dates in PRECIP give "PRECIP
// (3)". Nothing is returned for a gapless series, so callers can collect the notes and refuse
// once, naming every series at fault.
std::optional<std::string> gap_note(const DatasetSeries& s, std::optional<CellTimestamp> first = std::nullopt,
                                    std::optional<CellTimestamp> last = std::nullopt) {
  SeriesContinuity r = series_continuity_report(s, "D", first, last);
  auto gaps = r.null_values + r.missing_timestamps;
  if (gaps == 0) return std::nullopt;
  return s.variable + " (" + std::to_string(gaps) + ")";
}

[[noreturn]] void refuse_gaps(const std::vector<std::string>& notes) {
  std::string joined;
  for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? ", " : "") + notes[i];
  throw ApiError::bad_request("Forcing must be continuous for Raven, but these have missing days: " + joined +
                              ". Re-import them with infill turned on.");
}

}  // namespace

// Everything that can refuse the request runs before the single write near the end, so a refused
// attach leaves no new .rvt behind.
AttachResult attach_to_model(const project_store::ProjectStore& store, const std::string& project_id,
                             const AttachRequest& request) {
  const std::string& source_file = request.source_file;
  const std::string& role = request.role;
  const std::optional<std::string>& target_name = request.target_name;
  if (role != "forcing" && role != "observation")
    throw ApiError::bad_request("role must be 'forcing' or 'observation'");
  fs::path source = resolve_data_file(store, project_id, source_file);
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  fs::path workspace = project_store::project_workspace_dir(store, project_id);
  std::string stem = source.stem().string();
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "data";
  std::optional<ProvenanceSummary> summary = provenance_summary(workspace, source_file);
  std::string name, rvt;
  if (role == "forcing") {
    // Without a provenance record the file is taken as precipitation.
    std::string column = summary ? summary->raven_column : std::string("PRECIP");
    // Every series the import kept: "value" holds the first, and further
    // columns are named by their variables.
    std::vector<DatasetSeries> all;
    all.push_back(read_series(source, column, "forcing"));
    // The loop starts at 1 because entry 0 is the series already read above. A list with one entry
    // or none adds nothing, and entries that aren't strings are passed over.
    if (summary && summary->raven_columns)
      for (std::size_t i = 1; i < summary->raven_columns->size(); ++i)
        if ((*summary->raven_columns)[i].is_string()) {
          std::string variable = (*summary->raven_columns)[i].get<std::string>();
          all.push_back(read_series(source, variable, "forcing", variable));
        }
    std::vector<std::string> notes;
    std::vector<const DatasetSeries*> series;
    for (const auto& s : all) {
      if (auto note = gap_note(s)) notes.push_back(*note);
      // The text writer takes pointers into `all`, so they are gathered only once it is complete:
      // a later push_back could move its elements and leave them dangling.
      series.push_back(&s);
    }
    if (!notes.empty()) refuse_gaps(notes);
    name = output_rvt_name(target_name, stem + "_forcing");
    rvt = forcing_rvt_text(series, "D");
  } else {
    // Only a recorded STAGE is kept as stage; any other recorded column, or no record at all, is
    // written as HYDROGRAPH.
    std::string column = summary && summary->raven_column == "STAGE" ? "STAGE" : "HYDROGRAPH";
    DatasetSeries s = read_series(source, column, "observation");
    name = output_rvt_name(target_name, "observed_" + stem);
    // The file is written for subbasin 1: a model without one is told so
    // before anything is written.
    if (auto refusal = missing_subbasin_refusal(model_dir, main_rvt_name(store, project_id), 1, {workspace, model_dir}))
      throw ApiError::bad_request(*refusal + " Import the file with the import wizard to choose its subbasin.");
    if (column == "STAGE") {
      if (auto refusal =
              reservoir_stage_refusal(model_dir, main_rvt_name(store, project_id), 1, {workspace, model_dir}))
        throw ApiError::bad_request(*refusal);
      // Renamed only now, since the units and the daily aggregation in read_series were chosen
      // under the name STAGE.
      s.variable = k_reservoir_stage;
    }
    rvt = observation_rvt_text(s, 1, "D");
  }
  fs::path target = target_path(store, project_id, model_dir, name);
  write_atomically(target, rvt);
  // Stays empty when the model folder is the workspace itself or lies outside it; otherwise it is
  // given with forward slashes.
  std::string relative;
  if (files::is_inside(workspace, model_dir) && model_dir != workspace) {
    relative = text::to_valid_utf8(fs::relative(model_dir, workspace).string());
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative == ".") relative.clear();
  }
  AttachResult out;
  out.project_id = project_id;
  out.source_file = source_file;
  out.target_filename = name;
  out.role = role;
  out.model_dir = relative;
  out.rvt_role = role == "forcing" ? "gauge" : "observation";
  out.message = role == "forcing"
                    ? "Wrote " + name + ". Reference it inside a :Gauge with " + model_text::redirect_line(name) + "."
                    : "Wrote " + name + ". Reference it from the .rvt with " + model_text::redirect_line(name) + ".";
  return out;
}

// Reads the given files, finds the days they share, trims each series to them and refuses if any
// day is still missing; the file is written only after that.
MergeResult merge_forcing_files(const project_store::ProjectStore& store, const std::string& project_id,
                                const MergeRequest& request) {
  std::vector<DatasetSeries> series;
  std::vector<std::string> sources;
  // The slot a file is given in decides its variable, and this order is also the column order of
  // the written file.
  const std::pair<std::optional<std::string>, const char*> inputs[] = {
      {request.precip_file, "PRECIP"}, {request.temp_max_file, "TEMP_MAX"}, {request.temp_min_file, "TEMP_MIN"}};
  for (const auto& [file, column] : inputs) {
    if (!file || file->empty()) continue;
    series.push_back(read_series(resolve_data_file(store, project_id, *file), column, "forcing"));
    sources.push_back(*file);
  }
  // The shared span runs from the latest first value to the earliest last value: series covering
  // days 1–10 and 4–12 give days 4–10. Leading and trailing blanks don't count as values.
  std::optional<CellTimestamp> start, end;
  for (const auto& s : series) {
    auto b = std::find_if(s.values.begin(), s.values.end(), [](const DatedValue& p) { return p.value.has_value(); });
    // A series without values doesn't narrow the span, but it isn't let through: the gap check
    // below finds all its days missing.
    if (b == s.values.end()) continue;
    auto e = std::find_if(s.values.rbegin(), s.values.rend(), [](const DatedValue& p) { return p.value.has_value(); });
    start = start ? std::max(*start, b->timestamp) : b->timestamp;
    end = end ? std::min(*end, e->timestamp) : e->timestamp;
  }
  if (!start) throw ApiError::bad_request("The files have no values.");
  if (*start > *end) throw ApiError::bad_request("The forcing files don't overlap in time.");
  std::vector<std::string> notes;
  std::vector<std::string> variables;
  std::vector<const DatasetSeries*> columns;
  for (auto& s : series) {
    std::erase_if(s.values, [&](const DatedValue& p) { return p.timestamp < *start || p.timestamp > *end; });
    // The shared span is passed explicitly because a series judged by its own remaining points
    // would hide a day missing at either edge.
    if (auto note = gap_note(s, *start, *end)) notes.push_back(*note);
    variables.push_back(s.variable);
    columns.push_back(&s);
  }
  if (!notes.empty()) refuse_gaps(notes);
  std::string name = output_rvt_name(request.target_name, "forcing_data");
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  fs::path target = target_path(store, project_id, model_dir, name);
  std::string rvt = forcing_rvt_text(columns, "D");
  write_atomically(target, rvt);
  // Both end days count, hence the 1 added: 1 to 31 January is 30 days apart but 31 records.
  auto records = seconds_between(*start, *end) / 86'400 + 1;
  MergeResult out;
  out.project_id = project_id;
  out.target_filename = name;
  out.source_files = std::move(sources);
  // The message needs the number of variables, so it is built before the list is moved out below.
  out.message = "Built " + name + " with " + std::to_string(variables.size()) + " variable(s) and " +
                std::to_string(records) + " daily steps.";
  out.variables = std::move(variables);
  out.records = records;
  out.start = *start;
  out.end = *end;
  return out;
}

}  // namespace qm::data_pipeline
