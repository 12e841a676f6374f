// The scenario and batch stores through the API: lists and views, copy and
// delete, the repair of batches an earlier run left unfinished, and the
// order of saves of one live batch.
#include <gtest/gtest.h>

#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace qm::scenarios_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::read_text;
using test::write_text;

// Built on first use and never deleted, so the tests in this program share one harness, with one
// data folder and one set of stores. What a test leaves behind stays visible to the next one.
ApiHarness& api() {
  static ApiHarness* h = new ApiHarness();
  return *h;
}
// The same service that answers the HTTP calls: what a test saves or inserts here shows up in the
// API's replies.
scenarios::ScenarioService& service() { return *api().state().scenarios; }

// Writes a one-line model into its own folder and registers that folder as a project. Each caller
// passes a different name, because a repeated one would land in the same folder of the shared
// harness.
std::string make_project(const std::string& name) {
  fs::path dir = api().data_dir() / "models" / name;
  write_text(dir / "m.rvi", ":StartDate 2000-01-01 00:00:00\n");
  return project_store::open_folder_as_project(*api().state().projects, dir.string()).id;
}

// Saves the scenario before returning it. The returned value is a separate copy, so a later change
// to it counts only after another save_scenario. Both timestamps take the caller's time, which
// lets a test fix the list order exactly.
scenarios::Scenario make_scenario(const std::string& project, const std::string& name, Timestamp created,
                                  Json parameters = Json::object()) {
  scenarios::Scenario s;
  s.id = new_uuid_v4();
  s.name = name;
  s.scenario_type = "climate_change";
  s.parameters = std::move(parameters);
  s.base_project_id = project;
  s.created_at = created;
  s.updated_at = created;
  s.status = "draft";
  service().save_scenario(s);
  return s;
}

// The scenario id is not checked here, so a test that never runs the job can pass a placeholder
// such as "s".
scenarios::BatchJob pending_job(const std::string& id, const std::string& scenario, const std::string& project) {
  scenarios::BatchJob j;
  j.job_id = id;
  j.scenario_id = scenario;
  j.scenario_name = "n";
  j.project_id = project;
  j.status = "pending";
  return j;
}

// Root of the stored records: a scenario sits in <project>/scenarios/<id>/scenario.json and a
// batch in <project>/batches/<batch id>.json.
fs::path registry() { return api().state().projects->registry(); }

// Keeps the order of the list, so comparing the result also checks the sorting. An entry without a
// name gives an empty string.
std::vector<std::string> names(const Json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.value("name", ""));
  return out;
}

// A model file inside a linked folder that leads away from the model is
// neither replaced in the run copy nor written back: the apply refuses it and
// the outside file keeps its bytes.
TEST(ScenariosApi, ApplyNeverWritesThroughALinkedFolder) {
  const std::string p = make_project("linked-apply");
  const fs::path model = project_store::project_model_dir(*api().state().projects, p);
  test::TempDir outside;
  write_text(outside / "temp.rvt", "outside data");
  // With this link in place, the target forcing/temp.rvt resolves to temp.rvt in the outside
  // folder, which lies beyond the model.
  fs::create_directory_symlink(outside.path(), model / "forcing");
  scenarios::Scenario s =
      make_scenario(p, "through a link", now(),
                    Json{{"replace_files", Json::array({{{"target", "forcing/temp.rvt"}, {"file", "temp.rvt"}}})}});
  // The replacement file has to exist, or the apply could fail for lack of it and never reach the
  // link.
  write_text(service().scenario_files_dir(s) / "temp.rvt", "scenario data");
  auto r = api().post_json("/api/scenarios/" + s.id + "/apply", Json::object());
  EXPECT_EQ(r.status, 400) << r.body;
  // A 400 alone could come from some other refusal, so the message must also name the target.
  EXPECT_NE(r.json().value("detail", "").find("forcing/temp.rvt"), std::string::npos) << r.body;
  EXPECT_EQ(read_text(outside / "temp.rvt"), "outside data");
}

TEST(ScenariosApi, ListsNewestFirstThenByNameAndFindsByIdAlone) {
  const std::string a = make_project("lists-a"), b = make_project("lists-b");
  const Timestamp t0 = parse_rfc3339("2026-03-01T09:00:00Z").value();
  EXPECT_EQ(api().get("/api/scenarios/list?project_id=" + a).json(), Json::array());
  EXPECT_FALSE(fs::exists(registry() / a / "scenarios"));  // listing creates nothing

  // alpha and Zeta share a creation time, so the name decides. The comparison is case-sensitive:
  // "Z" sorts before "a", which puts Zeta first although it was saved second.
  make_scenario(a, "alpha", t0);
  scenarios::Scenario zeta = make_scenario(a, "Zeta", t0);
  // One nanosecond is enough to lead the list. If saving or sorting dropped it, this scenario
  // would tie with the first two and fall behind them by name.
  make_scenario(b, "newest", t0 + std::chrono::nanoseconds(1));
  scenarios::Scenario other = make_scenario(b, "other", t0 - std::chrono::hours(1));
  other.scenario_type = "land_use";
  service().save_scenario(other);

  // The status parameter has no effect on this route: both scenarios are drafts and still come
  // back.
  EXPECT_EQ(names(api().get("/api/scenarios/list?project_id=" + a + "&status=running").json()),
            (std::vector<std::string>{"Zeta", "alpha"}));
  Json all = api().get("/api/scenarios").json();
  // Without a project filter the reply spans the whole shared harness, so scenarios of other tests
  // are sifted out before the order is compared.
  std::vector<std::string> mine;
  for (const auto& n : names(all))
    if (n == "newest" || n == "Zeta" || n == "alpha" || n == "other") mine.push_back(n);
  EXPECT_EQ(mine, (std::vector<std::string>{"newest", "Zeta", "alpha", "other"}));
  EXPECT_EQ(names(api().get("/api/scenarios?project_id=" + b + "&scenario_type=land_use").json()),
            (std::vector<std::string>{"other"}));
  // The type filter matches case exactly, while an empty value on the next line means no filter
  // and returns both scenarios of the project.
  EXPECT_EQ(api().get("/api/scenarios?project_id=" + b + "&scenario_type=LAND_USE").json(), Json::array());
  EXPECT_EQ(api().get("/api/scenarios?project_id=" + b + "&scenario_type=").json().size(), 2u);
  // An empty, malformed or unknown project id gives an empty list, not an error. A parameter given
  // twice is refused with 400.
  for (const std::string& q : std::vector<std::string>{"project_id=", "project_id=..", "project_id=" + new_uuid_v4()})
    EXPECT_EQ(api().get("/api/scenarios/list?" + q).json(), Json::array()) << q;
  EXPECT_EQ(api().get("/api/scenarios?project_id=a&project_id=b").status, 400);

  Json view = api().get("/api/scenarios/" + zeta.id).json();
  // A scenario outside any ensemble counts as an ensemble of one, itself.
  EXPECT_EQ(view["ensemble_member_ids"], Json::array({zeta.id}));
  EXPECT_EQ(view["ensemble_member_count"], 1);
  const std::string missing = new_uuid_v4();
  auto r = api().get("/api/scenarios/" + missing);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["detail"], "Scenario " + missing + " not found");
  // %2F and %5C decode to a slash and a backslash. Ids that would act as paths are answered like
  // unknown ones.
  for (const std::string id : {"..", "a%2Fb", "a%5Cb", "a:b"})
    EXPECT_EQ(api().get("/api/scenarios/" + id).status, 404) << id;
}

TEST(ScenariosApi, ACorruptRecordIsLeftOutOfListsAndNamedWhenAskedFor) {
  const std::string p = make_project("corrupt");
  const Timestamp t0 = parse_rfc3339("2026-03-01T09:00:00Z").value();
  scenarios::Scenario broken = make_scenario(p, "broken", t0);
  // The stray word stands on the third line of the text, which is where the error message must
  // point.
  write_text(registry() / p / "scenarios" / broken.id / "scenario.json", "{\n  \"id\": \"x\",\n  oops\n}");
  // A folder copied under another name holds a record whose id is not its name.
  scenarios::Scenario moved = make_scenario(p, "moved", t0);
  const std::string other_id = new_uuid_v4();
  // Lookup goes by folder name. The new name finds a record with the wrong id and gives 500, while
  // the old name finds nothing and gives 404.
  fs::rename(registry() / p / "scenarios" / moved.id, registry() / p / "scenarios" / other_id);
  make_scenario(p, "fine", t0);

  EXPECT_EQ(names(api().get("/api/scenarios/list?project_id=" + p).json()), (std::vector<std::string>{"fine"}));
  auto r = api().get("/api/scenarios/" + broken.id);
  EXPECT_EQ(r.status, 500);
  const std::string detail = r.json()["detail"];
  // rfind with position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(detail.rfind("Corrupt scenario: ", 0), 0u) << detail;
  EXPECT_NE(detail.find(" at line 3 column"), std::string::npos) << detail;
  EXPECT_EQ(api().get("/api/scenarios/" + other_id).status, 500);
  EXPECT_EQ(api().get("/api/scenarios/" + moved.id).status, 404);
}

TEST(ScenariosApi, CopiesLeaveTheirGroupAndDeletesWaitForTheBatch) {
  const std::string p = make_project("copy-delete");
  // A mix of parameters: stress_group, stress_name and member_index tie a scenario to its group
  // and are dropped from a copy, while temperature_delta and combined_from describe the scenario
  // itself and are kept.
  Json params = Json::parse(R"({"stress_group": "g", "temperature_delta": 2, "stress_name": "n", "combined_from": ["x"],
                                "member_index": 1})");
  scenarios::Scenario warm = make_scenario(p, "Warm", now(), params);
  write_text(registry() / p / "scenarios" / warm.id / "files" / "data" / "forcing.rvt", "x");

  auto r = api().post_json("/api/scenarios/" + warm.id + "/duplicate", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  Json copy = r.json();
  EXPECT_EQ(copy["name"], "Warm (copy)");
  EXPECT_EQ(copy["status"], "draft");
  EXPECT_NE(copy["id"], warm.id);
  // Compared as text, so this also fixes the key order, sorted and not as entered, and that 2
  // stays an integer.
  EXPECT_EQ(json::dump(copy["parameters"]), R"({"combined_from":["x"],"temperature_delta":2})");
  EXPECT_EQ(read_text(registry() / p / "scenarios" / copy["id"].get<std::string>() / "files" / "data" / "forcing.rvt"),
            "x");
  EXPECT_EQ(
      api().post_json("/api/scenarios/" + copy["id"].get<std::string>() + "/duplicate", Json::object()).json()["name"],
      "Warm (copy) (copy)");

  // Put into the store by hand, with nothing actually running. The delete is refused because this
  // running batch holds an unfinished job for the scenario.
  auto live = std::make_shared<scenarios::LiveBatch>();
  live->state.project_id = p;
  live->state.status = "running";
  live->state.jobs.push_back(pending_job("j", warm.id, p));
  service().batches.insert("b", live);
  r = api().del("/api/scenarios/" + warm.id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["detail"], "This scenario is part of a running batch. Cancel the batch first.");
  // Once the batch is out of the store, the same delete goes through.
  service().batches.remove("b");

  r = api().del("/api/scenarios/" + warm.id);
  ASSERT_EQ(r.status, 200) << r.body;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(r.json(), (Json{{"message", "Scenario Warm deleted"}}));
  EXPECT_FALSE(fs::exists(registry() / p / "scenarios" / warm.id));
  EXPECT_EQ(api().del("/api/scenarios/" + warm.id).status, 404);
}

TEST(ScenariosApi, StressGridFlowSummaryLeavesOutRavenInitialState) {
  const std::string p = make_project("stress-baseline");
  make_scenario(p, "a", now(), Json{{"stress_group", "g"}, {"temperature_delta", 1}});
  // The first row is the initial state at the start time, not a simulated day.
  write_text(project_store::project_output_dir(*api().state().projects, p) / "Hydrographs.csv",
             "time,date,hour,precip [mm/day],basin [m3/s]\n"
             "0,2000-01-01,00:00:00.00,---,900\n"
             "1,2000-01-02,00:00:00.00,0,1\n"
             "2,2000-01-03,00:00:00.00,0,3\n"
             "3,2000-01-04,00:00:00.00,0,2\n");
  Json grid = api().get("/api/scenarios/stress-tests/g?project_id=" + p).json();
  ASSERT_TRUE(grid["baseline"].is_object()) << grid.dump();
  // Over the three simulated days the peak is 3 and the mean (1 + 3 + 2) / 3 = 2. Counting the
  // first row would give a peak of 900 and a mean of 906 / 4 = 226.5.
  EXPECT_EQ(grid["baseline"]["peak"], 3.0);
  EXPECT_EQ(grid["baseline"]["mean"], 2.0);
}

TEST(ScenariosApi, StressTestsListGridAndDeleteAsOne) {
  const std::string p = make_project("stress");
  const Timestamp t0 = parse_rfc3339("2026-03-01T09:00:00Z").value();
  // Saves one run of a stress test. The parameters carry both the run's own values and the full
  // axes of the grid, here two temperature deltas by two precipitation factors.
  auto member = [&](const std::string& group, const std::string& name, Timestamp at, double dt, double pf) {
    Json params = {{"stress_group", group},
                   {"stress_name", "Heat " + group},
                   {"temperature_delta", dt},
                   {"precipitation_factor", pf},
                   {"stress_temperature_deltas", {0, 2}},
                   {"stress_precipitation_factors", {1, 1.1}}};
    return make_scenario(p, name, at, params);
  };
  scenarios::Scenario old_a = member("g1", "a", t0, 2, 1);
  member("g1", "b", t0, 2, 1.1);
  scenarios::Scenario newest = member("g2", "c", t0 + std::chrono::seconds(1), 0, 1.1);
  // A group that is not a string makes no stress test: the list below has only g1 and g2, and this
  // scenario outlives both deletes.
  make_scenario(p, "numeric group", t0, Json{{"stress_group", 5}});
  old_a.last_run_status = "failed";
  old_a.last_error = "Raven failed";
  old_a.last_run_at = t0 + std::chrono::minutes(5);
  service().save_scenario(old_a);

  Json list = api().get("/api/scenarios/stress-tests?project_id=" + p).json();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // g2 leads because its scenario is one second newer than those of g1.
  EXPECT_EQ(list[0]["group"], "g2");
  EXPECT_EQ(list[1]["name"], "Heat g1");
  EXPECT_EQ(list[1]["run_count"], 2);
  EXPECT_EQ(list[1]["failed_count"], 1);
  EXPECT_EQ(list[1]["last_run_at"], "2026-03-01T09:05:00Z");
  // The project is required here: leaving it out gives 400, unlike the plain scenario list.
  EXPECT_EQ(api().get("/api/scenarios/stress-tests").status, 400);
  EXPECT_EQ(api().get("/api/scenarios/stress-tests?project_id=" + new_uuid_v4()).json()["detail"], "Project not found");

  Json grid = api().get("/api/scenarios/stress-tests/g1?project_id=" + p).json();
  // Two saved runs plus the baseline entry. The grid's combination of 0 and 1.1 has no run in g1
  // and gets no cell.
  ASSERT_EQ(grid["cells"].size(), 3u) << grid.dump();
  // Runs a and b tie on creation time and temperature delta, so the check takes whichever of the
  // first two cells is a. The baseline comes last.
  Json failed = grid["cells"][0]["name"] == "a" ? grid["cells"][0] : grid["cells"][1];
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], "Raven failed");
  EXPECT_TRUE(failed["flow_summary"].is_null());
  EXPECT_EQ(grid["cells"][2]["name"], "Baseline (latest project run)");
  // This project has no output of its own, so the baseline cell is missing and the summary is
  // null.
  EXPECT_EQ(grid["cells"][2]["status"], "missing");
  EXPECT_TRUE(grid["baseline"].is_null());

  auto live = std::make_shared<scenarios::LiveBatch>();
  live->state.status = "running";
  // The batch's own project id stays empty, so the refusal has to come from the job, which names
  // the scenario of g2.
  live->state.jobs.push_back(pending_job("j", newest.id, p));
  service().batches.insert("stress-batch", live);
  auto r = api().del("/api/scenarios/stress-tests/g2?project_id=" + p);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["detail"], "This stress test is still running. Cancel its batch first.");
  live->state.jobs[0].status = "complete";  // finished jobs of a batch still running block nothing
  r = api().del("/api/scenarios/stress-tests/g2?project_id=" + p);
  EXPECT_EQ(r.json(), (Json{{"message", "Deleted 1 stress-test runs"}, {"deleted", 1}}));
  service().batches.remove("stress-batch");
  // Group names match case exactly, so G1 does not find g1.
  EXPECT_EQ(api().del("/api/scenarios/stress-tests/G1?project_id=" + p).json()["detail"], "Stress test not found.");
  EXPECT_EQ(api().del("/api/scenarios/stress-tests/g1?project_id=" + p).json()["deleted"], 2);
  // Of four scenarios, one went with g2 and two with g1. The one with the numeric group remains.
  EXPECT_EQ(api().get("/api/scenarios/list?project_id=" + p).json().size(), 1u);
}

// Joins the text of a batch file without escaping, so the arguments must hold no quotes or
// backslashes, and jobs must already be a JSON array. The start time is fixed and no end time is
// written, which leaves the reader to work one out.
std::string batch_doc(const std::string& id, const std::string& project, const std::string& status,
                      const std::string& created, const std::string& jobs) {
  return R"({"batch_id": ")" + id + R"(", "project_id": ")" + project + R"(", "name": "n", "status": ")" + status +
         R"(", "max_concurrent": 2, "created_at": ")" + created +
         R"(", "start_time": "2026-03-01T09:00:00Z", "jobs": )" + jobs + "}";
}

TEST(ScenariosApi, BatchesLeftUnfinishedReadAsFailedAtTheirLastJobsEnd) {
  const std::string p = make_project("batches");
  const fs::path dir = registry() / p / "batches";
  const std::string interrupted = new_uuid_v4(), older = new_uuid_v4();
  // One job that ended at 09:05, one cut off while running and one never started. The only end
  // time is that of the first job, so the batch ends there, 300 seconds after its 09:00 start.
  const std::string jobs =
      R"([{"job_id": "1", "scenario_id": "s", "scenario_name": "a", "project_id": "p", "status": "complete", "end_time": "2026-03-01T09:05:00Z"},
          {"job_id": "2", "scenario_id": "s", "scenario_name": "b", "project_id": "p", "status": "running", "start_time": "2026-03-01T09:05:00Z"},
          {"job_id": "3", "scenario_id": "s", "scenario_name": "c", "project_id": "p", "status": "pending"}])";
  const std::string stored = batch_doc(interrupted, p, "running", "2026-03-01T09:00:00Z", jobs);
  write_text(dir / (interrupted + ".json"), stored);
  // Stored under the spelling "completed_with_errors", which is read back as
  // "complete_with_errors".
  write_text(dir / (older + ".json"), batch_doc(older, p, "completed_with_errors", "2026-02-01T09:00:00Z", "[]"));
  // The next four files must all be passed over: a temporary name, an extension in capitals, text
  // that is not JSON, and a record whose batch id differs from its file name.
  write_text(dir / (new_uuid_v4() + ".json.tmp"), batch_doc("t", p, "running", "2026-03-02T09:00:00Z", "[]"));
  write_text(dir / (new_uuid_v4() + ".JSON"), batch_doc("u", p, "running", "2026-03-02T09:00:00Z", "[]"));
  write_text(dir / (new_uuid_v4() + ".json"), "{ not json");
  write_text(dir / (new_uuid_v4() + ".json"), batch_doc(new_uuid_v4(), p, "complete", "2026-03-02T09:00:00Z", "[]"));

  Json list = api().get("/api/scenarios/batch/list?project_id=" + p).json();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  Json b = list[0];
  EXPECT_EQ(b["batch_id"], interrupted);
  EXPECT_EQ(b["status"], "failed");
  EXPECT_EQ(b["end_time"], "2026-03-01T09:05:00Z");
  EXPECT_EQ(b["duration_seconds"], 300.0);
  EXPECT_EQ(b["jobs"][0]["status"], "complete");
  for (int k : {1, 2}) {
    EXPECT_EQ(b["jobs"][k]["status"], "failed");
    EXPECT_EQ(b["jobs"][k]["error_message"], "The app closed before this job finished.");
  }
  // Finished jobs include failed ones: one complete plus two failed makes 3 of 3, hence 100
  // percent.
  EXPECT_EQ(b["failed_jobs"], 2);
  EXPECT_EQ(b["finished_jobs"], 3);
  EXPECT_EQ(b["progress"], 100.0);
  EXPECT_EQ(list[1]["status"], "complete_with_errors");
  // A finished batch without jobs reports full progress rather than dividing by zero.
  EXPECT_EQ(list[1]["progress"], 100.0);
  EXPECT_EQ(read_text(dir / (interrupted + ".json")), stored);  // the file is never rewritten

  // Filters see the status after the repair, so "running" finds nothing although the file says so.
  // The old spelling is not translated in the filter either.
  EXPECT_EQ(api().get("/api/scenarios/batch/list?project_id=" + p + "&status=running").json(), Json::array());
  EXPECT_EQ(api().get("/api/scenarios/batch/list?project_id=" + p + "&status=completed_with_errors").json(),
            Json::array());
  EXPECT_EQ(api().get("/api/scenarios/batch/list?project_id=" + p + "&status=failed").json().size(), 1u);
  EXPECT_EQ(api().get("/api/scenarios/batch/list?project_id=..").json(), Json::array());
  EXPECT_EQ(api().get("/api/scenarios/batch/" + interrupted).json()["status"], "failed");
  auto r = api().get("/api/scenarios/batch/..");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(api().get("/api/scenarios/batch/" + older).json()["batch_id"], older);
}

TEST(ScenariosApi, JobStepsRecordProgressAndAStaleSaveNeverWins) {
  const std::string p = make_project("job-steps");
  auto live = std::make_shared<scenarios::LiveBatch>();
  // A reference into the live batch, so b follows each change the service makes below.
  scenarios::Batch& b = live->state;
  b.batch_id = new_uuid_v4();
  b.project_id = p;
  b.name = "n";
  b.status = "running";
  b.created_at = now();
  b.start_time = now();
  for (const char* id : {"a", "b", "c"}) b.jobs.push_back(pending_job(id, "s", p));
  service().batches.insert(b.batch_id, live);
  const fs::path file = registry() / p / "batches" / (b.batch_id + ".json");

  service().mark_job_running(*live, "a", "/tmp/work");
  service().finish_job(*live, "a", scenarios::JobSuccess{"ok", "/tmp/out"}, *live->cancel);
  service().mark_job_running(*live, "b", "/tmp/work2");
  service().finish_job(*live, "b", ApiError::bad_request("Raven failed"), *live->cancel);
  // Cancelled before it ever started, so it has neither a start time nor a duration.
  service().mark_job_cancelled(*live, "c");
  // An unknown job id changes nothing: the count of cancelled jobs stays at 1.
  service().mark_job_cancelled(*live, "no such job");
  Json view = api().get("/api/scenarios/batch/" + b.batch_id).json();
  EXPECT_EQ(view["completed_jobs"], 1);
  EXPECT_EQ(view["failed_jobs"], 1);
  EXPECT_EQ(view["cancelled_jobs"], 1);
  // One complete and one failed job count as progress, the cancelled one does not: 2 of 3. The
  // comparison is exact, and 200.0 / 3.0 can differ from this form in the last bit.
  EXPECT_EQ(view["progress"], 100.0 * (2.0 / 3.0));
  EXPECT_EQ(view["jobs"][0]["output_path"], "/tmp/out");
  // The working folder given at the start no longer shows once the job has succeeded.
  EXPECT_TRUE(view["jobs"][0]["workspace"].is_null());
  EXPECT_EQ(view["jobs"][1]["error_message"], "Raven failed");
  EXPECT_TRUE(view["jobs"][2]["start_time"].is_null());
  EXPECT_TRUE(view["jobs"][2]["duration_seconds"].is_null());

  // A copy taken before the latest one reaches the disk after it: dropped.
  scenarios::Batch stale = b;
  stale.jobs[0].status = "running";
  // The 1 is the copy's place in the order of saves. The job steps above have already saved later
  // states, so the file keeps "complete" for job a.
  service().save_batch(stale, 1);
  EXPECT_EQ(scenarios::parse_batch(read_text(file)).jobs[0].status, "complete");

  live->cancel->cancel();
  // The same kind of error that was recorded as "failed" above now gives "cancelled", because the
  // batch's cancel flag is set. A process killed by a cancel is thus not reported as a failure.
  service().finish_job(*live, "b", ApiError::bad_request("killed"), *live->cancel);
  EXPECT_EQ(scenarios::parse_batch(read_text(file)).jobs[1].status, "cancelled");
  service().batches.remove(b.batch_id);
}

}  // namespace
}  // namespace qm::scenarios_api_test
