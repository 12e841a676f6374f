/*
 * Checks the helpers that turn Raven output and model text into what the results code works with:
 * simulated and observed columns matched by name, diagnostics rows, evaluation-period lines, scans
 * for bad values, and the text of downloads and spreadsheet cells. Each test feeds small literal
 * input to the real parser and compares exact strings or numbers, so a change of wording, rounding
 * or order shows up here. The tests share no state and can run in any order; only the output scans
 * write files, into a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include "services/results.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/encoding.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/pairing.hpp"
#include "services/results/water_balance.hpp"
#include "services/tabular/workbook_cell.hpp"
#include "test_support.hpp"

using namespace qm;
using namespace qm::results;
using qm::tabular::workbook_cell_text;
using qm::tabular::WorkbookCell;

TEST(Pairing, KeysAndChoices) {
  // Unit, case, spaces, underscores and the separate words for simulated and observed fall away,
  // so differently written columns meet on one key. "obs2" stays because it is not the bare word.
  // A repeat number goes only when it follows "observed": "Sub#2" keeps its 2 and "#x" keeps its
  // x. A column with nothing else in its name gets an empty key.
  const std::pair<const char*, const char*> keys[] = {{"Sub36 [m3/s]", "sub36"},
                                                      {"Sub36 (observed) [m3/s]", "sub36"},
                                                      {"Sub_36", "sub36"},
                                                      {"SIM Sub36", "sub36"},
                                                      {"Observed [m3/s]", ""},
                                                      {"Sub36 obs2 [m3/s]", "sub36obs2"},
                                                      {"Rivière (obs. res. inflow) [m3/s]", "rivièreresinflow"},
                                                      {"Sub36 (observed #2) [m3/s]", "sub36"},
                                                      {"Sub#2 (observed) [m3/s]", "sub2"},
                                                      {"Sub36 (observed #x) [m3/s]", "sub36x"}};
  for (auto [col, key] : keys) EXPECT_EQ(pairing_key(col), key) << col;

  // Sub12 comes first but has no observations, so taking the first simulated column instead of the
  // matching one would fail. X has observations and no simulated partner.
  auto list = parse_hydrograph_csv(
      "date,Sub12 [m3/s],Sub36 [m3/s],Sub36 (observed) [m3/s],X (observed) [m3/s]\n"
      "2000-01-01,1,2,3,4\n",
      "Hydrographs.csv");
  auto choices = pair_observed_series(list, {});
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].simulated->variable, "Sub36 [m3/s]");
  // Pair ids count the observed columns from 0. An unmatched one still gets its choice, with a
  // null simulated series that callers must check for.
  EXPECT_EQ(choices[1].pair_id, "obs-sim-1");
  EXPECT_EQ(choices[1].simulated, nullptr);
  // An override is looked up by pair id and beats the name match. With no observed label given, it
  // applies to whatever column holds that id.
  PairOverrides ov{{"obs-sim-0", {"Sub12 [m3/s]", std::nullopt}}};
  EXPECT_EQ(pair_observed_series(list, ov)[0].simulated->variable, "Sub12 [m3/s]");
  EXPECT_EQ(pair_observed_series(list, ov)[0].source, "override");
  // The label now names a column other than the one at obs-sim-0, so the override is ignored and
  // the name match returns Sub36.
  ov["obs-sim-0"].observed_label = "Other (observed) [m3/s]";
  EXPECT_EQ(pair_observed_series(list, ov)[0].simulated->variable, "Sub36 [m3/s]");
}

// A subbasin observed in two files: Raven writes two observed columns of one
// name (in the order it read the files). Each is a series of its own and
// pairs with the subbasin's flow.
TEST(Pairing, ASubbasinObservedTwiceGivesTwoSeriesOfTheirOwn) {
  // The third Outlet observation stands after the Up columns, so repeats have to be counted per
  // name, not by adjacency.
  auto list = parse_hydrograph_csv(
      "time,date,hour,precip [mm/day],Outlet [m3/s],Outlet (observed) [m3/s],Outlet (observed) [m3/s],"
      "Up [m3/s],Up (observed) [m3/s],Outlet (observed) [m3/s]\n"
      "1,2000-01-01,0:00:00,0,1,2,3,4,5,6\n",
      "Hydrographs.csv");
  std::vector<std::string> observed;
  for (const auto& s : list)
    if (s.role == "observed") observed.push_back(s.variable);
  EXPECT_EQ(observed, (std::vector<std::string>{"Outlet (observed) [m3/s]", "Outlet (observed #2) [m3/s]",
                                                "Up (observed) [m3/s]", "Outlet (observed #3) [m3/s]"}));
  // Undone, each is the column Raven wrote, with its number when it repeats;
  // a '#' that is no number of ours stays.
  const std::vector<std::string> written = {"Outlet (observed) [m3/s]", "Outlet (observed) [m3/s]",
                                            "Up (observed) [m3/s]", "Outlet (observed) [m3/s]"};
  const std::vector<std::string> repeats = {"", "2", "", "3"};
  for (std::size_t i = 0; i < observed.size(); ++i) {
    EXPECT_EQ(unrepeated_observed_column(observed[i]).header, written[i]) << observed[i];
    EXPECT_EQ(unrepeated_observed_column(observed[i]).repeat, repeats[i]) << observed[i];
  }
  EXPECT_EQ(unrepeated_observed_column("Sub36 (observed #x) [m3/s]").header, "Sub36 (observed #x) [m3/s]");
  EXPECT_EQ(unrepeated_observed_column("Sub36 (observed #x) [m3/s]").repeat, "");
  const auto choices = pair_observed_series(list, {});
  ASSERT_EQ(choices.size(), 4u);
  const char* simulated[] = {"Outlet [m3/s]", "Outlet [m3/s]", "Up [m3/s]", "Outlet [m3/s]"};
  // The row's cells number the columns: 1 and 4 are the simulated flows, and 2, 3, 5, 6 the
  // observed ones. Equal values here would mean that two series shared one column.
  const double first[] = {2, 3, 5, 6};
  for (std::size_t i = 0; i < choices.size(); ++i) {
    ASSERT_NE(choices[i].simulated, nullptr) << i;
    EXPECT_EQ(choices[i].simulated->variable, simulated[i]) << i;
    EXPECT_EQ(choices[i].observed->values.front(), first[i]) << i;
    EXPECT_EQ(choices[i].observed->unit, "m\u00B3/s");
  }
}

TEST(DiagnosticsCsv, RowsKindsAndPeriods) {
  // The blank first line and the trailing commas must do no harm, and rows may be shorter than the
  // header.
  Json rows = parse_diagnostics_csv(
      "\nobserved_data_series,filename,DIAG_NASH_SUTCLIFFE,DIAG_RMSE,DIAG_SPEARMAN,diag_r2,\n"
      "HYDROGRAPH_CALIBRATION[36],obs/flow.rvt,0.61,12.5,x,0.3,\n"
      "RESERVOIR_STAGE_ALL[59],obs/s.rvt,-1e+99,nan,0.4\n"
      "hydrograph[7]\n");
  ASSERT_EQ(rows.size(), 3u);
  // The period is what follows the last underscore. RESERVOIR_STAGE_ALL below shows why: its kind
  // holds an underscore too.
  EXPECT_EQ(rows[0]["kind"], "HYDROGRAPH");
  EXPECT_EQ(rows[0]["period"], "CALIBRATION");
  EXPECT_EQ(rows[0]["subbasin_id"], "36");
  EXPECT_EQ(
      json::dump(rows[0]["metrics"][0]),
      "{\"name\":\"NSE\",\"value\":0.61,\"description\":\"Nash\u2013Sutcliffe efficiency\",\"source\":\"raven\"}");
  // Four metric cells give two metrics; "x" is not a number.
  EXPECT_EQ(rows[0]["metrics"].size(), 2u);
  EXPECT_EQ(rows[1]["kind"], "RESERVOIR_STAGE");
  EXPECT_EQ(rows[1]["period"], "ALL");
  ASSERT_EQ(rows[1]["metrics"].size(), 1u);  // -1e+99 means "not calculated"
  EXPECT_EQ(rows[1]["metrics"][0]["name"], "SPEARMAN");
  // A row with only a series name is kept, with an empty file.
  EXPECT_EQ(rows[2]["file"], "");
  EXPECT_EQ(diagnostics_series_label(rows[0]), "Hydrograph, subbasin 36");
  EXPECT_EQ(diagnostics_series_label(Json{{"kind", "RESERVOIR_NETINFLOW"}, {"subbasin_id", ""}}),
            "Reservoir net inflow");
  EXPECT_EQ(diagnostics_series_label(Json::object()), "Series");
}

TEST(EvaluationPeriods, Lines) {
  // Keyword case does not matter, the name is upper-cased, and both date spellings become ISO
  // dates. A further word that is no condition is ignored.
  auto p = parse_evaluation_period(":evaluationperiod calib 2000-1-1 2000/12/31 extra # note");
  ASSERT_TRUE(p);
  EXPECT_EQ(json::dump(to_json(*p)), R"({"name":"CALIB","start":"2000-01-01","end":"2000-12-31"})");
  // In order: commented out, end date lost to the comment, end before start, empty period,
  // misspelt keyword, a day that does not exist, and a time attached to the date.
  for (const char* bad : {"# :EvaluationPeriod A 2000-01-01 2001-01-01", ":EvaluationPeriod A 2000-01-01 # 2001-01-01",
                          ":EvaluationPeriod A 2001-01-01 2000-01-01", ":EvaluationPeriod A 2000-01-01 2000-01-01",
                          ":EvaluationPeriods A 2000-01-01 2001-01-01", ":EvaluationPeriod A 2001-02-30 2002-01-01",
                          ":EvaluationPeriod A 2001-03-05T00:00 2002-01-01"})
    EXPECT_FALSE(parse_evaluation_period(bad)) << bad;
  // Commas separate words as they do for Raven.
  auto commas = parse_evaluation_period(":EvaluationPeriod CALIB,2000-01-01, 2000-12-31");
  ASSERT_TRUE(commas);
  EXPECT_EQ(json::dump(to_json(*commas)), R"({"name":"CALIB","start":"2000-01-01","end":"2000-12-31"})");
  auto c = parse_evaluation_period(":EvaluationPeriod HIGH 2000-01-01 2001-01-01 IS_GREATER_THAN 5");
  ASSERT_TRUE(c && c->condition);
  using namespace std::chrono;
  // The period excludes its start instant and includes its end, so midnight on 2001-01-01 belongs
  // to it and one hour later does not.
  EXPECT_FALSE(c->contains_time(sys_days(year{2000} / 1 / 1)));
  EXPECT_TRUE(c->contains_time(sys_days(year{2001} / 1 / 1)));
  EXPECT_FALSE(c->contains_time(sys_days(year{2001} / 1 / 1) + hours(1)));
}

// A condition's threshold is a fraction of the period's sorted observations
// (Raven's reading), not a flow: the flow compared with is picked from them.
TEST(EvaluationPeriods, ConditionThresholdIsAFractionOfTheObservations) {
  struct Case {
    const char* tail;  // condition and threshold
    std::vector<double> observed;
    double flow;  // the flow compared with
    double kept, dropped;
  };
  // Observations are given unsorted on purpose. For 0.75 of four values the place is floor(3.0) =
  // 3, the largest, 40. IS_LESS_THAN goes one place lower but not below the first, hence 3 for a
  // threshold of 0. Both comparisons accept the flow itself.
  const Case cases[] = {
      {"IS_GREATER_THAN 0.5", {5, 1, 4, 2, 3}, 3, 3, 2.9},  // sorted place floor(2.5) = 2
      {"IS_LESS_THAN 0.5", {5, 1, 4, 2, 3}, 2, 2, 2.1},     // one place lower
      {"IS_GREATER_THAN 0.75", {40, 10, 30, 20}, 40, 40, 39},
      {"IS_GREATER_THAN 5", {1, 9, 4}, 9, 9, 8},   // clamped to 1: the largest
      {"IS_GREATER_THAN -1", {3, 9, 4}, 3, 3, 2},  // clamped to 0: the smallest
      {"IS_LESS_THAN 0", {3, 9, 4}, 3, 3, 3.5},
      {"IS_GREATER_THAN 0.5", {7}, 0, 0, -1},  // under two observations: 0
  };
  for (const auto& k : cases) {
    auto p = parse_evaluation_period(std::string(":EvaluationPeriod P 2000-01-01 2001-01-01 ") + k.tail);
    ASSERT_TRUE(p && p->condition) << k.tail;
    const double flow = p->condition_flow(k.observed);
    EXPECT_EQ(flow, k.flow) << k.tail;
    EXPECT_TRUE(p->accepts_observed(k.kept, flow)) << k.tail;
    EXPECT_FALSE(p->accepts_observed(k.dropped, flow)) << k.tail;
  }
  auto plain = parse_evaluation_period(":EvaluationPeriod P 2000-01-01 2001-01-01");
  ASSERT_TRUE(plain);
  // Without a condition every observation counts, even a negative one.
  EXPECT_TRUE(plain->accepts_observed(-5, plain->condition_flow({1, 2, 3})));
}

TEST(OutputScans, NonFiniteCellsAndStorage) {
  test::TempDir tmp;
  // Column a has three bad cells: 1.#INF, -nan(ind) and 1e999, which overflows a double. The "#"
  // row is skipped, "n/a", the empty cell and "1e999x" are not numbers, and the extra cell in row
  // 2 has no column to report.
  test::write_text(
      tmp / "Hydrographs.csv",
      "date,a,Sub1 [m3/s],c\n# note,1.#INF\n1,1.#INF,1.#QNAN,n/a\n2,-nan(ind),1.#QNAN,,1e999\n3,1e999,2,1e999x\n");
  auto errs = scan_non_finite_cells(tmp / "Hydrographs.csv");
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0], "Hydrographs.csv: 3 infinite or not-a-number values in a");
  EXPECT_EQ(errs[1], "Hydrographs.csv: 2 infinite or not-a-number values in Sub1 [m3/s]");
  test::write_text(tmp / "WatershedStorage.csv",
                   "time,Soil[0] [mm],Cum. Inputs [mm],MB Error [mm],Total [mm],Atmosphere [mm],GR4J Exchange [mm]\n"
                   "0,-0.0000015,-5,0.5,10,-9,-3\n1,1,1,-1.2,20,-9,-3\n2,1,1,0,x,1,1\n");
  auto scan = scan_watershed_storage(tmp / "WatershedStorage.csv");
  ASSERT_TRUE(scan);
  // Only Soil[0] counts as storage here; the negative Cum. Inputs, Atmosphere and GR4J Exchange
  // raise no warning. Three decimals show its tiny minimum as -0.000. The balance error is taken
  // by size, so -1.2 outranks 0.5.
  EXPECT_EQ(scan->warnings, (std::vector<std::string>{"Negative storage in Soil[0] [mm] (minimum -0.000 mm)",
                                                      "Mass-balance error reaches 1.200 mm"}));
  EXPECT_EQ(*scan->balance_error, 1.2);
  // 15 lies midway between the totals 10 and 20; the unreadable "x" is left out.
  EXPECT_EQ((*scan->storage_summary)[2], 15.0);
  test::write_text(tmp / "run1_WatershedStorage.csv", "");
  EXPECT_EQ(find_watershed_storage_file(tmp.path())->filename(), "WatershedStorage.csv");
}

TEST(OutputFiles, ContentDispositionAndCells) {
  // Quotes and line breaks would end the quoted name or the header line, so the plain name drops
  // them, while the UTF-8 form keeps them percent-encoded.
  EXPECT_EQ(content_disposition("a\"b\r\n.csv"), "attachment; filename=\"ab.csv\"; filename*=UTF-8''a%22b%0D%0A.csv");
  // "é" is two bytes in UTF-8, hence two underscores.
  EXPECT_EQ(content_disposition("é.txt"), "attachment; filename=\"__.txt\"; filename*=UTF-8''%C3%A9.txt");
  using K = WorkbookCell::Kind;
  // Floats are written without an exponent, without a trailing ".0" and without a sign on zero.
  auto f = [](double v) { return workbook_cell_text({K::Float, 0, v}); };
  EXPECT_EQ(f(3.0), "3");
  EXPECT_EQ(f(-0.0), "0");
  EXPECT_EQ(f(0.1), "0.1");
  EXPECT_EQ(f(2.5e-7), "0.00000025");
  EXPECT_EQ(f(1e15), "1000000000000000");
  EXPECT_EQ(f(20240131.0), "20240131");
  WorkbookCell d{K::DateTime};
  // 390 minutes after midnight is 06:30.
  d.when = std::chrono::sys_days(std::chrono::year{2024} / 1 / 31) + std::chrono::minutes(390);
  EXPECT_EQ(workbook_cell_text(d), "2024-01-31 06:30:00");
  EXPECT_EQ(workbook_cell_text({}), "");
}
