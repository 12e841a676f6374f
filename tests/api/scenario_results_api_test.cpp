// Comparison, ensemble spread and stress-test grids over the API, on the
// outputs the Raven stand-in writes for runs of copies of Salmon_GR4J: each
// scenario's copy is changed as a batch job changes it, run into the
// scenario's kept output folder, and its record marked complete.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "raven_standin.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/edits.hpp"
#include "services/scenarios/encoding.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace qm::scenario_results_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;

constexpr const char* k_stem = "raven-gr4j-salmon";

ApiHarness& api() {
  static ApiHarness* h = new ApiHarness();
  return *h;
}
scenarios::ScenarioService& service() { return *api().state().scenarios; }
fs::path registry() { return api().state().projects->registry(); }

void copy_salmon(const fs::path& to) {
  test::copy_fixture("raven/models/Salmon_GR4J", to);
  for (const auto& e : fs::recursive_directory_iterator(to))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
}

void run_standin(const fs::path& model, const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out.parent_path());
  const std::string cmd = "cd '" + model.string() + "' && '" + test::raven_standin::program().string() + "' " + k_stem +
                          " -o '" + out.string() + "' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_NE(test::read_text(out / "Raven_errors.txt").find("SIMULATION COMPLETE"), std::string::npos);
}

// A copy of Salmon_GR4J opened as a project; with `run`, its own run (the
// baseline) in the workspace's output folder.
std::string salmon_project(const std::string& name, bool run, bool ungauged = false) {
  const fs::path dir = api().data_dir() / "models" / name;
  copy_salmon(dir);
  if (ungauged) {
    std::string rvh = test::read_text(dir / (std::string(k_stem) + ".rvh"));
    const std::string row = "_AUTO,     1";
    rvh.replace(rvh.find(row), row.size(), "_AUTO,     0");
    test::write_text(dir / (std::string(k_stem) + ".rvh"), rvh);
  }
  if (run) run_standin(dir, dir / "output");
  return project_store::open_folder_as_project(*api().state().projects, dir.string()).id;
}

scenarios::Scenario draft(const std::string& project, const std::string& name, const std::string& type,
                          Json parameters) {
  scenarios::Scenario s;
  s.id = new_uuid_v4();
  s.name = name;
  s.scenario_type = type;
  s.parameters = std::move(parameters);
  s.base_project_id = project;
  s.created_at = s.updated_at = now();
  s.status = "draft";
  service().save_scenario(s);
  return s;
}

// What a batch job does: the changes on a scratch copy of the project's
// model, Raven run on it into the scenario's output folder, the record
// marked complete.
scenarios::Scenario run_scenario(const std::string& project, const std::string& name, const std::string& type,
                                 Json parameters) {
  scenarios::Scenario s = draft(project, name, type, std::move(parameters));
  test::TempDir scratch;
  const fs::path model = scratch / "model";
  files::copy_tree(project_store::project_model_dir(*api().state().projects, project), model);
  fs::remove_all(model / "output");
  scenarios::apply_scenario_changes(model, std::string(k_stem) + ".rvi", type, s.parameters, std::nullopt);
  run_standin(model, service().scenario_output_dir(s));
  s.status = "complete";
  s.last_run_status = "complete";
  s.last_run_at = now();
  s.last_output_path = service().scenario_output_dir(s).string();
  service().save_scenario(s);
  return s;
}

// Every project and run the tests read, made once.
struct World {
  std::string project, scored_copy, ungauged;
  scenarios::Scenario scaled, warm, withdrawal, shifted, failed, not_run, lost, ungauged_use;
};

const World& world() {
  static World* w = [] {
    auto* w = new World;
    w->project = salmon_project("salmon", true);
    w->scaled = run_scenario(w->project, "Slower routing", "parameter_sensitivity",
                             Json{{"parameter_changes", {{"GR4J_X3", 1.5}}}, {"parameter_mode", "multiplier"}});
    w->warm = run_scenario(w->project, "Warmer", "climate_change", Json{{"temperature_delta", 2}});
    w->withdrawal = run_scenario(w->project, "Irrigation", "water_use",
                                 Json{{"withdrawals", {{{"subbasin", "1"}, {"value", 0.5}}}}});
    w->shifted = run_scenario(w->project, "Sixties", "custom",
                              Json{{"period_start", "1960-01-01"}, {"period_end", "1961-12-31"}});
    w->failed = draft(w->project, "Broken", "custom", Json::object());
    w->failed.last_run_status = "failed";
    w->failed.last_error = "  Raven crashed\n";
    service().save_scenario(w->failed);
    w->not_run = draft(w->project, "Untouched", "custom", Json::object());
    w->lost = draft(w->project, "Lost", "custom", Json::object());  // complete, its output gone
    w->lost.status = "complete";
    w->lost.last_run_status = "complete";
    service().save_scenario(w->lost);
    // The scaled run's output as a project's own output, for the results views.
    w->scored_copy = salmon_project("salmon-scored", false);
    files::copy_tree(service().scenario_output_dir(w->scaled),
                     api().data_dir() / "models" / "salmon-scored" / "output");
    // A project without a run of its own whose subbasin is not gauged.
    w->ungauged = salmon_project("salmon-ungauged", false, true);
    w->ungauged_use = run_scenario(w->ungauged, "Ungauged use", "water_use",
                                   Json{{"withdrawals", {{{"subbasin", "1"}, {"value", 0.5}}}}});
    return w;
  }();
  return *w;
}

std::string ids_query(const std::vector<std::string>& ids) {
  std::string q;
  for (const auto& id : ids) q += (q.empty() ? "" : "&") + std::string("scenario_ids[]=") + id;
  return q;
}

Json compare(const std::string& query) {
  auto r = api().request("POST", "/api/scenarios/compare?" + query);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

Json flow_summary_of(const fs::path& output) {
  auto series = read_simulated_series(output);
  EXPECT_TRUE(series.has_value()) << output;
  std::vector<double> values;
  for (const auto& v : series->values) values.push_back(v ? *v : std::nan(""));
  // Raven's first row is the initial state, not a simulated day.
  return statistics::flow_indicators_json(
      statistics::flow_indicators(std::vector<std::string>(series->timestamps.begin() + 1, series->timestamps.end()),
                                  std::vector<double>(values.begin() + 1, values.end())));
}

const Json& entry_named(const Json& answer, const std::string& name) {
  for (const auto& e : answer["scenarios"])
    if (e["name"] == name) return e;
  ADD_FAILURE() << "no entry " << name;
  static const Json none;
  return none;
}

TEST(ScenarioCompare, ScoresEqualTheResultsViewsAndIndicatorsTheirOutputs) {
  QM_NEEDS_SHARED();
  const World& w = world();
  const std::string missing = new_uuid_v4();
  Json a = compare(ids_query({w.scaled.id, w.warm.id, missing, w.withdrawal.id}) +
                   "&metrics[]=nse&metrics[]=RMSE&metrics[]=mae&metrics[]=pbias");
  EXPECT_EQ(a["metrics"], Json::array({"NSE", "RMSE", "MAE", "PBIAS"}));
  ASSERT_EQ(a["scenarios"].size(), 3u);

  // The scaled run's scores are those the results views give for the same files.
  Json view = api().get("/api/results/" + w.scored_copy + "/metrics").json();
  const Json& scaled = a["scenarios"][0];
  EXPECT_EQ(scaled["name"], "Slower routing");
  EXPECT_TRUE(scaled["fit_applicable"].get<bool>());
  EXPECT_TRUE(scaled["fit_note"].is_null());
  std::size_t matched = 0;
  for (const auto& m : view["metrics"]) {
    const std::string name = m["name"];
    if (!scaled["metrics"].contains(name)) continue;
    EXPECT_EQ(scaled["metrics"][name].get<double>(), m["value"].get<double>()) << name;
    ++matched;
  }
  EXPECT_EQ(matched, 3u);  // NSE, RMSE and PBIAS; the views list no MAE
  EXPECT_EQ(scaled["flow_summary"], flow_summary_of(service().scenario_output_dir(w.scaled)));
  EXPECT_EQ(scaled["period"], (Json{{"start", "1954-01-01"}, {"end", "2011-01-01"}}));
  EXPECT_TRUE(scaled["warnings"].empty()) << scaled["warnings"];
  // The scale its flow errors are read against: the mean observed flow over
  // the run's days (Raven's initial row left out), from the run's own file.
  {
    // Every cell, empty ones too.
    auto cells_of = [](std::string_view line) {
      std::vector<std::string> out(1);
      for (char c : line) {
        if (c == ',')
          out.emplace_back();
        else
          out.back().push_back(c);
      }
      return out;
    };
    const std::string csv = files::read_file(service().scenario_output_dir(w.scaled) / "Hydrographs.csv");
    const auto lines = text::split_lines(csv);
    ASSERT_GT(lines.size(), 2u);
    const auto head = cells_of(lines[0]);
    std::size_t obs = head.size(), sim = head.size();
    for (std::size_t k = 0; k < head.size(); ++k) {
      if (head[k].find("(observed)") != std::string::npos)
        obs = k;
      else if (head[k].find("[m3/s]") != std::string::npos && sim == head.size())
        sim = k;
    }
    ASSERT_LT(obs, head.size()) << lines[0];
    ASSERT_LT(sim, head.size()) << lines[0];
    double sum = 0, absolute_errors = 0;
    std::size_t n = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
      const auto cells = cells_of(lines[i]);
      if (obs >= cells.size()) continue;
      const std::string cell(text::trim_white_space(cells[obs]));
      if (cell.empty() || cell == "---") continue;
      const double v = std::stod(cell);
      if (v == -1.2345) continue;
      sum += v;
      absolute_errors += std::fabs(std::stod(cells[sim]) - v);
      ++n;
    }
    // MAE, computed here from the file's cells: the mean absolute error.
    ASSERT_TRUE(scaled["metrics"]["MAE"].is_number()) << scaled["metrics"];
    EXPECT_NEAR(scaled["metrics"]["MAE"].get<double>(), absolute_errors / static_cast<double>(n),
                1e-9 * absolute_errors / static_cast<double>(n));
    ASSERT_GT(n, 1000u);
    ASSERT_TRUE(scaled["observed_mean"].is_number()) << scaled["observed_mean"];
    EXPECT_NEAR(scaled["observed_mean"].get<double>(), sum / static_cast<double>(n),
                1e-4 * sum / static_cast<double>(n));
  }

  // Scenarios that change the inputs keep their flows and lose their scores.
  const Json& warm = a["scenarios"][1];
  EXPECT_FALSE(warm["fit_applicable"].get<bool>());
  EXPECT_EQ(warm["fit_note"].get<std::string>().rfind("Fit scores are hidden: ", 0), 0u);
  for (const auto& [k, v] : warm["metrics"].items()) EXPECT_TRUE(v.is_null()) << k;
  EXPECT_EQ(warm["flow_summary"], flow_summary_of(service().scenario_output_dir(w.warm)));
  EXPECT_TRUE(warm["warnings"].empty());
  EXPECT_TRUE(warm["water_use"].is_null());
  EXPECT_TRUE(warm["observed_mean"].is_null());

  const Json& use = a["scenarios"][2];
  ASSERT_TRUE(use["water_use"].is_object()) << use.dump();
  EXPECT_EQ(use["water_use"]["total"]["name"], "All withdrawals");
  EXPECT_GT(use["water_use"]["total"]["mean_demand"].get<double>(), 0.45);
  EXPECT_FALSE(use["water_use"].contains("notes"));

  // Every row has the codes in request order and the scenario's name last.
  for (const auto& row : a["comparison_table"]) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"NSE", "RMSE", "MAE", "PBIAS", "scenario"}));
  }
  // Only the scaled run has scores, so it is best at each scored code.
  EXPECT_EQ(a["best_performers"]["NSE"], (Json{{"scenario", "Slower routing"}, {"value", scaled["metrics"]["NSE"]}}));
  EXPECT_EQ(a["best_performers"]["MAE"], (Json{{"scenario", "Slower routing"}, {"value", scaled["metrics"]["MAE"]}}));
  EXPECT_EQ(a["warnings"], Json::array({"Scenario " + missing + " not found"}));

  // The baseline is the project's own run, also on each entry.
  const Json base = flow_summary_of(api().data_dir() / "models" / "salmon" / "output");
  EXPECT_EQ(a["baseline"]["name"], "Baseline (latest project run)");
  EXPECT_EQ(a["baseline"]["flow_summary"], base);
  EXPECT_EQ(scaled["baseline"], a["baseline"]);

  // Hydrographs: 20,820 steps thinned to at most 800, first and last kept.
  const Json& h = scaled["hydrograph"];
  ASSERT_TRUE(h.is_object());
  EXPECT_LE(h["dates"].size(), 800u);
  EXPECT_GT(h["dates"].size(), 500u);
  EXPECT_EQ(h["simulated"].size(), h["dates"].size());
  EXPECT_EQ(h["observed"].size(), h["dates"].size());
  // From the first simulated day: Raven's initial row (1954-01-01) is no step.
  EXPECT_EQ(h["dates"].front(), "1954-01-02");
  EXPECT_EQ(h["dates"].back(), "2011-01-01");
  std::size_t observed = 0;
  for (const auto& v : h["observed"]) observed += v.is_number();
  EXPECT_GT(observed, h["dates"].size() / 2);
  for (const char* off : {"false", "0"})
    EXPECT_TRUE(
        compare(ids_query({w.scaled.id}) + "&include_hydrographs=" + off)["scenarios"][0]["hydrograph"].is_null());
  for (const char* on : {"False", "no", ""})
    EXPECT_TRUE(
        compare(ids_query({w.scaled.id}) + "&include_hydrographs=" + on)["scenarios"][0]["hydrograph"].is_object());
}

TEST(ScenarioCompare, RunsWithoutUsableOutputSayWhyAndEachProjectKeepsItsBaseline) {
  QM_NEEDS_SHARED();
  const World& w = world();
  Json a = compare(ids_query({w.failed.id, w.not_run.id, w.lost.id, w.ungauged_use.id}) + "&metrics=&metrics[]=");
  EXPECT_EQ(a["metrics"], Json::array({"NSE", "KGE", "RMSE"}));
  const Json& failed = entry_named(a, "Broken");
  EXPECT_EQ(failed["warnings"], Json::array({"Last run failed: Raven crashed"}));
  EXPECT_EQ(failed["last_error"], "  Raven crashed\n");
  EXPECT_EQ(entry_named(a, "Untouched")["warnings"], Json::array({"Not run yet \u2014 run it from Batch first."}));
  EXPECT_EQ(entry_named(a, "Lost")["warnings"],
            Json::array({"Its run output is missing \u2014 run it again from Batch."}));
  for (const char* name : {"Broken", "Untouched", "Lost"}) {
    const Json& e = entry_named(a, name);
    for (const char* k : {"flow_summary", "water_use", "period", "hydrograph"})
      EXPECT_TRUE(e[k].is_null()) << name << k;
    EXPECT_EQ(e["baseline"], a["baseline"]) << name;
  }
  EXPECT_EQ(a["warnings"][0], "Broken: Last run failed: Raven crashed");
  EXPECT_EQ(a["warnings"].size(), 3u);
  EXPECT_TRUE(a["best_performers"].empty());

  // The ungauged project has no run: its scenario has no baseline, while the
  // answer's baseline is the first scenario's project's.
  const Json& ungauged = entry_named(a, "Ungauged use");
  EXPECT_TRUE(ungauged["baseline"].is_null());
  EXPECT_TRUE(a["baseline"].is_object());
  ASSERT_TRUE(ungauged["water_use"].is_object()) << ungauged.dump();
  EXPECT_EQ(ungauged["water_use"]["demands"], Json::array());
  ASSERT_EQ(ungauged["water_use"]["notes"].size(), 1u);
  EXPECT_NE(ungauged["water_use"]["notes"][0].get<std::string>().find("Raven reports demand only at gauged subbasins"),
            std::string::npos);
  EXPECT_TRUE(compare(ids_query({w.ungauged_use.id, w.scaled.id}))["baseline"].is_null());
}

TEST(ScenarioCompare, AScenarioWhoseProjectIsGoneIsComparedWithAWarning) {
  QM_NEEDS_SHARED();
  const World& w = world();
  // A project whose record can no longer be read; its scenario folders stay.
  const std::string gone = salmon_project("salmon-gone", false);
  scenarios::Scenario orphan = draft(gone, "Orphan", "custom", Json::object());
  files::copy_tree(service().scenario_output_dir(w.scaled), service().scenario_output_dir(orphan));
  orphan.status = "complete";
  orphan.last_run_status = "complete";
  service().save_scenario(orphan);
  scenarios::Scenario unrun = draft(gone, "Orphan draft", "custom", Json::object());
  fs::remove(registry() / gone / "metadata.json");

  Json a = compare(ids_query({orphan.id, unrun.id, w.scaled.id}));
  ASSERT_EQ(a["scenarios"].size(), 3u);
  const std::string why =
      "Its project can't be read (Project not found), so it has no fit scores and no baseline to compare with.";
  EXPECT_EQ(a["scenarios"][0]["warnings"], Json::array({why}));
  EXPECT_EQ(a["scenarios"][1]["warnings"], Json::array({why, "Not run yet \u2014 run it from Batch first."}));
  for (const char* k : {"baseline", "flow_summary", "hydrograph"}) EXPECT_TRUE(a["scenarios"][0][k].is_null()) << k;
  EXPECT_TRUE(a["scenarios"][0]["metrics"]["NSE"].is_null());
  EXPECT_TRUE(a["baseline"].is_null());  // the first scenario's project has none
  // The others are compared as ever.
  EXPECT_TRUE(a["scenarios"][2]["baseline"].is_object());
  EXPECT_TRUE(a["scenarios"][2]["metrics"]["NSE"].is_number());
  EXPECT_EQ(a["warnings"].size(), 3u);
}

TEST(ScenarioCompare, RefusesARequestWithoutScenarios) {
  for (const std::string q :
       {"", "?scenario_ids=", "?scenario_ids[]=&metrics[]=NSE", "?scenario_idsx=a", "?scenario_ids[=a"}) {
    auto r = api().request("POST", "/api/scenarios/compare" + q);
    EXPECT_EQ(r.status, 400) << q;
    EXPECT_EQ(r.json()["detail"], "Select scenarios to compare.") << q;
  }
  // Unknown ids are warnings; plain, bracketed and encoded keys all count.
  Json a = compare("scenario_ids=a&scenario_ids[0]=b&scenario%5B%5D=x&scenario_ids%5B%5D=c+d");
  EXPECT_EQ(a["warnings"], Json::array({"Scenario a not found", "Scenario b not found", "Scenario c d not found"}));
  EXPECT_TRUE(a["baseline"].is_null());
  EXPECT_EQ(a["scenarios"], Json::array());
  EXPECT_EQ(a["best_performers"], Json::object());
}

TEST(ScenarioCompare, PeriodsKeepTheDateOfATimestamp) {
  EXPECT_FALSE(scenarios::run_period({}).has_value());
  EXPECT_TRUE(scenarios::period_json(scenarios::run_period({})).is_null());
  EXPECT_EQ(scenarios::period_json(scenarios::run_period({"2001-01-01", "2001-12-31 00:00:00"})),
            (Json{{"start", "2001-01-01"}, {"end", "2001-12-31"}}));
  // No cut inside a character.
  EXPECT_EQ(scenarios::run_period({"2001-01-0\xC3\xA9x"})->start, "2001-01-0\xC3\xA9x");
}

// A run's Hydrographs.csv of three gauges: Up and Side carry `up`, Outlet
// carries `outlet` and its observations `observed`: Raven's initial row at
// 2000-01-01, then 400 days.
void write_three_gauge_run(const fs::path& output, double up, double outlet, double observed) {
  std::string csv = "time,date,hour,precip [mm/day],Up [m3/s],Side [m3/s],Outlet [m3/s],Outlet (observed) [m3/s]\n";
  csv += "0,2000-01-01,00:00:00.00,---,0,0,0,\n";
  for (int d = 0; d < 400; ++d) {
    const auto day = std::chrono::sys_days(std::chrono::year{2000} / 1 / 1) + std::chrono::days(d + 1);
    const std::string date = scenarios::format_ymd(std::chrono::year_month_day(day));
    csv += std::to_string(d + 1) + "," + date + ",00:00:00.00,1," + std::to_string(up) + "," + std::to_string(up) +
           "," + std::to_string(outlet) + "," + std::to_string(observed) + "\n";
  }
  test::write_text(output / "Hydrographs.csv", csv);
}

// A project of three gauges (its own run: Up 5, Outlet 10), with a
// completed scenario per entry whose run carries Up 5 and the entry's outlet
// flow, the scenario made with the entry's parameters.
struct ThreeGauges {
  std::string project;
  std::vector<scenarios::Scenario> runs;
};
ThreeGauges three_gauge_project(const std::string& name, const std::vector<std::pair<Json, double>>& runs) {
  ThreeGauges out;
  const fs::path dir = api().data_dir() / "models" / name;
  test::write_text(dir / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 400\n");
  write_three_gauge_run(dir / "output", 5, 10, 11);
  out.project = project_store::open_folder_as_project(*api().state().projects, dir.string()).id;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    scenarios::Scenario s = draft(out.project, "Run " + std::to_string(i + 1), "climate_change", runs[i].first);
    write_three_gauge_run(service().scenario_output_dir(s), 5, runs[i].second, 11);
    s.status = "complete";
    s.last_run_status = "complete";
    service().save_scenario(s);
    out.runs.push_back(s);
  }
  return out;
}

TEST(ScenarioCompare, FlowsDescribeTheChosenGauge) {
  const fs::path dir = api().data_dir() / "models" / "three-gauges";
  test::write_text(dir / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 400\n");
  write_three_gauge_run(dir / "output", 5, 10, 11);  // the project's own run
  const std::string project = project_store::open_folder_as_project(*api().state().projects, dir.string()).id;
  // A withdrawal at the outlet: the outlet falls 13 %, the headwaters keep their flow.
  scenarios::Scenario s = draft(project, "Outlet withdrawal", "custom", Json::object());
  write_three_gauge_run(service().scenario_output_dir(s), 5, 8.7, 11);
  s.status = "complete";
  s.last_run_status = "complete";
  service().save_scenario(s);

  Json first = compare(ids_query({s.id}));
  EXPECT_EQ(first["gauges"], Json::array({"Up", "Side", "Outlet"}));
  EXPECT_EQ(first["gauge"], "Up");  // the first gauged column by default
  EXPECT_EQ(first["scenarios"][0]["flow_summary"]["mean"], first["baseline"]["flow_summary"]["mean"]);

  Json outlet = compare(ids_query({s.id}) + "&gauge=Outlet");
  EXPECT_EQ(outlet["gauge"], "Outlet");
  const Json& e = outlet["scenarios"][0];
  ASSERT_TRUE(e["flow_summary"].is_object()) << outlet.dump().substr(0, 400);
  // Means of the constant columns: 8.7 against 10, a 13 % fall.
  EXPECT_NEAR(e["flow_summary"]["mean"].get<double>(), 8.7, 1e-9);
  EXPECT_NEAR(outlet["baseline"]["flow_summary"]["mean"].get<double>(), 10.0, 1e-9);
  // Its hydrograph: the outlet's own observations, from the first simulated day on.
  const Json& h = e["hydrograph"];
  ASSERT_FALSE(h["dates"].empty());
  EXPECT_EQ(h["dates"][0].get<std::string>().substr(0, 10), "2000-01-02");
  EXPECT_NEAR(h["simulated"][0].get<double>(), 8.7, 1e-9);
  EXPECT_NEAR(h["observed"][0].get<double>(), 11.0, 1e-9);

  Json none = compare(ids_query({s.id}) + "&gauge=Nowhere");
  EXPECT_TRUE(none["scenarios"][0]["flow_summary"].is_null());
  EXPECT_EQ(none["scenarios"][0]["warnings"], Json::array({"Its run has no flow at Nowhere."}));
}

// A run of two observed gauges: Up observes 9, 11, 9, ... and simulates
// observed + `up_error`; Outlet observes 18, 22, 18, ... and simulates
// observed + `outlet_error`; Side, between them, has no observations.
void write_two_observed_gauges(const fs::path& output, double up_error, double outlet_error) {
  std::string csv =
      "time,date,hour,precip [mm/day],Up [m3/s],Up (observed) [m3/s],Side [m3/s],Outlet [m3/s],"
      "Outlet (observed) [m3/s]\n0,2000-01-01,00:00:00.00,---,0,,0,0,\n";
  for (int d = 0; d < 400; ++d) {
    const auto day = std::chrono::sys_days(std::chrono::year{2000} / 1 / 1) + std::chrono::days(d + 1);
    const double up = d % 2 ? 11 : 9, outlet = d % 2 ? 22 : 18;
    csv += std::to_string(d + 1) + "," + scenarios::format_ymd(std::chrono::year_month_day(day)) + ",00:00:00.00,1," +
           std::to_string(up + up_error) + "," + std::to_string(up) + ",3," + std::to_string(outlet + outlet_error) +
           "," + std::to_string(outlet) + "\n";
  }
  test::write_text(output / "Hydrographs.csv", csv);
}

TEST(ScenarioCompare, ScoresAreOfTheChosenGauge) {
  const fs::path dir = api().data_dir() / "models" / "two-observed";
  test::write_text(dir / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 400\n");
  write_two_observed_gauges(dir / "output", 0, 0);
  const std::string project = project_store::open_folder_as_project(*api().state().projects, dir.string()).id;
  std::vector<scenarios::Scenario> runs;
  for (auto [name, up_error, outlet_error] : {std::tuple{"A", 0.5, -3.0}, std::tuple{"B", 1.0, -1.0}}) {
    scenarios::Scenario s = draft(project, name, "custom", Json::object());
    write_two_observed_gauges(service().scenario_output_dir(s), up_error, outlet_error);
    s.status = "complete";
    s.last_run_status = "complete";
    service().save_scenario(s);
    runs.push_back(s);
  }
  // Analytic scores of a flow off its observations by a constant e: RMSE and
  // MAE |e|, NSE 1 - e^2 / var(obs), KGE 1 - |mean(sim) / mean(obs) - 1|
  // (correlation 1, equal spread). Up: var 1, mean 10; Outlet: var 4, mean 20.
  struct Expect {
    const char* gauge;
    double nse_a, rmse_a, kge_a, mae_b;
    const char* best_nse;
  };
  for (const Expect& x : {Expect{"Up", 0.75, 0.5, 0.95, 1.0, "A"}, Expect{"Outlet", -1.25, 3.0, 0.85, 1.0, "B"},
                          Expect{"", 0.75, 0.5, 0.95, 1.0, "A"}}) {
    SCOPED_TRACE(x.gauge);
    std::string q = ids_query({runs[0].id, runs[1].id}) + "&metrics[]=NSE&metrics[]=RMSE&metrics[]=KGE&metrics[]=MAE";
    if (*x.gauge) q += std::string("&gauge=") + x.gauge;
    Json a = compare(q);
    EXPECT_EQ(a["gauge"], *x.gauge ? x.gauge : "Up");
    auto metric = [&](int k, const char* code) {
      const Json& v = a["scenarios"][k]["metrics"][code];
      if (v.is_number()) return v.get<double>();
      ADD_FAILURE() << code << " missing: " << a["scenarios"][k].dump().substr(0, 600);
      return std::nan("");
    };
    EXPECT_NEAR(metric(0, "NSE"), x.nse_a, 1e-9);
    EXPECT_NEAR(metric(0, "RMSE"), x.rmse_a, 1e-9);
    EXPECT_NEAR(metric(0, "KGE"), x.kge_a, 1e-9);
    EXPECT_NEAR(metric(1, "MAE"), x.mae_b, 1e-9);
    EXPECT_EQ(a["best_performers"]["NSE"]["scenario"], x.best_nse);
  }
  // A gauge without observations has no scores, and says why.
  Json side = compare(ids_query({runs[0].id}) + "&gauge=Side");
  EXPECT_TRUE(side["best_performers"].empty()) << side["best_performers"].dump();
  EXPECT_EQ(side["scenarios"][0]["warnings"].size(), 1u);
}

// --- Spread ---------------------------------------------------------------------

Json spread(const Json& body, int status = 200) {
  auto r = api().post_json("/api/scenarios/ensemble-spread", body);
  EXPECT_EQ(r.status, status) << r.body;
  return r.json();
}

std::vector<std::optional<double>> simulated(const scenarios::Scenario& s) {
  return read_simulated_series(service().scenario_output_dir(s))->values;
}

TEST(ScenarioSpread, MembersMeetOnTheDatesTheyShare) {
  QM_NEEDS_SHARED();
  const World& w = world();
  const std::vector<std::string> ids = {w.scaled.id, w.warm.id, w.not_run.id, w.withdrawal.id, w.shifted.id};
  Json a = spread(Json{{"project_id", w.project}, {"scenario_ids", ids}, {"confidence_levels", {0.025, 0.975}}});
  EXPECT_EQ(a["source"], "scenarios");
  EXPECT_EQ(a["n_ensemble"], 4);
  EXPECT_EQ(a["scenario_ids"], Json(ids));
  // The shifted run covers 1960-01-01 to 1962-01-01; the others include those
  // days. Raven's initial row (1960-01-01) is no step and stays out.
  const auto raw_sixties = read_simulated_series(service().scenario_output_dir(w.shifted))->timestamps;
  const std::vector<std::string> sixties(raw_sixties.begin() + 1, raw_sixties.end());
  EXPECT_EQ(a["timestamps"], Json(sixties));
  ASSERT_EQ(a["median"].size(), sixties.size());
  ASSERT_TRUE(a["intervals"].contains("0.95"));
  EXPECT_EQ(a["intervals"].size(), 1u);

  // A day in 1961: the values of the four members at that date.
  const std::size_t k = 400;
  const std::string day = sixties[k];
  const auto full = read_simulated_series(service().scenario_output_dir(w.scaled))->timestamps;
  const std::size_t at = std::find(full.begin(), full.end(), day) - full.begin();
  ASSERT_LT(at, full.size());
  std::vector<double> v = {*simulated(w.scaled)[at], *simulated(w.warm)[at], *simulated(w.withdrawal)[at],
                           *simulated(w.shifted)[k + 1]};
  std::sort(v.begin(), v.end());
  EXPECT_DOUBLE_EQ(a["median"][k].get<double>(), (v[1] + v[2]) / 2);
  EXPECT_DOUBLE_EQ(a["mean"][k].get<double>(), (((v[0] + v[1]) + v[2]) + v[3]) / 4);
  EXPECT_DOUBLE_EQ(a["intervals"]["0.95"]["lower"][k].get<double>(), scenarios::interpolated_quantile(v, 0.025));
  EXPECT_DOUBLE_EQ(a["intervals"]["0.95"]["upper"][k].get<double>(), scenarios::interpolated_quantile(v, 0.975));

  // The limit counts members, not candidates; the whole project when no id is given.
  Json two = spread(Json{{"project_id", w.project}, {"scenario_ids", ids}, {"max_members", 1}});
  EXPECT_EQ(two["n_ensemble"], 2);
  EXPECT_EQ(two["timestamps"].size(), full.size() - 1);  // without the initial row
  EXPECT_EQ(two["intervals"].size(), 2u);
  Json all = spread(Json::array({w.project}));
  EXPECT_EQ(all["n_ensemble"], 4);  // the lost output and the unrun records are no members
  EXPECT_EQ(all["scenario_ids"], Json::array());
}

TEST(ScenarioSpread, RefusesTooFewMembersAndBodiesThatDoNotFit) {
  QM_NEEDS_SHARED();
  const World& w = world();
  const std::string too_few =
      "Need at least two completed scenario runs. Create scenarios, run them from Batch, then try again.";
  EXPECT_EQ(
      spread(Json{{"project_id", w.project}, {"scenario_ids", {w.scaled.id, w.failed.id, "nope"}}}, 400)["detail"],
      too_few);
  EXPECT_EQ(spread(Json{{"project_id", new_uuid_v4()}}, 400)["detail"], too_few);
  auto r = api().post_json("/api/scenarios/ensemble-spread", Json{{"scenario_ids", Json::array()}});
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("missing field `project_id`"), std::string::npos) << r.body;
  EXPECT_EQ(api().post_json("/api/scenarios/ensemble-spread", Json{{"project_id", "p"}, {"max_members", -1}}).status,
            422);
  EXPECT_EQ(api().post_json("/api/scenarios/ensemble-spread", Json::array()).status, 422);
  EXPECT_EQ(api().request("POST", "/api/scenarios/ensemble-spread", "{\"project_id\": \"p\"} x").status, 400);
}

TEST(ScenarioSpread, LevelsAndQuantiles) {
  struct Case {
    std::vector<double> in, out;
  } cases[] = {
      {{0.025, 0.975}, {0.95}}, {{0.05, 0.95}, {0.95 - 0.05}},      {{0.5, 0.9}, {0.5, 0.9}},    {{90}, {0.5, 0.9}},
      {{}, {0.5, 0.9}},         {{0.1, 0.5, 0.9}, {0.8, 0.5, 0.9}}, {{0.05, 0.9}, {0.9 - 0.05}}, {{0.499}, {0.01}},
      {{0, 1, 0.05}, {0.9}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scenarios::normalize_confidence_levels(c.in), c.out) << ::testing::PrintToString(c.in);
  EXPECT_EQ(json::format_number(scenarios::normalize_confidence_levels({0.05, 0.95})[0]), "0.8999999999999999");
  EXPECT_DOUBLE_EQ(scenarios::interpolated_quantile({1, 2, 4}, 0.5), 2);
  EXPECT_DOUBLE_EQ(scenarios::interpolated_quantile({1, 2, 4}, 0.25), 1.5);
  EXPECT_DOUBLE_EQ(scenarios::interpolated_quantile({1, 2, 4}, 0.75), 3);
  EXPECT_DOUBLE_EQ(scenarios::interpolated_quantile({10, 20}, 0.05), 10.5);
  EXPECT_DOUBLE_EQ(scenarios::interpolated_quantile({7}, 0.95), 7);
}

TEST(ScenarioSpread, DescribesTheChosenGauge) {
  // Two runs: the outlet at 8.7 and 9.3, the headwaters at 5 in both.
  const ThreeGauges t = three_gauge_project("three-gauges-spread", {{Json::object(), 8.7}, {Json::object(), 9.3}});
  const Json body{
      {"project_id", t.project}, {"scenario_ids", {t.runs[0].id, t.runs[1].id}}, {"confidence_levels", {0.9}}};
  auto post = [&](const std::string& query) { return api().post_json("/api/scenarios/ensemble-spread" + query, body); };

  auto r = post("");
  ASSERT_EQ(r.status, 200) << r.body;
  Json first = r.json();
  EXPECT_EQ(first["gauges"], Json::array({"Up", "Side", "Outlet"}));
  EXPECT_EQ(first["gauge"], "Up");  // the first gauged column by default, as in the comparison
  ASSERT_EQ(first["median"].size(), 400u);
  EXPECT_DOUBLE_EQ(first["median"][0].get<double>(), 5.0);

  r = post("?gauge=Outlet");
  ASSERT_EQ(r.status, 200) << r.body;
  Json outlet = r.json();
  EXPECT_EQ(outlet["gauge"], "Outlet");
  ASSERT_EQ(outlet["median"].size(), 400u);
  EXPECT_EQ(outlet["timestamps"][0].get<std::string>().substr(0, 10), "2000-01-02");
  // By hand: median and mean (8.7 + 9.3) / 2 = 9; population sd |9.3 - 8.7| / 2 = 0.3;
  // the 90 % band's ends 8.7 + 0.05 * 0.6 = 8.73 and 8.7 + 0.95 * 0.6 = 9.27.
  for (std::size_t k : {std::size_t{0}, std::size_t{399}}) {
    EXPECT_NEAR(outlet["median"][k].get<double>(), 9.0, 1e-9);
    EXPECT_NEAR(outlet["mean"][k].get<double>(), 9.0, 1e-9);
    EXPECT_NEAR(outlet["std"][k].get<double>(), 0.3, 1e-9);
    EXPECT_NEAR(outlet["intervals"]["0.9"]["lower"][k].get<double>(), 8.73, 1e-9);
    EXPECT_NEAR(outlet["intervals"]["0.9"]["upper"][k].get<double>(), 9.27, 1e-9);
  }

  r = post("?gauge=Nowhere");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["detail"], "Fewer than two of these scenario runs have flow at Nowhere. Choose another gauge.");
}

// --- Runs written as EnSim tables ------------------------------------------------------

// A Salmon project whose model has an ungauged subbasin above its gauge: the
// run of the model as Raven writes it with :WriteEnsimFormat (a table whose
// header names both subbasins, "Q_7" and "Q_1", and whose rows hold the
// gauged one alone) or without it (Hydrographs.csv, the columns by the
// subbasins' names); each run 30 days of the flow `flow` after Raven's
// initial row.
void write_salmon_run(const fs::path& output, bool ensim, double flow) {
  std::string text;
  char buf[128];
  if (ensim) {
    text =
        ":FileType tb0 ASCII EnSim 1.0\n:Application Raven\n:Format PeriodEnding\n"
        ":StartTime 1954-01-01 00:00:00.00\n:DeltaT 24:00:00.00\n:ColumnMetaData\n"
        "  :ColumnName precip Q_7 Q_1\n  :ColumnUnits mm/d m3/s m3/s\n  :ColumnType float float float\n"
        "  :ColumnFormat 1 1 1\n:EndColumnMetaData\n:EndHeader\n 0.0 0\n";
    for (int d = 1; d <= 30; ++d) {
      std::snprintf(buf, sizeof buf, " 1 %g\n", flow);
      text += buf;
    }
  } else {
    text = "time,date,hour,precip [mm/day],gr4j-salmon [m3/s]\n0,1954-01-01,00:00:00.00,---,0\n";
    for (int d = 1; d <= 30; ++d) {
      const auto day = std::chrono::sys_days(std::chrono::year{1954} / 1 / 1) + std::chrono::days(d);
      std::snprintf(buf, sizeof buf, "%d,%s,00:00:00.00,1,%g\n", d,
                    scenarios::format_ymd(std::chrono::year_month_day(day)).c_str(), flow);
      text += buf;
    }
  }
  fs::remove_all(output);
  test::write_text(output / (ensim ? "Hydrographs.tb0" : "Hydrographs.csv"), text);
}

// A run written as an EnSim table is compared, and spread, under the names
// its CSV twin gives its gauges (the model's subbasin names), whether the
// project's own run is a table or a CSV: the flow at a gauge asked for by
// that name is the gauge's own, scored against its observations.
TEST(ScenarioCompare, AnEnsimRunsGaugesAreNamedAsItsCsvTwinNamesThem) {
  for (const bool baseline_ensim : {true, false}) {
    SCOPED_TRACE(baseline_ensim ? "the project's run a table" : "the project's run a CSV");
    const std::string name = baseline_ensim ? "salmon-ensim" : "salmon-ensim-csv";
    const fs::path dir = api().data_dir() / "models" / name;
    const fs::path data = test::source_dir() / "tests/data/tb0/salmon";
    std::string rvh = test::read_text(data / (std::string(k_stem) + ".rvh"));
    const std::string row = "            1,   gr4j-salmon,";
    rvh.replace(rvh.find(row), row.size(),
                "            7,         upper,             1,   NONE,       _AUTO,     0\n" + row);
    test::write_text(dir / (std::string(k_stem) + ".rvh"), rvh);
    fs::copy_file(data / (std::string(k_stem) + ".rvt"), dir / (std::string(k_stem) + ".rvt"));  // 10 days observed
    test::write_text(dir / (std::string(k_stem) + ".rvi"), ":StartDate 1954-01-01 00:00:00\n:Duration 30\n");
    write_salmon_run(dir / "output", baseline_ensim, 10);
    const std::string project = project_store::open_folder_as_project(*api().state().projects, dir.string()).id;
    std::vector<std::string> ids;
    for (double flow : {8.7, 9.3}) {
      scenarios::Scenario s = draft(project, "Flow " + std::to_string(flow), "custom", Json::object());
      write_salmon_run(service().scenario_output_dir(s), true, flow);
      s.status = "complete";
      s.last_run_status = "complete";
      service().save_scenario(s);
      ids.push_back(s.id);
    }
    for (const std::string gauge : {"", "gr4j-salmon"}) {
      SCOPED_TRACE("gauge " + gauge);
      Json a = compare(ids_query(ids) + (gauge.empty() ? "" : "&gauge=" + gauge));
      EXPECT_EQ(a["gauges"], Json::array({"gr4j-salmon"}));
      EXPECT_EQ(a["gauge"], "gr4j-salmon");
      ASSERT_TRUE(a["scenarios"][0]["flow_summary"].is_object()) << a.dump().substr(0, 600);
      EXPECT_NEAR(a["scenarios"][0]["flow_summary"]["mean"].get<double>(), 8.7, 1e-9);
      EXPECT_NEAR(a["baseline"]["flow_summary"]["mean"].get<double>(), 10.0, 1e-9);
      EXPECT_EQ(a["warnings"], Json::array());
      // Scored against the gauge's observations, as the Results page scores the run.
      EXPECT_TRUE(a["scenarios"][0]["metrics"]["NSE"].is_number()) << a["scenarios"][0]["metrics"].dump();

      auto r = api().post_json("/api/scenarios/ensemble-spread" + (gauge.empty() ? "" : "?gauge=" + gauge),
                               Json{{"project_id", project}, {"scenario_ids", ids}, {"confidence_levels", {0.9}}});
      ASSERT_EQ(r.status, 200) << r.body;
      const Json spread = r.json();
      EXPECT_EQ(spread["gauges"], Json::array({"gr4j-salmon"}));
      ASSERT_EQ(spread["mean"].size(), 30u);
      EXPECT_NEAR(spread["mean"][0].get<double>(), 9.0, 1e-9);
    }
  }
}

// --- Stress grid -------------------------------------------------------------------

TEST(ScenarioStressGrid, CellsCarryTheirRunsIndicatorsAgainstTheProjectsRun) {
  QM_NEEDS_SHARED();
  const World& w = world();
  const std::string group = new_uuid_v4();
  auto member = [&](double t, double f) {
    return Json{
        {"temperature_delta", t}, {"precipitation_factor", f},           {"stress_group", group},
        {"stress_name", "Heat"},  {"stress_temperature_deltas", {0, 2}}, {"stress_precipitation_factors", {0.9, 1}}};
  };
  scenarios::Scenario hot = run_scenario(w.project, "Heat · +2 °C, same precipitation", "climate_change", member(2, 1));
  scenarios::Scenario dry = draft(w.project, "Heat · 0 °C, −10 % precipitation", "climate_change", member(0, 0.9));
  scenarios::Scenario both = draft(w.project, "Heat · +2 °C, −10 % precipitation", "climate_change", member(2, 0.9));
  both.last_run_status = "failed";
  both.last_error = "Raven crashed";
  service().save_scenario(both);

  auto r = api().get("/api/scenarios/stress-tests/" + group + "?project_id=" + w.project);
  ASSERT_EQ(r.status, 200) << r.body;
  Json g = r.json();
  EXPECT_EQ(g["run_count"], 3);
  EXPECT_EQ(g["complete_count"], 1);
  EXPECT_EQ(g["failed_count"], 1);
  const Json base = flow_summary_of(api().data_dir() / "models" / "salmon" / "output");
  EXPECT_EQ(g["baseline"], base);
  ASSERT_EQ(g["cells"].size(), 4u);
  std::map<std::string, Json> by_id;
  for (const auto& c : g["cells"]) by_id[c["scenario_id"].is_null() ? "" : c["scenario_id"].get<std::string>()] = c;
  EXPECT_EQ(by_id[hot.id]["flow_summary"], flow_summary_of(service().scenario_output_dir(hot)));
  EXPECT_LT(by_id[hot.id]["flow_summary"]["half_volume_day"].get<double>(), base["half_volume_day"].get<double>())
      << "a warmer climate melts the snow earlier";
  EXPECT_EQ(by_id[hot.id]["status"], "complete");
  EXPECT_EQ(by_id[dry.id]["status"], "draft");
  EXPECT_TRUE(by_id[dry.id]["flow_summary"].is_null());
  EXPECT_EQ(by_id[both.id]["error"], "Raven crashed");
  EXPECT_EQ(g["cells"].back()["baseline"], true);
  EXPECT_EQ(g["cells"].back()["flow_summary"], base);
  EXPECT_EQ(g["cells"].back()["status"], "complete");

  // Members without axes: the axes read null and no baseline cell is added.
  const std::string bare = new_uuid_v4();
  draft(w.project, "bare", "climate_change", Json{{"stress_group", bare}, {"temperature_delta", "2"}});
  Json b = api().get("/api/scenarios/stress-tests/" + bare + "?project_id=" + w.project).json();
  EXPECT_TRUE(b["temperature_deltas"].is_null());
  EXPECT_TRUE(b["precipitation_factors"].is_null());
  ASSERT_EQ(b["cells"].size(), 1u);
  EXPECT_TRUE(b["cells"][0]["temperature_delta"].is_null());  // a text is no number
  EXPECT_EQ(b["name"], "bare");

  r = api().get("/api/scenarios/stress-tests/" + new_uuid_v4() + "?project_id=" + w.project);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["detail"], "Stress test not found.");
  EXPECT_EQ(api().get("/api/scenarios/stress-tests/" + group + "?project_id=" + new_uuid_v4()).json()["detail"],
            "Project not found");
  EXPECT_EQ(api().get("/api/scenarios/stress-tests/" + group).status, 400);

  // Deleting it removes its runs with their outputs.
  r = api().del("/api/scenarios/stress-tests/" + group + "?project_id=" + w.project);
  EXPECT_EQ(r.json(), (Json{{"message", "Deleted 3 stress-test runs"}, {"deleted", 3}}));
  EXPECT_FALSE(fs::exists(registry() / w.project / "scenarios" / hot.id));
  EXPECT_EQ(api().get("/api/scenarios/stress-tests/" + group + "?project_id=" + w.project).status, 404);
}

// A project whose runs Raven wrote as EnSim tables (:WriteEnsimFormat): each
// cell's indicators are those of its table's flow at the gauge after the
// initial row, as computed by hand below, under the gauge's subbasin name.
TEST(ScenarioStressGrid, RunsWrittenAsEnsimTablesAreGriddedFromTheirFlows) {
  const fs::path data = test::source_dir() / "tests/data/tb0/salmon";
  const fs::path dir = api().data_dir() / "models" / "salmon-tb0-stress";
  fs::create_directories(dir);
  for (const char* ext : {".rvh", ".rvt"})
    fs::copy_file(data / (std::string(k_stem) + ext), dir / (std::string(k_stem) + ext));
  test::write_text(dir / (std::string(k_stem) + ".rvi"), ":StartDate 1954-01-01 00:00:00\n:Duration 7\n");
  // The project's own run: the table Raven wrote, its flows after the
  // initial row 0.165788 0.559366 0.787251 0.786133 0.783713 0.781305 0.77891.
  const std::string real = test::read_text(data / "Hydrographs.tb0");
  test::write_text(dir / "output" / "Hydrographs.tb0", real);
  const std::string project = project_store::open_folder_as_project(*api().state().projects, dir.string()).id;

  const std::string group = new_uuid_v4();
  auto member = [&](double t) {
    return Json{
        {"temperature_delta", t},  {"precipitation_factor", 1.0},         {"stress_group", group},
        {"stress_name", "Tables"}, {"stress_temperature_deltas", {0, 2}}, {"stress_precipitation_factors", {1}}};
  };
  auto ran = [&](double t, const std::string& table) {
    scenarios::Scenario s = draft(project, "Tables · " + std::to_string(t), "climate_change", member(t));
    test::write_text(service().scenario_output_dir(s) / "Hydrographs.tb0", table);
    s.status = "complete";
    s.last_run_status = "complete";
    service().save_scenario(s);
    return s;
  };
  // A warmer run: the same header, its flows 0.00001 and 2 to 7, the first
  // as Raven's stream writes so small a number.
  const std::string header = real.substr(0, real.find(":EndHeader\n") + 11);
  const scenarios::Scenario warm = ran(2, header + " 0.0 0\n 0 1e-05\n 0 2\n 0 3\n 0 4\n 0 5\n 0 6\n 0 7\n");

  auto r = api().get("/api/scenarios/stress-tests/" + group + "?project_id=" + project);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json g = r.json();
  EXPECT_EQ(g["gauges"], Json::array({"gr4j-salmon"}));
  EXPECT_EQ(g["gauge"], "gr4j-salmon");
  ASSERT_EQ(g["cells"].size(), 2u);  // the member, then the project's run as the no-change cell

  struct Expected {
    const char* what;
    Json summary;
    double mean, peak, q5, q95;
  };
  const std::vector<Expected> cases = {
      // Sum 4.642466 over 7 steps; sorted 0.165788 0.559366 0.77891 0.781305
      // 0.783713 0.786133 0.787251: the 95 % point at position 6 × 0.95 = 5.7,
      // 0.786133 + 0.7 × 0.001118; the 5 % point at 0.3, 0.165788 + 0.3 × 0.393578.
      {"the project's run", g["baseline"], 4.642466 / 7, 0.787251, 0.7869156, 0.2838614},
      {"the baseline cell", g["cells"][1]["flow_summary"], 4.642466 / 7, 0.787251, 0.7869156, 0.2838614},
      // 27.00001 / 7; at position 5.7, 6 + 0.7 × 1; at 0.3, 0.00001 + 0.3 × 1.99999.
      {"the warmer run", g["cells"][0]["flow_summary"], 27.00001 / 7, 7.0, 6.7, 0.600007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.summary.is_object()) << g.dump().substr(0, 800);
    EXPECT_NEAR(c.summary["mean"].get<double>(), c.mean, 1e-12);
    EXPECT_NEAR(c.summary["peak"].get<double>(), c.peak, 1e-12);
    EXPECT_NEAR(c.summary["high_flow_q5"].get<double>(), c.q5, 1e-12);
    EXPECT_NEAR(c.summary["low_flow_q95"].get<double>(), c.q95, 1e-12);
    // Every step in January 1954: its month's mean is the mean, no other month has one.
    ASSERT_EQ(c.summary["regime"].size(), 12u);
    EXPECT_NEAR(c.summary["regime"][0].get<double>(), c.mean, 1e-12);
    EXPECT_TRUE(c.summary["regime"][1].is_null());
    EXPECT_EQ(c.summary["complete_years"], 0);
  }
  EXPECT_EQ(g["cells"][0]["scenario_id"], warm.id);
  EXPECT_EQ(g["cells"][1]["baseline"], true);
}

TEST(ScenarioStressGrid, DescribesTheChosenGauge) {
  const std::string group = new_uuid_v4();
  auto member = [&](double t, double f) {
    return Json{
        {"temperature_delta", t},  {"precipitation_factor", f},           {"stress_group", group},
        {"stress_name", "Outlet"}, {"stress_temperature_deltas", {0, 2}}, {"stress_precipitation_factors", {0.9, 1}}};
  };
  // The outlet's flow: 10 in the project's own run, 8.7 warmer, 9 drier; the headwaters 5 throughout.
  const ThreeGauges t = three_gauge_project("three-gauges-stress", {{member(2, 1), 8.7}, {member(0, 0.9), 9.0}});
  auto grid = [&](const std::string& query) {
    auto r = api().get("/api/scenarios/stress-tests/" + group + "?project_id=" + t.project + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  };
  auto mean_of = [](const Json& cells, const std::string& id) {
    for (const auto& c : cells)
      if ((id.empty() && c["baseline"] == true) || c["scenario_id"] == id)
        return c["flow_summary"]["mean"].get<double>();
    ADD_FAILURE() << "no cell " << id;
    return std::nan("");
  };

  Json first = grid("");
  EXPECT_EQ(first["gauges"], Json::array({"Up", "Side", "Outlet"}));
  EXPECT_EQ(first["gauge"], "Up");
  EXPECT_NEAR(first["baseline"]["mean"].get<double>(), 5.0, 1e-9);
  EXPECT_NEAR(mean_of(first["cells"], t.runs[0].id), 5.0, 1e-9);

  Json outlet = grid("&gauge=Outlet");
  EXPECT_EQ(outlet["gauge"], "Outlet");
  EXPECT_NEAR(outlet["baseline"]["mean"].get<double>(), 10.0, 1e-9);
  EXPECT_NEAR(mean_of(outlet["cells"], ""), 10.0, 1e-9);  // the baseline cell
  EXPECT_NEAR(mean_of(outlet["cells"], t.runs[0].id), 8.7, 1e-9);
  EXPECT_NEAR(mean_of(outlet["cells"], t.runs[1].id), 9.0, 1e-9);

  Json none = grid("&gauge=Nowhere");
  EXPECT_TRUE(none["baseline"].is_null());
  EXPECT_TRUE(none["cells"][0]["flow_summary"].is_null());
}

}  // namespace
}  // namespace qm::scenario_results_api_test
