/*
 * Turns the results of the data pipeline into the JSON documents that are handed out. The
 * functions only read their arguments and build a new value each time, so they share no state and
 * can be called in any order. Small encoders are nested in larger ones: the continuity report goes
 * into the previews and prepare results, the quality metrics into the checks and imports, and the
 * catalogue into the readiness report. Little is computed here beyond counts, a few derived flags
 * and the text form of times. The key names and the choice between null, an empty array and no key
 * at all are what readers depend on.
 */
#include "services/data_pipeline/encoding.hpp"

#include "services/data_pipeline/internal.hpp"
#include "util/time.hpp"

namespace qm::data_pipeline {

namespace {

// A dataset without a station gives null, not an object with empty fields.
Json station_json(const std::optional<Station>& station) {
  if (!station) return nullptr;
  Json s = Json::object();
  s["name"] = station->name;
  s["station_id"] = json::or_null(station->station_id);
  s["latitude"] = json::or_null(station->latitude);
  s["longitude"] = json::or_null(station->longitude);
  s["elevation"] = json::or_null(station->elevation);
  return s;
}

Json infill_audit_entry_json(const InfillAuditEntry& e) {
  Json entry = Json::object();
  entry["variable"] = e.variable;
  entry["method"] = e.method;
  entry["original_nulls"] = e.original_nulls;
  // Not the number of values written, which is `filled`. A run of 3 steps that was filled and a
  // run of 40 that was too long give 43 here, 3 in `filled` and 40 in `final_nulls`.
  entry["missing_timestamps_filled"] = e.missing_timestamps_filled;
  entry["final_nulls"] = e.final_nulls;
  entry["filled"] = e.filled;
  entry["left_out"] = e.left_out;
  return entry;
}

// The summary's fields, added to `o` after what it holds.
void add_provenance_summary(Json& o, const ProvenanceSummary& s) {
  o["semantic_type"] = s.semantic_type;
  o["raven_column"] = s.raven_column;
  o["attach_role"] = s.attach_role;
  o["source"] = s.source;
  // Left out altogether when the sidecar had no such array, unlike `source`, which is written in
  // any case and may be null.
  if (s.raven_columns) o["raven_columns"] = *s.raven_columns;
}

}  // namespace

// Describes the dataset without its values: each series is cut down to its count and its two ends.
Json normalized_preview_json(const NormalizedDataset& dataset) {
  Json out = Json::object();
  out["source_kind"] = dataset.source_kind;
  out["source_file"] = dataset.source_file;
  out["timestep"] = dataset.timestep;
  out["station"] = station_json(dataset.station);
  out["provenance"] = dataset.provenance;
  out["primary_role"] = primary_role(dataset);
  Json series = Json::array();
  for (const auto& s : dataset.series) {
    Json o = Json::object();
    o["variable"] = s.variable;
    o["role"] = s.role;
    o["units"] = s.units;
    // Counts all points, blank ones included.
    o["record_count"] = s.values.size();
    o["source_column"] = json::or_null(s.source_column);
    // The ends are the first and last points as stored, not a search for the earliest and latest,
    // so they are right only for a sorted series. An empty series has null for both.
    o["start"] = s.values.empty() ? Json(nullptr) : Json(format_full_time(s.values.front().timestamp, 'T'));
    o["end"] = s.values.empty() ? Json(nullptr) : Json(format_full_time(s.values.back().timestamp, 'T'));
    series.push_back(std::move(o));
  }
  out["series"] = std::move(series);
  out["warnings"] = dataset.warnings;
  return out;
}

Json series_continuity_json(const SeriesContinuity& c) {
  Json r = Json::object();
  r["variable"] = c.variable;
  r["role"] = c.role;
  r["null_values"] = c.null_values;
  r["missing_timestamps"] = c.missing_timestamps;
  r["duplicate_timestamps"] = c.duplicate_timestamps;
  // Expected minus actual gives the missing timestamps. Points without a value count as actual and
  // appear under `null_values`.
  r["total_expected"] = c.total_expected;
  r["total_actual"] = c.total_actual;
  r["longest_gap"] = c.longest_gap;
  r["blocking"] = c.blocking;
  r["warnings"] = c.warnings;
  r["recommended_methods"] = c.recommended_methods;
  return r;
}

Json continuity_report_json(const ContinuityReport& report) {
  Json reports = Json::array();
  for (const auto& r : report.series_reports) reports.push_back(series_continuity_json(r));
  Json out = Json::object();
  out["role"] = report.role;
  out["blocking"] = report.blocking;
  out["needs_transform"] = report.needs_transform;
  out["blocking_reasons"] = report.blocking_reasons;
  out["series_reports"] = std::move(reports);
  // Stays empty because the report is made without filling anything. Where gaps were filled,
  // prepare_result_json puts the audit beside this report, not inside it.
  out["infill_audit"] = Json::array();
  // Fixed text for the reader, not read from the report. It has to be kept in step with
  // series_continuity_report, where only forcing series block.
  out["role_policy"] = Json{{"forcing_blocks_on_gaps", true}, {"observation_allows_gaps", true}};
  return out;
}

// Stands in for a report when a file was copied as it is and there is no analysis to show. It has
// the keys of continuity_report_json except `role_policy`, so a reader must not count on that one.
Json passthrough_continuity_json() {
  Json continuity = Json::object();
  continuity["role"] = "forcing";
  continuity["blocking"] = false;
  continuity["needs_transform"] = false;
  continuity["blocking_reasons"] = Json::array();
  continuity["series_reports"] = Json::array();
  continuity["infill_audit"] = Json::array();
  return continuity;
}

Json infill_audit_json(const std::vector<InfillAuditEntry>& audit) {
  Json out = Json::array();
  for (const auto& e : audit) out.push_back(infill_audit_entry_json(e));
  return out;
}

Json source_profile_json(const SourceProfile& profile) {
  Json mappings = Json::object();
  // The pairs become members named after the column, so a column can carry only one target.
  for (const auto& [column, target] : profile.suggested_mappings) mappings[column] = target;
  Json p = Json::object();
  p["source_kind"] = profile.source_kind;
  p["confidence"] = profile.confidence;
  p["label"] = profile.label;
  p["description"] = profile.description;
  p["suggested_role"] = profile.suggested_role;
  p["detected_columns"] = profile.detected_columns;
  p["suggested_mappings"] = std::move(mappings);
  // Only the name is known at this stage, so the object is smaller than the station of a dataset,
  // which has five fields.
  p["station"] = profile.station_name ? Json{{"name", *profile.station_name}} : Json(nullptr);
  p["timestep"] = profile.timestep;
  p["warnings"] = profile.warnings;
  return p;
}

Json detect_source_json(const std::string& project_id, const SourceProfile& profile) {
  Json out = Json::object();
  out["project_id"] = project_id;
  out["profile"] = source_profile_json(profile);
  return out;
}

// The continuity report is passed in and not worked out here, so the caller must have made it from
// the same dataset for the parts to fit together.
Json normalize_preview_json(const std::string& project_id, const Normalized& normalized,
                            const ContinuityReport& continuity) {
  Json out = Json::object();
  out["project_id"] = project_id;
  out["profile"] = source_profile_json(normalized.profile);
  out["dataset"] = normalized_preview_json(normalized.dataset);
  out["continuity"] = continuity_report_json(continuity);
  return out;
}

// A flat object on purpose: prepare_result_json copies its members one by one into its own result.
Json pipeline_artifacts_json(const PipelineArtifacts& a) {
  Json entry = Json::object();
  entry["project_stem"] = a.project_stem;
  entry["primary_rvi"] = json::or_null(a.primary_rvi);
  entry["artifacts"] = a.artifacts;
  entry["model_dir"] = a.model_dir;
  entry["rvt_updated"] = a.rvt_updated;
  entry["linked"] = a.linked;
  entry["backup_path"] = json::or_null(a.backup_path);
  return entry;
}

// The outcome decides which keys exist. Only `success`, `continuity`, `infill_audit`, `message`
// and `project_id` are there in all three cases, so a reader must look at `success` and
// `passthrough` before using the others.
Json prepare_result_json(const PrepareResult& r, const std::string& project_id) {
  Json out = Json::object();
  switch (r.outcome) {
    case PrepareResult::Outcome::copied:
      out["success"] = true;
      out["passthrough"] = true;
      out["continuity"] = passthrough_continuity_json();
      out["infill_audit"] = Json::array();
      // The single artifact is wrapped in an array to match the plural key.
      out["artifacts"] = Json::array({r.artifact});
      out["artifact_path"] = r.artifact_path;
      out["message"] = r.message;
      break;
    // Carries the report and the audit so that the reader can see what blocked, but no file or
    // artifact keys.
    case PrepareResult::Outcome::blocked:
      out["success"] = false;
      out["continuity"] = continuity_report_json(r.continuity);
      out["infill_audit"] = infill_audit_json(r.infill_audit);
      out["message"] = r.message;
      break;
    case PrepareResult::Outcome::written: {
      out["success"] = true;
      out["continuity"] = continuity_report_json(r.continuity);
      out["infill_audit"] = infill_audit_json(r.infill_audit);
      out["csv_file"] = r.csv_file;
      out["message"] = r.message;
      Json entry = pipeline_artifacts_json(r.artifacts);
      // Puts the artifact fields at the top level beside `csv_file`. The copy runs after those
      // keys are set, so a name used in both places would end up with the artifact's value.
      for (auto it = entry.begin(); it != entry.end(); ++it) out[it.key()] = it.value();
      out["warnings"] = r.warnings;
      out["period_warning"] = json::or_null(r.period_warning);
      break;
    }
  }
  // Set after the switch, so it is there whatever the outcome.
  out["project_id"] = project_id;
  return out;
}

Json attach_result_json(const AttachResult& r) {
  Json out = Json::object();
  out["project_id"] = r.project_id;
  out["source_file"] = r.source_file;
  out["target_filename"] = r.target_filename;
  out["role"] = r.role;
  out["model_dir"] = r.model_dir;
  out["rvt_role"] = r.rvt_role;
  out["message"] = r.message;
  return out;
}

Json merge_result_json(const MergeResult& r) {
  Json out = Json::object();
  out["project_id"] = r.project_id;
  out["target_filename"] = r.target_filename;
  out["source_files"] = r.source_files;
  out["variables"] = r.variables;
  out["records"] = r.records;
  out["start"] = format_full_time(r.start);
  out["end"] = format_full_time(r.end);
  // Both roles are fixed here: a merge is reported as forcing for a gauge whatever variables it
  // holds.
  out["role"] = "forcing";
  out["rvt_role"] = "gauge";
  out["message"] = r.message;
  return out;
}

Json provenance_listing_json(const ProvenanceListing& listing) {
  Json entries = Json::array();
  for (const auto& e : listing.entries) {
    Json entry = Json::object();
    entry["file"] = json::or_null(e.file);
    entry["relative_path"] = e.relative_path;
    entry["provenance_path"] = e.provenance_path;
    entry["metadata"] = e.metadata;
    entries.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["project_id"] = listing.project_id;
  // Includes entries whose sidecar could not be read; their metadata is an empty object.
  out["count"] = listing.entries.size();
  out["entries"] = std::move(entries);
  return out;
}

Json data_catalog_json(const DataCatalog& catalog) {
  Json list = Json::array();
  for (const auto& f : catalog.files) {
    Json o = Json::object();
    o["name"] = f.name;
    o["location"] = f.location;
    o["in_model_dir"] = f.in_model_dir;
    o["size"] = f.size;
    o["modified_at"] = json::or_null(f.modified_at);
    // The summary's fields go straight into the file's own object. A file without a sidecar has
    // none of these keys, so their absence is the sign that nothing is known of its origin.
    if (f.provenance) add_provenance_summary(o, *f.provenance);
    list.push_back(std::move(o));
  }
  Json out = Json::object();
  out["project_id"] = catalog.project_id;
  out["model_dir"] = catalog.model_dir;
  out["files"] = std::move(list);
  return out;
}

Json data_files_json(const std::vector<std::string>& names) { return Json{{"files", names}}; }

Json period_alignment_json(const PeriodAlignment& a) {
  // Stays null when there is no forcing to compare; the object is made only when there is one.
  Json forcing = nullptr;
  if (a.forcing) {
    forcing = Json::object();
    forcing["file"] = a.forcing->file;
    forcing["start"] = format_full_time(a.forcing->start);
    forcing["end"] = format_full_time(a.forcing->end);
    forcing["records"] = a.forcing->records;
  }
  Json out = Json::object();
  out["project_id"] = a.project_id;
  out["status"] = a.status;
  // Derived from the status, so any other status text gives false and the two cannot disagree.
  out["aligned"] = a.status == "aligned";
  out["simulation"] = a.simulation ? *a.simulation : Json(nullptr);
  out["forcing"] = std::move(forcing);
  out["issues"] = a.issues;
  // Always empty here; what was found is listed under `issues`.
  out["warnings"] = Json::array();
  return out;
}

Json raven_readiness_json(const RavenReadiness& r) {
  Json entries = Json::array();
  for (const auto& p : r.pipeline_entries) {
    Json e = Json::object();
    e["file"] = p.file;
    e["sidecar"] = p.sidecar;
    // A missing continuity or artifacts record becomes null, but a missing audit becomes an empty
    // array, so a reader can loop over it without a test.
    e["continuity"] = p.continuity ? *p.continuity : Json(nullptr);
    e["artifacts"] = p.artifacts ? *p.artifacts : Json(nullptr);
    e["infill_audit"] = p.infill_audit ? *p.infill_audit : Json::array();
    entries.push_back(std::move(e));
  }
  Json out = Json::object();
  out["project_id"] = r.project_id;
  out["pipeline_entries"] = std::move(entries);
  // The catalogue and the alignment are whole documents, each with its own `project_id`.
  out["catalog"] = data_catalog_json(r.catalog);
  out["period_alignment"] = period_alignment_json(r.period_alignment);
  return out;
}

// ---------------------------------------------------------------------------
// The quality checks

namespace {

Json gaps_json(const std::vector<Gap>& gaps) {
  Json out = Json::array();
  for (const auto& g : gaps) {
    Json o = Json::object();
    o["start"] = g.start;
    o["end"] = g.end;
    o["days"] = g.days;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

// The common core of the quality documents: quality_check_report_json adds its issues to it, and
// import_result_json uses it as it is.
Json quality_metrics_json(const QualitySummary& s) {
  Json o = Json::object();
  o["total_records"] = s.total;
  // With 100 records, 4 missing and 3 outliers, 93 are good. This holds only as long as no record
  // is counted both as missing and as an outlier.
  o["good_records"] = s.total - s.missing - s.outliers.size();
  o["missing_records"] = s.missing;
  o["outlier_records"] = s.outliers.size();
  // The number of gaps, not of the records or days that they span.
  o["gap_records"] = s.gaps.size();
  o["duplicate_records"] = s.duplicates;
  o["statistics"] = s.statistics;
  // Repeated from the statistics so that readers find it at the top level; `statistics` is
  // expected to hold it.
  o["completeness"] = s.statistics["completeness"];
  o["recommendations"] = s.recommendations;
  return o;
}

// Two parallel arrays: the value at an index belongs to the time at the same index. A blank point
// is written as null and not skipped, since skipping it would shift all later values.
Json data_file_timeseries_json(const DataFileTimeseries& series) {
  Json times = Json::array(), values = Json::array();
  for (const auto& p : series.values) {
    times.push_back(tabular::format_timestamp(p.timestamp));
    values.push_back(p.value ? Json(*p.value) : Json(nullptr));
  }
  Json o = Json::object();
  o["timestamps"] = std::move(times);
  o["values"] = std::move(values);
  o["variable"] = series.variable;
  return o;
}

Json quality_check_report_json(const QualityCheckReport& r) {
  Json issues = Json::array();
  for (const auto& i : r.issues) {
    Json e = Json::object();
    e["flag"] = i.flag;
    e["timestamp"] = i.timestamp;
    e["value"] = i.value ? Json(*i.value) : Json(nullptr);
    e["message"] = i.message;
    // The same for each issue; the flag is what tells them apart.
    e["severity"] = "warning";
    issues.push_back(std::move(e));
  }
  Json report = quality_metrics_json(r.summary);
  report["issues"] = std::move(issues);
  // A fixed 0, not a count taken from the summary.
  report["suspect_records"] = 0;
  Json o = Json::object();
  o["project_id"] = r.project_id;
  o["status"] = "success";
  o["message"] = "Quality check complete";
  o["report"] = std::move(report);
  return o;
}

Json series_quality_metrics_json(const SeriesQualityMetrics& m) {
  const QualitySummary& s = m.summary;
  Json o = Json::object();
  o["file_name"] = m.file_name;
  o["total_records"] = s.total;
  o["missing_count"] = s.missing;
  // 5 missing of 200 gives 2.5. The conversion to double comes before the division, so the
  // fraction is kept.
  o["missing_percent"] = static_cast<double>(s.missing) * 100.0 / static_cast<double>(s.total);
  // Here the positions of the outliers are listed, and below the gaps with their ends and days;
  // quality_metrics_json gives only the counts of both.
  o["outliers"] = m.outlier_positions;
  o["outlier_count"] = s.outliers.size();
  o["gaps"] = gaps_json(s.gaps);
  o["statistics"] = s.statistics;
  o["recommendations"] = s.recommendations;
  return o;
}

Json import_result_json(const ImportResult& r) {
  Json o = Json::object();
  o["project_id"] = r.project_id;
  o["status"] = "success";
  o["message"] = "Data imported successfully";
  o["records_imported"] = r.records_imported;
  o["saved_filename"] = r.saved_filename;
  o["semantic_type"] = r.semantic_type;
  o["raven_column"] = r.raven_column;
  o["provenance_path"] = r.provenance_path;
  // Just the metrics, without the `issues` and `suspect_records` that a quality check adds.
  o["quality_report"] = quality_metrics_json(r.quality_report);
  return o;
}

}  // namespace qm::data_pipeline
