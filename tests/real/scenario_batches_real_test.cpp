// Scenarios of Salmon_GR4J run by the real Raven 4.12, as a new user goes
// through them over the API: a climate scenario, a 3 x 3 stress test and an
// 8-member ensemble run 4 at a time; a second batch cancelled midway; a
// combination; an apply with its backups; and a restart in the middle of a
// batch.
#include <gtest/gtest.h>

#include "real_raven_support.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/encoding.hpp"

namespace qm::scenario_batches_real_test {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace test::real;

// Takes one Salmon_GR4J project through the scenario service with real model runs, in an order
// that matters. A climate scenario, a stress grid and an ensemble run as one batch first, and
// later steps lean on the results: the cancelled batch falls back on them, the combination merges
// the first and last scenario ids, and applying it rewrites the project's own files. The restart
// comes last and opens a second service on the same projects while the first still works on a
// batch.
Json post(const std::string& path, const Json& body) {
  auto r = api().post_json(path, body);
  EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  return r.status == 200 ? r.json() : Json::object();
}

Json batch_view(const std::string& id) { return api().get("/api/scenarios/batch/" + id).json(); }

// Returns the last view seen, also when the five minutes run out, so the status must be checked
// after it. The second loop, under the same deadline, waits until the service has let go of the
// batch, which can come after the status stops being running.
Json wait_batch(const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  Json b = batch_view(id);
  while (b.value("status", "") == "running" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    b = batch_view(id);
  }
  while (api().state().scenarios->batches.contains(id) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return b;
}

// Serves the stress grid as well as the ensemble, since both answers list their generated
// scenarios under this key.
std::vector<std::string> member_ids(const Json& created) {
  return created["ensemble_member_ids"].get<std::vector<std::string>>();
}

TEST(RealRavenScenarios, ClimateStressTestAndEnsembleRunCancelCombineApplyAndRestart) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = copy_model("Salmon_GR4J", "salmon-scenarios");
  const std::string project = open_folder(dir);
  const std::string meteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  // Kept to show later that batches leave the forcing untouched and that the backup holds the text
  // from before the apply.
  const std::string original = read_text(dir / meteo);
  auto create = [&](const std::string& name, const std::string& type, const Json& parameters) {
    return post("/api/scenarios/create",
                {{"name", name}, {"scenario_type", type}, {"parameters", parameters}, {"base_project_id", project}});
  };

  Json warm = create("Warmer and wetter", "climate_change", {{"temperature_delta", 2}, {"precipitation_factor", 1.1}});
  Json grid = create("Grid", "climate_change",
                     {{"stress_grid", {{"temperature_deltas", {0, 1, 2}}, {"precipitation_factors", {0.9, 1, 1.1}}}}});
  Json ens = create("Melt", "parameter_sensitivity",
                    {{"parameters", {"MELT_FACTOR", "GR4J_X3"}},
                     {"ranges", {{"MELT_FACTOR", {0.8, 1.2}}, {"GR4J_X3", {0.8, 1.2}}}},
                     {"num_samples", 8}});
  // Three temperature deltas times three factors make 9 pairs; 0 degrees with factor 1 changes
  // nothing, and the expected count is 9 - 1 = 8.
  ASSERT_EQ(grid["stress_run_count"], 8);
  ASSERT_EQ(ens["ensemble_member_count"], 8);
  // Order matters: the climate scenario stays first and an ensemble member last, because all[0]
  // and all.back() are used below. The length is 1 + 8 + 8 = 17, the job count expected of the
  // batch.
  std::vector<std::string> all = {warm["id"].get<std::string>()};
  for (const auto& id : member_ids(grid)) all.push_back(id);
  for (const auto& id : member_ids(ens)) all.push_back(id);

  Json done = wait_batch(post("/api/scenarios/batch/create",
                              {{"name", "Everything"}, {"scenario_ids", all}, {"max_concurrent", 4}})["batch_id"]);
  EXPECT_EQ(done["status"], "complete") << done.dump(2);
  EXPECT_EQ(done["completed_jobs"], 17);
  EXPECT_EQ(done["max_concurrent"], 4);
  for (const auto& id : all) {
    Json s = api().get("/api/scenarios/" + id).json();
    SCOPED_TRACE(s["name"].get<std::string>());
    EXPECT_EQ(s["status"], "complete") << s["last_error"];
    const fs::path out = s["last_output_path"].get<std::string>();
    EXPECT_TRUE(fs::exists(out / "Hydrographs.csv"));
    EXPECT_NE(read_text(out / "Raven_errors.txt").find("SIMULATION COMPLETE"), std::string::npos);
    for (const auto& rel : s["last_run_inputs"]) EXPECT_TRUE(fs::exists(out / "inputs" / rel.get<std::string>()));
    // Without this an empty list would let the loop above pass with nothing checked.
    EXPECT_FALSE(s["last_run_inputs"].empty());
  }
  // The climate runs changed the forcing, the ensemble members the parameters.
  EXPECT_EQ(api().get("/api/scenarios/" + all[0]).json()["last_run_inputs"], Json::array({meteo}));
  EXPECT_EQ(api().get("/api/scenarios/" + all.back()).json()["last_run_inputs"],
            Json::array({"raven-gr4j-salmon.rvp"}));
  EXPECT_EQ(read_text(dir / meteo), original);  // batches leave the project alone

  Json stress = api().get("/api/scenarios/stress-tests?project_id=" + project).json();
  ASSERT_EQ(stress.size(), 1u);

  // A second batch, one job at a time, cancelled after its first job.
  const std::string second =
      post("/api/scenarios/batch/create",
           {{"name", "Again"}, {"scenario_ids", member_ids(ens)}, {"max_concurrent", 1}})["batch_id"];
  // With one job at a time, cancelling soon after the first completion should leave others
  // waiting; the counts below are lower bounds because more jobs may finish before the cancel
  // arrives.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (batch_view(second)["completed_jobs"] == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  post("/api/scenarios/batch/" + second + "/cancel", Json::object());
  Json cancelled = wait_batch(second);
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_GE(cancelled["completed_jobs"].get<int>(), 1);
  EXPECT_GE(cancelled["cancelled_jobs"].get<int>(), 1);
  // Each member already completed in the first batch, so its status and hydrographs must hold
  // whether its job here finished or was cancelled.
  for (const auto& id : member_ids(ens)) {
    Json s = api().get("/api/scenarios/" + id).json();
    EXPECT_EQ(s["status"], "complete");  // a cancelled run keeps the last complete one
    EXPECT_TRUE(fs::exists(fs::path(s["last_output_path"].get<std::string>()) / "Hydrographs.csv"));
  }

  // Combine the climate scenario with one ensemble member and apply it.
  Json both = post("/api/scenarios/combine", {{"name", "Warm melt"}, {"scenario_ids", {all[0], all.back()}}});
  EXPECT_EQ(both["scenario_type"], "custom");
  Json applied = post("/api/scenarios/" + both["id"].get<std::string>() + "/apply", Json::object());
  const auto changed = applied["changed_files"].get<std::vector<std::string>>();
  // One part of the combination changes the meteo file and the other the .rvp, so the apply
  // touches two files.
  EXPECT_EQ(changed.size(), 2u) << applied.dump();
  const fs::path backup = applied["backup_path"].get<std::string>();
  for (const auto& rel : changed) {
    EXPECT_TRUE(fs::exists(backup / rel)) << rel;
    EXPECT_NE(read_text(backup / rel), read_text(dir / rel));
  }
  EXPECT_EQ(read_text(backup / meteo), original);
  EXPECT_EQ(api().get("/api/scenarios/" + both["id"].get<std::string>()).json()["status"], "applied");
  Json run = run_to_end(project, true);
  EXPECT_EQ(run["status"], "completed") << run.dump();

  // A restart in the middle of a batch.
  const std::string third =
      post("/api/scenarios/batch/create",
           {{"name", "Interrupted"}, {"scenario_ids", member_ids(grid)}, {"max_concurrent", 1}})["batch_id"];
  deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (batch_view(third)["jobs"][0]["status"] == "pending" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A second service over the same projects plays the restarted app, opened once the first job
  // should have left pending.
  auto restarted = scenarios::new_scenario_service(api().state().projects);
  scenarios::Batch seen = restarted->get_batch(third);
  EXPECT_EQ(seen.status, "failed");
  std::size_t open = 0;
  for (const auto& j : seen.jobs)
    if (j.status == "failed") {
      EXPECT_EQ(j.error_message, scenarios::k_app_closed_job_message);
      ++open;
    }
  // Of the 8 grid jobs run one at a time, the first may have finished before the restart, which
  // leaves at least 7 failed ones.
  EXPECT_GE(open, 7u);
  for (const auto& s : restarted->list_scenarios(project, std::nullopt))
    EXPECT_NE(s.scenario.status, "running") << s.scenario.name;
  // The first service is still working on this batch, so it is stopped and waited for before the
  // test ends.
  post("/api/scenarios/batch/" + third + "/cancel", Json::object());
  wait_batch(third);
}

}  // namespace
}  // namespace qm::scenario_batches_real_test
