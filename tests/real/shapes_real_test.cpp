// Shapes a modeller brings that the shared models do not have, run through
// the API with the real Raven 4.12 and checked against what Raven wrote:
// long and CJK project names, several weighted gauges with the one scored
// not first (also read from Raven's EnSim table over runs), observations of
// every line end and place, ten years on an hourly step, forcing in an
// EnSim .tb0, and forcing behind a link to a folder inside or outside the
// project.
// The model variants are in tests/data/shapes/ (see its README).
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "real_raven_support.hpp"
#include "services/project_store.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace test::real;

// Lays tests/data/shapes/<shape> over a model copy.
void lay_shape(const std::string& shape, const fs::path& dir) {
  const fs::path from = test::source_dir() / "tests" / "data" / "shapes" / shape;
  for (const auto& e : fs::recursive_directory_iterator(from))
    if (e.is_regular_file()) {
      const fs::path to = dir / fs::relative(e.path(), from);
      fs::create_directories(to.parent_path());
      fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
    }
}

// Replaces the value of a one-value command line of a model file.
void set_command(const fs::path& file, const std::string& command, const std::string& value) {
  std::string text = test::read_text(file);
  const auto at = text.find(command);
  ASSERT_NE(at, std::string::npos) << command;
  const auto end = text.find_first_of("\r\n", at);
  text.replace(at, end - at, command + " " + value);
  test::write_text(file, text);
}

const Json* pair_of_subbasin(const Json& metrics, const std::string& id) {
  for (const auto& p : metrics["pair_metrics"])
    if (p["subbasin_id"] == id) return &p;
  return nullptr;
}

double metric_value(const Json& list, const std::string& name) {
  for (const auto& m : list)
    if (m["name"] == name && m["value"].is_number()) return m["value"].get<double>();
  return NAN;
}

// A pair's NSE and RMSE, and its KGE when asked, as Raven's diagnostics row
// for the same gauge gives them.
template <class Row>
void expect_scores_as_raven(const Json& pair, const Row& diag, bool with_kge) {
  expect_raven_value(metric_value(pair["metrics"], "NSE"), diag.at("DIAG_NASH_SUTCLIFFE"), "NSE");
  expect_raven_value(metric_value(pair["metrics"], "RMSE"), diag.at("DIAG_RMSE"), "RMSE");
  if (with_kge) expect_raven_value(metric_value(pair["metrics"], "KGE"), diag.at("DIAG_KLING_GUPTA"), "KGE");
}

// --- Several weighted gauges, the one scored not first -------------------------

TEST(ShapesWithRealRaven, WeightedGaugesScoreEachAsRaven) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = copy_model("Irondequoit", "three-weighted-gauges");
  lay_shape("three-weighted-gauges", dir);
  test::write_text(dir / "Irondequoit.rvp", test::read_text(dir / "Irondequoit.rvp") + "\r\n:AvgAnnualRunoff 300\r\n");
  edit_file(dir / "Irondequoit.rvi", ":BenchmarkingMode",
            ":BenchmarkingMode\r\n:EvaluationMetrics NASH_SUTCLIFFE RMSE KLING_GUPTA\r\n"
            ":EvaluationPeriod SUMMER 2000-06-01 2000-09-30");

  // Observations: Irondequoit's own flows scaled for each gauge, in the
  // order Outlet, West, East; weights in another order, of their own shape.
  const std::vector<double> flows = one_number_lines(test::read_text(dir / "IrondequoitObserved.rvt"));
  ASSERT_EQ(flows.size(), 4749u);
  struct Gauge {
    std::string id;
    double scale;
    std::function<double(std::size_t)> weight;
  };
  const std::vector<Gauge> gauges = {
      {"3", 1.6, [](std::size_t i) { return i % 11 == 3 ? 0.0 : 1.0; }},
      {"1", 0.55, [](std::size_t i) { return i < 60 ? 0.0 : 1.0; }},
      // East: zeros every 7th day and over a spring, halves in summer, twos in autumn.
      {"2", 0.3,
       [](std::size_t i) {
         if (i % 7 == 2 || (i >= 80 && i < 130)) return 0.0;
         if (i >= 170 && i < 240) return 0.5;
         if (i >= 260 && i < 320) return 2.0;
         return 1.0;
       }},
  };
  const auto block = [&](const char* kind, const Gauge& g, bool weights) {
    std::string t = std::string(kind) + " HYDROGRAPH " + g.id + (weights ? "" : " m3/s") +
                    "\n2000-01-01 00:00:00 1.0 " + std::to_string(flows.size()) + "\n";
    char buf[32];
    for (std::size_t i = 0; i < flows.size(); ++i) {
      if (weights)
        std::snprintf(buf, sizeof buf, "%g\n", g.weight(i));
      else
        std::snprintf(buf, sizeof buf, "%.4f\n", flows[i] < 0 ? flows[i] : flows[i] * g.scale);
      t += buf;
    }
    return t + (weights ? ":EndObservationWeights\n" : ":EndObservationData\n");
  };
  std::string observed, weights;
  for (const Gauge& g : gauges) observed += block(":ObservationData", g, false);
  for (std::size_t k : {2u, 0u, 1u}) weights += block(":ObservationWeights", gauges[k], true);
  fs::create_directories(dir / "obs data");
  test::write_text(dir / "obs data" / "three gauges.rvt", observed);
  test::write_text(dir / "obs data" / "weights.rvt", weights);
  fs::remove(dir / "IrondequoitObserved.rvt");

  const std::string project = open_folder(dir);
  const Json checks = api().post_json("/api/diagnostics/validate", Json{{"project_id", project}}).json();
  EXPECT_EQ(checks["is_valid"], true) << checks.dump();
  const Json run = run_to_end(project);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump();
  const auto file = file_ending(output_dir(project), "Diagnostics.csv");
  ASSERT_TRUE(file) << "Raven wrote no Diagnostics.csv";
  const auto raven = diagnostics_by_series(*file);
  ASSERT_EQ(raven.size(), 6u) << test::read_text(*file);  // ALL and SUMMER of each gauge

  // The pairs Raven scores: the steps of the run (observations 1 to 366;
  // Raven leaves out the initial state's) whose weight is not zero and whose
  // observation is not blank.
  const Json metrics = api().get("/api/results/" + project + "/metrics").json();
  ASSERT_EQ(metrics["pair_metrics"].size(), 3u) << metrics.dump().substr(0, 800);
  for (const Gauge& g : gauges) {
    SCOPED_TRACE("gauge " + g.id);
    std::size_t pairs = 0;
    for (std::size_t i = 1; i <= 366; ++i)
      if (g.weight(i) != 0 && flows[i] >= 0) ++pairs;
    const Json* pair = pair_of_subbasin(metrics, g.id);
    ASSERT_NE(pair, nullptr);
    const auto& diag = raven.at("HYDROGRAPH_ALL[" + g.id + "]");
    EXPECT_EQ((*pair)["aligned_count"], pairs);
    expect_scores_as_raven(*pair, diag, true);
  }
  // Over the period, each gauge as Raven scores it there.
  const Json summer = api().get("/api/results/" + project + "/metrics?period=SUMMER").json();
  for (const Gauge& g : gauges) {
    SCOPED_TRACE("SUMMER, gauge " + g.id);
    const Json* pair = pair_of_subbasin(summer, g.id);
    ASSERT_NE(pair, nullptr) << summer.dump().substr(0, 600);
    const auto& diag = raven.at("HYDROGRAPH_SUMMER[" + g.id + "]");
    expect_scores_as_raven(*pair, diag, true);
  }
  // The run's own record: the first gauge of Raven's Hydrographs.csv, West.
  expect_raven_value(run["metrics"]["NSE"].get<double>(), raven.at("HYDROGRAPH_ALL[1]").at("DIAG_NASH_SUTCLIFFE"),
                     "the run's NSE");
  // The scenario comparison at the gauge the user picks, East: the third series.
  const std::string scenario = scenario_of_last_run(project);
  auto compared = api().request("POST", "/api/scenarios/compare?scenario_ids[]=" + scenario +
                                            "&metrics[]=NSE&metrics[]=RMSE&metrics[]=KGE&gauge=East");
  ASSERT_EQ(compared.status, 200) << compared.body;
  const Json at_east = compared.json()["scenarios"][0]["metrics"];
  const auto& east = raven.at("HYDROGRAPH_ALL[2]");
  ASSERT_TRUE(at_east["NSE"].is_number()) << compared.body.substr(0, 600);
  expect_raven_value(at_east["NSE"].get<double>(), east.at("DIAG_NASH_SUTCLIFFE"), "compared NSE");
  expect_raven_value(at_east["RMSE"].get<double>(), east.at("DIAG_RMSE"), "compared RMSE");
  expect_raven_value(at_east["KGE"].get<double>(), east.at("DIAG_KLING_GUPTA"), "compared KGE");

  // The gauges score differently, so that a score of the wrong one shows.
  EXPECT_GT(std::fabs(raven.at("HYDROGRAPH_ALL[2]").at("DIAG_NASH_SUTCLIFFE") -
                      raven.at("HYDROGRAPH_ALL[3]").at("DIAG_NASH_SUTCLIFFE")),
            0.01);

  // The run history's KGE of each gauge.
  const Json history = api().get("/api/results/" + project + "/run-history").json();
  ASSERT_EQ(history["runs"].size(), 1u);
  for (const auto& p : history["runs"][0]["pair_kge"]) {
    const std::string id = p["subbasin_id"];
    expect_raven_value(p["kge"].get<double>(), raven.at("HYDROGRAPH_ALL[" + id + "]").at("DIAG_KLING_GUPTA"),
                       "run history KGE of " + id);
  }
}

// --- Observations in the shapes users bring them ----------------------------

// Irondequoit's observations laid out as users have them: line ends of
// every kind, tabs and commas around the numbers, blanks, in sub-folders,
// behind "../", through a linked folder, after seventy other redirected
// files. Raven runs each and scores the gauge; we name the station the
// observation line gives, check the model as Raven reads it, and score and
// show the observed flow as Raven does.
TEST(ShapesWithRealRaven, ObservationsInEveryShapeScoreAsRaven) {
  QM_NEEDS_REAL_RAVEN();
  const std::string stem = "Irondequoit", observed = "IrondequoitObserved.rvt";
  const std::string redirect = ":RedirectToFile " + observed;
  // The observation file's lines with LF ends; every 13th value a blank.
  const auto observation_lines = [&](const fs::path& dir) {
    std::vector<std::string> lines;
    std::size_t values = 0;
    const std::string text = test::read_text(dir / observed);
    for (auto line : text::split_lines(text)) {
      std::string l(text::trim_white_space(line));
      if (l.empty()) continue;
      if (std::isdigit(static_cast<unsigned char>(l[0])) && l.find(' ') == std::string::npos && values++ % 13 == 5)
        l = "-1.2345";
      lines.push_back(l);
    }
    return lines;
  };
  const auto joined = [](const std::vector<std::string>& lines, const std::string& end) {
    std::string out;
    for (const auto& l : lines) out += l + end;
    return out;
  };
  // Moves the observations to `to` (relative to the model) and redirects the
  // main .rvt there by `name`.
  const auto move_observations = [&](const fs::path& dir, const std::string& to, const std::string& name,
                                     const fs::path& rvt) {
    const std::string text = joined(observation_lines(dir), "\n");
    fs::remove(dir / observed);
    fs::create_directories((dir / to).parent_path());
    test::write_text(dir / to, text);
    edit_file(rvt, redirect, ":RedirectToFile " + name);
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> lay;
    std::string file;                            // the observations' file as the facts name it
    std::string station = "Irondequoit Outlet";  // the station the facts name
  };
  const std::vector<Case> cases = {
      {"crlf, no final newline, tabs and commas",
       [&](const fs::path& dir) {
         std::vector<std::string> lines = observation_lines(dir);
         const char* const around[] = {"\t", " , ", "\t,", "  ,\t"};
         for (std::size_t i = 0; i < lines.size(); ++i)
           if (lines[i][0] != ':' && i > 1) lines[i] = around[i % 4] + lines[i] + around[(i + 1) % 4];
         lines[0] = ":ObservationData HYDROGRAPH 1 m3/s,\t#\tIrondequoit Outlet \t";
         std::string text = joined(lines, "\r\n");
         text.resize(text.size() - 2);
         test::write_text(dir / observed, text);
       },
       observed},
      {"cr cr lf",
       [&](const fs::path& dir) { test::write_text(dir / observed, joined(observation_lines(dir), "\r\r\n")); },
       observed},
      {"a sub-folder with a space",
       [&](const fs::path& dir) {
         move_observations(dir, "obs data/Irondequoit obs.rvt", "obs data/Irondequoit obs.rvt",
                           dir / "Irondequoit.rvt");
       },
       "obs data/Irondequoit obs.rvt"},
      {"the .rvt in a sub-folder, the observations behind ../",
       [&](const fs::path& dir) {
         fs::create_directories(dir / "timeseries");
         for (const char* f : {"Irondequoit.rvt", "IrondequoitGauge.rvt"}) fs::rename(dir / f, dir / "timeseries" / f);
         test::write_text(dir / "Irondequoit.rvi",
                          test::read_text(dir / "Irondequoit.rvi") + "\n:rvt_Filename timeseries/Irondequoit.rvt\n");
         move_observations(dir, "obs data/Irondequoit obs.rvt", "../obs data/./Irondequoit obs.rvt",
                           dir / "timeseries" / "Irondequoit.rvt");
       },
       "obs data/Irondequoit obs.rvt"},
      {"a linked folder (named by the link, as Raven opens it)",
       [&](const fs::path& dir) {
         move_observations(dir, "real obs/" + observed, "obs/" + observed, dir / "Irondequoit.rvt");
         fs::create_directory_symlink("real obs", dir / "obs");
       },
       "obs/" + observed},
      {"a station named in Windows-1252",
       [&](const fs::path& dir) {
         std::vector<std::string> lines = observation_lines(dir);
         lines[0] =
             ":ObservationData HYDROGRAPH 1 m3/s # Irondequoit Outlet \xE0 l'\xE9"
             "cluse \x96 Penfield";
         test::write_text(dir / observed, joined(lines, "\r\n"));
       },
       observed, "Irondequoit Outlet à l'écluse – Penfield"},
      {"after seventy redirected files",
       [&](const fs::path& dir) {
         std::string redirects;
         for (int i = 0; i < 70; ++i) {
           const std::string piece = "pieces/p" + std::to_string(i) + ".rvt";
           // One of them observes a stage, with a note that names no station.
           test::write_text(dir / piece, i == 5 ? ":ObservationData RESERVOIR_STAGE 1 m # a stage\n"
                                                  "2000-01-01 00:00:00 1.0 1\n1.0\n:EndObservationData\n"
                                                : "# piece " + std::to_string(i) + "\n");
           redirects += ":RedirectToFile " + piece + "\n";
         }
         edit_file(dir / "Irondequoit.rvt", redirect, redirects + redirect);
         test::write_text(dir / observed, joined(observation_lines(dir), "\n"));
       },
       observed},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = copy_model("Irondequoit", "observation-shape-" + std::to_string(k++));
    test::write_text(dir / "Irondequoit.rvi",
                     test::read_text(dir / "Irondequoit.rvi") + "\n:EvaluationMetrics NASH_SUTCLIFFE RMSE\n");
    c.lay(dir);
    // Raven alone, in the same folder.
    ASSERT_TRUE(test::run_real_raven(dir, stem, dir / "raven_alone"));
    const auto raven_file = file_ending(dir / "raven_alone", "Diagnostics.csv");
    ASSERT_TRUE(raven_file) << "Raven scored no gauge: " << test::read_text(dir / "raven_alone" / "Raven_errors.txt");
    const auto raven = diagnostics_by_series(*raven_file)["HYDROGRAPH_ALL[1]"];
    const auto raven_csv = file_ending(dir / "raven_alone", "Hydrographs.csv");
    ASSERT_TRUE(raven_csv);
    std::size_t raven_observed = 0;
    {
      const std::string csv = test::read_text(*raven_csv);
      const auto lines = text::split_lines(csv);
      const auto header = csv_fields(lines[0]);
      const auto col = std::find(header.begin(), header.end(), "Irondequoit (observed) [m3/s]");
      ASSERT_NE(col, header.end()) << lines[0];
      for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto row = csv_fields(lines[i]);
        const std::size_t at = static_cast<std::size_t>(col - header.begin());
        if (at < row.size() && !row[at].empty() && row[at] != "---") ++raven_observed;
      }
    }
    fs::remove_all(dir / "raven_alone");

    const std::string project = open_folder(dir);
    const Json checks = api().post_json("/api/diagnostics/validate", Json{{"project_id", project}}).json();
    EXPECT_EQ(checks["is_valid"], true) << checks.dump().substr(0, 800);
    const Json facts = api().get("/api/models/" + project + "/facts").json();
    ASSERT_EQ(facts["observation_stations"].size(), 1u) << facts["observation_stations"].dump();
    EXPECT_EQ(facts["observation_stations"][0]["subbasin_id"], "1");
    EXPECT_EQ(facts["observation_stations"][0]["name"], c.station);
    EXPECT_EQ(facts["observation_stations"][0]["file"], c.file);

    const Json run = run_to_end(project);
    ASSERT_EQ(run.value("status", ""), "completed") << run.dump().substr(0, 800);
    const Json metrics = api().get("/api/results/" + project + "/metrics").json();
    const Json* pair = pair_of_subbasin(metrics, "1");
    ASSERT_NE(pair, nullptr) << metrics.dump().substr(0, 600);
    EXPECT_EQ((*pair)["aligned_count"], raven_observed);
    expect_scores_as_raven(*pair, raven, false);
    std::size_t shown = 0;
    for (const auto& s : api().get("/api/results/" + project + "/hydrographs").json())
      if (s["role"] == "observed")
        for (const auto& v : s["values"]) shown += v.is_number() ? 1 : 0;
    EXPECT_EQ(shown, raven_observed);
  }
}

// The same three gauges run with :WriteEnsimFormat, so that the pages read
// Raven's Hydrographs.tb0: stations named on the observation lines, the
// observations with blanks and CRLF ends; run three times, the observations
// of East changed before the second run and the period before the third.
// Each run's answers are those of Raven's own CSV of the same model.
TEST(ShapesWithRealRaven, GaugesOfAnEnsimTableAcrossRunsShowAsRavensCsv) {
  QM_NEEDS_REAL_RAVEN();
  const std::string stem = "Irondequoit";
  const fs::path dir = copy_model("Irondequoit", "gauges-ensim");
  test::TempDir twin_root;
  const fs::path twin = twin_root / "model";
  test::copy_fixture("raven/models/Irondequoit", twin);
  for (const auto& e : fs::recursive_directory_iterator(twin))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  const std::vector<double> flows = one_number_lines(test::read_text(dir / "IrondequoitObserved.rvt"));
  ASSERT_EQ(flows.size(), 4749u);
  for (const fs::path& d : {dir, twin}) {
    lay_shape("three-weighted-gauges", d);
    test::write_text(d / "Irondequoit.rvp", test::read_text(d / "Irondequoit.rvp") + "\r\n:AvgAnnualRunoff 300\r\n");
    test::write_text(d / "Irondequoit.rvi", test::read_text(d / "Irondequoit.rvi") +
                                                "\r\n:EvaluationMetrics NASH_SUTCLIFFE RMSE\r\n" +
                                                (d == dir ? ":WriteEnsimFormat yes\r\n" : ""));
    fs::remove(d / "IrondequoitObserved.rvt");
  }
  // The observations of Outlet, West and East (the scored one last), each
  // named after "#"; blanks every 13th day and over twenty days of East.
  struct Gauge {
    std::string id, station;
    double scale;
  };
  const auto observations = [&](const std::vector<Gauge>& gauges) {
    std::string t;
    for (const Gauge& g : gauges) {
      t += ":ObservationData HYDROGRAPH " + g.id + " m3/s  # " + g.station + "\r\n2000-01-01 00:00:00 1.0 " +
           std::to_string(flows.size()) + "\r\n";
      char buf[32];
      for (std::size_t i = 0; i < flows.size(); ++i) {
        const bool blank = i % 13 == 5 || (g.id == "2" && i >= 100 && i < 120);
        std::snprintf(buf, sizeof buf, "%.4f\r\n", blank ? -1.2345 : flows[i] * g.scale);
        t += buf;
      }
      t += ":EndObservationData\r\n";
    }
    return t;
  };
  std::string weights;
  for (const char* id : {"2", "3", "1"}) {
    weights += std::string(":ObservationWeights HYDROGRAPH ") + id + " # weights\n2000-01-01 00:00:00 1.0 " +
               std::to_string(flows.size()) + "\n";
    for (std::size_t i = 0; i < flows.size(); ++i) weights += i % 7 == 2 && id[0] == '2' ? "0\n" : "1\n";
    weights += ":EndObservationWeights\n";
  }
  const std::string project = open_folder(dir);
  struct Round {
    std::string what;
    double east;
    int days;
  };
  for (const Round& round : {Round{"first run", 0.3, 366}, Round{"East's observations changed", 0.6, 366},
                             Round{"a shorter period", 0.6, 300}}) {
    SCOPED_TRACE(round.what);
    const std::vector<Gauge> gauges = {
        {"3", "Outlet at Empire Blvd", 1.6}, {"1", "West Branch", 0.55}, {"2", "East Branch, Penfield", round.east}};
    for (const fs::path& d : {dir, twin}) {
      fs::create_directories(d / "obs data");
      test::write_text(d / "obs data" / "three gauges.rvt", observations(gauges));
      test::write_text(d / "obs data" / "weights.rvt", weights);
      set_command(d / "Irondequoit.rvi", ":Duration", std::to_string(round.days));
    }
    ASSERT_TRUE(test::run_real_raven(twin, stem, twin_root / "out"));
    const auto raven_csv = file_ending(twin_root / "out", "Hydrographs.csv");
    const auto raven_diag = file_ending(twin_root / "out", "Diagnostics.csv");
    ASSERT_TRUE(raven_csv && raven_diag);
    const auto raven = diagnostics_by_series(*raven_diag);
    const std::string csv = test::read_text(*raven_csv);
    auto lines = text::split_lines(csv);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(round.days) + 2);
    const auto header = csv_fields(lines[0]);

    const Json facts = api().get("/api/models/" + project + "/facts").json();
    std::map<std::string, std::string> stations;
    for (const auto& s : facts["observation_stations"]) stations[s["subbasin_id"]] = s["name"];
    EXPECT_EQ(stations, (std::map<std::string, std::string>{
                            {"1", "West Branch"}, {"2", "East Branch, Penfield"}, {"3", "Outlet at Empire Blvd"}}));
    const Json run = run_to_end(project);
    ASSERT_EQ(run.value("status", ""), "completed") << run.dump().substr(0, 800);
    ASSERT_TRUE(file_ending(output_dir(project), "Hydrographs.tb0"));
    ASSERT_FALSE(file_ending(output_dir(project), "Hydrographs.csv"));

    // Every series of the answer is the CSV's column of its name, row by row.
    const Json series = api().get("/api/results/" + project + "/hydrographs").json();
    std::set<std::string> shown;
    for (const auto& s : series) {
      const std::string name = s["variable"];
      SCOPED_TRACE(name);
      const auto col = std::find(header.begin(), header.end(), name);
      ASSERT_NE(col, header.end()) << lines[0];
      const std::size_t c = static_cast<std::size_t>(col - header.begin());
      ASSERT_EQ(s["values"].size(), lines.size() - 1);
      std::size_t differing = 0;
      for (std::size_t r = 1; r < lines.size(); ++r) {
        const auto row = csv_fields(lines[r]);
        const Json& v = s["values"][r - 1];
        const bool blank = row[c].empty() || row[c] == "---";
        if (blank ? !v.is_null() : (!v.is_number() || sig6(v.get<double>()) != sig6(std::stod(row[c])))) ++differing;
        const std::string when = row[2].starts_with("00:00:00") ? row[1] : row[1] + " " + row[2].substr(0, 8);
        if (s["timestamps"][r - 1] != when) ++differing;
      }
      EXPECT_EQ(differing, 0u);
      shown.insert(name);
    }
    EXPECT_EQ(shown.size(), header.size() - 3);  // all but time, date and hour
    // Each gauge scored as Raven scored it.
    const Json metrics = api().get("/api/results/" + project + "/metrics").json();
    for (const Gauge& g : gauges) {
      SCOPED_TRACE("gauge " + g.id);
      const Json* pair = pair_of_subbasin(metrics, g.id);
      ASSERT_NE(pair, nullptr) << metrics.dump().substr(0, 600);
      const auto& diag = raven.at("HYDROGRAPH_ALL[" + g.id + "]");
      expect_scores_as_raven(*pair, diag, false);
    }
    fs::remove_all(twin_root / "out");
  }
}

// --- Forcing in an EnSim .tb0 --------------------------------------------------

TEST(ShapesWithRealRaven, Tb0ForcingRunsAndScoresAsRaven) {
  QM_NEEDS_REAL_RAVEN();
  const std::string stem = "raven-gr4j-salmon";
  const fs::path dir = copy_model("Salmon_GR4J", "tb0-forcing");
  lay_shape("tb0-forcing", dir);
  set_command(dir / (stem + ".rvi"), ":Duration", "3000");
  // The .tb0: the model's own daily forcing, under an EnSim header.
  const std::string meteo = test::read_text(dir / "data_obs" / "Salmon-River-Near-Prince-George_meteo_daily.rvt");
  std::string tb0 =
      ":FileType tb0 ASCII EnSim 1.0\n#\n:Application Raven\n:WrittenBy shapes test\n#\n"
      ":StartTime 1954-01-01 00:00:00.0\n:DeltaT 24:00:00.00\n"
      ":ColumnName RAINFALL SNOWFALL TEMP_DAILY_MIN TEMP_DAILY_MAX PET\n:ColumnUnits mm/d mm/d C C mm/d\n:EndHeader\n";
  std::size_t rows = 0;
  for (auto line : text::split_lines(meteo)) {
    const std::string l(text::trim_white_space(line));
    if (l.empty() || l[0] == ':' || !(std::isdigit(static_cast<unsigned char>(l[0])) || l[0] == '-')) continue;
    if (l.find(':') != std::string::npos) continue;  // the :MultiData start line
    tb0 += l + "\n";
    ++rows;
  }
  ASSERT_EQ(rows, 20819u);
  fs::create_directories(dir / "data obs");
  test::write_text(dir / "data obs" / "Salmon forcing.tb0", tb0);
  fs::remove(dir / "data_obs" / "Salmon-River-Near-Prince-George_meteo_daily.rvt");

  // The same model with its forcing as it came, run by Raven alone: the
  // .tb0 must make no difference.
  test::TempDir twin;
  test::copy_fixture("raven/models/Salmon_GR4J", twin / "model");
  for (const auto& e : fs::recursive_directory_iterator(twin / "model"))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  set_command(twin / "model" / (stem + ".rvi"), ":Duration", "3000");
  ASSERT_TRUE(test::run_real_raven(twin / "model", stem, twin / "out"));

  const std::string project = open_folder(dir);
  const Json checks = api().post_json("/api/diagnostics/validate", Json{{"project_id", project}}).json();
  EXPECT_EQ(checks["is_valid"], true) << checks.dump();
  const Json run = run_to_end(project);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump();
  const fs::path out = output_dir(project);
  // Raven reads the .tb0 as the same forcing: its rain and snow sum to the
  // same precipitation up to the last printed digit.
  const auto raven = raven_diagnostics(out / "Diagnostics.csv");
  ASSERT_EQ(raven.size(), 2u);
  const auto twin_raven = raven_diagnostics(twin / "out" / "Diagnostics.csv");
  for (const auto& [column, value] : twin_raven) EXPECT_NEAR(raven.at(column), value, 1e-4) << column;
  EXPECT_EQ(text::split_lines(test::read_text(out / "Hydrographs.csv")).size(),
            text::split_lines(test::read_text(twin / "out" / "Hydrographs.csv")).size());

  const Json integrity = api().get("/api/results/" + project + "/integrity").json();
  EXPECT_EQ(integrity["ready"], true) << integrity.dump();
  const Json metrics = api().get("/api/results/" + project + "/metrics").json();
  EXPECT_EQ(sig6(metrics["nash_sutcliffe"].get<double>()), sig6(raven.at("DIAG_NASH_SUTCLIFFE"))) << metrics.dump();
  EXPECT_EQ(sig6(metrics["rmse"].get<double>()), sig6(raven.at("DIAG_RMSE")));

  // The .rvt reads as Raven reads it: its file answer opens, the .tb0 too.
  const auto rvt = api().get("/api/models/" + project + "/files/" + stem + ".rvt");
  EXPECT_EQ(rvt.status, 200) << rvt.body.substr(0, 300);
  const auto tb0_file = api().get("/api/models/" + project + "/files/data%20obs%2FSalmon%20forcing.tb0");
  EXPECT_EQ(tb0_file.status, 200) << tb0_file.body.substr(0, 300);
}

// Forcing and observations behind a linked folder: a link to a folder
// inside the project, and one to a folder outside it. Raven reads both, and
// runs as it does on the files in place; we read the first as Raven does
// (the pre-run checks, the forcing's period) and say of the second that it
// leads outside the project and was not read, without holding the run back.
TEST(ShapesWithRealRaven, ForcingInALinkedFolderIsReadInsideTheProjectOnly) {
  QM_NEEDS_REAL_RAVEN();
  const std::string stem = "Irondequoit";
  const std::vector<std::string> moved = {"IrondequoitGauge.rvt", "IrondequoitObserved.rvt"};
  // The model as it came, run by Raven alone.
  test::TempDir twin;
  test::copy_fixture("raven/models/Irondequoit", twin / "model");
  ASSERT_TRUE(test::run_real_raven(twin / "model", stem, twin / "out"));
  const std::string raven_hydrographs = test::read_text(twin / "out" / "run1_Hydrographs.csv");
  // The gauge's records, counted in its file.
  std::size_t records = 0;
  bool in_data = false;
  const std::string gauge = test::read_text(twin / "model" / moved[0]);
  for (auto line : text::split_lines(gauge)) {
    const std::string l(text::trim_white_space(line));
    if (l.starts_with(":Units"))
      in_data = true;
    else if (l.starts_with(":EndMultiData"))
      in_data = false;
    else if (in_data && !l.empty())
      ++records;
  }
  ASSERT_GT(records, 4000u);

  const fs::path outside = api().data_dir() / "forcing elsewhere";
  struct Case {
    std::string name;
    bool inside;
  };
  for (const Case& c : {Case{"linked-inside", true}, Case{"linked-outside", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = copy_model("Irondequoit", c.name);
    const fs::path holder = c.inside ? dir / "shared data" : outside;
    fs::create_directories(holder);
    for (const auto& f : moved) fs::rename(dir / f, holder / f);
    fs::create_directory_symlink(c.inside ? fs::path("shared data") : holder, dir / "forcing");
    for (const auto& f : moved)
      edit_file(dir / (stem + ".rvt"), ":RedirectToFile " + f, ":RedirectToFile forcing/" + f);
    const std::string project = open_folder(dir);

    const Json checks = api().post_json("/api/diagnostics/validate", Json{{"project_id", project}}).json();
    EXPECT_EQ(checks["is_valid"], true) << checks.dump();
    std::vector<std::string> left_out;
    for (const auto& w : checks["warnings"])
      if (w["message"].get<std::string>().find("leads outside the project and was not read") != std::string::npos)
        left_out.push_back(w["message"]);
    const Json period = api().get("/api/data/" + project + "/period-alignment").json();
    if (c.inside) {
      EXPECT_EQ(left_out, std::vector<std::string>{}) << checks.dump();
      EXPECT_EQ(period["status"], "aligned") << period.dump();
      EXPECT_EQ(period["forcing"]["file"], "forcing/" + moved[0]) << period.dump();
      EXPECT_EQ(period["forcing"]["records"], records) << period.dump();
    } else {
      EXPECT_EQ(left_out,
                (std::vector<std::string>{
                    ":RedirectToFile forcing/" + moved[0] + " \u2014 leads outside the project and was not read",
                    ":RedirectToFile forcing/" + moved[1] + " \u2014 leads outside the project and was not read"}))
          << checks.dump();
      EXPECT_EQ(period["forcing"], nullptr) << period.dump();
      const std::string issues = period["issues"].dump();
      EXPECT_NE(issues.find("forcing/" + moved[0] + " leads outside the project and was not read"), std::string::npos)
          << issues;
    }

    const Json run = run_to_end(project);
    ASSERT_EQ(run.value("status", ""), "completed") << run.dump();
    EXPECT_EQ(test::read_text(output_dir(project) / "run1_Hydrographs.csv"), raven_hydrographs);
  }
}

// The same .tb0 reached by :RedirectToFile: Raven reads it as .rvt commands
// and stops at its first row of numbers ("Unrecognized command in .rvt
// file: |0.000000| file: data obs/Salmon forcing.tb0 line: 6"). The pre-run
// check says so before the run, at that file and line.
TEST(ShapesWithRealRaven, Tb0ReachedByRedirectIsRefusedAsRavenRefusesIt) {
  QM_NEEDS_REAL_RAVEN();
  const std::string stem = "raven-gr4j-salmon";
  const fs::path dir = copy_model("Salmon_GR4J", "tb0-redirected");
  lay_shape("tb0-forcing", dir);
  edit_file(dir / (stem + ".rvt"), ":EnsimTimeSeries", ":RedirectToFile");
  fs::create_directories(dir / "data obs");
  test::write_text(dir / "data obs" / "Salmon forcing.tb0",
                   ":FileType tb0 ASCII EnSim 1.0\n:StartTime 1954-01-01 00:00:00.0\n:DeltaT 24:00:00.00\n"
                   ":ColumnName RAINFALL SNOWFALL TEMP_DAILY_MIN TEMP_DAILY_MAX PET\n:EndHeader\n"
                   "0.000000 0.000000 -17.991528 -4.024469 0.000000\n");
  ASSERT_FALSE(test::run_real_raven(dir, stem, dir / "raven_alone"));
  EXPECT_NE(test::read_text(dir / "raven_alone" / "Raven_errors.txt")
                .find("Unrecognized command in .rvt file: |0.000000| file: data obs/Salmon forcing.tb0 line: 6"),
            std::string::npos);
  fs::remove_all(dir / "raven_alone");
  const std::string project = open_folder(dir);
  const Json checks = api().post_json("/api/diagnostics/validate", Json{{"project_id", project}}).json();
  EXPECT_EQ(checks["is_valid"], false) << checks.dump();
  bool placed = false;
  for (const auto& e : checks["errors"])
    if (e["file"] == "data obs/Salmon forcing.tb0" && e["line"] == 6) placed = true;
  EXPECT_TRUE(placed) << checks.dump();
}

// --- Ten years on an hourly step ------------------------------------------------

TEST(ShapesWithRealRaven, TenHourlyYearsReadWhole) {
  QM_NEEDS_REAL_RAVEN();
  const std::string stem = "raven-gr4j-salmon";
  const fs::path dir = copy_model("Salmon_GR4J", "hourly-ten-years");
  set_command(dir / (stem + ".rvi"), ":TimeStep", "01:00:00");
  set_command(dir / (stem + ".rvi"), ":Duration", "3653");
  const std::string project = open_folder(dir);
  const Json run = run_to_end(project);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump();
  const fs::path out = output_dir(project);
  const std::string csv = test::read_text(out / "Hydrographs.csv");
  auto lines = text::split_lines(csv);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  const std::size_t steps = 3653u * 24u + 1u;  // the initial state and one row an hour
  ASSERT_EQ(lines.size(), steps + 1) << lines.size();

  const Json integrity = api().get("/api/results/" + project + "/integrity").json();
  EXPECT_EQ(integrity["ready"], true) << integrity.dump();
  EXPECT_EQ(integrity["simulation_complete"], true) << integrity.dump();

  // The hydrograph answer: every row, its first and last equal to Raven's.
  const auto r = api().get("/api/results/" + project + "/hydrographs");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 400);
  const Json series = r.json();
  const auto header = csv_fields(lines[0]);
  const auto first = csv_fields(lines[1]), last = csv_fields(lines.back());
  std::size_t checked = 0;
  for (const auto& s : series) {
    if (s["role"] != "simulated" && s["role"] != "observed") continue;
    SCOPED_TRACE(s["variable"].get<std::string>());
    ASSERT_EQ(s["values"].size(), steps);
    ASSERT_EQ(s["timestamps"].size(), steps);
    // A row's time is its date, and its hour unless midnight.
    const auto when = [](const std::vector<std::string>& row) {
      const std::string hour = row[2].substr(0, 8);
      return hour == "00:00:00" ? row[1] : row[1] + " " + hour;
    };
    EXPECT_EQ(s["timestamps"][0], when(first));
    EXPECT_EQ(s["timestamps"][1], when(csv_fields(lines[2])));
    EXPECT_EQ(s["timestamps"][1], "1954-01-01 01:00:00");
    EXPECT_EQ(s["timestamps"][steps - 1], when(last));
    const auto col = std::find(header.begin(), header.end(), s["variable"].get<std::string>());
    ASSERT_NE(col, header.end());
    const std::size_t c = static_cast<std::size_t>(col - header.begin());
    for (const auto& [row, k] : {std::pair{&first, std::size_t{0}}, std::pair{&last, steps - 1}}) {
      const std::string& cell = (*row)[c];
      if (cell.empty() || cell == "---")
        EXPECT_TRUE(s["values"][k].is_null()) << s["values"][k];
      else
        EXPECT_EQ(sig6(s["values"][k].get<double>()), sig6(std::stod(cell))) << k;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 2u);

  // Raven's Diagnostics over the hourly run, and ours.
  const auto raven = raven_diagnostics(out / "Diagnostics.csv");
  const Json metrics = api().get("/api/results/" + project + "/metrics").json();
  ASSERT_TRUE(metrics["nash_sutcliffe"].is_number()) << metrics.dump().substr(0, 600);
  expect_raven_value(metrics["nash_sutcliffe"].get<double>(), raven.at("DIAG_NASH_SUTCLIFFE"), "NSE");
  expect_raven_value(metrics["rmse"].get<double>(), raven.at("DIAG_RMSE"), "RMSE");
  for (const char* route : {"flow-duration", "residuals", "monthly-bias", "water-balance", "series-catalog"}) {
    const auto a = api().get("/api/results/" + project + "/" + route);
    EXPECT_EQ(a.status, 200) << route << ": " << a.body.substr(0, 300);
  }
}

// Forcing that ends before the period does (Irondequoit's 4,749 days, asked
// for 5,000 hourly): Raven stops ("time series forcing data not available at
// end of model simulation"); the system says so before the run, or the run
// fails with Raven's reason, never a completed run.
TEST(ShapesWithRealRaven, HourlyPeriodLongerThanTheForcingIsRefused) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = copy_model("Irondequoit", "hourly-past-the-forcing");
  set_command(dir / "Irondequoit.rvi", ":TimeStep", "01:00:00");
  set_command(dir / "Irondequoit.rvi", ":Duration", "5000");
  const std::string project = open_folder(dir);
  const Json checks = api().post_json("/api/diagnostics/validate", Json{{"project_id", project}}).json();
  const auto started = start_run(project);
  if (started.status == 200) {
    const Json run = wait_for_end(started.json()["execution_id"]);
    EXPECT_EQ(run.value("status", ""), "failed") << run.dump();
    EXPECT_NE(run.dump().find("forcing data not available"), std::string::npos) << run.dump().substr(0, 1500);
  } else {
    EXPECT_EQ(started.status, 409) << started.body;
    EXPECT_EQ(checks["is_valid"], false) << checks.dump();
  }
}

// --- Long and CJK project names -------------------------------------------------

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Characters, not bytes, of a UTF-8 text.
std::size_t characters(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(ShapesWithRealRaven, LongAndCjkNamesRunAndReport) {
  QM_NEEDS_REAL_RAVEN();
  // 230 characters each: ASCII words, and CJK (690 bytes, more than a file name holds).
  std::string words = repeated("Upper Salmon River ", 13);
  words.resize(230);
  std::string cjk = repeated("\u6d41\u57df\u30e2\u30c7\u30eb \u8a66\u9a13 ", 29);  // 流域モデル 試験
  while (characters(cjk) > 230) cjk.pop_back();
  ASSERT_EQ(characters(cjk), 230u);
  ASSERT_GT(cjk.size(), 255u);
  const std::string short_cjk = "\u6d41\u57df\u30e2\u30c7\u30eb \u8a66\u9a13";

  const std::string irondequoit = test::fixtures_dir().string() + "/raven/models/Irondequoit";
  for (const std::string& name : {words, cjk}) {
    SCOPED_TRACE(name.substr(0, 40));
    // A new project under the name, the model uploaded into it.
    auto created = api().post_json("/api/projects", Json{{"name", name}});
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = created.json()["id"];
    EXPECT_EQ(created.json()["name"], name);
    const fs::path ws = created.json()["workspace_path"].get<std::string>();
    EXPECT_LE(ws.filename().string().size(), 255u);
    EXPECT_TRUE(fs::is_directory(ws)) << ws;
    std::string body;
    for (const char* f : {"Irondequoit.rvi", "Irondequoit.rvh", "Irondequoit.rvp", "Irondequoit.rvc", "Irondequoit.rvt",
                          "IrondequoitGauge.rvt", "IrondequoitObserved.rvt"})
      body += std::string("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"") + f + "\"\r\n\r\n" +
              test::read_text(irondequoit + "/" + f) + "\r\n";
    body += "--XyZ--\r\n";
    test::HttpRequestOptions form;
    form.content_type = "multipart/form-data; boundary=XyZ";
    auto up = api().request("POST", "/api/models/" + id + "/upload", body, form);
    ASSERT_EQ(up.status, 200) << up.body;
    const Json run = run_to_end(id);
    ASSERT_EQ(run.value("status", ""), "completed") << run.dump();
    const Json metrics = api().get("/api/results/" + id + "/metrics").json();
    EXPECT_TRUE(metrics["nash_sutcliffe"].is_number()) << metrics.dump().substr(0, 400);

    // Renamed, to a CJK name and back: stored whole, the folder left as it is.
    for (const std::string& next : {short_cjk, name}) {
      auto renamed = api().put_json("/api/projects/" + id, Json{{"name", next}});
      ASSERT_EQ(renamed.status, 200) << renamed.body;
      EXPECT_EQ(api().get("/api/projects/" + id).json()["name"], next);
      EXPECT_EQ(renamed.json()["workspace_path"], ws.string());
    }
    // Every report format, its file within a file name's limit.
    for (const char* format : {"pdf", "docx", "pptx", "md"}) {
      SCOPED_TRACE(format);
      auto g = api().post_json("/api/reporting/generate", {{"project_id", id}, {"format", format}});
      ASSERT_EQ(g.status, 200) << g.body;
      const std::string file = g.json()["filename"];
      EXPECT_LE(file.size(), 255u);
      EXPECT_TRUE(fs::exists(api().data_dir() / "registry" / id / "reports" / file)) << file;
      auto dl = api().get("/api/reporting/download/" + file);
      EXPECT_EQ(dl.status, 200) << dl.body.substr(0, 300);
    }
    for (const char* route : {"text", "markdown"}) {
      auto e = api().request("POST", "/api/reporting/" + id + "/" + route);
      EXPECT_LT(e.status, 500) << route << ": " << e.body.substr(0, 300);
    }
  }

  // A folder named in CJK with blanks, as long as a file name may be, opened
  // as it is: Raven runs inside it.
  std::string folder = repeated(short_cjk + " ", 9);
  while (folder.size() > 250) folder.pop_back();
  while (!folder.empty() && (folder.back() & 0xC0) == 0x80) folder.pop_back();
  if (!folder.empty()) folder.pop_back();  // the lead byte of the cut character
  const fs::path dir = copy_model("Irondequoit", folder);
  const std::string id = open_folder(dir);
  const Json project = api().get("/api/projects/" + id).json();
  EXPECT_EQ(project["name"], folder);
  const Json run = run_to_end(id);
  ASSERT_EQ(run.value("status", ""), "completed") << run.dump();
  const Json series = api().get("/api/results/" + id + "/hydrographs").json();
  EXPECT_GE(series.size(), 2u);

  // A flow file named in CJK imported into it and linked: its copy in the
  // data folder takes the safe stem of the name (ASCII letters and digits;
  // "流量 観測 Chemainus" gives "Chemainus"), and Raven runs with it.
  const std::string flow_name = "\u6d41\u91cf \u89b3\u6e2c Chemainus.csv";  // 流量 観測
  const std::string flows = test::read_text(test::fixtures_dir() / "data" / "wsc" / "Chemanius_Riv_Flow.excerpt.csv");
  test::HttpRequestOptions form;
  form.content_type = "multipart/form-data; boundary=XyZ";
  auto prepared = api().request("POST", "/api/data/" + id + "/prepare-raven-input",
                                "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + flow_name +
                                    "\"\r\nContent-Type: text/csv\r\n\r\n" + flows + "\r\n--XyZ--\r\n",
                                form);
  ASSERT_EQ(prepared.status, 200) << prepared.body;
  EXPECT_TRUE(prepared.json()["success"].get<bool>()) << prepared.body;
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(text::is_valid_utf8(n)) << n;
    on_disk.insert(n);
  }
  EXPECT_EQ(prepared.json()["csv_file"], "Chemainus.csv");
  EXPECT_TRUE(on_disk.contains("Chemainus.csv")) << prepared.body;
  EXPECT_TRUE(fs::is_regular_file(dir / "observed_hydrograph_1.rvt")) << prepared.body;
  const Json again = run_to_end(id);
  EXPECT_EQ(again.value("status", ""), "completed") << again.dump();

  // Names of no letters a folder can take, of path signs, of four-byte
  // characters (230 of them: 920 bytes), of control and direction marks:
  // each is kept as given or refused plainly, and its folder and report
  // file are names of one path part within the limit.
  const std::vector<std::string> odd = {"",
                                        " ",
                                        "../..",
                                        "a/b\\c",
                                        "..",
                                        std::string("x\0y", 3),
                                        "tab\tand\nnewline",
                                        "\u202edeen retlif",
                                        repeated("\U0001F30A", 230),
                                        repeated("\u00e9", 230)};
  for (const std::string& name : odd) {
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " bytes: " + name.substr(0, 24));
    auto created = api().post_json("/api/projects", Json{{"name", name}});
    ASSERT_TRUE(created.status == 201 || created.status == 400 || created.status == 422) << created.body;
    if (created.status != 201) {
      EXPECT_TRUE(created.json().contains("detail")) << created.body;
      continue;
    }
    const std::string id = created.json()["id"];
    EXPECT_EQ(api().get("/api/projects/" + id).json()["name"], name);
    const fs::path ws = created.json()["workspace_path"].get<std::string>();
    const std::string folder = ws.filename().string();
    EXPECT_LE(folder.size(), 255u);
    EXPECT_TRUE(text::is_valid_utf8(folder)) << folder;
    EXPECT_EQ(ws.parent_path(), api().data_dir() / "projects") << ws;
    EXPECT_TRUE(fs::is_directory(ws / "input")) << ws;
    auto g = api().post_json("/api/reporting/generate", {{"project_id", id}, {"format", "md"}});
    ASSERT_EQ(g.status, 200) << g.body;
    const std::string file = g.json()["filename"];
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    // A name of no letters gives a report name that begins with a hyphen; it downloads all the same.
    EXPECT_EQ(api().get("/api/reporting/download/" + file).status, 200) << file;
  }

  // A name longer than the register keeps is refused plainly.
  auto refused = api().post_json("/api/projects", Json{{"name", repeated(short_cjk, 60)}});
  EXPECT_EQ(refused.status, 400) << refused.body;
}

}  // namespace
}  // namespace qm
