// The JSON of the data import area's answers: the one place that turns the
// typed answers of the data pipeline and the quality checks into what
// clients read. The pipeline record stores the continuity, audit and
// artifacts in the same form.
#pragma once

#include <string>
#include <vector>

#include "services/data_pipeline.hpp"
#include "services/data_pipeline/quality.hpp"
#include "util/json.hpp"

namespace qm::data_pipeline {

// {"source_kind", "source_file", "timestep", "station", "provenance",
// "primary_role", "series", "warnings"}
Json normalized_preview_json(const NormalizedDataset& dataset);
Json series_continuity_json(const SeriesContinuity& report);
Json continuity_report_json(const ContinuityReport& report);
// The continuity of an existing Raven file copied in as it stands.
Json passthrough_continuity_json();
Json infill_audit_json(const std::vector<InfillAuditEntry>& audit);
Json source_profile_json(const SourceProfile& profile);
// {"project_id", "profile"}
Json detect_source_json(const std::string& project_id, const SourceProfile& profile);
// {"project_id", "profile", "dataset", "continuity"}
Json normalize_preview_json(const std::string& project_id, const Normalized& normalized,
                            const ContinuityReport& continuity);
Json pipeline_artifacts_json(const PipelineArtifacts& artifacts);
// The answer of prepare-raven-input, "project_id" last.
Json prepare_result_json(const PrepareResult& result, const std::string& project_id);
Json attach_result_json(const AttachResult& result);
Json merge_result_json(const MergeResult& result);
Json provenance_listing_json(const ProvenanceListing& listing);
Json data_catalog_json(const DataCatalog& catalog);
// {"files": [names...]}
Json data_files_json(const std::vector<std::string>& names);
Json period_alignment_json(const PeriodAlignment& alignment);
Json raven_readiness_json(const RavenReadiness& readiness);

// --- The quality checks (data_pipeline/quality.hpp) ---

// {"total_records", "good_records", "missing_records", "outlier_records",
// "gap_records", "duplicate_records", "statistics", "completeness",
// "recommendations"}
Json quality_metrics_json(const QualitySummary& summary);
// {"timestamps", "values", "variable"}
Json data_file_timeseries_json(const DataFileTimeseries& series);
Json quality_check_report_json(const QualityCheckReport& report);
Json series_quality_metrics_json(const SeriesQualityMetrics& metrics);
Json import_result_json(const ImportResult& result);

}  // namespace qm::data_pipeline
