// Scenarios made, run, applied and combined through the API, with the Raven
// stand-in and its invocation log: batch jobs admitted at most
// `max_concurrent` at a time and outside the run gate, cancel before and
// during a job (the whole process tree stopped), the time limit, outputs and
// changed inputs kept, a restart in the middle of a batch, and apply,
// combine and replacement files on copies of the shared models.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <set>

#include "raven_standin.hpp"
#include "services/execution.hpp"
#include "services/execution/wait.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/encoding.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm::scenario_batches_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::read_standin_invocations;
using test::read_text;
using test::write_text;
namespace standin = test::raven_standin;

// One run slot: a batch that runs three jobs at once takes none of it.
ApiHarness& api() {
  // Made on the first call, held by a pointer and never deleted, so one harness, with its data
  // folder, settings and live batches, serves all tests here. A test that changes something
  // shared, such as a preference or the clock, has to put it back, and model names must differ
  // between tests.
  static ApiHarness* h = new ApiHarness(test::standin_settings(1));
  return *h;
}

// What a test needs to know of its project: the folder the API works on, the id that requests
// carry, and the log to count runs by. Tests on a linked model pass an empty log, since they count
// no invocations.
struct Model {
  fs::path dir;
  std::string project_id;
  fs::path log;
};

// A copy of a shared model whose stand-in runs log each invocation.
Model make_model(const std::string& fixture, const std::string& name, Json control = Json::object()) {
  // The log is named after the model, so a count of its lines covers the runs of this one test
  // even though the data folder is shared.
  const fs::path log = api().data_dir() / (name + ".jsonl");
  control["invocation_log"] = log.string();
  auto copy = test::copy_model_as_project(api(), fixture, name, control);
  return Model{copy.dir, copy.project_id, log};
}

// Posts one create request and hands back the answer. The status is checked with EXPECT, so after
// a refusal the caller still gets the error body and goes on. For a grid or an ensemble the answer
// is the first member's record together with the ids of the whole group.
Json create(const Model& m, const std::string& name, const std::string& type, Json parameters) {
  auto r = api().post_json("/api/scenarios/create", {{"name", name},
                                                     {"scenario_type", type},
                                                     {"parameters", std::move(parameters)},
                                                     {"base_project_id", m.project_id}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

Json warmer(double degrees) { return {{"temperature_delta", degrees}, {"precipitation_factor", 1.1}}; }

Json start_batch(const std::vector<std::string>& ids, int max_concurrent) {
  // The blanks around the name are deliberate: the caller expects "Test batch" back, which shows
  // that the service trims it.
  auto r = api().post_json("/api/scenarios/batch/create",
                           {{"name", "  Test batch  "}, {"scenario_ids", ids}, {"max_concurrent", max_concurrent}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

Json batch(const std::string& id) { return api().get("/api/scenarios/batch/" + id).json(); }
Json scenario(const std::string& id) { return api().get("/api/scenarios/" + id).json(); }

// Polls until the batch leaves "running", then until the service has dropped its live entry. Both
// loops share one deadline of 90 seconds. On a timeout the last answer seen is returned, so a
// stuck batch shows up as a failed status check in the test and not as an endless wait.
Json wait_batch(const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  Json b = batch(id);
  // An answer without a status, such as an error body, reads as "" and ends the loop at once.
  while (b.value("status", "") == "running" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b = batch(id);
  }
  // The live entry goes right after the final save.
  while (api().state().scenarios->batches.contains(id) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return b;
}

// Waits until the stand-in has written `lines` invocation lines.
std::vector<Json> wait_invocations(const fs::path& log, std::size_t lines) {
  // After the deadline this returns whatever has been logged so far, so callers must check the
  // size before they use an entry.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto got = read_standin_invocations(log);
  while (got.size() < lines && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = read_standin_invocations(log);
  }
  return got;
}

// Finds the largest number of runs that overlapped. The overlap can only grow when a run starts,
// so it is enough to count at each start time.
std::size_t most_at_once(const std::vector<Json>& runs) {
  std::size_t most = 0;
  for (const auto& a : runs) {
    // A run covers its start but not its end. With runs 0-500, 10-510, 20-520 and 500-1000, the
    // count at 500 is 3: the first has just ended and the fourth takes its place. Counting the end
    // as well would give 4 and break a limit of 3 that was kept.
    const auto t = a["start_ms"].get<std::int64_t>();
    std::size_t n = 0;
    for (const auto& b : runs)
      if (b["start_ms"].get<std::int64_t>() <= t && b["end_ms"].get<std::int64_t>() > t) ++n;
    most = std::max(most, n);
  }
  return most;
}

std::vector<std::string> ids_of(const Json& created) {
  return created["ensemble_member_ids"].get<std::vector<std::string>>();
}

TEST(ScenarioBatchesApi, CreatesSingleScenariosStressTestsAndEnsembles) {
  QM_NEEDS_SHARED();
  Model m = make_model("Irondequoit", "create");
  // The blanks and capitals are there to be cleaned: the name comes back trimmed and the type in
  // lower case.
  Json one = create(m, "  Warm  ", "Climate_Change", warmer(1));
  EXPECT_EQ(one["name"], "Warm");
  EXPECT_EQ(one["scenario_type"], "climate_change");
  EXPECT_EQ(one["status"], "draft");
  EXPECT_EQ(one["ensemble_member_count"], 1);
  EXPECT_FALSE(one.contains("stress_group"));

  Json grid = create(m, "Grid", "climate_change",
                     {{"stress_grid", {{"temperature_deltas", {0, 1, 2}}, {"precipitation_factors", {0.9, 1, 1.1}}}}});
  // Three temperatures times three factors make 9 cells. The cell with delta 0 and factor 1
  // changes nothing and is left out, which leaves 8.
  EXPECT_EQ(grid["stress_run_count"], 8);
  EXPECT_EQ(grid["ensemble_member_ids"].size(), 8u);
  // The answer to a grid is its first member's record, so its id is also the first in the member
  // list.
  EXPECT_EQ(grid["id"], grid["ensemble_member_ids"][0]);
  EXPECT_EQ(grid["ensemble_group"], grid["stress_group"]);
  // rfind with position 0 matches only at the very start, so this is a prefix test. What follows
  // the dot differs from cell to cell and is left open.
  EXPECT_EQ(grid["name"].get<std::string>().rfind("Grid \u00b7 ", 0), 0u);
  EXPECT_EQ(grid["description"].get<std::string>().rfind("Stress test run: ", 0), 0u);

  Json ens = create(m, "Dry spell", "parameter_sensitivity",
                    {{"parameters", {"GR4J_X1"}}, {"ranges", {{"GR4J_X1", {0.8, 1.2}}}}, {"num_samples", 8}});
  EXPECT_EQ(ens["ensemble_member_count"], 8);
  auto members = ids_of(ens);
  // Index 2 is the third member. The name pads its number to two digits, "m03/08", while the
  // description writes it plainly, "3 of 8".
  EXPECT_EQ(scenario(members[2])["name"], "Dry spell \u00b7 m03/08");
  EXPECT_EQ(scenario(members[2])["description"], "LHS ensemble member 3 of 8");

  // One refused request with the status and the exact message it must get.
  struct Bad {
    Json body;
    int status;
    std::string detail;
  };
  for (const Bad& c : std::vector<Bad>{
           {{{"name", "  "}, {"scenario_type", "custom"}, {"base_project_id", m.project_id}},
            400,
            "Give the scenario a name."},
           {{{"name", "x"}, {"scenario_type", " custom"}, {"base_project_id", m.project_id}},
            400,
            "Invalid scenario type:  custom"},
           {{{"name", "x"}, {"scenario_type", "custom"}, {"base_project_id", "nope"}}, 404, "Project not found"},
           {{{"name", "x"},
             {"scenario_type", "climate_change"},
             {"parameters", {{"stress_grid", {{"temperature_deltas", {0}}, {"precipitation_factors", {1}}}}}},
             {"base_project_id", m.project_id}},
            400,
            "The grid holds only the no-change cell, which is the baseline. Add other changes."}}) {
    auto r = api().post_json("/api/scenarios/create", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The type is quoted as it was sent, so " custom" gives two blanks after the colon. Unlike the
    // name, it is not trimmed before it is looked up.
    EXPECT_EQ(r.json().value("detail", ""), c.detail);
  }
  // A body that lacks required fields gets 422, unlike the complete bodies above, whose values are
  // refused with 400 or 404.
  EXPECT_EQ(api().post_json("/api/scenarios/create", {{"name", "x"}}).status, 422);
  // 1 single scenario, 8 from the grid and 8 from the ensemble make 17. The count also shows that
  // none of the refused requests left a scenario behind.
  EXPECT_EQ(api().get("/api/scenarios/list?project_id=" + m.project_id).json().size(), 17u);
}

TEST(ScenarioBatchesApi, RunsAtMostMaxConcurrentOutsideTheRunGateAndKeepsOutputsAndInputs) {
  QM_NEEDS_SHARED();
  // Each run lasts at least half a second, long enough for jobs admitted together to overlap in
  // the log.
  Model m = make_model("Irondequoit", "batch", {{"delay_ms", 500}});
  Json grid = create(m, "Grid", "climate_change",
                     {{"stress_grid", {{"temperature_deltas", {0, 1, 2}}, {"precipitation_factors", {1, 1.1}}}}});
  const auto ids = ids_of(grid);
  // 3 temperatures times 2 factors, less the no-change cell, are 5 jobs. That is more than the 3
  // allowed at once, so the limit has something to hold back.
  ASSERT_EQ(ids.size(), 5u);

  Json started = start_batch(ids, 3);
  EXPECT_EQ(started["name"], "Test batch");
  EXPECT_EQ(started["status"], "running");
  EXPECT_EQ(started["progress"], 0.0);
  EXPECT_EQ(started["max_concurrent"], 3);
  Json done = wait_batch(started["batch_id"]);
  EXPECT_EQ(done["status"], "complete") << done.dump(2);
  EXPECT_EQ(done["completed_jobs"], 5);
  EXPECT_EQ(done["progress"], 100.0);

  auto runs = read_standin_invocations(m.log);
  ASSERT_EQ(runs.size(), 5u);
  const std::size_t most = most_at_once(runs);
  // The upper bound is the rule under test. The lower one is 2 and not 3, since a slow machine may
  // spread the starts, yet a batch that had to take the single run slot could never get past 1.
  EXPECT_LE(most, 3u);
  EXPECT_GE(most, 2u) << "the run gate's one slot held the batch back";

  for (const auto& job : done["jobs"]) {
    // The workspace is a path while a job works in it and null afterwards. The check on the run
    // folder at the end of this loop shows that the folder itself is gone too.
    EXPECT_TRUE(job["workspace"].is_null());
    EXPECT_TRUE(job["duration_seconds"].is_number());
    Json s = scenario(job["scenario_id"]);
    EXPECT_EQ(s["status"], "complete");
    EXPECT_EQ(s["last_run_status"], "complete");
    EXPECT_EQ(job["output_path"], s["last_output_path"]);
    const fs::path out = s["last_output_path"].get<std::string>();
    EXPECT_TRUE(fs::exists(out / "run1_Hydrographs.csv")) << out;
    // The names are relative to the model folder, and each file is kept under "inputs" in the
    // output by that same name.
    const auto inputs = s["last_run_inputs"].get<std::vector<std::string>>();
    ASSERT_FALSE(inputs.empty());
    for (const auto& rel : inputs) EXPECT_TRUE(fs::exists(out / "inputs" / rel)) << rel;
    // The edited forcing keeps the model's CRLF endings; the project's own file is untouched.
    EXPECT_NE(read_text(out / "inputs" / "IrondequoitGauge.rvt").find("\r\n"), std::string::npos);
    // The kept file has to differ from the project's own, or the run would have used unchanged
    // forcing.
    EXPECT_NE(read_text(out / "inputs" / "IrondequoitGauge.rvt"), read_text(m.dir / "IrondequoitGauge.rvt"));
    EXPECT_FALSE(fs::exists(
        project_store::run_folder_path(*api().state().projects, m.project_id,
                                       done["batch_id"].get<std::string>() + "/" + job["job_id"].get<std::string>())));
  }

  // A second run replaces the kept output as a whole, through a sibling folder.
  Json first = scenario(ids[0]);
  const fs::path out = first["last_output_path"].get<std::string>();
  // A marker that no run writes. If the second run only copied its files over the old folder, the
  // marker would still be there.
  write_text(out / "stale.txt", "from an earlier run");
  Json again = wait_batch(start_batch({ids[0]}, 1)["batch_id"]);
  EXPECT_EQ(again["status"], "complete");
  EXPECT_FALSE(fs::exists(out / "stale.txt"));
  EXPECT_TRUE(fs::exists(out / "run1_Hydrographs.csv"));
  // The scenario's folder may hold only its output and its record. A sibling folder left over from
  // the swap would show up here.
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    EXPECT_TRUE(e.path().filename() == "output" || e.path().filename() == "scenario.json") << e.path();
}

TEST(ScenarioBatchesApi, CancelStopsTheRunningTreeAndTheWaitingJobsAndRefusesEditsMeanwhile) {
  QM_NEEDS_SHARED();
  // The run would last a minute, longer than the 20 seconds allowed below for finding its
  // processes, so it is the cancel that ends it and not its own finish.
  Model m = make_model("Irondequoit", "cancel", {{"mode", "grandchild"}, {"delay_ms", 60000}, {"hold_seconds", 60}});
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(create(m, "Warm " + std::to_string(i), "climate_change", warmer(i + 1))["id"].get<std::string>());
  // With one job at a time, the first scenario runs and the other two wait, which gives the cancel
  // both kinds to deal with.
  Json started = start_batch(ids, 1);
  const std::string id = started["batch_id"];
  // Raven and the helper it forked both work in the job's model copy.
  std::vector<int> tree;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tree.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Json job = batch(id)["jobs"][0];
    // Until the job has begun there is no workspace to look in. The next pass tests the deadline
    // again, so this can't loop for ever.
    if (!job["workspace"].is_string()) continue;
    const fs::path copy = fs::path(job["workspace"].get<std::string>()) / "model";
    // Each pass starts from nothing, so the pids come from one scan and no process is counted
    // twice.
    tree.clear();
    // On Linux /proc/<pid>/cwd links to the folder a process works in. Entries that are no
    // process, or that can't be read, set the error code and are passed over. The name is turned
    // into a number only after the folder has matched, so names that aren't numbers never reach
    // std::stoi.
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::error_code ec;
      if (fs::read_symlink(e.path() / "cwd", ec) == copy && !ec)
        tree.push_back(std::stoi(e.path().filename().string()));
    }
  }
  // The checks on stopped processes below mean nothing unless both were seen alive, so the test
  // ends here if they weren't.
  ASSERT_EQ(tree.size(), 2u);

  // The running scenario and the waiting one are both held by the batch.
  for (const auto& sid : {ids[0], ids[2]}) {
    // The rename, the delete and the removal of a file are all sent while the list is built,
    // before the first answer is checked.
    for (auto r : {api().put_json("/api/scenarios/" + sid, {{"name", "renamed"}}), api().del("/api/scenarios/" + sid),
                   api().del("/api/scenarios/" + sid + "/files?target=Irondequoit.rvt")}) {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.json().value("detail", ""), scenarios::k_in_running_batch_message);
    }
  }
  // The refused requests must not have disturbed the run either.
  EXPECT_EQ(scenario(ids[0])["status"], "running");

  auto c = api().post_json("/api/scenarios/batch/" + id + "/cancel", Json::object());
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.json()["message"], "Cancelling batch " + id);
  Json done = wait_batch(id);
  EXPECT_EQ(done["status"], "cancelled");
  // A job counts as cancelled whether it was running or still waiting, and a cancelled job is not
  // a finished one: 3 and 0.
  EXPECT_EQ(done["cancelled_jobs"], 3);
  EXPECT_EQ(done["finished_jobs"], 0);
  EXPECT_FALSE(done["jobs"][0]["start_time"].is_null());
  // The waiting jobs never began, so they have neither a start time nor a duration, unlike the
  // first job.
  for (int i : {1, 2}) {
    EXPECT_TRUE(done["jobs"][i]["start_time"].is_null());
    EXPECT_TRUE(done["jobs"][i]["duration_seconds"].is_null());
  }
  // This looks only once, with no time allowed for processes to go away: they have to be gone by
  // the time the batch has left the live list.
  for (int pid : tree) EXPECT_FALSE(test::process_alive(pid)) << pid;
  for (const auto& sid : ids) {
    Json s = scenario(sid);
    // A cancelled run leaves no trace on its scenario: it is a draft again with no last run, even
    // the one that had started.
    EXPECT_EQ(s["status"], "draft") << sid;
    EXPECT_TRUE(s["last_run_at"].is_null());
  }
  // The stored record too, not only its reading.
  EXPECT_NE(read_text(api().state().projects->registry() / m.project_id / "scenarios" / ids[0] / "scenario.json")
                .find("\"status\": \"draft\""),
            std::string::npos);
  // Only a live batch can be cancelled. This one has ended, so a second cancel is answered as if
  // the batch were unknown.
  auto again = api().post_json("/api/scenarios/batch/" + id + "/cancel", Json::object());
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.json()["detail"], "Batch " + id + " not found or not running");
  // The end of the batch releases its scenarios, so the delete that was refused above now goes
  // through.
  EXPECT_EQ(api().del("/api/scenarios/" + ids[2]).status, 200);
}

TEST(ScenarioBatchesApi, TimeLimitFailsTheJobWithTheConfiguredLimit) {
  QM_NEEDS_SHARED();
  Model m = make_model("Irondequoit", "limit", {{"mode", "hang"}});
  // 0.02 minutes are 1.2 seconds. The message expected below is built from 1, the whole seconds of
  // that limit.
  ASSERT_EQ(api().put_json("/api/settings/preferences", {{"simulation", {{"run_time_limit_minutes", 0.02}}}}).status,
            200);
  const std::string sid = create(m, "Slow", "climate_change", warmer(1))["id"];
  Json done = wait_batch(start_batch({sid}, 2)["batch_id"]);
  // The limit is put back before any result is checked, because the other tests share these
  // settings and their runs would be cut short too.
  ASSERT_EQ(api().put_json("/api/settings/preferences", {{"simulation", {{"run_time_limit_minutes", 0}}}}).status, 200);
  execution::global_run_gate()->run_time_limit_secs = 0;
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["jobs"][0]["status"], "failed");
  EXPECT_EQ(done["jobs"][0]["error_message"], time_limit_message(1));
  Json s = scenario(sid);
  EXPECT_EQ(s["status"], "failed");
  EXPECT_EQ(s["last_error"], time_limit_message(1));
  // A run stopped by the limit counts as a run, so it sets the time of the last run. A cancelled
  // one does not.
  EXPECT_FALSE(s["last_run_at"].is_null());
  auto runs = read_standin_invocations(m.log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(test::process_alive(runs[0]["pid"].get<int>()));
}

TEST(ScenarioBatchesApi, AfterARestartMidBatchNothingReadsAsRunning) {
  QM_NEEDS_SHARED();
  Model m = make_model("Irondequoit", "restart", {{"mode", "hang"}});
  const std::string a = create(m, "A", "climate_change", warmer(1))["id"];
  const std::string b = create(m, "B", "climate_change", warmer(2))["id"];
  const std::string id = start_batch({a, b}, 1)["batch_id"];
  // Raven has to be under way before the restart is played out, or there would be no broken-off
  // run to read.
  ASSERT_EQ(wait_invocations(m.log, 1).size(), 1u);
  const fs::path record = api().state().projects->registry() / m.project_id / "scenarios" / a / "scenario.json";
  // The record on disk may reach "running" a little later than the process starts. Without this
  // wait the new service might read an untouched draft, and the checks below would prove nothing.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_text(record).find("\"status\": \"running\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // What a new session of the program reads from the same data folder.
  auto restarted = scenarios::new_scenario_service(api().state().projects);
  // The second service shares the project store but has no live entry for this batch, so it must
  // take the stored "running" for a run that was cut off.
  scenarios::Batch seen = restarted->get_batch(id);
  EXPECT_EQ(seen.status, "failed");
  EXPECT_TRUE(seen.end_time.has_value());
  // This covers both the job that was running and the one still waiting for its turn.
  for (const auto& j : seen.jobs) {
    EXPECT_EQ(j.status, "failed");
    EXPECT_EQ(j.error_message, scenarios::k_app_closed_job_message);
  }
  // Reading twice must give the same duration. An end time taken from the clock at each reading
  // would make it grow.
  EXPECT_EQ(scenarios::batch_json(restarted->get_batch(id))["duration_seconds"],
            scenarios::batch_json(seen)["duration_seconds"]);  // a fixed end
  // The record still says "running" after it was read, so the correction is made in what the
  // service returns and not written to disk, where it would upset the session that owns the run.
  EXPECT_NE(read_text(record).find("\"status\": \"running\""), std::string::npos);
  EXPECT_EQ(restarted->get_scenario_view(a).scenario.status, "draft");
  for (const auto& s : restarted->list_scenarios(m.project_id, std::nullopt)) EXPECT_NE(s.scenario.status, "running");
  EXPECT_EQ(scenario(a)["status"], "running");  // this session still runs it

  // A hanging run has no end of its own, so it is cancelled here to leave no process or live batch
  // to the tests that follow.
  api().post_json("/api/scenarios/batch/" + id + "/cancel", Json::object());
  EXPECT_EQ(wait_batch(id)["status"], "cancelled");
}

TEST(ScenarioBatchesApi, ApplyCombineAndReplacementFilesOnSalmon) {
  QM_NEEDS_SHARED();
  Model m = make_model("Salmon_GR4J", "salmon");
  const std::string meteo = "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt";
  // Read before any change, as the measure for every later "unchanged" and "backed up" check.
  const std::string original = read_text(m.dir / meteo);

  Json facts = api().get("/api/scenarios/model-inputs?project_id=" + m.project_id).json();
  // Files are named relative to the model folder with forward slashes, the same form a
  // replacement's target is stored in.
  EXPECT_NE(std::find(facts["files"].begin(), facts["files"].end(), Json(meteo)), facts["files"].end());
  EXPECT_EQ(facts["simulation"]["start"], "1954-01-01");
  EXPECT_FALSE(facts["subbasins"].empty());
  EXPECT_EQ(facts["subbasins"][0]["gauged"], true);
  EXPECT_EQ(facts["land_use_classes"], Json::parse(R"([{"name": "LU_ALL", "kind": "other"}])"));
  EXPECT_EQ(api().get("/api/scenarios/model-inputs").status, 400);

  // A replacement bigger than the usual body limit, named with the other separator.
  const std::string inputs = create(m, "Other forcing", "inputs", Json::object())["id"];
  std::string big = original;
  while (big.size() < 3'000'000) big += "# padding line of a replacement forcing file\n";
  // Builds the multipart body by hand, so a test can send any bytes as the file, zeros included.
  // With `with_target` false the target part is left out altogether, which is not the same as
  // sending it empty.
  auto upload = [&](const std::string& target, const std::string& bytes, bool with_target = true) {
    const std::string boundary = "qmboundary7";
    std::string body;
    if (with_target)
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\n" + target + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"meteo.rvt\"\r\n" +
            "Content-Type: text/plain\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    test::HttpRequestOptions opts;
    opts.content_type = "multipart/form-data; boundary=" + boundary;
    return api().request("POST", "/api/scenarios/" + inputs + "/files", body, opts);
  };
  // The blanks and the backslash are both cleaned, so the stored target equals the name the model
  // list gives.
  auto r = upload(" data_obs\\Salmon-River-Near-Prince-George_meteo_daily.rvt ", big);
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  Json entry = r.json()["scenario"]["parameters"]["replace_files"][0];
  EXPECT_EQ(entry["target"], meteo);
  EXPECT_EQ(entry["size"], big.size());
  EXPECT_EQ(entry["original_name"], "meteo.rvt");
  EXPECT_EQ(r.json()["warnings"], entry["warnings"]);
  // A replacement is stored under the scenario's "files" folder at the same relative path it has
  // in the model.
  const fs::path stored = api().state().projects->registry() / m.project_id / "scenarios" / inputs / "files" / meteo;
  EXPECT_EQ(read_text(stored), big);
  EXPECT_EQ(upload("../x.rvt", "x").json()["detail"], "\u201c../x.rvt\u201d isn't a file inside the model folder.");
  EXPECT_EQ(upload("", "x", false).json()["detail"], "Say which model file this replaces.");
  EXPECT_EQ(upload("nothing.rvt", "x").json()["detail"], "The model has no file nothing.rvt to replace.");
  // Binary or UTF-16 bytes are refused as the model upload refuses them, and the stored file stays.
  for (const std::string& bytes : {std::string("\xFF\xFE:\0D\0a\0t\0a\0", 12), std::string("\x7F"
                                                                                           "ELF\x02\x01\x01\0\xC3\x28",
                                                                                           10)}) {
    // The strings above carry explicit lengths because they contain zero bytes. Made from a plain
    // literal, the first would end after 3 bytes instead of 12.
    auto refused = upload(meteo, bytes);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["detail"], "meteo.rvt is not UTF-8 text; model files are text.");
  }
  EXPECT_EQ(read_text(stored), big);

  // A replacement equal to the model's own file changes nothing: no backup, status kept.
  ASSERT_EQ(upload(meteo, original).status, 200);
  Json same = api().post_json("/api/scenarios/" + inputs + "/apply", Json::object()).json();
  // The stored replacement is still listed, so apply must compare contents. Going by the list
  // alone would report a change and make a backup.
  EXPECT_TRUE(same["changed_files"].empty()) << same.dump();
  EXPECT_TRUE(same["backup_path"].is_null());
  EXPECT_EQ(same["message"].get<std::string>().rfind("Nothing to apply", 0), 0u);
  EXPECT_EQ(scenario(inputs)["status"], "draft");
  EXPECT_FALSE(fs::exists(api().state().projects->registry() / m.project_id / "backups"));

  // Refused while a run of the project holds its lock.
  const std::string warm = create(m, "Warm", "climate_change", warmer(2))["id"];
  auto lock = api().state().executions->project_lock(m.project_id);
  // The test takes the lock just as a run would. It has to be free at this point, since no batch
  // of this project has been started.
  ASSERT_TRUE(lock->try_lock());
  EXPECT_EQ(api().post_json("/api/scenarios/" + warm + "/apply", Json::object()).status, 409);
  // Released before the applies below, which would otherwise get 409 as well.
  lock->unlock();
  EXPECT_EQ(read_text(m.dir / meteo), original);

  // Two applies in one second: two backup folders, the first holding the original.
  const Timestamp fixed = now();
  // The clock is shared by the whole program, so the old one is kept and put back right after the
  // two applies. In between, both see the same instant and would pick the same backup name.
  auto saved_clock = qm::clock();
  qm::clock() = [fixed] { return fixed; };
  Json first = api().post_json("/api/scenarios/" + warm + "/apply", Json::object()).json();
  Json second = api().post_json("/api/scenarios/" + warm + "/apply", Json::object()).json();
  qm::clock() = saved_clock;
  EXPECT_EQ(first["changed_files"], Json::array({meteo})) << first.dump();
  // Apply changes the project in place, so the source and the result are the same project.
  EXPECT_EQ(first["source_project_id"], m.project_id);
  EXPECT_EQ(first["new_project_id"], m.project_id);
  EXPECT_EQ(first["message"].get<std::string>().rfind("Scenario applied: ", 0), 0u);
  const fs::path b1 = first["backup_path"].get<std::string>(), b2 = second["backup_path"].get<std::string>();
  EXPECT_EQ(b2.string(), b1.string() + "-2");
  EXPECT_EQ(b1.filename().string().rfind("scenario-", 0), 0u);
  EXPECT_EQ(read_text(b1 / meteo), original);
  // Each backup holds the state just before its own apply. The second still differs from the model
  // now, so applying twice adds the change twice: the forcing is warmed by 2 and then by 2 more.
  EXPECT_NE(read_text(b2 / meteo), read_text(m.dir / meteo));
  EXPECT_NE(read_text(m.dir / meteo), original);
  EXPECT_EQ(scenario(warm)["status"], "applied");
  // No scratch copy of the applies is left under runs/.
  std::error_code ec;
  // The error code keeps a missing "runs" folder from throwing; the walk then simply doesn't
  // start. "model" is the name of the model copy inside a job's workspace.
  for (fs::recursive_directory_iterator it(api().state().projects->root() / "runs", ec), end; !ec && it != end;
       it.increment(ec))
    EXPECT_NE(it->path().filename(), "model") << it->path();

  // Combine the climate change and the replaced forcing: the copy gets its own file.
  ASSERT_EQ(upload(meteo, big).status, 200);
  // The upload just before this put the big file back in place of the one equal to the model's
  // own, so there is a real replacement to combine.
  auto comb = api().post_json("/api/scenarios/combine", {{"name", " Both "}, {"scenario_ids", {warm, inputs}}});
  ASSERT_EQ(comb.status, 200) << comb.body;
  Json both = comb.json();
  EXPECT_EQ(both["name"], "Both");
  EXPECT_EQ(both["scenario_type"], "custom");
  // The sources are recorded by name, in the order they were selected.
  EXPECT_EQ(both["parameters"]["combined_from"], Json::array({"Warm", "Other forcing"}));
  const fs::path copied =
      api().state().projects->registry() / m.project_id / "scenarios" / both["id"].get<std::string>() / "files" / meteo;
  EXPECT_EQ(read_text(copied), big);
  EXPECT_EQ(api().post_json("/api/scenarios/combine", {{"name", "x"}, {"scenario_ids", {warm}}}).json()["detail"],
            "Select two or more scenarios to combine.");

  // Removing a replacement drops both the list entry and the stored file. The combined scenario
  // has its own copy and must not lose it.
  auto removed = api().del("/api/scenarios/" + inputs + "/files?target=" + meteo);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(removed.json()["parameters"]["replace_files"].empty());
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_TRUE(fs::exists(copied));

  // An edit of the changes keeps the replacement list when it does not name it.
  auto upd = api().put_json("/api/scenarios/" + both["id"].get<std::string>(),
                            {{"parameters", {{"temperature_delta", 3}}}, {"description", ""}});
  ASSERT_EQ(upd.status, 200) << upd.body;
  EXPECT_EQ(upd.json()["parameters"]["replace_files"][0]["target"], meteo);
  // An empty description is a value to store. Only a field that is left out keeps its old content.
  EXPECT_EQ(upd.json()["description"], "");
}

// A model of our own making: three gauged subbasins, observations reached
// through a "../" redirect, the forcing file read through a link to the real
// file, a linked sub-folder, and the project's own run output.
struct LinkedModel {
  fs::path root;  // holds the model folder and the data beside it
  fs::path dir;
  std::string project_id;
};

// Builds the model on disk and opens it as a project, so the tests can look at `dir` and at the
// data beside it directly. Each name gets its own root, so one test's shared data is not
// another's.
LinkedModel make_linked_model(const std::string& name) {
  LinkedModel m;
  m.root = api().data_dir() / "models" / name;
  m.dir = m.root / "model";
  write_text(m.dir / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 4\n:TimeStep 1.0\n");
  write_text(m.dir / "m.rvh",
             ":SubBasins\n :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED\n :Units none none none km none\n"
             " 1 Up 3 NONE 1 1\n 2 Side 3 NONE 1 1\n 3 Outlet -1 NONE 1 1\n:EndSubBasins\n");
  write_text(m.dir / "m.rvp", ":GlobalParameter RAINSNOW_TEMP 0.5\n");
  // One redirect leaves the model folder and the other goes through a link, the two cases an apply
  // must not confuse.
  write_text(m.dir / "m.rvt",
             "# forcing and observations\n:RedirectToFile ../shared_data/obs.rvt\n:RedirectToFile forcing.rvt\n");
  write_text(m.root / "shared_data" / "obs.rvt",
             ":ObservationData HYDROGRAPH 3 m3/s\n2000-01-01 00:00:00 1.0 4\n1\n2\n3\n4\n:EndObservationData\n");
  write_text(m.dir / "real" / "forcing_data.rvt",
             ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n1\n2\n3\n4\n:EndData\n");
  // A relative link is resolved from the folder that holds it, so this leads to
  // model/real/forcing_data.rvt, inside the project.
  fs::create_symlink("real/forcing_data.rvt", m.dir / "forcing.rvt");
  write_text(m.root / "shared_data" / "more" / "extra.rvt", "# extra\n");
  // This link leads to a folder beside the model, so whatever is read through it lies outside the
  // project.
  fs::create_directory_symlink("../shared_data/more", m.dir / "linked");
  write_text(m.dir / "output" / "solution.rvc", "# written by the last run\n");
  m.project_id = project_store::open_folder_as_project(*api().state().projects, m.dir.string()).id;
  return m;
}

TEST(ScenarioBatchesApi, ApplyWritesOnlyTheChangeAndKeepsRedirectsAndLinks) {
  LinkedModel m = make_linked_model("linked-apply");
  const std::string rvt = read_text(m.dir / "m.rvt");
  // A factor of 1 leaves precipitation alone, so only the temperatures can change.
  const std::string warm = create({m.dir, m.project_id, {}}, "Warm", "climate_change",
                                  {{"temperature_delta", 2}, {"precipitation_factor", 1}})["id"];
  auto r = api().post_json("/api/scenarios/" + warm + "/apply", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  // Only the forcing changed (one file, under the link's name or its file's);
  // it is written into the file behind the link.
  const Json changed = r.json()["changed_files"];
  ASSERT_EQ(changed.size(), 1u) << r.body;
  // The service may report the link or the file behind it, and the same name is used below to find
  // the backup.
  const std::string forcing = changed[0];
  EXPECT_TRUE(forcing == "forcing.rvt" || forcing == "real/forcing_data.rvt") << forcing;
  // Replacing the file by its name would have turned the link into an ordinary file, so both its
  // kind and its target are checked.
  EXPECT_TRUE(fs::is_symlink(m.dir / "forcing.rvt"));
  EXPECT_EQ(fs::read_symlink(m.dir / "forcing.rvt"), "real/forcing_data.rvt");
  // 1..4 °C warmed by 2.
  const std::string warmed = read_text(m.dir / "real" / "forcing_data.rvt");
  // The values 1, 2, 3, 4 become 3, 4, 5, 6. A line starting with 6 can only come from 4 + 2, and
  // a line holding just 1 can't remain.
  EXPECT_NE(warmed.find("\n6"), std::string::npos) << warmed;
  EXPECT_EQ(warmed.find("\n1\n"), std::string::npos) << warmed;
  EXPECT_EQ(read_text(m.dir / "m.rvt"), rvt);  // its ../ redirect as written
  EXPECT_TRUE(fs::is_symlink(m.dir / "linked"));
  const fs::path backup = r.json()["backup_path"].get<std::string>();
  EXPECT_EQ(read_text(backup / forcing), ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n1\n2\n3\n4\n:EndData\n");
  // A backup holds only the files that were changed, and the main .rvt file was not.
  EXPECT_FALSE(fs::exists(backup / "m.rvt"));

  // A link whose file lies outside the project is never written through: the
  // warmed copy of what it reads goes into the model folder instead.
  write_text(m.root / "shared_data" / "outside.rvt",
             ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n1\n2\n3\n4\n:EndData\n");
  // This removes the link alone; the file it led to stays, with its values from the first apply.
  fs::remove(m.dir / "forcing.rvt");
  fs::create_symlink("../shared_data/outside.rvt", m.dir / "forcing.rvt");
  auto again = api().post_json("/api/scenarios/" + warm + "/apply", Json::object());
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(read_text(m.root / "shared_data" / "outside.rvt"),
            ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n1\n2\n3\n4\n:EndData\n");
  EXPECT_TRUE(fs::is_symlink(m.dir / "forcing.rvt"));
  EXPECT_EQ(fs::read_symlink(m.dir / "forcing.rvt"), "../shared_data/outside.rvt");
  // The result is 3 to 6, which is the outside file's 1 to 4 plus 2. Starting from the forcing
  // warmed earlier would have given 5 to 8.
  EXPECT_EQ(read_text(m.dir / "scenario_forcing" / "forcing.rvt"),
            ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n3\n4\n5\n6\n:EndData\n");
  // The redirect now names the new copy. If it still named the link, the model would go on reading
  // the unwarmed file.
  EXPECT_NE(read_text(m.dir / "m.rvt").find(":RedirectToFile scenario_forcing/forcing.rvt"), std::string::npos)
      << read_text(m.dir / "m.rvt");
}

TEST(ScenarioBatchesApi, ClimateReadsForcingOutsideTheModelFolderAndWritesInsideIt) {
  LinkedModel m = make_linked_model("outside-forcing");
  const std::string temps = ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n1\n2\n3\n4\n:EndData\n";
  write_text(m.root / "shared_data" / "temps.rvt", temps);
  // Three redirects: observations outside the folder, forcing outside it, and forcing through a
  // link inside it. Only the second has to be rewritten.
  write_text(m.dir / "m.rvt",
             "# forcing and observations\n:RedirectToFile ../shared_data/obs.rvt\n"
             ":RedirectToFile ../shared_data/temps.rvt\n:RedirectToFile forcing.rvt\n");
  const std::string warm =
      create({m.dir, m.project_id, {}}, "Warm", "climate_change", {{"temperature_delta", 2}})["id"];
  auto r = api().post_json("/api/scenarios/" + warm + "/apply", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  // Collected into a set, so the order in which the service lists the files doesn't matter.
  std::set<std::string> changed;
  for (const auto& f : answer["changed_files"]) changed.insert(f.get<std::string>());
  EXPECT_TRUE(changed.contains("m.rvt") && changed.contains("scenario_forcing/temps.rvt")) << r.body;
  EXPECT_EQ(changed.size(), 3u) << r.body;  // with the linked forcing.rvt
  // The file outside is read, never written; its warmed copy (1..4 °C + 2) is the model's own.
  EXPECT_EQ(read_text(m.root / "shared_data" / "temps.rvt"), temps);
  EXPECT_EQ(read_text(m.dir / "scenario_forcing" / "temps.rvt"),
            ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n3\n4\n5\n6\n:EndData\n");
  // The whole text is compared, so the comment and the other two redirects must be untouched. The
  // observations hold nothing to warm and are still read from outside.
  EXPECT_EQ(read_text(m.dir / "m.rvt"),
            "# forcing and observations\n:RedirectToFile ../shared_data/obs.rvt\n"
            ":RedirectToFile scenario_forcing/temps.rvt\n:RedirectToFile forcing.rvt\n");
}

// A run keeps the model files the scenario changed as the model names its
// files: the run copy's absolute path of a file outside the folder goes back
// to the "../" name, and only the references it rewrote change.
TEST(ScenarioBatchesApi, KeptInputsCarryTheModelsOwnRelativeNames) {
  LinkedModel m = make_linked_model("kept-relative");
  write_text(m.dir / "m.rvc", "# no initial conditions\n");  // for the run
  write_text(m.root / "shared_data" / "temps.rvt",
             ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n1\n2\n3\n4\n:EndData\n");
  // The observations' name as spelled here ("./" inside), a comment that
  // names the file, and forcing outside the folder that the scenario warms.
  const std::string rvt_head =
      "# ../shared_data/obs.rvt holds the gauge\r\n"
      ":RedirectToFile ../shared_data/./obs.rvt\r\n";
  write_text(m.dir / "m.rvt", rvt_head + ":RedirectToFile ../shared_data/temps.rvt\r\n:RedirectToFile forcing.rvt\r\n");
  const std::string warm =
      create({m.dir, m.project_id, {}}, "Warm", "climate_change", {{"temperature_delta", 2}})["id"];
  Json done = wait_batch(start_batch({warm}, 1)["batch_id"]);
  ASSERT_EQ(done["status"], "complete") << done.dump(2);
  Json s = scenario(warm);
  const fs::path out = s["last_output_path"].get<std::string>();
  const auto inputs = s["last_run_inputs"].get<std::vector<std::string>>();
  // The main .rvt file counts as changed because its redirect to the outside forcing was rewritten
  // for the run.
  EXPECT_TRUE(std::find(inputs.begin(), inputs.end(), "m.rvt") != inputs.end()) << s["last_run_inputs"].dump();
  const std::string kept = read_text(out / "inputs" / "m.rvt");
  // Comparing the full text shows that the "./" spelling, the comment with the file name and the
  // CRLF endings came through the run copy unchanged.
  EXPECT_EQ(kept, rvt_head + ":RedirectToFile scenario_forcing/temps.rvt\r\n:RedirectToFile forcing.rvt\r\n");
  EXPECT_EQ(kept.find(m.root.string()), std::string::npos) << kept;
  EXPECT_EQ(read_text(out / "inputs" / "scenario_forcing" / "temps.rvt"),
            ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n3\n4\n5\n6\n:EndData\n");
  // The project's own file is as it was.
  EXPECT_EQ(read_text(m.dir / "m.rvt"),
            rvt_head + ":RedirectToFile ../shared_data/temps.rvt\r\n:RedirectToFile forcing.rvt\r\n");
}

TEST(ScenarioBatchesApi, ReplacementsNameWhatTheModelReads) {
  LinkedModel m = make_linked_model("linked-replace");
  Json facts = api().get("/api/scenarios/model-inputs?project_id=" + m.project_id).json();
  const auto files = facts["files"].get<std::vector<std::string>>();
  // Searches the list as it was first answered. The later edits to the model are looked at through
  // a fresh request instead.
  auto offered = [&](const std::string& f) { return std::find(files.begin(), files.end(), f) != files.end(); };
  EXPECT_TRUE(offered("forcing.rvt")) << facts["files"].dump();
  EXPECT_TRUE(offered("m.rvt"));
  EXPECT_FALSE(offered("real/forcing_data.rvt"));  // read only as forcing.rvt
  EXPECT_FALSE(offered("output/solution.rvc"));    // the run's output, not an input
  EXPECT_EQ(facts["tb0_forcing"], false);
  // Asks again on each call, so it sees the files as they are on disk at that moment.
  auto inputs_now = [&] { return api().get("/api/scenarios/model-inputs?project_id=" + m.project_id).json(); };
  // Forcing read from .tb0 files is told before any run, once the model
  // reads the .rvt that names them (not while it is a file beside the model).
  write_text(m.dir / "tb0.rvt", ":EnsimTimeSeries rain.tb0\n");
  EXPECT_EQ(inputs_now()["tb0_forcing"], false);
  // Both files are kept so that each trial edit can be undone before the next one, and the uploads
  // further down meet the model as it was made.
  const std::string rvt = read_text(m.dir / "m.rvt"), rvh = read_text(m.dir / "m.rvh");
  write_text(m.dir / "m.rvt", rvt + ":RedirectToFile tb0.rvt\n");
  EXPECT_EQ(inputs_now()["tb0_forcing"], true);
  write_text(m.dir / "m.rvt", rvt);
  fs::remove(m.dir / "tb0.rvt");
  // Subbasins behind a redirect that leads outside the project are not
  // listed, and the answer says so.
  write_text(m.root / "shared_data" / "more" / "extra.rvh", ":SubBasins\n 4 Far 3 NONE 1 1\n:EndSubBasins\n");
  write_text(m.dir / "m.rvh", rvh + ":RedirectToFile linked/extra.rvh\n");
  facts = inputs_now();
  // "Far", the fourth subbasin, sits behind the link that leaves the project, so the count stays
  // at 3 and the file is named as not read.
  EXPECT_EQ(facts["subbasins"].size(), 3u);
  EXPECT_EQ(facts["subbasins_not_read"], Json::parse(R"(["linked/extra.rvh"])"));
  const auto notes = facts["notes"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "linked/extra.rvh leads outside the project and was not read, so its subbasins are not listed."),
            notes.end())
      << facts["notes"].dump();
  write_text(m.dir / "m.rvh", rvh);

  const std::string inputs = create({m.dir, m.project_id, {}}, "Other forcing", "inputs", Json::object())["id"];
  auto upload = [&](const std::string& target) {
    const std::string boundary = "qmboundary7";
    std::string body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\n" + target + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.rvt\"\r\n\r\n" +
            ":Data TEMP_AVE C\n2000-01-01 00:00:00 1.0 4\n9\n9\n9\n9\n:EndData\n\r\n--" + boundary + "--\r\n";
    test::HttpRequestOptions opts;
    opts.content_type = "multipart/form-data; boundary=" + boundary;
    return api().request("POST", "/api/scenarios/" + inputs + "/files", body, opts);
  };
  auto behind = upload("real/forcing_data.rvt");
  EXPECT_EQ(behind.status, 400);
  EXPECT_EQ(behind.json()["detail"],
            "real/forcing_data.rvt is the file behind the link forcing.rvt, which is the name the model reads. "
            "Replace forcing.rvt instead.");
  auto output = upload("output/solution.rvc");
  EXPECT_EQ(output.status, 400);
  EXPECT_EQ(output.json()["detail"],
            "output/solution.rvc isn't a model input: the output folder is left out of every run, so replacing it "
            "would change nothing.");
  // Neither refusal may have added an entry. The default lets a missing list pass as an empty one.
  EXPECT_TRUE(scenario(inputs)["parameters"].value("replace_files", Json::array()).empty());
  auto ok = upload("forcing.rvt");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["scenario"]["parameters"]["replace_files"][0]["target"], "forcing.rvt");
}

// Two changes of one scenario sent at once both stay: edits of different
// fields, and a replacement upload beside an edit of the settings.
TEST(ScenarioBatchesApi, ConcurrentChangesOfOneScenarioAreAllKept) {
  LinkedModel m = make_linked_model("linked-race");
  const std::string id = create({m.dir, m.project_id, {}}, "Race", "inputs", Json::object())["id"];
  // Each round sends its own file name for the same target, so the stored entry tells which round
  // it came from.
  auto upload = [&](int round) {
    const std::string boundary = "qmboundary9";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\nm.rvp\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p" +
            std::to_string(round) + ".rvp\"\r\n\r\n:GlobalParameter RAINSNOW_TEMP 1\n\r\n--" + boundary + "--\r\n";
    test::HttpRequestOptions opts;
    opts.content_type = "multipart/form-data; boundary=" + boundary;
    return api().request("POST", "/api/scenarios/" + id + "/files", body, opts);
  };
  // The rounds repeat the race to give a lost change more chances to show. Every value carries its
  // round number, so if round 5 lost the name, "Name 4" would still be there.
  for (int round = 0; round < 12; ++round) {
    const std::string name = "Name " + std::to_string(round), text = "Text " + std::to_string(round);
    // Each thread writes only its own variable and all are read after the joins, so the test
    // itself has no data race.
    int a = 0, b = 0, c = 0, d = 0;
    std::thread t1([&] { a = api().put_json("/api/scenarios/" + id, {{"name", name}}).status; });
    std::thread t2([&] { b = api().put_json("/api/scenarios/" + id, {{"description", text}}).status; });
    std::thread t3([&] { c = upload(round).status; });
    // This edit doesn't name the replacement list, so it must keep what the upload stores,
    // whichever of the two goes first.
    std::thread t4([&] { d = api().put_json("/api/scenarios/" + id, {{"parameters", {{"note", round}}}}).status; });
    // All four are joined before the first ASSERT. An ASSERT leaves the function when it fails,
    // and destroying a thread that is still joinable would end the whole program.
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    ASSERT_EQ(a, 200);
    ASSERT_EQ(b, 200);
    ASSERT_EQ(c, 200);
    ASSERT_EQ(d, 200);
    Json s = scenario(id);
    EXPECT_EQ(s["name"], name) << "round " << round;
    EXPECT_EQ(s["description"], text) << "round " << round;
    ASSERT_TRUE(s["parameters"].contains("replace_files")) << "round " << round << ": " << s["parameters"].dump();
    // The first entry carries this round's name, so a new upload for the same target takes the
    // place of the old entry and is not added behind it.
    EXPECT_EQ(s["parameters"]["replace_files"][0]["original_name"], "p" + std::to_string(round) + ".rvp")
        << "round " << round;
    // A missing note reads as null, which equals no round number, so a lost settings edit fails
    // here as well.
    EXPECT_EQ(s["parameters"].value("note", Json()), round) << "round " << round;
  }
}

}  // namespace
}  // namespace qm::scenario_batches_api_test
