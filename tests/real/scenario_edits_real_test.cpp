// Scenario edits read by the real Raven 4.12: edited copies of the shared
// models and of a starter template run to the end, with the change visible
// in the flow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "services/scenarios/edits.hpp"
#include "services/templates.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace qm::scenarios {
namespace {

namespace fs = std::filesystem;

// Applies scenario edits to model copies, runs Raven as a child process and compares the simulated
// flow with that of an unedited copy. Each edit gets a fresh folder, so effects do not stack. The
// path stays the same: copy, edit, run, read the flow column, then compare totals or the number of
// days. Copies of the shared models are made writable first, since the edits rewrite their files.
// The second test starts from a starter template instead.
fs::path copy_model(const test::TempDir& tmp, const std::string& folder, const std::string& as) {
  fs::path dir = tmp.path() / as;
  test::copy_fixture("raven/models/" + folder, dir);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return dir;
}

struct RunOutput {
  std::string errors;  // Raven_errors.txt
  fs::path out;
};

// Output goes to a sibling folder named after the model folder plus .out, with the console log
// beside it. A failed run is recorded but does not stop the test, and the output is returned all
// the same.
RunOutput run_raven(const fs::path& dir, const std::string& stem) {
  const fs::path out = dir.string() + ".out";
  // Output of an earlier run would otherwise be read as this one's.
  fs::remove_all(out);
  // The stem is relative, so the command first enters the model folder; with /dev/null as input,
  // Raven cannot sit waiting for a key.
  const std::string cmd = "cd '" + dir.string() + "' && '" + test::real_raven().string() + "' " + stem + " -o '" +
                          out.string() + "' </dev/null >'" + out.string() + ".log' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // When Raven stops before writing its errors file, the console log takes its place, so the
  // failure message still has something to show.
  RunOutput r{fs::exists(out / "Raven_errors.txt") ? test::read_text(out / "Raven_errors.txt")
                                                   : test::read_text(out.string() + ".log"),
              out};
  EXPECT_NE(r.errors.find("SIMULATION COMPLETE :)"), std::string::npos) << r.errors;
  return r;
}

// The simulated flow (the first "[m3/s]" column) of the run's hydrographs, one value a day after the start row.
std::vector<double> flow(const fs::path& out) {
  fs::path file;
  for (auto& e : fs::directory_iterator(out))
    if (e.path().filename().string().ends_with("Hydrographs.csv")) file = e.path();
  const std::string text = test::read_text(file);
  auto lines = text::split_lines(text, text::EmptyLastLine::dropped);
  auto head = text::split_at(lines.at(0), ',');
  // Ends at head.size() when no column matches, and at(k) below then throws for rows no longer
  // than the header.
  std::size_t k = 0;
  while (k < head.size() && !head[k].ends_with(" [m3/s]")) ++k;
  std::vector<double> v;
  for (std::size_t i = 2; i < lines.size(); ++i)
    v.push_back(std::strtod(std::string(text::split_at(lines[i], ',').at(k)).c_str(), nullptr));
  return v;
}

// A plain sum of the daily values, so two totals compare fairly only over the same days.
double total(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

TEST(ScenarioEditsWithRealRaven, EveryKindOfChangeRunsAndShows) {
  QM_NEEDS_REAL_RAVEN();
  test::TempDir tmp;
  struct Model {
    const char* folder;
    const char* stem;
  };
  for (const Model m : {Model{"Irondequoit", "Irondequoit"}, Model{"Salmon_GR4J", "raven-gr4j-salmon"}}) {
    SCOPED_TRACE(m.folder);
    const std::string rvi = std::string(m.stem) + ".rvi";
    const fs::path base_dir = copy_model(tmp, m.folder, std::string(m.folder) + "_base");
    const auto base = flow(run_raven(base_dir, m.stem).out);

    const fs::path warm = copy_model(tmp, m.folder, std::string(m.folder) + "_climate");
    scenarios::apply_scenario_changes(warm, rvi, "climate_change",
                                      Json{{"temperature_delta", 2.0}, {"precipitation_factor", 1.1}}, std::nullopt);
    const auto wetter = flow(run_raven(warm, m.stem).out);
    ASSERT_EQ(wetter.size(), base.size());
    // Warming by 2 degrees tends to raise evaporation and work against the 10 % extra
    // precipitation, so the gain asked for is just over 2 %.
    EXPECT_GT(total(wetter), total(base) * 1.02);

    const fs::path params = copy_model(tmp, m.folder, std::string(m.folder) + "_parameters");
    scenarios::apply_scenario_changes(params, rvi, "parameters",
                                      Json{{"parameter_changes", {{"GR4J_X3", 2.0}}}, {"parameter_mode", "multiplier"}},
                                      std::nullopt);
    EXPECT_NE(total(flow(run_raven(params, m.stem).out)), total(base));

    const fs::path dry = copy_model(tmp, m.folder, std::string(m.folder) + "_water");
    scenarios::apply_scenario_changes(dry, rvi, "water_use",
                                      Json{{"withdrawals", {{{"subbasin", "1"}, {"value", 0.5}}}}}, std::nullopt);
    const auto run = run_raven(dry, m.stem);
    const auto less = flow(run.out);
    ASSERT_EQ(less.size(), base.size());
    EXPECT_LT(total(less), total(base));
    auto results = scenarios::water_use_results(run.out);
    ASSERT_TRUE(results.has_value()) << "Raven wrote no demand file";
    EXPECT_GT((*results)["total"]["mean_demand"].get<double>(), 0.4);

    // Land use: the modeller first defines an urban class beside LU_ALL.
    const fs::path urban = copy_model(tmp, m.folder, std::string(m.folder) + "_land_use");
    const fs::path rvp = urban / (std::string(m.stem) + ".rvp");
    std::string rvp_text = test::read_text(rvp);
    const std::string lu_all = "LU_ALL,    0.0,        0.0";
    // The search needs this row's exact spacing; if it were absent, the insert position below
    // would be meaningless, so the test stops here.
    ASSERT_NE(rvp_text.find(lu_all), std::string::npos);
    const std::string nl = rvp_text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // The row goes in before the line ending of LU_ALL, so it brings its own leading one, in the
    // style found in the file.
    rvp_text.insert(rvp_text.find(lu_all) + lu_all.size(), nl + "       URBAN,    0.9,        0.0");
    test::write_text(rvp, rvp_text);
    EXPECT_EQ(
        scenarios::apply_scenario_changes(urban, rvi, "land_use", Json{{"urbanization_percent", 100}}, std::nullopt),
        "1 HRUs reassigned, urbanization converted 100 % of the convertible area");
    EXPECT_NE(total(flow(run_raven(urban, m.stem).out)), total(base));

    const fs::path shifted = copy_model(tmp, m.folder, std::string(m.folder) + "_period");
    // Wrapping one side in std::string compares the text, where two const char* would compare
    // addresses.
    const bool iron = m.stem == std::string("Irondequoit");
    scenarios::apply_scenario_changes(shifted, rvi, "custom",
                                      iron ? Json{{"period_start", "2000-03-01"}, {"period_end", "2000-05-31"}}
                                           : Json{{"period_start", "1960-01-01"}, {"period_end", "1961-12-31"}},
                                      std::nullopt);
    // One value a day: March to May is 31 + 30 + 31 = 92, and 1960, a leap year, with 1961 gives
    // 366 + 365 = 731.
    EXPECT_EQ(flow(run_raven(shifted, m.stem).out).size(), iron ? 92u : 731u);
  }
}

TEST(ScenarioEditsWithRealRaven, WithdrawalOnAStarterTemplate) {
  QM_NEEDS_REAL_RAVEN();
  test::TempDir tmp;
  const fs::path base_dir = tmp.path() / "base", dir = tmp.path() / "water";
  templates::create_model_from_template("gr4j", base_dir, std::nullopt);
  templates::create_model_from_template("gr4j", dir, std::nullopt);
  const auto base = flow(run_raven(base_dir, "model").out);
  // Both edits go in one call: the withdrawal of 0.05 must still lower the flow with a minimum
  // flow of 0.01 set beside it.
  scenarios::apply_scenario_changes(dir, std::string("model.rvi"), "water_use",
                                    Json{{"withdrawals", {{{"subbasin", "1"}, {"value", 0.05}}}},
                                         {"minimum_flows", {{{"subbasin", "1"}, {"value", 0.01}}}}},
                                    std::nullopt);
  const auto run = run_raven(dir, "model");
  EXPECT_LT(total(flow(run.out)), total(base));
  EXPECT_TRUE(scenarios::water_use_results(run.out).has_value()) << "Raven wrote no demand file";
}

}  // namespace
}  // namespace qm::scenarios
