// Calibration through the API with the Raven stand-in: the built-in searches
// from start to accept, stop, the time limit, a model that fails from the
// start, the chosen gauge of a two-gauge model, deletion while running and
// the status socket; the Ostrich searches through the Ostrich stand-in.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ostrich_standin.hpp"
#include "raven_standin.hpp"
#include "services/calibration.hpp"
#include "services/execution.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/rvp_params.hpp"
#include "services/settings.hpp"
#include "small_disk.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::calibration_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::read_text;
using test::write_text;
namespace standin = test::raven_standin;

// Runs calibration sessions end to end through the API and checks the answers, the files on disk
// and the in-memory registry of live sessions. A test usually copies a model into a project of its
// own, posts a start request, waits until the session is both final and out of the registry, and
// then compares the last view with the history, the parameter file or a normal run of the same
// model. The waiting matters because a search goes on in the background after the start request is
// answered. The harness is made on first use and never destroyed, so its state, settings included,
// is shared by the tests of one process.
ApiHarness& api() {
  static ApiHarness* h = new ApiHarness(test::standin_settings(4, {{"ostrich", {{"executable_path", nullptr}}}}));
  return *h;
}

using Model = test::CopiedModel;

// The Irondequoit model with GR4J values moved away from their fit, opened
// as a project.
Model make_model(const std::string& name, Json control = Json::object()) {
  // The starting values lie inside the ranges of gr4j_parameters (250 in 10 to 300, 0.8 in 0.5 to
  // 5), so the model as it stands is a legal trial and the search still has room to beat it.
  return test::copy_model_as_project(api(), "Irondequoit", name, control, [](const fs::path& dir) {
    rvp_params::RvpDocument doc = rvp_params::load_rvp_document(dir / "Irondequoit.rvp");
    rvp_params::set_rvp_parameter(doc, "GR4J_X3", 250.0);
    rvp_params::set_rvp_parameter(doc, "GR4J_X4", 0.8);
    rvp_params::save_rvp_document(doc);
  });
}

// The ranges must go on holding the values make_model writes. The log transform on GR4J_X4 needs a
// minimum above zero, which 0.5 gives; GR4J_X2 spans zero and so has no such transform.
Json gr4j_parameters() {
  return json::parse(R"([
    {"name": "GR4J_X3", "min_value": 10, "max_value": 300},
    {"name": "GR4J_X4", "min_value": 0.5, "max_value": 5, "transform": "log"},
    {"name": "GR4J_X2", "min_value": -3, "max_value": 3}])");
}

// Posts a start request with the usual parameters and returns the answer. The status is checked
// with EXPECT because ASSERT can't be used in a function that returns a value; after a refusal the
// caller therefore gets the error body and fails when it looks for the session's fields.
Json start(const Model& m, Json extra = Json::object()) {
  Json body = {{"project_id", m.project_id}, {"parameters", gr4j_parameters()}};
  // Keys in extra replace those already in the body, so a test can also swap the parameter list
  // and not only add options.
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  auto r = api().post_json("/api/calibration/start", body);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

// An answer without a status, such as an error body, reads as an empty string and counts as not
// final. "stopping" isn't final either, since the current run may still be ending.
bool is_final(const Json& view) {
  auto s = view.value("status", "");
  return s == "completed" || s == "failed" || s == "stopped" || s == "interrupted";
}

// Polls the status route until the session has left the registry.
Json wait_final(const std::string& id, int seconds = 240) {
  // A steady clock keeps the time limit right when the system clock is changed during a test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Json view;
  while (std::chrono::steady_clock::now() < deadline) {
    // Both conditions are needed: the view can be final while the task is still registered, and
    // callers go on to check what the task leaves behind, such as its scratch folder.
    view = api().get("/api/calibration/" + id + "/status").json();
    if (is_final(view) && !api().state().calibrations->live.contains(id)) return view;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Running out of time is recorded as a failure but doesn't end the test; the last view seen is
  // returned, so the caller's own checks also show what state the session was stuck in.
  ADD_FAILURE() << "calibration " << id << " did not end: " << view.dump();
  return view;
}

// The scratch copy lies where a run's folder would, with the calibration id in place of a run id.
fs::path scratch_folder(const Model& m, const std::string& id) {
  return project_store::run_folder_path(*api().state().projects, m.project_id, id);
}

// Starts six searches before waiting for the first, so that they can overlap, then checks each
// against its own baseline.
TEST(CalibrationApi, BuiltInSearchesBeatTheModelForEachObjective) {
  QM_NEEDS_SHARED();
  struct Case {
    const char* algorithm;
    const char* objective;
  };
  // Algorithm and objective names are given in mixed case on purpose: the views must return them
  // in upper case, so "ga" comes back as "GA" and "pbias" as "PBIAS".
  const std::vector<Case> cases = {{"DDS", "NSE"}, {"ga", "NSE"},    {"dds", "RMSE"},
                                   {"GA", "RMSE"}, {"DDS", "pbias"}, {"GA", "PBIAS"}};
  std::vector<std::pair<Model, std::string>> started;
  for (const auto& c : cases) {
    // Each case gets a project of its own, named for instance "DDS_NSE". The session list checked
    // at the end relies on this: it expects exactly one session in the first project.
    Model m = make_model(std::string(c.algorithm) + "_" + c.objective);
    Json view = start(m, {{"algorithm", c.algorithm}, {"objective_function", c.objective}, {"max_iterations", 50}});
    EXPECT_EQ(view["status"], "running");
    started.emplace_back(m, view["calibration_id"].get<std::string>());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [m, id] = started[i];
    SCOPED_TRACE(std::string(cases[i].algorithm) + " " + cases[i].objective);
    Json view = wait_final(id);
    EXPECT_EQ(view["status"], "completed") << view.dump();
    EXPECT_EQ(view["algorithm"], text::upper_ascii(cases[i].algorithm));
    EXPECT_EQ(view["objective_function"], text::upper_ascii(cases[i].objective));
    // The baseline evaluation counts towards max_iterations, so a limit of 50 means 50 evaluations
    // and 50 history entries, not 51.
    EXPECT_EQ(view["current_iteration"], 50);
    // Being better means a higher NSE but a lower RMSE, and for PBIAS a value nearer zero. The
    // flag hides that difference, so one check serves the three objectives.
    EXPECT_EQ(view["improved_over_baseline"], true) << view.dump();
    EXPECT_TRUE(view["message"].get<std::string>().starts_with("Best ")) << view["message"];
    // The first evaluation is the model as it stands: its score is the baseline.
    Json history = api().get("/api/calibration/" + id + "/history").json()["history"];
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history[0]["objective_value"], view["baseline_objective"]);
    // The scratch copy must be gone once the session has left the registry; wait_final has already
    // waited for that, so no further polling is needed.
    EXPECT_FALSE(fs::exists(scratch_folder(m, id)));
  }
  // The list shows them, newest first, with their history length.
  Json list = api().get("/api/calibration/projects/" + started[0].first.project_id + "/sessions").json()["sessions"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["history_length"], 50);
}

// Accepting on a disk whose backups folder is full: refused, saying what
// to do, with the parameter file as it was and no cut backup left behind.
TEST(CalibrationApi, AcceptOnAFullDiskKeepsTheFileAndLeavesNoCutBackup) {
  QM_NEEDS_SHARED();
  Model m = make_model("accept-full-disk");
  const std::string before = read_text(m.dir / "Irondequoit.rvp");
  std::string id = start(m, {{"max_iterations", 12}})["calibration_id"];
  ASSERT_EQ(wait_final(id)["status"], "completed");
  const fs::path backups = api().data_dir() / "registry" / m.project_id / "backups";
  // Only the backups folder is on the small disk; the parameter file lies in the model folder. The
  // backup is thus the step that runs out of room, and an unchanged parameter file shows that it
  // isn't written before its backup has succeeded.
  test::SmallDisk disk(backups, "1m");
  QM_NEEDS_SMALL_DISK(disk);
  // Filled only after the search has ended, so that the refusal comes from accepting and not from
  // the search.
  disk.fill();
  auto r = api().post_json("/api/calibration/" + id + "/apply", Json::object());
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(r.body.find("The disk is full, so this was not saved"), std::string::npos) << r.body;
  EXPECT_EQ(read_text(m.dir / "Irondequoit.rvp"), before);
  // The filler that takes up the disk is expected here. Another entry would be a partly written
  // backup, which could later be mistaken for a whole one.
  for (const auto& e : fs::directory_iterator(backups))
    if (e.path().filename() != ".filler") ADD_FAILURE() << e.path().filename() << " is left in the backups folder";
  EXPECT_EQ(api().get("/api/calibration/" + id + "/status").json()["parameters_applied"], false);
  // With room again the same request succeeds: the refusal must leave the session and its best
  // values ready to be accepted.
  disk.empty_filler();
  EXPECT_EQ(api().post_json("/api/calibration/" + id + "/apply", Json::object()).status, 200);
}

TEST(CalibrationApi, AcceptWritesOnlyTheCalibratedValuesAfterABackup) {
  QM_NEEDS_SHARED();
  Model m = make_model("accept");
  const std::string before = read_text(m.dir / "Irondequoit.rvp");
  std::string id = start(m, {{"max_iterations", 12}})["calibration_id"];
  Json view = wait_final(id);
  ASSERT_EQ(view["status"], "completed") << view.dump();

  auto r = api().post_json("/api/calibration/" + id + "/apply", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  Json report = r.json();
  EXPECT_EQ(report["applied"], true);
  ASSERT_TRUE(report["backup_path"].is_string());
  // The backup is compared with the text read before the search started, so this also shows that
  // the trials didn't touch the project's own parameter file.
  EXPECT_EQ(read_text(report["backup_path"].get<std::string>()), before);
  EXPECT_GT(report["values_changed"].get<int>(), 0);
  // Every line but those holding the three calibrated values is unchanged,
  // and the file holds the best values.
  const std::string after = read_text(m.dir / "Irondequoit.rvp");
  auto lines_before = text::split_lines(before), lines_after = text::split_lines(after);
  // The loop below pairs lines by their index, which has meaning only while both texts have the
  // same number of lines; hence ASSERT and not EXPECT.
  ASSERT_EQ(lines_before.size(), lines_after.size());
  for (std::size_t i = 0; i < lines_before.size(); ++i) {
    if (lines_before[i] == lines_after[i]) continue;
    bool calibrated = false;
    // The old text of a changed line decides whether the change is allowed. "[DEFAULT]" is in the
    // list because such a row can hold a calibrated value without naming the parameter on the same
    // line.
    for (const char* name : {"GR4J_X3", "GR4J_X2", "GR4J_X4", "[DEFAULT]"})
      calibrated = calibrated || lines_before[i].find(name) != std::string::npos;
    EXPECT_TRUE(calibrated) << "line " << i << " changed: " << lines_after[i];
  }
  rvp_params::RvpDocument doc = rvp_params::load_rvp_document(m.dir / "Irondequoit.rvp");
  // Reads each best value back through the parser used for parameter files. The comparison allows
  // 1e-6 because the numbers have been written as text and read again.
  for (auto it = view["best_parameters"].begin(); it != view["best_parameters"].end(); ++it)
    EXPECT_NEAR(*rvp_params::read_rvp_parameter_value(doc, it.key()), it.value().get<double>(), 1e-6) << it.key();
  Json status = api().get("/api/calibration/" + id + "/status").json();
  EXPECT_EQ(status["parameters_applied"], true);
  // Accepting again changes nothing and makes no backup.
  Json again = api().post_json("/api/calibration/" + id + "/apply", Json::object()).json();
  EXPECT_EQ(again["values_changed"], 0);
  EXPECT_TRUE(again["backup_path"].is_null());
  EXPECT_EQ(again["message"], "No changes: Irondequoit.rvp already has these values.");
  EXPECT_EQ(read_text(m.dir / "Irondequoit.rvp"), after);
}

TEST(CalibrationApi, StopEndsTheSearchAfterTheCurrentRun) {
  QM_NEEDS_SHARED();
  // The delay keeps the search going long enough to be stopped: at 150 ms a run, 200 runs would
  // take at least 30 seconds, while the stop is asked for after about two.
  Model m = make_model("stop", {{"delay_ms", 150}});
  std::string id = start(m, {{"max_iterations", 200}})["calibration_id"];
  auto ws = api().websocket("/api/calibration/" + id + "/ws");
  std::vector<Json> messages;
  bool stopped = false;
  // The loop goes on reading after the stop is sent and ends when the socket has no more messages,
  // so the last one kept is the session's final state.
  while (auto text = ws->read(30000)) {
    messages.push_back(json::parse(*text));
    // Waiting for the second evaluation makes sure that a best set exists when the search is
    // stopped. The flag keeps later messages, whose counts are also 2 or more, from sending
    // another stop.
    if (!stopped && messages.back()["current_iteration"].get<int>() >= 2) {
      // The reply is the session as it stands once the stop is asked: still
      // ending its current run, or already ended when that was quicker.
      Json v = api().post_json("/api/calibration/" + id + "/stop", Json::object()).json();
      if (v["status"] != "stopped") {
        EXPECT_EQ(v["status"], "stopping") << v.dump();
        EXPECT_EQ(v["message"], "Stopping: the current Raven run is ended now. Best parameters so far are kept\u2026");
      } else {
        EXPECT_TRUE(v["message"].get<std::string>().starts_with("Stopped after ")) << v.dump();
      }
      stopped = true;
    }
  }
  // Code 1000 is a normal WebSocket close: the server ended the stream because the session was
  // over, not because of an error.
  EXPECT_EQ(ws->close_code(), 1000);
  ASSERT_FALSE(messages.empty());
  const Json& last = messages.back();
  EXPECT_EQ(last["status"], "stopped") << last.dump();
  const int n = last["current_iteration"];
  EXPECT_LT(n, 200);
  // The expected count is taken from the message itself, since how many runs finish before the
  // stop depends on timing.
  EXPECT_EQ(last["message"], "Stopped after " + std::to_string(n) + " evaluation(s). Best parameters so far are kept.");
  EXPECT_FALSE(last["best_parameters"].is_null());
  // The status route must agree with the last socket message once the session is out of the
  // registry.
  EXPECT_EQ(wait_final(id)["status"], "stopped");
}

TEST(CalibrationApi, TimeLimitFailsTheStartingRun) {
  QM_NEEDS_SHARED();
  // 0.02 minutes is 1.2 seconds, which the message below gives as "1 second". The limit comes from
  // the simulation settings and not from the start request, so this shows that trials obey it as
  // well.
  update_preferences(*api().state().settings, json::parse(R"({"simulation": {"run_time_limit_minutes": 0.02}})"));
  Model m = make_model("hang", {{"mode", "hang"}});
  std::string id = start(m, {{"max_iterations", 5}})["calibration_id"];
  // A minute is ample for a run limited to about a second, so a limit that isn't applied shows up
  // sooner than with the default wait of 240 seconds.
  Json view = wait_final(id, 60);
  EXPECT_EQ(view["status"], "failed");
  EXPECT_EQ(view["message"],
            "The model failed with its starting parameters, so calibration can't begin: Stopped after 1 second: the "
            "run reached the time limit set in Settings \u2192 Simulation.");
  // The run that was cut off still counts as one evaluation, and none of the other four is tried.
  EXPECT_EQ(view["current_iteration"], 1);
}

TEST(CalibrationApi, AModelThatFailsFromTheStartEndsFailedWithRavensError) {
  QM_NEEDS_SHARED();
  Model m = make_model("broken", {{"mode", "model_error"}, {"error_message", "Cannot find or read .rvh file"}});
  std::string id = start(m, {{"algorithm", "GA"}})["calibration_id"];
  Json view = wait_final(id);
  EXPECT_EQ(view["status"], "failed");
  EXPECT_EQ(view["message"],
            "The model failed with its starting parameters, so calibration can't begin: Raven reported a simulation "
            "error: ERROR    : Cannot find or read .rvh file");
  // One failed evaluation shows that the search ended at the baseline and didn't go on to build a
  // GA population from a model that can't run.
  EXPECT_EQ(view["failed_evaluations"], 1);
  auto r = api().post_json("/api/calibration/" + id + "/apply", Json::object());
  // A failed baseline leaves no best set, so accepting is refused with 400. The session itself is
  // known; an unknown one would get 404, as UnknownSessionsAnswerNotFound checks.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"detail":"No best parameters available to apply"})");
}

TEST(CalibrationApi, TheChosenGaugeIsTheOneScored) {
  QM_NEEDS_SHARED();
  Model m = make_model("two_gauges");
  test::add_second_irondequoit_gauge(m.dir);
  // The model's own run gives each gauge's fit as the results compute it.
  auto run = api().post_json("/api/execution", {{"project_id", m.project_id}, {"force", true}});
  ASSERT_EQ(run.status, 200) << run.body;
  // The execution request is answered before the run ends, so the outputs can be read only when
  // the project has no active run. Reaching the deadline isn't reported here; the size check after
  // the report would then fail.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (api().state().executions->project_has_active_run(m.project_id) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto report = results::performance_report(locate_model(*api().state().projects, m.project_id), {}, std::nullopt);
  ASSERT_EQ(report.pairs.size(), 2u);
  Json pairs = api().get("/api/calibration/projects/" + m.project_id + "/pairs").json();
  ASSERT_EQ(pairs["pairs"].size(), 2u);
  EXPECT_EQ(pairs["pairs"][1]["subbasin_id"], "2");
  // The pairs route and the performance report must list the gauges in the same order, because the
  // loop below uses one index for both.
  EXPECT_EQ(pairs["pairs"][1]["simulated_column"], report.pairs[1].simulated_column);

  for (std::size_t k = 0; k < 2; ++k) {
    const std::string pair_id = pairs["pairs"][k]["pair_id"];
    // Two iterations are enough: only the baseline is compared, and that is the first evaluation.
    std::string id = start(m, {{"max_iterations", 2}, {"calibration_pair_id", pair_id}})["calibration_id"];
    Json view = wait_final(id);
    ASSERT_TRUE(view["baseline_objective"].is_number()) << view.dump();
    // Compares the baseline of each chosen pair with that gauge's own NSE. If the choice were
    // ignored, both sessions would give the same score and one of the two rounds would fail as
    // long as the gauges' fits differ.
    double expected = 0;
    for (const auto& metric : report.pairs[k].metrics)
      if (metric.name == std::string("NSE")) expected = metric.value;
    EXPECT_NEAR(view["baseline_objective"].get<double>(), expected, 1e-9) << pair_id;
  }
}

TEST(CalibrationApi, TheObjectiveWeighsPairsAsTheModelsWeightsBesideItsFolder) {
  // The model in input/, its observation weights in obs/ beside it, reached
  // through ../ (inside the project): the trials' NSE weighs the pairs as the
  // results view does.
  QM_NEEDS_SHARED();
  Model m = make_model("weights-beside");
  // The files are listed in full before any is moved, since renaming entries while a directory
  // iterator is open may or may not show in what it returns. The .json files stay where they are,
  // in the project's top folder.
  std::vector<fs::path> model_files;
  for (const auto& e : fs::directory_iterator(m.dir))
    if (e.path().extension() != ".json") model_files.push_back(e.path());
  fs::create_directories(m.dir / "input");
  for (const fs::path& f : model_files) fs::rename(f, m.dir / "input" / f.filename());
  // The first 200 of the 4749 observations weighted 0.
  std::string weights = ":ObservationWeights HYDROGRAPH 1\n2000-01-01 00:00:00 1.0 4749\n";
  // The number of lines must match the 4749 in the header: 200 zeros and then 4549 ones. The zeros
  // have to cover enough observations to move the NSE, or ignored weights would go unnoticed.
  for (int i = 0; i < 4749; ++i) weights += i < 200 ? "0\n" : "1\n";
  fs::create_directories(m.dir / "obs");
  test::write_text(m.dir / "obs" / "weights.rvt", weights + ":EndObservationWeights\n");
  const fs::path rvt = m.dir / "input" / "Irondequoit.rvt";
  // The path is relative to the folder of the .rvt file, so from input/ it leads to obs/ beside
  // it. A trial that copied only the model's folder would lose this file.
  test::write_text(rvt, test::read_text(rvt) + "\n:RedirectToFile ../obs/weights.rvt\n");

  auto run = api().post_json("/api/execution", {{"project_id", m.project_id}});
  ASSERT_EQ(run.status, 200) << run.body;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (api().state().executions->project_has_active_run(m.project_id) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Json metrics = api().get("/api/results/" + m.project_id + "/metrics").json();
  ASSERT_TRUE(metrics["nash_sutcliffe"].is_number()) << metrics.dump().substr(0, 400);

  std::string id = start(m, {{"max_iterations", 2}})["calibration_id"];
  Json view = wait_final(id);
  ASSERT_TRUE(view["baseline_objective"].is_number()) << view.dump();
  // Unweighted trials would differ from the results view by far more than 1e-9, so a match shows
  // that the scratch copy found and used the same weights.
  EXPECT_NEAR(view["baseline_objective"].get<double>(), metrics["nash_sutcliffe"].get<double>(), 1e-9);
}

TEST(CalibrationApi, ASessionDeletedWhileRunningStaysDeleted) {
  QM_NEEDS_SHARED();
  // At 200 ms a run, 50 runs take at least 10 seconds, so the deletion arrives while the search is
  // still busy.
  Model m = make_model("deleted", {{"delay_ms", 200}});
  std::string id = start(m, {{"max_iterations", 50}})["calibration_id"];
  auto file = project_store::project_data_dir(*api().state().projects, m.project_id) / "calibrations" / (id + ".json");
  // The session's record is on disk as soon as the start is answered; without this check, its
  // absence at the end would prove nothing.
  EXPECT_TRUE(fs::exists(file));
  auto r = api().del("/api/calibration/" + id);
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  // Deleting takes the session out of the registry at once, although its task may still be ending.
  // wait_final is therefore no use here, and the loop below watches the scratch folder instead.
  EXPECT_FALSE(api().state().calibrations->live.contains(id));
  // Let the task notice the cancel and end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(scratch_folder(m, id)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Allows time for a late save by the ending task. Checking at once could pass just before such a
  // write brought the deleted record back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(api().get("/api/calibration/" + id + "/status").status, 404);
}

// The three Ostrich searches run the trials Ostrich asks for and record its
// seed and version; a model that fails with its own values ends the search
// at once with Raven's reason.
TEST(CalibrationApi, OstrichSearchesRunTheTrialsOstrichAsksFor) {
  QM_NEEDS_SHARED();
  // The harness starts without an Ostrich program, so its path must be set before the searches
  // below are started.
  auto set = api().put_json("/api/settings/ostrich", {{"executable_path", test::ostrich_standin::program().string()}});
  ASSERT_EQ(set.status, 200) << set.body;
  std::vector<std::pair<std::string, std::string>> started;
  for (const char* algorithm : {"OSTRICH-DDS", "ostrich-sce", "OSTRICH-PSO"}) {
    Model m = make_model(std::string("ostrich_") + algorithm);
    Json view = start(m, {{"algorithm", algorithm}, {"max_iterations", 20}});
    started.emplace_back(algorithm, view["calibration_id"].get<std::string>());
  }
  Model broken =
      make_model("ostrich_broken", {{"mode", "model_error"}, {"error_message", "Cannot find or read .rvh file"}});
  // Started before the others are waited for, so the failing session shares the application with
  // three working ones.
  const std::string broken_id = start(broken, {{"algorithm", "OSTRICH-DDS"}})["calibration_id"];
  for (const auto& [algorithm, id] : started) {
    SCOPED_TRACE(algorithm);
    Json view = wait_final(id);
    EXPECT_EQ(view["status"], "completed") << view.dump();
    EXPECT_EQ(view["algorithm"], text::upper_ascii(algorithm));
    // Ostrich decides how many trials it asks for, so the count has only bounds: more than the
    // baseline alone and no more than the 20 allowed. The history must still hold one entry for
    // each evaluation.
    const auto done = view["current_iteration"].get<int>();
    EXPECT_GT(done, 1);
    EXPECT_LE(done, 20);
    Json history = api().get("/api/calibration/" + id + "/history").json()["history"];
    EXPECT_EQ(history.size(), std::size_t(done));
    const Json settings = view["algorithm_settings"];
    // The seed has to be recorded as a whole number of zero or more, so that the same search can
    // be asked for again.
    EXPECT_TRUE(settings["seed"].is_number_integer() && settings["seed"].get<std::int64_t>() >= 0) << settings.dump();
    EXPECT_EQ(settings["ostrich_version"], test::ostrich_standin::kVersion) << settings.dump();
  }
  Json view = wait_final(broken_id);
  EXPECT_EQ(view["status"], "failed");
  EXPECT_EQ(view["message"],
            "The model failed with its starting parameters, so calibration can't begin: Raven reported a simulation "
            "error: ERROR    : Cannot find or read .rvh file");
  EXPECT_EQ(view["current_iteration"], 1);
  // The setting belongs to the shared harness, so it is put back for the tests that follow. This
  // comes after the last wait, when no session started here still needs the program.
  api().put_json("/api/settings/ostrich", {{"executable_path", nullptr}});
}

TEST(CalibrationApi, StartRefusals) {
  QM_NEEDS_SHARED();
  Model m = make_model("refusals");
  struct Case {
    Json body;
    int status;
    std::string answer;
  };
  const Json params = gr4j_parameters();
  // Wrong types answer 422 and readable but unacceptable values 400. So max_iterations 100.0 is a
  // 422, being a JSON number with a fraction part, while a swarm size of 3 is a 400, being below
  // the least allowed 4. Equal bounds (5 and 5) are refused too. An empty answer means that the
  // exact body isn't compared in the loop.
  const std::vector<Case> cases = {
      {{{"project_id", m.project_id}, {"algorithm", "ostrich-ga"}, {"parameters", params}},
       400,
       R"({"detail":"Unknown algorithm OSTRICH-GA"})"},
      {{{"project_id", m.project_id}, {"parameters", Json::array()}},
       400,
       R"({"detail":"Choose at least one parameter to calibrate."})"},
      {{{"project_id", m.project_id}, {"parameters", json::parse(R"([{"name":"GR4J_X3","lower":5,"upper":5}])")}},
       400,
       R"({"detail":"GR4J_X3: minimum must be below maximum"})"},
      {{{"project_id", m.project_id}, {"parameters", params}, {"algorithm_settings", {{"swarm_size", 3}}}},
       400,
       R"({"detail":"Swarm size must be a whole number from 4 to 200."})"},
      {{{"project_id", m.project_id}, {"parameters", json::parse(R"([{"name":"NOT_THERE","lower":0,"upper":1}])")}},
       400,
       R"({"detail":"Not found in Irondequoit.rvp: NOT_THERE"})"},
      {{{"project_id", m.project_id},
        {"parameters", json::parse(R"([{"name":"A","lower":0,"upper":1},{"name":"B","min_value":"0","upper":1}])")}},
       422,
       ""},
      {{{"project_id", m.project_id}, {"max_iterations", 100.0}, {"parameters", params}}, 422, ""},
      // Objectives and pairs no trial can score are refused before any run.
      {{{"project_id", m.project_id}, {"parameters", params}, {"objective_function", "mae"}},
       400,
       R"({"detail":"objective_function: MAE is not computed for a run. Choose one of )" + results::metric_names(true) +
           R"(, MULTI."})"},
      {{{"project_id", m.project_id}, {"parameters", params}, {"objective_function", "nash"}},
       400,
       R"({"detail":"objective_function: unknown objective \"NASH\". Choose one of )" + results::metric_names(true) +
           R"(, MULTI."})"},
      {{{"project_id", m.project_id}, {"parameters", params}, {"calibration_pair_id", "pair-7"}}, 400, ""},
      {{{"project_id", m.project_id}, {"parameters", params}, {"calibration_pair_id", "gauge"}}, 400, ""},
  };
  for (const auto& c : cases) {
    auto r = api().post_json("/api/calibration/start", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
    if (!c.answer.empty()) EXPECT_EQ(r.body, c.answer);
    // The wording after the pair's name is left open, so only the start is compared. The quotes
    // around the name are escaped because the raw JSON body is checked, not the parsed text.
    if (c.body.contains("calibration_pair_id"))
      EXPECT_TRUE(r.body.starts_with(R"({"detail":"calibration_pair_id: unknown observation pair \")" +
                                     c.body["calibration_pair_id"].get<std::string>() + "\\\". "))
          << r.body;
  }
  // A refused start must not leave a session behind in the project's list.
  EXPECT_TRUE(api().get("/api/calibration/projects/" + m.project_id + "/sessions").json()["sessions"].empty());
  // The second parameter is the faulty one, and the message must point to it by its zero-based
  // position, parameters[1], and its field.
  auto bad_field = api().post_json(
      "/api/calibration/start",
      {{"project_id", m.project_id},
       {"parameters", json::parse(R"([{"name":"A","lower":0,"upper":1},{"name":"B","min_value":"0","upper":1}])")}});
  EXPECT_TRUE(bad_field.body.starts_with(
      "Failed to deserialize the JSON body into the target type: parameters[1].min_value: invalid type: string"))
      << bad_field.body;
  // No refusal leaves a scratch copy behind.
  std::error_code ec;
  fs::path runs = api().data_dir() / "runs";
  std::size_t left = 0;
  // The error-code form lets the search end quietly when the runs folder doesn't exist, which is a
  // valid outcome with nothing left behind.
  for (fs::recursive_directory_iterator it(runs, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == "model") ++left;
  EXPECT_EQ(left, 0u);
}

TEST(CalibrationApi, UnknownSessionsAnswerNotFound) {
  const std::string id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  // The requests are made while the list is built, before the first check. An id that isn't a UUID
  // gets the same 404 as an unknown one, not a complaint about its form.
  for (auto r : {api().get("/api/calibration/" + id + "/status"), api().get("/api/calibration/" + id + "/history"),
                 api().post_json("/api/calibration/" + id + "/stop", Json::object()),
                 api().post_json("/api/calibration/" + id + "/apply", Json::object()),
                 api().del("/api/calibration/" + id), api().get("/api/calibration/not-a-uuid/status")}) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"detail":"Calibration not found"})");
  }
  // The same id used as a project id gives an empty list with no error, unlike the session routes.
  EXPECT_EQ(api().get("/api/calibration/projects/" + id + "/sessions").body, R"({"sessions":[]})");
  // The socket is opened even for an unknown session: the reason comes as one status message, and
  // then the stream closes normally with 1000.
  auto ws = api().websocket("/api/calibration/" + id + "/ws");
  auto first = ws->read();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"({"type":"status","status":"failed","message":"Calibration not found"})");
  EXPECT_FALSE(ws->read());
  EXPECT_EQ(ws->close_code(), 1000);
}

}  // namespace
}  // namespace qm::calibration_api_test
