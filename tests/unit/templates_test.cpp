// The template catalogue, the starter files and creating a model from a
// template.
#include <gtest/gtest.h>

#include <regex>

#include "error.hpp"
#include "services/templates.hpp"
#include "services/templates/encoding.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Splits on '\n' and drops the newline, so "a\n\nb\n" gives "a", "" and "b": inner blank lines
// stay, but the final newline adds no empty entry. An empty text gives an empty vector. The checks
// below that index from the end of a file rely on this, as its last entry is then the last written
// line. A '\r' would stay on its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // An unterminated last line runs to the end of the text; start then moves past size() and the
    // loop ends.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST(TemplateCatalogue, ThreeTemplatesWithTheirKeysInOrder) {
  Json c = templates::template_catalogue_json(templates::template_catalogue());
  ASSERT_EQ(c.size(), 3u);
  std::vector<std::string> ids;
  for (auto& t : c) {
    std::vector<std::string> keys;
    // Iteration order is part of what is checked. The expected keys are not alphabetical, so this
    // holds only while Json keeps its keys in insertion order.
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "model_type", "evaporation", "soil_model",
                                              "snow_balance", "infiltration", "percolation", "baseflow"}));
    ids.push_back(t["id"]);
    // Every template's model type maps back to its own id.
    EXPECT_EQ(templates::template_id_for_model_type(t["model_type"].get<std::string>()), t["id"].get<std::string>());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"hbv_ec", "gr4j", "hmets"}));
}

// The mapping ignores ASCII case and surrounding white space, including the no-break and
// ideographic spaces given here as bytes, and takes a hyphen, an underscore or a blank between the
// two parts of the name. The match covers the whole text, so "hbv_ec2" gives nullopt, as blank
// input does.
TEST(TemplateCatalogue, ModelTypeMapping) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"HBV-EC", "hbv_ec"},
      {"hbv_ec", "hbv_ec"},
      {"  Hbv Ec\t", "hbv_ec"},
      {"HBV", "hbv_ec"},
      {"\xC2\xA0hbv\xE3\x80\x80", "hbv_ec"},
      {"GR4J", "gr4j"},
      {"gr4j", "gr4j"},
      {"HMETS", "hmets"},
      {"hMeTs", "hmets"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"custom", std::nullopt},
      {"hbv_ec2", std::nullopt},
      {"HBV\xE2\x80\x93"
       "EC",
       std::nullopt},  // an en dash is not the ASCII hyphen
  };
  for (const auto& c : cases) EXPECT_EQ(templates::template_id_for_model_type(c.text), c.id) << c.text;
}

TEST(StarterFiles, DocumentParsesWithAndWithoutByteOrderMark) {
  Json doc = templates::load_model_files_catalog();
  EXPECT_EQ(doc["version"], "1.0");
  EXPECT_EQ(doc["file_type_version"], "Raven 3.7");
  std::vector<std::string> keys;
  for (auto it = doc["files"].begin(); it != doc["files"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rvi", "rvp", "rvc", "rvh", "rvt", "rve", "rvd", "tb0", "tb0_obs"}));
  // Dumping the loaded document and parsing it twice, once behind the three-byte mark, shows that
  // the mark is skipped and changes nothing in the result.
  std::string text = json::dump(doc);
  EXPECT_EQ(templates::parse_model_files_catalog("\xEF\xBB\xBF" + text), templates::parse_model_files_catalog(text));
  // Malformed JSON has to surface as ApiError, not as the JSON library's own exception.
  EXPECT_THROW(templates::parse_model_files_catalog("{"), ApiError);

  for (auto it = doc["files"].begin(); it != doc["files"].end(); ++it) {
    std::string content = it.value()["content"];
    // ASSERT rather than EXPECT, because back() on an empty string is undefined.
    ASSERT_FALSE(content.empty()) << it.key();
    EXPECT_EQ(content.back(), '\n') << it.key();
    // With the check above, this pins the ending to exactly one newline, with no blank line after
    // the last text.
    EXPECT_NE(content.substr(content.size() - 2), "\n\n") << it.key();
    // rfind with position 0 is a prefix test, so both "tb0" and "tb0_obs" skip the header and :End
    // checks.
    if (it.key().rfind("tb0", 0) == 0) continue;
    auto lines = lines_of(content);
    // Whole lines are compared, so block ends such as ":EndHydrologicProcesses" are not counted.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ":End"), 1) << it.key();
    // The file type sits on the fourth line and names the catalogue key itself; the column padding
    // is compared too.
    EXPECT_EQ(lines[3], ":FileType          " + it.key() + " ASCII Raven 3.7") << it.key();
  }
}

// Each occurrence is replaced, even two that touch, and single braces do not count as a
// placeholder.
TEST(StarterFiles, CreationDatePlaceholder) {
  EXPECT_EQ(templates::fill_creation_date("a {{CREATION_DATE}}{{CREATION_DATE}} b", "2024-05-06"),
            "a 2024-05-062024-05-06 b");
  EXPECT_EQ(templates::fill_creation_date("{CREATION_DATE}", "x"), "{CREATION_DATE}");
  EXPECT_EQ(templates::fill_creation_date("none", "x"), "none");
}

TEST(TemplateEdits, CommandValuePeriodAndParameterBlock) {
  // Only the first matching line changes. The two blanks after the command are kept, while the
  // rest of the line, here the old value and its comment, gives way to the new value.
  EXPECT_EQ(templates::replace_rvi_command_value(":SoilModel  SOIL_ONE_LAYER # c\n:SoilModel X\n", "SoilModel",
                                                 "SOIL_TWO_LAYER"),
            ":SoilModel  SOIL_TWO_LAYER\n:SoilModel X\n");
  EXPECT_EQ(templates::replace_rvi_command_value(":Other A\n", "SoilModel", "B"), ":Other A\n");
  // The command name has to be taken literally: "Soil(" would be an unbalanced group if it reached
  // a regular expression unescaped.
  EXPECT_EQ(templates::replace_rvi_command_value(":SoilModel A\n", "Soil(", "B"), ":SoilModel A\n");

  const std::string rvi = ":StartDate         2000-01-01 06:00:00\n:Duration          10 # days\n";
  // The date and the count come from the forcing header line: 2000-01-01 becomes 1999-01-01 and 10
  // becomes 365. The model's own time of day, 06:00:00, stays, and so does the comment after the
  // duration.
  EXPECT_EQ(templates::align_period_with_forcing(rvi, "  :MultiData\n    1999-01-01 00:00:00 1.0 365\n"),
            ":StartDate         1999-01-01 06:00:00\n:Duration          365 # days\n");
  // 4294967296 is 2^32, one more than an unsigned 32-bit integer holds. Such a count leaves the
  // whole text as it was, start date included, so the period is never half updated.
  EXPECT_EQ(templates::align_period_with_forcing(rvi, "1999-01-01 00:00:00 1.0 4294967296\n"), rvi);
  EXPECT_EQ(templates::align_period_with_forcing(rvi, "no header\n"), rvi);

  // The block goes before the last ":End" line, not the first.
  EXPECT_EQ(templates::insert_parameter_block("a\n:End\nb\n:End\n", "X\n"), "a\n:End\nb\nX\n:End\n");
  // A line that merely begins with ":End" is no insertion point. Without a real one the block is
  // appended, and the three trailing newlines shrink to two, which leaves one blank line in front
  // of it.
  EXPECT_EQ(templates::insert_parameter_block(":EndLandUseParameterList\n\n\n", "X\n"),
            ":EndLandUseParameterList\n\nX\n");
}

TEST(TemplateEdits, ProcessBlocksAreExact) {
  // Expected lines from the start to the end of the process block, compared byte for byte, so a
  // change in column padding fails as well.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"hbv_ec",
       {":HydrologicProcesses", "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE",
        "  :SnowBalance     SNOBAL_SIMPLE_MELT SNOW            PONDED_WATER",
        "  :Infiltration    INF_HBV            PONDED_WATER    MULTIPLE",
        "  :Percolation     PERC_LINEAR        SOIL[0]         SOIL[1]",
        "  :Baseflow        BASE_LINEAR        SOIL[1]         SURFACE_WATER", ":EndHydrologicProcesses"}},
      {"gr4j",
       {":HydrologicProcesses", "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE",
        "  :SnowBalance     SNOBAL_SIMPLE_MELT SNOW            PONDED_WATER",
        "  :Infiltration    INF_GR4J           PONDED_WATER    MULTIPLE",
        "  :Percolation     PERC_GR4J          SOIL[0]         SOIL[1]",
        "  :Baseflow        BASE_GR4J          SOIL[1]         SURFACE_WATER", ":EndHydrologicProcesses"}},
      {"hmets",
       {":HydrologicProcesses", "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE",
        "  :SnowBalance     SNOBAL_HMETS       SNOW            PONDED_WATER",
        "  :Infiltration    INF_HMETS          PONDED_WATER    MULTIPLE",
        "  :Percolation     PERC_LINEAR        SOIL[0]         SOIL[1]",
        "  :Baseflow        BASE_LINEAR        SOIL[1]         SURFACE_WATER", ":EndHydrologicProcesses"}},
  };
  for (const auto& [id, lines] : expected) {
    test::TempDir dir;
    // Neither "a" nor "b" has been made by this test, so the call has to create the nested folders
    // itself. Passing no title makes the template id the title, as the first line of the rvi
    // shows.
    auto written = templates::create_model_from_template(id, dir / "a" / "b", std::nullopt);
    EXPECT_EQ(written, (std::vector<std::string>{"model.rvi", "model.rvp", "model.rvh", "model.rvt", "model.rvc"}));
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir / "a" / "b")) ++files;
    // Counting the directory entries catches a stray file that the returned list leaves out.
    EXPECT_EQ(files, 5u);

    auto rvi = test::read_text(dir / "a" / "b" / "model.rvi");
    auto rvi_lines = lines_of(rvi);
    EXPECT_EQ(rvi_lines[0], "# " + id);
    EXPECT_EQ(rvi_lines[1], "# Raven Model Input File");
    auto begin = std::find(rvi_lines.begin(), rvi_lines.end(), ":HydrologicProcesses");
    ASSERT_NE(begin, rvi_lines.end());
    // Seven is the length of each expected list, from the opening line to
    // ":EndHydrologicProcesses".
    EXPECT_EQ(std::vector<std::string>(begin, begin + 7), lines) << id;
    EXPECT_EQ(rvi.find("OVERFLOW_RAVEN"), std::string::npos);
    EXPECT_EQ(rvi.find("{{CREATION_DATE}}"), std::string::npos);
    // The date depends on when the test runs, so only its shape is checked.
    EXPECT_TRUE(std::regex_search(rvi, std::regex(":CreationDate      \\d{4}-\\d{2}-\\d{2}\n")));
    EXPECT_NE(rvi.find(":StartDate         2000-01-01 00:00:00\n:Duration          10\n"), std::string::npos);
  }
}

TEST(TemplateEdits, ParameterFileTails) {
  test::TempDir dir;
  templates::create_model_from_template("hbv_ec", dir / "h", std::string("HBV-EC"));
  auto rvi = test::read_text(dir / "h" / "model.rvi");
  // A given title replaces the id on the first line.
  EXPECT_EQ(rvi.substr(0, rvi.find('\n')), "# HBV-EC");
  auto rvp = test::read_text(dir / "h" / "model.rvp");
  EXPECT_TRUE(
      rvp.ends_with(":EndLandUseParameterList\n\n# Global Parameters\n:GlobalParameter SNOW_SWI 0.05\n"
                    ":GlobalParameter RAINSNOW_TEMP 0.0\n\n:End\n"));

  templates::create_model_from_template("hmets", dir / "m", std::nullopt);
  auto hm = lines_of(test::read_text(dir / "m" / "model.rvp"));
  // The last 13 lines, counted from the end so that the length of the text before them does not
  // matter. Index 12 is the closing ":End", and one blank line separates the global parameters,
  // the HMETS block and that end.
  std::vector<std::string> tail(hm.end() - 13, hm.end());
  EXPECT_EQ(tail[0], "# Global Parameters");
  EXPECT_EQ(tail[3], ":GlobalParameter SWI_REDUCT_COEFF 0.05");
  EXPECT_EQ(tail[4], "");
  EXPECT_EQ(tail[5], "# HMETS Parameters");
  EXPECT_EQ(tail[6], ":LandUseParameterList");
  EXPECT_NE(tail[7].find("HMETS_RUNOFF_COEFF"), std::string::npos);
  EXPECT_EQ(tail[10], ":EndLandUseParameterList");
  EXPECT_EQ(tail[11], "");
  EXPECT_EQ(tail[12], ":End");

  templates::create_model_from_template("gr4j", dir / "g", std::nullopt);
  EXPECT_TRUE(test::read_text(dir / "g" / "model.rvp")
                  .ends_with("# GR4J Parameters\n:SoilParameterList\n  :Parameters,  GR4J_X3\n  :Units,       mm\n"
                             "  [DEFAULT],    70.0\n:EndSoilParameterList\n\n:End\n"));
}

TEST(TemplateEdits, UnknownTemplateIsNotFoundAndWritesNothing) {
  test::TempDir dir;
  // Creation wants the exact catalogue id. The first two spellings differ from "hbv_ec" only in
  // case or separator, which the model type mapping forgives but this call does not.
  for (const char* id : {"HBV_EC", "hbv-ec", "nope"}) {
    try {
      templates::create_model_from_template(id, dir / "x", std::nullopt);
      // Reached only when the call above did not throw.
      ADD_FAILURE() << id;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 404);
      EXPECT_EQ(e.text(), std::string("Unknown template: ") + id);
    }
  }
  // The id has to be checked before the target folder is created, or an empty folder would be left
  // behind.
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(ExampleModel, InstalledFolderIsFoundAndHoldsARunnableModel) {
  test::TempDir dir;
  fs::path installed = qm::test::source_dir() / "resources";
  auto example = templates::find_example_project_dir(installed);
  EXPECT_EQ(example, installed / "examples/simple_lumped_hbv");
  for (const char* f : {"model.rvi", "model.rvp", "model.rvh", "model.rvt", "model.rvc"})
    EXPECT_TRUE(fs::is_regular_file(example / "input" / f)) << f;
  // The example is the HBV-EC starter model, apart from its title line and date.
  templates::create_model_from_template("hbv_ec", dir / "m", std::string("Simple lumped HBV example"));
  // The stored example carries a fixed date and the new model a fresh one, so both become "D"
  // before comparing. Files without such a line pass through unchanged.
  static const std::regex date(":CreationDate      \\d{4}-\\d{2}-\\d{2}");
  for (const char* f : {"model.rvi", "model.rvp", "model.rvh", "model.rvt", "model.rvc"})
    EXPECT_EQ(std::regex_replace(test::read_text(example / "input" / f), date, "D"),
              std::regex_replace(test::read_text(dir / "m" / f), date, "D"))
        << f;
  // Without an example under the resource folder, the candidate under the
  // build tree is used, else the resource folder's path is returned anyway.
  auto fallback = templates::find_example_project_dir(dir / "res");
  // Either outcome is accepted, because whether the build tree holds an example depends on where
  // the test runs.
  EXPECT_TRUE(fallback == dir / "res" / "examples/simple_lumped_hbv" || fs::is_directory(fallback));
}

}  // namespace
}  // namespace qm
