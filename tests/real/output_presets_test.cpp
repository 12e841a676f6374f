// Output presets applied to copies of the shared models run to the end in the
// real Raven 4.12 and write every output they ask for, also on a model whose
// own output block sits above the processes (where Raven does not yet know
// the stores a custom output names).
#include <gtest/gtest.h>

#include <set>

#include "real_raven_support.hpp"
#include "services/output_options.hpp"
#include "services/project_store.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Irondequoit with a custom output of its own just above the processes,
// under a heading of its own instead of "# Output Options".
std::string with_output_above_processes(std::string rvi) {
  rvi.insert(rvi.find(":HydrologicProcesses"),
             "# Model outputs\r\n:CustomOutput DAILY AVERAGE PRECIP ENTIRE_WATERSHED\r\n");
  rvi.replace(rvi.find("# Output Options"), 16, "# Written output");
  return rvi;
}

// The output files Raven wrote for custom outputs.
std::set<std::string> custom_output_files(const fs::path& out) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) {
    std::string name = e.path().filename().string();
    if (name.ends_with("_Daily_Average_ByWatershed.csv")) names.insert(name);
  }
  return names;
}

TEST(RealRavenPresets, PresetAppliedModelsRunToTheEnd) {
  QM_NEEDS_REAL_RAVEN();
  test::TempDir dir;
  auto store = project_store::open_project_store(dir.path() / "data");
  struct Case {
    const char* fixture;
    const char* stem;
    bool own_output_above_processes;
    const char* prefix;
  } cases[] = {{"Salmon_GR4J", "raven-gr4j-salmon", false, ""},
               {"Irondequoit", "Irondequoit", false, "run1_"},
               {"Irondequoit", "Irondequoit", true, "run1_"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) +
                 (c.own_output_above_processes ? " with its own output above the processes" : ""));
    fs::path folder = dir.path() / ("model" + std::to_string(n++));
    test::copy_fixture(std::string("raven/models/") + c.fixture, folder);
    fs::path rvi = folder / (std::string(c.stem) + ".rvi");
    if (c.own_output_above_processes) test::write_text(rvi, with_output_above_processes(test::read_text(rvi)));
    std::string id = project_store::open_folder_as_project(*store, folder.string()).id;
    for (const auto& preset : output_options::output_presets())
      output_options::apply_output_preset(*store, id, std::string(preset.id), true);
    ASSERT_TRUE(test::run_real_raven(folder, c.stem, folder / "out"))
        << test::read_text(folder / "out" / "Raven_errors.txt");
    // Raven knew every store a preset line names: each has its file.
    std::set<std::string> want;
    for (const char* v : {"SNOW", "SOIL[0]", "SOIL[1]", "PET", "PRECIP", "POTENTIAL_MELT"})
      want.insert(std::string(c.prefix) + v + "_Daily_Average_ByWatershed.csv");
    EXPECT_EQ(custom_output_files(folder / "out"), want);
    EXPECT_EQ(test::read_text(folder / "out" / "Raven_errors.txt").find("unrecognized"), std::string::npos);
  }
}

}  // namespace
}  // namespace qm
