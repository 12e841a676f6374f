// A sensitivity analysis with the real Raven 4.12, through the API as a user
// starts it: a tiny Morris design on a copy of Salmon_GR4J, whose forcing
// and observations sit behind :RedirectToFile lines into data_obs/.
#include "real_raven_support.hpp"
#include "services/project_store.hpp"
#include "services/sensitivity.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace test::real;

TEST(RealRavenSensitivity, MorrisOnSalmonGr4jThroughTheApi) {
  QM_NEEDS_REAL_RAVEN();
  fs::path dir = copy_model("Salmon_GR4J", "salmon_sensitivity");
  const std::string id = open_folder(dir);
  const std::string rvp_before = read_text(dir / "raven-gr4j-salmon.rvp");
  Json body = json::parse(R"({"method": "morris", "objective_function": "NSE",
    "method_settings": {"n_trajectories": 2, "n_levels": 4},
    "parameters": [{"name": "GR4J_X3", "min_value": 100, "max_value": 700},
                   {"name": "GR4J_X4", "min_value": 0.5, "max_value": 3}]})");
  body["project_id"] = id;
  auto r = api().post_json("/api/calibration/sensitivity", body);
  ASSERT_EQ(r.status, 200) << r.body;
  Json result = r.json();
  EXPECT_EQ(result["n_evaluations"], 6);
  EXPECT_EQ(result["metadata"]["failed_model_runs"], 0);
  EXPECT_EQ(result["metadata"]["warning"], nullptr);
  ASSERT_EQ(result["rankings"].size(), 2u);
  for (const auto& v : result["indices"]["mu_star"]) {
    ASSERT_TRUE(v.is_number()) << result.dump();
    EXPECT_GT(v.get<double>(), 0.0);
  }
  auto stored = api().get("/api/calibration/projects/" + id + "/sensitivity").json()["sensitivity"];
  EXPECT_EQ(stored["summary"], "Morris \u00b7 NSE \u00b7 2 parameters");
  EXPECT_EQ(stored["results"], result);
  // The model itself is untouched and no scratch copy is left.
  EXPECT_EQ(read_text(dir / "raven-gr4j-salmon.rvp"), rvp_before);
  std::size_t copies = 0;
  for (const auto& e : fs::recursive_directory_iterator(api().data_dir() / "runs"))
    if (e.path().filename() == "model") ++copies;
  EXPECT_EQ(copies, 0u);
  EXPECT_FALSE(sensitivity::project_has_running_sensitivity(id));
}

}  // namespace
}  // namespace qm
