// Calibration with the real Raven 4.12, through the API as a user takes it:
// a few DDS evaluations of Salmon_GR4J, whose first evaluation is the model
// as it stands (Raven's own NSE), then accepting the best values.
#include "real_raven_support.hpp"
#include "services/calibration.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace test::real;

TEST(RealRavenCalibration, DdsOnSalmonGr4jThroughTheApi) {
  QM_NEEDS_REAL_RAVEN();
  fs::path dir = copy_model("Salmon_GR4J", "salmon_calibration");
  const std::string id = open_folder(dir);
  const std::string rvp_before = read_text(dir / "raven-gr4j-salmon.rvp");
  Json body = json::parse(R"({"algorithm": "DDS", "objective_function": "NSE", "max_iterations": 4,
    "parameters": [{"name": "GR4J_X3", "min_value": 100, "max_value": 700},
                   {"name": "GR4J_X4", "min_value": 0.5, "max_value": 3, "transform": "log"}]})");
  body["project_id"] = id;
  auto started = api().post_json("/api/calibration/start", body);
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string cal = started.json()["calibration_id"];

  // Follow it live to its end.
  auto ws = api().websocket("/api/calibration/" + cal + "/ws");
  Json last;
  while (auto text = ws->read(300000)) last = json::parse(*text);
  EXPECT_EQ(ws->close_code(), 1000);
  ASSERT_EQ(last["status"], "completed") << last.dump();
  EXPECT_EQ(last["current_iteration"], 4);
  EXPECT_EQ(last["failed_evaluations"], 0);
  // The starting point is the model: its objective is the NSE Raven reports
  // in Diagnostics.csv for this model (0.511214).
  EXPECT_NEAR(last["baseline_objective"].get<double>(), 0.511214, 5e-7);
  EXPECT_GE(last["best_objective"].get<double>(), last["baseline_objective"].get<double>());

  auto applied = api().post_json("/api/calibration/" + cal + "/apply", Json::object());
  ASSERT_EQ(applied.status, 200) << applied.body;
  Json report = applied.json();
  if (report["values_changed"].get<int>() > 0) {
    EXPECT_EQ(read_text(report["backup_path"].get<std::string>()), rvp_before);
    RvpDocument doc = load_rvp_document(dir / "raven-gr4j-salmon.rvp");
    for (auto it = last["best_parameters"].begin(); it != last["best_parameters"].end(); ++it)
      EXPECT_NEAR(*read_rvp_parameter_value(doc, it.key()), it.value().get<double>(), 1e-6);
  }
  // Nothing of the search is left in the scratch folder.
  EXPECT_FALSE(fs::exists(run_folder_path(*api().state().projects, id, cal)));
}

}  // namespace
}  // namespace qm
