// The quality measures of a series, the series read from a table, and the
// files a table import writes.
#include <gtest/gtest.h>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/encoding.hpp"
#include "test_support.hpp"

namespace qm::data_pipeline_quality_test {
namespace {

using data_pipeline::QualitySummary;

// "2020-01-01=1 2020-01-02=- ..." as a series.
std::vector<data_pipeline::DatedValue> series(
    const std::vector<std::pair<std::string, std::optional<double>>>& points) {
  std::vector<data_pipeline::DatedValue> out;
  for (const auto& [t, v] : points) {
    auto ts = tabular::parse_cell_timestamp(t);
    EXPECT_TRUE(ts) << t;
    out.push_back({*ts, v});
  }
  return out;
}

// Value i falls on day i + 1 of January 2020, so index 4 is 2020-01-05 and a list can hold at most
// 31 values.
std::vector<data_pipeline::DatedValue> daily(const std::vector<std::optional<double>>& values) {
  std::vector<std::pair<std::string, std::optional<double>>> points;
  for (std::size_t i = 0; i < values.size(); ++i) {
    char day[16];
    std::snprintf(day, sizeof day, "2020-01-%02zu", i + 1);
    points.emplace_back(day, values[i]);
  }
  return series(points);
}

// Writes each gap as start..end=days, joined by spaces. The days are the distance between the two
// records, so a single missing day reads 2.0.
std::string gaps_text(const data_pipeline::QualitySummary& s) {
  std::string out;
  for (const auto& g : s.gaps)
    out += (out.empty() ? "" : " ") + g.start + ".." + g.end + "=" + json::format_number(g.days);
  return out;
}

TEST(SeriesQuality, StepsGapsAndDuplicates) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<double>>> points;
    std::string gaps;
    std::size_t duplicates;
  };
  // A gap is a step longer than 1.5 times the median step. Steps of 1, 1 and 2 days have the
  // median 1, and 2 > 1.5 is a gap; for steps of 1 and 2 days the upper one, 2, is the median, and
  // 2 is below 3. With hourly steps the limit is 5400 s, so 5401 s is a gap of 5401 / 86400 =
  // 0.0625116 days.
  const Case cases[] = {
      {"one record", {{"2020-01-01", 1}}, "", 0},
      {"a missing day",
       {{"2020-01-01", 1}, {"2020-01-02", 1}, {"2020-01-03", 1}, {"2020-01-05", 1}},
       "2020-01-03..2020-01-05=2.0",
       0},
      {"upper middle step", {{"2020-01-01", 1}, {"2020-01-02", 1}, {"2020-01-04", 1}}, "", 0},
      {"a step of one and a half is no gap",
       {{"2020-01-01 00:00", 1}, {"2020-01-01 01:00", 1}, {"2020-01-01 02:00", 1}, {"2020-01-01 03:30:00", 1}},
       "",
       0},
      {"one second more is",
       {{"2020-01-01 00:00", 1}, {"2020-01-01 01:00", 1}, {"2020-01-01 02:00", 1}, {"2020-01-01 03:30:01", 1}},
       "2020-01-01 02:00:00..2020-01-01 03:30:01=0.06251157407407408",
       0},
      {"equal times", {{"2020-01-01", 1}, {"2020-01-01", 2}, {"2020-01-02", 3}}, "", 1},
      {"under a second apart", {{"2020-01-01 00:00:00.1", 1}, {"2020-01-01 00:00:00.5", 2}}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    data_pipeline::QualitySummary s = data_pipeline::assess_series_quality(series(c.points));
    EXPECT_EQ(gaps_text(s), c.gaps);
    // In the last case the records are 0.4 s apart and still count as a duplicate: times that
    // close are not told apart.
    EXPECT_EQ(s.duplicates, c.duplicates);
    EXPECT_EQ(s.total, c.points.size());
  }
  auto one = data_pipeline::assess_series_quality(series({{"2020-01-01", 4}}));
  EXPECT_EQ(one.statistics["count"], 1);
  EXPECT_TRUE(one.statistics["std"].is_null());
  EXPECT_TRUE(one.recommendations.empty());
}

TEST(SeriesQuality, OutliersByWhatTheSeriesMeasures) {
  struct Case {
    const char* type;
    std::vector<std::optional<double>> values;
    std::vector<std::size_t> outliers;
    std::string message;
  };
  // Positions count from 0. Four equal values leave an interquartile range of 0, and then nothing
  // is flagged, not even 100. For 1, 2, 3, 4, 100 the quartiles are 2 and 4, so the usual fences
  // of 1.5 ranges stand at -1 and 7. The fixed limits themselves pass: 1000, -70 and 60 are kept,
  // while 1200, -70.5 and 60.1 are flagged.
  const Case cases[] = {
      {"other", {5, 5, 5, 5, 100}, {}, ""},
      {"other", {1, 2, 3, 4, 100}, {4}, "Value is outside the interquartile range fences."},
      {"water_level", {1, 2, 3, 4, -100}, {4}, "Value is outside the interquartile range fences."},
      // Rainy days are not outliers; only impossible values are.
      {"precipitation", {0, 0, 0, 0, 0, 12.5, 40, -0.5, std::nullopt}, {7}, "Value is below zero or above 1,000 mm/d."},
      // A day over 1,000 mm is a station number or a wrong unit, not rain.
      {"precipitation", {0, 1200, 999, 1000}, {1}, "Value is below zero or above 1,000 mm/d."},
      {"flow", {3, 300, -1}, {2}, "Value is below zero."},
      {"temperature", {-70, -70.5, 60, 60.1, 20}, {1, 3}, "Value is outside \u221270 to 60 \u00B0C."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.values.size()));
    data_pipeline::QualitySummary s = data_pipeline::assess_series_quality(daily(c.values), c.type);
    EXPECT_EQ(s.outliers, c.outliers);
    if (!c.outliers.empty()) EXPECT_EQ(s.outlier_message, c.message);
  }
}

TEST(SeriesQuality, MetricsAndRecommendations) {
  // One series sets off every measure: a blank and a repeated time on 2 January, a step of 4 days
  // up to 8 January against a usual step of 1, and the value 100, far outside the fences of the
  // other values.
  data_pipeline::QualitySummary s = data_pipeline::assess_series_quality(series({{"2020-01-01", 1},
                                                                                 {"2020-01-02", 2},
                                                                                 {"2020-01-02", std::nullopt},
                                                                                 {"2020-01-03", 3},
                                                                                 {"2020-01-04", 4},
                                                                                 {"2020-01-08", 100}}));
  Json m = data_pipeline::quality_metrics_json(s);
  // The keys are compared as a list, so their order is tested too; that needs a Json type that
  // keeps keys in the order of insertion.
  Json expected_keys =
      Json::array({"total_records", "good_records", "missing_records", "outlier_records", "gap_records",
                   "duplicate_records", "statistics", "completeness", "recommendations"});
  Json keys = Json::array();
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(m["total_records"], 6);
  // 6 records less 1 missing and 1 outlier leave 4; the gap and the duplicate take nothing off.
  // Completeness still counts the outlier as present, so it is 5 of 6.
  EXPECT_EQ(m["good_records"], 4);
  EXPECT_EQ(m["missing_records"], 1);
  EXPECT_EQ(m["outlier_records"], 1);
  EXPECT_EQ(m["gap_records"], 1);
  EXPECT_EQ(m["duplicate_records"], 1);
  EXPECT_DOUBLE_EQ(m["completeness"].get<double>(), 500.0 / 6.0);
  EXPECT_EQ(m["statistics"]["count"], 5);
  EXPECT_EQ(m["recommendations"], Json::array({"Review missing values and time gaps before running Raven.",
                                               "Check flagged outliers against the original observations.",
                                               "Resolve duplicate timestamps before using this series."}));
  // All values missing: no figures, completeness 0, the first recommendation.
  data_pipeline::QualitySummary empty = data_pipeline::assess_series_quality(daily({std::nullopt, std::nullopt}));
  EXPECT_EQ(empty.statistics["count"], 0);
  EXPECT_TRUE(empty.statistics["mean"].is_null());
  EXPECT_EQ(empty.statistics["completeness"], 0.0);
  EXPECT_EQ(empty.recommendations.size(), 1u);
}

std::string show(const std::vector<data_pipeline::DatedValue>& values) {
  std::string out;
  for (const auto& v : values)
    out += (out.empty() ? "" : " ") + tabular::format_timestamp(v.timestamp) + "=" +
           (v.value ? json::format_number(*v.value) : "-");
  return out;
}

TEST(SeriesFromTable, ColumnsRowsAndRefusals) {
  // DATE has no exact match and takes the first header that fits when case is ignored, Date. The
  // third row has no date and goes. The fourth has an empty Flow cell and the last has no such
  // cell, so both give a missing value. Equal times keep the table's order: on 2 January 2.0 comes
  // before the blank.
  tabular::DataTable t{{"Date", "date", "Flow", "note"},
                       {{"2020-01-02", "x", "2", ""},
                        {"13/01/2020", "", "1,5", ""},
                        {"", "", "9"},
                        {"2020-01-01", "", ""},
                        {"2020-01-02"}}};
  // Names ignoring case; slash dates day first and a decimal comma for the
  // whole column; rows without a date left out, short rows missing values.
  EXPECT_EQ(show(data_pipeline::series_from_table(t, "DATE", "flow")),
            "2020-01-01=- 2020-01-02=2.0 2020-01-02=- 2020-01-13=1.5");
  // An exact name wins: "date" is the column without dates.
  test::expect_api_error([&] { data_pipeline::series_from_table(t, "date", "Flow"); }, 400,
                         "No rows with a readable timestamp.");
  // Both names are unknown and the time column is the one reported, so that check comes first.
  test::expect_api_error([&] { data_pipeline::series_from_table(t, "when", "nothing"); }, 400,
                         "Column 'when' not found. Available columns: Date, date, Flow, note.");
  test::expect_api_error([&] { data_pipeline::series_from_table(t, "Date", "Q"); }, 400,
                         "Column 'Q' not found. Available columns: Date, date, Flow, note.");
}

TEST(SeriesFromTable, SemanticTypeFromTheRecordElseTheColumn) {
  struct Case {
    std::optional<std::string_view> recorded;
    std::string_view column;
    std::string_view type;
  };
  // A recorded type is trimmed, read without regard to case and turned into the pipeline's own
  // word, as discharge into flow. When it is absent or just "other", the column name decides. A
  // unit alone is not enough: Heat Deg Days (°C) stays "other".
  const Case cases[] = {
      {"discharge", "Value", "flow"},
      {" Temperature ", "Value", "temperature"},
      {"other", "Total Precip (mm)", "precipitation"},
      {std::nullopt, "Max Temp (\u00B0C)", "temperature"},
      {std::nullopt, "PRECIP", "precipitation"},
      {std::nullopt, "Flow (m3/s)", "flow"},
      {std::nullopt, "gage_height", "water_level"},
      {std::nullopt, "Value", "other"},
      {std::nullopt, "WL(mbgs)", "other"},
      {std::nullopt, "Heat Deg Days (\u00B0C)", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_pipeline::series_semantic_type(c.recorded, c.column), c.type) << c.column;
}

TEST(TableImport, StemsOfUploadNames) {
  struct Case {
    std::string name, stem;
  };
  // Both kinds of slash split folders off, and only the last extension goes. The stem is cut to 96
  // characters, which leaves room for .csv within the limit of 100, and is trimmed after the cut:
  // 95 letters, a space and "b" are cut to end in the space, and 95 letters remain. Broken UTF-8,
  // or a name with nothing left, gives "data".
  const Case cases[] = {
      {"Rain Gauge.xlsx", "Rain Gauge"},
      {"C:\\exports\\flow.csv", "flow"},
      {"exports/flow.txt", "flow"},
      {"C:flow.csv", "data"},
      {"upload.csv", "upload"},
      {"archive.tar.gz", "archive.tar"},
      {".hidden", "hidden"},
      {"", "data"},
      {"...csv", "data"},
      {"a..b.csv", "a.b"},
      {"rain#1 (May)\t.csv", "rain_1 _May__"},
      {"Z\u00FCrich-2018_v2.csv", "Z\u00FCrich-2018_v2"},
      {"x. .csv", "x"},
      {"bad\xFF.csv", "data"},
      {std::string(150, 'a') + ".csv", std::string(96, 'a')},
      {std::string(95, 'a') + " b.csv", std::string(95, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_pipeline::import_stem(c.name), c.stem) << c.name;
    // Ties the two rules together: a change to either one that makes a stem unusable as a data
    // file name fails here.
    EXPECT_TRUE(data_pipeline::is_plain_file_name(data_pipeline::import_stem(c.name) + ".csv")) << c.name;
  }
}

TEST(TableImport, CsvLines) {
  auto text = data_pipeline::series_csv_text(series({{"2020-01-01", 3.0},
                                                     {"2020-01-01 06:00", std::nullopt},
                                                     {"2020-01-02", 0.1},
                                                     {"2020-01-03", 0.0000001},
                                                     {"2020-01-04", -2.5},
                                                     {"2020-01-05", 1e21},
                                                     {"2020-01-06", -0.0}}));
  // Numbers are written without an exponent or a trailing .0, and -0.0 loses its sign. A missing
  // value is an empty cell, which read_dated_values reads back as missing, and the header holds
  // the column names that win over detection there.
  EXPECT_EQ(text,
            "timestamp,value\n2020-01-01,3\n2020-01-01 06:00:00,\n2020-01-02,0.1\n2020-01-03,0.0000001\n"
            "2020-01-04,-2.5\n2020-01-05,1000000000000000000000\n2020-01-06,0\n");
}

}  // namespace
}  // namespace qm::data_pipeline_quality_test
