// A wide model whose gauges are observed in several files, run with the real
// Raven 4.12: 240 gauged subbasins made from Irondequoit (one HRU each, of
// its own area), one subbasin observed in two files that each have
// :ObservationWeights of their own, another observed once, the files read in
// an order that is neither the subbasins' nor the columns'. Each pair is
// scored as Raven scores the file it came from (its Diagnostics.csv row) and
// named as the series it is.
#include <cmath>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "real_raven_support.hpp"

namespace qm {
namespace repeated_gauges_real {
namespace {

namespace fs = std::filesystem;
using namespace test::real;

constexpr int k_subbasins = 240;

double metric(const Json& pair, const std::string& name) {
  for (const auto& m : pair["metrics"])
    if (m["name"] == name && m["value"].is_number()) return m["value"].get<double>();
  return NAN;
}

std::string subbasin_name(int id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "Reach_%03d", id);
  return buf;
}

double area_of(int id) { return 0.5 + 0.01 * id; }

// Irondequoit's own flows from 1 January 2000 (m3/s).
std::vector<double> irondequoit_flows(const fs::path& dir) {
  return one_number_lines(test::read_text(dir / "IrondequoitObserved.rvt"));
}

// One observation file: a subbasin's flows from a first day on, scaled.
struct Series {
  std::string file;
  int subbasin;
  int first_day, days;  // day 0 is 2000-01-01
  double scale;
  // The series' weights, or none.
  std::function<double(int)> weight;
};

std::string date_of(int day) {
  static const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 0;
  while (day >= lengths[m]) day -= lengths[m++];
  char buf[40];
  std::snprintf(buf, sizeof buf, "2000-%02d-%02d", m + 1, day + 1);
  return buf;
}

std::string block(const Series& s, const std::vector<double>& flows, bool weights) {
  const std::string kind = weights ? ":ObservationWeights" : ":ObservationData";
  std::string t = kind + " HYDROGRAPH " + std::to_string(s.subbasin) + (weights ? "" : " m3/s") + "\r\n" +
                  date_of(s.first_day) + " 00:00:00 1.0 " + std::to_string(s.days) + "\r\n";
  char buf[32];
  for (int i = 0; i < s.days; ++i) {
    const double f = flows[static_cast<std::size_t>(s.first_day + i)];
    if (weights)
      std::snprintf(buf, sizeof buf, "%g\r\n", s.weight(i));
    else
      std::snprintf(buf, sizeof buf, "%.4f\r\n", f < 0 ? f : f * s.scale * area_of(s.subbasin) / 326.0);
    t += buf;
  }
  return t + (weights ? ":EndObservationWeights\r\n" : ":EndObservationData\r\n");
}

// Irondequoit cut into k_subbasins gauged subbasins, each of one HRU.
fs::path wide_model(const std::string& name) {
  const fs::path dir = copy_model("Irondequoit", name);
  std::string rvh =
      ":SubBasins\r\n  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED\r\n"
      "  :Units, none, none, none, km, none\r\n";
  for (int id = 1; id <= k_subbasins; ++id)
    rvh += "  " + std::to_string(id) + ", " + subbasin_name(id) + ", -1, NONE, _AUTO, 1\r\n";
  rvh +=
      ":EndSubBasins\r\n:HRUs\r\n  :Attributes, AREA, ELEVATION, LATITUDE, LONGITUDE, BASIN_ID, LAND_USE_CLASS, "
      "VEG_CLASS, SOIL_PROFILE, AQUIFER_PROFILE, TERRAIN_CLASS, SLOPE, ASPECT\r\n"
      "  :Units, km2, m, deg, deg, none, none, none, none, none, none, deg, deg\r\n";
  char buf[64];
  for (int id = 1; id <= k_subbasins; ++id) {
    std::snprintf(buf, sizeof buf, "%.2f", area_of(id));
    rvh += "  " + std::to_string(id) + ", " + buf + ", 172, 43.0, -81.0, " + std::to_string(id) +
           ", LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0, 0\r\n";
  }
  test::write_text(dir / "Irondequoit.rvh", rvh + ":EndHRUs\r\n");
  test::write_text(dir / "Irondequoit.rvp", test::read_text(dir / "Irondequoit.rvp") + "\r\n:AvgAnnualRunoff 300\r\n");
  edit_file(dir / "Irondequoit.rvi", ":BenchmarkingMode",
            ":BenchmarkingMode\r\n:EvaluationMetrics NASH_SUTCLIFFE RMSE KLING_GUPTA");
  return dir;
}

TEST(RepeatedGaugesWithRealRaven, EachFileOfAWideModelScoresAndIsNamedAsRaven) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = wide_model("wide-repeated-gauges");
  const std::vector<double> flows = irondequoit_flows(dir);
  ASSERT_GT(flows.size(), 400u);

  // Reach_173 is observed twice: over the whole year, and (another record,
  // 1.3 times as much) from 1 March for 200 days; Reach_012, before it in
  // the table, once. The files are read 173's first, 12's, 173's second.
  // Each of 173's files has weights of its own count, which is how Raven
  // pairs them; the weights are read after the observations, the second
  // file's first.
  const std::vector<Series> series = {
      {"whole year.rvt", 173, 0, 367, 1.0, [](int i) { return i % 9 == 4 || (i > 150 && i < 200) ? 0.0 : 1.0; }},
      {"reach 12.rvt", 12, 0, 367, 0.8, nullptr},
      {"spring on.rvt", 173, 60, 200, 1.3,
       [](int i) {
         if (i < 40) return 0.0;
         if (i >= 100 && i < 130) return 2.0;
         return i % 5 == 1 ? 0.5 : 1.0;
       }},
  };
  fs::create_directories(dir / "obs");
  edit_file(dir / "Irondequoit.rvt", ":RedirectToFile IrondequoitObserved.rvt", "");
  std::string links;
  for (const Series& s : series) {
    test::write_text(dir / "obs" / s.file, block(s, flows, false));
    links += ":RedirectToFile obs/" + s.file + "\r\n";
  }
  test::write_text(dir / "obs" / "weights.rvt", block(series[2], flows, true) + block(series[0], flows, true));
  test::write_text(dir / "Irondequoit.rvt",
                   test::read_text(dir / "Irondequoit.rvt") + "\r\n" + links + ":RedirectToFile obs/weights.rvt\r\n");

  const std::string project = open_folder(dir);
  const Json run = run_to_end(project);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump().substr(0, 800);
  const auto file = file_ending(output_dir(project), "Diagnostics.csv");
  ASSERT_TRUE(file) << "Raven scored no gauge";
  const auto rows = diagnostics_rows(*file);
  ASSERT_EQ(rows.size(), 3u) << test::read_text(*file);

  // Raven's columns: a flow for every subbasin, the observed ones beside
  // their subbasin's in the table's order, 173's two alike.
  const std::string csv = test::read_text(output_dir(project) / "run1_Hydrographs.csv");
  const std::string header(csv.substr(0, csv.find('\n')));
  EXPECT_NE(header.find(",Reach_173 (observed) [m3/s],Reach_173 (observed) [m3/s]"), std::string::npos);

  const Json metrics = api().get("/api/results/" + project + "/metrics").json();
  ASSERT_EQ(metrics["pair_metrics"].size(), 3u) << metrics.dump().substr(0, 800);
  // Our pairs in the columns' order: 12, 173, 173 #2; Raven's rows in the
  // order it read the files.
  struct Want {
    std::size_t row;
    std::string subbasin, observed_label;
  };
  const std::vector<Want> wants = {
      {1, "12", "Reach_012 (observed) [m3/s]"},
      {0, "173", "Reach_173 (observed) [m3/s]"},
      {2, "173", "Reach_173 (observed #2) [m3/s]"},
  };
  for (std::size_t k = 0; k < wants.size(); ++k) {
    const Want& w = wants[k];
    const Series& s = series[w.row];
    SCOPED_TRACE(s.file);
    const DiagnosticsRow& row = rows[w.row];
    EXPECT_EQ(row.series, "HYDROGRAPH_ALL[" + w.subbasin + "]");
    EXPECT_EQ(fs::path(row.file).filename().string(), s.file);
    const Json& pair = metrics["pair_metrics"][k];
    EXPECT_EQ(pair["subbasin_id"], w.subbasin);
    EXPECT_EQ(pair["observed_label"], w.observed_label);
    EXPECT_EQ(pair["simulated_column"], subbasin_name(std::stoi(w.subbasin)) + " [m3/s]");
    // The rows Raven scores: it moves each observation a step later and
    // holds the last one a step more (rows first_day + 1 to first_day +
    // days + 1 of the run's 366), and weighs each row by the weight listed
    // for its own time: the last weight on the row after the series, its
    // blank (-1.2345, not zero) on the row after that.
    std::size_t pairs = 0;
    for (int j = 1; j <= s.days + 1 && s.first_day + j <= 366; ++j) {
      const double weight = !s.weight ? 1.0 : j < s.days ? s.weight(j) : j == s.days ? s.weight(j - 1) : -1.2345;
      if (weight != 0 && flows[static_cast<std::size_t>(s.first_day + std::min(j, s.days) - 1)] >= 0) ++pairs;
    }
    EXPECT_EQ(pair["aligned_count"], pairs);
    expect_raven_value(metric(pair, "NSE"), row.values.at("DIAG_NASH_SUTCLIFFE"), "NSE");
    expect_raven_value(metric(pair, "RMSE"), row.values.at("DIAG_RMSE"), "RMSE");
    expect_raven_value(metric(pair, "KGE"), row.values.at("DIAG_KLING_GUPTA"), "KGE");
  }
  // The two files of 173 score apart, so that a score of the other shows.
  EXPECT_GT(std::fabs(rows[0].values.at("DIAG_NASH_SUTCLIFFE") - rows[2].values.at("DIAG_NASH_SUTCLIFFE")), 0.01);
  // The run's history scores each pair as Raven does, in the same order.
  const Json history = api().get("/api/results/" + project + "/run-history").json();
  ASSERT_EQ(history["runs"].size(), 1u);
  const Json& kge = history["runs"][0]["pair_kge"];
  ASSERT_EQ(kge.size(), wants.size()) << history.dump().substr(0, 800);
  for (std::size_t k = 0; k < wants.size(); ++k) {
    EXPECT_EQ(kge[k]["subbasin_id"], wants[k].subbasin);
    expect_raven_value(kge[k]["kge"].get<double>(), rows[wants[k].row].values.at("DIAG_KLING_GUPTA"),
                       "run history KGE of " + wants[k].observed_label);
  }
  // The series of the page: 173's second observed series under its own name,
  // paired with 173's flow on the rows its weights keep.
  const Json catalogue = api().get("/api/results/" + project + "/series-catalog").json();
  const Json* second = nullptr;
  for (const auto& p : catalogue["pairs"])
    if (p["label"] == "Reach_173 (observed #2) [m3/s] vs Reach_173 [m3/s]") second = &p;
  ASSERT_NE(second, nullptr) << catalogue.dump().substr(0, 400);
  EXPECT_EQ((*second)["aligned_count"], metrics["pair_metrics"][2]["aligned_count"]);
}

}  // namespace
}  // namespace repeated_gauges_real
}  // namespace qm
