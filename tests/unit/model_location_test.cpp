// Where a project's model lives (the one location the pre-run checks, the
// runner, the parameter snapshot and the scoring are given) and the
// parameter snapshot taken from it.
#include <gtest/gtest.h>

#include "error.hpp"
#include "services/execution.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

TEST(ModelLocation, OneRecordGivesFoldersPrimaryRviAndStem) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the workspace
    std::optional<std::string> chosen;
    bool managed;
    const char* model_sub;  // the model folder below the workspace
    std::optional<std::string> primary;
    std::optional<std::string> stem;
  };
  const std::vector<Case> cases = {
      {"the chosen one of two .rvi", {"a.rvi", "b.rvi"}, "b.rvi", false, "", "b.rvi", "b"},
      {"the default when none is chosen", {"a.rvi", "model.rvi"}, std::nullopt, false, "", "model.rvi", "model"},
      {"a model in input/", {"input/x.rvi"}, std::nullopt, false, "input", "x.rvi", "x"},
      {"a managed project's input/", {"input/readme.txt"}, std::nullopt, true, "input", std::nullopt, std::nullopt},
      {"a chosen name with a folder", {}, "sub\\deep.rvi", false, "", "sub\\deep.rvi", "deep"},
      {"a chosen name without a file name", {}, "sub/", false, "", "sub/", "model"},
      {"no .rvi at all", {"m.rvp"}, std::nullopt, false, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir ws;
    for (const auto& f : c.files) {
      fs::create_directories((ws / f).parent_path());
      write_text(ws / f, "");
    }
    project_store::Project p;
    p.id = "p1";
    p.workspace_path = ws.path().string();
    p.managed_workspace = c.managed;
    p.primary_rvi = c.chosen;
    ModelLocation loc = locate_model(p);
    EXPECT_EQ(loc.project_id, "p1");
    EXPECT_EQ(loc.workspace, ws.path());
    EXPECT_EQ(loc.model_dir, std::string(c.model_sub).empty() ? ws.path() : ws / c.model_sub);
    EXPECT_EQ(loc.output_dir, ws / "output");
    EXPECT_EQ(loc.primary_rvi, c.primary);
    EXPECT_EQ(loc.primary_rvi_chosen, c.chosen.has_value());
    EXPECT_EQ(loc.stem, c.stem);
    if (c.stem) {
      EXPECT_EQ(loc.require_stem(), *c.stem);
    } else {
      test::expect_api_error([&] { loc.require_stem(); }, 400, "No .rvi file found for this project");
    }
  }
  project_store::Project none;
  none.id = "p2";
  test::expect_api_error([&] { locate_model(none); }, 400, "Project has no workspace path");
}

TEST(ModelLocation, StoreAnswersFollowTheRecordsChoice) {
  TempDir dir;
  auto store = project_store::open_project_store(dir / "data");
  write_text(dir / "model" / "a.rvi", "");
  write_text(dir / "model" / "b.rvi", "");
  std::string id = project_store::open_folder_as_project(*store, (dir / "model").string()).id;
  project_store::set_primary_rvi(*store, id, "b.rvi");
  ModelLocation loc = locate_model(*store, id);
  EXPECT_EQ(loc.stem, "b");
  EXPECT_EQ(project_store::project_model_stem(*store, id), "b");
  EXPECT_EQ(project_store::project_primary_rvi(*store, id), "b.rvi");
  EXPECT_EQ(project_store::project_model_dir(*store, id), loc.model_dir);
  test::expect_api_error([&] { locate_model(*store, "00000000-0000-4000-8000-000000000000"); }, 404, "");
}

TEST(ParameterSnapshot, ValuesOfTheRvpRavenReads) {
  TempDir ws;
  // model.rvi is the default .rvi; Raven reads model.rvp, not the byte-wise
  // first a.rvp.
  write_text(ws / "model.rvi", "");
  write_text(ws / "a.rvp", ":GlobalParameter OTHER_MODEL 7\n");
  write_text(ws / "model.rvp",
             ":GlobalParameter SNOW_SWI 0.05 # comment\n"
             ":GlobalParameter NO_VALUE\n"
             ":GlobalParameter BLANK -1.2345\n"
             ":SoilParameterList\n"
             " :Parameters, POROSITY  FIELD_CAPACITY\n"
             " :Units, none, none\n"
             " [DEFAULT], 0.4, 0.3\n"
             " loam _DEFAULT 0.25\n"
             ":EndSoilParameterList\n");
  project_store::Project p;
  p.id = "p";
  p.workspace_path = ws.path().string();
  auto snapshot = execution::snapshot_parameters(locate_model(p));
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>, double>> got;
  for (const auto& s : snapshot) got.emplace_back(s.key, s.name, s.class_name, s.value);
  using Row = std::tuple<std::string, std::string, std::optional<std::string>, double>;
  EXPECT_EQ(got, (std::vector<Row>{{"SNOW_SWI", "SNOW_SWI", std::nullopt, 0.05},
                                   {"BLANK", "BLANK", std::nullopt, -1.2345},
                                   {"POROSITY::DEFAULT", "POROSITY", "DEFAULT", 0.4},
                                   {"FIELD_CAPACITY::DEFAULT", "FIELD_CAPACITY", "DEFAULT", 0.3},
                                   {"FIELD_CAPACITY::LOAM", "FIELD_CAPACITY", "LOAM", 0.25}}));
}

}  // namespace
}  // namespace qm
