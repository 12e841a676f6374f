// Whether the model's forcing covers its simulation period, and the
// readiness overview that gathers the pipeline records with it.
#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/model_period.hpp"
#include "services/model_text.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::data_pipeline {

// Compares both ends of the model's simulation window with the forcing the main .rvt supplies. A
// missing stem or a refused .rvt path is not passed on as an exception: it ends up as text in
// `issues`, and the status is worked out from that list at the end.
PeriodAlignment period_alignment(const project_store::ProjectStore& store, const std::string& project_id) {
  const fs::path model_dir = project_store::project_model_dir(store, project_id);
  std::vector<std::string> issues;
  std::optional<std::string> stem;
  try {
    stem = project_store::project_model_stem(store, project_id);
  } catch (const ApiError&) {
    // A project without a primary .rvi has no stem: its forcing and observations are still read.
  }
  // Stays empty without a stem, with an unreadable .rvi, or when parse_rvi_timing finds nothing;
  // the three cases share one issue.
  std::optional<Json> simulation;
  if (stem)
    if (auto text = files::try_read_file(model_dir / (*stem + ".rvi"))) simulation = parse_rvi_timing(*text);
  if (!simulation) issues.push_back("No primary .rvi with a :StartDate was found in the model folder");
  // The fallback name is the one main_rvt_name uses, so both look at the same file.
  const std::string rvt = (stem ? *stem : std::string("model")) + ".rvt";
  std::optional<ForcingSpan> span;
  // Only the project's own files are read: a redirect that leads outside
  // it is named, not followed.
  const fs::path workspace = project_workspace_dir(store, project_id);
  // A refused path leaves this empty, so the answer then carries two issues: the refusal and the
  // missing forcing data.
  std::optional<fs::path> main_path;
  try {
    main_path = model_file_target(model_dir / rvt, {workspace, model_dir});
  } catch (const ApiError& e) {
    issues.push_back(e.what());
  }
  std::vector<std::string> outside;
  if (main_path)
    if (auto text = files::try_read_file(*main_path)) span = first_forcing_block(*text, model_dir, workspace, outside);
  for (const auto& name : outside) issues.push_back(name + " leads outside the project and was not read");
  std::optional<ForcingCoverage> forcing;
  if (!span)
    issues.push_back("No forcing data found in " + rvt + " (inline :MultiData/:Data or " +
                     std::string(model_text::k_redirect_command) + ")");
  else
    forcing =
        ForcingCoverage{span->file ? *span->file : rvt + " (inline MultiData)", span->start, span->end, span->records};
  // The comparisons are strict: a simulation starting on the very timestamp the forcing starts
  // raises nothing, one starting a day earlier does.
  if (simulation && span) {
    auto start = tabular::parse_cell_timestamp((*simulation)["start"].get<std::string>());
    if (start && *start < span->start)
      issues.push_back("Simulation starts before forcing data (" + (*simulation)["start"].get<std::string>() + " vs " +
                       tabular::format_date(tabular::calendar_date(span->start)) + ")");
    // An end that is not a string leaves this side unchecked, so such a model can still come out
    // as "aligned".
    if ((*simulation)["end"].is_string()) {
      auto end = tabular::parse_cell_timestamp((*simulation)["end"].get<std::string>());
      if (end && *end > span->end)
        issues.push_back("Simulation ends after forcing data (" + (*simulation)["end"].get<std::string>() + " vs " +
                         tabular::format_date(tabular::calendar_date(span->end)) + ")");
    }
  }
  // A missing window or a missing span has already pushed an issue, so "aligned" needs both
  // present; with just one of them the status is "warning".
  std::string status = !simulation && !span ? "unknown" : issues.empty() ? "aligned" : "warning";
  PeriodAlignment out;
  out.project_id = project_id;
  out.status = std::move(status);
  out.simulation = std::move(simulation);
  out.forcing = std::move(forcing);
  out.issues = std::move(issues);
  return out;
}

// Joins what earlier imports left in the data folder with the catalog and the period check.
// Entries come in directory order, which is unspecified.
RavenReadiness raven_readiness(const project_store::ProjectStore& store, const std::string& project_id) {
  const fs::path data = project_store::project_workspace_dir(store, project_id) / "data";
  RavenReadiness out;
  out.project_id = project_id;
  std::error_code ec;
  // The error_code overloads keep a missing data folder from throwing: the loop ends and the list
  // stays empty.
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The suffix ".raven_pipeline.json" is 20 characters long, the same 20 that are cut off below.
    if (!text::is_valid_utf8(name) || name.size() < 20 || !name.ends_with(".raven_pipeline.json")) continue;
    Json record = Json::object();
    if (auto t = files::try_read_file(it->path())) try {
        record = json::parse(*t);
      } catch (const std::exception&) {
        // A damaged record is listed by its file name alone.
      }
    // Valid JSON that is not an object, such as an array, is treated like a damaged record, so the
    // key lookups below find nothing.
    if (!record.is_object()) record = Json::object();
    PipelineEntry e;
    // "flow.raven_pipeline.json" has 24 characters, so the first 4 remain and the entry is named
    // "flow.csv". The name is derived, not looked up on disk.
    e.file = name.substr(0, name.size() - 20) + ".csv";
    e.sidecar = "data/" + name;
    if (record.contains("continuity")) e.continuity = record["continuity"];
    if (record.contains("artifacts")) e.artifacts = record["artifacts"];
    if (record.contains("infill_audit")) e.infill_audit = record["infill_audit"];
    out.pipeline_entries.push_back(std::move(e));
  }
  out.catalog = data_catalog(store, project_id);
  out.period_alignment = period_alignment(store, project_id);
  return out;
}

}  // namespace qm::data_pipeline
