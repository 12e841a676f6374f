// Calibration with the real Raven 4.12 (and the real serial Ostrich), through
// the API as a user takes it: a few DDS evaluations of Salmon_GR4J, whose
// first evaluation is the model as it stands (Raven's own NSE), then accepting
// the best values; the GA and the three Ostrich searches on Salmon_GR4J with
// small budgets, one of them followed live and stopped, another accepted; and
// on a two-gauge model the gauge chosen is the one scored.
#include <algorithm>
#include <cmath>
#include <set>

#include "real_raven_support.hpp"
#include "services/calibration.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"
#include "util/files.hpp"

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
    rvp_params::RvpDocument doc = rvp_params::load_rvp_document(dir / "raven-gr4j-salmon.rvp");
    for (auto it = last["best_parameters"].begin(); it != last["best_parameters"].end(); ++it)
      EXPECT_NEAR(*rvp_params::read_rvp_parameter_value(doc, it.key()), it.value().get<double>(), 1e-6);
  }
  // Nothing of the search is left in the scratch folder.
  EXPECT_FALSE(fs::exists(project_store::run_folder_path(*api().state().projects, id, cal)));
}

// Raven's NSE of Salmon_GR4J as it stands (its Diagnostics.csv).
constexpr double k_salmon_nse = 0.511214;

Json salmon_parameters() {
  return json::parse(R"([{"name": "GR4J_X3", "min_value": 100, "max_value": 700},
                         {"name": "GR4J_X4", "min_value": 0.5, "max_value": 3, "transform": "log"}])");
}

// Starts a calibration of the project (the body's other keys from `extra`);
// its id, or "" after a test failure.
std::string start_calibration(const std::string& project_id, Json parameters, const Json& extra) {
  Json body = {{"project_id", project_id}, {"parameters", std::move(parameters)}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  auto r = api().post_json("/api/calibration/start", body);
  EXPECT_EQ(r.status, 200) << body.dump() << " " << r.body;
  return r.status == 200 ? r.json()["calibration_id"].get<std::string>() : std::string();
}

// Polls the status route until the session has ended and left the registry.
Json wait_for_calibration(const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  Json view;
  while (std::chrono::steady_clock::now() < deadline) {
    view = api().get("/api/calibration/" + id + "/status").json();
    const std::string s = view.value("status", "");
    const bool ended = s == "completed" || s == "failed" || s == "stopped" || s == "interrupted";
    if (ended && !api().state().calibrations->live.contains(id)) return view;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "calibration " << id << " did not end: " << view.dump();
  return view;
}

// The processes (id and command name) whose working folder lies inside
// `root`: an Ostrich, its trial script or a Raven left running.
std::vector<std::string> processes_working_inside(const fs::path& root) {
  const std::string prefix = fs::weakly_canonical(root).string() + "/";
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    const fs::path cwd = fs::read_symlink(it->path() / "cwd", gone);
    if (gone || !cwd.string().starts_with(prefix)) continue;
    // One that ends while it is read is gone, not left running.
    const auto comm = files::try_read_file(it->path() / "comm");
    if (!comm) continue;
    found.push_back(pid + " " + std::string(text::trim_white_space(*comm)) + " in " + cwd.string());
  }
  return found;
}

// The GA and the three Ostrich searches, each on its own copy of
// Salmon_GR4J with a small budget, and a fifth, Ostrich's DDS, followed live
// and stopped; then the SCE-UA result is accepted.
TEST(RealRavenCalibration, GaAndTheOstrichSearchesOnSalmonGr4j) {
  QM_NEEDS_REAL_RAVEN();
  QM_NEEDS_OSTRICH();
  auto set = api().put_json("/api/settings/ostrich", Json{{"executable_path", real_ostrich().string()}});
  ASSERT_EQ(set.status, 200) << set.body;
  auto prefs = api().put_json("/api/settings/preferences", json::parse(R"({"simulation": {"max_parallel_runs": 3}})"));
  ASSERT_EQ(prefs.status, 200) << prefs.body;

  struct Case {
    const char* algorithm;
    Json settings;
    int budget;
    int at_least, at_most;  // evaluations recorded
  };
  const std::vector<Case> cases = {
      {"GA", {{"population_size", 4}}, 6, 6, 6},
      {"OSTRICH-DDS", Json::object(), 5, 5, 5},
      // SCE-UA plans at least 100 runs: the budget stops it.
      {"OSTRICH-SCE", Json::object(), 5, 5, 5},
      // 4 + 4 x 1 sets, then PSO ends by itself and asks for its best set
      // once more: that answer is no ninth evaluation.
      {"OSTRICH-PSO", {{"swarm_size", 4}}, 9, 4, 8},
  };
  std::vector<fs::path> dirs;
  std::vector<std::string> projects, ids;
  for (const auto& c : cases) {
    dirs.push_back(copy_model("Salmon_GR4J", std::string("salmon_") + c.algorithm));
    projects.push_back(open_folder(dirs.back()));
    ids.push_back(start_calibration(projects.back(), salmon_parameters(),
                                    {{"algorithm", c.algorithm},
                                     {"objective_function", "NSE"},
                                     {"max_iterations", c.budget},
                                     {"algorithm_settings", c.settings}}));
  }
  const fs::path stop_dir = copy_model("Salmon_GR4J", "salmon_stopped");
  const std::string stop_project = open_folder(stop_dir);
  const std::string stop_id =
      start_calibration(stop_project, salmon_parameters(), {{"algorithm", "OSTRICH-DDS"}, {"max_iterations", 200}});
  ASSERT_FALSE(stop_id.empty());

  // Follow one live, and stop it after its second evaluation.
  {
    auto ws = api().websocket("/api/calibration/" + stop_id + "/ws");
    Json last;
    bool stopped = false;
    std::uint64_t seen = 0;
    while (auto text = ws->read(120000)) {
      last = json::parse(*text);
      ++seen;
      if (!stopped && last["current_iteration"].get<int>() >= 2) {
        auto r = api().post_json("/api/calibration/" + stop_id + "/stop", Json::object());
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["status"], "stopping");
        stopped = true;
      }
    }
    EXPECT_EQ(ws->close_code(), 1000);
    EXPECT_GT(seen, 2u);
    ASSERT_EQ(last["status"], "stopped") << last.dump();
    const int n = last["current_iteration"];
    EXPECT_GE(n, 2);
    EXPECT_LT(n, 200);
    EXPECT_EQ(last["message"],
              "Stopped after " + std::to_string(n) + " evaluation(s). Best parameters so far are kept.");
    EXPECT_FALSE(last["best_parameters"].is_null());
    EXPECT_NEAR(last["baseline_objective"].get<double>(), k_salmon_nse, 5e-7);
  }
  EXPECT_EQ(wait_for_calibration(stop_id)["status"], "stopped");
  EXPECT_FALSE(fs::exists(project_store::run_folder_path(*api().state().projects, stop_project, stop_id)));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.algorithm);
    if (ids[i].empty()) continue;
    Json view = wait_for_calibration(ids[i]);
    EXPECT_EQ(view["status"], "completed") << view.dump();
    EXPECT_EQ(view["algorithm"], c.algorithm);
    const int n = view["current_iteration"];
    EXPECT_GE(n, c.at_least);
    EXPECT_LE(n, c.at_most);
    EXPECT_EQ(view["failed_evaluations"], 0) << view.dump();
    // Every search is measured against the model as it stands.
    EXPECT_NEAR(view["baseline_objective"].get<double>(), k_salmon_nse, 5e-7);
    Json history = api().get("/api/calibration/" + ids[i] + "/history").json()["history"];
    ASSERT_EQ(history.size(), std::size_t(n));
    for (const auto& h : history) EXPECT_TRUE(h["objective_value"].is_number()) << h.dump();
    if (std::string(c.algorithm) != "OSTRICH-SCE" && std::string(c.algorithm) != "OSTRICH-PSO") {
      // These try the model's own values first.
      EXPECT_NEAR(history[0]["objective_value"].get<double>(), k_salmon_nse, 5e-7);
      EXPECT_GE(view["best_objective"].get<double>(), view["baseline_objective"].get<double>());
    }
    if (std::string(c.algorithm).starts_with("OSTRICH")) {
      const Json settings = view["algorithm_settings"];
      EXPECT_TRUE(settings["seed"].is_number_integer()) << settings.dump();
      EXPECT_TRUE(settings["ostrich_version"].is_string() && !settings["ostrich_version"].get<std::string>().empty())
          << settings.dump();
    }
    EXPECT_FALSE(fs::exists(project_store::run_folder_path(*api().state().projects, projects[i], ids[i])));
  }
  // Nothing Ostrich or Raven started is left running.
  EXPECT_EQ(processes_working_inside(api().data_dir()), std::vector<std::string>{});

  // Accept the SCE-UA result: only its two values change in the .rvp, and
  // the file as it was is kept beside it.
  const std::size_t sce = 2;
  const fs::path rvp = dirs[sce] / "raven-gr4j-salmon.rvp";
  const std::string before = read_text(rvp);
  Json best = api().get("/api/calibration/" + ids[sce] + "/status").json()["best_parameters"];
  auto applied = api().post_json("/api/calibration/" + ids[sce] + "/apply", Json::object());
  ASSERT_EQ(applied.status, 200) << applied.body;
  Json report = applied.json();
  EXPECT_EQ(report["applied"], true);
  EXPECT_GT(report["values_changed"].get<int>(), 0) << report.dump();
  ASSERT_TRUE(report["backup_path"].is_string()) << report.dump();
  // The backup goes to the project's own backups folder.
  const fs::path backup = report["backup_path"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), project_store::project_data_dir(*api().state().projects, projects[sce]) / "backups");
  EXPECT_TRUE(backup.filename().string().starts_with("raven-gr4j-salmon.rvp.")) << backup;
  EXPECT_EQ(read_text(backup), before);
  const std::string after = read_text(rvp);
  auto lines_before = text::split_lines(before), lines_after = text::split_lines(after);
  ASSERT_EQ(lines_before.size(), lines_after.size());
  for (std::size_t i = 0; i < lines_before.size(); ++i) {
    if (lines_before[i] == lines_after[i]) continue;
    EXPECT_TRUE(text::trim_white_space(lines_before[i]).starts_with("[DEFAULT]"))
        << "line " << i << ": " << lines_after[i];
  }
  rvp_params::RvpDocument was = rvp_params::load_rvp_document(backup), now = rvp_params::load_rvp_document(rvp);
  for (auto it = best.begin(); it != best.end(); ++it)
    EXPECT_NEAR(*rvp_params::read_rvp_parameter_value(now, it.key()), it.value().get<double>(), 1e-6) << it.key();
  for (const char* untouched : {"POROSITY", "GR4J_X2", "MELT_FACTOR"})
    EXPECT_EQ(rvp_params::read_rvp_parameter_value(now, untouched),
              rvp_params::read_rvp_parameter_value(was, untouched))
        << untouched;
  api().put_json("/api/settings/ostrich", Json{{"executable_path", nullptr}});
}

// Irondequoit with a second gauged subbasin upstream of the outlet and
// observations of its own, far from the outlet's. Raven wants the mean
// annual runoff once there is more than one subbasin, and prints each
// gauge's NSE in Diagnostics.csv.
void make_two_gauge_model(const fs::path& dir) {
  std::string rvh = read_text(dir / "Irondequoit.rvh");
  rvh.insert(rvh.find(":EndSubBasins"), "            2,   Upstream,              1,   NONE,       _AUTO,     1\r\n");
  rvh.insert(rvh.find(":EndHRUs"),
             "            2, 100.0, 172, 43.0, -81.0, 2, LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0, 0\r\n");
  write_text(dir / "Irondequoit.rvh", rvh);
  std::string second = "\r\n:ObservationData HYDROGRAPH 2 m3/s\r\n2000-01-01 00:00:00 1.0 4749\r\n";
  for (int i = 0; i < 4749; ++i) second += i % 30 < 15 ? "0.5\r\n" : "9.0\r\n";
  second += ":EndObservationData\r\n";
  write_text(dir / "IrondequoitObserved.rvt", read_text(dir / "IrondequoitObserved.rvt") + second);
  write_text(dir / "Irondequoit.rvp", read_text(dir / "Irondequoit.rvp") + "\r\n:AvgAnnualRunoff 300\r\n");
  write_text(dir / "Irondequoit.rvi", read_text(dir / "Irondequoit.rvi") + "\r\n:EvaluationMetrics NASH_SUTCLIFFE\r\n");
}

// Raven's NSE of each gauged subbasin (its id) from Diagnostics.csv, as printed.
std::map<std::string, std::string> raven_nse_by_subbasin(const fs::path& file) {
  const std::string content = read_text(file);
  auto lines = text::split_lines(content);
  std::map<std::string, std::string> out;
  if (lines.empty()) return out;
  auto header = csv_fields(lines[0]);
  auto column = std::find(header.begin(), header.end(), "DIAG_NASH_SUTCLIFFE") - header.begin();
  constexpr std::string_view k_row = "HYDROGRAPH_ALL[";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto row = csv_fields(lines[i]);
    if (row.empty() || !row[0].starts_with(k_row) || std::size_t(column) >= row.size()) continue;
    out[row[0].substr(k_row.size(), row[0].find(']') - k_row.size())] = row[column];
  }
  return out;
}

TEST(RealRavenCalibration, OnATwoGaugeModelTheChosenGaugeIsScored) {
  QM_NEEDS_REAL_RAVEN();
  fs::path dir = copy_model("Irondequoit", "two_gauges");
  make_two_gauge_model(dir);
  const std::string id = open_folder(dir);
  Json run = run_to_end(id);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump();
  auto diagnostics = file_ending(output_dir(id), "Diagnostics.csv");
  ASSERT_TRUE(diagnostics);
  const auto raven_nse = raven_nse_by_subbasin(*diagnostics);
  ASSERT_EQ(raven_nse.size(), 2u) << read_text(*diagnostics);
  EXPECT_NE(raven_nse.at("1"), raven_nse.at("2"));

  Json pairs = api().get("/api/calibration/projects/" + id + "/pairs").json()["pairs"];
  ASSERT_EQ(pairs.size(), 2u) << pairs.dump();
  std::set<std::string> subbasins;
  for (const auto& pair : pairs) {
    const std::string pair_id = pair["pair_id"], subbasin = pair["subbasin_id"];
    SCOPED_TRACE(pair_id + " (subbasin " + subbasin + ")");
    subbasins.insert(subbasin);
    ASSERT_TRUE(raven_nse.contains(subbasin));
    const std::string cal =
        start_calibration(id, json::parse(R"([{"name": "GR4J_X3", "min_value": 10, "max_value": 300},
                            {"name": "GR4J_X4", "min_value": 0.5, "max_value": 5, "transform": "log"}])"),
                          {{"algorithm", "DDS"}, {"max_iterations", 3}, {"calibration_pair_id", pair_id}});
    if (cal.empty()) continue;
    Json view = wait_for_calibration(cal);
    EXPECT_EQ(view["status"], "completed") << view.dump();
    EXPECT_EQ(view["calibration_pair"], pair_id);
    // The model as it stands, scored on this gauge: Raven's own NSE for it,
    // to the six digits Raven prints.
    const double raven = std::stod(raven_nse.at(subbasin));
    EXPECT_NEAR(view["baseline_objective"].get<double>(), raven, 1.5e-6 * std::max(1.0, std::fabs(raven)));
    EXPECT_GE(view["best_objective"].get<double>(), view["baseline_objective"].get<double>());
  }
  EXPECT_EQ(subbasins, (std::set<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace qm
