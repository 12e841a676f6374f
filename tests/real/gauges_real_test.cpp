// A model of two gauged subbasins run by the real Raven 4.12, scored per
// gauge against Raven's own Diagnostics.csv: the run history's KGE of each
// gauge, and the scenario comparison's scores at the gauge chosen. The
// model is Irondequoit with an outlet subbasin below it whose observations
// are Irondequoit's times 1.6, so that the two gauges score differently.
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "real_raven_support.hpp"
#include "services/project_store.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace test::real;

fs::path two_gauge_model(const std::string& name) {
  const fs::path dir = copy_model("Irondequoit", name);
  edit_file(dir / "Irondequoit.rvh", "            1,   Irondequoit,            -1,",
            "            1,   Irondequoit,             2,");
  edit_file(dir / "Irondequoit.rvh", ":EndSubBasins",
            "            2,        Outlet,            -1,   NONE,       _AUTO,     1\r\n:EndSubBasins");
  edit_file(dir / "Irondequoit.rvh", ":EndHRUs",
            "  2, 200.0, 172, 43.0, -81.0, 2, LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0, 0\r\n:EndHRUs");
  // The outlet's observations: Irondequoit's, times 1.6.
  std::string observed;
  const std::string original = test::read_text(dir / "IrondequoitObserved.rvt");
  for (auto line : text::split_lines(original)) {
    const std::string l(text::trim_white_space(line));
    char* end = nullptr;
    const double v = std::strtod(l.c_str(), &end);
    if (!l.empty() && end == l.c_str() + l.size()) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.4f", v * 1.6);
      observed += std::string(buf) + "\n";
    } else {
      observed += l + "\n";
    }
  }
  const std::string first = ":ObservationData HYDROGRAPH 1";
  const auto at = observed.find(first);
  EXPECT_NE(at, std::string::npos);
  observed.replace(at, first.size(), ":ObservationData HYDROGRAPH 2");
  test::write_text(dir / "Outlet_obs.rvt", observed);
  test::write_text(dir / "Irondequoit.rvt",
                   test::read_text(dir / "Irondequoit.rvt") + "\r\n:RedirectToFile Outlet_obs.rvt\r\n");
  // Raven asks a model of several subbasins for its mean annual runoff.
  test::write_text(dir / "Irondequoit.rvp", test::read_text(dir / "Irondequoit.rvp") + "\r\n:AvgAnnualRunoff 300\r\n");
  test::write_text(dir / "Irondequoit.rvi", test::read_text(dir / "Irondequoit.rvi") +
                                                "\r\n:EvaluationMetrics NASH_SUTCLIFFE RMSE KLING_GUPTA\r\n");
  return dir;
}

// Raven's DIAG_ columns by gauge: "1" for HYDROGRAPH_ALL[1], and so on.
std::map<std::string, std::map<std::string, double>> diagnostics_by_gauge(const fs::path& file) {
  std::map<std::string, std::map<std::string, double>> out;
  for (auto& [series, values] : diagnostics_by_series(file))
    if (series.starts_with("HYDROGRAPH_ALL[")) out[series.substr(15, series.size() - 16)] = std::move(values);
  return out;
}

TEST(GaugesWithRealRaven, EachGaugeScoresAsRavensDiagnostics) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = two_gauge_model("two-gauges");
  const std::string project = open_folder(dir);
  const Json run = run_to_end(project);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump();
  const auto diagnostics = file_ending(output_dir(project), "Diagnostics.csv");
  ASSERT_TRUE(diagnostics) << "Raven wrote no Diagnostics.csv";
  const auto raven = diagnostics_by_gauge(*diagnostics);
  ASSERT_EQ(raven.size(), 2u);
  // The two gauges differ, so a score of the wrong gauge shows.
  ASSERT_GT(std::fabs(raven.at("1").at("DIAG_RMSE") - raven.at("2").at("DIAG_RMSE")), 0.1);

  // The run history: the KGE of each gauge.
  const Json history = api().get("/api/results/" + project + "/run-history").json();
  ASSERT_EQ(history["runs"].size(), 1u) << history.dump();
  const Json& pairs = history["runs"][0]["pair_kge"];
  ASSERT_EQ(pairs.size(), 2u) << pairs.dump();
  for (const auto& p : pairs) {
    const std::string gauge = p["subbasin_id"];
    ASSERT_TRUE(raven.count(gauge)) << p.dump();
    expect_raven_value(p["kge"].get<double>(), raven.at(gauge).at("DIAG_KLING_GUPTA"), "KGE of gauge " + gauge);
  }

  // A scenario whose run is this run: its comparison at each gauge scores that gauge.
  const std::string scenario = scenario_of_last_run(project);
  for (const auto& [gauge, name] : {std::pair{"1", "Irondequoit"}, std::pair{"2", "Outlet"}}) {
    SCOPED_TRACE(name);
    auto r = api().request("POST", "/api/scenarios/compare?scenario_ids[]=" + scenario +
                                       "&metrics[]=NSE&metrics[]=RMSE&metrics[]=KGE&gauge=" + name);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json answer = r.json();
    EXPECT_EQ(answer["gauge"], name);
    const Json& metrics = answer["scenarios"][0]["metrics"];
    ASSERT_TRUE(metrics["NSE"].is_number()) << answer.dump().substr(0, 500);
    expect_raven_value(metrics["NSE"].get<double>(), raven.at(gauge).at("DIAG_NASH_SUTCLIFFE"), "NSE");
    expect_raven_value(metrics["RMSE"].get<double>(), raven.at(gauge).at("DIAG_RMSE"), "RMSE");
    expect_raven_value(metrics["KGE"].get<double>(), raven.at(gauge).at("DIAG_KLING_GUPTA"), "KGE");
    EXPECT_EQ(answer["best_performers"]["RMSE"]["value"], metrics["RMSE"]);
  }
}

}  // namespace
}  // namespace qm
