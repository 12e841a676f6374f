// Sensitivity analyses through the API with the Raven stand-in on the
// Irondequoit model, whose flow follows GR4J_X2 strongly and ignores
// POROSITY: the ranking, the stored latest result, the chosen gauge, a stop
// during a run, a client that leaves before the answer, and the refusals.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "raven_standin.hpp"
#include "services/execution.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/sensitivity.hpp"
#include "services/settings.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm::sensitivity_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::read_text;
using test::wait_until;
using test::write_text;
namespace standin = test::raven_standin;

ApiHarness& api() {
  static ApiHarness* h = new ApiHarness(test::standin_settings(2));
  return *h;
}

using Model = test::CopiedModel;

Model make_model(const std::string& name, Json control = Json::object()) {
  return test::copy_model_as_project(api(), "Irondequoit", name, control);
}

// The order matters: POROSITY stands first though it has no effect on the flow, so index 0 of an
// index array is the parameter whose value must be exactly zero, and a ranking that merely kept
// the request's order would fail.
Json parameters() {
  return json::parse(R"([
    {"name": "POROSITY", "min_value": 0.5, "max_value": 1.0},
    {"name": "GR4J_X2", "min_value": -3, "max_value": 3},
    {"name": "GR4J_X3", "min_value": 15, "max_value": 25}])");
}

// Keys in extra replace the standard ones rather than adding to them: {"parameters": []} gives a
// request with no parameters, not with three.
Json body(const Model& m, Json extra = Json::object()) {
  Json b = {{"project_id", m.project_id}, {"parameters", parameters()}};
  for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
  return b;
}

// The result lives in the project's data folder as the store gives it, not in the model folder
// that the trials copy.
fs::path latest_file(const Model& m) {
  return project_store::project_data_dir(*api().state().projects, m.project_id) / "sensitivity" / "latest.json";
}

// Scratch copies left in the data folder's runs area.
std::size_t scratch_copies() {
  // Errors go to the error code because the runs folder may not exist yet, and a running analysis
  // may remove a copy while the walk is under way. An error ends the walk with what was counted so
  // far, so a count taken during a run has to be polled.
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(api().data_dir() / "runs", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == "model") ++n;
  return n;
}

// Follows one project through two analyses, then damages the stored file in two ways. The expected
// counts come from the methods: nominal range runs the model once as it stands and twice per
// parameter, 1 + 2 x 3 = 7; Morris runs 2 trajectories of 3 + 1 points, 8.
TEST(SensitivityApi, TheParameterThatDrivesTheFlowRanksFirstAndTheResultIsStored) {
  QM_NEEDS_SHARED();
  Model m = make_model("ranking");
  EXPECT_EQ(api().get("/api/calibration/projects/" + m.project_id + "/sensitivity").body,
            R"({"sensitivity":null,"running":null})");

  // OAT is another accepted name for nominal range; the answer gives the method's own name and
  // key, not the word that was sent.
  auto r = api().post_json("/api/calibration/sensitivity", body(m, {{"method", "OAT"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  Json result = r.json();
  EXPECT_EQ(result["method"], "NominalRange");
  EXPECT_EQ(result["method_key"], "nominal_range");
  EXPECT_EQ(result["n_samples"], 7);
  EXPECT_EQ(result["metadata"]["failed_model_runs"], 0);
  EXPECT_EQ(json::dump(result["rankings"]), R"({"GR4J_X2":1,"GR4J_X3":2,"POROSITY":3})");
  EXPECT_EQ(result["indices"]["absolute_swing"][0], 0.0);
  // The nominal set is the model as it stands.
  EXPECT_TRUE(result["metadata"]["objective_nominal"].is_number());

  Json stored = api().get("/api/calibration/projects/" + m.project_id + "/sensitivity").json()["sensitivity"];
  EXPECT_EQ(stored["summary"], "Nominal range \u00b7 NSE \u00b7 3 parameters");
  EXPECT_TRUE(parse_rfc3339(stored["started_at"].get<std::string>()));
  // Comparing the texts works as comparing times because both stamps are written in the same form,
  // largest unit first.
  EXPECT_LE(stored["started_at"].get<std::string>(), stored["finished_at"].get<std::string>());
  EXPECT_EQ(stored["results"], result);
  EXPECT_EQ(json::parse(read_text(latest_file(m))), stored);

  // The next result replaces the file as a whole (a new file renamed over
  // it), never by writing into it.
  const auto first_file = files::file_stamp(latest_file(m));
  ASSERT_TRUE(first_file);
  auto morris = api().post_json(
      "/api/calibration/sensitivity",
      body(m, {{"method", "morris"}, {"objective_function", "kge"}, {"method_settings", {{"n_trajectories", 2}}}}));
  ASSERT_EQ(morris.status, 200) << morris.body;
  EXPECT_EQ(morris.json()["objective_function"], "KGE");
  EXPECT_EQ(morris.json()["n_samples"], 8);
  EXPECT_EQ(morris.json()["rankings"].begin().key(), "GR4J_X2");
  EXPECT_EQ(morris.json()["indices"]["mu_star"][0], 0.0);
  EXPECT_EQ(api().get("/api/calibration/projects/" + m.project_id + "/sensitivity").json()["sensitivity"]["summary"],
            "Morris \u00b7 KGE \u00b7 3 parameters");
  // The old file still exists while its replacement is written, so the two cannot share an inode.
  // The check needs just one save between the two stamps, since a freed inode number may be used
  // again.
  EXPECT_NE(files::file_stamp(latest_file(m))->inode, first_file->inode);

  // Nothing is waited for here, so the running entry and the scratch copies must be gone before
  // the analysis is answered.
  EXPECT_FALSE(sensitivity::project_has_running_sensitivity(m.project_id));
  EXPECT_EQ(scratch_copies(), 0u);
  // A stored result that was cut off reads as none.
  std::string text = read_text(latest_file(m));
  write_text(latest_file(m), text.substr(0, text.size() / 2));
  EXPECT_EQ(api().get("/api/calibration/projects/" + m.project_id + "/sensitivity").body,
            R"({"sensitivity":null,"running":null})");
  // One that is not UTF-8 cannot be read.
  write_text(latest_file(m), "{\"summary\": \"\xff\"}");
  EXPECT_EQ(api().get("/api/calibration/projects/" + m.project_id + "/sensitivity").status, 500);
}

TEST(SensitivityApi, AModelThatNeverRunsFailsTheAnalysisAndKeepsThePreviousResult) {
  QM_NEEDS_SHARED();
  Model m = make_model("never_runs");
  ASSERT_EQ(api().post_json("/api/calibration/sensitivity", body(m)).status, 200);
  const std::string before = read_text(latest_file(m));
  write_text(m.dir / standin::kControlFile, R"({"mode": "model_error"})");
  auto r = api().post_json("/api/calibration/sensitivity", body(m, {{"method", "morris"}, {"n_samples", 2}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"detail":"Every Raven run failed, so sensitivity can't be computed. Check that the model runs )"
                    R"(and has observed flow."})");
  EXPECT_EQ(read_text(latest_file(m)), before);
  EXPECT_EQ(scratch_copies(), 0u);
  EXPECT_FALSE(sensitivity::project_has_running_sensitivity(m.project_id));
}

// Both gauges are tried in turn, because a server that ignored the choice and scored the first
// gauge would still pass for one of them. The expected values come from an ordinary run of the
// same model, read through the results service.
TEST(SensitivityApi, TrialsScoreTheGaugeTheFormChose) {
  QM_NEEDS_SHARED();
  Model m = make_model("two_gauges");
  test::add_second_irondequoit_gauge(m.dir);
  auto run = api().post_json("/api/execution", {{"project_id", m.project_id}, {"force", true}});
  ASSERT_EQ(run.status, 200) << run.body;
  // The start of a run is answered before the run ends, and the report can be read only from
  // finished output.
  ASSERT_TRUE(wait_until([&] { return !api().state().executions->project_has_active_run(m.project_id); }));
  auto report = results::performance_report(locate_model(*api().state().projects, m.project_id), {}, std::nullopt);
  ASSERT_EQ(report.pairs.size(), 2u);
  Json pairs = api().get("/api/calibration/projects/" + m.project_id + "/pairs").json();
  ASSERT_EQ(pairs["pairs"].size(), 2u);
  // One index serves both lists, so the route must give the pairs in the same order as the report.
  for (std::size_t k = 0; k < 2; ++k) {
    const Json& pair = pairs["pairs"][k];
    auto r = api().post_json("/api/calibration/sensitivity", body(m, {{"calibration_pair_id", pair["pair_id"]},
                                                                      {"observed_file", pair["observed_file"]},
                                                                      {"simulated_column", pair["simulated_column"]}}));
    ASSERT_EQ(r.status, 200) << r.body;
    double expected = 0;
    for (const auto& metric : report.pairs[k].metrics)
      if (metric.name == std::string("NSE")) expected = metric.value;
    // The nominal trial changes no parameter, so its objective must equal the NSE of the ordinary
    // run for that gauge. If the report had no NSE, expected would stay 0 and the comparison would
    // show it.
    EXPECT_NEAR(r.json()["metadata"]["objective_nominal"].get<double>(), expected, 1e-9) << k;
  }
}

// Stops a long analysis from outside while its own start request is still waiting. At 300 ms a
// run, 40 trials two at a time take at least 20 x 300 ms = 6 s, which leaves time for the checks
// in between.
TEST(SensitivityApi, AStopEndsTheRunningAnalysisAndKeepsThePreviousResult) {
  QM_NEEDS_SHARED();
  Model m = make_model("stop");
  ASSERT_EQ(api().post_json("/api/calibration/sensitivity", body(m)).status, 200);
  const std::string before = read_text(latest_file(m));
  write_text(m.dir / standin::kControlFile, R"({"delay_ms": 300})");

  // The start request blocks until the analysis ends, so it needs a thread of its own while this
  // one watches and cancels.
  auto first = std::async(std::launch::async, [&] {
    return api().post_json("/api/calibration/sensitivity", body(m, {{"method", "sobol"}, {"n_samples", 8}}));
  });
  // Sobol runs two trials at a time here (the harness allows two parallel
  // runs), each in a copy of its own: both copies are there once it runs.
  ASSERT_TRUE(wait_until([&] { return scratch_copies() == 2; }));
  // Any window of the project sees the running analysis and its progress:
  // Sobol with N = 8 and 3 parameters runs 8 x 5 trials.
  const std::string latest_route = "/api/calibration/projects/" + m.project_id + "/sensitivity";
  // This comes after the wait for the copies because "running" is null until the analysis is
  // registered, and reading a number from null throws instead of polling again.
  ASSERT_TRUE(wait_until([&] { return api().get(latest_route).json()["running"]["runs_done"].get<int>() >= 2; }));
  Json running = api().get(latest_route).json()["running"];
  EXPECT_EQ(running["summary"], "Sobol · NSE · 3 parameters");
  EXPECT_EQ(running["runs_planned"], 40);
  EXPECT_LT(running["runs_done"].get<int>(), 40);
  EXPECT_EQ(running["stopping"], false);
  EXPECT_TRUE(running["started_at"].is_string());
  auto second = api().post_json("/api/calibration/sensitivity", body(m));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, R"({"detail":"A sensitivity analysis is already running for this project."})");
  // Another project is not held up by this one.
  Model other = make_model("stop_other");
  // One parameter keeps this short, 1 + 2 x 1 = 3 runs, and the new project has no delay of its
  // own.
  EXPECT_EQ(
      api()
          .post_json(
              "/api/calibration/sensitivity",
              body(other, {{"parameters", json::parse(R"([{"name": "GR4J_X2", "min_value": -1, "max_value": 1}])")}}))
          .status,
      200);

  // The second request meets an analysis that has already been told to stop and must get the same
  // answer, so that pressing the button twice is no error.
  for (int i = 0; i < 2; ++i) {
    auto c = api().post_json("/api/calibration/sensitivity/cancel", {{"project_id", m.project_id}});
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(
        c.body,
        R"({"success":true,"message":"Stopping now: the current Raven run is ended and the remaining runs are skipped. The previous results are kept."})");
  }
  // Either state is right: the analysis may have ended between the cancel and this read.
  Json stopping = api().get(latest_route).json()["running"];
  EXPECT_TRUE(stopping.is_null() || stopping["stopping"] == true) << stopping.dump();
  // Waits for the start request's own answer. After it the stored file, the copies and the running
  // state are final and can be checked without polling.
  auto stopped = first.get();
  // The refused second start answered 409 too, so the detail text is what tells a stopped analysis
  // from one that could not start.
  EXPECT_EQ(stopped.status, 409);
  EXPECT_EQ(stopped.body, R"({"detail":"Sensitivity analysis stopped."})");
  EXPECT_EQ(read_text(latest_file(m)), before);
  EXPECT_EQ(scratch_copies(), 0u);
  EXPECT_TRUE(api().get(latest_route).json()["running"].is_null());
  EXPECT_EQ(api().post_json("/api/calibration/sensitivity/cancel", {{"project_id", m.project_id}}).body,
            R"({"success":false,"message":"No sensitivity analysis is running."})");
}

// Sends the start request on a connection of its own and closes it without
// reading the answer (a page reload).
void start_and_leave(const Json& request) {
  // A plain socket is used because the harness waits for the answer. The assertions end this
  // helper, not the calling test, and the test then fails at its first wait.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(api().port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string b = json::dump(request);
  const std::string text =
      "POST /api/calibration/sensitivity HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api().port()) +
      "\r\nX-Quillmoor-Token: " + api().token() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
  // The request has to go out whole before the close: its length was announced in the header, and
  // a shorter body would not start an analysis. Bytes already sent are still delivered after the
  // close.
  ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// The delay makes the analysis last at least 4 x 100 ms, 8 trials two at a time, so that the
// polling can see it running. The project is new, so a latest.json can come only from this
// analysis.
TEST(SensitivityApi, AnAnalysisWhoseClientLeftStillEndsAndIsStored) {
  QM_NEEDS_SHARED();
  Model m = make_model("reload", {{"delay_ms", 100}});
  start_and_leave(body(m, {{"method", "morris"}, {"n_samples", 2}}));
  ASSERT_TRUE(wait_until([&] { return sensitivity::project_has_running_sensitivity(m.project_id); }, 10));
  ASSERT_TRUE(wait_until(
      [&] { return !sensitivity::project_has_running_sensitivity(m.project_id) && fs::exists(latest_file(m)); }));
  Json stored = api().get("/api/calibration/projects/" + m.project_id + "/sensitivity").json()["sensitivity"];
  EXPECT_EQ(stored["summary"], "Morris \u00b7 NSE \u00b7 3 parameters");
  // Morris takes n_samples as its number of trajectories here, 2 x (3 + 1) = 8; the full count
  // shows that no trial was dropped when the client went away.
  EXPECT_EQ(stored["results"]["n_evaluations"], 8);
  EXPECT_EQ(scratch_copies(), 0u);
}

// Several cases carry two faults, and the expected text tells which check comes first. Equal
// bounds are reported before the unknown method "fast", and the run limit before names missing
// from the model.
TEST(SensitivityApi, RefusalsInTheirOrderLeaveNothingBehind) {
  QM_NEEDS_SHARED();
  Model m = make_model("refusals");
  // Twenty parameters the model does not have. With Sobol and 100 samples they need 100 x (20 + 2)
  // = 2200 runs, so the limit must answer before the names are looked up.
  Json many = Json::array();
  for (int i = 0; i < 20; ++i) many.push_back({{"name", "P" + std::to_string(i)}, {"lower", 0}, {"upper", 1}});
  struct Case {
    Json body;
    int status;
    std::string answer;  // empty: a plain-text refusal
  };
  // A well-formed id, so that the 404 is for a project that does not exist and not for an
  // unreadable id.
  const std::string unknown = "5b0c2f9e-7d1a-4c3b-9e8f-0a1b2c3d4e5f";
  // Sobol with 401 samples is just over the limit, 401 x 5 = 2005, where 400 would need exactly
  // 2000. The value 4294967296 is 2^32, which would become 0 if cut to 32 bits, so it must be
  // refused as out of range. Well-formed JSON with a wrong type or a missing project_id gives 422
  // in plain text, while a value that reads but makes no sense gives 400 with a detail.
  const std::vector<Case> cases = {
      {body(m, {{"parameters", Json::array()}}), 400, R"({"detail":"Choose at least one parameter."})"},
      {{{"project_id", m.project_id}}, 400, R"({"detail":"Choose at least one parameter."})"},
      {body(m, {{"method", "fast"}, {"parameters", json::parse(R"([{"name":"GR4J_X2","lower":1,"upper":1}])")}}), 400,
       R"({"detail":"GR4J_X2: minimum must be below maximum"})"},
      {body(m, {{"method", "fast"}}), 400,
       R"({"detail":"Unknown sensitivity method \"fast\". Use nominal_range, morris or sobol."})"},
      {body(m, {{"method", "sobol"}, {"n_samples", 100}, {"parameters", many}}), 400,
       R"({"detail":"That needs 2200 Raven runs (limit 2000). Use fewer samples or parameters."})"},
      {body(m, {{"parameters", json::parse(R"([{"name":"NOT_THERE","lower":0,"upper":1}])")}}), 400,
       R"({"detail":"Not found in Irondequoit.rvp: NOT_THERE"})"},
      {body(m, {{"method", "sobol"}, {"n_samples", 401}}), 400,
       R"({"detail":"That needs 2005 Raven runs (limit 2000). Use fewer samples or parameters."})"},
      {body(m, {{"objective_function", "MAE"}}), 400,
       R"({"detail":"objective_function: MAE is not computed for a run. Choose one of )" + results::metric_names(true) +
           R"(, MULTI."})"},
      {body(m, {{"objective_function", "wrong"}}), 400,
       R"({"detail":"objective_function: unknown objective \"WRONG\". Choose one of )" + results::metric_names(true) +
           R"(, MULTI."})"},
      {{{"project_id", unknown}, {"parameters", parameters()}}, 404, R"({"detail":"Project not found"})"},
      {body(m, {{"n_samples", -1}}), 422, ""},
      {body(m, {{"n_samples", 4294967296}}), 422, ""},
      {body(m, {{"parameters", json::parse(R"([{"name":"GR4J_X2","lower":"0","upper":1}])")}}), 422, ""},
      {{{"method", "morris"}}, 422, ""},
  };
  for (const auto& c : cases) {
    auto r = api().post_json("/api/calibration/sensitivity", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
    if (!c.answer.empty())
      EXPECT_EQ(r.body, c.answer);
    else
      EXPECT_TRUE(r.header("content-type").starts_with("text/plain")) << r.body;
    // A refusal that left the project marked as running would turn the next case's answer into a
    // 409.
    EXPECT_FALSE(sensitivity::project_has_running_sensitivity(m.project_id));
  }
  auto not_json = api().request("POST", "/api/calibration/sensitivity", "{\"project_id\": ");
  EXPECT_EQ(not_json.status, 400) << not_json.body;

  // Raven missing or unusable, after the parameter checks.
  const std::string kept = *configured_executable_path(*api().state().settings, "/raven/executable_path");
  write_text(api().data_dir() / "not-raven.txt", "text");
  // The request itself is valid, so it passes the parameter checks and reaches the one for Raven.
  // The good path is put back before the answer is checked, since later tests share this harness.
  set_raven_executable_path(*api().state().settings, (api().data_dir() / "not-raven.txt").string());
  auto unusable = api().post_json("/api/calibration/sensitivity", body(m));
  set_raven_executable_path(*api().state().settings, kept);
  EXPECT_EQ(unusable.status, 400);
  EXPECT_TRUE(unusable.json()["detail"].get<std::string>().ends_with(". Set the Raven path in Settings."))
      << unusable.body;

  EXPECT_EQ(scratch_copies(), 0u);
  // No request for this project was accepted, so a stored result could only come from one of the
  // refusals.
  EXPECT_FALSE(fs::exists(latest_file(m)));
  // Cancel always answers 200; the latest result of an unknown project is 404.
  auto c = api().post_json("/api/calibration/sensitivity/cancel", {{"project_id", unknown}});
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.json()["success"], false);
  EXPECT_EQ(api().post_json("/api/calibration/sensitivity/cancel", Json::object()).status, 422);
  auto latest = api().get("/api/calibration/projects/" + unknown + "/sensitivity");
  EXPECT_EQ(latest.status, 404);
  EXPECT_EQ(latest.body, R"({"detail":"Project not found"})");
}

}  // namespace
}  // namespace qm::sensitivity_api_test
