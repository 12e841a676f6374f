#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "error.hpp"
#include "services/results/encoding.hpp"
#include "services/results/fit_metrics.hpp"
#include "services/results/metric_catalogue.hpp"
#include "test_support.hpp"

using namespace qm;
using namespace qm::results;

namespace {

// The served catalogue; the interface's tests read the same file.
Json served_catalogue() { return json::parse(test::read_text(test::source_dir() / "tests/data/metric-catalog.json")); }

TEST(MetricCatalogue, EachMetricHasItsDirectionUnitAndRunFlag) {
  EXPECT_EQ(metric_catalogue_json(), served_catalogue());

  struct Case {
    const char* name;
    MetricDirection direction;
    const char* unit;
    bool per_run;
  };
  using enum MetricDirection;
  const std::vector<Case> cases = {
      {"NSE", higher, "", true},          {"RMSE", lower, "flow", true},
      {"pbias", nearest_zero, "%", true}, {"Volume_Error", nearest_zero, "%", true},
      {"MAE", lower, "flow", false},  // offered nowhere: no run computes it
  };
  for (const auto& c : cases) {
    const MetricFacts* m = find_metric(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->direction, c.direction) << c.name;
    EXPECT_EQ(m->unit, c.unit) << c.name;
    EXPECT_EQ(m->per_run, c.per_run) << c.name;
  }
  EXPECT_EQ(find_metric("NASH"), nullptr);
  EXPECT_EQ(find_metric("MULTI"), nullptr);

  // The per-run metrics come first, so the names offered keep the catalogue's order.
  std::string all, per_run;
  bool run_part = true;
  for (const auto& e : served_catalogue()) {
    const std::string name = e["name"].get<std::string>();
    all += (all.empty() ? "" : ", ") + name;
    if (e["per_run"].get<bool>()) {
      EXPECT_TRUE(run_part) << name << " follows a metric no run computes";
      per_run += (per_run.empty() ? "" : ", ") + name;
    } else {
      run_part = false;
    }
  }
  EXPECT_EQ(metric_names(false), all);
  EXPECT_EQ(metric_names(true), per_run);
}

// Observed 1 2 3 4 against simulated 2 2 3 5, worked by hand:
// errors 1 0 0 1, squared 2 in all; observed mean 2.5, squared deviations 5.
//   NSE = 1 - 2/5 = 0.6;  RMSE = sqrt(2/4) = 0.7071…;  PBIAS = 2·100/10 = 20;
//   PEAK_ERROR = (5 - 4)·100/4 = 25;  VOLUME_ERROR = (12 - 10)·100/10 = 20;
//   R2: simulated mean 3; co-deviation sum 5, squared deviations 5 and 6,
//   r² = 25/30 = 5/6.
TEST(MetricCatalogue, RunMetricsComeInCatalogueOrderAndScoreLargerIsBetter) {
  const auto metrics = compute_fit_metrics({1, 2, 3, 4}, {2, 2, 3, 5});
  // Every per-run metric is defined for this pair: all of them, in catalogue order, with its labels.
  std::vector<std::string> names, per_run;
  for (const auto& m : metrics) names.emplace_back(m.name);
  for (const auto& m : metric_catalogue())
    if (m.per_run) per_run.emplace_back(m.name);
  EXPECT_EQ(names, per_run);
  for (const auto& m : metrics) EXPECT_EQ(m.description, find_metric(m.name)->label) << m.name;

  struct Case {
    const char* name;
    double value;
    double score;
  };
  const std::vector<Case> cases = {
      {"NSE", 0.6, 0.6},  {"R2", 5.0 / 6.0, 5.0 / 6.0}, {"RMSE", std::sqrt(0.5), -std::sqrt(0.5)},
      {"PBIAS", 20, -20}, {"PEAK_ERROR", 25, -25},      {"VOLUME_ERROR", 20, -20},
  };
  for (const auto& c : cases) {
    const FitMetric* m = nullptr;
    for (const auto& x : metrics)
      if (x.name == c.name) m = &x;
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_NEAR(m->value, c.value, 1e-12) << c.name;
    EXPECT_NEAR(objective_score(c.name, m->value), c.score, 1e-12) << c.name;
  }
  // A simulation 20 % under is as far from the best as one 20 % over.
  EXPECT_DOUBLE_EQ(objective_score("pbias", -20), -20);
  EXPECT_DOUBLE_EQ(objective_score("Volume_Error", -20), -20);
  EXPECT_DOUBLE_EQ(objective_score("mae", 1.5), -1.5);
  // Names outside the catalogue (MULTI, or what an old record holds) keep their value.
  EXPECT_DOUBLE_EQ(objective_score("MULTI", 0.7), 0.7);
  EXPECT_DOUBLE_EQ(objective_score("NASH", -3), -3);
}

TEST(MetricCatalogue, AStoredHistoryEntryIsScoredByItsMetricsDirection) {
  const Json entry = {{"metrics", {{"RMSE", 2.5}, {"PBIAS", -7.0}, {"NSE", 0.8}}}, {"parameters", {{"X", 1}}}};
  EXPECT_DOUBLE_EQ(history_entry_score(std::string("RMSE"), entry)->first, -2.5);
  EXPECT_DOUBLE_EQ(history_entry_score(std::string("PBIAS"), entry)->first, -7.0);
  EXPECT_DOUBLE_EQ(history_entry_score(std::string("NSE"), entry)->first, 0.8);
  EXPECT_FALSE(history_entry_score(std::string("KGE"), entry));
}

TEST(MetricCatalogue, AnUnknownNameIsRefusedNotReadAsNse) {
  EXPECT_EQ(known_metric("rmse", "metrics").name, "RMSE");
  EXPECT_EQ(known_metric("MAE", "metrics").name, "MAE");
  try {
    known_metric("NASH", "metrics");
    FAIL() << "NASH was accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::BadRequest);
    EXPECT_EQ(std::string(e.what()), "metrics: unknown metric \"NASH\". Choose one of " + metric_names(false) + ".");
  }
}

// A run scored better or worse than its baseline, for each direction; the
// margin is 1e-12 on the score scale, so an equal or barely better score is
// no improvement, and a NaN never is.
TEST(MetricCatalogue, ImprovedFollowsTheDirectionWithItsMargin) {
  struct Case {
    const char* metric;
    double candidate, baseline;
    bool improved;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"NSE", 0.8, 0.7, true},   {"NSE", 0.7, 0.7, false}, {"nse", 0.7 + 5e-13, 0.7, false}, {"RMSE", 1.5, 2.0, true},
      {"RMSE", 2.0, 1.5, false}, {"PBIAS", -3, 5, true},   {"PBIAS", 5, -3, false},          {"PBIAS", -5, 5, false},
      {"MULTI", 0.6, 0.5, true}, {"KGE", nan, 0.5, false}, {"KGE", 0.5, nan, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(improved(c.metric, c.candidate, c.baseline), c.improved)
        << c.metric << " " << c.candidate << " over " << c.baseline;
}

// Best values met in order: an equal higher-is-better value replaces the one
// before it; for the others the first of equal values stays.
TEST(MetricCatalogue, ReplacesBestKeepsTheTieRuleOfEachDirection) {
  const MetricFacts& nse = *find_metric("NSE");
  const MetricFacts& rmse = *find_metric("RMSE");
  const MetricFacts& pbias = *find_metric("PBIAS");
  EXPECT_TRUE(replaces_best(nse, 0.5, 0.5));
  EXPECT_FALSE(replaces_best(nse, 0.4, 0.5));
  EXPECT_FALSE(replaces_best(rmse, 2, 2));
  EXPECT_TRUE(replaces_best(rmse, 1, 2));
  EXPECT_FALSE(replaces_best(pbias, -4, 4));
  EXPECT_TRUE(replaces_best(pbias, -3, 4));
  // The total order puts -0 below +0.
  EXPECT_TRUE(replaces_best(rmse, -0.0, 0.0));
}

// Each metric Raven writes to Diagnostics.csv is found by its column, and
// every per-run metric has its formula.
TEST(MetricCatalogue, RavenColumnsFormulasAndBootstrapFlags) {
  EXPECT_EQ(find_raven_metric("DIAG_NASH_SUTCLIFFE")->name, "NSE");
  EXPECT_EQ(find_raven_metric("DIAG_LOG_NASH")->name, "LOG_NSE");
  EXPECT_EQ(find_raven_metric("DIAG_PCT_BIAS")->name, "PBIAS");
  EXPECT_EQ(find_raven_metric("DIAG_ABSERR"), nullptr);
  EXPECT_EQ(find_raven_metric(""), nullptr);
  for (const auto& m : metric_catalogue()) {
    EXPECT_EQ(m.formula != nullptr, m.per_run) << m.name;
    if (m.bootstrap) EXPECT_TRUE(m.per_run) << m.name;
  }
  EXPECT_EQ(find_metric(k_default_metric)->name, "NSE");
}

}  // namespace
