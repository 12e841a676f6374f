// Our scores against Raven's own Diagnostics.csv from the same run of the
// real Raven 4.12: the run's stored scores and the results metrics route, for
// copies of the two shared models with observation weights (0 for the first
// year of observations, 1 after) and evaluation periods (one with a flow
// condition), each metric we compute that Raven also prints, to the six
// significant digits Raven writes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "services/execution.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;

// Raven's diagnostic columns and the names of our catalogue. We score the
// flows of Hydrographs.csv, which Raven prints to 6 significant digits
// (relative error e up to 5e-6), while Raven scores its unrounded flows: a
// score agrees to one unit of its 6th digit. The two percentages of a
// difference against a flow, P = 100 (s - o) / o (the bias, the peak
// difference), can move by up to 2e (|P| + 100) with that rounding, so they
// agree within that bound when it is larger.
struct Metric {
  const char* column;
  const char* ours;
  bool percent_of_difference;
};
const Metric k_metrics[] = {
    {"DIAG_NASH_SUTCLIFFE", "NSE", false},  {"DIAG_RMSE", "RMSE", false}, {"DIAG_KLING_GUPTA", "KGE", false},
    {"DIAG_PCT_BIAS", "PBIAS", true},       {"DIAG_R2", "R2", false},     {"DIAG_LOG_NASH", "LOG_NSE", false},
    {"DIAG_PCT_PDIFF", "PEAK_ERROR", true},
};
const char* const k_metric_line = ":EvaluationMetrics NASH_SUTCLIFFE RMSE KLING_GUPTA PCT_BIAS R2 LOG_NASH PCT_PDIFF";

struct Model {
  const char* fixture;
  const char* stem;
  const char* rvt;            // the file that gets the weights
  const char* first_obs_day;  // start of the HYDROGRAPH observations
  int observations;           // their count
  int first_year_days;        // days of the first calendar year of observations
  const char* duration;       // replaces :Duration when set
  std::vector<const char*> periods;
};

const Model k_irondequoit{
    "Irondequoit",
    "Irondequoit",
    "Irondequoit.rvt",
    "2000-01-01",
    4749,
    366,
    // three years, so that a year of zero weights leaves two to score
    "1096",
    {":EvaluationPeriod CALIBRATION 2001-01-01 2001-12-31", ":EvaluationPeriod VALIDATION 2002-01-01 2003-01-01",
     ":EvaluationPeriod HIGH 2000-06-01 2002-12-31 IS_GREATER_THAN 0.6"}};
const Model k_salmon{
    "Salmon_GR4J",
    "raven-gr4j-salmon",
    "raven-gr4j-salmon.rvt",
    "1954-01-01",
    20819,
    365,
    nullptr,
    {":EvaluationPeriod CALIBRATION 1954-01-01 1985-12-31", ":EvaluationPeriod VALIDATION 1986-01-01 2010-12-31",
     ":EvaluationPeriod LOW 1960-01-01 1990-12-31 IS_LESS_THAN 0.25"}};

struct Case {
  const char* name;
  const Model* model;
  bool weights;
  bool periods;
  // The model in the project's input/ folder and its weights in obs/ beside
  // it, which the .rvt reaches through ../ (Raven reads a redirect from the
  // folder of the file that names it).
  bool weights_beside = false;
};
const Case k_cases[] = {
    {"Irondequoit", &k_irondequoit, false, false},
    {"Irondequoit weights", &k_irondequoit, true, false},
    {"Irondequoit periods", &k_irondequoit, false, true},
    {"Irondequoit weights and periods", &k_irondequoit, true, true},
    {"Salmon", &k_salmon, false, false},
    {"Salmon weights", &k_salmon, true, false},
    {"Salmon periods", &k_salmon, false, true},
    {"Salmon weights and periods", &k_salmon, true, true},
    {"Irondequoit in input/, weights in ../obs/", &k_irondequoit, true, true, true},
};

// Appends lines to a model file in the file's own line ending.
void append_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text = test::read_text(file);
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string add = eol;
  for (const auto& l : lines) add += l + eol;
  std::ofstream(file, std::ios::binary | std::ios::app) << add;
}

void prepare(const Case& c, const fs::path& project_dir) {
  const Model& m = *c.model;
  const fs::path dir = c.weights_beside ? project_dir / "input" : project_dir;
  test::copy_fixture(std::string("raven/models/") + m.fixture, dir);
  for (auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write | fs::perms::owner_read, fs::perm_options::add);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  const fs::path rvi = dir / (std::string(m.stem) + ".rvi");
  if (m.duration) {
    std::string text = test::read_text(rvi);
    auto at = text.find(":Duration");
    auto end = text.find('\n', at);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, end - at, std::string(":Duration ") + m.duration + (text[end - 1] == '\r' ? "\r" : ""));
    test::write_text(rvi, text);
  }
  // Our metric line replaces the model's own, if any.
  std::string text = test::read_text(rvi);
  if (auto own = text.find(":EvaluationMetrics"); own != std::string::npos) {
    auto end = text.find_first_of("\r\n", own);
    text.erase(own, end == std::string::npos ? std::string::npos : end - own);
    test::write_text(rvi, text);
  }
  std::vector<std::string> rvi_lines = {k_metric_line};
  if (c.periods)
    for (const char* p : m.periods) rvi_lines.push_back(p);
  append_lines(rvi, rvi_lines);
  if (c.weights) {
    std::vector<std::string> w = {":ObservationWeights HYDROGRAPH 1",
                                  std::string(m.first_obs_day) + " 00:00:00 1.0 " + std::to_string(m.observations)};
    for (int i = 0; i < m.observations; ++i) w.push_back(i < m.first_year_days ? "0" : "1");
    w.push_back(":EndObservationWeights");
    if (c.weights_beside) {
      fs::create_directories(project_dir / "obs");
      test::write_text(project_dir / "obs" / "weights.rvt", "");
      append_lines(project_dir / "obs" / "weights.rvt", w);
      append_lines(dir / m.rvt, {":RedirectToFile ../obs/weights.rvt"});
    } else {
      append_lines(dir / m.rvt, w);
    }
  }
}

// Diagnostics.csv rows by period name: metric column -> printed text.
std::map<std::string, std::map<std::string, std::string>> read_diagnostics(const fs::path& out_dir) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  auto file = results::find_diagnostics_file(out_dir);
  if (!file) return rows;
  const std::string text = test::read_text(*file);
  auto lines = text::split_lines(text);
  if (lines.empty()) return rows;
  auto cells = [](std::string_view l) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= l.size()) {
      auto comma = l.find(',', start);
      if (comma == std::string_view::npos) comma = l.size();
      out.emplace_back(l.substr(start, comma - start));
      start = comma + 1;
    }
    return out;
  };
  auto header = cells(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto row = cells(lines[i]);
    if (row.empty() || row[0].rfind("HYDROGRAPH_", 0) != 0) continue;
    std::string period = row[0].substr(11, row[0].find('[') - 11);
    for (std::size_t k = 2; k < row.size() && k < header.size(); ++k)
      if (!header[k].empty()) rows[period][header[k]] = row[k];
  }
  return rows;
}

// Whether `ours` equals Raven's printed value to its six significant digits:
// within one unit of the last digit (or the rounding bound of a percentage).
::testing::AssertionResult same_to_six_digits(double ours, const std::string& raven,
                                              bool percent_of_difference = false) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", ours);
  if (raven == buf) return ::testing::AssertionSuccess();
  const double r = std::stod(raven);
  double allowed = r == 0 ? 1e-6 : std::pow(10.0, std::floor(std::log10(std::fabs(r))) - 5);
  if (percent_of_difference) allowed = std::max(allowed, 2 * 5e-6 * (std::fabs(r) + 100));
  if (std::fabs(ours - r) <= allowed * (1 + 1e-9)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ours " << buf << " (" << ours << "), Raven " << raven;
}

double catalogue_value(const Json& list, const std::string& name) {
  for (const auto& m : list)
    if (m["name"] == name) return m["value"].get<double>();
  return NAN;
}

ApiHarness* g_api = nullptr;

// Lets every run job finish (project status, linger) before the program's
// statics go away.
class DrainRuns : public ::testing::Environment {
 public:
  void TearDown() override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_api && g_api->state().executions->live_count() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};
const auto* const k_drain = ::testing::AddGlobalTestEnvironment(new DrainRuns);

ApiHarness& api() {
  static ApiHarness* h = new ApiHarness([](const fs::path& data) {
    Json settings = Json::object();
    settings["raven"] = {{"executable_path", test::real_raven().string()}};
    settings["ostrich"] = {{"executable_path", nullptr}};
    test::write_text(data / "settings.json", json::dump_pretty(settings));
  });
  g_api = h;
  return *h;
}

Json run_to_end(const std::string& project_id) {
  auto r = api().post_json("/api/execution", Json{{"project_id", project_id}});
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status != 200) return Json::object();
  const std::string id = r.json()["execution_id"];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < deadline) {
    Json v = api().get("/api/execution/" + id).json();
    const std::string s = v.value("status", "");
    if (s == "completed" || s == "failed" || s == "cancelled") return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "run " << id << " did not finish";
  return Json::object();
}

TEST(ScoringWithRealRaven, ScoresEqualRavensDiagnostics) {
  QM_NEEDS_REAL_RAVEN();
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path dir = tmp / "model";
    prepare(c, dir);
    const std::string project = project_store::open_folder_as_project(*api().state().projects, dir.string()).id;
    Json run = run_to_end(project);
    ASSERT_EQ(run.value("status", ""), "completed") << run.dump();

    const Json integrity = api().get("/api/results/" + project + "/integrity").json();
    auto diag = read_diagnostics(fs::path(integrity["output_dir"].get<std::string>()));
    ASSERT_TRUE(diag.count("ALL")) << "no Diagnostics.csv row for ALL";
    ASSERT_EQ(diag.size(), c.periods ? 1 + c.model->periods.size() : 1u);

    // The run's stored scores are over the whole run.
    for (const Metric& k : k_metrics) {
      ASSERT_TRUE(run["metrics"].contains(k.ours)) << k.ours;
      EXPECT_TRUE(
          same_to_six_digits(run["metrics"][k.ours].get<double>(), diag["ALL"][k.column], k.percent_of_difference))
          << "run " << k.ours;
    }
    // The metrics route, for the whole run and for each period.
    for (const auto& [period, raven] : diag) {
      const std::string q = period == "ALL" ? "" : "?period=" + period;
      auto r = api().get("/api/results/" + project + "/metrics" + q);
      ASSERT_EQ(r.status, 200) << r.body;
      Json m = r.json();
      for (const Metric& k : k_metrics)
        EXPECT_TRUE(
            same_to_six_digits(catalogue_value(m["metrics"], k.ours), raven.at(k.column), k.percent_of_difference))
            << period << " " << k.ours;
      EXPECT_TRUE(same_to_six_digits(m["nash_sutcliffe"].get<double>(), raven.at("DIAG_NASH_SUTCLIFFE"))) << period;
      EXPECT_TRUE(same_to_six_digits(m["rmse"].get<double>(), raven.at("DIAG_RMSE"))) << period;
    }
  }
}

}  // namespace
}  // namespace qm
