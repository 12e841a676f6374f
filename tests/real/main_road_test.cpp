// The main road with the real Raven 4.12, through the API as a new user
// takes it: Settings → Raven, the starter templates and the example model,
// the shared real models opened as folders (run, hydrographs, the scores
// Raven itself wrote, flow duration, diagnostics), and a cancelled run.
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "real_raven_support.hpp"
#include "util/files.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace test::real;

TEST(RealRavenRoad, SettingsProbeRecognisesRaven412) {
  QM_NEEDS_REAL_RAVEN();
  auto probe = api().request("POST", "/api/settings/raven/test?path=" + real_raven().string());
  ASSERT_EQ(probe.status, 200) << probe.body;
  Json p = probe.json();
  EXPECT_EQ(p["success"], true) << p.dump();
  EXPECT_EQ(p["message"], "Valid Raven executable");
  EXPECT_EQ(p["version"], "4.12");

  Json raven = api().get("/api/settings").json()["raven"];
  EXPECT_EQ(raven["available"], true) << raven.dump();
  EXPECT_EQ(raven["path"], real_raven().string());
  EXPECT_EQ(raven["version"], "4.12");
}

// The three starter templates and the bundled example: each passes the
// pre-run checks, runs to "completed" and lists its hydrographs.
TEST(RealRavenRoad, StarterModelsRunToCompletion) {
  QM_NEEDS_REAL_RAVEN();
  struct Starter {
    const char* label;
    const char* model_type;  // nullptr: the bundled example
  };
  const Starter starters[] = {{"HBV-EC template", "HBV-EC"},
                              {"GR4J template", "GR4J"},
                              {"HMETS template", "HMETS"},
                              {"simple lumped HBV example", nullptr}};
  for (const auto& s : starters) {
    SCOPED_TRACE(s.label);
    auto created = s.model_type
                       ? api().post_json("/api/projects", Json{{"name", s.label}, {"model_type", s.model_type}})
                       : api().request("POST", "/api/projects/examples/simple-lumped-hbv/open");
    ASSERT_EQ(created.status, 201) << created.body;
    std::string id = created.json()["id"];

    Json checks = api().post_json("/api/diagnostics/validate", Json{{"project_id", id}}).json();
    EXPECT_EQ(checks["is_valid"], true) << checks.dump();

    Json end = run_to_end(id);
    EXPECT_EQ(end["status"], "completed") << end.dump();
    EXPECT_EQ(end["error"], nullptr);

    Json series = api().get("/api/results/" + id + "/hydrographs").json();
    bool simulated = false;
    for (const auto& one : series)
      if (one["role"] == "simulated" && one["values"].size() > 1) simulated = true;
    EXPECT_TRUE(simulated) << series.dump().substr(0, 400);

    // Where Raven scored the run itself, our scores are Raven's.
    if (auto diag = file_ending(output_dir(id), "Diagnostics.csv")) {
      auto raven = raven_diagnostics(*diag);
      Json metrics = api().get("/api/results/" + id + "/metrics").json();
      if (raven.count("DIAG_NASH_SUTCLIFFE"))
        EXPECT_EQ(sig6(metrics["nash_sutcliffe"].get<double>()), sig6(raven["DIAG_NASH_SUTCLIFFE"]));
      if (raven.count("DIAG_RMSE")) EXPECT_EQ(sig6(metrics["rmse"].get<double>()), sig6(raven["DIAG_RMSE"]));
    }
  }
}

// The shared real models opened as folders: the fit metrics are the ones
// Raven wrote into Diagnostics.csv in the same run.
TEST(RealRavenRoad, SharedModelsScoreWhatRavenScored) {
  QM_NEEDS_REAL_RAVEN();
  struct Model {
    const char* name;
    const char* rvi;
    const char* diagnostics;  // the file Raven writes (its run name in front)
    std::size_t days;
  };
  const Model models[] = {{"Irondequoit", "Irondequoit.rvi", "run1_Diagnostics.csv", 366},
                          {"Salmon_GR4J", "raven-gr4j-salmon.rvi", "Diagnostics.csv", 20819}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.name);
    fs::path dir = copy_model(m.name, std::string("scored-") + m.name);
    // Irondequoit asks for no diagnostics: ask, so that Raven scores it too.
    if (std::string(m.name) == "Irondequoit")
      edit_file(dir / m.rvi, ":BenchmarkingMode", ":BenchmarkingMode\r\n:EvaluationMetrics NASH_SUTCLIFFE RMSE");
    std::string id = open_folder(dir);

    Json end = run_to_end(id);
    ASSERT_EQ(end["status"], "completed") << end.dump();

    Json series = api().get("/api/results/" + id + "/hydrographs").json();
    const Json *sim = nullptr, *obs = nullptr;
    for (const auto& s : series) {
      if (!sim && s["role"] == "simulated") sim = &s;
      if (!obs && s["role"] == "observed") obs = &s;
    }
    ASSERT_TRUE(sim && obs) << series.dump().substr(0, 400);
    EXPECT_EQ((*sim)["values"].size(), m.days + 1);  // the initial state and one row a day

    fs::path diag_file = output_dir(id) / m.diagnostics;
    ASSERT_TRUE(fs::is_regular_file(diag_file)) << diag_file;
    auto raven = raven_diagnostics(diag_file);
    ASSERT_EQ(raven.count("DIAG_NASH_SUTCLIFFE"), 1u);
    ASSERT_EQ(raven.count("DIAG_RMSE"), 1u);
    const std::string nse = sig6(raven["DIAG_NASH_SUTCLIFFE"]), rmse = sig6(raven["DIAG_RMSE"]);

    Json metrics = api().get("/api/results/" + id + "/metrics").json();
    EXPECT_EQ(sig6(metrics["nash_sutcliffe"].get<double>()), nse) << metrics.dump().substr(0, 600);
    EXPECT_EQ(sig6(metrics["rmse"].get<double>()), rmse);
    // The run record carries the same scores.
    ASSERT_TRUE(end["metrics"].contains("NSE")) << end.dump();
    EXPECT_EQ(sig6(end["metrics"]["NSE"].get<double>()), nse);
    EXPECT_EQ(sig6(end["metrics"]["RMSE"].get<double>()), rmse);

    // Flow duration: both curves, falling, each with one probability per
    // point of its own, ending at 1.
    Json fdc = api().get("/api/results/" + id + "/flow-duration").json();
    EXPECT_EQ(fdc["single_series"], false);
    const Json& flows = fdc["observed_flow"];
    ASSERT_GT(flows.size(), 300u);
    EXPECT_EQ(fdc["exceedance_prob"].size(), flows.size());
    EXPECT_EQ(fdc["simulated_exceedance_prob"].size(), fdc["simulated_flow"].size());
    EXPECT_EQ(fdc["exceedance_prob"].back(), 1.0);
    EXPECT_EQ(fdc["simulated_exceedance_prob"].back(), 1.0);
    for (std::size_t i = 1; i < flows.size(); ++i) ASSERT_GE(flows[i - 1].get<double>(), flows[i].get<double>());

    // Diagnostics: the files are there and sound, Raven's own scores are read.
    Json integrity = api().get("/api/results/" + id + "/integrity").json();
    EXPECT_EQ(integrity["ready"], true) << integrity.dump();
    EXPECT_EQ(integrity["simulation_complete"], true);
    EXPECT_EQ(integrity["diagnostics_file"], m.diagnostics);
    Json health = api().get("/api/diagnostics/health-check/" + id).json();
    EXPECT_EQ(health["status"], "ok") << health.dump();
    EXPECT_EQ(health["error_count"], 0);
    Json diagnosis = api().post_json("/api/diagnostics/diagnose", Json{{"project_id", id}}).json();
    EXPECT_TRUE(diagnosis["errors"].empty()) << diagnosis.dump();
    Json listed = api().get("/api/results/" + id + "/diagnostics").json();
    bool nse_listed = false;
    for (const auto& e : listed)
      if (e["name"] == "NSE") nse_listed = sig6(e["value"].get<double>()) == nse;
    EXPECT_TRUE(nse_listed) << listed.dump();
  }
}

// The Raven processes whose command line names this output folder.
std::vector<int> raven_pids_writing_to(const fs::path& out) {
  std::vector<int> pids;
  const std::string wanted = out.string();
  std::error_code ec;
  for (fs::directory_iterator e("/proc", ec), end; !ec && e != end; e.increment(ec)) {
    const std::string name = e->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read is passed over (its files then
    // fail to read with "No such process").
    const auto read = files::try_read_file(e->path() / "cmdline");
    if (!read) continue;
    const std::string& cmdline = *read;
    if (cmdline.starts_with(real_raven().string() + '\0') && cmdline.find(wanted) != std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

// Whether any process is still in the group (zombies included: an unreaped
// Raven is still a process of ours).
bool group_exists(int pgid) { return ::killpg(pgid, 0) == 0 || errno != ESRCH; }

TEST(RealRavenRoad, CancelledRunLeavesNoRavenProcess) {
  QM_NEEDS_REAL_RAVEN();
  // Salmon on an hourly step: 24 times the daily run, so that Raven is still
  // running when it is looked for on a busy machine.
  fs::path dir = copy_model("Salmon_GR4J", "cancelled-salmon");
  edit_file(dir / "raven-gr4j-salmon.rvi", ":TimeStep              1.0", ":TimeStep              1:00:00");
  std::string id = open_folder(dir);
  // The model's output folder, asked before the run: while a run is under
  // way the results routes answer with the last good run's kept folder.
  fs::path out = output_dir(id);
  auto started = start_run(id);
  ASSERT_EQ(started.status, 200) << started.body;
  std::string run = started.json()["execution_id"];

  // Wait for Raven itself to be running, then stop it.
  std::vector<int> pids;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pids.empty() && std::chrono::steady_clock::now() < deadline) {
    pids = raven_pids_writing_to(out);
    if (pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pids.size(), 1u) << "Raven did not start: " << api().get("/api/execution/" + run).body;
  const int pid = pids[0];
  EXPECT_EQ(::getpgid(pid), pid);  // Raven leads a process group of its own
  auto cancel = api().post_json("/api/execution/" + run + "/cancel", Json::object());
  EXPECT_EQ(cancel.status, 200) << cancel.body;

  Json end = wait_for_end(run);
  EXPECT_EQ(end["status"], "cancelled") << end.dump();
  EXPECT_EQ(end["message"], "Cancelled \u2014 Raven was stopped");
  // Stopped midway: Raven never wrote its completion line.
  auto errors = file_ending(out, "Raven_errors.txt");
  if (errors) {
    EXPECT_EQ(read_text(*errors).find("SIMULATION COMPLETE"), std::string::npos);
  }
  EXPECT_FALSE(group_exists(pid)) << "Raven's process group " << pid << " is still there";
  EXPECT_FALSE(test::process_alive(pid));

  // The user runs again, over a shorter period: the stopped run shows no
  // results, the second shows Raven's whole run, and the list holds both,
  // the stopped one named as such.
  EXPECT_EQ(api().get("/api/results/" + id + "/hydrographs").json(), Json::array());
  edit_file(dir / "raven-gr4j-salmon.rvi", ":Duration              20819", ":Duration              30");
  const Json again = run_to_end(id);
  ASSERT_EQ(again.value("status", ""), "completed") << again.dump().substr(0, 800);
  const auto csv = file_ending(output_dir(id), "Hydrographs.csv");
  ASSERT_TRUE(csv);
  const std::string text = read_text(*csv);
  auto lines = text::split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), 30u * 24u + 2u);  // the header, the start and a row an hour
  const Json series = api().get("/api/results/" + id + "/hydrographs").json();
  ASSERT_FALSE(series.empty());
  for (const auto& s : series) EXPECT_EQ(s["values"].size(), 30u * 24u + 1u) << s["variable"];
  const Json runs = api().get("/api/execution/project/" + id).json();
  ASSERT_EQ(runs.size(), 2u) << runs.dump().substr(0, 800);
  EXPECT_EQ(runs[0]["execution_id"], again["execution_id"]);
  EXPECT_EQ(runs[0]["status"], "completed");
  EXPECT_EQ(runs[1]["execution_id"], run);
  EXPECT_EQ(runs[1]["status"], "cancelled");
  EXPECT_EQ(runs[1]["message"], "Cancelled \u2014 Raven was stopped");
}

}  // namespace
}  // namespace qm
