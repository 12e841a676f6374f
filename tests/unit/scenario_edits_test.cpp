// The scenario change description, the climate, land-use and parameter
// edits on small model folders, the order of an application, combination,
// stress grids and ensembles.
#include "services/scenarios/edits.hpp"

#include "services/model_runner.hpp"
#include "services/run_copy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "error.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm::scenarios {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

using test::api_refusal;
using test::write_files;

// The keys sent by a user are kept, and the derived ones are added beside them. Percentages are
// derived only when no land-use change is given yet; even an empty land_use_changes object stops
// it. A number too large for a double (1e400) adds nothing, an empty target is left out, and
// parameters that are no object become an empty one.
TEST(ScenarioParameters, Normalisation) {
  struct Case {
    const char* type;
    Json params;
    // For a sensitivity scenario the change is the middle of the range: 0.5 to 1.5 gives 1.0. An
    // end that can't be read takes its default, 0.8 below and 1.2 above, so null to "2" gives (0.8
    // + 2) / 2 = 1.4 and K2 gives 1.0. The 7 is no parameter name and is skipped. A mode that is
    // already set stays.
    Json expected;
  } cases[] = {
      {"land_use",
       {{"urbanization_percent", "12.5"}},
       {{"urbanization_percent", "12.5"},
        {"land_use_percent_changes", {{"urbanization", 12.5}, {"deforestation", 0.0}, {"agriculture", 0.0}}}}},
      {"land_use",
       {{"urbanization_percent", " 5"}, {"land_use_percent_changes", {{"x", 1}}}},
       {{"urbanization_percent", " 5"}, {"land_use_percent_changes", {{"x", 1}}}}},
      {"land_use", {{"urbanization_percent", "1e400"}}, {{"urbanization_percent", "1e400"}}},
      {"land_use",
       {{"urbanization_percent", 10}, {"urbanization_target", "CITY"}, {"agriculture_target", ""}},
       {{"urbanization_percent", 10},
        {"urbanization_target", "CITY"},
        {"agriculture_target", ""},
        {"land_use_percent_changes",
         {{"urbanization", 10.0}, {"deforestation", 0.0}, {"agriculture", 0.0}, {"urbanization_target", "CITY"}}}}},
      {"land_use",
       {{"land_use_changes", Json::object()}, {"deforestation_percent", 5}},
       {{"land_use_changes", Json::object()}, {"deforestation_percent", 5}}},
      {"parameter_sensitivity",
       {{"parameters", {"K1", 7, "K2"}}, {"ranges", {{"K1", {0.5, 1.5}}, {"K2", {"x"}}}}},
       {{"parameters", {"K1", 7, "K2"}},
        {"ranges", {{"K1", {0.5, 1.5}}, {"K2", {"x"}}}},
        {"parameter_changes", {{"K1", 1.0}, {"K2", 1.0}}},
        {"parameter_mode", "multiplier"}}},
      {"parameter_sensitivity",
       {{"parameters", {"K1"}}, {"ranges", {{"K1", {nullptr, "2"}}}}, {"parameter_mode", "absolute"}},
       {{"parameters", {"K1"}},
        {"ranges", {{"K1", {nullptr, "2"}}}},
        {"parameter_mode", "absolute"},
        {"parameter_changes", {{"K1", 1.4}}}}},
      {"parameters", "not an object", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // Comparing the text also checks the order of the keys and whether a number is written as 10
    // or 10.0, which a comparison of values would let pass.
    EXPECT_EQ(scenarios::normalize_scenario_parameters(c.type, c.params).dump(), c.expected.dump());
  }
}

// A yearly change given as text is ignored, while text inside a monthly list is read. A list
// without twelve entries gives way to the yearly value. Negative factors become 0, which still
// counts as a change.
TEST(ScenarioParameters, ClimateReading) {
  struct Case {
    Json params;
    // One month of each list stands for the rest: January for temperature and February for
    // precipitation. The different positions show whether a monthly entry lands in its own month.
    double january_t, february_p, pet;
    // The two flags differ in the last case: withdrawals leave the climate alone but change what
    // the model reads. A period, parameter values or an empty list of withdrawals don't count as
    // changed inputs. A factor within 1e-13 of 1 is neutral, yet a temperature change of 1e-300 is
    // not.
    bool neutral, changes_inputs;
  } cases[] = {
      {Json::object(), 0, 1, 1, true, false},
      {{{"temperature_delta", " 1.5"}}, 0, 1, 1, true, false},
      {{{"monthly_temperature_delta", {" 1.5 ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}, 1.5, 1, 1, false, true},
      {{{"monthly_temperature_delta", {1, 2}}, {"temperature_delta", 3}}, 3, 1, 1, false, true},
      // A negative yearly factor is clamped like a monthly one.
      {{{"precipitation_factor", -0.5}}, 0, 0, 1, false, true},
      {{{"monthly_precipitation_factor", {1, -0.5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}, 0, 0, 1, false, true},
      {{{"pet_factor", "abc"}}, 0, 1, 1, true, false},
      {{{"pet_factor", -2}}, 0, 1, 0, false, true},
      {{{"precipitation_factor", 1 + 1e-13}}, 0, 1 + 1e-13, 1, true, false},
      {{{"temperature_delta", 1e-300}}, 1e-300, 1, 1, false, true},
      {{{"parameter_values", {{"K", 1}}}, {"period_start", "2000-01-01"}, {"withdrawals", Json::array()}},
       0,
       1,
       1,
       true,
       false},
      {{{"withdrawals", {{{"subbasin", 1}, {"value", 1}}}}}, 0, 1, 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const scenarios::ClimateSpec s = scenarios::read_climate_spec(c.params);
    EXPECT_EQ(s.temperature[0], c.january_t);
    EXPECT_EQ(s.precipitation[1], c.february_p);
    EXPECT_EQ(s.pet, c.pet);
    EXPECT_EQ(scenarios::monthly_changes_are_neutral(s), c.neutral);
    EXPECT_EQ(scenarios::scenario_changes_inputs("custom", c.params), c.changes_inputs);
  }
}

TEST(ClimateEdit, ChangesOnlyTheValuesOfForcingSeries) {
  test::TempDir dir;
  // One file with everything the edit has to tell apart: a series that crosses a month, a blank
  // marker, observations, a table with a variable that must not change, uneven spacing, a comment
  // and a line of normals with one value too many.
  const std::string data =
      ":Data RAINFALL mm/d\r\n"
      "2001-01-30 00:00:00 1.0 4\r\n"
      "1.0 2.0 -1.2345 0\r\n"
      ":EndData\r\n"
      ":ObservationData HYDROGRAPH 1 m3/s\r\n2001-01-01 00:00:00 1 2\r\n5.0\r\n6.0\r\n:EndObservationData\r\n"
      ":MultiData\r\n"
      "2001/02/01 0:00:00 1.0 2\r\n"
      ":Parameters,TEMP_DAILY_MIN,PRECIP,SNOW_FRAC\r\n"
      ":Units,C,mm,frac\r\n"
      "\t1.5,3.0,0.5,\r\n"
      "  -1 , 2.0,   0.25 # note\r\n"
      ":EndMultiData\r\n"
      ":MonthlyAveTemperature 1 2 3 4 5 6 7 8 9 10 11 12 13\r\n"
      ":RedirectToFile a/b/c/d/far.txt";
  // deep.rvt is changed without any redirect to it, since .rvt files are also looked up in the
  // folders of the model down to a certain depth. far.txt is reached through its redirect alone,
  // and unreached.rvt lies too deep and is named by nobody.
  write_files(dir.path(), {{"m.rvt", data},
                           {"a/b/c/deep.rvt", ":Data PRECIP mm\n2001-01-01 1.0 1\n10\n:EndData\n"},
                           {"a/b/c/d/far.txt", ":Data TEMP_AVE C\n2001-01-01 1.0 1\n10\n:EndData\n"},
                           {"a/b/c/d/e/unreached.rvt", ":Data TEMP_AVE C\n2001-01-01 1.0 1\n10\n:EndData\n"},
                           {"other.rvt", ":Data SNOW_FRAC frac\n2001-01-01 1.0 1\n10\n:EndData\n"}});
  // The temperature change holds for the whole year, but the precipitation factor is 1.1 in
  // January and 0.9 in February, so each value's date decides its result.
  Json params{{"temperature_delta", 2}, {"monthly_precipitation_factor", {1.1, 0.9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}};
  // The nine values are three of RAINFALL (the 0 counts, the blank marker doesn't), four in the
  // table, and one each in deep.rvt and far.txt. The normals are counted apart, by line.
  EXPECT_EQ(scenarios::apply_scenario_changes(dir.path(), std::nullopt, "climate_change", params, std::nullopt),
            "9 forcing values adjusted, monthly temperature normals shifted too (1 line)");
  // RAINFALL starts on 30 January, so 1.0 and 2.0 take the January factor and become 1.1 and 2.2.
  // The table starts on 1 February: 3.0 × 0.9 = 2.7, and 1.5 + 2 = 3.5. Tabs, spaces, trailing
  // commas and the note stay in place. Twelve normals are shifted and the thirteenth value isn't.
  EXPECT_EQ(test::read_text(dir / "m.rvt"),
            ":Data RAINFALL mm/d\r\n"
            "2001-01-30 00:00:00 1.0 4\r\n"
            "1.1 2.2 -1.2345 0\r\n"
            ":EndData\r\n"
            ":ObservationData HYDROGRAPH 1 m3/s\r\n2001-01-01 00:00:00 1 2\r\n5.0\r\n6.0\r\n:EndObservationData\r\n"
            ":MultiData\r\n"
            "2001/02/01 0:00:00 1.0 2\r\n"
            ":Parameters,TEMP_DAILY_MIN,PRECIP,SNOW_FRAC\r\n"
            ":Units,C,mm,frac\r\n"
            "\t3.5,2.7,0.5,\r\n"
            "  1 , 1.8,   0.25 # note\r\n"
            ":EndMultiData\r\n"
            ":MonthlyAveTemperature 3 4 5 6 7 8 9 10 11 12 13 14 13\r\n"
            ":RedirectToFile a/b/c/d/far.txt\r\n");
  EXPECT_EQ(test::read_text(dir / "a/b/c/deep.rvt"), ":Data PRECIP mm\n2001-01-01 1.0 1\n11\n:EndData\n");
  EXPECT_EQ(test::read_text(dir / "a/b/c/d/far.txt"), ":Data TEMP_AVE C\n2001-01-01 1.0 1\n12\n:EndData\n");
  EXPECT_EQ(test::read_text(dir / "a/b/c/d/e/unreached.rvt"), ":Data TEMP_AVE C\n2001-01-01 1.0 1\n10\n:EndData\n");
  EXPECT_EQ(test::read_text(dir / "other.rvt"), ":Data SNOW_FRAC frac\n2001-01-01 1.0 1\n10\n:EndData\n");
}

// Forcing outside the model folder: an absolute name (how a run copy names
// a "../" redirect), a "../" name, a link to a file and a linked folder. The
// edited text goes to new files of the model folder that the redirects then
// name; nothing outside it is written.
TEST(ClimateEdit, ReadsForcingOutsideTheModelFolderAndWritesOnlyInsideIt) {
  test::TempDir ws;
  const fs::path model = ws / "model";
  // One value per file, so the count in the summary equals the number of files changed.
  const std::string temp10 = ":Data TEMP_AVE C\n2001-01-01 1.0 1\n10\n:EndData\n";
  const std::string notes = ":Data SNOW_FRAC frac\n2001-01-01 1.0 1\n10\n:EndData\n";
  write_files(ws.path(), {{"forcing/x.rvt", temp10},
                          {"forcing/rel.rvt", temp10},
                          {"forcing/y.rvt", temp10},
                          {"forcing/notes.rvt", notes},
                          {"linked_dir/z.rvt", temp10},
                          {"other/x.rvt", temp10}});
  // The absolute paths depend on the temporary folder, so they are built at run time and used
  // again in the expected text.
  const std::string abs_x = (ws / "forcing/x.rvt").string(), abs_notes = (ws / "forcing/notes.rvt").string();
  write_files(model,
              {{"m.rvt", ":RedirectToFile " + abs_x +
                             "\n:RedirectToFile ../forcing/rel.rvt\n"
                             ":RedirectToFile linked.rvt\n:RedirectToFile data/z.rvt\n:RedirectToFile ../other/x.rvt\n"
                             ":RedirectToFile " +
                             abs_notes + "\n"}});
  // A link to a file and a link to a folder: writing through either would change a file outside
  // the model, which is what the edit must avoid.
  fs::create_symlink(ws / "forcing/y.rvt", model / "linked.rvt");
  fs::create_directory_symlink(ws / "linked_dir", model / "data");
  // Takes the text of each regular file outside the model, by path. Entries that are links are
  // left out, so the linked files are counted once, under their real place.
  auto outside = [&] {
    Files out;
    for (const auto& e : fs::recursive_directory_iterator(ws.path()))
      if (!e.is_symlink() && e.is_regular_file() && !files::is_inside(model, e.path()))
        out[e.path().string()] = test::read_text(e.path());
    return out;
  };
  const Files before = outside();
  // Makes sure that the snapshot holds all six files. An empty one would equal an empty one
  // afterwards and prove nothing.
  ASSERT_EQ(before.size(), 6u);

  // Six redirects but five values: notes.rvt holds SNOW_FRAC, which a temperature change doesn't
  // touch.
  EXPECT_EQ(scenarios::apply_scenario_changes(model, std::nullopt, "climate_change", Json{{"temperature_delta", 2}},
                                              std::nullopt),
            "5 forcing values adjusted");
  EXPECT_EQ(outside(), before);
  // +2 °C on 10 °C in each file reached; the unchanged one keeps its redirect.
  const std::string temp12 = ":Data TEMP_AVE C\n2001-01-01 1.0 1\n12\n:EndData\n";
  // A new file takes the name used in the redirect, so the link gives linked.rvt and not y.rvt.
  // Two sources are called x.rvt; the second becomes x_2.rvt, since otherwise it would overwrite
  // the first.
  EXPECT_EQ(test::read_text(model / "m.rvt"),
            ":RedirectToFile scenario_forcing/x.rvt\n:RedirectToFile scenario_forcing/rel.rvt\n"
            ":RedirectToFile scenario_forcing/linked.rvt\n:RedirectToFile scenario_forcing/z.rvt\n"
            ":RedirectToFile scenario_forcing/x_2.rvt\n:RedirectToFile " +
                abs_notes + "\n");
  for (const char* name : {"x.rvt", "rel.rvt", "linked.rvt", "z.rvt", "x_2.rvt"})
    EXPECT_EQ(test::read_text(model / "scenario_forcing" / name), temp12) << name;
  // Exactly five files: the unchanged notes.rvt gets no copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(model / "scenario_forcing"), fs::directory_iterator()), 5);
  // The links remain links. Replacing them by files would alter parts of the model that the
  // scenario has no need to touch.
  EXPECT_TRUE(fs::is_symlink(model / "linked.rvt"));
  EXPECT_TRUE(fs::is_symlink(model / "data"));
}

// The .rvt that the .rvi names lies in a sub-folder: its redirect names a
// file beside it, as Raven reads it (from the .rvt's folder), and the same
// name in the model folder is left alone.
TEST(ClimateEdit, FollowsRedirectsFromTheFolderOfTheModelsRvt) {
  test::TempDir dir;
  const std::string temp10 = ":Data TEMP_AVE C\n2001-01-01 1.0 1\n10\n:EndData\n";
  // Both data files are equal and neither ends in .rvt, so only the way the redirect is resolved
  // decides which one changes. The name also holds a space and is followed by CRLF, and neither
  // may cut it short or become part of it.
  write_files(dir.path(), {{"m.rvi", ":StartDate 2001-01-01 00:00:00\r\n:rvt_Filename input/m.rvt\r\n"},
                           {"input/m.rvt", ":Gauge G\r\n  :RedirectToFile met data.txt\r\n:EndGauge\r\n"},
                           {"input/met data.txt", temp10},
                           {"met data.txt", temp10}});
  // The count is 1, not 2: the file of the same name in the model folder was not taken along.
  EXPECT_EQ(scenarios::apply_scenario_changes(dir.path(), std::nullopt, "climate_change",
                                              Json{{"temperature_delta", 2}}, std::nullopt),
            "1 forcing values adjusted");
  EXPECT_EQ(test::read_text(dir / "input/met data.txt"), ":Data TEMP_AVE C\n2001-01-01 1.0 1\n12\n:EndData\n");
  EXPECT_EQ(test::read_text(dir / "met data.txt"), temp10);
}

// When nothing can be modified, the message says which kind of forcing stood in the way. A change
// of zero gets a different refusal although the forcing could be edited, because the scenario
// itself is empty.
TEST(ClimateEdit, RefusalsNameTheForcingKind) {
  struct Case {
    Files files;
    Json params;
    const char* error;
  } cases[] = {
      {{{"m.rvt", ":Gauge G\n  :EnsimTimeSeries forcing.tb0\n:EndGauge\n"}, {"forcing.tb0", ""}},
       {{"temperature_delta", 1}},
       "No temperature or precipitation forcing was found in the .rvt files to modify (forcing read from .tb0 "
       "files through :EnsimTimeSeries isn't supported yet)."},
      {{{"m.rvt", ":GriddedForcing G\n:EndGriddedForcing\n"}},
       {{"temperature_delta", 1}},
       "No temperature or precipitation forcing was found in the .rvt files to modify (gridded/NetCDF forcing isn't "
       "supported yet)."},
      {{{"m.rvt", ":Data TEMP_AVE C\n2001-01-01 1.0 1\n10\n:EndData\n"}},
       {{"temperature_delta", 0}},
       "This scenario has no modifications to apply."},
      {{{"m.rvt", ""}}, Json::object(), "This scenario has no modifications to apply."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test::TempDir dir;
    write_files(dir.path(), c.files);
    // The type is climate_change in all the cases, so an empty set of parameters must be refused
    // here as well and not pass as a run without changes.
    EXPECT_EQ(api_refusal([&] {
                scenarios::apply_scenario_changes(dir.path(), std::nullopt, "climate_change", c.params, std::nullopt);
              }),
              c.error);
  }
}

// Land use on small models: .rvh tables with and without ID in :Attributes,
// comma and tab rows; the .rvp classes.
TEST(LandUseEdit, ReassignsHrus) {
  // PAVED and URBAN_B have no forest cover and are mostly impervious, and GRASS has neither. The
  // vegetation table lacks ROOFS on purpose: an HRU below uses it, though its name gives no kind.
  const std::string rvp_classes =
      ":LandUseClasses\n  :Attributes, IMPERM, FOREST_COV\n  :Units, frac, frac\n"
      "  FOREST, 0.0, 1.0\n  GRASS, 0.0, 0.0\n  PAVED, 0.8, 0.0\n  URBAN_B, 0.9, 0.0\n:EndLandUseClasses\n"
      ":VegetationClasses\n  :Attributes, MAX_HT\n  CONIFER, 20\n  GRASSES, 1\n  NONE, 0\n:EndVegetationClasses\n";
  // ID stands in :Attributes here, so header and rows line up column by column. The forest areas
  // add up to 100, which makes a percentage equal to an area. The last line has no line break.
  const std::string with_id =
      ":HRUs\r\n  :Attributes, ID, AREA, LAND_USE_CLASS, VEG_CLASS\r\n"
      "  1,  5.0, FOREST, CONIFER  # a\r\n"
      "  2,  5.0, FOREST, CONIFER\r\n"
      "  3, 10.0, FOREST, CONIFER\r\n"
      "  4, 80.0, FOREST, CONIFER\r\n"
      "  5,  1.0, PAVED, ROOFS\r\n"
      ":EndHRUs";
  // The same HRUs with ID missing from :Attributes. Each row still begins with its id, so the
  // columns lie one place further right than the header says, and vegetation comes before land
  // use.
  const std::string without_id =
      ":HRUs\n\t:Attributes\tAREA\tVEG_CLASS\tLAND_USE_CLASS\n"
      "\t1\t5.0\tCONIFER\tFOREST\n"
      "\t2\t5.0\tCONIFER\tFOREST\n"
      "\t3\t10.0\tCONIFER\tFOREST\n"
      "\t4\t80.0\tCONIFER\tFOREST\n"
      "\t5\t1.0\tROOFS\tPAVED\n"
      ":EndHRUs\n";
  // Whole HRUs are converted, never parts of one. The named target asks for 1 % of 100 units, and
  // the smallest step is HRU 1 with 5, so the summary reports the 5 % that was reached. No HRU
  // uses URBAN_B yet, so its vegetation can't be copied from one and becomes NONE. The explicit
  // mapping finds classes in any letter case and writes the target as the user spelled it.
  struct Case {
    const char* name;
    std::string rvh;
    Json changes, percents;
    const char* summary;
    std::vector<std::string> lines;  // the data rows afterwards
  } cases[] = {
      // 10 % of the convertible forest area is HRUs 1 and 2 (5 + 5 of 100);
      // PAVED is urban for its imperviousness, and the new urban HRUs take
      // the vegetation that the urban HRU already has (ROOFS, of no kind).
      {"share of the area",
       with_id,
       Json::object(),
       {{"urbanization", 10}},
       "2 HRUs reassigned (2 with a new vegetation class), urbanization converted 10 % of the convertible area",
       {"  1,  5.0, PAVED, ROOFS  # a", "  2,  5.0, PAVED, ROOFS", "  3, 10.0, FOREST, CONIFER",
        "  4, 80.0, FOREST, CONIFER", "  5,  1.0, PAVED, ROOFS"}},
      {"without ID, tabs",
       without_id,
       Json::object(),
       {{"urbanization", 10}},
       "2 HRUs reassigned (2 with a new vegetation class), urbanization converted 10 % of the convertible area",
       {"\t1\t5.0\tROOFS\tPAVED", "\t2\t5.0\tROOFS\tPAVED", "\t3\t10.0\tCONIFER\tFOREST", "\t4\t80.0\tCONIFER\tFOREST",
        "\t5\t1.0\tROOFS\tPAVED"}},
      {"named target",
       with_id,
       Json::object(),
       {{"urbanization", 1}, {"urbanization_target", "URBAN_B"}},
       "1 HRUs reassigned (1 with a new vegetation class), urbanization converted 5 % of the convertible area",
       {"  1,  5.0, URBAN_B, NONE  # a", "  2,  5.0, FOREST, CONIFER", "  3, 10.0, FOREST, CONIFER",
        "  4, 80.0, FOREST, CONIFER", "  5,  1.0, PAVED, ROOFS"}},
      {"explicit mapping",
       with_id,
       {{"forest", "Grass"}},
       Json::object(),
       "4 HRUs reassigned (4 with a new vegetation class)",
       {"  1,  5.0, Grass, GRASSES  # a", "  2,  5.0, Grass, GRASSES", "  3, 10.0, Grass, GRASSES",
        "  4, 80.0, Grass, GRASSES", "  5,  1.0, PAVED, ROOFS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    write_files(dir.path(), {{"m.rvh", c.rvh}, {"m.rvp", rvp_classes}});
    // Both kinds of change are passed in each case, one of them empty, so an empty object must
    // count as no change.
    const Json params{{"land_use_changes", c.changes}, {"land_use_percent_changes", c.percents}};
    EXPECT_EQ(scenarios::apply_scenario_changes(dir.path(), std::nullopt, "custom", params, std::nullopt), c.summary);
    const std::string text = test::read_text(dir / "m.rvh");
    // The expected text uses the line break of the input, so a file that changed its style would
    // fail.
    const std::string nl = c.rvh.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // Keeps the input up to the end of its :Attributes line. The rows and the end marker are then
    // added, which makes the comparison cover the whole file, header included.
    std::string expected = c.rvh.substr(0, c.rvh.find(nl, c.rvh.find(":Attributes")) + nl.size());
    for (auto& l : c.lines) expected += l + nl;
    // The end marker is followed by a line break even for the table that had none.
    expected += ":EndHRUs" + nl;
    EXPECT_EQ(text, expected);
  }
}

// Forest classes known only by their forest cover (names a forestry
// inventory uses): both sliders reach them with a chosen target.
TEST(LandUseEdit, KnowsForestByItsCover) {
  // The class names say nothing about forest to a program, and Crop and Open have no cover, so
  // FOREST_COV alone can mark the first four. The .rvp has no vegetation classes.
  const Files model = {
      {"m.rvi", ""},
      {"m.rvh",
       ":HRUs\n :Attributes AREA LAND_USE_CLASS VEG_CLASS\n 1 50.0 Con TREES\n 2 30.0 Dec TREES\n"
       " 3 20.0 Open LOW\n:EndHRUs\n"},
      {"m.rvp",
       ":LandUseClasses\n :Attributes IMPERM FOREST_COV\n :Units frac frac\n Con 0 1\n Dec 0 1\n Mix 0 1\n"
       " Spa 0 1\n Crop 0 0\n Open 0 0\n:EndLandUseClasses\n"}};
  test::TempDir dir;
  write_files(dir.path(), model);
  const auto kinds = scenarios::land_use_class_kinds(dir.path());
  // Checked first because the loop below reads four entries by index.
  ASSERT_EQ(kinds.size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(kinds[i].second, "forest") << kinds[i].first;
  // 50 % of the 80 forest units: HRU 1 (50) is the first to reach it.
  const Json params{{"land_use_percent_changes", {{"agriculture", 50}, {"agriculture_target", "Crop"}}}};
  const std::string summary =
      scenarios::apply_scenario_changes(dir.path(), std::nullopt, "custom", params, std::nullopt);
  // rfind with position 0 tests for a prefix. The rest of the summary, with its percentages,
  // doesn't matter here.
  EXPECT_EQ(summary.rfind("1 HRUs reassigned", 0), 0u) << summary;
  EXPECT_NE(test::read_text(dir / "m.rvh").find(" 1 50.0 Crop "), std::string::npos) << test::read_text(dir / "m.rvh");
  // The first edit changed the .rvh, so the model is written afresh; otherwise the second slider
  // would start with 30 units of forest instead of 80.
  write_files(dir.path(), model);
  // 30 % of 80 units is 24, and either forest HRU covers that alone, so one HRU is expected.
  const Json cut{{"land_use_percent_changes", {{"deforestation", 30}, {"deforestation_target", "Open"}}}};
  EXPECT_EQ(scenarios::apply_scenario_changes(dir.path(), std::nullopt, "custom", cut, std::nullopt)
                .rfind("1 HRUs reassigned", 0),
            0u);
}

// A class's name says its kind; its tree cover does not make farmland or
// wetland forest: deforestation converts the forest alone.
TEST(LandUseEdit, NamedClassesKeepTheirKindWhateverTheirCover) {
  // All classes but GRASS have tree cover above one half. ORCHARD_FARM has its kind in the second
  // part of its name. No HRU uses GRASS, which is there to be the target.
  const Files model = {{"m.rvi", ""},
                       {"m.rvh",
                        ":HRUs\n :Attributes AREA LAND_USE_CLASS VEG_CLASS\n 1 10.0 AGRICULTURE CROPS\n"
                        " 2 10.0 WETLAND TREES\n 3 10.0 FOREST TREES\n 4 10.0 ORCHARD_FARM TREES\n:EndHRUs\n"},
                       {"m.rvp",
                        ":LandUseClasses\n :Attributes IMPERM FOREST_COV\n :Units frac frac\n AGRICULTURE 0 0.6\n"
                        " WETLAND 0 0.8\n FOREST 0 1\n ORCHARD_FARM 0 0.7\n GRASS 0 0\n:EndLandUseClasses\n"}};
  test::TempDir dir;
  write_files(dir.path(), model);
  const std::map<std::string, std::string> expected = {{"AGRICULTURE", "agriculture"},
                                                       {"WETLAND", "water"},
                                                       {"FOREST", "forest"},
                                                       {"ORCHARD_FARM", "agriculture"},
                                                       {"GRASS", "grass"}};
  // at() throws for a class that isn't in the table, so an unexpected extra class fails the test
  // as well.
  for (const auto& [name, kind] : scenarios::land_use_class_kinds(dir.path()))
    EXPECT_EQ(kind, expected.at(name)) << name;
  // Even 100 % may convert one HRU alone: the other three have trees but aren't forest by name. No
  // target is given, so GRASS is found by its kind.
  const Json cut{{"land_use_percent_changes", {{"deforestation", 100}}}};
  EXPECT_EQ(scenarios::apply_scenario_changes(dir.path(), std::nullopt, "custom", cut, std::nullopt)
                .rfind("1 HRUs reassigned", 0),
            0u);
  // HRU 3 keeps TREES, since this .rvp defines no vegetation classes from which a new one could be
  // chosen.
  EXPECT_EQ(test::read_text(dir / "m.rvh"),
            ":HRUs\n :Attributes AREA LAND_USE_CLASS VEG_CLASS\n 1 10.0 AGRICULTURE CROPS\n 2 10.0 WETLAND TREES\n"
            " 3 10.0 GRASS TREES\n 4 10.0 ORCHARD_FARM TREES\n:EndHRUs\n");
}

TEST(LandUseEdit, Refusals) {
  // A model with forest and urban classes and nothing like grass, so a change that has to end in
  // open land finds no target.
  const Files model = {{"m.rvh", ":HRUs\n :Attributes AREA LAND_USE_CLASS\n 1 1.0 FOREST\n:EndHRUs\n"},
                       {"m.rvp", ":LandUseClasses\n FOREST\n URBAN\n:EndLandUseClasses\n"}};
  // Targets are checked against :LandUseClasses, and the message lists the classes there are. An
  // unknown source class isn't reported that way: GRASS to URBAN is refused because no HRU was
  // affected.
  struct Case {
    Json params;
    const char* error;
  } cases[] = {
      {{{"land_use_changes", {{"FOREST", "PAVED"}}}},
       "Land-use class PAVED isn't defined in the model's :LandUseClasses (FOREST, URBAN)."},
      {{{"land_use_percent_changes", {{"urbanization", 5}, {"urbanization_target", "DENSE"}}}},
       "Land-use class DENSE isn't defined in the model's :LandUseClasses (FOREST, URBAN)."},
      // Deforestation takes a target of the user's choice: one has to be picked.
      {{{"land_use_percent_changes", {{"deforestation", 50}}}},
       "No land-use class of this model is recognised as grass/open by its name, so deforestation needs a target: "
       "pick the class it converts to under Target class. Defined classes: FOREST, URBAN."},
      // A reduction has no target to pick: the model needs the class.
      {{{"land_use_percent_changes", {{"agriculture", -50}}}},
       "This model has no grass/open land-use class, so agriculture reduction can't be applied. Add one to "
       ":LandUseClasses (with its parameters) in the .rvp first. Defined classes: FOREST, URBAN."},
      {{{"land_use_changes", {{"GRASS", "URBAN"}}}},
       "The land-use change didn't affect any HRU (no matching land-use classes in the .rvh)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test::TempDir dir;
    write_files(dir.path(), model);
    EXPECT_EQ(api_refusal([&] {
                scenarios::apply_scenario_changes(dir.path(), std::nullopt, "custom", c.params, std::nullopt);
              }),
              c.error);
    // Each refusal has to come before the write, so the .rvh is still the original text.
    EXPECT_EQ(test::read_text(dir / "m.rvh"), model.at("m.rvh"));
  }
}

TEST(ParameterEdit, SetsAndScalesInsideTheirTables) {
  // The end line :EndSnowParams doesn't repeat the name of its list, and the survey points are
  // rows of numbers that look like parameter values. The edit must stop at the right line and
  // leave the profile alone.
  const std::string rvp =
      ":SnowParameterList\n :Parameters, MELT_FACTOR, REFREEZE\n [DEFAULT], 2.0, 0.5\n:EndSnowParams\n"
      ":ChannelProfile C1\n :SurveyPoints\n  0 2.0\n  2 0.5\n :EndSurveyPoints\n:EndChannelProfile\n"
      ":GlobalParameter HBV_BETA 2";
  // Names match in any letter case: melt_factor scales MELT_FACTOR from 2.0 to 3, written without
  // a decimal point. A factor of 1 is no error but a summary of its own. One unknown name refuses
  // the whole change, even with a valid parameter beside it.
  struct Case {
    Json params;
    const char* summary;  // or the refusal
    const char* rvp;      // the file afterwards
  } cases[] = {
      {{{"parameter_changes", {{"melt_factor", 1.5}}}, {"parameter_mode", "multiplier"}},
       "1 parameter value changed",
       ":SnowParameterList\n :Parameters, MELT_FACTOR, REFREEZE\n [DEFAULT], 3, 0.5\n:EndSnowParams\n"
       ":ChannelProfile C1\n :SurveyPoints\n  0 2.0\n  2 0.5\n :EndSurveyPoints\n:EndChannelProfile\n"
       ":GlobalParameter HBV_BETA 2\n"},
      {{{"parameter_changes", {{"HBV_BETA", 1.1}}}}, "1 parameter value changed", nullptr},
      {{{"parameter_changes", {{"HBV_BETA", 1}}}, {"parameter_mode", "multiplier"}},
       "parameters already at these values",
       nullptr},
      {{{"parameter_values", {{"HBV_BETA", 3}, {"NOT_A_PARAM", 1}}}},
       "Parameter(s) not found in the model: NOT_A_PARAM",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    test::TempDir dir;
    write_files(dir.path(), {{"m.rvp", rvp}});
    std::string got;
    // A summary and a refusal both end up in the same string, so one table can hold both kinds of
    // case.
    try {
      got = scenarios::apply_scenario_changes(dir.path(), std::nullopt, "parameters", c.params, std::nullopt);
    } catch (const ApiError& e) {
      got = e.text();
      // A refused change writes nothing, not even the HBV_BETA value that would have been valid.
      EXPECT_EQ(test::read_text(dir / "m.rvp"), rvp);
    }
    EXPECT_EQ(got, c.summary);
    // A null text means that the case checks the summary alone.
    if (c.rvp) EXPECT_EQ(test::read_text(dir / "m.rvp"), c.rvp);
  }
  test::TempDir empty;
  // Without any .rvp the edit is refused at once, whatever the parameter is called.
  EXPECT_EQ(api_refusal([&] {
              scenarios::apply_rvp_parameter_changes(empty.path(), std::nullopt, Json{{"K", 1}}, "absolute");
            }),
            "No .rvp file found");
}

// Raven's blank marker -1.2345 means the class has no value: no parameter
// write of a scenario (absolute, multiplier, a stored parameter set, a named
// class) gives it one; the real cells are written as calibration's accept
// writes them. Counts by hand: HBV_BETA has 3 real cells of 5.
TEST(ParameterEdit, BlankCellsKeepTheirMarker) {
  // HBV_BETA is blank for [DEFAULT] and CLAY, and CLAY is blank in both columns. FIELD_CAPACITY
  // isn't named by the cases below, so its column must come out unchanged.
  const std::string rvp =
      ":SoilParameterList\n :Parameters, HBV_BETA, FIELD_CAPACITY\n :Units, none, none\n"
      " [DEFAULT], -1.2345, 0.3\n SAND, 1.5, -1.2345\n CLAY, -1.2345, -1.2345\n LOAM, 2.5, 0.4\n"
      " PEAT, 3.5, 0.5\n:EndSoilParameterList\n";
  // Fills in the three real HBV_BETA cells and keeps the rest of the table fixed, blanks included.
  // An edit that filled a blank would differ from this text.
  auto with = [&](const char* sand, const char* loam, const char* peat) {
    return ":SoilParameterList\n :Parameters, HBV_BETA, FIELD_CAPACITY\n :Units, none, none\n"
           " [DEFAULT], -1.2345, 0.3\n SAND, " +
           std::string(sand) + ", -1.2345\n CLAY, -1.2345, -1.2345\n LOAM, " + loam + ", 0.4\n PEAT, " + peat +
           ", 0.5\n:EndSoilParameterList\n";
  };
  // Doubling gives 1.5 to 3, 2.5 to 5 and 3.5 to 7. A blank treated as a number would become
  // -2.469 and raise the count to 5. HBV_BETA::CLAY names a single class whose cell is blank, so
  // there is nothing to write, and that is no refusal.
  struct Case {
    Json params;
    const char* summary;
    std::string rvp;
  } cases[] = {
      {{{"parameter_changes", {{"HBV_BETA", 2}}}, {"parameter_mode", "absolute"}},
       "3 parameter values changed",
       with("2", "2", "2")},
      {{{"parameter_values", {{"HBV_BETA", 2}}}}, "3 parameter values changed", with("2", "2", "2")},
      {{{"parameter_changes", {{"HBV_BETA", 2}}}, {"parameter_mode", "multiplier"}},
       "3 parameter values changed",
       with("3", "5", "7")},
      {{{"parameter_values", {{"HBV_BETA::CLAY", 2}}}}, "parameters already at these values", rvp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    test::TempDir dir;
    write_files(dir.path(), {{"m.rvp", rvp}});
    EXPECT_EQ(scenarios::apply_scenario_changes(dir.path(), std::nullopt, "parameters", c.params, std::nullopt),
              c.summary);
    EXPECT_EQ(test::read_text(dir / "m.rvp"), c.rvp);
  }
}

TEST(ApplyScenario, NotesInOrderAndChangedFiles) {
  // Two folders with the same files: the edit runs in the copy, and the untouched model is what it
  // is compared with afterwards.
  test::TempDir model, copy;
  const Files files = {{"m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 30\n"},
                       {"m.rvt", ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 40\n1 2 3 4 5 6 7 8 9 10\n:EndData\n"},
                       {"m.rvp", ":GlobalParameter HBV_BETA 2\n"},
                       {"m.rvh", ":SubBasins\n 1 A -1 NONE _AUTO 1\n:EndSubBasins\n"},
                       {"a/b/c/d/x.rvt", "old"}};
  write_files(model.path(), files);
  write_files(copy.path(), files);
  // A difference that the listing must not show, four folders down. It sets the depth at which the
  // comparison stops.
  test::write_text(copy / "a/b/c/d/x.rvt", "changed too deep to be listed");
  // Four kinds of change at once. The new period lies inside the 40 days that the temperature
  // series announces, so the forcing check lets it pass.
  const Json params{{"temperature_delta", 1},
                    {"period_start", "2000-01-02"},
                    {"period_end", "2000-01-11"},
                    {"parameter_values", {{"HBV_BETA", 3}}},
                    {"withdrawals", {{{"subbasin", "1"}, {"value", 1}}}}};
  // The notes follow the order of the steps: period, forcing, parameters, water use. The order
  // matters, because the water-use series is written over the period found in the .rvi and so has
  // to come after the new one. Ten values are counted, those present in the file, not the 40 of
  // its header.
  EXPECT_EQ(scenarios::apply_scenario_changes(copy.path(), std::string("m.rvi"), "custom", params, std::nullopt),
            "period 2000-01-02 to 2000-01-11, 10 forcing values adjusted, 1 parameter value changed, 1 withdrawal "
            "added");
  auto changed = scenarios::changed_model_files(model.path(), copy.path());
  std::set<std::string> names;
  // generic_string writes the paths with forward slashes on each platform, and the set removes any
  // dependence on the order of the listing.
  for (auto& p : changed) names.insert(p.generic_string());
  // A file new in the copy counts as changed, like the water-use series here. The .rvh was read
  // for the subbasins but not written, so it is absent.
  EXPECT_EQ(names, (std::set<std::string>{"m.rvi", "m.rvt", "m.rvp", "scenario_water_use.rvt"}));
  EXPECT_EQ(scenarios::line_count_text(1), "1 line");
  EXPECT_EQ(scenarios::line_count_text(3), "3 lines");
}

// A model whose forcing lies beside its folder: the run copy names it by
// absolute path, which is the copy's way of reading the same file, not a
// change of the scenario. A parameter-only or period-only scenario changes
// the .rvp or the .rvi alone.
TEST(ApplyScenario, TheRunCopysOwnRewriteIsNoChange) {
  // Two scenarios, each with the one file that it may change. Both leave the .rvt alone, so any
  // .rvt in the result would come from the copying.
  for (const auto& [params, changed] :
       {std::pair{Json{{"parameter_values", {{"HBV_BETA", 3}}}}, "m.rvp"},
        std::pair{Json{{"period_start", "2000-01-02"}, {"period_end", "2000-01-11"}}, "m.rvi"}}) {
    SCOPED_TRACE(changed);
    test::TempDir root;
    write_files(root.path(), {{"model/m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 30\n"},
                              {"model/m.rvt", ":RedirectToFile ../data/forcing.rvt\r\n:RedirectToFile obs.rvt\r\n"},
                              {"model/obs.rvt", "# none\n"},
                              {"model/m.rvp", ":GlobalParameter HBV_BETA 2\n"},
                              {"data/forcing.rvt",
                               ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 30\n"
                               "1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10\n"
                               ":EndData\n"}});
    // Makes the copy as a real run does. The forcing lies outside model/, so its relative redirect
    // wouldn't lead to it from the copy.
    const auto [copy, output] = prepare_run_folder(root / "model", root / "run");
    // The premise of the test: the copy's .rvt does differ from the model's. Were they equal, the
    // check at the end would pass without showing anything.
    ASSERT_NE(test::read_text(copy / "m.rvt"), test::read_text(root / "model/m.rvt"));  // made absolute
    scenarios::apply_scenario_changes(copy, std::string("m.rvi"), "custom", params, std::nullopt);
    std::set<std::string> names;
    // The comparison has to see through the absolute name in m.rvt and still report the file that
    // the scenario edited.
    for (auto& p : scenarios::changed_model_files(root / "model", copy)) names.insert(p.generic_string());
    EXPECT_EQ(names, std::set<std::string>{changed});
  }
}

// What the run copy made absolute goes back to the model's own names, line by
// line, whatever an edit changed beside it.
TEST(ApplyScenario, RunCopyNamesAreRestoredToTheModelsOwn) {
  // The test doesn't create this folder. Both functions take the text and the folder, from which
  // "../data/f.rvt" becomes /projects/a/data/f.rvt.
  const fs::path model = "/projects/a/model";
  // The absolute form can't be undone by its looks alone: in the last case the model writes an
  // absolute name itself, in the same folder as one that the copy made. The original line has to
  // decide, and it also returns spellings such as "../data/./forcing.rvt" that resolving had lost.
  struct Case {
    const char* original;
    const char* edit_from;  // a change of the copy after it was made ("" none)
    const char* edit_to;
    const char* restored;
  } cases[] = {
      // Round trip, CRLF and the name as spelled.
      {":RedirectToFile ../data/./forcing.rvt\r\n:RedirectToFile obs.rvt\r\n", "", "",
       ":RedirectToFile ../data/./forcing.rvt\r\n:RedirectToFile obs.rvt\r\n"},
      // Every command that names a file, and a comment that is left alone.
      {"# ../data/x.nc\n:FileNameNC ../data/x.nc\n:Interpolation INTERP_FROM_FILE ../data/w.txt\n", "", "",
       "# ../data/x.nc\n:FileNameNC ../data/x.nc\n:Interpolation INTERP_FROM_FILE ../data/w.txt\n"},
      // An edit of another line stays; so does an edit that names another file.
      {":RedirectToFile ../data/f.rvt\n:RedirectToFile ../data/t.rvt\n:Data\n1\n", "1\n", "3\n",
       ":RedirectToFile ../data/f.rvt\n:RedirectToFile ../data/t.rvt\n:Data\n3\n"},
      {":RedirectToFile ../data/f.rvt\n:RedirectToFile ../data/t.rvt\n", "/projects/a/data/t.rvt",
       "scenario_forcing/t.rvt", ":RedirectToFile ../data/f.rvt\n:RedirectToFile scenario_forcing/t.rvt\n"},
      // An absolute name the model itself writes stays absolute.
      {":RedirectToFile /projects/a/data/f.rvt\n:RedirectToFile ../data/g.rvt\n", "", "",
       ":RedirectToFile /projects/a/data/f.rvt\n:RedirectToFile ../data/g.rvt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original);
    std::string copy = run_copy_text(c.original, model);
    EXPECT_NE(copy, c.original);  // the copy names the outside files by absolute path
    // Plays the part of a scenario edit between copying and restoring. The text to be replaced
    // must be present, or the case would test the plain round trip without notice.
    if (*c.edit_from) {
      const auto at = copy.find(c.edit_from);
      ASSERT_NE(at, std::string::npos) << copy;
      copy.replace(at, std::strlen(c.edit_from), c.edit_to);
    }
    // The copy's text comes first and the model's second. Edits are taken from the former, names
    // from the latter.
    EXPECT_EQ(run_copy_names_restored(copy, c.original, model), c.restored);
  }
  // Without names that leave the folder the copy is kept as it is.
  EXPECT_EQ(run_copy_names_restored(":RedirectToFile /x/f.rvt\n", ":RedirectToFile f.rvt\n", model),
            ":RedirectToFile /x/f.rvt\n");
}

// Temperature changes add up (1.5 + 0.5 = 2.0), while precipitation factors and multipliers
// multiply (1.25 × 2 = 2.5 and 1.5 × 2 = 3.0). Where two scenarios can't both hold, the
// combination is refused and the message names the conflict, so no source silently wins over
// another.
TEST(CombineScenarios, ComposesOrRefuses) {
  // +1 and -1 °C cancel out, and what remains, such as years or the marks of a stress test or
  // ensemble, doesn't change a model, so the result is refused as empty. Equal periods are no
  // conflict: A and B agree, and C is the one that differs. Subbasin 12 and "12" are the same
  // place.
  struct Case {
    std::vector<scenarios::CombineSource> sources;
    const char* expected;  // the combined object, or the refusal
  } cases[] = {
      {{{"A", "climate_change", {{"temperature_delta", 1.5}, {"precipitation_factor", 1.25}}},
        {"B", "climate_change", {{"temperature_delta", 0.5}, {"precipitation_factor", 2}}}},
       R"({"temperature_delta":2.0,"precipitation_factor":2.5,"combined_from":["A","B"]})"},
      {{{"A", "climate_change", {{"temperature_delta", 1}, {"start_year", 2040}, {"end_year", 2070}}},
        {"B", "climate_change", {{"temperature_delta", -1}}}},
       "These scenarios don't change anything together."},
      {{{"A", "land_use", {{"land_use_percent_changes", {{"urbanization", 5}}}}},
        {"B", "land_use", {{"land_use_changes", {{"X", "Y"}}}}}},
       "\u201cA\u201d and \u201cB\u201d both change land use. Combine at most one land-use scenario."},
      {{{"A", "custom", {{"period_start", "2000-01-01"}, {"period_end", "2000-12-31"}}},
        {"B", "custom", {{"period_start", "2000-01-01"}, {"period_end", "2000-12-31"}}},
        {"C", "custom", {{"period_start", "2001-01-01"}, {"period_end", "2001-12-31"}}}},
       "\u201cB\u201d and \u201cC\u201d set different simulation periods."},
      {{{"A", "custom", {{"replace_files", {{{"target", "model.rvt"}, {"file", "a"}}}}}},
        {"B", "custom", {{"replace_files", {{{"target", "model.rvt"}, {"file", "b"}}}}}}},
       "Two of these scenarios replace model.rvt. Keep one."},
      {{{"A", "water_use", {{"minimum_flows", {{{"subbasin", 12}, {"value", 1}}}}}},
        {"B", "water_use", {{"minimum_flows", {{{"subbasin", "12"}, {"value", 2}}}}}}},
       "Two of these scenarios set a minimum flow at subbasin 12. Keep one."},
      {{{"A", "parameters", {{"parameter_changes", {{"K", 1.5}}}, {"parameter_mode", "multiplier"}}},
        {"B", "parameters", {{"parameter_changes", {{"K", 2}}}, {"parameter_mode", "multiplier"}}}},
       R"({"parameter_changes":{"K":3.0},"parameter_mode":"multiplier","combined_from":["A","B"]})"},
      {{{"A", "parameters", {{"parameter_values", {{"K", 2}}}}},
        {"B", "parameters", {{"parameter_changes", {{"K", 2}}}, {"parameter_mode", "multiplier"}}}},
       "K is set to a value in \u201cA\u201d and scaled in \u201cB\u201d. Combine scenarios that change it one way."},
      {{{"A", "parameters", {{"parameter_values", {{"K", 1}}}}},
        {"B", "parameters", {{"parameter_values", {{"K", 1.0}}}}}},
       "\u201cA\u201d and \u201cB\u201d set K to different values."},
      {{{"A", "custom", {{"stress_group", "g"}, {"member_index", 1}}}, {"B", "custom", Json::object()}},
       "These scenarios don't change anything together."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string got;
    // Successful combinations and refusals are compared as one string; the former as JSON text, so
    // the order of the keys and combined_from are checked too.
    try {
      got = json::dump(scenarios::combine_scenario_parameters(c.sources));
    } catch (const ApiError& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The combination of 0 °C and factor 1 is the model as it stands and makes no member: 5 × 5 gives
// 24, and a grid of that single point gives none. Text that reads as a number is used, while
// "abc", true and null are dropped, which leaves 2 × 2 = 4.
TEST(StressGrid, ValidatesAndExpands) {
  // Values are rounded before the limits apply: 10.00004 and 0.29996 pass as 10 and 0.3, but
  // 10.0001 is refused. The axes are sorted, so 0.004 comes first although it was given second.
  // Its label is "+0", unlike the "0" of no change at all, since the label has fewer decimals than
  // the value.
  struct Case {
    Json grid;
    const char* error;
    std::size_t members;
    const char* first_label;
    const char* last_label;
  } cases[] = {
      {{{"temperature_deltas", {0, 1, 2, 3, 4}}, {"precipitation_factors", {0.8, 0.9, 1, 1.1, 1.2}}},
       "",
       24,
       "0 \u00b0C, \u221220 % precipitation",
       "+4 \u00b0C, +20 % precipitation"},
      {{{"temperature_deltas", {" 1.5 ", "2", "abc", true, nullptr}}, {"precipitation_factors", {0.9, 1.1}}},
       "",
       4,
       "+1.5 \u00b0C, \u221210 % precipitation",
       "+2 \u00b0C, +10 % precipitation"},
      {{{"temperature_deltas", {0}}, {"precipitation_factors", {1}}}, "", 0, "", ""},
      {{{"temperature_deltas", {10.00004, 0.004}}, {"precipitation_factors", {0.29996}}},
       "",
       2,
       "+0 \u00b0C, \u221270 % precipitation",
       "+10 \u00b0C, \u221270 % precipitation"},
      {Json::object(), "A stress test needs at least one temperature change and one precipitation factor.", 0, "", ""},
      {{{"temperature_deltas", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"precipitation_factors", {1}}},
       "A stress test takes up to 9 values on each axis.",
       0,
       "",
       ""},
      {{{"temperature_deltas", {10.0001}}, {"precipitation_factors", {1}}},
       "Temperature changes should be between \u221210 \u00b0C and +10 \u00b0C.",
       0,
       "",
       ""},
      {{{"temperature_deltas", {1}}, {"precipitation_factors", {3.1}}},
       "Precipitation factors should be between 0.3 and 3.",
       0,
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid.dump());
    // The two extra keys have different fates: start_year describes the scenario and goes to each
    // member, while the monthly list would compete with the member's own temperature change and is
    // left out.
    const Json params{{"stress_grid", c.grid}, {"start_year", 2040}, {"monthly_temperature_delta", Json::array()}};
    // Declared outside the lambda, so that a grid which passes the check can be used after it.
    std::optional<scenarios::StressGrid> grid;
    EXPECT_EQ(api_refusal([&] { grid = scenarios::validate_stress_grid(params); }), c.error);
    // A refused grid leaves the optional empty, and there is nothing to expand.
    if (*c.error) continue;
    ASSERT_TRUE(grid.has_value());
    auto members = scenarios::expand_stress_test(params, *grid, "g1", "Heat");
    ASSERT_EQ(members.size(), c.members);
    // The grid with no members ends here, because front() and back() need at least one.
    if (members.empty()) continue;
    EXPECT_EQ(members.front().label, c.first_label);
    EXPECT_EQ(members.back().label, c.last_label);
    const Json& p = members.front().parameters;
    std::vector<std::string> keys;
    for (auto& [k, v] : p.items()) keys.push_back(k);
    // A member has its own two changes first, then what it takes over from the scenario, then the
    // group's data with both axes, so that the whole grid can be known from any one member.
    // Neither stress_grid nor the monthly list is among the keys.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"temperature_delta", "precipitation_factor", "start_year", "stress_group",
                                        "stress_name", "stress_temperature_deltas", "stress_precipitation_factors"}));
  }
  // A null grid means that this is no stress test. It gives no value and no refusal, unlike the
  // empty grid above.
  EXPECT_FALSE(scenarios::validate_stress_grid(Json{{"stress_grid", nullptr}}).has_value());
}

TEST(Ensemble, LatinHypercubeMembers) {
  // The base is untidy on purpose: the 3 is no parameter name, the range of A is given from high
  // to low, and the lower end of B can't be read and becomes 0.8.
  const Json base{{"parameters", {"A", "B", 3}}, {"ranges", {{"A", {1.2, 0.8}}, {"B", {"a", 1.5}}}}};
  // The number of members is held between 2 and 20, and a fraction is cut off, so 2.9 gives 2. The
  // text "12" is read, but with a space in front it falls back to the default of 8, like any other
  // text that is no number.
  struct Case {
    Json samples;
    std::size_t n;
  } cases[] = {{nullptr, 8}, {0, 2}, {-5, 2}, {2.9, 2}, {50, 20}, {"12", 12}, {" 12", 8}, {"x", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples.dump());
    Json p = base;
    // Null stands for a request without the key, which has to give the default.
    if (!c.samples.is_null()) p["num_samples"] = c.samples;
    EXPECT_EQ(scenarios::ensemble_members(p).size(), c.n);
  }
  Json p = base;
  p["num_samples"] = 10;
  p["ensemble_group"] = "g1";
  auto members = scenarios::ensemble_members(p);
  ASSERT_EQ(members.size(), 10u);
  // A Latin hypercube divides each range into as many equal parts as there are members and draws
  // one value from each. The sets collect the parts that were hit, separately for each parameter.
  std::set<int> strata_a, strata_b;
  for (std::size_t m = 0; m < members.size(); ++m) {
    const Json& x = members[m];
    // Members are numbered from 1, not from 0.
    EXPECT_EQ(x["member_index"], m + 1);
    EXPECT_EQ(x["ensemble_group"], "g1");
    EXPECT_EQ(x["parameter_mode"], "multiplier");
    const double a = x["parameter_changes"]["A"].get<double>(), b = x["parameter_changes"]["B"].get<double>();
    // Turns a value into the number of its part, 0 to 9. A runs from 0.8 to 1.2 once its ends are
    // put in order, so 0.95 gives 0.15 / 0.4 × 10 = 3.75, part 3. For B the width is 1.5 - 0.8 =
    // 0.7. The test needs no fixed random values, as it looks at the parts alone.
    strata_a.insert(static_cast<int>(std::floor((a - 0.8) / 0.4 * 10)));
    strata_b.insert(static_cast<int>(std::floor((b - 0.8) / 0.7 * 10)));
  }
  EXPECT_EQ(strata_a.size(), 10u);  // one value in each stratum
  EXPECT_EQ(strata_b.size(), 10u);
  EXPECT_TRUE(scenarios::needs_ensemble_expansion(base));
  // member_index marks a scenario that is itself a member. Without this check, each member would
  // be expanded into an ensemble again.
  EXPECT_FALSE(scenarios::needs_ensemble_expansion(
      Json{{"parameters", {"A"}}, {"ranges", {{"A", {1, 2}}}}, {"member_index", 1}}));
  // The range belongs to B, but the parameter is A. With no parameter that has a range there is
  // nothing to vary, and the result is empty, not a set of equal members.
  EXPECT_TRUE(scenarios::ensemble_members(Json{{"parameters", {"A"}}, {"ranges", {{"B", {1, 2}}}}}).empty());
}

}  // namespace
}  // namespace qm::scenarios
