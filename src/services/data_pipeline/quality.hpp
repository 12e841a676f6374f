// Quality checks of a data file's series (missing values, repeated times,
// gaps, values out of range) and the import of an uploaded table into the
// project's data folder as a two-column CSV with its provenance record.
// Advisory only: the checks read files and change nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/data_pipeline/files.hpp"
#include "services/tabular.hpp"
#include "util/json.hpp"

namespace qm::project_store {

class ProjectStore;

}  // namespace qm::project_store

namespace qm::data_pipeline {

// One step longer than one and a half times the typical step.
struct Gap {
  std::string start, end;  // date texts of the records around it
  double days = 0;
};

struct QualitySummary {
  std::vector<std::size_t> outliers;  // positions in the series
  std::vector<Gap> gaps;
  std::vector<std::string> recommendations;
  Json statistics;  // descriptive statistics of the values, then "completeness"
  std::size_t total = 0, missing = 0, duplicates = 0;
  // Why the outliers were flagged (one rule per series).
  std::string outlier_message;
};

// A file's series and what it measures: "precipitation", "temperature",
// "flow", "water_level" or "other".
struct DataSeries {
  std::vector<DatedValue> values;
  std::string semantic_type = "other";
};

// The records of the rows whose timestamp cell reads as a date (slash dates
// day first when the column says so), values read with the column's decimal
// mark; stably sorted by time. BadRequest "Column '{}' not found. Available
// columns: {}." (the timestamp column first) or "No rows with a readable
// timestamp.".
std::vector<DatedValue> series_from_table(const tabular::DataTable& table, std::string_view timestamp_col,
                                          std::string_view value_col);

// What a series measures: `semantic_type` (a synonym such as "precip" or
// "discharge" read as its type) unless it says nothing more than "other",
// else the words of the value column's name ("Total Precip (mm)").
std::string series_semantic_type(std::optional<std::string_view> semantic_type, std::string_view value_col);

// The measures of a series. Outliers by what the series measures:
// precipitation and flow below zero, temperature outside -70 to 60 °C,
// anything else outside the interquartile fences.
QualitySummary assess_series_quality(const std::vector<DatedValue>& series, std::string_view semantic_type = "other");

// The data file named `file_name` (found by resolve_data_file) as a series;
// its semantic type from its provenance record, else its value column.
DataSeries load_data_series(const project_store::ProjectStore& store, const std::string& project_id,
                            std::string_view file_name, std::string_view timestamp_col, std::string_view value_col);

// The file and column names of the series routes.
struct SeriesRequest {
  std::string file_name;
  std::string timestamp_col = "timestamp";
  std::string value_col = "value";
};

struct DataFileTimeseries {
  std::vector<DatedValue> values;
  std::string variable;  // the value column as asked for
};

// One flagged record of a quality check: an outlier (with its value) or the
// start of a gap.
struct QualityIssue {
  std::string flag;  // "outlier" or "gap"
  std::string timestamp;
  std::optional<double> value;
  std::string message;
};

struct QualityCheckReport {
  std::string project_id;
  QualitySummary summary;
  std::vector<QualityIssue> issues;  // at most 200
};

struct SeriesQualityMetrics {
  std::string file_name;
  QualitySummary summary;
  std::vector<std::size_t> outlier_positions;  // the first 100
};

// The answers of the three routes.
DataFileTimeseries data_file_timeseries(const project_store::ProjectStore& store, const std::string& project_id,
                                        const SeriesRequest& request);
QualityCheckReport quality_check_report(const project_store::ProjectStore& store, const std::string& project_id,
                                        const SeriesRequest& request);
SeriesQualityMetrics series_quality_metrics(const project_store::ProjectStore& store, const std::string& project_id,
                                            const SeriesRequest& request);

// --- table import -------------------------------------------------------------------------------

struct ImportMapping {
  std::string timestamp_col = "timestamp";
  std::string value_col = "value";
  std::string semantic_type = "other";
  std::optional<std::string> temperature_role;
  tabular::ParseOptions options;
};

// The stem an upload is saved under: the name's last component without its
// last extension ("data" when that is empty, not UTF-8 or holds ":"), every
// character but letters, digits, blank, "-", "_" and "." as "_", runs of
// dots as one, no leading dot, no trailing dot or blank, at most 96
// characters (so that "<stem>.csv" is a data-file name).
std::string import_stem(std::string_view upload_name);

// The series' CSV: "timestamp,value", then one "date,value" line a record.
std::string series_csv_text(const std::vector<DatedValue>& series);

struct ImportResult {
  std::string project_id;
  std::size_t records_imported = 0;
  std::string saved_filename;  // "data/<stem>.csv"
  std::string semantic_type;
  std::string raven_column;
  std::string provenance_path;
  QualitySummary quality_report;
};

// Reads the upload's two columns and writes them as data/<stem>.csv with
// data/<stem>.provenance.json beside it; answers the import summary. Nothing
// is written when the table or its columns are refused.
ImportResult import_table_to_project(const project_store::ProjectStore& store, const std::string& project_id,
                                     std::string_view upload_name, std::string_view bytes,
                                     const ImportMapping& mapping);

}  // namespace qm::data_pipeline
