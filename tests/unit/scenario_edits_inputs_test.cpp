// Model facts, the period and water-use edits, replaced files and water-use
// results, on small model folders written by the tests.
#include "services/scenarios/edits.hpp"

#include <gtest/gtest.h>

#include <map>

#include "error.hpp"
#include "services/model_text.hpp"
#include "test_support.hpp"

namespace qm::scenarios {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

using test::api_refusal;
using test::write_files;

// Goes through parse_date_field, so a test's dates are read the same way as dates sent by a user.
// The results are dereferenced unchecked, so pass real dates. The Json values are named because
// the parser takes their address.
scenarios::ScenarioPeriod period(const char* first, const char* last) {
  const Json a(first), b(last);
  return scenarios::ScenarioPeriod{*scenarios::parse_date_field(&a, "start"), *scenarios::parse_date_field(&b, "end")};
}

// A run of ten days from 1 January 2000. Tests that expect a refusal compare the file with this
// text afterwards to show that nothing was written.
const char* k_rvi = ":StartDate 2000-01-01 00:00:00\n:Duration 10\n";
// Subbasin 1 drains into 2, and 2 is the outlet (-1). Only 2 is gauged, by the sixth value of its
// row.
const char* k_rvh =
    ":SubBasins\n  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED\n"
    "  1, Upper, 2, NONE, _AUTO, 0\n  2, Lower, -1, NONE, _AUTO, 1\n:EndSubBasins\n";

// An absent period is accepted, and so is text after the date, such as a time. A date of the wrong
// type (the number 2010) counts as missing, whereas a string with month 13 is quoted back as no
// date. The last case spans 1,011 years, over the limit of 1,000.
TEST(ScenarioPeriod, ReadsTheTwoDates) {
  struct Case {
    Json params;
    const char* error;  // "" when accepted
  } cases[] = {
      {Json::object(), ""},
      {{{"period_start", "2010-01-01T00:00:00"}, {"period_end", "2010-12-31 extra"}}, ""},
      {{{"period_start", "2010-13-01"}, {"period_end", "2011-01-01"}},
       "The start date \u201c2010-13-01\u201d isn't a date (YYYY-MM-DD)."},
      {{{"period_start", 2010}, {"period_end", "2011-01-01"}}, "Give the period both a start and an end date."},
      {{{"period_start", "2011-01-02"}, {"period_end", "2011-01-01"}}, "The period ends before it starts."},
      {{{"period_start", "1000-01-01"}, {"period_end", "2011-01-01"}},
       "The period 1000-01-01 to 2011-01-01 is longer than 1,000 years. Pick a shorter one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // api_refusal turns the call into text that can be compared: the refusal's message, or "" when
    // the call went through.
    EXPECT_EQ(api_refusal([&] { scenarios::parse_scenario_period(c.params); }), c.error);
  }
}

// The last day of a period is run in full. 2010-01-01 to 2010-12-31 therefore becomes a duration
// of 365, and a period of the single day 2010-01-01 gets the end date 2010-01-02 at midnight. A
// file with neither :Duration nor :EndDate gets a :Duration line straight after its start date.
TEST(ScenarioPeriod, RewritesTheTimingLinesOnly) {
  struct Case {
    const char* rvi;
    const char* first;
    const char* last;
    // The whole file is compared, so indentation, CRLF and untouched commands must survive. A
    // comment behind a rewritten date is lost, and a last line without a line break gains one in
    // the file's own style.
    const char* expected;
  } cases[] = {
      {":StartDate 2000-01-01 00:00:00\n:Duration 3650\n:TimeStep 1.0\n", "2010-01-01", "2010-12-31",
       ":StartDate 2010-01-01 00:00:00\n:Duration 365\n:TimeStep 1.0\n"},
      {"# x\r\n  :StartDate 2000-01-01 00:00:00 # old start\r\n:EndDate 2009-12-31 00:00:00\n:Method ORDERED_SERIES",
       "2010-01-01", "2010-01-01",
       "# x\r\n  :StartDate 2010-01-01 00:00:00\r\n:EndDate 2010-01-02 00:00:00\r\n:Method ORDERED_SERIES\r\n"},
      {":RunName a\n:StartDate 2000-01-01\n:TimeStep 1.0\n", "2010-01-01", "2010-12-31",
       ":RunName a\n:StartDate 2010-01-01 00:00:00\n:Duration 365\n:TimeStep 1.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rvi);
    test::TempDir dir;
    write_files(dir.path(), {{"m.rvi", c.rvi}});
    // The summary gives the dates as the user chose them, with the inclusive last day, not the
    // exclusive end that is written to the file.
    EXPECT_EQ(scenarios::apply_period_change(dir.path(), std::nullopt, period(c.first, c.last)),
              std::string("period ") + c.first + " to " + c.last);
    EXPECT_EQ(test::read_text(dir / "m.rvi"), c.expected);
  }
}

TEST(ScenarioPeriod, MustLieInsideEveryForcingSeries) {
  // Temperature from 2000-01-01 for 3653 days, precipitation (through a
  // nested redirect in a sub-folder) from 2000-01-11 for 20 days; the flow
  // observations are no forcing.
  test::TempDir dir;
  // The two series overlap from 11 to 30 January 2000. The observations begin in 1990 and hold one
  // value, so counting them as forcing would leave no common span at all.
  write_files(dir.path(),
              {{"m.rvi", k_rvi},
               {"m.rvt",
                ":Gauge G\n :RedirectToFile data/t.rvt\n:EndGauge\n"
                ":ObservationData HYDROGRAPH 1 m3/s\n1990-01-01 00:00:00 1 1\n1\n"
                ":EndObservationData\n"},
               {"data/t.rvt",
                ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 3653\n:EndData\n"
                ":RedirectToFile data/p.rvt\n"},
               {"data/p.rvt", ":MultiData\n2000/01/11 00:00:00 1.0 20\n:Parameters,PRECIP\n:EndMultiData\n"}});
  // The span runs from the latest start to the earliest end of the series. The period in the .rvi
  // doesn't narrow it: that one covers 1 to 10 January, before the precipitation begins.
  auto span = scenarios::read_model_period(dir.path(), std::nullopt);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(format_date_time(span->start), "2000-01-11 00:00:00");
  // The end is exclusive: 20 daily values from 11 January reach midnight of 31 January. The
  // refusal below names 30 January, the last day that has data.
  EXPECT_EQ(format_date_time(span->end), "2000-01-31 00:00:00");
  // 5 January lies inside the temperature series but before the precipitation, so one series that
  // is too short is enough to refuse the period.
  EXPECT_EQ(api_refusal(
                [&] { scenarios::apply_period_change(dir.path(), std::nullopt, period("2000-01-05", "2000-01-20")); }),
            "The forcing covers 2000-01-11 to 2000-01-30, so the period 2000-01-05 to 2000-01-20 can't run. Pick "
            "dates inside it, or replace the forcing file.");
  // The check comes before the write, so a refused period leaves the .rvi as it was.
  EXPECT_EQ(test::read_text(dir / "m.rvi"), k_rvi);
  // Both ends of the span are allowed, so a period equal to the forcing's own first and last day
  // passes.
  EXPECT_EQ(scenarios::apply_period_change(dir.path(), std::nullopt, period("2000-01-11", "2000-01-30")),
            "period 2000-01-11 to 2000-01-30");
}

TEST(ScenarioPeriod, ReadsTheForcingAsRavenFindsIt) {
  // The .rvt named by the .rvi lies in a sub-folder (CRLF lines); its
  // redirect names a file beside it, as Raven reads it. A second series
  // behind ../ lies outside the model folder: it is not read, and the answer
  // names it.
  test::TempDir dir;
  // The model gets a folder of its own, so that shared/ can lie outside the model but still inside
  // the larger project used by the second call.
  const auto model = dir.path() / "model";
  // The t.rvt in the model folder is a decoy from 1990. Resolving the redirect from the model
  // folder instead of from input/ would pick it up and move the span by ten years.
  write_files(model, {{"m.rvi", ":StartDate 2000-01-01 00:00:00\r\n:Duration 10\r\n:rvt_Filename input/m.rvt\r\n"},
                      {"input/m.rvt",
                       ":Gauge G\r\n :RedirectToFile t.rvt\r\n :RedirectToFile ../../shared/p.rvt\r\n:EndGauge\r\n"},
                      {"input/t.rvt", ":Data TEMP_AVE C\r\n2000-01-01 00:00:00 1.0 30\r\n:EndData\r\n"},
                      {"t.rvt", ":Data TEMP_AVE C\n1990-01-01 00:00:00 1.0 30\n:EndData\n"}});
  write_files(dir.path() / "shared", {{"p.rvt", ":Data PRECIP mm/d\n2000-01-05 00:00:00 1.0 5\n:EndData\n"}});
  std::vector<std::string> not_read;
  // Without a project folder the model folder is the limit, so the precipitation is skipped and
  // the temperature alone sets the span: 30 days from 1 January end at midnight on the 31st.
  auto span = scenarios::read_model_period(model, std::nullopt, &not_read);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(format_date_time(span->start), "2000-01-01 00:00:00");
  EXPECT_EQ(format_date_time(span->end), "2000-01-31 00:00:00");
  // The skipped file is named as the redirect spells it, which is the text a user can find in the
  // model, not as a resolved path.
  EXPECT_EQ(not_read, std::vector<std::string>{"../../shared/p.rvt"});
  // With the project one folder up, the series behind ../ is inside it and read.
  not_read.clear();
  // The fourth argument widens the limit to the project. The list was emptied first, so the last
  // check sees just what this call reports.
  span = scenarios::read_model_period(model, std::nullopt, &not_read, dir.path());
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(format_date_time(span->start), "2000-01-05 00:00:00");
  // Now the shorter precipitation series decides: 5 values from 5 January end at midnight on the
  // 10th.
  EXPECT_EQ(format_date_time(span->end), "2000-01-10 00:00:00");
  EXPECT_TRUE(not_read.empty());
}

TEST(ModelFacts, SubbasinsInputFilesAndPrimaryRvi) {
  test::TempDir dir;
  write_files(dir.path(),
              {{"b.rvi", ":Interpolation INTERP_FROM_FILE grid/weights.txt\n"},
               {"A.rvi", ""},
               {"a.rvh", k_rvh},
               {"b.rvh", ":SubBasins\n  :Attributes ID NAME\n  7 Seven # c\n  8\n:EndSubBasins\n9 Outside\n"},
               {"grid/weights.txt", "x"},
               {"Forcing.NC", ""},
               {"forcing/rain.rvt", ""},
               {"forcing/rain.tb0", ""},
               {"a/b/c/deep.rvt", ""},
               {"a/b/c/d/too_deep.rvt", ""},
               {"notes.txt", ""},
               {"x.rvxx", ""}});
  // With no name given, A.rvi is taken before b.rvi. A name that exists wins over that order, and
  // a name that doesn't exist falls back to the default instead of failing.
  EXPECT_EQ(*scenarios::locate_primary_rvi(dir.path(), std::nullopt), dir.path() / "A.rvi");
  EXPECT_EQ(*scenarios::locate_primary_rvi(dir.path(), std::string("b.rvi")), dir.path() / "b.rvi");
  EXPECT_EQ(*scenarios::locate_primary_rvi(dir.path(), std::string("gone.rvi")), dir.path() / "A.rvi");

  // The weights file is the one the model of b.rvi reads; A.rvi's model reads none.
  EXPECT_EQ(scenarios::list_forcing_files(dir.path(), std::string("b.rvi")),
            (std::vector<std::string>{"A.rvi", "Forcing.NC", "a.rvh", "b.rvh", "b.rvi", "forcing/rain.rvt",
                                      "forcing/rain.tb0", "grid/weights.txt", "a/b/c/deep.rvt"}));
  // Without a name the listing follows the default A.rvi, which is empty and reads no weights
  // file.
  EXPECT_EQ(scenarios::list_forcing_files(dir.path()),
            (std::vector<std::string>{"A.rvi", "Forcing.NC", "a.rvh", "b.rvh", "b.rvi", "forcing/rain.rvt",
                                      "forcing/rain.tb0", "a/b/c/deep.rvt"}));
}

// The subbasins are the model's own: those of the stem's .rvh and of the
// .rvh files it redirects to, rows read by position whatever :Attributes
// names (Raven ignores it), GAUGED the sixth value. A second .rvh the model
// does not read adds none; one outside the project is named, not read.
TEST(ModelFacts, SubbasinsAreThoseOfTheRvhFilesTheModelReads) {
  test::TempDir dir;
  // The model folder is passed as the project below, so outside.rvh, one level up, is beyond the
  // limit.
  const fs::path model = dir / "model";
  write_files(dir.path(), {{"outside.rvh", ":SubBasins\n  10 Far -1 NONE _AUTO 1\n:EndSubBasins\n"}});
  // The rows come with tabs, commas, plain spaces and a trailing comment, and all have to split
  // into the same columns. The :Units line must not be taken for a subbasin.
  write_files(model, {{"m.rvi", ":StartDate 2000-01-01 00:00:00\n"},
                      {"m.rvh",
                       ":SubBasins\n"
                       "  :Attributes,\tID,\tNAME,\tDOWNSTREAM_ID,\tPROFILE,\tREACH_LENGTH,\tGAUGED\n"
                       "  :Units,\tnone,\tnone,\tnone,\tnone,\tkm,\tnone\n"
                       "  1,\tUpper,\t2,\tNONE,\t_AUTO,\t0\n"
                       "  2,\tLower,\t-1,\tNONE,\t_AUTO,\t1 # outlet\n"
                       ":EndSubBasins\n"
                       ":RedirectToFile lakes/more.rvh\n"
                       ":RedirectToFile ../outside.rvh\n"},
                      // Its header puts GAUGED second: Raven still reads the sixth value.
                      {"lakes/more.rvh",
                       ":SubBasins\n  :Attributes GAUGED NAME\n  3 Lake 2 NONE 1.5 0\n  4 Pond 3 NONE 1.5 2.7\n"
                       ":EndSubBasins\n"},
                      {"a_unused.rvh", ":SubBasins\n  9 Unused -1 NONE _AUTO 1\n:EndSubBasins\n"}});
  std::vector<std::string> not_read;
  // The rows are turned into tuples, which compare and print as a whole, so a wrong id, name or
  // gauge shows up in one check.
  std::vector<std::tuple<std::string, std::string, bool>> rows;
  for (auto& s : scenarios::list_model_subbasins(model, std::nullopt, model, &not_read))
    rows.emplace_back(s.id, s.name, s.gauged);
  // The model's own rows come first, then those of the redirected file. Pond is gauged although
  // its value is 2.7: a number other than 0 counts, not just 1. Subbasins 9 and 10 are absent, as
  // neither file was read.
  EXPECT_EQ(rows, (std::vector<std::tuple<std::string, std::string, bool>>{
                      {"1", "Upper", false}, {"2", "Lower", true}, {"3", "Lake", false}, {"4", "Pond", true}}));
  EXPECT_EQ(not_read, std::vector<std::string>{"../outside.rvh"});
  // The .rvi's :rvh_Filename names the file instead of the stem's.
  test::write_text(model / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:rvh_Filename a_unused.rvh\n");
  // The loop below appends, so rows of the first reading would otherwise remain in the comparison.
  rows.clear();
  // With :rvh_Filename in place, m.rvh is no longer read, and its redirect to the lakes file goes
  // with it: one subbasin is left of the four.
  for (auto& s : scenarios::list_model_subbasins(model, std::string_view("m.rvi"), model))
    rows.emplace_back(s.id, s.name, s.gauged);
  EXPECT_EQ(rows, (std::vector<std::tuple<std::string, std::string, bool>>{{"9", "Unused", true}}));
  // A folder that doesn't exist gives an empty list, not a refusal, so a caller can ask before it
  // knows that the model is there.
  EXPECT_TRUE(scenarios::list_model_subbasins(dir / "none", std::nullopt, dir.path()).empty());
}

// The climate facts are those of the files the model reads, as Raven takes
// their lines: a stray .rvt beside the model, a command in another letter
// case (Raven matches commands exactly), normals of fewer than 12 values
// (Raven passes over the line) and a redirect outside the project (not read)
// give none; the same lines behind a redirect the model reads do.
TEST(ModelFacts, ClimateFactsAreThoseOfTheFilesTheModelReads) {
  test::TempDir dir;
  const fs::path model = dir / "model";
  // Twelve values, one a month, is the count at which a line of normals is used; the three values
  // of the :MonthlyMaxTemperature line below fall short.
  const std::string twelve = " -9 -7 -2 4 10 14 17 16 11 5 -2 -7\n";
  write_files(dir.path(), {{"shared/far.rvt", ":MonthlyAveTemperature" + twelve + ":EnsimTimeSeries far.tb0\n"}});
  // Four lines could wrongly give a fact here: the lower-case command, the short normals, the
  // redirect that leaves the model folder and the stray file under backup/. The normals.txt file
  // is valid but counts for nothing until the .rvt names it.
  write_files(model, {{"m.rvi", ":StartDate 2000-01-01 00:00:00\n"},
                      {"m.rvt", ":Gauge G\n :monthlyavetemperature" + twelve +
                                    " :MonthlyMaxTemperature 1 2 3\n"
                                    " :RedirectToFile ../shared/far.rvt\n:EndGauge\n"},
                      {"backup/old.rvt", ":MonthlyAveTemperature" + twelve + ":EnsimTimeSeries old.tb0\n"},
                      {"climate data/normals.txt", ":MonthlyMinTemperature" + twelve + ":EnsimTimeSeries met.tb0\n"}});
  // The third argument is the project folder. With the model folder as the limit, far.rvt stays
  // unread, and none of the other lines may be accepted in its place.
  EXPECT_FALSE(scenarios::has_monthly_temperature_normals(model, std::nullopt, model));
  EXPECT_FALSE(scenarios::has_tb0_forcing(model, std::nullopt, model));
  // Inside the project, the redirect outside the model folder is read.
  EXPECT_TRUE(scenarios::has_monthly_temperature_normals(model, std::nullopt, dir.path()));
  // The same model with a wider project: both facts now come from far.rvt, so the limit alone made
  // the difference.
  EXPECT_TRUE(scenarios::has_tb0_forcing(model, std::nullopt, dir.path()));
  // A redirect in a folder with a space, to a file named without .rvt.
  test::write_text(model / "m.rvt", ":Gauge G\n :RedirectToFile climate data/normals.txt\n:EndGauge\n");
  // The redirect's name runs to the end of the line, so the space in the folder's name belongs to
  // it. Cutting it at the first space would look for a file called climate.
  EXPECT_TRUE(scenarios::has_monthly_temperature_normals(model, std::nullopt, model));
  EXPECT_TRUE(scenarios::has_tb0_forcing(model, std::nullopt, model));
}

// Ids may be numbers or padded text and come out as plain text. One value stands for the whole
// year. A monthly list needs twelve entries: with two, the value beside it is used (4), and with
// neither the entry is refused. A flow of 0 is allowed, a negative one isn't.
TEST(WaterUse, ReadsTheFlowLists) {
  struct Case {
    Json entry;
    const char* error;
    const char* subbasin;
    double january;
  } cases[] = {
      {{{"subbasin", 12}, {"value", 0.5}}, "", "12", 0.5},
      {{{"subbasin", " 12 "}, {"value", 0}}, "", "12", 0},
      {{{"subbasin", "3"}, {"monthly", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}}, "", "3", 1},
      {{{"subbasin", "3"}, {"monthly", {1, 2}}, {"value", 4}}, "", "3", 4},
      {{{"subbasin", ""}, {"value", 1}}, "Choose a subbasin for every withdrawal and minimum flow.", "", 0},
      {{{"subbasin", "12"}}, "Flows at subbasin 12 must be numbers of 0 m\u00b3/s or more.", "", 0},
      {{{"subbasin", "12"}, {"value", -1}}, "Flows at subbasin 12 must be numbers of 0 m\u00b3/s or more.", "", 0},
      {{{"subbasin", "3"}, {"monthly", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "x"}}},
       "Flows must be numbers (m\u00b3/s).",
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    // Each entry is wrapped as a withdrawal, the form in which a scenario carries its flows.
    const Json params{{"withdrawals", Json::array({c.entry})}};
    EXPECT_EQ(api_refusal([&] { scenarios::parse_water_use(params); }), c.error);
    // A non-empty text means that a refusal was expected and has just been checked, so there is no
    // result to look at.
    if (*c.error) continue;
    auto spec = scenarios::parse_water_use(params);
    ASSERT_EQ(spec.withdrawals.size(), 1u);
    EXPECT_EQ(spec.withdrawals[0].subbasin, c.subbasin);
    EXPECT_EQ(spec.withdrawals[0].monthly[0], c.january);
  }
}

TEST(WaterUse, WritesSeriesRedirectAndDemandOutput) {
  test::TempDir dir;
  // The run starts on the last day of January so that the short series crosses into February and
  // uses two different monthly values. The .rvt ends without a line break, which the edit has to
  // add before its own lines.
  write_files(dir.path(), {{"m.rvi", ":StartDate 2010-01-31 00:00:00\r\n:Duration 2\r\n:End\r\n"},
                           {"m.rvh", k_rvh},
                           {"m.rvt", ":Gauge\r\n:EndGauge"}});
  scenarios::WaterUseSpec spec;
  spec.withdrawals.push_back({"2", {}});
  // January takes 0.5, February 2 and the other months 0, so a value read from the wrong month
  // would show.
  for (std::size_t m = 0; m < 12; ++m) spec.withdrawals[0].monthly[m] = m == 0 ? 0.5 : m == 1 ? 2 : 0;
  EXPECT_EQ(scenarios::apply_water_use(dir.path(), std::nullopt, spec), "1 withdrawal added");
  // A duration of 2 gives three values, because the series includes the day on which the run ends:
  // 0.5 for 31 January, then 2 for 1 and 2 February.
  EXPECT_EQ(test::read_text(dir / "scenario_water_use.rvt"),
            "# Written by Quillmoor for a water-use scenario: withdrawals and minimum flows (m3/s).\n"
            ":IrrigationDemand 2\n2010-01-31 00:00:00 1.0 3\n0.5\n2\n2\n:EndIrrigationDemand\n");
  // The redirect is appended with the CRLF of the model's own file, while the new series file uses
  // plain line feeds.
  EXPECT_EQ(test::read_text(dir / "m.rvt"),
            ":Gauge\r\n:EndGauge\r\n# Water-use scenario\r\n:RedirectToFile scenario_water_use.rvt\r\n");
  // Raven stops reading the .rvi at :End: the command goes before it.
  EXPECT_EQ(test::read_text(dir / "m.rvi"),
            ":StartDate 2010-01-31 00:00:00\r\n:Duration 2\r\n:WriteDemandFile\r\n:End\r\n");

  // A second application adds its series, keeps the first and the one redirect.
  scenarios::WaterUseSpec more;
  // An empty month list means twelve zeros, which are still written as a full series.
  more.withdrawals.push_back({"2", {}});
  more.minimum_flows.push_back({"2", {}});
  EXPECT_EQ(scenarios::apply_water_use(dir.path(), std::nullopt, more), "1 withdrawal and 1 minimum flow added");
  const std::string water = test::read_text(dir / "scenario_water_use.rvt");
  // The second series for subbasin 2 follows the first one as a block of its own; the two are
  // neither merged nor overwritten.
  EXPECT_NE(water.find("0.5\n2\n2\n:EndIrrigationDemand\n:IrrigationDemand 2\n"), std::string::npos) << water;
  EXPECT_TRUE(
      water.ends_with(":EnvironmentalMinFlow 2\n2010-01-31 00:00:00 1.0 3\n0\n0\n0\n:EndEnvironmentalMinFlow\n"));
  // The redirect and :WriteDemandFile are added once however often water use is applied. A second
  // redirect would make Raven read the series file twice.
  EXPECT_EQ(test::read_text(dir / "m.rvt"),
            ":Gauge\r\n:EndGauge\r\n# Water-use scenario\r\n:RedirectToFile scenario_water_use.rvt\r\n");
  EXPECT_EQ(test::read_text(dir / "m.rvi"),
            ":StartDate 2010-01-31 00:00:00\r\n:Duration 2\r\n:WriteDemandFile\r\n:End\r\n");
}

TEST(WaterUse, RefusesBeforeWriting) {
  // Builds a spec from subbasin ids, withdrawals first and minimum flows second. The flows stay 0,
  // since these refusals depend on the subbasins and the model files.
  auto flows = [](std::vector<std::string> w, std::vector<std::string> m) {
    scenarios::WaterUseSpec s;
    for (auto& x : w) s.withdrawals.push_back({x, {}});
    for (auto& x : m) s.minimum_flows.push_back({x, {}});
    return s;
  };
  // The second case has two withdrawals at subbasin 1 as well, but the refusal names the minimum
  // flows: withdrawals may share a subbasin, minimum flows may not. The last three models have no
  // .rvh, so their refusals come from the period or from the .rvt, whose name must match that of
  // the .rvi.
  struct Case {
    Files files;
    scenarios::WaterUseSpec spec;
    const char* error;
  } cases[] = {
      {{{"m.rvi", k_rvi}, {"m.rvh", k_rvh}, {"m.rvt", ""}},
       flows({"99"}, {}),
       "The model has no subbasin 99. Its subbasins are 1, 2."},
      {{{"m.rvi", k_rvi}, {"m.rvh", k_rvh}, {"m.rvt", ""}},
       flows({"1", "1"}, {"1", "1"}),
       "Subbasin 1 has two minimum flows; keep one."},
      {{{"m.rvi", k_rvi}, {"m.rvh", k_rvh}, {"m.rvt", ""}},
       flows({"1"}, {"2"}),
       "Subbasin 2 has a minimum flow but no withdrawal. Raven keeps a minimum flow only by holding back that "
       "subbasin's withdrawals, so add a withdrawal there too."},
      {{{"m.rvi", ":Duration 10\n"}, {"m.rvt", ""}},
       flows({"1"}, {}),
       "The .rvi has no simulation period to write the water use over."},
      {{{"m.rvi", ":StartDate 2000-01-01\n:Duration 1e9\n"}, {"m.rvt", ""}},
       flows({"1"}, {}),
       "The .rvi's simulation period is longer than 1,000 years, too long to write the water use over."},
      {{{"m.rvi", k_rvi}, {"other.rvt", ""}},
       flows({"1"}, {}),
       "The model has no .rvt named like its .rvi to add the water use to."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test::TempDir dir;
    write_files(dir.path(), c.files);
    EXPECT_EQ(api_refusal([&] { scenarios::apply_water_use(dir.path(), std::nullopt, c.spec); }), c.error);
    // A refusal must leave no half-made edit: no series file, and the model's files exactly as
    // they were written above.
    EXPECT_FALSE(fs::exists(dir / "scenario_water_use.rvt"));
    for (const auto& [name, text] : c.files) EXPECT_EQ(test::read_text(dir / name), text) << name;
  }
}

TEST(WaterUseResults, SummarisesDemandAndDelivery) {
  test::TempDir dir;
  // A final line break ends the last row; it is no empty row of its own.
  write_files(dir.path(), {{"run1_Demands.csv",
                            "time,date,hour,Lower [m3/s],D2a (demand) [m3/s],D2a (delivery) [m3/s],"
                            "X (demand) [m3/s]\n0,a,b,5,1.0,1.0,1\n1,a,b,5,1.0,0.5,1\n"}});
  // Demand is 1.0 on both days and delivery 1.0 and 0.5, which gives a mean of 0.75, 75 % met and
  // one day short. The plain flow column Lower is no demand, and X has no delivery column to
  // compare with, so neither appears. X is also missing from the total, whose demand stays 1.0 and
  // not 2.0.
  auto r = scenarios::water_use_results(dir.path());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(json::dump(*r),
            R"({"demands":[{"name":"D2a","mean_demand":1.0,"mean_delivered":0.75,"percent_met":75.0,)"
            R"("days_with_demand":2,"shortfall_days":1}],"total":{"name":"All withdrawals","mean_demand":1.0,)"
            R"("mean_delivered":0.75,"percent_met":75.0,"days_with_demand":2,"shortfall_days":1}})");

  // A withdrawal at an ungauged subbasin: Raven writes no demand for it.
  test::TempDir none;
  const std::vector<scenarios::SubbasinRow> subbasins = {{"1", "Upper", false}, {"2", "Lower", true}};
  // There is no demand file here, so the answer consists of notes. Of the two withdrawals, only
  // the one at the ungauged subbasin 1 needs explaining.
  auto u = scenarios::water_use_results(none.path(), subbasins, {"1", "2"});
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ((*u)["notes"], Json::array({"Subbasin 1 isn't gauged, and Raven reports demand only at gauged "
                                        "subbasins, so its withdrawal has no results here."}));
  // Nothing to report and nothing to explain: a withdrawal at a gauged subbasin without a demand
  // file gives no value, not an empty result.
  EXPECT_FALSE(scenarios::water_use_results(none.path(), subbasins, {"2"}).has_value());
}

TEST(ReplaceFiles, PathsAndCopies) {
  // Backslashes become slashes and outer spaces go, but a "." inside the path is kept. A leading
  // "." or "..", a root, a drive letter, an empty name and a path that climbs out halfway are all
  // refused.
  struct Case {
    const char* input;
    const char* normalized;  // "" when refused
  } cases[] = {{" forcing\\data.rvt ", "forcing/data.rvt"},
               {"a/./b.rvt", "a/./b.rvt"},
               {"../x.rvt", ""},
               {"./x.rvt", ""},
               {"/x.rvt", ""},
               {"C:/x.rvt", ""},
               {"", ""},
               {"a/../../x", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    if (*c.normalized) {
      EXPECT_EQ(scenarios::normalize_model_relative_path(c.input), c.normalized);
    } else {
      // The message quotes the input as typed, before any normalising, so that the user recognises
      // it.
      EXPECT_EQ(api_refusal([&] { scenarios::normalize_model_relative_path(c.input); }),
                std::string("\u201c") + c.input + "\u201d isn't a file inside the model folder.");
    }
  }
  // The model and the stored uploads are separate folders. Each pair names the model's file first
  // and the stored file that takes its place second.
  test::TempDir model, stored;
  write_files(model.path(), {{"m.rvc", "old"}});
  write_files(stored.path(), {{"new.rvc", "new"}});
  // The result is the number of files replaced.
  EXPECT_EQ(scenarios::apply_replace_files(model.path(), stored.path(), {{"m.rvc", "new.rvc"}}), 1u);
  EXPECT_EQ(test::read_text(model / "m.rvc"), "new");
  // A replacement can't add a file: the target has to exist in the model already.
  EXPECT_EQ(api_refusal([&] {
              scenarios::apply_replace_files(model.path(), stored.path(), {{"x.rvc", "new.rvc"}});
            }),
            "The model has no file x.rvc to replace.");
  EXPECT_EQ(api_refusal([&] {
              scenarios::apply_replace_files(model.path(), stored.path(), {{"m.rvc", "gone.rvc"}});
            }),
            "The replacement for m.rvc is missing. Upload it again.");
  // Without a folder of stored uploads the whole edit is refused, with a message that differs from
  // the one for a single lost upload.
  EXPECT_EQ(api_refusal([&] {
              scenarios::apply_replace_files(model.path(), std::nullopt, {{"m.rvc", "new.rvc"}});
            }),
            "This scenario's replacement files aren't available.");
}

TEST(ReplaceFiles, UploadWarnings) {
  test::TempDir dir;
  write_files(dir.path(), {{"m.rvt", ":Data RAINFALL mm/d\n:Data TEMP_AVE C\n"}});
  // One day more than the upload holds: 3653 days from 1 January 2000 end on 31 December 2009, and
  // the 3654th is 1 January 2010. A single missing day must be enough for the warning.
  const scenarios::SimulationWindow window{*tabular::parse_cell_timestamp("2000-01-01"), 3654};
  const std::string upload = ":Data RAINFALL mm/d\n2000-01-01 00:00:00 1.0 3653\n";
  // The current file's :Data lines give its variables even though no values follow them. Warnings
  // inform and don't refuse, so both problems are listed in one answer.
  EXPECT_EQ(scenarios::check_replacement_file(dir / "m.rvt", upload, window, dir.path()),
            (std::vector<std::string>{"It doesn't have TEMP_AVE, which the current file provides.",
                                      "It covers 2000-01-01 to 2009-12-31, but the simulation runs 2000-01-01 to "
                                      "2010-01-01. Set the scenario's period inside its dates."}));
  // These two bytes aren't valid UTF-8. The text check ends the matter: no warnings about
  // variables or dates follow.
  EXPECT_EQ(scenarios::check_replacement_file(dir / "m.rvt", "\xff\xfe", std::nullopt, dir.path()),
            std::vector<std::string>{"It isn't a text file, so Raven can't read it as a .rvt file."});
  // The same bytes under a .nc name give no warning, since NetCDF is a binary format and isn't
  // expected to be text.
  EXPECT_TRUE(scenarios::check_replacement_file(dir / "rain.nc", "\xff\xfe", std::nullopt, dir.path()).empty());
  // The names come back in alphabetical order, not in that of the columns: PRECIP is the last
  // column but the first name.
  EXPECT_EQ(scenarios::forcing_variable_names(*model_text::read_rvt_text(
                ":MultiData\n:Parameters, TEMP_DAILY_MIN, TEMP_DAILY_MAX, PRECIP\n:EndMultiData\n", dir.path(), "m.rvt",
                dir.path())),
            (std::vector<std::string>{"PRECIP", "TEMP_DAILY_MAX", "TEMP_DAILY_MIN"}));
}

// The upload check reads the project's files only: a redirect of the upload
// that leads outside it (after "../" or a linked folder), and a current file
// behind a link to outside, are named as not read and their forcing is not
// used; the same files inside the project are read.
TEST(ReplaceFiles, UploadCheckReadsOnlyTheProjectsFiles) {
  test::TempDir dir;
  const fs::path project = dir / "project", model = project / "model";
  // A forcing file outside the project that would cover the window, and one
  // inside it that does not.
  write_files(dir / "shared", {{"wide.rvt", ":Data RAINFALL mm/d\n1990-01-01 00:00:00 1.0 20000\n:EndData\n"},
                               {"old.rvt", ":Data RAINFALL mm/d\n:Data TEMP_AVE C\n"}});
  write_files(model, {{"m.rvt", ":Data RAINFALL mm/d\n:Data TEMP_AVE C\n"},
                      {"short.rvt", ":Data RAINFALL mm/d\n2000-01-01 00:00:00 1.0 10\n:EndData\n"}});
  // The links are made after the files, and both lead from inside the model folder to shared/.
  // Their paths look harmless as text, so the check has to follow the link to see where it ends.
  fs::create_directory_symlink(dir / "shared", model / "linked");
  fs::create_symlink(dir / "shared/old.rvt", model / "elsewhere.rvt");
  // 2000 is a leap year, so 365 days from 1 January end on 30 December, the date in the warning
  // below.
  const scenarios::SimulationWindow window{*tabular::parse_cell_timestamp("2000-01-01"), 365};
  const std::string short_span =
      "It covers 2000-01-01 to 2000-01-10, but the simulation runs 2000-01-01 to 2000-12-30. Set the scenario's "
      "period inside its dates.";
  // The first two cases say nothing of TEMP_AVE: while a redirect was passed over, the upload's
  // list of variables is incomplete, and no variable is reported as missing. The last upload
  // covers the window with 366 values, and with the current file unread there is nothing to
  // compare it with.
  struct Case {
    const char* name;
    const char* target;
    std::string upload;
    std::vector<std::string> warnings;
  } cases[] = {
      {"parent folder passed over",
       "m.rvt",
       ":RedirectToFile ../../shared/wide.rvt\n:RedirectToFile short.rvt\n",
       {"../../shared/wide.rvt leads outside the project and was not read.", short_span}},
      {"linked folder passed over",
       "m.rvt",
       ":RedirectToFile linked/wide.rvt\n",
       {"linked/wide.rvt leads outside the project and was not read."}},
      // The upload's forcing is the redirected file's: RAINFALL alone.
      {"inside read",
       "m.rvt",
       ":RedirectToFile short.rvt\n",
       {"It doesn't have TEMP_AVE, which the current file provides.", short_span}},
      {"current file inside read",
       "m.rvt",
       ":Data RAINFALL mm/d\n:EndData\n:RedirectToFile short.rvt\n",
       {"It doesn't have TEMP_AVE, which the current file provides.", short_span}},
      {"current file behind a link to outside",
       "elsewhere.rvt",
       ":Data RAINFALL mm/d\n2000-01-01 00:00:00 1.0 366\n:EndData\n",
       {"The current elsewhere.rvt leads outside the project and was not read."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The project folder, not the model folder, is the limit here, so a link or "../" that stays
    // inside the project would be read.
    EXPECT_EQ(scenarios::check_replacement_file(model / c.target, c.upload, window, project), c.warnings);
  }
}

}  // namespace
}  // namespace qm::scenarios
