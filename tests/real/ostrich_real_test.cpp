// The real Ostrich: started in an empty folder it names the input file it
// misses, writes OstErrors0.txt and exits 0; the Settings test of an Ostrich
// executable accepts it and refuses Raven; its searches run through the
// engine loop on a small function (no Raven).
#include <cmath>
#include <set>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/process.hpp"
#include "services/calibration/ostrich_engine.hpp"
#include "services/ostrich.hpp"
#include "services/ostrich/encoding.hpp"
#include "test_support.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

bool has_line(const std::string& text, std::string_view wanted) {
  for (auto line : text::split_lines(text))
    if (text::trim_white_space(line) == wanted) return true;
  return false;
}

TEST(OstrichReal, EmptyFolderGivesItsMissingInputErrors) {
  QM_NEEDS_OSTRICH();
  test::TempDir tmp;
  const fs::path folder = tmp / "empty";
  fs::create_directory(folder);
  platform::CaptureOptions opts;
  opts.cwd = folder;
  opts.timeout = std::chrono::seconds(30);
  auto run = platform::run_capture(test::real_ostrich(), {}, opts);
  ASSERT_FALSE(run.start_error) << run.start_error.message();
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, std::optional<int>(0));
  EXPECT_TRUE(has_line(run.out, "InitDataLine() : Couldn't open file |ostIn.txt|")) << run.out;
  EXPECT_TRUE(has_line(run.out, "FILE I/O ERROR             : GetInFileName()(): couldn't open |ostIn.txt|"))
      << run.out;

  // The error report is the only file it leaves.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"OstErrors0.txt"});
  const std::string report = test::read_text(folder / "OstErrors0.txt");
  EXPECT_TRUE(has_line(report, "Ostrich Error Report for Processor 0")) << report;
  EXPECT_TRUE(has_line(report, "A total of 1 errors and/or warnings were reported")) << report;
  EXPECT_TRUE(has_line(report, "FILE I/O ERROR             : GetInFileName()(): couldn't open |ostIn.txt|")) << report;
}

// The Settings test of an Ostrich executable with the real programs.
TEST(OstrichReal, SettingsTestAcceptsOstrichAndRefusesRaven) {
  QM_NEEDS_OSTRICH();
  Json ok = ostrich::ostrich_check_json(ostrich::test_ostrich_executable(test::real_ostrich().string()));
  EXPECT_EQ(ok["success"], true) << ok.dump();
  EXPECT_EQ(ok["message"], "Ostrich is ready for calibration");
  if (test::real_raven_missing_reason().empty()) {
    Json raven = ostrich::ostrich_check_json(ostrich::test_ostrich_executable(test::real_raven().string()));
    EXPECT_EQ(raven["success"], false) << raven.dump();
    EXPECT_NE(raven["message"].get<std::string>().find("didn't answer like Ostrich"), std::string::npos);
  }
}

// Larger is better, best at X1 = 2, X2 = 1.
double bowl(const std::vector<double>& p) {
  const double a = std::log10(p[0]) - std::log10(2.0), b = p[1] - 1.0;
  return -(a * a + b * b);
}

struct SearchResult {
  std::vector<std::vector<double>> points;
  Json settings = Json::object();
};

SearchResult search(const fs::path& work, const std::string& algorithm, std::uint64_t budget, Json settings) {
  namespace asio = boost::asio;
  calibration::OstrichRun run;
  run.work_folder = work;
  run.algorithm = algorithm;
  calibration::Dimension x1, x2;
  x1.name = "X1", x1.lower = 0.1, x1.upper = 10, x1.transform = "log";
  x2.name = "X2", x2.lower = -5, x2.upper = 5;
  run.dimensions = {x1, x2};
  run.starting_point = {0.5, -2};
  run.max_iterations = budget;
  run.algorithm_settings = std::move(settings);
  run.ostrich_executable = test::real_ostrich().string();
  run.cancel = CancelHandle::create();
  SearchResult result;
  run.set_setting = [&result](const std::string& key, Json value) { result.settings[key] = std::move(value); };
  calibration::EvaluatePoint evaluate =
      [&result](const std::vector<double>& p) -> asio::awaitable<calibration::TrialAnswer> {
    result.points.push_back(p);
    co_return calibration::TrialAnswer::scored(bowl(p));
  };
  rt::start();
  asio::co_spawn(rt::io(), calibration::run_ostrich_search(std::move(run), std::move(evaluate)), asio::use_future)
      .get();
  return result;
}

TEST(OstrichReal, DdsThroughTheEngineEndsNearTheOptimum) {
  QM_NEEDS_OSTRICH();
  test::TempDir tmp;
  // A budget that DDS needs to come this close on every seed (120 fell short
  // now and then).
  constexpr std::uint64_t k_budget = 300;
  auto r = search(tmp / "ostrich", "OSTRICH-DDS", k_budget, Json::parse(R"({"r":0.2})"));
  ASSERT_EQ(r.points.size(), k_budget);
  EXPECT_EQ(r.points.front(), (std::vector<double>{0.5, -2}));  // the starting values exactly
  double best = -1e300;
  std::vector<double> at;
  for (const auto& p : r.points)
    if (bowl(p) > best) best = bowl(p), at = p;
  EXPECT_GT(best, -0.01) << at[0] << " " << at[1];
  EXPECT_NEAR(at[0], 2.0, 0.5);
  EXPECT_NEAR(at[1], 1.0, 0.15);
  EXPECT_LT(r.settings["seed"].get<std::uint64_t>(), 1000000000u);
  EXPECT_FALSE(r.settings["ostrich_version"].get<std::string>().empty());
}

// SCE-UA and PSO end by themselves within the budget and then ask for their
// best set once more: that answer is the recorded cost, not another trial.
TEST(OstrichReal, SearchesThatEndByThemselvesAreNotChargedForTheirLastAsk) {
  QM_NEEDS_OSTRICH();
  struct Case {
    std::string algorithm;
    std::uint64_t budget;
    Json settings;
    std::size_t at_most;
  };
  const std::vector<Case> cases = {
      {"OSTRICH-SCE", 400, Json::parse(R"({"complexes":null})"), 399},
      {"OSTRICH-PSO", 32, Json::parse(R"({"swarm_size":5,"generations":5})"), 30},  // 5 + 5 * 5 sets
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    auto r = search(tmp / "ostrich", c.algorithm, c.budget, c.settings);
    EXPECT_LE(r.points.size(), c.at_most) << c.algorithm;
    std::set<std::vector<double>> distinct(r.points.begin(), r.points.end());
    EXPECT_EQ(distinct.size(), r.points.size()) << c.algorithm;
  }
}

}  // namespace
}  // namespace qm
