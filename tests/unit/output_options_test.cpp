/*
 * Checks how preset outputs are switched on and off in a model's .rvi text, at two levels. The
 * pure functions read the enabled option ids from a text and rewrite it to match a wanted set of
 * ids; the helpers here build that set from what the text already enables. The fixture at the end
 * runs apply_output_preset against a model folder opened in a project store and reads the file
 * back from disk. The levels differ in one rule: a rewrite to a set without the preset's ids drops
 * the model's own outputs too, while apply_output_preset must give them back.
 */
#include "services/output_options.hpp"
#include "services/output_options/encoding.hpp"

#include <gtest/gtest.h>

#include "services/project_store.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The reader reports these three ids for every text, even an empty one, so each expected or wanted
// set needs them. Ids already in the set are not doubled.
std::set<std::string> with_standard(std::set<std::string> ids) {
  ids.insert({"standard_hydrographs", "standard_watershed_storage", "standard_diagnostics"});
  return ids;
}

// Starts from the ids the text already enables, because a rewrite drops the outputs missing from
// its set. An unknown preset id adds nothing and gives that starting set back.
std::set<std::string> preset_on(std::string_view text, std::string_view preset_id) {
  auto ids = output_options::enabled_output_option_ids(text);
  for (const auto& p : output_options::output_presets())
    if (p.id == preset_id)
      for (auto id : p.option_ids) ids.insert(std::string(id));
  return ids;
}

// Takes out each id of the preset, whether the preset added it or the model had it before. A text
// with its own PET line therefore loses custom_pet when watershed_forcings goes off this way.
std::set<std::string> preset_off(std::string_view text, std::string_view preset_id) {
  auto ids = output_options::enabled_output_option_ids(text);
  for (const auto& p : output_options::output_presets())
    if (p.id == preset_id)
      for (auto id : p.option_ids) ids.erase(std::string(id));
  return ids;
}

TEST(OutputOptions, CatalogueAndPresets) {
  const auto& c = output_options::output_option_catalogue();
  // Asserted rather than expected, since the lines below index up to c[10] and a shorter catalogue
  // would be read past its end.
  ASSERT_EQ(c.size(), 11u);
  EXPECT_EQ(c[10].id, "custom_melt");
  EXPECT_EQ(c[10].rvi_line(), ":CustomOutput DAILY AVERAGE POTENTIAL_MELT ENTIRE_WATERSHED");
  EXPECT_EQ(c[3].rvi_line(), ":WriteForcingFunctions");
  Json presets = output_options::output_presets_json();
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[2]["option_ids"],
            Json::parse(R"(["flag_write_forcing_functions","custom_precip","custom_pet","custom_melt"])"));
}

TEST(OutputOptions, EnabledIdsFromTheRvi) {
  // A custom output is recognised by its third word alone, in either letter case: MONTHLY MAXIMUM
  // snow BY_HRU counts as custom_snow just as DAILY AVERAGE SNOW does, and a line that ends before
  // that word enables nothing. Leading blanks, CRLF and a missing last newline do not matter. The
  // flag for NetCDF is also found when its command carries a suffix, as in :WriteNetcdfFormatX.
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"", {}},
      {":CustomOutput MONTHLY MAXIMUM snow BY_HRU\n", {"custom_snow"}},
      {":CustomOutput DAILY AVERAGE SNOW\n", {"custom_snow"}},
      {":CustomOutput DAILY AVERAGE\n", {}},
      {"  :WriteForcingFunctions\r\n:WriteNetcdfFormatX\n", {"flag_write_forcing_functions", "flag_write_netcdf"}},
      {":writeforcingfunctions\n", {}},  // flag commands keep their letter case
      {"# :CustomOutput DAILY AVERAGE PET ENTIRE_WATERSHED\n", {}},
      {":CustomOutput DAILY AVERAGE MELT ENTIRE_WATERSHED\n", {"custom_melt"}},  // older line
      {":CustomOutput DAILY AVERAGE POTENTIAL_MELT ENTIRE_WATERSHED", {"custom_melt"}},
  };
  for (const auto& [text, ids] : cases)
    EXPECT_EQ(output_options::enabled_output_option_ids(text), with_standard(ids)) << text;
}

// Names are compared without regard to letter case, and one shared name is enough; an empty list
// matches nothing. The heading may have blanks around it, but :CustomOutput must be spelled
// exactly.
TEST(OutputOptions, Helpers) {
  EXPECT_TRUE(output_options::any_name_present({"SnowBalance", "Snow"}, {"Precipitation", "SNOWBALANCE"}));
  EXPECT_FALSE(output_options::any_name_present({"SOIL[0]"}, {}));
  EXPECT_TRUE(output_options::is_output_options_line("  # Output Options  "));
  EXPECT_TRUE(output_options::is_output_options_line(":CustomOutput whatever"));
  EXPECT_FALSE(output_options::is_output_options_line(":customoutput x"));
}

// Switching a preset on and then off gives the original bytes back.
TEST(OutputOptions, PresetOnThenOffIsByteIdentical) {
  QM_NEEDS_SHARED();
  const std::string irondequoit = test::read_text(test::fixtures_dir() / "raven/models/Irondequoit/Irondequoit.rvi");
  const std::string salmon = test::read_text(test::fixtures_dir() / "raven/models/Salmon_GR4J/raven-gr4j-salmon.rvi");
  // LF endings, no final newline, and an own SNOW output in a form the catalogue does not write.
  // It still counts as custom_snow, so for snowpack_storage the comparison with the original at
  // the end of the loop is skipped.
  const std::string custom_lf =
      ":StartDate 2000-01-01 00:00:00\n"
      ":HydrologicProcesses\n"
      "  :SnowBalance SNOBAL_SIMPLE_MELT SNOW PONDED_WATER\n"
      ":EndHydrologicProcesses\n"
      "# my outputs\n"
      ":CustomOutput MONTHLY MAXIMUM SNOW BY_HRU\n"
      ":EvaluationMetrics NASH_SUTCLIFFE";
  // CRLF with no process block and a blank last line, which must survive the block being added at
  // the end and removed again.
  const std::string no_processes = ":StartDate 2000-01-01 00:00:00\r\n\r\n";
  struct Case {
    const char* label;
    const std::string* text;
  } cases[] = {{"Irondequoit", &irondequoit}, {"Salmon", &salmon}, {"custom", &custom_lf}, {"none", &no_processes}};
  for (const auto& c : cases) {
    for (const char* preset : {"snowpack_storage", "watershed_forcings", "results_essentials"}) {
      SCOPED_TRACE(std::string(c.label) + " " + preset);
      std::string on = output_options::rewrite_output_options(*c.text, preset_on(*c.text, preset));
      for (const auto& p : output_options::output_presets())
        if (p.id == preset)
          for (auto id : p.option_ids)
            EXPECT_TRUE(output_options::enabled_output_option_ids(on).count(std::string(id))) << id;
      // Applying it again changes nothing.
      EXPECT_EQ(output_options::rewrite_output_options(on, preset_on(on, preset)), on);
      // Outputs that were on before stay on when the preset goes off, so
      // compare with the original only when the preset added everything.
      bool all_new = true;
      // Looks at the original text, not at the rewritten one, where the preset's ids are all
      // enabled by now.
      for (const auto& p : output_options::output_presets())
        if (p.id == preset)
          for (auto id : p.option_ids)
            if (output_options::enabled_output_option_ids(*c.text).count(std::string(id))) all_new = false;
      std::string off = output_options::rewrite_output_options(on, preset_off(on, preset));
      if (all_new) EXPECT_EQ(off, *c.text);
    }
  }
}

TEST(OutputOptions, BlockGoesAfterTheProcessesAndKeepsTheFileEnding) {
  const std::string text =
      ":StartDate 2000-01-01 00:00:00\r\n"
      ":HydrologicProcesses\r\n"
      "  :Precipitation PRECIP_RAVEN ATMOS_PRECIP MULTIPLE\r\n"
      ":EndHydrologicProcesses\r\n"
      ":EvaluationMetrics NASH_SUTCLIFFE";
  // The file uses CRLF, so the added lines do too. They come out as PET, PRECIP, POTENTIAL_MELT,
  // which is neither the order in the preset nor the sorted order of the set: the order of the ids
  // passed in does not decide the order in the file.
  std::string on = output_options::rewrite_output_options(text, preset_on(text, "watershed_forcings"));
  EXPECT_EQ(on,
            ":StartDate 2000-01-01 00:00:00\r\n"
            ":HydrologicProcesses\r\n"
            "  :Precipitation PRECIP_RAVEN ATMOS_PRECIP MULTIPLE\r\n"
            ":EndHydrologicProcesses\r\n"
            "\r\n"
            "# Output Options\r\n"
            ":WriteForcingFunctions\r\n"
            ":CustomOutput DAILY AVERAGE PET ENTIRE_WATERSHED\r\n"
            ":CustomOutput DAILY AVERAGE PRECIP ENTIRE_WATERSHED\r\n"
            ":CustomOutput DAILY AVERAGE POTENTIAL_MELT ENTIRE_WATERSHED\r\n"
            ":EvaluationMetrics NASH_SUTCLIFFE");
  // Without processes the block goes to the end, and the missing final
  // newline stays missing.
  std::string bare = output_options::rewrite_output_options(":A 1", with_standard({"custom_soil0"}));
  // The text has no line break to copy, so the block is written with LF.
  EXPECT_EQ(bare, ":A 1\n\n# Output Options\n:CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED");
}

TEST(OutputOptions, UnrecognisedLinesStayAndTheOlderMeltLineIsReplaced) {
  const std::string text =
      ":EndHydrologicProcesses\n"
      "# Output Options\n"
      ":CustomOutput DAILY AVERAGE MELT ENTIRE_WATERSHED\n"
      ":CustomOutput MONTHLY AVERAGE PET BY_HRU # mine\n"
      ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n"
      "# end\n";
  // custom_snow is not in the wanted set, so its line goes. custom_pet is already met by the
  // monthly line, which stays as written with its note, and no daily PET line is added. The older
  // MELT line gives way to the current one, placed after the kept line and above "# end".
  std::string out = output_options::rewrite_output_options(text, with_standard({"custom_melt", "custom_pet"}));
  EXPECT_EQ(out,
            ":EndHydrologicProcesses\n"
            "# Output Options\n"
            ":CustomOutput MONTHLY AVERAGE PET BY_HRU # mine\n"
            ":CustomOutput DAILY AVERAGE POTENTIAL_MELT ENTIRE_WATERSHED\n"
            "# end\n");
}

// A model's .rvi whose own output block (a custom output under a heading of
// its own) sits above the processes.
const char* k_outputs_above_processes =
    ":StartDate 2000-01-01 00:00:00\r\n"
    ":RunName run1\r\n"
    ":SoilModel SOIL_MULTILAYER 2\r\n"
    "# Model outputs\r\n"
    ":CustomOutput DAILY AVERAGE PRECIP ENTIRE_WATERSHED\r\n"
    ":HydrologicProcesses\r\n"
    "  :SnowBalance SNOBAL_SIMPLE_MELT SNOW PONDED_WATER\r\n"
    "  :Precipitation PRECIP_RAVEN ATMOS_PRECIP MULTIPLE\r\n"
    ":EndHydrologicProcesses\r\n"
    ":EvaluationMetrics NASH_SUTCLIFFE\r\n";

// The members are initialised in the order they are declared, so dir has to come first: store and
// folder are built from its path. project_id and rvi stay empty until open has run, so a test
// calls open before apply or text.
struct PresetProject : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<project_store::ProjectStore> store = project_store::open_project_store(dir.path() / "data");
  fs::path folder = dir.path() / "model";
  std::string project_id;
  fs::path rvi;

  // Uses the value folder has at the time of the call, so a test can point it elsewhere first and
  // open another project in the same store.
  void open(const std::string& rvi_name, const std::string& text) {
    fs::create_directories(folder);
    rvi = folder / rvi_name;
    test::write_text(rvi, text);
    project_id = project_store::open_folder_as_project(*store, folder.string()).id;
  }
  void apply(const std::string& preset, bool enable) {
    output_options::apply_output_preset(*store, project_id, preset, enable);
  }
  // Reads the file anew on each call, so a check sees what apply left on disk.
  std::string text() { return test::read_text(rvi); }
};

// Switching presets on and then off (in any order) gives back the .rvi byte
// for byte, also when the model already had some of the preset's outputs.
TEST_F(PresetProject, OnThenOffGivesBackTheModelsOwnLines) {
  QM_NEEDS_SHARED();
  const std::string salmon = test::read_text(test::fixtures_dir() / "raven/models/Salmon_GR4J/raven-gr4j-salmon.rvi");
  const std::string irondequoit = test::read_text(test::fixtures_dir() / "raven/models/Irondequoit/Irondequoit.rvi");
  // The model's own exact heading with nothing under it: lines join it.
  const std::string bare_heading =
      ":HydrologicProcesses\n  :SnowBalance SNOBAL_SIMPLE_MELT SNOW PONDED_WATER\n:EndHydrologicProcesses\n"
      "\n# Output Options\n:EvaluationMetrics NASH_SUTCLIFFE\n";
  // The model's own catalogue line for one output of the preset.
  const std::string own_pet =
      ":HydrologicProcesses\n:EndHydrologicProcesses\n# Output Options\n"
      ":CustomOutput DAILY AVERAGE PET ENTIRE_WATERSHED\n";
  struct Case {
    const char* label;
    const std::string text;
    std::vector<std::pair<const char*, bool>> steps;  // preset, on
  } cases[] = {
      // Salmon writes its forcing functions itself.
      {"salmon", salmon, {{"watershed_forcings", true}, {"watershed_forcings", false}}},
      {"salmon", salmon, {{"results_essentials", true}, {"results_essentials", false}}},
      {"salmon",
       salmon,
       {{"watershed_forcings", true},
        {"snowpack_storage", true},
        {"watershed_forcings", false},
        {"snowpack_storage", false}}},
      {"irondequoit",
       irondequoit,
       {{"results_essentials", true},
        {"watershed_forcings", true},
        {"results_essentials", false},
        {"watershed_forcings", false}}},
      {"above", k_outputs_above_processes, {{"snowpack_storage", true}, {"snowpack_storage", false}}},
      {"above", k_outputs_above_processes, {{"watershed_forcings", true}, {"watershed_forcings", false}}},
      {"bare heading", bare_heading, {{"snowpack_storage", true}, {"snowpack_storage", false}}},
      {"own pet", own_pet, {{"watershed_forcings", true}, {"watershed_forcings", false}}},
      // Off without on first changes nothing.
      {"own pet", own_pet, {{"watershed_forcings", false}}},
      {"salmon", salmon, {{"results_essentials", false}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Several cases share a model text, so each gets a folder and project of its own, model0 to
    // model9, and no case starts from what an earlier one left behind.
    folder = dir.path() / ("model" + std::to_string(n++));
    open("m.rvi", c.text);
    for (const auto& [preset, on] : c.steps) {
      apply(preset, on);
      // Never a second line for an output the file already enables.
      std::string now = text();
      for (const auto& o : output_options::output_option_catalogue()) {
        // Standard outputs count as enabled whatever the file says, so they are not tied to a line
        // in it.
        if (o.kind == "standard") continue;
        std::size_t count = 0;
        // Counts the exact catalogue line anywhere in the file, moving one character past each
        // match. Zero is fine too, as for an output that is off.
        for (std::size_t p = now.find(o.rvi_line()); p != std::string::npos; p = now.find(o.rvi_line(), p + 1)) ++count;
        EXPECT_LE(count, 1u) << o.id;
      }
    }
    // Each list of steps ends with all its presets off, so the whole file must be back to its
    // first bytes, including lines the model shared with a preset.
    EXPECT_EQ(text(), c.text);
  }
}

// Preset lines always go below the first :EndHydrologicProcesses, where Raven
// knows the stores they name.
TEST_F(PresetProject, LinesGoBelowTheProcesses) {
  open("m.rvi", k_outputs_above_processes);
  apply("snowpack_storage", true);
  std::string t = text();
  std::size_t end = t.find(":EndHydrologicProcesses");
  for (const char* line :
       {":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED", ":CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED"}) {
    // A line that is not found gives npos, the largest value, which would pass the greater-than
    // check below; this assertion rules that out.
    ASSERT_NE(t.find(line), std::string::npos) << line;
    EXPECT_GT(t.find(line), end) << line;
  }
  // The model's own heading and PRECIP line above the processes are not joined: a new block with
  // its own heading starts right after the processes.
  EXPECT_EQ(t.substr(end),
            ":EndHydrologicProcesses\r\n"
            "\r\n"
            "# Output Options\r\n"
            ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\r\n"
            ":CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED\r\n"
            ":CustomOutput DAILY AVERAGE SOIL[1] ENTIRE_WATERSHED\r\n"
            ":EvaluationMetrics NASH_SUTCLIFFE\r\n");
}

}  // namespace
}  // namespace qm
