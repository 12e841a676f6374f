#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "raven_standin.hpp"
#include "services/execution.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/encoding.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/internal.hpp"
#include "services/results/tb0.hpp"
#include "test_support.hpp"
#include "util/stamped_cache.hpp"

using namespace qm;
using namespace qm::test;

namespace {

// A project whose workspace holds a real model and the output Raven wrote for it.
struct RunProject {
  ApiHarness api;
  TempDir ws;
  std::string id;
  RunProject(const std::string& model, const std::string& output) {
    copy_fixture("raven/models/" + model, ws.path());
    fs::permissions(ws.path(), fs::perms::owner_all, fs::perm_options::add);
    copy_fixture("raven/outputs/" + output, ws / "output");
    for (auto& e : fs::recursive_directory_iterator(ws.path()))
      fs::permissions(e.path(), fs::perms::owner_write | fs::perms::owner_read, fs::perm_options::add);
    id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  }
  std::string url(const std::string& tail) { return "/api/results/" + id + tail; }
};

// A harness whose Raven is the stand-in.
std::unique_ptr<ApiHarness> standin_api() {
  auto api = std::make_unique<ApiHarness>([](const fs::path& data) {
    Json settings = Json::object();
    settings["raven"] = {{"executable_path", raven_standin::program().string()}};
    write_text(data / "settings.json", json::dump_pretty(settings));
  });
  api->state().executions->linger = std::chrono::milliseconds(50);
  return api;
}

// The run's view once it has ended (or after a minute).
Json finished_run(ApiHarness& api, const std::string& run_id) {
  Json run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run = api.get("/api/execution/" + run_id).json();
  } while (run["status"] != "completed" && run["status"] != "failed" && run["status"] != "cancelled" &&
           std::chrono::steady_clock::now() < deadline);
  return run;
}

// Lets the run jobs end before the harness goes.
void drain_runs(ApiHarness& api) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (api.state().executions->live_count() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

double metric(const Json& list, const std::string& name) {
  for (const auto& m : list)
    if (m["name"] == name) return m["value"].get<double>();
  return NAN;
}

}  // namespace

TEST(ResultsApi, SalmonMetricsAgreeWithRaven) {
  QM_NEEDS_SHARED();
  RunProject p("Salmon_GR4J", "Salmon_GR4J");
  auto r = p.api.get(p.url("/metrics"));
  ASSERT_EQ(r.status, 200) << r.body;
  Json m = r.json();
  EXPECT_EQ(m["default_pair_id"], "obs-sim-0");
  EXPECT_EQ(m["message"], nullptr);
  ASSERT_EQ(m["pair_metrics"].size(), 1u);
  const Json& pair = m["pair_metrics"][0];
  EXPECT_EQ(pair["label"], "gr4j-salmon (observed) [m3/s] vs gr4j-salmon [m3/s]");
  EXPECT_EQ(pair["subbasin_id"], "1");
  EXPECT_EQ(pair["pairing_source"], "auto");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", m["nash_sutcliffe"].get<double>());
  EXPECT_STREQ(buf, "0.511214");
  std::snprintf(buf, sizeof buf, "%g", m["rmse"].get<double>());
  EXPECT_STREQ(buf, "32.8827");
  EXPECT_EQ(metric(m["metrics"], "NSE"), m["nash_sutcliffe"].get<double>());

  // The same through the two diagnostics routes.
  auto d1 = p.api.get("/api/diagnostics/" + p.id);
  auto d2 = p.api.get(p.url("/diagnostics"));
  EXPECT_EQ(d1.status, 200);
  EXPECT_EQ(d1.body, d2.body);
  EXPECT_EQ(d1.json(), m["metrics"]);
}

TEST(ResultsApi, EvaluationPeriodsFollowRavensRule) {
  QM_NEEDS_SHARED();
  RunProject p("Salmon_GR4J", "Salmon_GR4J");
  fs::path rvi = p.ws / "raven-gr4j-salmon.rvi";
  {
    std::ofstream out(rvi, std::ios::app);
    out << "\n:EvaluationPeriod CALIBRATION 1990-01-01 1990-01-11\n"
           ":EvaluationPeriod HIGH 1990-01-01 2000-12-31 IS_GREATER_THAN 100\n"
           ":EvaluationPeriod BAD 1990-01-05 1990-01-05\n";
  }
  auto periods = p.api.get(p.url("/evaluation-periods")).json();
  ASSERT_EQ(periods["periods"].size(), 2u);
  EXPECT_EQ(periods["periods"][0]["name"], "CALIBRATION");
  EXPECT_EQ(periods["periods"][0]["start"], "1990-01-01");
  auto cal = p.api.get(p.url("/metrics?period=calibration")).json();
  // 1990-01-01 00:00 < t <= 1990-01-11 00:00: ten daily rows.
  EXPECT_EQ(cal["pairs"], 10);
  auto high = p.api.get(p.url("/metrics?period=HIGH")).json();
  EXPECT_GT(high["pairs"].get<int>(), 0);
  auto all = p.api.get(p.url("/metrics?period=nothing")).json();
  EXPECT_EQ(all["pairs"], 19122);
  EXPECT_EQ(p.api.get(p.url("/metrics?period=a&period=b")).status, 400);
}

TEST(ResultsApi, PairOverridesAreValidatedStoredAndRobust) {
  QM_NEEDS_SHARED();
  RunProject p("Irondequoit", "Irondequoit");
  auto bad = p.api.put_json(p.url("/pair-overrides"), Json{{"pair_id", " "}, {"simulated_column", "x"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["detail"], "pair_id is required");
  auto unknown = p.api.put_json(p.url("/pair-overrides"),
                                Json{{"pair_id", "obs-sim-0"}, {"simulated_column", "IRONDEQUOIT [M3/S]"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["detail"], "Unknown simulated column: IRONDEQUOIT [M3/S]");
  auto ok = p.api.put_json(p.url("/pair-overrides"),
                           Json{{"pair_id", " obs-sim-0 "}, {"simulated_column", " Irondequoit [m3/s] "}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["pair_overrides"], (Json{{"obs-sim-0", "Irondequoit [m3/s]"}}));
  EXPECT_EQ(ok.json()["pair_metrics"][0]["pairing_source"], "override");
  fs::path file = project_store::project_data_dir(*p.api.state().projects, p.id) / "performance-pair-overrides.json";
  Json stored = json::parse(read_text(file));
  EXPECT_EQ(stored["obs-sim-0"]["observed_label"], "Irondequoit (observed) [m3/s]");

  // A corrupt file does not break the results routes, and a PUT replaces it.
  write_text(file, "[1, 2");
  EXPECT_EQ(p.api.get(p.url("/metrics")).status, 200);
  auto cleared =
      p.api.put_json(p.url("/pair-overrides"), Json{{"pair_id", "obs-sim-0"}, {"simulated_column", nullptr}});
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(read_text(file), "{}");
  EXPECT_EQ(p.api.request("PUT", p.url("/pair-overrides"), "{\"pair_id\": 5}").status, 422);

  // An override stored for another observation is not applied.
  write_text(
      file, R"({"obs-sim-0": {"simulated_column": "Irondequoit [m3/s]", "observed_label": "Gone (observed) [m3/s]"}})");
  EXPECT_EQ(p.api.get(p.url("/metrics")).json()["pair_metrics"][0]["pairing_source"], "auto");
}

TEST(ResultsApi, SeriesFilesIntegrityAndDownloads) {
  QM_NEEDS_SHARED();
  RunProject p("Irondequoit", "Irondequoit");
  auto h = p.api.get(p.url("/hydrographs"));
  ASSERT_EQ(h.status, 200);
  Json series = h.json();
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[0]["source"], "run1_Hydrographs.csv");
  EXPECT_EQ(series[0]["values"][0], nullptr);

  auto files = p.api.get(p.url("/files")).json();
  bool found = false;
  for (const auto& f : files) found |= f["filename"] == "run1_Hydrographs.csv";
  EXPECT_TRUE(found);
  auto up = p.api.get(p.url("/files/..%2F..%2Fmetadata.json"));
  EXPECT_EQ(up.status, 404);
  EXPECT_EQ(up.json()["detail"], "File not found: metadata.json");
  EXPECT_EQ(p.api.get(p.url("/files/..")).status, 400);
  auto content = p.api.get(p.url("/files/Raven_errors.txt")).json();
  EXPECT_NE(content["content"].get<std::string>().find("SIMULATION COMPLETE"), std::string::npos);
  auto dl = p.api.get(p.url("/files/run1_Hydrographs.csv?download=true"));
  EXPECT_EQ(dl.status, 200);
  EXPECT_EQ(dl.body, read_text(p.ws / "output" / "run1_Hydrographs.csv"));
  EXPECT_EQ(dl.header("content-disposition"),
            "attachment; filename=\"run1_Hydrographs.csv\"; filename*=UTF-8''run1_Hydrographs.csv");

  auto integrity = p.api.get(p.url("/integrity")).json();
  EXPECT_EQ(integrity["hydrographs_file"], "run1_Hydrographs.csv");
  EXPECT_EQ(integrity["hydrograph_series_count"], 3);
  EXPECT_EQ(integrity["raven_errors_file"], "Raven_errors.txt");
  EXPECT_EQ(integrity["issues"][0]["severity"], "info");
  EXPECT_EQ(integrity["ready"], true);
  EXPECT_EQ(integrity["simulation_complete"], true);
  // The GR4J exchange store (Soil Water[3]) goes below zero by design.
  Json diag = p.api.post_json("/api/diagnostics/diagnose", Json{{"project_id", p.id}}).json();
  EXPECT_EQ(diag["water_balance_analysis"]["has_negative_storage"], false);

  auto flow = p.api.get(p.url("/flow-duration")).json();
  EXPECT_EQ(flow["single_series"], false);
  EXPECT_EQ(flow["simulated_flow"].size(), 366u);  // the initial row is left out
  auto residuals = p.api.get(p.url("/residuals")).json();
  EXPECT_EQ(residuals["available"], true);
  auto bias = p.api.get(p.url("/monthly-bias")).json();
  ASSERT_EQ(bias["months"].size(), 12u);
  // Rows dated 2000-01-02 .. 2000-02-01 average January days.
  EXPECT_EQ(bias["months"][0]["n"], 31);
  auto wb = p.api.get(p.url("/water-balance")).json();
  EXPECT_TRUE(wb["closure"].is_object());
  EXPECT_FALSE(wb.contains("message"));
  auto catalog = p.api.get(p.url("/series-catalog"));
  auto analysis = p.api.get("/api/projects/" + p.id + "/analysis-series");
  EXPECT_EQ(catalog.body, analysis.body);
  EXPECT_EQ(catalog.json()["pairs"].size(), 1u);
}

// With a run, the series catalogue lists the run's hydrographs as the
// hydrographs answer gives them, in the same order ("hydro-<position>",
// labelled by the variable, its file the source): the map takes one for the
// other and reads only the smaller answer. Of a file with its observed
// column, and of one without, whose observations an observed CSV of the
// project gives (put in front, with its file named).
TEST(ResultsApi, TheCatalogueListsTheRunsHydrographs) {
  struct Case {
    const char* name;
    const char* observed_csv;
    const char* csv;
    bool observed_in_front;
  };
  const Case cases[] = {
      {"observed column", "",
       "time,date,hour,precip [mm/day],Lower [m3/s],Lower (observed) [m3/s]\n"
       "0,2000-01-01,00:00:00.00,---,10,\n1,2000-01-01,06:00:00.00,0,20,21\n"
       "2,2000-01-01,12:00:00.00,1.5,30,\n3,2000-01-01,18:00:00.00,0,40,38\n",
       false},
      {"observations of an observed CSV",
       "time,date,hour,precip [mm/day],Lower (observed) [m3/s]\n"
       "0,2000-01-01,00:00:00.00,---,\n1,2000-01-02,00:00:00.00,0,21\n"
       "2,2000-01-03,00:00:00.00,0,\n3,2000-01-04,00:00:00.00,0,38\n",
       "time,date,hour,precip [mm/day],Lower [m3/s]\n"
       "0,2000-01-01,00:00:00.00,---,10\n1,2000-01-02,00:00:00.00,0,20\n"
       "2,2000-01-03,00:00:00.00,1.5,30\n3,2000-01-04,00:00:00.00,0,40\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiHarness api;
    TempDir ws;
    write_text(ws / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 3\n");
    write_text(ws / "m.rvh", ":SubBasins\n 1, Lower, -1, NONE, _AUTO, 1\n:EndSubBasins\n");
    if (*c.observed_csv) write_text(ws / "observed.csv", c.observed_csv);
    write_text(ws / "output" / "Hydrographs.csv", c.csv);
    std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
    Json hydrographs = api.get("/api/results/" + id + "/hydrographs").json();
    Json catalogue = api.get("/api/results/" + id + "/series-catalog").json()["series"];
    ASSERT_EQ(catalogue.size(), hydrographs.size());
    ASSERT_GE(hydrographs.size(), 3u);
    EXPECT_EQ(hydrographs[0].contains("file"), c.observed_in_front);
    for (std::size_t k = 0; k < hydrographs.size(); ++k) {
      const Json& h = hydrographs[k];
      const Json& s = catalogue[k];
      EXPECT_EQ(s["id"], "hydro-" + std::to_string(k));
      EXPECT_EQ(s["label"], h["variable"]);
      EXPECT_EQ(s["file"], h["source"]);
      for (const char* key : {"variable", "source", "role", "unit", "timestamps", "values"})
        EXPECT_EQ(s[key], h[key]) << k << " " << key;
    }
  }
}

TEST(ResultsApi, WithSeveralGaugesResidualsAndTheRunScoreUseTheDefaultPair) {
  // The upper gauge has no observations: the first observed column belongs
  // to the second simulated one.
  ApiHarness api;
  TempDir ws;
  write_text(ws / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 4\n");
  write_text(ws / "output" / "Hydrographs.csv",
             "time,date,hour,precip [mm/day],Upper [m3/s],Lower [m3/s],Lower (observed) [m3/s]\n"
             "0,2000-01-01,00:00:00.00,---,1,10,\n"
             "1,2000-01-02,00:00:00.00,0,2,20,21\n"
             "2,2000-01-03,00:00:00.00,0,3,30,33\n"
             "3,2000-01-04,00:00:00.00,0,4,40,38\n"
             "4,2000-01-05,00:00:00.00,0,5,50,50\n");
  std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;

  Json metrics = api.get("/api/results/" + id + "/metrics").json();
  ASSERT_EQ(metrics["pair_metrics"].size(), 1u);
  EXPECT_EQ(metrics["pair_metrics"][0]["simulated_column"], "Lower [m3/s]");
  Json residuals = api.get("/api/results/" + id + "/residuals").json();
  EXPECT_EQ(residuals["residuals"], Json::array({-1.0, -3.0, 2.0, 0.0}));

  auto score = results::score_run_hydrographs(ws / "output", ws.path(), "m");
  ASSERT_TRUE(score);
  EXPECT_EQ(score->value("RMSE"), metric(metrics["metrics"], "RMSE"));
  EXPECT_EQ(score->value("NSE"), metrics["nash_sutcliffe"].get<double>());
}

// The flow-duration answer in its three shapes. Each curve is sorted on its
// own and the i-th of its n flows has the probability (i + 1) / n, so
// observations with a gap still reach 1 (worked by hand from the rows below;
// the initial row is left out).
TEST(ResultsApi, FlowDurationCurvesEachHaveTheirOwnProbabilities) {
  struct Case {
    const char* name;
    const char* header;
    std::vector<const char*> cells;  // rows 0..4 after time,date,hour
    const char* expected;
  };
  const Case cases[] = {
      {"observations with a gap",
       "Lower [m3/s],Lower (observed) [m3/s]",
       {"10,", "20,21", "30,", "40,38", "50,50"},
       R"({"single_series":false,"exceedance_prob":[0.3333333333333333,0.6666666666666666,1.0],"flows":[50.0,38.0,21.0],)"
       R"("observed_flow":[50.0,38.0,21.0],"simulated_flow":[50.0,40.0,30.0,20.0],)"
       R"("simulated_exceedance_prob":[0.25,0.5,0.75,1.0]})"},
      {"simulated only",
       "Lower [m3/s]",
       {"10", "2", "0", "3", "1"},
       R"({"single_series":true,"exceedance_prob":[0.25,0.5,0.75,1.0],"flows":[3.0,2.0,1.0,0.0],"observed_flow":null,)"
       R"("simulated_flow":null,"simulated_exceedance_prob":null})"},
      {"no flow series",
       "precip [mm/day]",
       {"---", "0", "1", "2", "3"},
       R"({"single_series":true,"exceedance_prob":[],"flows":[],"observed_flow":[],"simulated_flow":null,)"
       R"("simulated_exceedance_prob":null})"},
  };
  for (const auto& c : cases) {
    ApiHarness api;
    TempDir ws;
    write_text(ws / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 4\n");
    std::string csv = std::string("time,date,hour,") + c.header + "\n";
    for (int i = 0; i < 5; ++i)
      csv += std::to_string(i) + ",2000-01-0" + std::to_string(i + 1) + ",00:00:00.00," + c.cells[i] + "\n";
    write_text(ws / "output" / "Hydrographs.csv", csv);
    const std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
    auto r = api.get("/api/results/" + id + "/flow-duration");
    ASSERT_EQ(r.status, 200) << c.name << r.body;
    EXPECT_EQ(r.json(), Json::parse(c.expected)) << c.name << "\n" << r.body;
  }
}

// The three-gauge model of tests/data with the output Raven 4.12 wrote for it.
struct MultigaugeProject {
  ApiHarness api;
  TempDir ws;
  std::string id;
  MultigaugeProject() {
    const fs::path data = source_dir() / "tests" / "data";
    fs::copy(data / "multigauge", ws.path(), fs::copy_options::recursive);
    fs::copy(data / "multigauge-output", ws / "output", fs::copy_options::recursive);
    id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  }
  std::string url(const std::string& tail) { return "/api/results/" + id + tail; }
};

TEST(ResultsApi, EachGaugeOfASeveralGaugeModelHasItsOwnScoresAndCharts) {
  MultigaugeProject p;
  Json m = p.api.get(p.url("/metrics")).json();
  ASSERT_EQ(m["pair_metrics"].size(), 3u) << m.dump();
  // Raven's own Diagnostics.csv of the same run (tests/data/multigauge/README.md);
  // Upstream's scores leave out the steps its :ObservationWeights set to zero.
  struct Expected {
    const char* observed;
    double nse, kge, pbias;
  };
  const Expected raven[] = {{"Irondequoit (observed) [m3/s]", 0.605536, 0.712406, 10.8954},
                            {"Upstream (observed) [m3/s]", 0.647505, 0.665002, 2.43066},
                            {"Headwater (observed) [m3/s]", 0.587326, 0.75336, 12.9366}};
  std::string upstream_id;
  for (const auto& e : raven) {
    const Json* pair = nullptr;
    for (const auto& x : m["pair_metrics"])
      if (x["observed_label"] == e.observed) pair = &x;
    ASSERT_NE(pair, nullptr) << e.observed;
    EXPECT_NEAR(metric((*pair)["metrics"], "NSE"), e.nse, 5e-6) << e.observed;
    EXPECT_NEAR(metric((*pair)["metrics"], "KGE"), e.kge, 5e-6) << e.observed;
    EXPECT_NEAR(std::abs(metric((*pair)["metrics"], "PBIAS")), e.pbias, 5e-4) << e.observed;
    if (std::string(e.observed).rfind("Upstream", 0) == 0) upstream_id = (*pair)["pair_id"];
  }

  // The flow duration curve and the residuals of the gauge asked for.
  Json fdc = p.api.get(p.url("/flow-duration?pair_id=" + upstream_id)).json();
  // Largest flows of the Upstream columns of mg_Hydrographs.csv (awk over rows 1..366).
  EXPECT_DOUBLE_EQ(fdc["observed_flow"][0].get<double>(), 20.9827);
  EXPECT_DOUBLE_EQ(fdc["simulated_flow"][0].get<double>(), 11.9966);
  Json res = p.api.get(p.url("/residuals?pair_id=" + upstream_id)).json();
  ASSERT_FALSE(res["residuals"].empty());
  // 2000-01-02: simulated 1.43289, observed 0.7289.
  EXPECT_NEAR(res["residuals"][0].get<double>(), 1.43289 - 0.7289, 1e-12);
  Json whole = p.api.get(p.url("/residuals")).json();
  EXPECT_NE(whole["residuals"], res["residuals"]);  // the default pair is the outlet
  for (const char* route : {"/flow-duration?pair_id=obs-sim-99", "/residuals?pair_id=obs-sim-99"}) {
    auto r = p.api.get(p.url(route));
    EXPECT_EQ(r.status, 404) << route;
    EXPECT_EQ(r.json()["detail"], "Pair not found: obs-sim-99");
  }
}

TEST(ResultsApi, OnlyARunRavenSaysItFinishedIsReady) {
  QM_NEEDS_SHARED();
  const std::string written = "Raven v4.12\nADVISORY : an advisory\nSIMULATION COMPLETE :)\n";
  struct Case {
    const char* name;
    std::optional<std::string> errors_file;
    bool ready;
    std::string health;
  };
  const std::vector<Case> cases = {
      {"the file as Raven ends it", written, true, "ok"},
      {"no Raven_errors.txt", std::nullopt, false, "warning"},
      {"the file without its last line", "Raven v4.12\nADVISORY : an advisory\n", false, "warning"},
  };
  RunProject p("Irondequoit", "Irondequoit");
  const fs::path file = p.ws / "output" / "Raven_errors.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.errors_file) write_text(file, *c.errors_file);
    Json integrity = p.api.get(p.url("/integrity")).json();
    EXPECT_EQ(integrity["hydrograph_series_count"], 3);
    EXPECT_EQ(integrity["ready"], c.ready);
    Json health = p.api.get("/api/diagnostics/health-check/" + p.id).json();
    EXPECT_EQ(health["status"], c.health);
    if (!c.ready) {
      ASSERT_FALSE(integrity["warnings"].empty());
      EXPECT_EQ(health["main_issues"][0], integrity["warnings"].back());
    }
  }
}

// The zero-flow count is the file's: counted by hand, the simulated column
// below holds 0 on 3 of its 5 steps, the first (Raven's start) among them.
TEST(ResultsApi, ZeroFlowCountIsTheFilesOwn) {
  QM_NEEDS_SHARED();
  RunProject p("Irondequoit", "Irondequoit");
  write_text(p.ws / "output" / "run1_Hydrographs.csv",
             "time,date,hour,precip [mm/day],Irondequoit [m3/s],Irondequoit (observed) [m3/s]\n"
             "0,2000-01-01,00:00:00.00,---,0,\n"
             "1,2000-01-02,00:00:00.00,0.1,0,1.5\n"
             "2,2000-01-03,00:00:00.00,0.1,2.5,1.6\n"
             "3,2000-01-04,00:00:00.00,0.1,0,1.7\n"
             "4,2000-01-05,00:00:00.00,0.1,3.5,1.8\n");
  Json diag = p.api.post_json("/api/diagnostics/diagnose", Json{{"project_id", p.id}}).json();
  EXPECT_EQ(diag["hydrograph_analysis"]["zero_flow_days"], 3) << json::dump(diag);
  EXPECT_NE(json::dump(diag).find("Irondequoit [m3/s]: zero flow on 3 of 5 steps"), std::string::npos)
      << json::dump(diag);
}

// Raven writes a warning again whenever it comes back after another one
// (consecutive repeats become one line and a "REPEATED" note). Counted by
// hand: 2 distinct warnings (the gauge one written three times), 1 error
// written twice, 1 advisory.
TEST(ResultsApi, EachRavenMessageCountsOnceInTheHealthBadgesAndTheProblems) {
  QM_NEEDS_SHARED();
  RunProject p("Irondequoit", "Irondequoit");
  write_text(p.ws / "output" / "Raven_errors.txt",
             "Raven v4.12\n"
             "ADVISORY : an advisory\n"
             "WARNING  : no observations at gauge Upstream on 2000-01-05\n"
             "WARNING  : snow fraction recalculated\n"
             " **[PREVIOUS WARNING REPEATED 4 TIMES]**\n"
             "WARNING  : no observations at gauge Upstream on 2000-01-05\n"
             "ERROR : a bad value\n"
             "WARNING  : no observations at gauge Upstream on 2000-01-05\r\n"
             "ERROR : a bad value\n"
             "SIMULATION COMPLETE :)\n");
  Json health = p.api.get("/api/diagnostics/health-check/" + p.id).json();
  EXPECT_EQ(health["warning_count"], 2);
  EXPECT_EQ(health["error_count"], 1);
  EXPECT_EQ(health["quillmoor_qa"], Json::parse(R"({"error_count":1,"warning_count":2})"));
  EXPECT_EQ(health["raven_log"]["message"], "Raven_errors.txt: 1 errors, 2 warnings, 1 advisories");
  Json integrity = p.api.get(p.url("/integrity")).json();
  Json issue;
  for (const auto& i : integrity["issues"])
    if (i["source"] == "raven_errors") issue = i;
  ASSERT_TRUE(issue.is_object()) << json::dump(integrity);
  EXPECT_EQ(issue["message"], "Raven_errors.txt: 1 error, 2 warnings, 1 advisory");
  std::vector<std::string> listed;
  for (const auto& e : issue["entries"]) listed.push_back(e["message"].get<std::string>());
  EXPECT_EQ(listed, (std::vector<std::string>{"ADVISORY : an advisory",
                                              "WARNING  : no observations at gauge Upstream on 2000-01-05",
                                              "WARNING  : snow fraction recalculated", "ERROR : a bad value"}));
}

TEST(ResultsApi, DiagnosisOfARealRunAndOfAFailedOne) {
  QM_NEEDS_SHARED();
  RunProject p("Salmon_GR4J", "Salmon_GR4J");
  auto r = p.api.post_json("/api/diagnostics/diagnose", Json{{"project_id", p.id}, {"execution_id", "x"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json d = r.json();
  EXPECT_EQ(d["raven_log"]["warning_count"], 28);
  EXPECT_EQ(d["raven_log"]["first_error"], nullptr);
  EXPECT_TRUE(d["performance_metrics"].contains("NSE"));
  EXPECT_EQ(d["numerical_stability"]["has_non_finite_values"], false);
  EXPECT_EQ(p.api.post_json("/api/diagnostics/diagnose", Json{{"project_id", "nope"}}).status, 404);

  RunProject f("Irondequoit", "Irondequoit");
  fs::remove_all(f.ws / "output");
  fs::create_directory(f.ws / "output");
  write_text(f.ws / "output" / "Raven_errors.txt",
             read_text(fixtures_dir() / "raven" / "failures" / "F02_rvi_bad_enum" / "Raven_errors.txt"));
  Json fd = f.api.post_json("/api/diagnostics/diagnose", Json{{"project_id", f.id}}).json();
  EXPECT_EQ(fd["status"], "errors");
  EXPECT_EQ(fd["findings"][0], "Raven: ERROR    : ParseMainInputFile: Unrecognized routing method");
  EXPECT_EQ(fd["findings"][1], "No hydrograph output was found. Run the model first.");
  Json integrity = f.api.get(f.url("/integrity")).json();
  EXPECT_EQ(integrity["ready"], false);
}

TEST(ResultsApi, OutputLinksThatLeaveTheProjectAreNeitherListedNorServed) {
  ApiHarness api;
  TempDir outside;
  write_text(outside / "secret.txt", "not for the client");
  auto created = api.post_json("/api/projects", Json{{"name", "Links"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json()["id"];
  const fs::path out = fs::path(created.json()["workspace_path"].get<std::string>()) / "output";
  write_text(out / "Hydrographs.csv", "time,flow\n");
  fs::create_symlink(out / "Hydrographs.csv", out / "alias.csv");  // stays inside: served
  fs::create_symlink(outside / "secret.txt", out / "leak.txt");
  fs::create_symlink(outside.path(), out / "away");

  std::vector<std::string> listed;
  for (const auto& f : api.get("/api/results/" + id + "/files").json()) listed.push_back(f["filename"]);
  EXPECT_EQ(listed, (std::vector<std::string>{"Hydrographs.csv", "alias.csv"}));
  std::vector<std::string> in_integrity = api.get("/api/results/" + id + "/integrity").json()["output_files"];
  EXPECT_EQ(in_integrity, listed);

  struct Case {
    std::string target;
    int status;
    std::string body_part;
  };
  const std::vector<Case> cases = {
      {"/files/alias.csv", 200, "time,flow"},
      {"/files/alias.csv?download=true", 200, "time,flow"},
      {"/files/leak.txt", 400, "Invalid filename"},
      {"/files/leak.txt?download=true", 400, "Invalid filename"},
      {"/files/away%2Fsecret.txt", 404, "File not found: secret.txt"},
  };
  for (const auto& c : cases) {
    auto r = api.get("/api/results/" + id + c.target);
    EXPECT_EQ(r.status, c.status) << c.target << " -> " << r.body;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.target << " -> " << r.body;
    EXPECT_EQ(r.body.find("not for the client"), std::string::npos) << c.target;
  }
}

// A downloaded file goes out a megabyte at a time: files of every size
// around a piece's edge come whole, each with its length, and the one
// connection serves the next request after each.
TEST(ResultsApi, DownloadsOfEverySizeComeWholeOnOneConnection) {
  namespace bhttp = boost::beast::http;
  using tcp = boost::asio::ip::tcp;
  ApiHarness api;
  auto created = api.post_json("/api/projects", Json{{"name", "Downloads"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json()["id"];
  const fs::path out = fs::path(created.json()["workspace_path"].get<std::string>()) / "output";
  fs::create_directories(out);
  constexpr std::size_t k_mb = 1 << 20;
  const std::vector<std::size_t> sizes = {0, 1, k_mb - 1, k_mb, k_mb + 1, 2 * k_mb + k_mb / 2 + 7};
  std::mt19937 rng(3);
  std::vector<std::string> files;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    std::string bytes(sizes[k], '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    write_text(out / ("f" + std::to_string(k) + ".bin"), bytes);
    files.push_back(std::move(bytes));
  }
  boost::asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), api.port()));
  boost::beast::flat_buffer buffer;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    bhttp::request<bhttp::empty_body> req{
        bhttp::verb::get, "/api/results/" + id + "/files/f" + std::to_string(k) + ".bin?download=true", 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(api.port()));
    req.set("X-Quillmoor-Token", api.token());
    bhttp::write(sock, req);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    boost::beast::error_code ec;
    bhttp::read(sock, buffer, parser, ec);
    ASSERT_FALSE(ec) << sizes[k] << " bytes: " << ec.message();
    const auto& res = parser.get();
    EXPECT_EQ(res.result_int(), 200u) << sizes[k];
    EXPECT_EQ(res[bhttp::field::content_length], std::to_string(sizes[k]));
    EXPECT_TRUE(res.body() == files[k]) << sizes[k] << " bytes sent as " << res.body().size();
    EXPECT_TRUE(res.keep_alive()) << sizes[k];
  }
}

TEST(ResultsApi, TheStoredRunScoreComesFromThePrimaryModel) {
  // Two models in one folder, the same flows but different observation
  // weights: the second (not the folder's default) is the primary one, so
  // the run and its score are that model's.
  QM_NEEDS_SHARED();
  auto harness = standin_api();
  ApiHarness& api = *harness;
  const std::string id =
      copy_model_as_project(api, "Irondequoit", "two-models", Json::object(), [](const fs::path& ws) {
        for (const char* ext : {".rvi", ".rvh", ".rvp", ".rvc"})
          fs::copy_file(ws / (std::string("Irondequoit") + ext), ws / (std::string("Irondequoit_weighted") + ext));
        // The first 200 of the 4749 observations weighted 0.
        std::string weighted =
            read_text(ws / "Irondequoit.rvt") + "\n:ObservationWeights HYDROGRAPH 1\n2000-01-01 00:00:00 1.0 4749\n";
        for (int i = 0; i < 4749; ++i) weighted += i < 200 ? "0\n" : "1\n";
        write_text(ws / "Irondequoit_weighted.rvt", weighted + ":EndObservationWeights\n");
      }).project_id;
  auto primary = api.put_json("/api/projects/" + id + "/primary-rvi", {{"primary_rvi", "Irondequoit_weighted.rvi"}});
  ASSERT_EQ(primary.status, 200) << primary.body;

  auto started = api.post_json("/api/execution", {{"project_id", id}});
  ASSERT_EQ(started.status, 200) << started.body;
  Json run = finished_run(api, started.json()["execution_id"]);
  ASSERT_EQ(run["status"], "completed") << run.dump();

  // The results view scores the primary model; the two models score apart.
  Json weighted_view = api.get("/api/results/" + id + "/metrics").json();
  auto back = api.put_json("/api/projects/" + id + "/primary-rvi", {{"primary_rvi", "Irondequoit.rvi"}});
  ASSERT_EQ(back.status, 200) << back.body;
  Json default_view = api.get("/api/results/" + id + "/metrics").json();
  ASSERT_TRUE(weighted_view["nash_sutcliffe"].is_number());
  ASSERT_NE(weighted_view["nash_sutcliffe"], default_view["nash_sutcliffe"]);
  EXPECT_EQ(run["nse"], weighted_view["nash_sutcliffe"]);
  EXPECT_EQ(run["metrics"]["RMSE"], metric(weighted_view["metrics"], "RMSE"));
  drain_runs(api);
}

TEST(ResultsApi, TheStoredRunScoreReadsWeightsBesideTheModelFolder) {
  // The model in the project's input/ folder, its observation weights in a
  // folder beside it that the .rvt reaches through ../ (inside the project,
  // where Raven reads it): the run's stored score weighs the pairs as the
  // results view does.
  QM_NEEDS_SHARED();
  auto harness = standin_api();
  ApiHarness& api = *harness;
  const std::string id =
      copy_model_as_project(api, "Irondequoit", "weights-beside", Json::object(), [](const fs::path& ws) {
        std::vector<fs::path> model_files;
        for (const auto& e : fs::directory_iterator(ws)) model_files.push_back(e.path());
        fs::create_directories(ws / "input");
        for (const fs::path& f : model_files) fs::rename(f, ws / "input" / f.filename());
        // The first 200 of the 4749 observations weighted 0.
        std::string weights = ":ObservationWeights HYDROGRAPH 1\n2000-01-01 00:00:00 1.0 4749\n";
        for (int i = 0; i < 4749; ++i) weights += i < 200 ? "0\n" : "1\n";
        fs::create_directories(ws / "obs");
        write_text(ws / "obs" / "weights.rvt", weights + ":EndObservationWeights\n");
        const fs::path rvt = ws / "input" / "Irondequoit.rvt";
        write_text(rvt, read_text(rvt) + "\n:RedirectToFile ../obs/weights.rvt\n");
      }).project_id;

  auto started = api.post_json("/api/execution", {{"project_id", id}});
  ASSERT_EQ(started.status, 200) << started.body;
  Json run = finished_run(api, started.json()["execution_id"]);
  ASSERT_EQ(run["status"], "completed") << run.dump();

  Json view = api.get("/api/results/" + id + "/metrics").json();
  ASSERT_TRUE(view["nash_sutcliffe"].is_number()) << view.dump().substr(0, 500);
  EXPECT_EQ(run["nse"], view["nash_sutcliffe"]);
  EXPECT_EQ(run["metrics"]["RMSE"], metric(view["metrics"], "RMSE"));
  // The weights count: without them the same run scores otherwise.
  const fs::path rvt = api.data_dir() / "models" / "weights-beside" / "input" / "Irondequoit.rvt";
  std::string text = read_text(rvt);
  text.erase(text.find(":RedirectToFile"));
  write_text(rvt, text);
  Json unweighted = api.get("/api/results/" + id + "/metrics").json();
  ASSERT_TRUE(unweighted["nash_sutcliffe"].is_number());
  EXPECT_NE(unweighted["nash_sutcliffe"], run["nse"]);
  drain_runs(api);
}

TEST(ResultsApi, AnEnsimRunReadsTheObservationsBesideTheModelFolder) {
  // The model in the project's input/ folder writing its hydrographs as a
  // .tb0 (which holds no observations): its flow observations, in a folder
  // beside it that the .rvt reaches through ../ (inside the project, where
  // Raven reads them), join the run's series in the results view and in the
  // run's stored score, as they do with the observations in input/ itself.
  QM_NEEDS_SHARED();
  auto harness = standin_api();
  ApiHarness& api = *harness;
  auto project = [&](const std::string& name, bool beside) {
    return copy_model_as_project(api, "Irondequoit", name, Json::object(),
                                 [beside](const fs::path& ws) {
                                   std::vector<fs::path> model_files;
                                   for (const auto& e : fs::directory_iterator(ws)) model_files.push_back(e.path());
                                   fs::create_directories(ws / "input");
                                   for (const fs::path& f : model_files) fs::rename(f, ws / "input" / f.filename());
                                   const fs::path rvi = ws / "input" / "Irondequoit.rvi";
                                   write_text(rvi, read_text(rvi) + "\n:WriteEnsimFormat\n");
                                   if (!beside) return;
                                   fs::create_directories(ws / "obs");
                                   fs::rename(ws / "input" / "IrondequoitObserved.rvt",
                                              ws / "obs" / "IrondequoitObserved.rvt");
                                   const fs::path rvt = ws / "input" / "Irondequoit.rvt";
                                   std::string text = read_text(rvt);
                                   const std::string name = "IrondequoitObserved.rvt";
                                   text.replace(text.find(name), name.size(), "../obs/" + name);
                                   write_text(rvt, text);
                                 })
        .project_id;
  };
  struct Seen {
    Json run, metrics, roles;
  };
  auto run_and_read = [&](const std::string& id) {
    auto started = api.post_json("/api/execution", {{"project_id", id}});
    EXPECT_EQ(started.status, 200) << started.body;
    Seen seen{finished_run(api, started.json()["execution_id"]), api.get("/api/results/" + id + "/metrics").json(),
              Json::array()};
    for (const auto& s : api.get("/api/results/" + id + "/hydrographs").json()) seen.roles.push_back(s["role"]);
    return seen;
  };
  const Seen inside = run_and_read(project("ensim-inside", false));
  const Seen beside = run_and_read(project("ensim-beside", true));
  for (const Seen* seen : {&inside, &beside}) {
    ASSERT_EQ(seen->run["status"], "completed") << seen->run.dump();
    EXPECT_EQ(seen->roles, Json::parse(R"(["forcing","simulated","observed"])"));
    ASSERT_TRUE(seen->metrics["nash_sutcliffe"].is_number()) << seen->metrics.dump().substr(0, 300);
    EXPECT_EQ(seen->run["nse"], seen->metrics["nash_sutcliffe"]);
  }
  EXPECT_EQ(beside.metrics["nash_sutcliffe"], inside.metrics["nash_sutcliffe"]);
  EXPECT_EQ(beside.run["metrics"], inside.run["metrics"]);
  drain_runs(api);
}

TEST(ResultsApi, AnEnsimTableJustWrittenIsReadByItsBytesWithItsModelsFacts) {
  // A .tb0 written just now, whose time cannot yet tell a later write: the
  // second request finds its series and its answer by the file's bytes and
  // builds nothing; new bytes in place, or other observations in the model,
  // give the answer a cold read gives them.
  ApiHarness api;
  TempDir ws;
  const fs::path data = source_dir() / "tests/data/tb0/salmon";
  fs::copy_file(data / "raven-gr4j-salmon.rvh", ws / "raven-gr4j-salmon.rvh");
  const std::string observations = read_text(data / "raven-gr4j-salmon.rvt");
  write_text(ws / "raven-gr4j-salmon.rvt", observations);
  write_text(ws / "raven-gr4j-salmon.rvi", ":StartDate 1954-01-01 00:00:00\n:Duration 7\n");
  const std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  const fs::path file = ws / "output" / "Hydrographs.tb0";
  const std::string table = read_text(data / "Hydrographs.tb0");
  auto get = [&] {
    auto r = api.get("/api/results/" + id + "/hydrographs");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  };
  auto cold = [&] {
    const results::HydrographModel model = results::HydrographModel::read(ws.path(), "raven-gr4j-salmon", ws.path());
    return results::series_list_json_text(results::parse_tb0(read_text(file), "Hydrographs.tb0", &model));
  };
  write_text(file, table);
  const auto built = results::hydrograph_answers_built();
  const std::string first = get();
  EXPECT_EQ(get(), first);
  EXPECT_EQ(results::hydrograph_answers_built(), built + 1);
  EXPECT_EQ(first, cold());
  EXPECT_NE(first.find("\"gr4j-salmon (observed) [m3/s]\""), std::string::npos);

  struct Change {
    const char* label;
    fs::path path;
    std::string from, to;
  } changes[] = {
      {"the table rewritten in place", file, "0.559366", "0.559367"},
      {"other observations in the model", ws / "raven-gr4j-salmon.rvt", "5.66", "6.66"},
  };
  std::string before = first;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.label);
    std::string text = read_text(c.path);
    text.replace(text.find(c.from), c.from.size(), c.to);
    write_text(c.path, text);
    const std::string now = get();
    EXPECT_NE(now, before);
    EXPECT_EQ(now, cold());
    EXPECT_EQ(get(), now);
    before = now;
  }
}

TEST(ResultsApi, ReadingResultsAndRunLogsCreatesNoFolder) {
  // A project that has never run: no output folder, no run logs.
  QM_NEEDS_SHARED();
  auto harness = standin_api();
  ApiHarness& api = *harness;
  const CopiedModel model = copy_model_as_project(api, "Irondequoit", "never-run");
  const fs::path& ws = model.dir;
  const std::string& id = model.project_id;
  auto folders = [&] {
    std::vector<fs::path> out;
    for (const fs::path& root : {ws, api.data_dir()})
      for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto before = folders();
  for (const char* tail : {"/hydrographs", "/metrics", "/evaluation-periods", "/files", "/files/Hydrographs.csv",
                           "/integrity", "/diagnostics", "/run-history", "/water-balance", "/flow-duration",
                           "/residuals", "/monthly-bias", "/series-catalog"}) {
    auto r = api.get("/api/results/" + id + tail);
    EXPECT_LT(r.status, 500) << tail << ": " << r.body;
    EXPECT_EQ(folders(), before) << tail;
  }
  for (const std::string& path : {"/api/diagnostics/" + id, "/api/diagnostics/health-check/" + id,
                                  "/api/projects/" + id + "/analysis-series", "/api/execution/project/" + id}) {
    auto r = api.get(path);
    EXPECT_LT(r.status, 500) << path << ": " << r.body;
    EXPECT_EQ(folders(), before) << path;
  }
  EXPECT_FALSE(fs::exists(ws / "output"));

  // A run cancelled while it waited for the project's first run has no log;
  // reading its log makes no folder.
  write_text(ws / raven_standin::kControlFile, R"({"delay_ms":5000})");
  auto first = api.post_json("/api/execution", {{"project_id", id}});
  auto second = api.post_json("/api/execution", {{"project_id", id}});
  ASSERT_EQ(second.status, 200) << second.body;
  std::string waiting = second.json()["execution_id"];
  api.post_json("/api/execution/" + waiting + "/cancel", Json::object());
  ASSERT_EQ(finished_run(api, waiting)["status"], "cancelled");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the linger
  before = folders();
  auto logs = api.get("/api/execution/" + waiting + "/logs");
  EXPECT_EQ(logs.status, 200) << logs.body;
  EXPECT_EQ(folders(), before);
  api.post_json("/api/execution/" + first.json()["execution_id"].get<std::string>() + "/cancel", Json::object());
  drain_runs(api);
}

namespace {

// A WatershedStorage.csv of `rows` daily rows whose every figure is known
// in closed form: row i has Soil Water[0] = 100 + i/2, Snow = 10, Cum.
// Inputs = 2i, Cum. Outflow = 1.5i, Cum. Losses = i/2, MB Error =
// ((37i mod 101) - 50) / 1000, and rainfall missing ("---") in row 0.
std::string closed_form_storage(int rows) {
  std::string out =
      "time [d],date,hour,rainfall [mm/day],Soil Water[0] [mm],Snow [mm],Cum. Inputs [mm],Cum. Outflow [mm],"
      "Cum. Losses to Atmosphere [mm],MB Error [mm]\r\n";
  for (int i = 0; i < rows; ++i) {
    const int day = i % 28 + 1, month = i / 28 % 12 + 1, year = 2000 + i / 336;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d,%04d-%02d-%02d,00:00:00.00,%s,%g,10,%d,%g,%g,%g\r\n", i, year, month, day,
                  i == 0 ? "---" : "1.5", 100 + i / 2.0, 2 * i, 1.5 * i, i / 2.0, ((37 * i) % 101 - 50) / 1000.0);
    out += buf;
  }
  return out;
}

double mb_error(int i) { return ((37 * i) % 101 - 50) / 1000.0; }

}  // namespace

// A long file's whole answer is written on several threads, each list in
// stretches of rows: the lists are still the reader's own series (nulls in
// place, a short row's missing cells among them), whatever the row count.
TEST(ResultsApi, AWaterBalanceOfManyRowsListsEveryValueOfTheReader) {
  ApiHarness api;
  TempDir ws;
  write_text(ws / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 999\n");
  const fs::path file = ws / "output" / "WatershedStorage.csv";
  const std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  for (int n : {30000, 30001, 30003}) {
    SCOPED_TRACE(n);
    std::string text = closed_form_storage(n);
    // A short row at the end and one near a quarter of the rows.
    text.insert(text.find("\r\n" + std::to_string(n / 4) + ",") + 2, "7,2000-01-01,00:00:00.00,1.5,3\r\n");
    text += "8,2000-01-02,00:00:00.00,,4\r\n";
    write_text(file, text);
    auto reply = api.get("/api/results/" + id + "/water-balance");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = reply.json();
    EXPECT_EQ(json::dump(answer), reply.body);
    const Json series = results::series_list_to_json(results::read_hydrograph_csv(file));
    ASSERT_EQ(series.size(), 7u);
    EXPECT_EQ(answer["timestamps"], series[0]["timestamps"]);
    EXPECT_EQ(answer["timestamps"].size(), static_cast<std::size_t>(n + 2));
    for (const Json& s : series)
      EXPECT_EQ(answer["components"][s["variable"].get<std::string>()]["values"], s["values"]) << s["variable"];
    EXPECT_TRUE(answer["components"]["Snow [mm]"]["values"].back().is_null());
  }
}

TEST(ResultsApi, WaterBalanceFiguresComeFromEveryRowAndTheChartGetsEachPixelsExtremes) {
  constexpr int n = 1000;
  ApiHarness api;
  TempDir ws;
  write_text(ws / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 999\n");
  write_text(ws / "output" / "WatershedStorage.csv", closed_form_storage(n));
  const std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  const std::string url = "/api/results/" + id + "/water-balance";

  auto full_reply = api.get(url);
  ASSERT_EQ(full_reply.status, 200) << full_reply.body;

  Json full = full_reply.json();
  // The text is the compact form of its own values (the form every answer takes).
  EXPECT_EQ(json::dump(full), full_reply.body);
  ASSERT_EQ(full["timestamps"].size(), static_cast<std::size_t>(n));
  // Closed forms over rows 0..999.
  const Json& closure = full["closure"];
  EXPECT_DOUBLE_EQ(closure["cum_inputs_final"].get<double>(), 2.0 * (n - 1));
  EXPECT_DOUBLE_EQ(closure["cum_outflow_final"].get<double>(), 1.5 * (n - 1));
  EXPECT_DOUBLE_EQ(closure["cum_losses_final"].get<double>(), 0.5 * (n - 1));
  EXPECT_DOUBLE_EQ(closure["storage_initial"].get<double>(), 110.0);  // soil 100 + snow 10
  EXPECT_DOUBLE_EQ(closure["storage_final"].get<double>(), 110.0 + 0.5 * (n - 1));
  EXPECT_DOUBLE_EQ(closure["storage_delta"].get<double>(), 0.5 * (n - 1));
  EXPECT_DOUBLE_EQ(closure["mb_error_final"].get<double>(), mb_error(n - 1));
  const Json& soil = full["components"]["Soil Water[0] [mm]"];
  EXPECT_DOUBLE_EQ(soil["mean"].get<double>(), 100 + 0.25 * (n - 1));
  EXPECT_DOUBLE_EQ(soil["min"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(soil["max"].get<double>(), 100 + 0.5 * (n - 1));
  const Json& rain = full["components"]["rainfall [mm/day]"];
  EXPECT_TRUE(rain["values"][0].is_null());
  EXPECT_DOUBLE_EQ(rain["mean"].get<double>(), 1.5);  // over the 999 present rows
  // 37i mod 101 takes every residue over 1000 rows: -0.05 .. 0.05.
  EXPECT_DOUBLE_EQ(full["components"]["MB Error [mm]"]["min"].get<double>(), -0.05);
  EXPECT_DOUBLE_EQ(full["components"]["MB Error [mm]"]["max"].get<double>(), 0.05);

  // Ten pixels: ten stretches of 100 rows, each sending its first row and
  // the rows of its lowest and highest MB error, and the last row.
  auto thin_reply = api.get(url + "?width=10");
  ASSERT_EQ(thin_reply.status, 200) << thin_reply.body;

  Json thin = thin_reply.json();
  EXPECT_EQ(thin["closure"], closure);
  std::vector<std::size_t> expected;
  for (int start = 0; start < n; start += 100) {
    int lo = start, hi = start;
    for (int i = start; i < start + 100; ++i) {
      if (mb_error(i) < mb_error(lo)) lo = i;
      if (mb_error(i) > mb_error(hi)) hi = i;
    }
    for (int i : {start, lo, hi}) expected.push_back(static_cast<std::size_t>(i));
  }
  expected.push_back(n - 1);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  ASSERT_EQ(thin["timestamps"].size(), expected.size());
  for (auto it = full["components"].begin(); it != full["components"].end(); ++it) {
    const std::string name = it.key();
    const Json& component = it.value();
    const Json& c = thin["components"][name];
    for (const char* figure : {"final", "min", "max", "mean"})
      EXPECT_EQ(c[figure], component[figure]) << name << figure;
    ASSERT_EQ(c["values"].size(), expected.size()) << name;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(c["values"][k], component["values"][expected[k]]) << name << " row " << expected[k];
      EXPECT_EQ(thin["timestamps"][k], full["timestamps"][expected[k]]);
    }
  }
  // Wider than the rows: every row.
  EXPECT_EQ(api.get(url + "?width=5000").json(), full);

  // The report's reading gives the same closure.
  EXPECT_EQ(results::to_json(results::water_balance_summary(locate_model(*api.state().projects, id)))["closure"],
            closure);

  for (const char* bad : {"?width=0", "?width=-3", "?width=20001", "?width=wide"}) {
    auto r = api.get(url + bad);
    EXPECT_EQ(r.status, 400) << bad << ": " << r.body;
    EXPECT_FALSE(r.body.empty()) << bad;
  }

  // No storage output: the message, at any width.
  fs::remove(ws / "output" / "WatershedStorage.csv");
  for (const char* tail : {"", "?width=10"}) {
    Json none = api.get(url + tail).json();
    EXPECT_EQ(none["message"], "No watershed water-balance output was found.");
    EXPECT_TRUE(none["closure"].is_null());
  }
}

// The closure keeps the order its terms were found in: a term found again
// keeps its place and takes the later column's value, and without a Cum.
// Losses column the atmosphere's total stands for the losses, last. By hand
// from the file's last row: total 121, second MB Error 0.125, atmosphere 4,
// store 100 -> 101.5.
TEST(ResultsApi, WaterBalanceClosureKeepsTheOrderItsTermsWereFoundIn) {
  ApiHarness api;
  TempDir ws;
  write_text(ws / "m.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 1\n");
  write_text(ws / "output" / "WatershedStorage.csv",
             "time [d],date,hour,Total [mm],MB Error [mm],Atmosphere [mm],Soil Water[0] [mm],MB Error [mm]\r\n"
             "0,2000-01-01,00:00:00.00,120,0.5,3,100,0.25\r\n"
             "1,2000-01-02,00:00:00.00,121,0.75,4,101.5,0.125\r\n");
  const std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  const std::string expected =
      R"({"raven_total_final":121.0,"mb_error_final":0.125,"cum_atmosphere_final":4.0,"storage_initial":100.0,)"
      R"("storage_final":101.5,"storage_delta":1.5,"cum_losses_final":4.0})";
  auto r = api.get("/api/results/" + id + "/water-balance");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::dump(r.json()["closure"]), expected);

  const results::WaterBalanceSummary summary = results::water_balance_summary(locate_model(*api.state().projects, id));
  ASSERT_TRUE(summary.output_found);
  ASSERT_TRUE(summary.closure);
  EXPECT_EQ(json::dump(results::to_json(summary)), R"({"closure":)" + expected + "}");
  EXPECT_EQ(summary.closure->term("cum_losses_final"), 4.0);
  EXPECT_EQ(summary.closure->term("cum_inputs_final"), std::nullopt);
}

TEST(ResultsApi, TheAnswersOfARunAreBuiltAsItEndsAndMatchAColdRead) {
  // A run that ends well: its hydrographs and water balance answers are
  // built as it ends and kept by the files' stamps before they settle, so
  // the first request after it builds nothing; the texts are those read
  // cold. A second run drops them as it moves the files aside.
  QM_NEEDS_SHARED();
  auto harness = standin_api();
  ApiHarness& api = *harness;
  TempDir ws;
  copy_fixture("raven/models/Irondequoit", ws.path());
  for (auto& e : fs::recursive_directory_iterator(ws.path()))
    fs::permissions(e.path(), fs::perms::owner_write | fs::perms::owner_read, fs::perm_options::add);
  std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  const ModelLocation loc = locate_model(*api.state().projects, id);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto started = api.post_json("/api/execution", {{"project_id", id}});
    ASSERT_EQ(started.status, 200) << started.body;
    Json run = finished_run(api, started.json()["execution_id"]);
    ASSERT_EQ(run["status"], "completed") << run.dump();
    auto found = results::find_hydrograph_file(loc.output_dir);
    ASSERT_TRUE(found);
    const fs::path file = *found;
    auto stamp = files::file_stamp(file);
    ASSERT_TRUE(stamp);
    results::detail::join_run_warm_up(loc.output_dir);
    // Kept by the stamp the run left, settled or not.
    EXPECT_NE(results::detail::kept_series_files().find(file, "hydrographs", *stamp), nullptr);

    const auto built = results::hydrograph_answers_built();
    auto first = api.get("/api/results/" + id + "/hydrographs");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(results::hydrograph_answers_built(), built);
    auto balance = api.get("/api/results/" + id + "/water-balance");
    ASSERT_EQ(balance.status, 200) << balance.body;
    ASSERT_EQ(files::file_stamp(file), stamp);

    // The same texts read cold.
    EXPECT_EQ(first.body, results::series_list_json_text(results::read_hydrograph_csv(file)));
    results::forget_run_answers(loc.output_dir);
    EXPECT_EQ(results::detail::kept_series_files().find(file, "hydrographs", *stamp), nullptr);
    EXPECT_EQ(first.body, *results::project_hydrographs_answer(loc));
    EXPECT_EQ(results::hydrograph_answers_built(), built + 1);
    EXPECT_EQ(balance.body, results::water_balance_json_text(loc));
    EXPECT_NE(balance.body.find("\"closure\""), std::string::npos);
  }
  drain_runs(api);
}
