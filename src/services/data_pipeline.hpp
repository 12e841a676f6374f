// The data pipeline: an uploaded table becomes a normalised dataset of Raven
// variables (by the reader of its source), is checked for continuity, has
// its gaps filled on request and is written as a forcing or observation
// .rvt file in the model folder, with a CSV copy, its provenance and a
// pipeline record in the workspace's data folder. Also the services over
// the project's data files: catalogue, provenance listing, readiness.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/data_pipeline/files.hpp"
#include "services/data_pipeline/quality.hpp"
#include "services/tabular.hpp"
#include "util/json.hpp"

namespace qm::project_store {
class ProjectStore;
}

namespace qm::data_pipeline {

namespace fs = std::filesystem;
using tabular::CellTimestamp;

struct Station {
  std::string name;
  std::optional<std::string> station_id;
  std::optional<double> latitude, longitude, elevation;
};

struct DatasetSeries {
  std::string variable;  // PRECIP, TEMP_MAX, TEMP_MIN, TEMP_AVE, HYDROGRAPH, STAGE, FORCING
  std::string units;
  std::vector<DatedValue> values;  // ascending time, equal times in table order
  std::optional<std::string> source_column;
  std::string role;  // "forcing" or "observation"
};

struct NormalizedDataset {
  std::string source_kind;
  std::string source_file;
  std::string timestep = "D";
  std::optional<Station> station;
  Json provenance = Json::object();
  std::vector<DatasetSeries> series;
  // What the reader left out or could not use, for the user.
  std::vector<std::string> warnings;
};

// How an upload is mapped to series (from the upload form's fields).
struct ColumnMapping {
  std::optional<std::string> source_kind;
  std::string timestamp_col = "timestamp";
  std::string value_col = "value";
  std::string semantic_type = "other";
  std::optional<std::string> temperature_role;
  tabular::ParseOptions options;
  std::map<std::string, std::string> column_map;
};

// --- answers --------------------------------------------------------------------------------------

// The continuity of one series over its grid.
struct SeriesContinuity {
  std::string variable;
  std::string role;
  std::size_t null_values = 0;
  std::size_t missing_timestamps = 0;
  std::size_t duplicate_timestamps = 0;
  std::size_t total_expected = 0;
  std::size_t total_actual = 0;
  std::size_t longest_gap = 0;
  // A forcing series with missing or null values.
  bool blocking = false;
  std::vector<std::string> warnings;
  std::vector<std::string> recommended_methods;
};

// The continuity of a dataset: blocking when a forcing dataset has a
// blocking series.
struct ContinuityReport {
  std::string role;
  bool blocking = false;
  bool needs_transform = false;
  std::vector<std::string> blocking_reasons;
  std::vector<SeriesContinuity> series_reports;
};

// What gap filling did to one series.
struct InfillAuditEntry {
  std::string variable;
  std::string method;
  std::size_t original_nulls = 0;
  std::size_t missing_timestamps_filled = 0;
  std::size_t final_nulls = 0;
  // Grid points given a value, and blank points outside the span written
  // (before the first or after the last value), which are left out.
  std::size_t filled = 0;
  std::size_t left_out = 0;
};

// What the source detector makes of an upload.
struct SourceProfile {
  std::string source_kind;
  double confidence = 0;
  std::string label;
  std::string description;
  std::string suggested_role;
  std::vector<std::string> detected_columns;
  // Column → Raven variable (or "timestamp"/"value"), in order.
  std::vector<std::pair<std::string, std::string>> suggested_mappings;
  // The station's name, for sources that name one.
  std::optional<std::string> station_name;
  std::string timestep;
  std::vector<std::string> warnings;
};

// The pipeline's facts about what an import wrote into the model folder.
struct PipelineArtifacts {
  std::string project_stem;
  std::optional<std::string> primary_rvi;
  std::vector<std::string> artifacts;  // the written .rvt, the main .rvt
  std::string model_dir;
  bool rvt_updated = false;
  bool linked = false;
  std::optional<std::string> backup_path;
};

struct PrepareResult {
  enum class Outcome {
    copied,   // an existing Raven file copied into the model folder
    blocked,  // forcing with gaps: nothing written
    written,  // the .rvt written (and linked when it could be)
  };
  Outcome outcome = Outcome::written;
  // The dataset's continuity (not for a copied file).
  ContinuityReport continuity;
  std::vector<InfillAuditEntry> infill_audit;
  std::string message;
  // copied: the file's name and where it was written.
  std::string artifact;
  std::string artifact_path;
  // written
  std::string csv_file;
  PipelineArtifacts artifacts;
  std::vector<std::string> warnings;
  std::optional<std::string> period_warning;
};

struct AttachResult {
  std::string project_id;
  std::string source_file;
  std::string target_filename;
  std::string role;
  std::string model_dir;  // the model folder relative to the workspace, "" for the workspace
  std::string rvt_role;
  std::string message;
};

struct MergeResult {
  std::string project_id;
  std::string target_filename;
  std::vector<std::string> source_files;
  std::vector<std::string> variables;
  long long records = 0;  // days from start to end
  CellTimestamp start{}, end{};
  std::string message;
};

// What a data file's provenance record says of it (defaults filled in).
struct ProvenanceSummary {
  std::string semantic_type;
  std::string raven_column;
  std::string attach_role;
  Json source;                        // the record's "source" as it stands; null when absent
  std::optional<Json> raven_columns;  // the record's array, as it stands
};

struct ProvenanceEntry {
  std::optional<std::string> file;
  std::string relative_path;
  std::string provenance_path;
  Json metadata;  // the stored record as it stands
};

struct ProvenanceListing {
  std::string project_id;
  std::vector<ProvenanceEntry> entries;
};

struct CatalogFile {
  std::string name;
  std::string location;
  bool in_model_dir = false;
  std::uintmax_t size = 0;
  std::optional<std::string> modified_at;
  std::optional<ProvenanceSummary> provenance;
};

struct DataCatalog {
  std::string project_id;
  std::string model_dir;
  std::vector<CatalogFile> files;  // by name
};

// The first forcing block the model reaches.
struct ForcingCoverage {
  std::string file;
  CellTimestamp start{}, end{};
  std::uint64_t records = 0;
};

struct PeriodAlignment {
  std::string project_id;
  std::string status;              // "aligned", "warning" or "unknown"
  std::optional<Json> simulation;  // the .rvi's timing as parse_rvi_timing reads it
  std::optional<ForcingCoverage> forcing;
  std::vector<std::string> issues;
};

// One pipeline record of the data folder; its parts as stored.
struct PipelineEntry {
  std::string file;
  std::string sidecar;
  std::optional<Json> continuity, artifacts, infill_audit;
};

struct RavenReadiness {
  std::string project_id;
  std::vector<PipelineEntry> pipeline_entries;
  DataCatalog catalog;
  PeriodAlignment period_alignment;
};

// --- requests -------------------------------------------------------------------------------------

// The fields of the prepare-raven-input form that the preparation reads.
struct PrepareOptions {
  std::map<std::string, std::string> infill_methods;
  long long subbasin_id = 1;
  bool apply_infill = true;
};

struct AttachRequest {
  std::string source_file;
  std::string role = "forcing";
  std::optional<std::string> target_name;
};

struct MergeRequest {
  std::string precip_file;
  std::optional<std::string> temp_max_file;
  std::optional<std::string> temp_min_file;
  std::optional<std::string> target_name;
};

// --- dataset, continuity, gap filling -------------------------------------------------------------

// Seconds of one step of a time-step code: 3,600 when it begins with H or h.
long long step_seconds(std::string_view timestep);
// "forcing" when some series has that role, else "observation".
std::string primary_role(const NormalizedDataset& dataset);

// The report of one series over the grid from `first` to `last` (the
// series' own first and last points when not given) at the step of
// `timestep`: points off the grid do not count as present.
SeriesContinuity series_continuity_report(const DatasetSeries& series, std::string_view timestep,
                                          std::optional<CellTimestamp> first = std::nullopt,
                                          std::optional<CellTimestamp> last = std::nullopt);
// Forcing series are judged over the grid the forcing writer fills: from the
// earliest to the latest point of any forcing series.
ContinuityReport continuity_report(const NormalizedDataset& dataset);

// Gaps longer than this many days are never filled.
inline constexpr int k_max_filled_gap_days = 5;
// Puts the series on its grid between `first` and `last` (its first and last
// present values when not given; the empty runs outside are dropped) and
// fills each gap of at most five days by `method`. Returns the audit entry.
InfillAuditEntry fill_series_gaps(DatasetSeries& series, const std::string& method, std::string_view timestep,
                                  std::optional<CellTimestamp> first = std::nullopt,
                                  std::optional<CellTimestamp> last = std::nullopt);
// Forcing series share one span: where every forcing series has values.
std::vector<InfillAuditEntry> fill_dataset_gaps(NormalizedDataset& dataset,
                                                const std::map<std::string, std::string>& methods);

// True when some series' median step is under 23 hours.
bool is_sub_daily(const NormalizedDataset& dataset);
// One point per calendar date: PRECIP summed, TEMP_MAX by maximum, TEMP_MIN
// by minimum, others by mean; timestep becomes "D".
void aggregate_to_days(NormalizedDataset& dataset);

// --- sources and readers --------------------------------------------------------------------------

std::string semantic_type_for_column(std::optional<std::string_view> text);
std::optional<std::string> eccc_variable(std::string_view key);
std::string raven_units(std::string_view column);
std::string safe_file_stem(std::string_view text);
// A station's name as one word of a Raven file (a :Gauge name): letters and
// digits of any script kept as written (Raven reads and writes the bytes of
// a UTF-8 name intact), "-", "." and "_" kept, any other character "_";
// "station" when nothing is left.
std::string raven_word(std::string_view text);
// Text fit for one line of a Raven file: control characters removed.
std::string single_line(std::string_view text);
std::size_t station_timestamp_column(const tabular::DataTable& table, std::string_view preferred);

SourceProfile detect_source(std::string_view bytes, std::string_view file_name, const tabular::ParseOptions& options);
// Whether a column holds flows, by its name or its units (m³/s, cfs, a
// USGS discharge code); `preamble` is the text above the header.
bool flow_like_column(std::string_view header, std::string_view preamble = {});
// Whether a flow column is in cubic feet per second (its name, or the
// description of a USGS column in the "#" lines above the header).
bool flow_in_cubic_feet(std::string_view header, std::string_view preamble = {});
// The first 16 KiB of a text upload as UTF-8 without a byte-order mark;
// empty for a workbook.
std::string text_head_of(std::string_view bytes, std::string_view file_name);

NormalizedDataset normalize_generic_table(const tabular::ParsedTable& table, std::string_view file_name,
                                          const ColumnMapping& mapping, std::string_view kind,
                                          std::string_view preamble = {});
// `preamble` is the text above the header row (the older ECCC layout puts
// the station's facts there as "key","value" lines).
NormalizedDataset normalize_eccc_table(const tabular::ParsedTable& table, std::string_view file_name,
                                       const std::map<std::string, std::string>& column_map,
                                       std::string_view preamble = {});
NormalizedDataset normalize_wsc_table(const tabular::ParsedTable& table, std::string_view file_name,
                                      const ColumnMapping& mapping, std::string_view preamble = {});

struct Normalized {
  SourceProfile profile;
  NormalizedDataset dataset;
};
Normalized normalize_upload(std::string_view bytes, std::string_view file_name, const ColumnMapping& mapping);

// --- Raven text -----------------------------------------------------------------------------------

std::string rvt_interval_text(std::string_view timestep);
std::string rvt_value_text(std::optional<double> value);
std::string forcing_rvt_text(const std::vector<const DatasetSeries*>& series, std::string_view timestep);
std::string observation_rvt_text(const DatasetSeries& series, long long basin, std::string_view timestep);

struct LinkResult {
  bool updated = false;
  // Why the file was not linked when it could not be (the main .rvt unchanged).
  std::optional<std::string> not_linked;
};
// Adds a :Gauge block redirecting to `file_name` at the station's position
// before the first gauge (or ":End", or at the end); every other byte of the
// main .rvt stays. Not linked (and said why) when the station's latitude,
// longitude or elevation is unknown, when the .rvi reads gauge weights from
// a file (":Interpolation" or ":InterpolationMethod" INTERP_FROM_FILE or
// FROM_FILE), when its :Evaporation or :OW_Evaporation method needs monthly
// normals of every gauge, or when one of its methods reads a forcing at
// every gauge (PET_DATA, RAINSNOW_DATA, ...) that `variables`, the
// file's forcings, does not hold (not looked at when empty). `reason`, the
// caller's own reason not to link, is given when none of these is.
LinkResult link_forcing_gauge(const fs::path& main_rvt, const std::string& file_name, const fs::path& model_dir,
                              const std::optional<Station>& station, const std::optional<fs::path>& rvi = std::nullopt,
                              const std::vector<std::string>& variables = {},
                              const std::optional<std::string>& reason = std::nullopt);
// Adds ":RedirectToFile <file_name>" before the first ":End" line (or at the
// end); false when the line is already there.
bool link_observation_file(const fs::path& main_rvt, const std::string& file_name);

// --- writing into the project ---------------------------------------------------------------------

// Copies an existing file into the project's backups folder as
// "<name>.<%Y%m%d-%H%M%S-nanoseconds>.bak"; nothing when there is no file.
std::optional<fs::path> backup_existing_file(const project_store::ProjectStore& store, const std::string& project_id,
                                             const fs::path& path);
// Writes the provenance record beside `data_file`.
void provenance_record(const fs::path& data_file, const std::string& relative, const std::string& semantic_type,
                       const std::string& raven_column, std::size_t record_count, const std::string& source,
                       const std::optional<std::string>& temperature_role, const Json& further);

// The whole preparation; the caller holds the ModelFileLock.
PrepareResult prepare_raven_input(const project_store::ProjectStore& store, const std::string& project_id,
                                  NormalizedDataset dataset, std::string_view upload, const PrepareOptions& options);

// The name of a produced .rvt: the requested name's stem (else the
// default) made safe, with ".rvt".
std::string output_rvt_name(const std::optional<std::string>& requested, const std::string& fallback);
// A data file of the project written as a forcing ("forcing") or
// observation ("observation") .rvt in the model folder; forcing with
// missing days is refused. The main .rvt is not touched.
AttachResult attach_to_model(const project_store::ProjectStore& store, const std::string& project_id,
                             const AttachRequest& request);
// Up to three data files (PRECIP, TEMP_MAX, TEMP_MIN) cut to their common
// days and written as one forcing .rvt.
MergeResult merge_forcing_files(const project_store::ProjectStore& store, const std::string& project_id,
                                const MergeRequest& request);

// --- reading the project's data -------------------------------------------------------------------

ProvenanceListing provenance_listing(const project_store::ProjectStore& store, const std::string& project_id);
// None when the data file has no readable provenance record.
std::optional<ProvenanceSummary> provenance_summary(const fs::path& workspace, const std::string& data_file_name);
DataCatalog data_catalog(const project_store::ProjectStore& store, const std::string& project_id);
// The names of the catalogue's files.
std::vector<std::string> data_files(const project_store::ProjectStore& store, const std::string& project_id);
RavenReadiness raven_readiness(const project_store::ProjectStore& store, const std::string& project_id);
// The model's simulation period against the span of its first forcing
// block (reached through the main .rvt's redirects).
PeriodAlignment period_alignment(const project_store::ProjectStore& store, const std::string& project_id);

}  // namespace qm::data_pipeline
