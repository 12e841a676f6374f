// The data pipeline's readers on real agency files, and the continuity,
// gap filling, day aggregation and .rvt text rules on small series.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>

#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/encoding.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/data_pipeline/readings.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm::data_pipeline {
namespace {

using namespace std::chrono;

CellTimestamp at(int y, unsigned m, unsigned d, int hour = 0) {
  return CellTimestamp(sys_days(year{y} / month{m} / day{d})) + hours(hour);
}

std::string data_file(const std::string& relative) {
  return files::read_file(test::fixtures_dir() / "data" / relative);
}

data_pipeline::Normalized normalize_fixture(const std::string& relative, ColumnMapping mapping = {}) {
  std::string name = std::filesystem::path(relative).filename().string();
  return data_pipeline::normalize_upload(data_file(relative), name, mapping);
}

const data_pipeline::DatasetSeries& series_named(const data_pipeline::NormalizedDataset& d, std::string_view variable) {
  for (const auto& s : d.series)
    if (s.variable == variable) return s;
  throw std::runtime_error("no series " + std::string(variable));
}

std::optional<double> value_on(const data_pipeline::DatasetSeries& s, CellTimestamp t) {
  for (const auto& p : s.values)
    if (p.timestamp == t) return p.value;
  return std::nullopt;
}

std::vector<std::string> variables(const data_pipeline::NormalizedDataset& d) {
  std::vector<std::string> out;
  for (const auto& s : d.series) out.push_back(s.variable);
  return out;
}

// --- readers on the agencies' files ----------------------------------------------------------------

TEST(DataPipelineReaders, EcccDailyKamloopsGivesStationAndForcingThatBlocksUntilFilled) {
  QM_NEEDS_SHARED();
  auto n = normalize_fixture("eccc/en_climate_daily_BC_1163781_2018_P1D.csv");
  EXPECT_EQ(n.profile.source_kind, "eccc_station");
  auto& d = n.dataset;
  ASSERT_TRUE(d.station);
  EXPECT_EQ(d.station->name, "KAMLOOPS A");
  EXPECT_EQ(d.station->station_id, "1163781");
  EXPECT_EQ(d.station->latitude, 50.70);
  EXPECT_EQ(d.station->longitude, -120.45);
  EXPECT_FALSE(d.station->elevation);
  // Mean temperature is left to Raven beside the extremes; flags are no series.
  EXPECT_EQ(variables(d), (std::vector<std::string>{"TEMP_MAX", "TEMP_MIN", "PRECIP"}));
  EXPECT_EQ(value_on(series_named(d, "TEMP_MAX"), at(2018, 1, 1)), -12.8);
  EXPECT_EQ(value_on(series_named(d, "PRECIP"), at(2018, 1, 2)), 0.2);

  data_pipeline::ContinuityReport before = data_pipeline::continuity_report(d);
  EXPECT_TRUE(before.blocking);
  EXPECT_EQ(before.series_reports[2].null_values, 1u);  // PRECIP blank on 2018-07-06

  data_pipeline::fill_dataset_gaps(d, {});
  data_pipeline::ContinuityReport after = data_pipeline::continuity_report(d);
  EXPECT_FALSE(after.blocking) << data_pipeline::continuity_report_json(after).dump();
  EXPECT_EQ(series_named(d, "PRECIP").values.size(), 365u);
  EXPECT_EQ(value_on(series_named(d, "PRECIP"), at(2018, 7, 6)), 0.0);  // zero for precipitation
  EXPECT_NEAR(*value_on(series_named(d, "TEMP_MAX"), at(2018, 9, 29)), (19.2 + 11.6) / 2, 1e-9);
}

TEST(DataPipelineReaders, WaterSurveyRowsSplitByParameter) {
  QM_NEEDS_SHARED();
  auto n = normalize_fixture("wsc/Chemanius_Riv_Flow.excerpt.csv");
  EXPECT_EQ(n.profile.source_kind, "wsc_historical");
  auto& d = n.dataset;
  EXPECT_EQ(variables(d), (std::vector<std::string>{"HYDROGRAPH", "STAGE"}));
  EXPECT_EQ(value_on(series_named(d, "HYDROGRAPH"), at(2017, 2, 15)), 146.0);
  EXPECT_EQ(value_on(series_named(d, "STAGE"), at(2017, 2, 15)), 1.94);
  EXPECT_EQ(d.timestep, "D");
  EXPECT_FALSE(data_pipeline::continuity_report(d).series_reports[0].duplicate_timestamps);

  // The column the table reader offers first is the station identifier: the
  // value column still wins.
  ColumnMapping by_id;
  by_id.value_col = "ID";
  auto m = normalize_fixture("wsc/Daily__Oct-1-2020_08_20_52PM.csv", by_id);
  ASSERT_TRUE(m.dataset.station);
  EXPECT_EQ(m.dataset.station->station_id, "02GB001");
  EXPECT_EQ(m.dataset.series.front().variable, "HYDROGRAPH");
  EXPECT_EQ(m.dataset.series.front().source_column, "Value");
  EXPECT_EQ(value_on(m.dataset.series.front(), at(1913, 7, 8)), 15.3);
}

TEST(DataPipelineReaders, EcccLayoutsAndRefusals) {
  QM_NEEDS_SHARED();
  test::expect_api_error([] { normalize_fixture("eccc/climate-daily_2014_2018_OakvilleTwn_TorontoCity.excerpt.csv"); },
                         400, "The file holds 2 stations. Import one station per file.");

  auto old = normalize_fixture("eccc/eng-daily-01012014-12312014.csv");
  EXPECT_EQ(old.profile.source_kind, "eccc_station");
  ASSERT_TRUE(old.dataset.station);
  EXPECT_EQ(old.dataset.station->name, "MARIEVILLE");
  EXPECT_EQ(old.dataset.station->latitude, 45.40);
  EXPECT_EQ(old.dataset.station->longitude, -73.13);
  EXPECT_EQ(old.dataset.station->elevation, 38.0);
  EXPECT_EQ(old.dataset.station->station_id, "7024627");

  // Hourly: the day's extremes of the hourly temperature, the empty
  // precipitation column named.
  auto hourly = normalize_fixture("eccc/en_climate_hourly_MB_5010481_001-2018_P1H.csv");
  EXPECT_EQ(hourly.profile.source_kind, "eccc_station");
  auto& h = hourly.dataset;
  EXPECT_EQ(h.timestep, "D");
  EXPECT_EQ(variables(h), (std::vector<std::string>{"TEMP_MAX", "TEMP_MIN"}));
  EXPECT_EQ(value_on(series_named(h, "TEMP_MAX"), at(2018, 1, 1)), -20.9);
  EXPECT_EQ(value_on(series_named(h, "TEMP_MIN"), at(2018, 1, 1)), -29.2);
  EXPECT_EQ(series_named(h, "TEMP_MAX").values.size(), 31u);
  ASSERT_EQ(h.warnings.size(), 1u);
  EXPECT_NE(h.warnings[0].find("Precip. Amount (mm)"), std::string::npos);

  ColumnMapping wrong;
  wrong.source_kind = "eccc_station";
  test::expect_api_error([&] { data_pipeline::normalize_upload("Date,Max Temp\nnot a date,3\n", "x.csv", wrong); }, 400,
                         "No rows with a readable date.");
}

TEST(DataPipelineReaders, KemptvilleFillsNothingBeforeItsFirstValues) {
  QM_NEEDS_SHARED();
  auto n = normalize_fixture("eccc/en_climate_daily_ON_6104025_1928_P1D.csv");
  auto& d = n.dataset;
  data_pipeline::ContinuityReport report = data_pipeline::continuity_report(d);
  EXPECT_TRUE(report.blocking);
  EXPECT_GE(report.series_reports[0].longest_gap, 300u);
  data_pipeline::fill_dataset_gaps(d, {});
  EXPECT_FALSE(data_pipeline::continuity_report(d).blocking);
  // The minimum begins a day after the others: every series starts with it.
  for (const auto& s : d.series) {
    ASSERT_FALSE(s.values.empty()) << s.variable;
    EXPECT_EQ(s.values.front().timestamp, at(1928, 11, 15)) << s.variable;
    EXPECT_EQ(s.values.back().timestamp, at(1928, 12, 31)) << s.variable;
  }
  EXPECT_EQ(value_on(series_named(d, "TEMP_MAX"), at(1928, 11, 15)), 18.3);
}

TEST(DataPipelineReaders, RavenFilesPassThroughUnread) {
  QM_NEEDS_SHARED();
  auto n = normalize_fixture("tb0/CQD.tb0");
  EXPECT_EQ(n.profile.source_kind, "existing_raven");
  EXPECT_EQ(n.profile.warnings, std::vector<std::string>{});
  EXPECT_EQ(n.dataset.provenance["bytes"], data_file("tb0/CQD.tb0").size());
}

// --- continuity and gap filling ----------------------------------------------------------------------

data_pipeline::DatasetSeries daily(std::string variable, std::vector<std::optional<double>> values,
                                   std::string role = "forcing", CellTimestamp start = at(2020, 1, 1)) {
  data_pipeline::DatasetSeries s{std::move(variable), "none", {}, std::nullopt, std::move(role)};
  for (std::size_t i = 0; i < values.size(); ++i) s.values.push_back({start + days(i), values[i]});
  return s;
}

std::vector<std::optional<double>> values_of(const data_pipeline::DatasetSeries& s) {
  std::vector<std::optional<double>> out;
  for (const auto& p : s.values) out.push_back(p.value);
  return out;
}

TEST(DataPipelineGaps, MethodsFillShortGapsOnly) {
  const auto none = std::nullopt;
  struct Case {
    std::string method;
    std::vector<std::optional<double>> in, out;
  } cases[] = {
      {"linear", {10.0, none, none, 16.0}, {10.0, 12.0, 14.0, 16.0}},
      {"nearest", {10.0, none, none, 16.0}, {10.0, 10.0, 16.0, 16.0}},
      {"nearest", {10.0, none, 16.0}, {10.0, 10.0, 16.0}},  // a tie takes the previous
      {"ffill", {1.0, none, 3.0}, {1.0, 1.0, 3.0}},
      {"bfill", {1.0, none, 3.0}, {1.0, 3.0, 3.0}},
      {"zero", {1.0, none, 3.0}, {1.0, 0.0, 3.0}},
      {"mean", {1.0, none, 3.0, 4.0}, {1.0, 8.0 / 3.0, 3.0, 4.0}},
      {"cubic", {1.0, none, 3.0}, {1.0, 2.0, 3.0}},  // unknown names fill linearly
      // Empty runs at either end are dropped, not invented.
      {"linear", {none, none, 5.0, none, 7.0, none}, {5.0, 6.0, 7.0}},
      // Five days are filled, six are left for the user.
      {"linear", {0.0, none, none, none, none, none, 6.0}, {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}},
      {"linear", {0.0, none, none, none, none, none, none, 7.0}, {0.0, none, none, none, none, none, none, 7.0}},
  };
  for (const auto& c : cases) {
    auto s = daily("TEMP_MAX", c.in);
    data_pipeline::fill_series_gaps(s, c.method, "D");
    auto got = values_of(s);
    ASSERT_EQ(got.size(), c.out.size()) << c.method;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].has_value(), c.out[i].has_value()) << c.method << " at " << i;
      if (got[i]) EXPECT_NEAR(*got[i], *c.out[i], 1e-12) << c.method << " at " << i;
    }
  }
}

TEST(DataPipelineGaps, LongGapStaysBlockingAndIsReported) {
  data_pipeline::NormalizedDataset d;
  d.series.push_back(
      daily("PRECIP", {1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2.0}));
  data_pipeline::fill_dataset_gaps(d, {});
  data_pipeline::ContinuityReport r = data_pipeline::continuity_report(d);
  EXPECT_TRUE(r.blocking);
  EXPECT_EQ(r.series_reports[0].longest_gap, 6u);
}

TEST(DataPipelineGaps, ForcingSeriesAreJudgedAndFilledOnOneSpan) {
  // PRECIP runs three days longer than TEMP_MAX: the writer would pad
  // TEMP_MAX with blanks, so continuity counts them and filling trims both.
  data_pipeline::NormalizedDataset d;
  d.series.push_back(daily("PRECIP", {1.0, 2.0, 3.0, 4.0, 5.0}));
  d.series.push_back(daily("TEMP_MAX", {1.0, 2.0}));
  data_pipeline::ContinuityReport r = data_pipeline::continuity_report(d);
  EXPECT_TRUE(r.blocking);
  EXPECT_EQ(r.series_reports[1].missing_timestamps, 3u);
  data_pipeline::fill_dataset_gaps(d, {});
  EXPECT_FALSE(data_pipeline::continuity_report(d).blocking);
  EXPECT_EQ(d.series[0].values.size(), 2u);
  EXPECT_EQ(d.series[1].values.size(), 2u);
}

TEST(DataPipelineContinuity, OffGridAndRepeatedPoints) {
  data_pipeline::NormalizedDataset d;
  auto s = daily("PRECIP", {1.0, 2.0, 3.0});
  s.values.insert(s.values.begin() + 1, {at(2020, 1, 1, 12), 9.0});  // between two days
  d.series.push_back(s);
  data_pipeline::SeriesContinuity r = data_pipeline::continuity_report(d).series_reports[0];
  EXPECT_EQ(r.total_expected, 3u);
  EXPECT_EQ(r.total_actual, 3u);
  EXPECT_FALSE(r.blocking);

  // The off-grid point is the last one: the grid ends a day before it, so
  // the value at 2020-01-02 noon is never written and the report says so.
  data_pipeline::NormalizedDataset e;
  e.series.push_back(daily("PRECIP", {1.0, std::nullopt}));
  e.series[0].values.back().timestamp = at(2020, 1, 2, 12);
  data_pipeline::SeriesContinuity q = data_pipeline::continuity_report(e).series_reports[0];
  EXPECT_EQ(q.total_expected, 2u);
  EXPECT_EQ(q.missing_timestamps, 1u);
  EXPECT_TRUE(q.blocking);

  data_pipeline::NormalizedDataset twice;
  auto t = daily("HYDROGRAPH", {1.0, 2.0}, "observation");
  t.values.push_back({at(2020, 1, 2), 5.0});
  twice.series.push_back(t);
  data_pipeline::SeriesContinuity w = data_pipeline::continuity_report(twice).series_reports[0];
  EXPECT_EQ(w.duplicate_timestamps, 1u);
  EXPECT_EQ(w.warnings, std::vector<std::string>{"1 dates appear more than once: several stations or parameters?"});
}

TEST(DataPipelineContinuity, SpansLongerThanANanosecondCountHolds) {
  // 295 years: more than a signed count of nanoseconds spans.
  data_pipeline::NormalizedDataset d;
  d.series.push_back(daily("PRECIP", {1.0}));
  d.series[0].values[0].timestamp = at(1720, 1, 1);
  d.series[0].values.push_back({at(2015, 1, 1), 2.0});
  const std::size_t days_between =
      static_cast<std::size_t>((sys_days(year{2015} / 1 / 1) - sys_days(year{1720} / 1 / 1)).count());
  EXPECT_EQ(data_pipeline::continuity_report(d).series_reports[0].total_expected, days_between + 1);
  std::string text = data_pipeline::forcing_rvt_text({&d.series[0]}, "D");
  EXPECT_TRUE(text.ends_with("\n2\n:EndMultiData\n"));
  EXPECT_NE(text.find("1720-01-01 00:00:00 1.0 " + std::to_string(days_between + 1) + "\n"), std::string::npos);
}

TEST(DataPipelineDays, SubDailySeriesBecomeDaysByTheirOwnRule) {
  data_pipeline::NormalizedDataset d;
  for (const char* v : {"PRECIP", "TEMP_MAX", "TEMP_MIN", "TEMP_AVE"}) {
    data_pipeline::DatasetSeries s{v, "none", {}, std::nullopt, "forcing"};
    // Six-hourly: a day is four readings; the second day has none.
    s.values = {{at(2020, 1, 1, 0), 1.0},
                {at(2020, 1, 1, 6), 4.0},
                {at(2020, 1, 1, 12), 2.0},
                {at(2020, 1, 1, 18), 3.0},
                {at(2020, 1, 2, 0), std::nullopt}};
    d.series.push_back(s);
  }
  ASSERT_TRUE(data_pipeline::is_sub_daily(d));
  data_pipeline::aggregate_to_days(d);
  EXPECT_EQ(values_of(d.series[0]), (std::vector<std::optional<double>>{10.0, std::nullopt}));
  EXPECT_EQ(values_of(d.series[1]), (std::vector<std::optional<double>>{4.0, std::nullopt}));
  EXPECT_EQ(values_of(d.series[2]), (std::vector<std::optional<double>>{1.0, std::nullopt}));
  EXPECT_EQ(values_of(d.series[3]), (std::vector<std::optional<double>>{2.5, std::nullopt}));
  EXPECT_TRUE(d.warnings.empty());

  // A daily table with one repeated date is not aggregated: summing would
  // double that day's rain.
  data_pipeline::NormalizedDataset daily_twice;
  auto s = daily("PRECIP", {1.0, 2.0, 3.0});
  s.values.insert(s.values.begin() + 1, {at(2020, 1, 1), 1.0});
  daily_twice.series.push_back(s);
  EXPECT_FALSE(data_pipeline::is_sub_daily(daily_twice));
}

// --- Raven text and the gauge link ---------------------------------------------------------------------

TEST(DataPipelineRvt, ForcingAndObservationText) {
  auto precip = daily("PRECIP", {0.0, 2.4, 0.6});
  precip.units = "mm/d";
  auto tmax = daily("TEMP_MAX", {-3.5, std::nullopt, 1.0});
  tmax.units = "deg_C";
  EXPECT_EQ(data_pipeline::forcing_rvt_text({&precip, &tmax}, "D"),
            ":MultiData\n  2020-01-01 00:00:00 1.0 3\n  :Parameters PRECIP TEMP_MAX\n  :Units mm/d deg_C\n"
            "0 -3.5\n2.4 -1.2345\n0.6 1\n:EndMultiData\n");
  auto flow = daily("HYDROGRAPH", {std::nullopt, 3.07, std::nullopt, 11.0, std::nullopt}, "observation");
  flow.units = "m3/s";
  EXPECT_EQ(data_pipeline::observation_rvt_text(flow, 43, "D"),
            ":ObservationData HYDROGRAPH 43 m3/s\n  2020-01-02 00:00:00 1.0 3\n  3.07\n  -1.2345\n  11\n"
            ":EndObservationData\n");
  EXPECT_EQ(data_pipeline::rvt_interval_text("hourly"), "0.041666666666666664");
  test::expect_api_error([] { data_pipeline::forcing_rvt_text({}, "D"); }, 400, "No forcing values to write.");
}

TEST(DataPipelineRvt, GaugeLinkAddsABlockAndKeepsEveryOtherByte) {
  test::TempDir dir;
  const std::string original =
      ":Gauge\r\n  :Latitude 43\r\n  :RedirectToFile Gauge.rvt\r\n:EndGauge\r\n#\r\n"
      ":RedirectToFile Observed.rvt";  // no final line break
  test::write_text(dir / "m.rvt", original);
  test::write_text(dir / "m.rvh",
                   ":HRUs\n  :Attributes AREA ELEVATION LATITUDE LONGITUDE\n  1 10 300 45.1 -76.2\n:EndHRUs\n");
  data_pipeline::Station kamloops{"KAMLOOPS A\nline", std::nullopt, 50.7, -120.45, 345.3};
  auto r = data_pipeline::link_forcing_gauge(dir / "m.rvt", "KAMLOOPS_A_forcing.rvt", dir.path(), kamloops);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(test::read_text(dir / "m.rvt"),
            ":Gauge KAMLOOPS_A_line\r\n  :Latitude 50.7\r\n  :Longitude -120.45\r\n  :Elevation 345.3\r\n"
            "  :RedirectToFile KAMLOOPS_A_forcing.rvt\r\n:EndGauge\r\n" +
                original);
  // Linked already: nothing written.
  auto stamp = files::file_stamp(dir / "m.rvt");
  EXPECT_FALSE(
      data_pipeline::link_forcing_gauge(dir / "m.rvt", "kamloops_a_forcing.rvt", dir.path(), kamloops).updated);
  EXPECT_EQ(files::file_stamp(dir / "m.rvt"), stamp);
  // A second gauge of the same name gets its own.
  EXPECT_TRUE(data_pipeline::link_forcing_gauge(dir / "m.rvt", "w_forcing.rvt", dir.path(), kamloops).updated);
  EXPECT_TRUE(test::read_text(dir / "m.rvt").starts_with(":Gauge KAMLOOPS_A_line_2\r\n"));
}

// A station's name becomes one word of the .rvt with its letters of every
// script kept, as Raven keeps them; in a main .rvt of another code page than
// UTF-8 it is written in ASCII, so that the file keeps one encoding.
TEST(DataPipelineRvt, AGaugeKeepsTheStationsLettersAsRavenDoes) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {"CH\u00C2TEAUGUAY", "CH\u00C2TEAUGUAY"},
      {"MONTR\u00C9AL/PIERRE ELLIOTT TRUDEAU INTL", "MONTR\u00C9AL_PIERRE_ELLIOTT_TRUDEAU_INTL"},
      {"Upper \u6D41\u57DF, east", "Upper_\u6D41\u57DF__east"},
      {"#3 St-Jean.Nord", "3_St-Jean.Nord"},
      {" :Gauge\t", "Gauge"},
      {"\t , ", "station"},
  };
  for (const auto& [name, word] : words) EXPECT_EQ(data_pipeline::raven_word(name), word) << name;

  struct Case {
    std::string main_rvt, gauge_line;
  };
  const std::vector<Case> cases = {
      {"# Rivi\u00E8re\r\n", ":Gauge CH\u00C2TEAUGUAY_Nord\r\n"},
      {"# Rivi\xE8re\r\n", ":Gauge CH_TEAUGUAY_Nord\r\n"},  // Windows-1252
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_text(dir / "m.rvt", c.main_rvt);
    data_pipeline::Station station{"CH\u00C2TEAUGUAY Nord", std::nullopt, 45.3, -73.8, 29.0};
    ASSERT_TRUE(
        data_pipeline::link_forcing_gauge(dir / "m.rvt", "CH_TEAUGUAY_Nord_forcing.rvt", dir.path(), station).updated);
    EXPECT_EQ(test::read_text(dir / "m.rvt").find(c.gauge_line), c.main_rvt.size()) << test::read_text(dir / "m.rvt");
  }
}

// What the file does not give is never taken from elsewhere (the first
// HRU's elevation made Raven's lapse rates wrong), and a model the new gauge
// would break is left alone, with the reason.
TEST(DataPipelineRvt, GaugeLinkRefusesWhatWouldBreakTheModel) {
  test::TempDir dir;
  test::write_text(dir / "n.rvt", "# forcing\n:End\n");
  test::write_text(dir / "n.rvh",
                   ":HRUs\n  :Attributes AREA ELEVATION LATITUDE LONGITUDE\n  1 10 300 45.1 -76.2\n:EndHRUs\n");
  data_pipeline::Station no_elevation{"S", std::nullopt, 50.7, -120.45, std::nullopt};
  struct Case {
    std::optional<data_pipeline::Station> station;
    std::string rvi;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "",
       "the file gives no station latitude, longitude and elevation; add a :Gauge block with them "
       "that redirects to y_forcing.rvt"},
      {no_elevation, "",
       "the file gives no station elevation; add a :Gauge block with them that redirects to "
       "y_forcing.rvt"},
      {data_pipeline::Station{"S", std::nullopt, 50.7, -120.45, 345.0},
       ":Interpolation  INTERP_FROM_FILE  weights.txt\n",
       "the model reads its gauge weights from a file, which does not know the new gauge"},
      // Raven takes the longer spelling too.
      {data_pipeline::Station{"S", std::nullopt, 50.7, -120.45, 345.0},
       "  :InterpolationMethod INTERP_FROM_FILE weights.txt # w\n",
       "the model reads its gauge weights from a file, which does not know the new gauge"},
      // An HBV-style model needs monthly normals of every gauge.
      {data_pipeline::Station{"S", std::nullopt, 50.7, -120.45, 345.0}, ":Evaporation PET_FROMMONTHLY\n",
       "the model's :Evaporation PET_FROMMONTHLY needs :MonthlyAveTemperature and :MonthlyAveEvaporation for every "
       "gauge, and the file gives no monthly normals; add them to a :Gauge block that redirects to y_forcing.rvt"},
      // Raven also takes the method without its prefix (Raven 4.12, ParseInput.cpp, ":Interpolation").
      {data_pipeline::Station{"S", std::nullopt, 50.7, -120.45, 345.0}, ":Interpolation FROM_FILE weights.txt\r\n",
       "the model reads its gauge weights from a file, which does not know the new gauge"},
      // Open water reads the same normals (a gauge without them gives blanks, not an error).
      {data_pipeline::Station{"S", std::nullopt, 50.7, -120.45, 345.0},
       ":Evaporation PET_HARGREAVES_1985\n:OW_Evaporation PET_MONTHLY_FACTOR\n",
       "the model's :OW_Evaporation PET_MONTHLY_FACTOR needs :MonthlyAveEvaporation for every gauge, and the file "
       "gives no monthly normals; add them to a :Gauge block that redirects to y_forcing.rvt"},
      // Forcings read at every gauge that the file does not give: Raven stops with "USE_DATA is specified as the
      // means of generating PET, but no data is provided at gauge ..." (Gauge.cpp, WarnAboutForcing).
      {data_pipeline::Station{"S", std::nullopt, 50.7, -120.45, 345.0}, ":Evaporation         PET_DATA   \r\n",
       "the model's :Evaporation PET_DATA needs PET at every gauge, and the file gives none; add it to a :Gauge "
       "block that redirects to y_forcing.rvt"},
      // The last line of a command is the one Raven keeps.
      {data_pipeline::Station{"S", std::nullopt, 50.7, -120.45, 345.0},
       ":RainSnowFraction RAINSNOW_DINGMAN\n:RainSnowFraction RAINSNOW_DATA\n",
       "the model's :RainSnowFraction RAINSNOW_DATA needs SNOWFALL at every gauge, and the file gives none; add it to "
       "a :Gauge block that redirects to y_forcing.rvt"},
  };
  const std::vector<std::string> eccc = {"TEMP_MAX", "TEMP_MIN", "PRECIP"};
  for (const auto& c : cases) {
    test::write_text(dir / "n.rvi", c.rvi);
    auto refused =
        data_pipeline::link_forcing_gauge(dir / "n.rvt", "y_forcing.rvt", dir.path(), c.station, dir / "n.rvi", eccc);
    EXPECT_FALSE(refused.updated) << c.reason;
    EXPECT_EQ(refused.not_linked, c.reason);
    EXPECT_EQ(test::read_text(dir / "n.rvt"), "# forcing\n:End\n");
  }
  // Methods that need nothing of the new gauge, or a later line that takes the need back: linked.
  for (const char* rvi :
       {":Evaporation PET_DATA\n:Evaporation PET_HARGREAVES_1985\n",
        ":Interpolation INTERP_NEAREST_NEIGHBOR\n:OW_Evaporation PET_DATA # the gauge's PET serves\n"}) {
    test::write_text(dir / "n.rvt", "# forcing\n:End\n");
    test::write_text(dir / "n.rvi", rvi);
    const std::vector<std::string> with_pet = {"TEMP_MAX", "PET"};
    auto linked = data_pipeline::link_forcing_gauge(dir / "n.rvt", "y_forcing.rvt", dir.path(),
                                                    data_pipeline::Station{"S", std::nullopt, 50.7, -120.45, 345.0},
                                                    dir / "n.rvi", with_pet);
    EXPECT_TRUE(linked.updated) << rvi << linked.not_linked.value_or("");
  }
}

// --- uploads as users bring them -------------------------------------------------------------------------

data_pipeline::Normalized normalize_crafted(const std::string& name, ColumnMapping mapping = {}) {
  return data_pipeline::normalize_upload(files::read_file(test::source_dir() / "tests/data/import" / name), name,
                                         mapping);
}

bool has_warning(const data_pipeline::NormalizedDataset& d, std::string_view text) {
  for (const auto& w : d.warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

TEST(DataPipelineUploads, FlowsAreObservationsInCubicMetresAndIdentifiersAreNoValues) {
  // A generic table whose only varying number is the flow: the station
  // column is never the value, and flows are not precipitation.
  auto station = normalize_crafted("station_column.csv");
  EXPECT_EQ(station.profile.suggested_role, "observation");
  ASSERT_EQ(station.dataset.series.size(), 1u);
  EXPECT_EQ(station.dataset.series[0].variable, "HYDROGRAPH");
  EXPECT_EQ(station.dataset.series[0].source_column, "Flow");

  // cfs in the header: 100 cfs = 100 x 0.3048^3 m3/s = 2.8316846592.
  auto cfs = normalize_crafted("flow_cfs.csv");
  const auto& q = series_named(cfs.dataset, "HYDROGRAPH");
  EXPECT_DOUBLE_EQ(*value_on(q, at(2020, 1, 1)), 2.8316846592);
  EXPECT_DOUBLE_EQ(*value_on(q, at(2020, 1, 2)), 5.6633693184);
  EXPECT_TRUE(has_warning(cfs.dataset, "Converted Discharge (cfs) from cubic feet per second to m3/s."));

  // A USGS daily-values table: site_no is an identifier, the units stand in
  // the "#" lines; 10000 cfs = 283.16846592 m3/s.
  auto usgs = normalize_crafted("usgs_dv_01646500.rdb");
  EXPECT_EQ(usgs.profile.suggested_role, "observation");
  const auto& flow = series_named(usgs.dataset, "HYDROGRAPH");
  EXPECT_EQ(flow.source_column, "69928_00060_00003");
  EXPECT_DOUBLE_EQ(*value_on(flow, at(2020, 1, 1)), 283.16846592);

  // Where USGS gives no value it writes a code in its place ("Ice", "Eqp",
  // "***"); its tables often hold the gage height (feet) beside the flow.
  // The flow is the value, the codes are missing days, whichever comes
  // first and however long a winter of ice opens the file.
  struct Rdb {
    std::string what;
    std::vector<std::string> parameters;  // the columns' parameter codes, in order
    std::size_t iced_days;                // days of "Ice" that open the file
  };
  const std::vector<Rdb> rdbs = {
      {"discharge, then gage height", {"00060", "00065"}, 3},
      {"gage height, then discharge", {"00065", "00060"}, 3},
      {"discharge alone, ice over the first 80 days", {"00060"}, 80},
  };
  for (const auto& c : rdbs) {
    SCOPED_TRACE(c.what);
    std::string t = "# U.S. Geological Survey\n#            TS   parameter     statistic     Description\n";
    std::string names = "agency_cd\tsite_no\tdatetime", widths = "5s\t15s\t20d";
    for (const auto& p : c.parameters) {
      t += "#        1584" + p.substr(3) + "       " + p + "     00003     " +
           (p == "00060" ? "Discharge, cubic feet per second (Mean)\n" : "Gage height, feet (Mean)\n");
      names += "\t1584" + p.substr(3) + "_" + p + "_00003\t1584" + p.substr(3) + "_" + p + "_00003_cd";
      widths += "\t14n\t10s";
    }
    t += "#\n" + names + "\n" + widths + "\n";
    const std::vector<std::string> codes = {"Ice", "Eqp", "***"};
    for (std::size_t d = 0; d < c.iced_days + 5; ++d) {
      char date[16];
      std::snprintf(date, sizeof date, "2000-%02zu-%02zu", d / 28 + 1, d % 28 + 1);
      t += std::string("USGS\t04232050\t") + date;
      for (const auto& p : c.parameters) {
        if (p == "00065")
          t += "\t3." + std::to_string(d % 10) + "\tA";
        else if (d < c.iced_days)
          t += "\t" + codes[d % 3] + "\t";
        else
          t += "\t" + std::to_string(100 + d) + "\tA";
      }
      t += "\n";
    }
    auto n = data_pipeline::normalize_upload(t, "dv.rdb", {});
    EXPECT_EQ(n.profile.suggested_role, "observation");
    ASSERT_EQ(variables(n.dataset), std::vector<std::string>{"HYDROGRAPH"});
    const auto& q = n.dataset.series[0];
    EXPECT_EQ(q.source_column, "158460_00060_00003");
    ASSERT_EQ(q.values.size(), c.iced_days + 5);
    for (std::size_t d = 0; d < q.values.size(); ++d)
      if (d < c.iced_days)
        EXPECT_FALSE(q.values[d].value) << d;
      else
        EXPECT_DOUBLE_EQ(q.values[d].value.value_or(-1), (100.0 + d) * 0.028316846592) << d;
    EXPECT_TRUE(has_warning(n.dataset, std::to_string(c.iced_days) +
                                           " cells of 158460_00060_00003 hold a flag and no value and are read as "
                                           "missing."));
  }

  // Named as precipitation, a column of station numbers is flagged.
  ColumnMapping as_precip;
  as_precip.source_kind = "generic_csv";
  as_precip.semantic_type = "precipitation";
  as_precip.value_col = "Station";
  as_precip.timestamp_col = "Date";
  auto wrong = normalize_crafted("station_column.csv", as_precip);
  EXPECT_TRUE(has_warning(wrong.dataset, "reaches 7025251 mm/d, above 1,000 mm/d")) << wrong.dataset.warnings.size();
}

TEST(DataPipelineUploads, FrenchYearMonthDayAndJoinedDownloads) {
  // French ECCC names and quoted decimal commas.
  auto fr = normalize_crafted("fr_climate_daily_QC_7025251_2018_P1D.csv");
  EXPECT_EQ(fr.profile.source_kind, "eccc_station");
  EXPECT_EQ(fr.profile.station_name, "MONTR\u00C9AL");
  ASSERT_TRUE(fr.dataset.station);
  EXPECT_EQ(fr.dataset.station->name, "MONTR\u00C9AL");
  EXPECT_EQ(fr.dataset.station->station_id, "7025251");
  EXPECT_DOUBLE_EQ(*fr.dataset.station->latitude, 45.47);
  EXPECT_DOUBLE_EQ(*fr.dataset.station->longitude, -73.75);
  EXPECT_EQ(values_of(series_named(fr.dataset, "TEMP_MAX")), (std::vector<std::optional<double>>{5.6, -1.0, 0.5}));
  EXPECT_EQ(values_of(series_named(fr.dataset, "TEMP_MIN")), (std::vector<std::optional<double>>{-2.5, -12.4, -8.1}));
  EXPECT_EQ(values_of(series_named(fr.dataset, "PRECIP")), (std::vector<std::optional<double>>{1.2, 0.0, 12.8}));

  // Year, Month and Day columns (across a month's end).
  auto ymd = normalize_crafted("ymd.csv");
  const auto& tmax = series_named(ymd.dataset, "TEMP_MAX");
  ASSERT_EQ(tmax.values.size(), 3u);
  EXPECT_EQ(tmax.values[0].timestamp, at(2001, 1, 30));
  EXPECT_EQ(tmax.values[2].timestamp, at(2001, 2, 1));
  EXPECT_EQ(values_of(series_named(ymd.dataset, "PRECIP")), (std::vector<std::optional<double>>{0.4, 2.5, 0.0}));

  // Two hourly months joined: the second header row is left out, not a second station.
  auto joined = normalize_crafted("joined_months_P1H.csv");
  EXPECT_TRUE(has_warning(joined.dataset, "Left out 1 repeated header row (the first on line 26)."));
  EXPECT_EQ(values_of(series_named(joined.dataset, "TEMP_MAX")), (std::vector<std::optional<double>>{-20.5, -18.0}));

  // The project's own sample workbook (Year, Month, Day, no date column).
  QM_NEEDS_SHARED();
  auto book = normalize_fixture("xlsx/sample_weather_datafile.xlsx");
  EXPECT_FALSE(series_named(book.dataset, "TEMP_MAX").values.empty());
}

// Shapes of real downloads that lost the station or the days before.
TEST(DataPipelineUploads, JoinedMarkedDownloadsPaddedPreamblesAndImplausibleValues) {
  // Two hourly downloads joined with cat, each with its byte-order mark: one
  // station. Day 1: -5 + 0.5 k for k = 0..23 (max 6.5, min -5); day 2:
  // 2 - 0.25 k (max 2, min -3.75, written "-3,8" to one decimal).
  auto joined = normalize_crafted("joined_with_marks_P1H.csv");
  ASSERT_TRUE(joined.dataset.station);
  EXPECT_EQ(joined.dataset.station->name, "MONTREAL INTL A");
  EXPECT_EQ(values_of(series_named(joined.dataset, "TEMP_MAX")), (std::vector<std::optional<double>>{6.5, 2.0}));
  EXPECT_EQ(values_of(series_named(joined.dataset, "TEMP_MIN")), (std::vector<std::optional<double>>{-5.0, -3.8}));

  // The older layout's station facts on lines padded to the table's width.
  auto padded = normalize_crafted("padded_preamble.csv");
  EXPECT_EQ(padded.profile.source_kind, "eccc_station");
  EXPECT_EQ(padded.profile.station_name, "STE-CLOTILDE");
  ASSERT_TRUE(padded.dataset.station);
  const auto& ste = *padded.dataset.station;
  using Facts = std::tuple<std::string, std::optional<std::string>, std::optional<double>, std::optional<double>,
                           std::optional<double>>;
  EXPECT_EQ(Facts(ste.name, ste.station_id, ste.latitude, ste.longitude, ste.elevation),
            Facts("STE-CLOTILDE", "7027783", 45.17, -73.68, 53.3));
  EXPECT_EQ(values_of(series_named(padded.dataset, "PRECIP")), (std::vector<std::optional<double>>{0.4, 2.5, 0.0}));
  // A French station given to three decimals: "-73,753" is -73.753, not -73753.
  auto precise = data_pipeline::normalize_upload(
      "\"Longitude (x)\",\"Latitude (y)\",\"Nom de la station\",\"Date/Heure\",\"Temp max.(\u00B0C)\"\n"
      "\"-73,753\",\"45,468\",\"S\",\"2000-01-01\",\"1,5\"\n\"-73,753\",\"45,468\",\"S\",\"2000-01-02\",\"2,5\"\n",
      "fr_climate_daily_QC_1_2000_P1D.csv", ColumnMapping{});
  ASSERT_TRUE(precise.dataset.station);
  EXPECT_EQ(precise.dataset.station->longitude, -73.753);
  EXPECT_EQ(precise.dataset.station->latitude, 45.468);

  // A temperature column taken for precipitation: its unit says so, and it
  // is refused; without a unit it goes below zero and is flagged.
  ColumnMapping as_precip;
  as_precip.source_kind = "generic_csv";
  as_precip.semantic_type = "precipitation";
  as_precip.value_col = "Min Temp (deg C)";
  try {
    normalize_crafted("ymd.csv", as_precip);
    ADD_FAILURE() << "a column in degrees C was taken as precipitation";
  } catch (const ApiError& e) {
    EXPECT_NE(e.text().find("The column Min Temp (deg C) is in \u00B0C, which is not a depth of precipitation"),
              std::string::npos)
        << e.text();
  }
  as_precip.value_col = "tmin";
  auto negative = data_pipeline::normalize_upload("Date,tmin\n2001-01-30,-11\n2001-01-31,-9.5\n", "t.csv", as_precip);
  EXPECT_TRUE(has_warning(negative.dataset,
                          "The precipitation in tmin goes down to -11 mm/d, and precipitation is never "
                          "negative: check that the column is right."));
  EXPECT_FALSE(has_warning(normalize_crafted("ymd.csv").dataset, "never negative"));
  // Degrees F are made degrees C, with a note (by hand: (91.4 - 32) x 5/9 =
  // 33, (75 - 32) x 5/9 = 23.888...); a temperature without a unit outside
  // -60 to 60, where Raven stops (Gauge.cpp), is flagged.
  auto fahrenheit = data_pipeline::normalize_upload("Date,Max Temp (F)\n2020-07-01,91.4\n2020-07-02,75\n", "f.csv", [] {
    ColumnMapping m;
    m.semantic_type = "temperature";
    m.temperature_role = "max";
    return m;
  }());
  EXPECT_TRUE(has_warning(fahrenheit.dataset, "Converted Max Temp (F) from \u00B0F to \u00B0C."));
  const auto& tmax = series_named(fahrenheit.dataset, "TEMP_MAX");
  EXPECT_NEAR(*tmax.values[0].value, 33.0, 1e-12);
  EXPECT_NEAR(*tmax.values[1].value, 43.0 * 5 / 9, 1e-12);
  auto hot = data_pipeline::normalize_upload("Date,Max Temp\n2020-07-01,91.4\n2020-07-02,75\n", "h.csv", [] {
    ColumnMapping m;
    m.semantic_type = "temperature";
    return m;
  }());
  EXPECT_TRUE(
      has_warning(hot.dataset, "The temperature in Max Temp runs from 75 to 91.4 \u00B0C, outside -60 to 60 \u00B0C"));
}

TEST(DataPipelineUploads, HoursMakeDaysOnlyWhenAllAreThere) {
  // 24 hours of 1 mm, then 8 readings, then 24 of 0.5 mm.
  auto d = normalize_crafted("hourly_missing_hours.csv", [] {
    ColumnMapping m;
    m.semantic_type = "precipitation";
    m.value_col = "precip";
    return m;
  }());
  const auto& p = series_named(d.dataset, "PRECIP");
  EXPECT_EQ(values_of(p), (std::vector<std::optional<double>>{24.0, std::nullopt, 12.0}));
  EXPECT_TRUE(
      has_warning(d.dataset, "1 day of PRECIP had fewer than 24 readings and was left blank (the first 2020-01-02)."));

  // Blank days cut off the end by gap filling are said.
  data_pipeline::NormalizedDataset trailing;
  trailing.series.push_back(daily("PRECIP", {1.0, 2.0, std::nullopt, std::nullopt}));
  data_pipeline::fill_dataset_gaps(trailing, {});
  EXPECT_EQ(trailing.series[0].values.size(), 2u);
  ASSERT_EQ(trailing.warnings.size(), 1u);
  EXPECT_EQ(trailing.warnings[0], "PRECIP: the blank rows after 2020-01-02 to 2020-01-04 were left out.");
}

TEST(DataPipelineUploads, HeadersSayWhatAColumnHoldsAndInWhatUnit) {
  // What a column's name, unit and the lines above say it holds.
  struct Case {
    std::string header, preamble;
    std::optional<std::string> semantic;
  };
  const std::vector<Case> cases = {
      {"Qdaily", "", "flow"},
      {"Qobs", "", "flow"},
      {"Q_mean", "", "flow"},
      {"D\u00E9bit (m\u00B3/s)", "", "flow"},
      {"Mean discharge", "", "flow"},
      {"Flow (l/s)", "", "flow"},
      {"Value", "# Data Set Content:      MEAN DAILY DISCHARGE (Q)\n", "flow"},
      {"Value", "# Unit of measure:                  m\u00B3/s\n", "flow"},
      {"PRCP (in)", "", "precipitation"},
      {"TMIN (degF)", "", "temperature"},
      {"Quality", "", std::nullopt},
      {"Value", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(semantic_from_header(c.header, c.preamble), c.semantic) << c.header << " | " << c.preamble;

  // One table of units: Raven's = value x scale + offset; by hand, 1 in =
  // 25.4 mm, 1 cfs = 0.3048^3 m3/s, 212 degF = 100 degC, 0 degC = 273.15 K.
  struct UnitCase {
    std::string text, kind;
    double value, raven;
  };
  const std::vector<UnitCase> units = {
      {"in", "depth", 2.33, 59.182},      {"cm", "depth", 1.5, 15},          {"mm/day", "depth", 3, 3},
      {"cfs", "flow", 100, 2.8316846592}, {"l/s", "flow", 250, 0.25},        {"m\u00B3/s", "flow", 7, 7},
      {"degF", "temperature", 212, 100},  {"\u00B0F", "temperature", 32, 0}, {"K", "temperature", 273.15, 0},
      {"deg C", "temperature", -4, -4},   {"W/m^2", "other", 1, 1},
  };
  for (const auto& u : units) {
    auto unit = unit_from_text(u.text);
    ASSERT_TRUE(unit) << u.text;
    EXPECT_EQ(unit->kind, u.kind) << u.text;
    EXPECT_NEAR(u.value * unit->scale + unit->offset, u.raven, 1e-9) << u.text;
  }

  // The value column the user left to us is no date part or day length.
  tabular::DataTable t;
  t.headers = {"Year", "Mnth", "Day", "Hr", "Dayl(s)", "flag", "PRCP(mm/day)"};
  t.rows.push_back({"2018", "1", "1", "12", "32486.4", "A", "3.5"});
  EXPECT_EQ(default_value_column(t, std::nullopt), 6u);
  // The date parts by their abbreviations.
  auto source = tabular::find_date_source(t);
  ASSERT_TRUE(source);
  EXPECT_EQ(tabular::row_timestamp(t, 0, *source), at(2018, 1, 1, 12));
}

TEST(DataPipelineUploads, ATemperatureIsTheDaysMinimumMaximumOrMeanAsItsColumnSays) {
  // Each upload: 32 and 50 degF or 0 and 10 degC on two days. The mean is
  // Raven's TEMP_AVE, never the day's maximum; a role the user gives wins.
  struct Case {
    std::string header, semantic;
    std::optional<std::string> role;
    std::string variable;
  };
  const std::vector<Case> cases = {
      {"TAVG (degF)", "other", std::nullopt, "TEMP_AVE"},
      {"TAVG (degF)", "temperature", std::nullopt, "TEMP_AVE"},
      {"tmean (C)", "other", std::nullopt, "TEMP_AVE"},
      {"Mean Temp (\u00B0C)", "other", std::nullopt, "TEMP_AVE"},
      {"Temp moy. (\u00B0C)", "other", std::nullopt, "TEMP_AVE"},
      {"TMAX (degF)", "other", std::nullopt, "TEMP_MAX"},
      {"Min Temp (C)", "temperature", std::nullopt, "TEMP_MIN"},
      {"Temp (C)", "other", std::nullopt, "TEMP_MAX"},
      {"Temp (C)", "temperature", "mean", "TEMP_AVE"},
      {"TAVG (degF)", "temperature", "max", "TEMP_MAX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + " as " + c.semantic + " " + c.role.value_or("-"));
    const bool f = c.header.find("degF") != std::string::npos;
    const std::string text =
        "Date," + c.header + "\n2000-01-01," + (f ? "32" : "0") + "\n2000-01-02," + (f ? "50" : "10") + "\n";
    ColumnMapping m;
    m.timestamp_col = "Date";
    m.value_col = c.header;
    m.semantic_type = c.semantic;
    m.temperature_role = c.role;
    auto n = data_pipeline::normalize_upload(text, "t.csv", m);
    ASSERT_EQ(variables(n.dataset), std::vector<std::string>{c.variable});
    const auto& s = n.dataset.series[0];
    EXPECT_EQ(s.units, "deg_C");
    EXPECT_NEAR(s.values.at(0).value.value_or(NAN), 0, 1e-12);
    EXPECT_NEAR(s.values.at(1).value.value_or(NAN), 10, 1e-12);
  }
}

TEST(DataPipelineUploads, AnHourBesideTheDateMakesHoursThatBecomeDays) {
  // An hourly export with the hour in a column of its own and a flag: day 1
  // holds 1..24 (mean 12.5 by hand), day 2 holds 10 at every hour.
  std::string csv = "Date,Hour,Discharge (m3/s),Flag\n";
  for (int h = 0; h < 24; ++h) csv += "2018-01-01," + std::to_string(h) + "," + std::to_string(h + 1) + ",A\n";
  for (int h = 0; h < 24; ++h) csv += "2018-01-02," + std::to_string(h) + ",10,E\n";
  auto n = normalize_upload(csv, "hourly.csv", {});
  EXPECT_EQ(n.profile.suggested_role, "observation");
  const auto& q = series_named(n.dataset, "HYDROGRAPH");
  EXPECT_EQ(values_of(q), (std::vector<std::optional<double>>{12.5, 10.0}));
}

TEST(DataPipelineUploads, AWorkbookTitleRowIsNoHeader) {
  // A sheet as a spreadsheet program writes one: a title in A1, the header
  // in row 3, a date and a flow below.
  auto cell = [](const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  std::string sheet = "<worksheet><sheetData><row r=\"1\">" + cell("A1", "Station 04231600 daily flows") +
                      "</row><row r=\"3\">" + cell("A3", "Date") + cell("B3", "Flow (m3/s)") + "</row>";
  const std::vector<double> flows = {12.5, 13.25, 14};
  for (int r = 0; r < 3; ++r)
    sheet += "<row r=\"" + std::to_string(r + 4) + "\">" +
             cell("A" + std::to_string(r + 4), "2018-01-0" + std::to_string(r + 1)) + "<c r=\"B" +
             std::to_string(r + 4) + "\"><v>" + plain_number(flows[r]) + "</v></c></row>";
  sheet += "</sheetData></worksheet>";
  std::string book = test::zip_of(
      {{"xl/styles.xml", "<styleSheet/>"},
       {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Q\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", sheet}});
  auto n = normalize_upload(book, "flows.xlsx", {});
  const auto& q = series_named(n.dataset, "HYDROGRAPH");
  ASSERT_EQ(q.values.size(), 3u);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(q.values[r].value, flows[r]);
  EXPECT_EQ(q.source_column, "Flow (m3/s)");
}

}  // namespace
}  // namespace qm::data_pipeline
