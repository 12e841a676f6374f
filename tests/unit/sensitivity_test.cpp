// Sensitivity analysis without Raven: the option rules and run counts, the
// indices against functions with known answers, the order of points and
// draws (scripted draws), failed and cancelled trials, and the result
// document.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "error.hpp"
#include "raven_standin.hpp"
#include "services/calibration/parameters.hpp"
#include "services/calibration/workspace.hpp"
#include "services/execution/wait.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"
#include "services/sensitivity.hpp"
#include "services/sensitivity/analysis.hpp"
#include "services/sensitivity/designs.hpp"
#include "services/sensitivity/encoding.hpp"
#include "services/sensitivity/indices.hpp"
#include "services/sensitivity/start.hpp"
#include "services/sensitivity/trial.hpp"
#include "test_support.hpp"
#include "util/cancel.hpp"
#include "util/runtime.hpp"

namespace qm::sensitivity {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

template <class T>
T run_sync(asio::awaitable<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

// A pure objective of the point; none marks a failed trial.
using Objective = std::function<std::optional<double>(const sensitivity::DesignPoint&)>;

class FunctionEvaluator final : public sensitivity::TrialEvaluator {
 public:
  explicit FunctionEvaluator(Objective f, std::shared_ptr<CancelHandle> cancel = CancelHandle::create())
      : sensitivity::TrialEvaluator(std::move(cancel)), f_(std::move(f)) {}
  std::vector<sensitivity::DesignPoint> points;

 protected:
  asio::awaitable<std::optional<double>> run(const sensitivity::DesignPoint& point) override {
    points.push_back(point);
    co_return f_(point);
  }

 private:
  Objective f_;
};

// Draws from a script; every request is logged as "i lo..hi" or "u".
class ScriptedDraws final : public sensitivity::Draws {
 public:
  std::deque<std::uint64_t> integers;
  std::deque<double> units;
  std::vector<std::string>* log = nullptr;
  std::uint64_t inclusive(std::uint64_t lo, std::uint64_t hi) override {
    if (log) log->push_back("i " + std::to_string(lo) + ".." + std::to_string(hi));
    if (integers.empty()) return lo;
    auto v = integers.front();
    integers.pop_front();
    return v;
  }
  double unit() override {
    if (log) log->push_back("u");
    if (units.empty()) return 0.5;
    double v = units.front();
    units.pop_front();
    return v;
  }
};

EvaluatePoint pure(std::function<double(const std::vector<double>&)> f) {
  return [f](sensitivity::DesignPoint p) -> asio::awaitable<double> { co_return f(p.values); };
}

TEST(SensitivityOptions, TrajectoriesLevelsAndBaseSamples) {
  struct Case {
    const char* settings;
    std::optional<std::uint32_t> n_samples;
    std::uint32_t trajectories;
  };
  for (const Case& c : std::vector<Case>{{R"({"n_trajectories": 100})", {}, 50},
                                         {R"({"n_trajectories": 1})", {}, 2},
                                         {R"({"n_trajectories": "5", "trajectories": 9})", 7, 7},
                                         {R"({"trajectories": 9})", 7, 9},
                                         {R"({"n_trajectories": 4294967299})", {}, 3},
                                         {R"({"n_trajectories": -4})", {}, 10},
                                         {R"([5])", 6, 6},
                                         {R"({})", {}, 10}})
    EXPECT_EQ(sensitivity::morris_trajectory_count(json::parse(c.settings), c.n_samples), c.trajectories) << c.settings;
  EXPECT_EQ(sensitivity::morris_level_count(json::parse(R"({"n_levels": 4.0})")), 4u);
  EXPECT_EQ(sensitivity::morris_level_count(json::parse(R"({"n_levels": 20})")), 12u);
  EXPECT_EQ(sensitivity::morris_level_count(json::parse(R"({"n_levels": 1})")), 2u);
  // No cap of their own: the run limit bounds the base samples. Without a
  // count: the most that N (k + 2) <= 2000 allows, within 4..1000.
  EXPECT_EQ(sensitivity::sobol_base_samples(2, 3), 4u);
  EXPECT_EQ(sensitivity::sobol_base_samples(250, 3), 250u);
  EXPECT_EQ(sensitivity::sobol_base_samples(std::nullopt, 3), 400u);
  EXPECT_EQ(sensitivity::sobol_base_samples(std::nullopt, 10), 166u);
  EXPECT_EQ(sensitivity::sobol_base_samples(std::nullopt, 0), 1000u);
  EXPECT_EQ(sensitivity::sobol_base_samples(std::nullopt, 600), 4u);
}

TEST(SensitivityOptions, RunCountsAndMethodKeys) {
  sensitivity::SensitivityRequest req;
  EXPECT_EQ(sensitivity::sensitivity_method_key(std::nullopt), "nominal_range");
  EXPECT_EQ(sensitivity::sensitivity_method_key("OAT"), "nominal_range");
  EXPECT_EQ(sensitivity::sensitivity_method_key("One_At_A_Time"), "nominal_range");
  EXPECT_EQ(sensitivity::sensitivity_method_key("Sobol"), "sobol");
  EXPECT_EQ(sensitivity::sensitivity_run_count("nominal_range", req, 999), 1999u);
  EXPECT_EQ(sensitivity::sensitivity_run_count("nominal_range", req, 1000), 2001u);
  // Sobol counts the runs its design makes, N (k + 2), which is also the
  // progress' planned runs.
  EXPECT_EQ(sensitivity::sensitivity_run_count("sobol", req, 3), 2000u);
  EXPECT_EQ(sensitivity::sensitivity_run_count("sobol", req, 10), 1992u);
  req.n_samples = 100;
  EXPECT_EQ(sensitivity::sensitivity_run_count("sobol", req, 3), 500u);
  EXPECT_EQ(sensitivity::sensitivity_trial_count("sobol", req, 3), 500u);
  req.n_samples = 400;
  EXPECT_EQ(sensitivity::sensitivity_run_count("sobol", req, 3), 2000u);
  req.n_samples = 401;
  EXPECT_EQ(sensitivity::sensitivity_run_count("sobol", req, 3), 2005u);
  req.n_samples = 0;
  EXPECT_EQ(sensitivity::sensitivity_run_count("sobol", req, 3), 20u);
  req.n_samples = std::nullopt;
  req.method_settings = json::parse(R"({"n_trajectories": 3})");
  EXPECT_EQ(sensitivity::sensitivity_run_count("morris", req, 4), 15u);
  EXPECT_EQ(sensitivity::sensitivity_run_count("fast", req, 4), std::nullopt);
}

TEST(SensitivityIndices, SmallCasesOfEachStatistic) {
  auto one = sensitivity::morris_statistics({0.5});
  EXPECT_EQ(one.mu, 0.5);
  EXPECT_EQ(one.mu_star, 0.5);
  EXPECT_EQ(one.sigma, 0.0);
  auto two = sensitivity::morris_statistics({-1, 1});
  EXPECT_EQ(two.mu, 0.0);
  EXPECT_EQ(two.mu_star, 1.0);
  EXPECT_DOUBLE_EQ(two.sigma, std::sqrt(2.0));
  EXPECT_TRUE(std::isnan(sensitivity::morris_statistics({}).mu_star));

  auto swing = sensitivity::nominal_swing(0.0, 0.2, 0.7);
  EXPECT_DOUBLE_EQ(swing.absolute, 0.5);
  EXPECT_TRUE(std::isnan(swing.relative));
  EXPECT_DOUBLE_EQ(sensitivity::nominal_swing(-0.5, 0.2, 0.7).relative, 1.0);
  EXPECT_TRUE(std::isnan(sensitivity::nominal_swing(0.5, nan, 0.7).absolute));

  // Equal objective values: no variance, no indices.
  auto flat = sensitivity::sobol_indices(std::vector<sensitivity::SobolRow>(8, {0.3, 0.3, 0.3}));
  EXPECT_TRUE(std::isnan(flat.s1) && std::isnan(flat.st));
  EXPECT_EQ(sensitivity::complete_rows({1, nan, 3}, {1, 2, 3}, {1, 2, 3}).size(), 2u);

  EXPECT_FALSE(sensitivity::central_95_interval(std::vector<double>(9, 1.0)));
  std::vector<double> v;
  for (int i = 300; i >= 1; --i) v.push_back(i);
  auto ci = sensitivity::central_95_interval(v);
  ASSERT_TRUE(ci);
  EXPECT_EQ((*ci)[0], 8.0);    // the 8th smallest
  EXPECT_EQ((*ci)[1], 293.0);  // the 293rd

  EXPECT_EQ(json::dump(sensitivity::sensitivity_rankings_json(
                sensitivity::rank_by_value({"a", "b", "c", "d"}, {0.2, nan, 0.5, 0.2}))),
            R"({"c":1,"a":2,"d":3,"b":4})");
  EXPECT_EQ(
      json::dump(sensitivity::sensitivity_rankings_json(sensitivity::rank_by_value({"a", "b", "a"}, {0.1, 0.3, 0.2}))),
      R"({"b":1,"a":3})");

  const std::string rough =
      "Sobol indices from 16 base samples are rough: S1 can come out negative or above ST. Use the ranking and the "
      "confidence intervals, not the exact values";
  EXPECT_EQ(sensitivity::sobol_warning(16, {0.1, 0.2}, {0.3, 0.4}), rough + ".");
  EXPECT_EQ(sensitivity::sobol_warning(16, {0.1, -0.2}, {0.3, 0.4}), rough + " (this run shows that).");
  EXPECT_EQ(sensitivity::sobol_warning(16, {nan, 0.5}, {0.3, 0.4}), rough + " (this run shows that).");
  EXPECT_EQ(sensitivity::sobol_warning(500, {0.1}, {0.3}), std::nullopt);
}

TEST(SensitivityDesigns, NominalRangeSwingsALinearFunctionByItsSlopes) {
  // f = 3a - 2b + 0c over ranges of width 2, 1 and 4.
  const std::vector<sensitivity::ParameterRange> ranges = {{0, 2}, {1, 2}, {-2, 2}};
  auto f = pure([](const std::vector<double>& x) { return 3 * x[0] - 2 * x[1] + 0 * x[2]; });
  auto r = run_sync(sensitivity::run_nominal_range(ranges, {1, 1.5, 5.0}, Json::object(), f));
  EXPECT_DOUBLE_EQ(r.y0, 3 - 3 + 0);  // c clamped to 2
  ASSERT_EQ(r.y_low.size(), 3u);
  EXPECT_DOUBLE_EQ(std::fabs(r.y_high[0] - r.y_low[0]), 6.0);
  EXPECT_DOUBLE_EQ(std::fabs(r.y_high[1] - r.y_low[1]), 2.0);
  EXPECT_DOUBLE_EQ(r.y_high[2] - r.y_low[2], 0.0);

  // Percent mode: 10 % of the nominal value, of the range when it is 0, and
  // a swing past a bound clipped to it; "Percent" is bounds mode.
  std::vector<std::vector<double>> seen;
  EvaluatePoint record = [&](sensitivity::DesignPoint p) -> asio::awaitable<double> {
    seen.push_back(p.values);
    co_return 0.0;
  };
  run_sync(sensitivity::run_nominal_range({{0, 10}, {-5, 5}, {0, 1}}, {4, 0, 0.99},
                                          json::parse(R"({"swing_mode": "percent"})"), record));
  const std::vector<std::vector<double>> expected = {{4, 0, 0.99}, {3.6, 0, 0.99}, {4.4, 0, 0.99}, {4, -1, 0.99},
                                                     {4, 1, 0.99}, {4, 0, 0.891},  {4, 0, 1.0}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i)
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(seen[i][j], expected[i][j], 1e-12) << i << " " << j;
  seen.clear();
  run_sync(sensitivity::run_nominal_range({{0, 10}}, {4},
                                          json::parse(R"({"swing_mode": "Percent", "swing_percent": 50})"), record));
  EXPECT_EQ(seen, (std::vector<std::vector<double>>{{4}, {0}, {10}}));
  seen.clear();
  run_sync(sensitivity::run_nominal_range({{0, 10}}, {4},
                                          json::parse(R"({"swing_mode": "percent", "swing_percent": 50})"), record));
  EXPECT_EQ(seen, (std::vector<std::vector<double>>{{4}, {2}, {6}}));
}

TEST(SensitivityDesigns, MorrisMuStarOfALinearFunctionIsTheSlope) {
  sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(7));
  auto f = pure([](const std::vector<double>& u) { return 4 * u[0] - 1.5 * u[1] + 0 * u[2]; });
  for (std::uint32_t p : {2u, 4u, 7u}) {
    auto r = run_sync(sensitivity::run_morris(3, 6, p, draws, f));
    ASSERT_EQ(r.effects.size(), 3u);
    const double slope[] = {4, -1.5, 0};
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(r.effects[i].size(), 6u);
      auto s = sensitivity::morris_statistics(r.effects[i]);
      EXPECT_NEAR(s.mu_star, std::fabs(slope[i]), 1e-9) << p;
      EXPECT_NEAR(s.mu, slope[i], 1e-9) << p;
      EXPECT_NEAR(s.sigma, 0.0, 1e-9);
    }
  }
}

TEST(SensitivityDesigns, MorrisDrawsEachTrajectoryAsItGoes) {
  std::vector<std::string> log;
  ScriptedDraws draws;
  draws.log = &log;
  // Trajectory 1: base levels (1, 0, 1); order draws 0 (for position 2) and
  // 1 (for position 1): moves in the order 2, 1, 0. Trajectory 2: base
  // (0, 1, 0); draws 2 and 0: order 1, 0, 2.
  draws.integers = {1, 0, 1, 0, 1, 0, 1, 0, 2, 0};
  std::vector<std::vector<double>> points;
  EvaluatePoint f = [&](sensitivity::DesignPoint p) -> asio::awaitable<double> {
    log.push_back("trial");
    points.push_back(p.values);
    co_return 0.0;
  };
  run_sync(sensitivity::run_morris(3, 2, 4, draws, f));
  // Every trajectory is drawn before the first trial, so that the trials
  // can run at once; the draws keep their order.
  const std::vector<std::string> order = {"i 0..1", "i 0..1", "i 0..1", "i 0..2", "i 0..1", "i 0..1",
                                          "i 0..1", "i 0..1", "i 0..2", "i 0..1", "trial",  "trial",
                                          "trial",  "trial",  "trial",  "trial",  "trial",  "trial"};
  EXPECT_EQ(log, order);
  const double t = 1.0 / 3, d = 2.0 / 3;
  const std::vector<std::vector<double>> expected = {{t, 0, t}, {t, 0, t + d}, {t, d, t + d}, {t + d, d, t + d},
                                                     {0, t, 0}, {0, t + d, 0}, {d, t + d, 0}, {d, t + d, d}};
  ASSERT_EQ(points.size(), expected.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(points[i][j], expected[i][j], 1e-12) << i << " " << j;

  // One parameter: no order draw, two trials a trajectory; two levels move
  // every coordinate from 0 to 1.
  log.clear();
  points.clear();
  run_sync(sensitivity::run_morris(1, 2, 2, draws, f));
  EXPECT_EQ(log, (std::vector<std::string>{"i 0..0", "i 0..0", "trial", "trial", "trial", "trial"}));
  EXPECT_EQ(points, (std::vector<std::vector<double>>{{0}, {1}, {0}, {1}}));
}

TEST(SensitivityDesigns, MorrisSkipsTheEffectsOfAFailedPoint) {
  ScriptedDraws draws;  // base 0 everywhere, identity order
  draws.integers = {0, 0, 0, 2, 1};
  int n = 0;
  EvaluatePoint f = [&](sensitivity::DesignPoint p) -> asio::awaitable<double> {
    ++n;
    co_return n == 1 ? nan : p.values[0] + 10 * p.values[1] + 100 * p.values[2];
  };
  auto r = run_sync(sensitivity::run_morris(3, 1, 4, draws, f));
  EXPECT_TRUE(r.effects[0].empty());  // into the failed base point
  ASSERT_EQ(r.effects[1].size(), 1u);
  EXPECT_NEAR(r.effects[1][0], 10, 1e-9);
  ASSERT_EQ(r.effects[2].size(), 1u);
  EXPECT_NEAR(r.effects[2][0], 100, 1e-9);
}

TEST(SensitivityDesigns, SobolRunsABRowsThenEachColumnSwapAndBootstrapsInBetween) {
  std::vector<std::string> log;
  ScriptedDraws draws;
  draws.log = &log;
  sensitivity::SobolBase base{{{.01, .02}, {.03, .04}, {.05, .06}}, {{.07, .08}, {.09, .10}, {.11, .12}}};
  std::vector<std::vector<double>> points;
  EvaluatePoint f = [&](sensitivity::DesignPoint p) -> asio::awaitable<double> {
    log.push_back("trial");
    points.push_back(p.values);
    co_return p.values[0] + 2 * p.values[1];
  };
  auto r = run_sync(sensitivity::run_sobol(base, draws, f));
  const std::vector<std::vector<double>> expected = {{.01, .02}, {.07, .08}, {.03, .04}, {.09, .10},
                                                     {.05, .06}, {.11, .12}, {.07, .02}, {.09, .04},
                                                     {.11, .06}, {.01, .08}, {.03, .10}, {.05, .12}};
  EXPECT_EQ(points, expected);
  // 6 A/B trials, 3 trials of parameter 1, its 300 x 3 resample draws, then
  // the 3 trials of parameter 2 and its draws.
  ASSERT_EQ(log.size(), 6u + 3 + 900 + 3 + 900);
  EXPECT_EQ(log[8], "trial");
  EXPECT_EQ(log[9], "i 0..2");
  EXPECT_EQ(log[908], "i 0..2");
  EXPECT_EQ(log[909], "trial");
  EXPECT_EQ(log[912], "i 0..2");
  ASSERT_EQ(r.estimates.size(), 2u);

  // Drawn by the design itself: the shifts first (two 32-bit halves per
  // coordinate of A and B), then the same trials.
  log.clear();
  points.clear();
  r = run_sync(sensitivity::run_sobol(2, 3, draws, f));
  ASSERT_EQ(log.size(), 8u + 6 + 3 + 900 + 3 + 900);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(log[i], "i 0..4294967295") << i;
  EXPECT_EQ(log[8], "trial");
  EXPECT_EQ(log[17], "i 0..2");
  ASSERT_EQ(points.size(), 12u);
}

// The Sobol' sequence by hand from Joe and Kuo's direction numbers v_m of
// its first four coordinates: point n (Gray-code order) XORs the v_m of the
// set bits of n XOR n/2, so point 4 is v_2 XOR v_3.
//   1: v = 1/2, 1/4, 1/8 (van der Corput)
//   2: x + 1, m = 1: v = 1/2, 3/4, 5/8
//   3: x^2 + x + 1, m = 1, 3: v = 1/2, 3/4, 3/8
//   4: x^3 + x + 1, m = 1, 3, 1: v = 1/2, 3/4, 1/8
TEST(SensitivityDesigns, SobolBaseIsTheShiftedSobolSequence) {
  ScriptedDraws zero;  // every integer draw answers 0: no shift
  const auto base = sensitivity::draw_sobol_base(2, 5, zero);
  const std::vector<std::vector<double>> a = {{0, 0}, {0.5, 0.5}, {0.75, 0.25}, {0.25, 0.75}, {0.375, 0.375}};
  const std::vector<std::vector<double>> b = {{0, 0}, {0.5, 0.5}, {0.25, 0.25}, {0.75, 0.75}, {0.625, 0.875}};
  EXPECT_EQ(base.a, a);
  EXPECT_EQ(base.b, b);

  // A shift of coordinate 1 by 0.5 + 2^-33 (high half 2^31, low half 2^31
  // of the 64-bit integer) turns 0 into 0.5000000001164153 and 0.75 into
  // 0.2500000001164153; the other coordinates keep theirs.
  ScriptedDraws shifted;
  shifted.integers = {0x80000000u, 0x80000000u};
  const auto s = sensitivity::draw_sobol_base(2, 5, shifted);
  EXPECT_EQ(s.a[0][0], 0.5 + 0x1p-33);
  EXPECT_EQ(s.a[2][0], 0.25 + 0x1p-33);
  EXPECT_EQ(s.a[2][1], 0.25);
  EXPECT_EQ(s.b, b);

  // Shifted at random, the first 2^m points of every coordinate still fall
  // one into each of the 2^m equal intervals of [0, 1).
  sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(5));
  const auto r = sensitivity::draw_sobol_base(3, 64, draws);
  for (std::size_t d = 0; d < 6; ++d)
    for (std::uint32_t m : {2u, 8u, 64u}) {
      std::vector<int> in_cell(m, 0);
      for (std::uint32_t j = 0; j < m; ++j) {
        const double u = d < 3 ? r.a[j][d] : r.b[j][d - 3];
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ++in_cell[static_cast<std::size_t>(u * m)];
      }
      EXPECT_EQ(std::count(in_cell.begin(), in_cell.end(), 1), static_cast<long>(m)) << d << " " << m;
    }
}

TEST(SensitivityDesigns, SobolIndicesOfTheIshigamiFunction) {
  // Uniform on [-pi, pi]: S1 = (0.314, 0.442, 0), ST = (0.558, 0.442, 0.244).
  auto f = pure([](const std::vector<double>& u) {
    const double pi = std::numbers::pi;
    double x1 = -pi + 2 * pi * u[0], x2 = -pi + 2 * pi * u[1], x3 = -pi + 2 * pi * u[2];
    return std::sin(x1) + 7 * std::sin(x2) * std::sin(x2) + 0.1 * std::pow(x3, 4) * std::sin(x1);
  });
  sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(11));
  auto r = run_sync(sensitivity::run_sobol(3, 8192, draws, f));
  const double s1[] = {0.314, 0.442, 0.0}, st[] = {0.558, 0.442, 0.244};  // analytic, a = 7, b = 0.1
  for (int i = 0; i < 3; ++i) {
    const auto& e = r.estimates[i];
    EXPECT_NEAR(e.s1, s1[i], 0.05) << i;
    EXPECT_NEAR(e.st, st[i], 0.05) << i;
    ASSERT_TRUE(e.s1_conf && e.st_conf);
    EXPECT_LE((*e.st_conf)[0], e.st);
    EXPECT_GE((*e.st_conf)[1], e.st);
    EXPECT_LT((*e.st_conf)[1] - (*e.st_conf)[0], 0.1);
  }
}

TEST(SensitivityDesigns, SobolDropsRowsWithAFailedTrial) {
  // Row 0 of A fails: every parameter is estimated from rows 1.. only, the
  // same as a design that never had row 0.
  sensitivity::SobolBase with, without;
  for (int j = 0; j < 40; ++j) {
    std::vector<double> row = {(j * 7 % 40) / 40.0, (j * 13 % 40) / 40.0};
    (j < 20 ? with.a : with.b).push_back(row);
    if (j % 20 != 0) (j < 20 ? without.a : without.b).push_back(row);
  }
  auto value = [](const std::vector<double>& u) { return u[0] * u[0] + 3 * u[1]; };
  ScriptedDraws draws_with, draws_without;
  int calls = 0;
  EvaluatePoint failing_first = [&](sensitivity::DesignPoint p) -> asio::awaitable<double> {
    co_return calls++ == 0 ? nan : value(p.values);
  };
  auto a = run_sync(sensitivity::run_sobol(with, draws_with, failing_first));
  auto b = run_sync(sensitivity::run_sobol(without, draws_without, pure(value)));
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(a.estimates[i].s1, b.estimates[i].s1);
    EXPECT_DOUBLE_EQ(a.estimates[i].st, b.estimates[i].st);
  }
}

sensitivity::AnalysisInput input(const std::string& method, std::size_t k) {
  sensitivity::AnalysisInput in;
  in.method_key = method;
  in.objective = "NSE";
  for (std::size_t i = 0; i < k; ++i) {
    in.parameter_names.push_back("P" + std::to_string(i + 1));
    in.ranges.push_back({0, 1});
    in.nominal.push_back(0.5);
  }
  return in;
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// The Ishigami function (a = 7, b = 0.1) on [-pi, pi]^3 has the analytic
// indices S1 = (0.3139, 0.4424, 0) and ST = (0.5576, 0.4424, 0.2437)
// (V = a^2/8 + b pi^4/5 + b^2 pi^8/18 + 1/2 = 13.845). Through a trial
// function that adds an offset of 27 standard deviations (an objective that
// sits far from zero, like an NSE near 0.6), at 250 base samples every seed
// lands near them and ranks by ST.
TEST(SensitivityAnalysis, SobolOfIshigamiWithAnOffsetAtTheRunLimit) {
  const double s1[] = {0.3139, 0.4424, 0.0}, st[] = {0.5576, 0.4424, 0.2437};
  auto analyse = [](double offset, std::uint64_t seed) {
    FunctionEvaluator ishigami([offset](const sensitivity::DesignPoint& p) -> std::optional<double> {
      const double pi = std::numbers::pi;
      const double x1 = -pi + 2 * pi * p.values[0], x2 = -pi + 2 * pi * p.values[1], x3 = -pi + 2 * pi * p.values[2];
      return offset + std::sin(x1) + 7 * std::sin(x2) * std::sin(x2) + 0.1 * std::pow(x3, 4) * std::sin(x1);
    });
    sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(seed));
    sensitivity::AnalysisInput in = input("sobol", 3);
    in.n_samples = 250;
    return sensitivity::sensitivity_result_json(run_sync(sensitivity::run_sensitivity_analysis(in, ishigami, &draws)));
  };
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const Json plain = analyse(0.0, seed), offset = analyse(100.0, seed);
    const std::string at = "seed " + std::to_string(seed);
    ASSERT_EQ(offset["metadata"]["base_samples"], 250) << at;
    EXPECT_EQ(offset["n_samples"], 250 * 5) << at;
    for (int i = 0; i < 3; ++i) {
      const double a = offset["indices"]["S1"][i].get<double>(), t = offset["indices"]["ST"][i].get<double>();
      // The offset changes nothing (before centring it moved S1 by about 2).
      EXPECT_NEAR(a, plain["indices"]["S1"][i].get<double>(), 1e-9) << at;
      EXPECT_NEAR(t, plain["indices"]["ST"][i].get<double>(), 1e-9) << at;
      // 0.088 the largest error of 2000 seeds at N = 250.
      EXPECT_NEAR(a, s1[i], 0.1) << at << " S1 " << i;
      EXPECT_NEAR(t, st[i], 0.1) << at << " ST " << i;
    }
    // x3 acts only through x1: its first-order index is the smallest and
    // its total effect ranks last.
    EXPECT_LT(offset["indices"]["S1"][2].get<double>(), offset["indices"]["S1"][0].get<double>()) << at;
    EXPECT_EQ(offset["rankings"]["P3"], 3) << at;
  }
}

double ishigami(const sensitivity::DesignPoint& p) {
  const double pi = std::numbers::pi;
  const double x1 = -pi + 2 * pi * p.values[0], x2 = -pi + 2 * pi * p.values[1], x3 = -pi + 2 * pi * p.values[2];
  return std::sin(x1) + 7 * std::sin(x2) * std::sin(x2) + 0.1 * std::pow(x3, 4) * std::sin(x1);
}

// The analytic indices of the Ishigami function f = sin x1 + a sin^2 x2 +
// b x3^4 sin x1 on [-pi, pi]^3 (Ishigami and Homma 1990; the closed forms
// as in Sobol' and Levitan 1999 and Saltelli et al. 2000, "Sensitivity
// Analysis", Wiley): V = a^2/8 + b pi^4/5 + b^2 pi^8/18 + 1/2,
// V1 = (1 + b pi^4/5)^2 / 2, V2 = a^2/8, V3 = 0, V13 = 8 b^2 pi^8/225;
// S_i = V_i / V, ST1 = (V1 + V13) / V, ST2 = S2, ST3 = V13 / V.
struct IshigamiIndices {
  double s1[3], st[3];
};
IshigamiIndices ishigami_analytic(double a = 7, double b = 0.1) {
  const double pi = std::numbers::pi, pi4 = std::pow(pi, 4), pi8 = std::pow(pi, 8);
  const double v = a * a / 8 + b * pi4 / 5 + b * b * pi8 / 18 + 0.5;
  const double v1 = 0.5 * (1 + b * pi4 / 5) * (1 + b * pi4 / 5), v2 = a * a / 8, v13 = 8 * b * b * pi8 / 225;
  return {{v1 / v, v2 / v, 0}, {(v1 + v13) / v, v2 / v, v13 / v}};
}

TEST(SensitivityAnalysis, IshigamiAnalyticIndices) {
  // The published values to four places.
  const IshigamiIndices x = ishigami_analytic();
  const double s1[] = {0.3139, 0.4424, 0.0}, st[] = {0.5576, 0.4424, 0.2437};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(x.s1[i], s1[i], 5e-5) << i;
    EXPECT_NEAR(x.st[i], st[i], 5e-5) << i;
  }
}

// Without a sample count the three Ishigami parameters get the 400 base
// samples that the 2000-run limit allows (the design makes N (k + 2) runs).
// For every one of 20 seeds all six indices are within 0.1 of their
// analytic values (over 2000 seeds of the same design the largest of the six
// errors was 0.073, 0.048 at the 95th percentile; with independent uniform
// base matrices in place of the shifted Sobol' sequence 78 % of seeds had all
// six within 0.1, the total effect of x1 straying by up to 0.26). At the
// former default of 16 hardly a seed had all six within 0.1.
TEST(SensitivityAnalysis, SobolDefaultGivesUsableIshigamiIndicesForEverySeed) {
  const IshigamiIndices x = ishigami_analytic();
  constexpr int k_seeds = 20;
  int all_within_at_16 = 0;
  for (std::uint64_t seed = 1; seed <= k_seeds; ++seed) {
    for (std::optional<std::uint32_t> n : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{16}}) {
      FunctionEvaluator f([](const sensitivity::DesignPoint& p) -> std::optional<double> { return ishigami(p); });
      sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(seed));
      sensitivity::AnalysisInput in = input("sobol", 3);
      in.n_samples = n;
      const Json doc =
          sensitivity::sensitivity_result_json(run_sync(sensitivity::run_sensitivity_analysis(in, f, &draws)));
      bool within = true;
      for (int i = 0; i < 3; ++i) {
        const double a = doc["indices"]["S1"][i].get<double>(), t = doc["indices"]["ST"][i].get<double>();
        within = within && std::fabs(a - x.s1[i]) <= 0.1 && std::fabs(t - x.st[i]) <= 0.1;
        if (!n) {
          EXPECT_NEAR(a, x.s1[i], 0.1) << "seed " << seed << " S1 " << i;
          EXPECT_NEAR(t, x.st[i], 0.1) << "seed " << seed << " ST " << i;
        }
      }
      if (!n) {
        ASSERT_EQ(doc["metadata"]["base_samples"], 400);
        ASSERT_EQ(doc["n_samples"], 2000);  // the run limit, exactly
        ASSERT_EQ(f.trials_started(), 2000u);
        EXPECT_EQ(doc["rankings"], json::parse(R"({"P1": 1, "P2": 2, "P3": 3})")) << "seed " << seed;
      } else {
        all_within_at_16 += within;
      }
    }
  }
  EXPECT_LE(all_within_at_16, 2) << "of " << k_seeds;
}

// A trial that gives way twice before it answers, so that trials of one
// batch overlap; it counts how many run at once.
class OverlappingEvaluator final : public sensitivity::TrialEvaluator {
 public:
  OverlappingEvaluator() : sensitivity::TrialEvaluator(CancelHandle::create()) {}
  int at_once = 0, most_at_once = 0;

 protected:
  asio::awaitable<std::optional<double>> run(const sensitivity::DesignPoint& point) override {
    most_at_once = std::max(most_at_once, ++at_once);
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 2 + static_cast<int>(point.values[0] * 5); ++i) co_await asio::post(ex, asio::use_awaitable);
    --at_once;
    co_return ishigami(point);
  }
};

// Morris and Sobol with trials at once give the document of the serial
// order, seed for seed, and never run more trials at once than allowed.
TEST(SensitivityAnalysis, TrialsAtOnceGiveTheSerialResult) {
  for (const char* method : {"morris", "sobol"}) {
    for (std::uint64_t seed : {3u, 4u}) {
      auto analyse = [&](std::size_t parallel, int* most) {
        OverlappingEvaluator ev;
        sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(seed));
        sensitivity::AnalysisInput in = input(method, 3);
        in.n_samples = std::string(method) == "sobol" ? 40 : 12;
        in.parallel_trials = parallel;
        Json doc =
            sensitivity::sensitivity_result_json(run_sync(sensitivity::run_sensitivity_analysis(in, ev, &draws)));
        *most = ev.most_at_once;
        return doc;
      };
      int serial_most = 0, parallel_most = 0;
      const Json serial = analyse(1, &serial_most), parallel = analyse(4, &parallel_most);
      EXPECT_EQ(serial.dump(), parallel.dump()) << method << " seed " << seed;
      EXPECT_EQ(serial_most, 1) << method;
      EXPECT_EQ(parallel_most, 4) << method;
    }
  }
}

TEST(SensitivityAnalysis, NominalRangeDocumentAndAFailedNominalTrial) {
  auto linear = [](const sensitivity::DesignPoint& p) -> std::optional<double> {
    return 0.2 + p.values[0] - 0.5 * p.values[1];
  };
  FunctionEvaluator ok(linear);
  Json doc = sensitivity::sensitivity_result_json(
      run_sync(sensitivity::run_sensitivity_analysis(input("nominal_range", 2), ok)));
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"method", "method_key", "objective_function", "parameter_names",
                                                 "indices", "rankings", "n_samples", "n_evaluations", "metadata"}));
  EXPECT_EQ(doc["method"], "NominalRange");
  EXPECT_EQ(keys(doc["indices"]),
            (std::vector<std::string>{"absolute_swing", "relative_swing", "objective_low", "objective_high"}));
  EXPECT_EQ(keys(doc["metadata"]), (std::vector<std::string>{"objective_source", "failed_model_runs", "warning",
                                                             "parameter_modes", "objective_nominal"}));
  EXPECT_EQ(doc["n_samples"], 5);
  EXPECT_EQ(doc["n_evaluations"], 5);
  EXPECT_EQ(doc["metadata"]["warning"], nullptr);
  EXPECT_EQ(json::dump(doc["rankings"]), R"({"P1":1,"P2":2})");
  EXPECT_NEAR(doc["indices"]["absolute_swing"][1].get<double>(), 0.5, 1e-12);

  FunctionEvaluator first_fails([&, n = 0](const sensitivity::DesignPoint& p) mutable -> std::optional<double> {
    if (n++ == 0) return std::nullopt;
    return linear(p);
  });
  doc = sensitivity::sensitivity_result_json(
      run_sync(sensitivity::run_sensitivity_analysis(input("oat-like", 2), first_fails)));
  EXPECT_EQ(doc["method_key"], "oat-like");
  EXPECT_EQ(doc["metadata"]["objective_nominal"], nullptr);
  EXPECT_EQ(doc["indices"]["relative_swing"], json::parse("[null, null]"));
  EXPECT_EQ(doc["metadata"]["failed_model_runs"], 1);
  EXPECT_EQ(doc["metadata"]["warning"], "1 of 5 Raven runs failed and were left out.");
}

TEST(SensitivityAnalysis, SobolWarningsAndMorrisWithAParameterThatAlwaysFails) {
  sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(3));
  FunctionEvaluator one_fails([n = 0](const sensitivity::DesignPoint& p) mutable -> std::optional<double> {
    if (n++ == 5) return std::nullopt;
    return p.values[0] + 2 * p.values[1];
  });
  sensitivity::AnalysisInput in = input("sobol", 3);
  in.n_samples = 4;
  Json doc =
      sensitivity::sensitivity_result_json(run_sync(sensitivity::run_sensitivity_analysis(in, one_fails, &draws)));
  EXPECT_EQ(doc["n_samples"], 20);
  EXPECT_EQ(keys(doc["metadata"]), (std::vector<std::string>{"objective_source", "failed_model_runs", "warning",
                                                             "parameter_modes", "base_samples", "method_warning"}));
  const std::string sobol_note = doc["metadata"]["method_warning"];
  EXPECT_EQ(doc["metadata"]["warning"], "1 of 20 Raven runs failed and were left out. " + sobol_note);
  EXPECT_EQ(keys(doc["indices"]), (std::vector<std::string>{"S1", "ST", "S1_conf", "ST_conf"}));
  EXPECT_EQ(doc["metadata"]["base_samples"], 4);

  // Every point reached by a move of P2 fails: no effect of P2, null
  // statistics, ranked last.
  FunctionEvaluator p2_fails([last = std::vector<double>()](
                                 const sensitivity::DesignPoint& p) mutable -> std::optional<double> {
    const bool moved_p2 = !last.empty() && last[1] != p.values[1] && last[0] == p.values[0] && last[2] == p.values[2];
    last = p.values;
    if (moved_p2) return std::nullopt;
    return 3 * p.values[0] + p.values[2];
  });
  in = input("morris", 3);
  in.method_settings = json::parse(R"({"n_trajectories": 3, "n_levels": 4})");
  doc = sensitivity::sensitivity_result_json(run_sync(sensitivity::run_sensitivity_analysis(in, p2_fails, &draws)));
  EXPECT_EQ(doc["method"], "morris");
  EXPECT_EQ(doc["indices"]["mu_star"][1], nullptr);
  EXPECT_EQ(doc["indices"]["sigma"][1], nullptr);
  EXPECT_EQ(json::dump(doc["rankings"]), R"({"P1":1,"P3":2,"P2":3})");
  EXPECT_EQ(doc["metadata"]["n_trajectories"], 3);
  EXPECT_EQ(doc["metadata"]["n_levels"], 4);
  EXPECT_EQ(doc["n_samples"], 12);
}

TEST(SensitivityAnalysis, EveryTrialFailedAndACancelAfterTrialK) {
  FunctionEvaluator all_fail([](const sensitivity::DesignPoint&) -> std::optional<double> { return std::nullopt; });
  test::expect_api_error([&] { run_sync(sensitivity::run_sensitivity_analysis(input("morris", 2), all_fail)); }, 400,
                         "Every Raven run failed, so sensitivity can't be computed. Check that the model runs and has "
                         "observed flow.");

  // A stop during trial 3: the later points answer NaN without a trial.
  auto cancel = CancelHandle::create();
  FunctionEvaluator stops(
      [&, n = 0](const sensitivity::DesignPoint& p) mutable -> std::optional<double> {
        if (++n == 3) cancel->cancel();
        return p.values[0];
      },
      cancel);
  sensitivity::AnalysisInput in = input("morris", 2);
  in.method_settings = json::parse(R"({"n_trajectories": 4})");
  test::expect_api_error([&] { run_sync(sensitivity::run_sensitivity_analysis(in, stops)); }, 409,
                         "Sensitivity analysis stopped.");
  EXPECT_EQ(stops.points.size(), 3u);
  EXPECT_EQ(stops.trials_started(), 3u);
  EXPECT_EQ(stops.trials_failed(), 0u);

  // A stop after the last trial still reports the stop.
  auto late = CancelHandle::create();
  FunctionEvaluator after(
      [&, n = 0](const sensitivity::DesignPoint&) mutable -> std::optional<double> {
        if (++n == 5) late->cancel();
        return 1.0 * n;
      },
      late);
  test::expect_api_error([&] { run_sync(sensitivity::run_sensitivity_analysis(input("nominal_range", 2), after)); },
                         409, "Sensitivity analysis stopped.");
}

// Raven trials with the stand-in in a scratch copy of Irondequoit.
TEST(SensitivityTrial, PointsMapOntoTheRangesFromTheModelsOwnValues) {
  QM_NEEDS_SHARED();
  rt::start();
  test::TempDir tmp;
  auto store = project_store::open_project_store(tmp / "data");
  test::copy_fixture("raven/models/Irondequoit", tmp / "model");
  const std::string project = project_store::open_folder_as_project(*store, (tmp / "model").string()).id;
  auto gate = std::make_shared<execution::RunGate>();
  auto ctx = std::make_shared<calibration::TrialContext>(calibration::prepare_trial_workspace(
      *store, project, test::raven_standin::program().string(), "sensitivity-trial", "NSE", gate));
  std::vector<calibration::CalibParam> params = {{"GR4J_X2", -3, 3, std::nullopt, std::nullopt},
                                                 {"GR4J_X3", 10, 300, std::nullopt, std::nullopt}};
  auto dims = calibration::resolve_calibration_parameters(*ctx, params).dimensions;
  dims.push_back({"NOT_THERE", 0, 1, std::nullopt, std::nullopt});
  auto cancel = CancelHandle::create();
  sensitivity::RavenTrialEvaluator ev(ctx, dims, cancel);
  auto trial = [&](std::vector<double> u) {
    auto done = asio::co_spawn(rt::io(), ev.evaluate(sensitivity::DesignPoint{std::move(u), true}), asio::use_future);
    return done.get();
  };
  auto written = [&](const char* name) {
    return *rvp_params::read_rvp_parameter_value(rvp_params::load_rvp_document(ctx->rvp_path), name);
  };

  EXPECT_TRUE(std::isfinite(trial({-0.5, 1.7})));
  EXPECT_EQ(written("GR4J_X2"), -3.0);
  EXPECT_EQ(written("GR4J_X3"), 300.0);
  EXPECT_EQ(gate->running, 0u);
  // A shorter point writes the first parameters; the rest keep the model's
  // own values, not the previous trial's.
  EXPECT_TRUE(std::isfinite(trial({0.25})));
  EXPECT_EQ(written("GR4J_X2"), -1.5);
  EXPECT_EQ(written("GR4J_X3"), 19.7);
  // A parameter without a cell in the .rvp fails the trial before Raven.
  test::write_text(ctx->output_dir / "kept.txt", "x");
  EXPECT_TRUE(std::isnan(trial({0.5, 0.5, 0.5})));
  EXPECT_TRUE(fs::exists(ctx->output_dir / "kept.txt"));
  EXPECT_EQ(ev.trials_started(), 3u);
  EXPECT_EQ(ev.trials_failed(), 1u);
  // After a cancel nothing is written or counted.
  cancel->cancel();
  EXPECT_TRUE(std::isnan(trial({1, 1})));
  EXPECT_EQ(written("GR4J_X2"), -1.5);
  EXPECT_EQ(ev.trials_started(), 3u);
  EXPECT_EQ(ev.trials_failed(), 1u);
  calibration::remove_trial_workspace(*ctx);
}

// A Morris analysis of three trials at a time, each in a copy of its own,
// scores every point as the serial analysis of one copy does.
TEST(SensitivityTrial, TrialsAtOnceEachInAWorkspaceOfTheirOwn) {
  QM_NEEDS_SHARED();
  rt::start();
  test::TempDir tmp;
  auto store = project_store::open_project_store(tmp / "data");
  test::copy_fixture("raven/models/Irondequoit", tmp / "model");
  const std::string project = project_store::open_folder_as_project(*store, (tmp / "model").string()).id;
  auto gate = std::make_shared<execution::RunGate>();
  gate->max_parallel_runs = 3;
  std::vector<calibration::CalibParam> params = {{"GR4J_X2", -3, 3, std::nullopt, std::nullopt},
                                                 {"GR4J_X3", 10, 300, std::nullopt, std::nullopt}};
  std::vector<std::shared_ptr<const calibration::TrialContext>> copies;
  std::vector<calibration::CalibrationDimension> dims;
  for (int i = 0; i < 3; ++i) {
    auto ctx = std::make_shared<calibration::TrialContext>(
        calibration::prepare_trial_workspace(*store, project, test::raven_standin::program().string(),
                                             "sensitivity-copy-" + std::to_string(i), "NSE", gate));
    dims = calibration::resolve_calibration_parameters(*ctx, params).dimensions;
    copies.push_back(ctx);
  }
  auto analyse = [&](std::vector<std::shared_ptr<const calibration::TrialContext>> workspaces) {
    sensitivity::RavenTrialEvaluator ev(workspaces, dims, CancelHandle::create());
    sensitivity::GeneratorDraws draws(RandomGenerator::from_seed(5));
    sensitivity::AnalysisInput in = input("morris", 2);
    in.n_samples = 4;
    in.parallel_trials = workspaces.size();
    auto done = asio::co_spawn(asio::make_strand(rt::io()), sensitivity::run_sensitivity_analysis(in, ev, &draws),
                               asio::use_future);
    Json doc = sensitivity::sensitivity_result_json(done.get());
    EXPECT_EQ(ev.trials_failed(), 0u);
    return doc;
  };
  const Json serial = analyse({copies[0]}), at_once = analyse(copies);
  EXPECT_EQ(serial["indices"].dump(), at_once["indices"].dump());
  EXPECT_EQ(at_once["n_samples"], 12);
  EXPECT_TRUE(at_once["indices"]["mu_star"][0].is_number());
  EXPECT_EQ(gate->running, 0u);
  for (const auto& c : copies) calibration::remove_trial_workspace(*c);
}

TEST(SensitivityStore, SummaryLinesAndCancelOfTheRegister) {
  EXPECT_EQ(sensitivity::sensitivity_summary(
                json::parse(R"({"method_key":"morris","objective_function":"NSE","parameter_names":["a","b","c"]})")),
            "Morris \u00b7 NSE \u00b7 3 parameters");
  EXPECT_EQ(sensitivity::sensitivity_summary(
                json::parse(R"({"method_key":"sobol","objective_function":"KGE","parameter_names":["a"]})")),
            "Sobol \u00b7 KGE \u00b7 1 parameter");
  EXPECT_EQ(sensitivity::sensitivity_summary(json::parse(R"({"method_key":7,"parameter_names":[]})")),
            "Nominal range \u00b7 NSE \u00b7 0 parameters");

  const std::string id = "0f9c2d5e-1111-4222-8333-444455556666";
  EXPECT_EQ(json::dump(sensitivity::sensitivity_cancel_json(sensitivity::cancel_sensitivity_analysis(id))),
            R"({"success":false,"message":"No sensitivity analysis is running."})");
  auto handle = sensitivity::register_sensitivity_run(id);
  test::expect_api_error([&] { sensitivity::register_sensitivity_run(id); }, 409,
                         sensitivity::k_already_running_message);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(
        json::dump(sensitivity::sensitivity_cancel_json(sensitivity::cancel_sensitivity_analysis(id))),
        R"({"success":true,"message":"Stopping now: the current Raven run is ended and the remaining runs are skipped. The previous results are kept."})");
  EXPECT_TRUE(handle->is_cancelled());
  EXPECT_TRUE(sensitivity::project_has_running_sensitivity(id));
  auto other = sensitivity::register_sensitivity_run(id + "-other");
  sensitivity::cancel_all_sensitivity_analyses();
  EXPECT_TRUE(other->is_cancelled());
  sensitivity::finish_sensitivity_run(id);
  sensitivity::finish_sensitivity_run(id + "-other");
  EXPECT_FALSE(sensitivity::project_has_running_sensitivity(id));
}

}  // namespace
}  // namespace qm::sensitivity
