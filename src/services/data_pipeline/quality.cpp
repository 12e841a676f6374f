/*
 * Turns two named columns of a table into a time-ordered series, measures its quality, and saves
 * uploads in the project's data folder. The read path goes from resolving the file through parsing
 * it and building the series to naming what it measures, and that name picks the outlier rule. The
 * three route functions share this path and differ in what they keep of the result. The import
 * builds its series the same way from uploaded bytes, but writes the CSV and its record before it
 * measures. Outliers are passed on as positions in the sorted series, so series and summary belong
 * together until those positions are used.
 */
#include "services/data_pipeline/quality.hpp"
#include "services/data_pipeline/import_lock.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <unicode/uchar.h>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/project_store.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qm::data_pipeline {

namespace fs = std::filesystem;

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Gives the column's index or throws, so code that has come past this call with the same table and
// name may look the column up again and dereference the result unchecked.
std::size_t require_column(const tabular::DataTable& table, std::string_view name) {
  if (auto c = tabular::find_column(table.headers, name)) return *c;
  throw ApiError::bad_request("Column '" + tabular::shown_name(name) +
                              "' not found. Available columns: " + tabular::header_list(table.headers) + ".");
}

// A semantic type named by one of its synonyms; "other" for anything else.
std::string semantic_type_named(std::string_view text) { return data_pipeline::semantic_type_for_column(text); }

// The Raven column, attach role and units of a semantic type.
struct RavenTarget {
  const char *column, *role, *units;
};
// The role matters for temperature alone: "min" gives TEMP_MIN, "mean" gives TEMP_AVE, and a role
// that is absent or anything else gives TEMP_MAX. Types not tested here, "other" among them, end
// at the PRECIP line.
RavenTarget raven_target(std::string_view type, const std::optional<std::string>& temperature_role) {
  if (type == "flow") return {"HYDROGRAPH", "observation", "m3/s"};
  if (type == "water_level") return {"STAGE", "observation", "m"};
  if (type == "temperature")
    return {temperature_role && *temperature_role == "min"    ? "TEMP_MIN"
            : temperature_role && *temperature_role == "mean" ? "TEMP_AVE"
                                                              : "TEMP_MAX",
            "forcing", "deg_C"};
  return {"PRECIP", "forcing", "mm/d"};
}

// The semantic type that the data file's provenance record gives, if any.
std::optional<std::string> recorded_semantic_type(const fs::path& workspace, const fs::path& data_file) {
  // The record is found by the data file's stem: "rain.csv" goes with "rain.provenance.json".
  std::string stem = data_file.stem().string();
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  // The order of the folders is the order of precedence. The first record that parses to a JSON
  // object settles the type; one that is absent, unparsable or no object lets the next folder be
  // tried.
  for (const fs::path& folder : {workspace / "data", workspace / "input", workspace}) {
    auto bytes = files::try_read_file(folder / (stem + ".provenance.json"));
    if (!bytes) continue;
    Json record;
    try {
      record = json::parse(*bytes);
    } catch (const JsonError&) {
      continue;
    }
    if (!record.is_object()) continue;
    // "semantic_type" hides "parameter" even when it is not a string. An answer of "other" is not
    // final, because series_semantic_type then goes by the column name.
    if (auto it = record.find("semantic_type"); it != record.end())
      return it->is_string() ? semantic_type_named(it->get<std::string>()) : "other";
    if (auto it = record.find("parameter"); it != record.end() && it->is_string())
      return semantic_type_named(it->get<std::string>());
    return "other";
  }
  return std::nullopt;
}

// A value is an outlier when it lies below `low` or above `high`.
struct OutlierRule {
  const char* message;
  // The open defaults flag nothing, as no finite value lies beyond an infinity.
  double low = -INFINITY, high = INFINITY;
};

// A statistic that is absent or not a number, such as a JSON null, comes back empty, so callers
// need no type check of their own.
std::optional<double> number_at(const Json& stats, const char* key) {
  auto it = stats.find(key);
  if (it == stats.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The bounds themselves are no outliers, since assess_series_quality compares strictly: 0 and 1000
// mm/d both pass. Only the fences at the end need `stats`; the other rules are fixed.
std::optional<OutlierRule> outlier_rule(std::string_view type, const Json& stats) {
  // More than a metre of rain in a day is a wrong column or unit, not weather.
  if (type == "precipitation") return OutlierRule{"Value is below zero or above 1,000 mm/d.", 0.0, 1000.0};
  if (type == "flow") return OutlierRule{"Value is below zero.", 0.0, INFINITY};
  if (type == "temperature") return OutlierRule{"Value is outside \u221270 to 60 \u00B0C.", -70.0, 60.0};
  auto q25 = number_at(stats, "q25"), q75 = number_at(stats, "q75");
  // Equal quartiles would put both fences on one value and flag everything that differs from it,
  // so such a series gets no rule. Writing the test as a negated ">" also turns away NaN.
  if (!q25 || !q75 || !(*q75 > *q25)) return std::nullopt;
  // With quartiles 2 and 6 the margin is 1.5 * 4 = 6, so the fences stand at -4 and 12.
  double k = 1.5 * (*q75 - *q25);
  return OutlierRule{"Value is outside the interquartile range fences.", *q25 - k, *q75 + k};
}

// The positions in `summary.outliers` index `series.values`; reordering or trimming the values on
// their own would make them point at other records.
struct Assessed {
  DataSeries series;
  QualitySummary summary;
};

Assessed load_and_assess(const project_store::ProjectStore& store, const std::string& project_id,
                         std::string_view file_name, std::string_view timestamp_col, std::string_view value_col) {
  Assessed a;
  a.series = load_data_series(store, project_id, file_name, timestamp_col, value_col);
  a.summary = assess_series_quality(a.series.values, a.series.semantic_type);
  return a;
}

}  // namespace

std::vector<DatedValue> series_from_table(const tabular::DataTable& table, std::string_view timestamp_col,
                                          std::string_view value_col) {
  // Looked up before the value column, so that when both are missing the error names the timestamp
  // column.
  std::size_t ts = require_column(table, timestamp_col);
  std::size_t value = require_column(table, value_col);
  // The named column, or the Year, Month and Day columns when the named one
  // is part of them and holds no dates.
  tabular::DateSource source;
  source.column = ts;
  source.slash = tabular::detect_slash_dates(table, ts);
  // A source without a single column is one put together from date parts; only then does it
  // replace the named column set up above.
  if (auto found = tabular::find_date_source(table, timestamp_col); found && !found->column) source = *found;
  std::vector<std::string_view> cells = tabular::column_cells(table, value);
  // The mark is judged from the whole column, since one cell such as "1,234" does not tell whether
  // its comma is a decimal mark.
  tabular::DecimalMark mark = tabular::detect_decimal_mark(cells);
  std::vector<DatedValue> out;
  out.reserve(table.rows.size());
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    auto t = tabular::row_timestamp(table, r, source);
    // A row without a readable time is dropped, while a row whose value cannot be read stays as a
    // record without a value and counts as missing later.
    if (!t) continue;
    out.push_back({*t, tabular::parse_cell_number(cells[r], mark)});
  }
  if (out.empty()) throw ApiError::bad_request("No rows with a readable timestamp.");
  auto earlier = [](const DatedValue& a, const DatedValue& b) { return a.timestamp < b.timestamp; };
  // Stable, so records with the same time keep their order in the file. The check spares a series
  // already in order the sort.
  if (!std::is_sorted(out.begin(), out.end(), earlier)) std::stable_sort(out.begin(), out.end(), earlier);
  return out;
}

std::string series_semantic_type(std::optional<std::string_view> semantic_type, std::string_view value_col) {
  if (semantic_type) {
    // A given type that reads as "other" counts as no answer, and the column name is asked
    // instead.
    std::string named = semantic_type_named(*semantic_type);
    if (named != "other") return named;
  }
  std::string key = tabular::column_key(value_col);
  // The whole name is tried as a synonym before its single words.
  if (std::string named = semantic_type_named(key); named != "other") return named;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> k_words = {{
      {"precip", "precipitation"},
      {"precipitation", "precipitation"},
      {"prcp", "precipitation"},
      {"rain", "precipitation"},
      {"rainfall", "precipitation"},
      {"temp", "temperature"},
      {"temperature", "temperature"},
      {"tmax", "temperature"},
      {"tmin", "temperature"},
      {"flow", "flow"},
      {"discharge", "flow"},
      {"streamflow", "flow"},
      {"hydrograph", "flow"},
      {"level", "water_level"},
      {"stage", "water_level"},
  }};
  // The name's words are taken from left to right and compared whole: "flow_temp" is a flow, and
  // "template" matches nothing.
  for (auto word : text::split_at(key, '_'))
    for (const auto& [w, type] : k_words)
      if (word == w) return std::string(type);
  return "other";
}

// Expects the series sorted by time, as series_from_table leaves it: a step backwards would count
// neither as a duplicate nor as a gap.
QualitySummary assess_series_quality(const std::vector<DatedValue>& series, std::string_view semantic_type) {
  QualitySummary s;
  std::vector<double> values;
  values.reserve(series.size());
  for (const auto& p : series)
    if (p.value) values.push_back(*p.value);
  s.total = series.size();
  s.missing = s.total - values.size();
  s.statistics = statistics::descriptive_stats_json(statistics::descriptive_stats(values));
  // A percentage: 3 values in 4 records give 75.0. An empty series gives 0 rather than a division
  // by zero.
  s.statistics["completeness"] =
      s.total == 0 ? 0.0 : static_cast<double>(values.size()) * 100.0 / static_cast<double>(s.total);

  if (auto rule = outlier_rule(semantic_type, s.statistics)) {
    s.outlier_message = rule->message;
    // Positions count records, not values, so records without a value are skipped but still take
    // up a position.
    for (std::size_t i = 0; i < series.size(); ++i)
      if (series[i].value && (*series[i].value < rule->low || *series[i].value > rule->high)) s.outliers.push_back(i);
  }

  std::vector<long long> steps;
  for (std::size_t i = 1; i < series.size(); ++i) {
    long long d = duration_cast<seconds>(series[i].timestamp - series[i - 1].timestamp).count();
    // Zero steps are left out, or a series with many repeated times would have a typical step of 0
    // and every real step would look like a gap.
    if (d > 0) steps.push_back(d);
  }
  std::optional<long long> threshold;
  if (!steps.empty()) {
    auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    // Only the middle element is needed, so a partial ordering does; for an even count it is the
    // upper of the two middle steps. Daily records give 86400 + 43200 = 129600 seconds, so two
    // days between records is a gap and exactly a day and a half is not.
    std::nth_element(steps.begin(), mid, steps.end());
    threshold = *mid + *mid / 2;
  }
  for (std::size_t i = 1; i < series.size(); ++i) {
    long long d = duration_cast<seconds>(series[i].timestamp - series[i - 1].timestamp).count();
    // Each record is compared with the one before it, so three records at one time count as two
    // duplicates.
    if (d == 0) {
      ++s.duplicates;
    } else if (threshold && d > *threshold) {
      s.gaps.push_back({tabular::format_timestamp(series[i - 1].timestamp),
                        tabular::format_timestamp(series[i].timestamp), static_cast<double>(d) / 86400.0});
    }
  }

  if (s.missing > 0 || !s.gaps.empty())
    s.recommendations.emplace_back("Review missing values and time gaps before running Raven.");
  if (!s.outliers.empty()) s.recommendations.emplace_back("Check flagged outliers against the original observations.");
  if (s.duplicates > 0) s.recommendations.emplace_back("Resolve duplicate timestamps before using this series.");
  return s;
}

DataSeries load_data_series(const project_store::ProjectStore& store, const std::string& project_id,
                            std::string_view file_name, std::string_view timestamp_col, std::string_view value_col) {
  fs::path path = resolve_data_file(store, project_id, file_name);
  tabular::DataTable table = tabular::read_table_file(path);
  DataSeries out;
  out.values = series_from_table(table, timestamp_col, value_col);
  auto recorded = recorded_semantic_type(project_store::project_workspace_dir(store, project_id), path);
  // The dereference relies on series_from_table having thrown already if the value column were
  // missing. The type is named from the file's own header text, not from the name the caller asked
  // with.
  out.semantic_type = series_semantic_type(recorded, table.headers[*tabular::find_column(table.headers, value_col)]);
  return out;
}

DataFileTimeseries data_file_timeseries(const project_store::ProjectStore& store, const std::string& project_id,
                                        const SeriesRequest& request) {
  // No quality measures are worked out on this route; it loads the values and hands them on.
  DataSeries series = load_data_series(store, project_id, request.file_name, request.timestamp_col, request.value_col);
  return {std::move(series.values), request.value_col};
}

QualityCheckReport quality_check_report(const project_store::ProjectStore& store, const std::string& project_id,
                                        const SeriesRequest& request) {
  constexpr std::size_t k_max_issues = 200;
  Assessed a = load_and_assess(store, project_id, request.file_name, request.timestamp_col, request.value_col);
  QualityCheckReport out;
  out.project_id = project_id;
  const QualitySummary& s = a.summary;
  std::vector<QualityIssue>& issues = out.issues;
  // Outliers come first and share the limit with the gaps: 150 outliers leave room for 50 gaps,
  // and 200 leave none. The summary still carries both lists in full.
  for (std::size_t i : s.outliers) {
    if (issues.size() == k_max_issues) break;
    const DatedValue& p = a.series.values[i];
    // The value can be dereferenced because assess_series_quality lists only records that have
    // one.
    issues.push_back({"outlier", tabular::format_timestamp(p.timestamp), *p.value, s.outlier_message});
  }
  for (const auto& g : s.gaps) {
    if (issues.size() == k_max_issues) break;
    // The dates quoted as JSON strings.
    issues.push_back({"gap", g.start, std::nullopt,
                      "Time gap from " + json::dump(Json(g.start)) + " to " + json::dump(Json(g.end))});
  }
  // Moved last, because `s` refers to this summary and both loops read through it.
  out.summary = std::move(a.summary);
  return out;
}

SeriesQualityMetrics series_quality_metrics(const project_store::ProjectStore& store, const std::string& project_id,
                                            const SeriesRequest& request) {
  constexpr std::size_t k_max_positions = 100;
  Assessed a = load_and_assess(store, project_id, request.file_name, request.timestamp_col, request.value_col);
  SeriesQualityMetrics out;
  out.file_name = request.file_name;
  const auto& outliers = a.summary.outliers;
  // Copied before the summary is moved away below; `outliers` refers into it.
  out.outlier_positions.assign(outliers.begin(), outliers.begin() + std::min(outliers.size(), k_max_positions));
  out.summary = std::move(a.summary);
  return out;
}

// --- table import -------------------------------------------------------------------------------

std::string import_stem(std::string_view upload_name) {
  constexpr std::size_t k_max_stem = 96;
  std::string_view name = upload_name;
  // Both separators are cut whatever the platform, so "C:\data\rain.csv" becomes "rain.csv" before
  // the test for ":" sees it.
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string_view stem = name;
  // A dot in first place starts no extension: ".csv" stays whole here and ends as "csv" once its
  // leading dot is gone.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) stem = name.substr(0, dot);
  // Must come before the loop, because U8_GET_UNSAFE does no checking and needs well-formed UTF-8.
  if (stem.empty() || !text::is_valid_utf8(stem) || stem.find(':') != std::string_view::npos) return "data";

  // Held by character so that the limit counts characters and the cut cannot split a multi-byte
  // one. "my..file?.tar.csv" ends as "my.file_.tar".
  std::vector<std::string> chars;  // one entry a character
  for (std::size_t i = 0; i < stem.size();) {
    std::size_t n = text::utf8_sequence_length(stem, i);
    std::string_view ch = stem.substr(i, n);
    UChar32 cp;
    U8_GET_UNSAFE(reinterpret_cast<const uint8_t*>(ch.data()), 0, cp);
    bool kept = u_isalpha(cp) || u_isdigit(cp) || cp == ' ' || cp == '-' || cp == '_' || cp == '.';
    std::string c = kept ? std::string(ch) : std::string("_");
    if (!(c == "." && !chars.empty() && chars.back() == ".")) chars.push_back(std::move(c));
    i += n;
  }
  auto trailing = [&] { return !chars.empty() && (chars.back() == "." || chars.back() == " "); };
  std::size_t lead = 0;
  while (lead < chars.size() && chars[lead] == ".") ++lead;
  chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(lead));
  // Cut before the trailing trim, since the cut can leave a dot or a blank at the end.
  if (chars.size() > k_max_stem) chars.resize(k_max_stem);
  while (trailing()) chars.pop_back();
  std::string out;
  for (const auto& c : chars) out += c;
  return out.empty() ? "data" : out;
}

std::string series_csv_text(const std::vector<DatedValue>& series) {
  std::string out = "timestamp,value\n";
  out.reserve(series.size() * 24 + out.size());
  for (const auto& p : series) {
    out += tabular::format_timestamp(p.timestamp);
    out += ',';
    // A missing value leaves the field after the comma empty, so its record keeps its time and its
    // line.
    if (p.value) out += plain_number(*p.value);
    out += '\n';
  }
  return out;
}

ImportResult import_table_to_project(const project_store::ProjectStore& store, const std::string& project_id,
                                     std::string_view upload_name, std::string_view bytes,
                                     const ImportMapping& mapping) {
  // Without a mutex the writes are not serialised with those of other imports.
  return import_table_to_project(store, project_id, upload_name, bytes, mapping, nullptr);
}

ImportResult import_table_to_project(const project_store::ProjectStore& store, const std::string& project_id,
                                     std::string_view upload_name, std::string_view bytes, const ImportMapping& mapping,
                                     std::mutex* write_lock) {
  // Parsing and column checks throw before a folder or file is touched, which is what keeps a
  // refused upload from leaving anything behind.
  tabular::ParsedTable table = tabular::parse_table(bytes, upload_name, mapping.options);
  std::vector<DatedValue> series = series_from_table(table, mapping.timestamp_col, mapping.value_col);
  std::string stem = import_stem(upload_name);
  std::string relative = "data/" + stem + ".csv";
  std::string provenance_relative = "data/" + stem + ".provenance.json";

  // The upload is read above without the lock; only the writes hold it.
  std::unique_lock<std::mutex> hold;
  // Held across both writes, so that imports sharing this mutex cannot pair one upload's CSV with
  // another's record.
  if (write_lock) hold = std::unique_lock(*write_lock);
  fs::path workspace = project_store::project_workspace_dir(store, project_id);
  fs::path data_dir = workspace / "data";
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(data_dir, ec);
  if (ec) throw ApiError::io(ec);
  try {
    files::write_file_atomically(data_dir / (stem + ".csv"), series_csv_text(series));
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io(e.code());
  }

  std::string semantic_type = semantic_type_named(mapping.semantic_type);
  RavenTarget target = raven_target(semantic_type, mapping.temperature_role);
  Json record = Json::object();
  record["source"] = "wizard";
  record["semantic_type"] = semantic_type;
  record["raven_column"] = target.column;
  record["attach_role"] = target.role;
  record["units"] = target.units;
  record["imported_at"] = format_rfc3339(now());
  record["record_count"] = series.size();
  record["file"] = relative;
  // The role goes in only when the caller gave one for a temperature; the TEMP_MAX chosen by
  // default shows in "raven_column" alone.
  if (semantic_type == "temperature" && mapping.temperature_role)
    record["temperature_role"] = *mapping.temperature_role;
  try {
    files::write_file_atomically(data_dir / (stem + ".provenance.json"), json::dump_pretty(record) + "\n");
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
  // An unlock without a held mutex would throw, hence the test. What follows works in memory and
  // need not hold up other imports.
  if (hold) hold.unlock();

  std::string value_header = table.headers[*tabular::find_column(table.headers, mapping.value_col)];
  // A mapping of "other" lets the column name choose the outlier rule: a "Rain" column is checked
  // as precipitation while the record and the result still say "other".
  QualitySummary summary = assess_series_quality(series, series_semantic_type(semantic_type, value_header));
  return {project_id, series.size(), relative, semantic_type, target.column, provenance_relative, std::move(summary)};
}

}  // namespace qm::data_pipeline
