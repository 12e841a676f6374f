// The statistics service's analyses: building blocks, descriptive
// statistics, trend tests, bootstraps, prediction intervals, calibration
// history analyses, ensembles and flow indicators. Reference values come
// from published test data (pyMannKendall's monthly rainfall, the Harricana
// annual peaks of Bobée and Ashkar, HydroErr's fixture) and from Raven's
// own diagnostics of the real Salmon GR4J run.
#include <random>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "salmon_fixture.hpp"
#include "services/results/metric_catalogue.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"
#include "test_support.hpp"
#include "util/random.hpp"

using namespace qm;

// The analyses as the routes answer them: each typed result in its JSON, so
// these cases read the answers clients get.
namespace st {
using namespace qm::statistics;
namespace s = qm::statistics;
// Each wrapper has the same name as the service function it calls. A lookup such as
// st::summary_stats finds the wrapper first and stops, so the tests get JSON, while names without
// a wrapper (st::mann_kendall_s, st::correlation) reach the service through the using directive.
// Inside a wrapper the s:: prefix is needed, as the bare name would find the wrapper itself.
Json summary_stats(const std::vector<double>& v) { return s::summary_stats_json(s::summary_stats(v)); }
Json descriptive_stats(const std::vector<double>& v) { return s::descriptive_stats_json(s::descriptive_stats(v)); }
// Observed values come first, simulated second. The order matters: NSE divides by the spread of
// the observed values, so swapped arguments give another score.
Json performance_summary(const std::vector<double>& o, const std::vector<double>& m) {
  return s::performance_summary_json(s::performance_summary(o, m));
}
// An empty timestamps list means undated values. With an empty tests list the answer still holds
// Mann-Kendall, Sen's slope and Pettitt, which the cases below rely on.
Json trend_analysis(const std::vector<double>& values, const std::vector<std::string>& timestamps,
                    const std::vector<std::string>& tests, double alpha, SeriesAggregation kind) {
  return s::trend_analysis_json(s::trend_analysis(values, timestamps, tests, alpha, kind));
}
// With include_samples false the key bootstrap_samples stays in the answer but is null, so a case
// that reads replicates must pass true.
Json bootstrap_interval(const std::vector<double>& values, std::string_view statistic, double level,
                        std::uint64_t resamples, bool include_samples, std::string_view method, std::uint64_t block) {
  return s::bootstrap_interval_json(
      s::bootstrap_interval(values, statistic, level, resamples, include_samples, method, block));
}
Json bootstrap_fit_metric(const std::vector<double>& o, const std::vector<double>& m, std::string_view metric,
                          double level, std::uint64_t resamples, bool include_samples, std::uint64_t block) {
  return s::bootstrap_fit_metric_json(s::bootstrap_fit_metric(o, m, metric, level, resamples, include_samples, block));
}
// An empty levels list falls back to the service's defaults, 0.9 among them.
Json prediction_intervals(const std::vector<double>& o, const std::vector<double>& m,
                          const std::vector<double>& levels) {
  return s::prediction_intervals_json(s::prediction_intervals(o, m, levels));
}
// The history entries as they are stored, read as the calibration history is.
std::vector<CalibrationTrial> trials(const std::vector<Json>& entries) {
  // Goes through read_calibration_trial rather than building the structs by hand, so the history
  // cases also cover how stored JSON with null scores or text parameters is read.
  std::vector<CalibrationTrial> out;
  for (const auto& e : entries) out.push_back(read_calibration_trial(e));
  return out;
}
Json glue_analysis(const std::vector<Json>& entries, double quantile, const std::optional<std::string>& metric) {
  return s::glue_analysis_json(s::glue_analysis(trials(entries), quantile, metric));
}
Json calibration_trajectory_statistics(const std::vector<Json>& entries) {
  return s::trajectory_statistics_json(s::calibration_trajectory_statistics(trials(entries)));
}
// The outer index is the member, the inner one the time step.
Json ensemble_summary(const std::vector<std::vector<double>>& members) {
  return s::ensemble_summary_json(s::ensemble_summary(members));
}
Json flow_indicators(const std::vector<std::string>& timestamps, const std::vector<double>& values) {
  return s::flow_indicators_json(s::flow_indicators(timestamps, values));
}
}  // namespace st

namespace {

// Two parallel lists: dates[i] belongs to values[i], and both must grow together.
struct Dated {
  std::vector<std::string> dates;
  std::vector<double> values;
};

// pyMannKendall's monthly rainfall at Bogra, blank months removed.
Dated bogra_rainfall() {
  Dated out;
  // A file that cannot be opened gives an empty result, not an error, so a test should assert the
  // row count before it trusts any statistic.
  std::ifstream in(test::source_dir() / "tests/data/statistics/bogra_monthly_rainfall.csv");
  std::string line;
  // Drops the header row, whose text std::stod could not convert.
  std::getline(in, line);
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    out.dates.push_back(line.substr(0, comma));
    // std::stod throws on an empty field, so the data file must not hold months without a value.
    out.values.push_back(std::stod(line.substr(comma + 1)));
  }
  return out;
}

// Annual peak discharge of the Harricana River at Amos (Bobée and Ashkar
// 1991, Table 1.2), m³/s.
const std::vector<double> k_harricana{122, 244, 214,  173, 229, 156, 212,  263, 146, 183, 161, 205, 135, 331,
                                      225, 174, 98.8, 149, 238, 262, 132,  235, 216, 240, 230, 192, 195, 172,
                                      173, 172, 153,  142, 317, 161, 201,  204, 194, 164, 183, 161, 167, 179,
                                      185, 117, 192,  337, 125, 166, 99.1, 202, 230, 158, 262, 154, 164, 182,
                                      164, 183, 171,  250, 184, 205, 237,  177, 239, 187, 180, 173, 174};

// Daily dates from `start` for `days` days.
std::vector<std::string> daily_dates(int year, int days) {
  // The dates start on 1 January of the year and run on over leap days and year ends. They are
  // worked out here from day numbers, apart from the service's own calendar code, except for the
  // first day.
  std::vector<std::string> out;
  // The optional is read without a check, so the year must have a form that parse_day_number
  // accepts, such as four digits.
  const double first = *st::parse_day_number(std::to_string(year) + "-01-01");
  for (int d = 0; d < days; ++d) {
    // Civil date of a day number (Howard Hinnant's algorithm).
    long z = static_cast<long>(first) + d + 719468;
    // An era is 400 years, or 146097 days. Integer division rounds towards zero, so negative day
    // numbers are shifted first to round down.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    // Day of the era, 0 to 146096. For 1970-01-01 z is 719468, the era is 4 and this is 719468 −
    // 584388 = 135080.
    const long doe = z - era * 146097;
    // Year of the era, 0 to 399, with the leap days taken out before dividing by 365. In the
    // example (135080 − 92 + 3 − 0) / 365 gives 369.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day of a year that begins on 1 March, so that a leap day falls at its end and shifts no
    // other month. In the example 135080 − 134774 = 306.
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0. Day 306 gives 1532 / 153 = 10, which is January.
    const long mp = (5 * doy + 2) / 153;
    // (153 × mp + 2) / 5 is the number of days before month mp. For mp 10 it is 306, so day 306
    // becomes the 1st.
    const long dd = doy - (153 * mp + 2) / 5 + 1;
    const long mm = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one: 369 + 4 × 400 +
    // 1 = 1970.
    const long yy = yoe + era * 400 + (mm <= 2);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", yy, mm, dd);
    out.emplace_back(buf);
  }
  return out;
}

// The plain definition of Sen's slope, as a reference for median_pairwise_slope. It needs at least
// two values, since the count minus one would wrap round for none, and times that all differ,
// since it divides by their difference.
double brute_median_slope(const std::vector<double>& x, const std::vector<double>& t) {
  std::vector<double> slopes;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = i + 1; j < x.size(); ++j) slopes.push_back((x[j] - x[i]) / (t[j] - t[i]));
  std::sort(slopes.begin(), slopes.end());
  // Position of the median counted from 0. Three slopes give 1, the middle one; six slopes give
  // 2.5, the mean of the third and fourth.
  const double r = static_cast<double>(slopes.size() - 1) / 2;
  const auto lo = static_cast<std::size_t>(std::floor(r)), hi = static_cast<std::size_t>(std::ceil(r));
  // The result is compared for exact equality, so a change to the form of this interpolation, even
  // an algebraically equal one, could fail the test in the last bit.
  return slopes[lo] + (slopes[hi] - slopes[lo]) * (r - std::floor(r));
}

}  // namespace

// --- Building blocks ------------------------------------------------------------

TEST(StatisticsBlocks, LeadingDateAndDayNumber) {
  // One text is given to two parsers with different rules: ym is what parse_leading_date should
  // find, day what parse_day_number should find, and nullopt means the text is refused.
  struct Case {
    const char* text;
    std::optional<std::pair<int, unsigned>> ym;
    std::optional<double> day;
  };
  // The two parsers disagree on purpose. 2021-02-31 has a year and month but is no real day; a
  // leading space or a minus sign stops only the leading-date parser. The time adds a fraction of
  // a day, 06:30 being 6.5 / 24 = 0.2708, and an unreadable time such as noon counts as midnight.
  const Case cases[] = {
      {"2021-07-15T00:00:00", std::pair{2021, 7u}, 18823},
      {"2021-7", std::pair{2021, 7u}, std::nullopt},
      {"2021-02-31", std::pair{2021, 2u}, std::nullopt},
      {"2021", std::nullopt, std::nullopt},
      {"2021-13-01", std::nullopt, std::nullopt},
      {"2021-00-01", std::nullopt, std::nullopt},
      {" 2021-07-01", std::nullopt, 18809},
      {"-2021-07-01", std::nullopt, -1457502},
      {"1970-01-02", std::pair{1970, 1u}, 1},
      {"1969-12-31", std::pair{1969, 12u}, -1},
      {"1970-01-01T12:00", std::pair{1970, 1u}, 0.5},
      {"1970-01-01 06:30:00Z", std::pair{1970, 1u}, 0.2708333333333333},
      {"1970-01-01Tnoon", std::pair{1970, 1u}, 0},
  };
  for (const auto& c : cases) {
    const auto ym = st::parse_leading_date(c.text);
    // Both sides must agree on whether there is a value; the next line then compares only when
    // both have one, so a mismatch is reported here and no empty optional is read.
    EXPECT_EQ(ym.has_value(), c.ym.has_value()) << c.text;
    if (ym && c.ym) EXPECT_EQ(std::pair(ym->year, ym->month), *c.ym) << c.text;
    const auto day = st::parse_day_number(c.text);
    EXPECT_EQ(day.has_value(), c.day.has_value()) << c.text;
    if (day && c.day) EXPECT_DOUBLE_EQ(*day, *c.day) << c.text;
  }
  EXPECT_EQ(st::parse_day_number("  1970-01-02  "), 1.0);
}

TEST(StatisticsBlocks, CalendarPeriodsNeedNinetyPercentOfTheirDays) {
  struct Case {
    int year, days;
    bool complete;
  };
  // Each pair stands on both sides of the limit: 0.9 × 365 = 328.5, so 329 days pass and 328 do
  // not; in the leap year 0.9 × 366 = 329.4, so 330 are needed.
  for (const Case c : {Case{2021, 329, true}, Case{2021, 328, false}, Case{2020, 330, true}, Case{2020, 329, false}}) {
    auto dates = daily_dates(c.year, c.days);
    std::vector<double> values(dates.size(), 1.0);
    auto s = st::aggregate_series(values, dates, st::SeriesAggregation::annual_mean);
    ASSERT_TRUE(s);
    // An incomplete year gives no value at all, not one from the days it has, and is counted in
    // skipped.
    EXPECT_EQ(s->values.size(), c.complete ? 1u : 0u) << c.year << " " << c.days;
    EXPECT_EQ(s->skipped, c.complete ? 0u : 1u);
  }
  // Hourly values count each day once; the 7-day window spans 168 of them.
  std::vector<std::string> hours;
  std::vector<double> flows;
  for (const auto& d : daily_dates(2021, 365))
    for (int h = 0; h < 24; ++h) {
      hours.push_back(d + "T" + std::to_string(h) + ":00:00");
      // The size is read after the push, so exactly the first 7 × 24 = 168 hours hold 1 and the
      // rest hold 10. A window any longer than these seven days would take in a 10 and give a
      // minimum above 1.
      flows.push_back(hours.size() <= 168 ? 1.0 : 10.0);
    }
  auto low = st::aggregate_series(flows, hours, st::SeriesAggregation::annual_min7);
  ASSERT_TRUE(low);
  ASSERT_EQ(low->values.size(), 1u);
  EXPECT_EQ(low->values[0], 1.0);
  // A NaN with an unreadable date is passed over; a number with one voids it.
  EXPECT_TRUE(st::aggregate_series({NAN, 1}, {"x", "2021-01-01"}, st::SeriesAggregation::annual_max));
  EXPECT_FALSE(st::aggregate_series({1, 1}, {"x", "2021-01-01"}, st::SeriesAggregation::annual_max));
  // Without aggregation a value that has no timestamp is labelled with its position counted from
  // 1, here 3.
  auto none = st::aggregate_series({1, 2, 3}, {"a", "b"}, st::SeriesAggregation::none);
  EXPECT_EQ(none->labels, (std::vector<std::string>{"a", "b", "3"}));
}

TEST(StatisticsBlocks, MonthlyDataCountsMonthsNotDays) {
  // One value a month: a month with a value is complete, a year needs 11.
  std::vector<std::string> dates;
  std::vector<double> values;
  // Three years around the limit: 90 percent of 12 months is 10.8, so 11 are needed. 2001 has 12,
  // 2002 has 11 and 2003 has 10, and only the last is left out.
  for (int m = 1; m <= 12; ++m) {
    char d[16];
    std::snprintf(d, sizeof d, "2001-%02d-01", m);
    dates.emplace_back(d);
    values.push_back(m);
    if (m != 5) {  // 2002 misses May: 11 months
      std::snprintf(d, sizeof d, "2002-%02d-01", m);
      dates.emplace_back(d);
      values.push_back(m);
    }
    if (m <= 10) {  // 2003 has 10 months
      std::snprintf(d, sizeof d, "2003-%02d-01", m);
      dates.emplace_back(d);
      values.push_back(m);
    }
  }
  auto years = st::aggregate_series(values, dates, st::SeriesAggregation::annual_mean);
  ASSERT_TRUE(years);
  EXPECT_EQ(years->labels, (std::vector<std::string>{"2001", "2002"}));
  EXPECT_EQ(years->skipped, 1u);
  auto months = st::aggregate_series(values, dates, st::SeriesAggregation::monthly_mean);
  // Each month holds a single value, far below 90 percent of its days, and yet all 12 + 11 + 10 =
  // 33 monthly means come out. The step of the data sets what is expected of a month.
  EXPECT_EQ(months->values.size(), values.size());
  EXPECT_EQ(months->skipped, 0u);
}

TEST(StatisticsBlocks, FitMetricsOfHydroErrsFixture) {
  // The simulated list is declared first, but the calls below take the observed one first.
  const std::vector<double> sim{5, 7, 9, 2, 4.5, 6.7}, obs{4.7, 6, 10, 2.5, 4, 6.8};
  Json m = st::performance_summary(obs, sim)["metrics"];
  EXPECT_NEAR(m["NSE"].get<double>(), 0.923333988598388, 1e-14);
  EXPECT_NEAR(m["KGE"].get<double>(), 0.9181073779138655, 1e-14);
  EXPECT_NEAR(m["RMSE"].get<double>(), 0.6582805886043833, 1e-14);
  EXPECT_NEAR(m["Correlation"].get<double>(), 0.9615951377405804, 1e-14);
  // The catalogue's formulas, found by name with the case ignored; R2 is the
  // square of the fixture's correlation. A name the catalogue does not hold
  // (" KGE" is not trimmed) is no metric at all, not the NSE.
  struct Case {
    const char* name;
    double value;
  };
  for (const Case c : {Case{"nse", 0.923333988598388}, Case{"KgE", 0.9181073779138655},
                       Case{"rmse", 0.6582805886043833}, Case{"R2", 0.9615951377405804 * 0.9615951377405804}})
    EXPECT_NEAR(*results::find_metric(c.name)->formula(obs, sim), c.value, 1e-14) << c.name;
  EXPECT_EQ(results::find_metric(" KGE"), nullptr);
  // The observed values −1 and 1 sum to 0, which PBIAS divides by, so the formula gives no value
  // instead of an infinite one.
  EXPECT_FALSE(results::find_metric("PBIAS")->formula({-1, 1}, {1, 2}));
  EXPECT_EQ(json::dump(st::summary_stats({})), R"({"count":0,"mean":null,"min":null,"max":null,"stdev":null})");
  // The sample deviation: squares about 2.5 sum to 5, and √(5 / 3) = 1.29099. Dividing by 4
  // instead of 3 would give 1.118.
  EXPECT_EQ(st::summary_stats({1, 2, 3, 4})["stdev"].get<double>(), 1.2909944487358056);
}

// A pair of whole-number weight k scores as k copies of the pair (Raven's
// weighted sums); every catalogue metric that takes weights is held to that.
TEST(StatisticsBlocks, WeightedMetricsCountAPairAsOftenAsItsWeight) {
  // The weight of 0 checks that a pair can be left out altogether. The expanded lists hold 1 + 2 +
  // 3 + 1 + 0 + 2 = 9 pairs.
  const std::vector<double> sim{5, 7, 9, 2, 4.5, 6.7}, obs{4.7, 6, 10, 2.5, 4, 6.8}, weights{1, 2, 3, 1, 0, 2};
  std::vector<double> o, s;
  for (std::size_t i = 0; i < obs.size(); ++i)
    for (int k = 0; k < static_cast<int>(weights[i]); ++k) {
      o.push_back(obs[i]);
      s.push_back(sim[i]);
    }
  std::size_t weighted = 0;
  for (const auto& m : results::metric_catalogue()) {
    // Metrics without a weighted form have nothing to compare and are passed over; the count at
    // the end makes sure that the loop did not pass over all of them.
    if (!m.weighted) continue;
    ++weighted;
    SCOPED_TRACE(std::string(m.name));
    const auto copies = m.formula(o, s), with_weights = m.weighted(obs, sim, weights);
    // ASSERT rather than EXPECT, as both optionals are read on the next line.
    ASSERT_TRUE(copies && with_weights);
    EXPECT_NEAR(*with_weights, *copies, 1e-12);
    // Weights all 0.5 are the unweighted score.
    EXPECT_NEAR(*m.weighted(obs, sim, std::vector<double>(obs.size(), 0.5)), *m.formula(obs, sim), 1e-12);
  }
  EXPECT_EQ(weighted, 6u);  // NSE, KGE, LOG_NSE, PBIAS, R2, RMSE: the ones Raven weighs
  // Weights that sum to 0 leave nothing to divide by, so the score has no value.
  EXPECT_FALSE(st::weighted_nash_sutcliffe(obs, sim, std::vector<double>(obs.size(), 0.0)));
}

TEST(StatisticsBlocks, SalmonGivesRavensOwnDiagnostics) {
  QM_NEEDS_SHARED();
  const auto salmon = test::read_salmon_hydrographs();
  std::vector<double> o, s;
  salmon.pairs(o, s);
  // Checked first, since a different set of pairs would make every score below differ for a reason
  // that has nothing to do with the formulas.
  ASSERT_EQ(o.size(), 19122u);
  Json m = st::performance_summary(o, s)["metrics"];
  // The tolerances here are half a unit of the last decimal in each reference value, so the scores
  // have to round to the figures given.
  EXPECT_NEAR(m["NSE"].get<double>(), 0.511214, 5e-7);
  EXPECT_NEAR(m["RMSE"].get<double>(), 32.8827, 5e-5);
}

TEST(StatisticsBlocks, NumberTexts) {
  // plain is the number written out in full without an exponent, whole is the number rounded to an
  // integer.
  struct Case {
    double v;
    const char* plain;
    const char* whole;
  };
  // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The case 1e21 checks that
  // large numbers are not written with an exponent, and 1.05 that no binary rounding digits show.
  for (const Case c : {Case{7, "7", "7"}, Case{2.5, "2.5", "2"}, Case{1.05, "1.05", "1"}, Case{40.2, "40.2", "40"},
                       Case{3.5, "3.5", "4"}, Case{1e21, "1000000000000000000000", "1000000000000000000000"},
                       Case{0.0001, "0.0001", "0"}}) {
    EXPECT_EQ(st::plain_number(c.v), c.plain);
    EXPECT_EQ(st::whole_number(c.v), c.whole);
  }
}

// --- Descriptive ------------------------------------------------------------------

TEST(StatisticsDescriptive, Table) {
  // The whole JSON text is compared, so the order of the keys, the way numbers are written and the
  // choice between null and 0 are all held fixed.
  struct Case {
    std::vector<double> values;
    const char* expected;
  };
  // Each measure needs a minimum count: two values for std, three for skew and four for kurtosis.
  // Below it the answer is null, except when the values are all equal, as in 7, 7, where skew and
  // kurtosis are 0.
  const Case cases[] = {
      {{},
       R"({"count":0,"mean":null,"median":null,"std":null,"min":null,"max":null,"q25":null,"q75":null,"skew":null,"kurtosis":null})"},
      {{5},
       R"({"count":1,"mean":5.0,"median":5.0,"std":null,"min":5.0,"max":5.0,"q25":5.0,"q75":5.0,"skew":null,"kurtosis":null})"},
      {{7, 7},
       R"({"count":2,"mean":7.0,"median":7.0,"std":0.0,"min":7.0,"max":7.0,"q25":7.0,"q75":7.0,"skew":0.0,"kurtosis":0.0})"},
      {{7, 8},
       R"({"count":2,"mean":7.5,"median":7.5,"std":0.7071067811865476,"min":7.0,"max":8.0,"q25":7.25,"q75":7.75,"skew":null,"kurtosis":null})"},
      {{1, 2, 3},
       R"({"count":3,"mean":2.0,"median":2.0,"std":1.0,"min":1.0,"max":3.0,"q25":1.5,"q75":2.5,"skew":0.0,"kurtosis":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(st::descriptive_stats(c.values)), c.expected);
  // Given out of order, so the quartiles depend on sorting. They interpolate between neighbours:
  // position 3 × 0.25 = 0.75 in 1, 2, 3, 4 gives 1.75, and position 2.25 gives 3.25.
  Json four = st::descriptive_stats({4, 1, 3, 2});
  EXPECT_EQ(four["q25"], 1.75);
  EXPECT_EQ(four["q75"], 3.25);
  // This is the excess kurtosis corrected for sample size. The uncorrected value is 2.5625 / 1.25²
  // − 3 = −1.36, and 3 / 2 × (5 × −1.36 + 6) = −1.2.
  EXPECT_NEAR(four["kurtosis"].get<double>(), -1.2, 1e-12);
}

TEST(StatisticsDescriptive, ConstantSeriesHaveNoSpread) {
  // 0.3 on 10,957 days: the mean in list order is 0.3000000000000486, not 0.3,
  // and the sum of squares about it 2.6e-23 (computed once in Python), which
  // made NSE -5.5e23 and R² 1. Equal values have no spread at all.
  const std::vector<double> flat(10957, 0.3);
  std::vector<double> sim(flat.size());
  // The simulated values run from 0.30 to 0.36 and do vary, so a missing score can come only from
  // the flat observed series.
  for (std::size_t i = 0; i < sim.size(); ++i) sim[i] = 0.3 + 0.01 * static_cast<double>(i % 7);
  Json d = st::descriptive_stats(flat);
  EXPECT_EQ(d["std"], 0.0);
  EXPECT_EQ(d["skew"], 0.0);
  EXPECT_EQ(d["kurtosis"], 0.0);
  // An exact comparison: the mean of equal values has to be that value itself, without the error
  // that a plain sum builds up.
  EXPECT_EQ(d["mean"], 0.3);
  EXPECT_EQ(st::summary_stats(flat)["stdev"], 0.0);
  EXPECT_EQ(st::named_statistic(flat, "std"), 0.0);
  EXPECT_FALSE(st::nash_sutcliffe(flat, sim, flat.size()));
  EXPECT_FALSE(st::kling_gupta_efficiency(flat, sim));
  EXPECT_FALSE(st::correlation(st::pair_moments(flat, sim, flat.size())));
  Json p = st::performance_summary(flat, sim);
  EXPECT_TRUE(p["metrics"]["NSE"].is_null());
  EXPECT_TRUE(p["metrics"]["R2"].is_null());
  EXPECT_EQ(p["note"],
            "The observed values are all equal, so the scores that compare spreads (NSE, R2, Correlation, KGE) are not "
            "defined.");
  // A varying series against itself is well defined, so the note must not appear.
  EXPECT_FALSE(st::performance_summary(sim, sim).contains("note"));
}

// --- Trend ----------------------------------------------------------------------

TEST(StatisticsTrend, PublishedMannKendallValues) {
  const auto rain = bogra_rainfall();
  // An ASSERT, as the published figures below hold only for these 353 values.
  ASSERT_EQ(rain.values.size(), 353u);
  // Sent without dates: every value is tested as given.
  Json t = st::trend_analysis(rain.values, {}, {}, 0.05, st::SeriesAggregation::annual_mean);
  EXPECT_EQ(t["mann_kendall"]["statistic"], -1959);
  // With S and this variance the next figure follows by hand: z = (−1959 + 1) / √4889800.333 =
  // −0.88546. The 1 is the continuity correction, which moves S towards 0.
  EXPECT_NEAR(st::mann_kendall_variance(rain.values), 4889800.333, 1e-3);
  EXPECT_NEAR(t["mann_kendall"]["z"].get<double>(), -0.8854562843, 1e-9);
  EXPECT_NEAR(t["mann_kendall"]["p_value"].get<double>(), 0.3759105874, 2e-7);
  EXPECT_NEAR(t["sens_slope"]["slope"].get<double>(), -0.0064516129, 1e-10);
  // With its monthly dates, the seasonal test.
  Json s = st::trend_analysis(rain.values, rain.dates, {"seasonal_mk"}, 0.05,
                              st::SeriesAggregation::annual_mean)["seasonal_mk"];
  EXPECT_EQ(s["statistic"], -399);
  const double z = s["z"].get<double>();
  // The answer gives z but not the variance, so it is worked back from z = (S + 1) / √variance and
  // compared with the published 34702.333.
  EXPECT_NEAR((-399 + 1) / z * ((-399 + 1) / z), 34702.333, 1e-3);
  EXPECT_NEAR(s["p_value"].get<double>(), 0.03264, 1e-5);
  // The same rain has no significant trend in the plain test (p 0.376) but has one here at 0.05,
  // as p is 0.0326.
  EXPECT_EQ(s["trend"], "decreasing");
  // The Harricana peaks.
  Json h = st::trend_analysis(k_harricana, {}, {"mann_kendall"}, 0.05, st::SeriesAggregation::none);
  EXPECT_NEAR(h["mann_kendall"]["p_value"].get<double>(), 0.7757, 5e-5);
}

TEST(StatisticsTrend, MonthlyRainfallByAnnualMean) {
  // Years of monthly values need 11 of their 12 months; 1982 has 10.
  const auto rain = bogra_rainfall();
  Json t = st::trend_analysis(rain.values, rain.dates, {}, 0.05, st::SeriesAggregation::annual_mean);
  EXPECT_EQ(t["series"]["count"], 29);
  EXPECT_EQ(t["series"]["aggregation"], "annual_mean");
  EXPECT_NE(t["mann_kendall"]["statistic"], nullptr);
  // rfind with position 0 matches only at the start of the text, so this checks how the note
  // begins and lets other sentences follow.
  EXPECT_EQ(t["note"].get<std::string>().rfind("1 incomplete year(s) (fewer than 11 of 12 months) were left out.", 0),
            0u);
  // Seven monthly values are no 7-day low: tested as given, and said so.
  Json low = st::trend_analysis(rain.values, rain.dates, {"mann_kendall"}, 0.05, st::SeriesAggregation::annual_min7);
  // The answer names the aggregation that was used, not the one asked for, so a client can see the
  // fallback.
  EXPECT_EQ(low["series"]["aggregation"], "none");
  EXPECT_EQ(low["series"]["count"], 353);
  EXPECT_EQ(low["note"].get<std::string>().rfind(
                "The annual 7-day low flow needs daily or finer values, so every value was tested as given.", 0),
            0u);
  // The aggregation itself returns no value in this case; the fallback to the raw values and the
  // note about it are trend_analysis's part.
  EXPECT_FALSE(st::aggregate_series(rain.values, rain.dates, st::SeriesAggregation::annual_min7));
  // One value: the count in the singular.
  EXPECT_NE(st::trend_analysis({4}, {}, {}, 0.05, st::SeriesAggregation::none)["note"].get<std::string>().find(
                "Only 1 value was tested;"),
            std::string::npos);
}

TEST(StatisticsTrend, ConstantFlowHasNoTrend) {
  // Annual means of a constant 0.3 differ in their last bits; the test sees
  // equal values only where they are equal, and a variance of 0 is no trend.
  const auto dates = daily_dates(2001, 3652);
  const std::vector<double> flow(dates.size(), 0.3);
  Json t = st::trend_analysis(flow, dates, {}, 0.05, st::SeriesAggregation::annual_mean);
  EXPECT_EQ(t["series"]["count"], 10);
  EXPECT_EQ(t["mann_kendall"]["trend"], "no trend");
  EXPECT_FALSE(t["mann_kendall"]["significant"].get<bool>());
  // Analytic for a constant: S 0, K 0, no lag-1 correlation (0 / 0), and so
  // no warning that the values are correlated.
  EXPECT_EQ(t["mann_kendall"]["statistic"], 0);
  EXPECT_EQ(t["pettitt"]["statistic"], 0.0);
  EXPECT_TRUE(t["series"]["lag1_autocorrelation"].is_null());
  EXPECT_EQ(t["note"].get<std::string>().find("correlated"), std::string::npos) << t["note"];
  // Values a bit apart in their last place are ties too, in any order.
  const double a = 0.3, b = std::nextafter(0.3, 1.0), c = std::nextafter(b, 1.0);
  // The three values are shuffled. Compared bit for bit they would count as rises and falls, so S
  // and Pettitt's K of 0 show that so small a difference is taken as a tie.
  Json near = st::trend_analysis({a, b, c, a, c, b, c, a, b, c, a, b}, {}, {}, 0.05, st::SeriesAggregation::none);
  EXPECT_EQ(near["mann_kendall"]["statistic"], 0);
  EXPECT_EQ(near["pettitt"]["statistic"], 0.0);
  EXPECT_TRUE(near["series"]["lag1_autocorrelation"].is_null());
  // Even with alpha at 1.0 and a p-value of 1.0, a series without any change must not be called
  // significant.
  Json flat = st::trend_analysis({2, 2, 2, 2, 2}, {}, {}, 1.0, st::SeriesAggregation::none);
  EXPECT_EQ(json::dump(flat["mann_kendall"]),
            R"({"significant":false,"statistic":0,"z":0.0,"p_value":1.0,"trend":"no trend"})");
  EXPECT_EQ(flat["sens_slope"]["slope"], 0.0);
  EXPECT_EQ(flat["sens_slope"]["intercept"], 2.0);
  EXPECT_EQ(flat["pettitt"]["change_point_index"], 0);
  EXPECT_EQ(flat["pettitt"]["p_value"], 1.0);
}

TEST(StatisticsTrend, RankCountsAgreeWithEveryPair) {
  // A fixed seed makes the drawn series the same on each run, so a failure can be repeated.
  auto gen = RandomGenerator::from_seed(7);
  struct Case {
    std::size_t n;
    int levels;  // 0: continuous values; else integers 0 .. levels − 1
  };
  // The cases cover the smallest size, heavy ties, long series with no ties by design, long series
  // with few levels, and one where all values are equal. At 1600 values the brute-force check
  // already goes through 1,279,200 pairs.
  for (const Case c : {Case{3, 0}, Case{40, 3}, Case{1600, 0}, Case{1600, 4}, Case{1500, 1}}) {
    std::vector<double> x(c.n), t(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      // Continuous values carry a small drift of 0.01 per step; values with levels are whole
      // numbers, so equal pairs are plentiful.
      x[i] = c.levels ? static_cast<double>(gen.index(static_cast<std::uint64_t>(c.levels)))
                      : gen.unit() * 100 + static_cast<double>(i) * 0.01;
      // The times step by 2, not 1, so a slope worked out from positions instead of times would be
      // twice too large and fail.
      t[i] = static_cast<double>(1950 + 2 * i);
    }
    std::int64_t s = 0;
    // S counts each later value that is higher as +1, each lower one as −1 and ties as 0.
    for (std::size_t i = 0; i < c.n; ++i)
      for (std::size_t j = i + 1; j < c.n; ++j) s += (x[j] > x[i]) - (x[j] < x[i]);
    EXPECT_EQ(st::mann_kendall_s(x), s) << c.n << " " << c.levels;
    EXPECT_EQ(st::median_pairwise_slope(x, t), brute_median_slope(x, t)) << c.n << " " << c.levels;
  }
}

TEST(StatisticsTrend, EdgeCases) {
  Json empty = st::trend_analysis({}, {}, {}, 0.05, st::SeriesAggregation::annual_mean);
  EXPECT_EQ(empty["note"],
            "The values have no usable dates, so every value was tested as given. Only 0 values were tested; trend "
            "tests need about 10 or more to say much.");
  // Too few values give null for the statistic and the p-value, and the key z is left out
  // altogether.
  EXPECT_EQ(json::dump(empty["mann_kendall"]),
            R"({"significant":false,"statistic":null,"p_value":null,"trend":"insufficient data"})");
  EXPECT_EQ(empty["sens_slope"]["slope_unit"], "per time step");

  // The pair 1, 1 is a tie and the two pairs with 5 are rises, so S is 2.
  Json t = st::trend_analysis({1, 1, 5}, {}, {}, 0.05, st::SeriesAggregation::none);
  EXPECT_EQ(t["mann_kendall"]["statistic"], 2);
  // The index counts from 0 and names the first value after the change, the 5. Its label counts
  // from 1 and is therefore 3.
  EXPECT_EQ(t["pettitt"]["change_point_index"], 2);
  // The sign is kept: K is the sum of the signs of earlier minus later values across the split, so
  // −2 means that the series steps up. The falling Salmon series below has a positive K.
  EXPECT_EQ(t["pettitt"]["statistic"], -2.0);
  EXPECT_EQ(t["pettitt"]["change_point_label"], "3");
  // The approximation 2 · exp(−6K² / (n³ + n²)) with K = −2 and n = 3 gives 2 · exp(−24 / 36) =
  // 1.03, which is no probability, hence the cap at 1.
  EXPECT_DOUBLE_EQ(t["pettitt"]["p_value"].get<double>(), std::min(1.0, 2 * std::exp(-24.0 / 36)));

  Json years = st::trend_analysis({3, 1, 2}, {"2001-06-01", "2002-06-01", "2003-06-01"}, {}, 0.05,
                                  st::SeriesAggregation::annual_max);
  EXPECT_EQ(
      years["note"].get<std::string>().rfind("The values are already one per year, so they were tested as given.", 0),
      0u);
  // Values tested as given keep their full dates as labels; they are not shortened to the year.
  EXPECT_EQ(years["series"]["labels"][0], "2001-06-01");

  // The list mixes an alias, a repeated name and a name with capitals. The alias is accepted, the
  // repeat is run once, and Mann_Kendall is passed over, as test names must match in letter case.
  Json order = st::trend_analysis({1, 2, 3, 4}, {}, {"seasonal_mann_kendall", "pettitt", "pettitt", "Mann_Kendall"},
                                  0.05, st::SeriesAggregation::none);
  std::vector<std::string> keys;
  for (const auto& [k, v] : order.items()) keys.push_back(k);
  // The results come in a fixed order, not the order asked for, followed by series and note.
  EXPECT_EQ(keys, (std::vector<std::string>{"pettitt", "seasonal_mk", "series", "note"}));
  // A seasonal test without dates has no months to group by; it answers with this text instead of
  // failing the whole request.
  EXPECT_EQ(order["seasonal_mk"]["trend"], "needs dated values");

  struct Parse {
    std::optional<std::string> text;
    st::SeriesAggregation kind;
  };
  // Letter case is ignored here, but spaces are not trimmed. A missing or unknown name gives the
  // annual mean, so " none" does not switch the aggregation off.
  for (const auto& p : {Parse{std::nullopt, st::SeriesAggregation::annual_mean},
                        Parse{"ANNUAL_MAXIMUM", st::SeriesAggregation::annual_max},
                        Parse{"Raw", st::SeriesAggregation::none}, Parse{" none", st::SeriesAggregation::annual_mean},
                        Parse{"annual_7day_mean", st::SeriesAggregation::annual_mean},
                        Parse{"annual_7day_min", st::SeriesAggregation::annual_min7}})
    EXPECT_EQ(st::parse_trend_aggregation(p.text), p.kind);
}

TEST(StatisticsTrend, SalmonObservedAnnualMeans) {
  QM_NEEDS_SHARED();
  const auto salmon = test::read_salmon_hydrographs();
  Json t = st::trend_analysis(salmon.observed, salmon.dates, {}, 0.05, st::SeriesAggregation::annual_mean);
  EXPECT_EQ(t["series"]["count"], 50);
  EXPECT_EQ(t["mann_kendall"]["statistic"], -223);
  EXPECT_NEAR(t["mann_kendall"]["p_value"].get<double>(), 0.063311, 5e-7);
  EXPECT_NEAR(t["sens_slope"]["slope"].get<double>(), -0.1166, 5e-5);
  // A positive K is a step down, in line with the negative S and slope above.
  EXPECT_EQ(t["pettitt"]["statistic"], 299.0);
  EXPECT_EQ(t["pettitt"]["change_point_label"], "1977");
}

// --- Bootstraps -----------------------------------------------------------------

TEST(StatisticsBootstrap, RepeatableAndSeededFromTheData) {
  std::vector<double> v(200);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i)) * 10 + 20;
  // Also the base for the comparisons below. A block of 30 is under half of the 200 values, so it
  // is used as asked.
  Json a = st::bootstrap_interval(v, "mean", 0.95, 500, true, "bca", 30);
  EXPECT_EQ(json::dump(a), json::dump(st::bootstrap_interval(v, "mean", 0.95, 500, true, "bca", 30)));
  EXPECT_EQ(a["method"], "bca");
  EXPECT_EQ(a["resampling"], "circular blocks of 30 consecutive values");
  // With the same positions drawn, a replicate would change only if it held position 0. One
  // altered value is expected to change the replicate checked here.
  auto changed = v;
  changed[0] += 1;
  EXPECT_NE(st::bootstrap_interval(changed, "mean", 0.95, 500, true, "bca", 30)["bootstrap_samples"][5],
            a["bootstrap_samples"][5]);
  // BCa may draw up to 10,000 resamples, the percentile interval 1,000.
  EXPECT_EQ(st::bootstrap_interval(v, "mean", 0.95, 20000, true, "bca", 1)["bootstrap_samples"].size(), 10000u);
  EXPECT_EQ(st::bootstrap_interval(v, "mean", 0.95, 20000, true, "percentile", 1)["bootstrap_samples"].size(), 1000u);
  // There is a lower limit too: 10 resamples are raised to 50.
  EXPECT_EQ(st::bootstrap_interval(v, "mean", 0.95, 10, true, "percentile", 1)["bootstrap_samples"].size(), 50u);
}

TEST(StatisticsBootstrap, Settings) {
  std::vector<double> fifty(50);
  std::iota(fifty.begin(), fifty.end(), 1.0);
  // A level of 1.0 cannot be met by a finite sample, so it is replaced by 0.95. The block of 100
  // is cut to half of the 50 values, 25.
  Json b = st::bootstrap_interval(fifty, "mean", 1.0, 100, false, "percentile", 100);
  EXPECT_EQ(b["block_length"], 25);
  EXPECT_EQ(b["note"], "A block length of 100 is more than half of the 50 values, so blocks of 25 were used.");
  EXPECT_EQ(b["confidence_level"], 0.95);
  EXPECT_EQ(b["bootstrap_samples"], nullptr);
  // Two adjustments at once: half of two values is a block of 1, and BCa gives way to the
  // percentile method. The answer names the method used, and the note gives both reasons in order.
  Json two = st::bootstrap_interval({1, 2}, "mean", 0.9, 100, false, "bca", 5);
  EXPECT_EQ(two["method"], "percentile");
  EXPECT_EQ(two["note"],
            "A block length of 5 is more than half of the 2 values, so blocks of 1 were used. Too few values for a "
            "BCa interval, so the percentile interval is shown.");
  // Every resample of equal values has the same median, so the interval closes to a point and its
  // spread is exactly 0, also on the BCa path that is asked for here.
  Json flat = st::bootstrap_interval({3, 3, 3, 3}, "median", 0.9, 100, false, "bca", 1);
  EXPECT_EQ(flat["ci_lower"], 3.0);
  EXPECT_EQ(flat["ci_upper"], 3.0);
  EXPECT_EQ(flat["bootstrap_std"], 0.0);
  // The spread is the sample deviation (n − 1), under either name; names in any letter case.
  EXPECT_DOUBLE_EQ(st::named_statistic({1, 2, 3, 4}, "std"), 1.2909944487358056);
  EXPECT_DOUBLE_EQ(st::named_statistic({1, 2, 3, 4}, "stdev"), 1.2909944487358056);
  EXPECT_EQ(st::named_statistic({1, 2, 3, 10}, "Median"), 2.5);
  EXPECT_EQ(st::named_statistic({1, 2, 3, 10}, "median"), 2.5);
  EXPECT_TRUE(st::is_bootstrap_statistic("STD"));
  EXPECT_FALSE(st::is_bootstrap_statistic("mode"));
}

TEST(StatisticsBootstrap, BlockLengthFollowsTheStep) {
  struct Case {
    std::size_t n;
    bool yearly;
    std::uint64_t block;
  };
  // One a year: blocks of 1; daily or undated: the cube root of n (1000 -> 10, 69 -> 4.1 -> 4).
  const Case cases[] = {{69, true, 1}, {1000, false, 10}, {69, false, 4}};
  for (const auto& c : cases) {
    std::vector<std::string> dates;
    // A first of January for each year from 1950. The cases that are not yearly replace these
    // dates two lines below.
    for (std::size_t i = 0; i < c.n; ++i) dates.push_back(std::to_string(1950 + i) + "-01-01");
    if (!c.yearly) dates = daily_dates(2000, static_cast<int>(c.n));
    EXPECT_EQ(st::automatic_block_length(c.n, dates).length, c.block) << c.n;
  }
  EXPECT_EQ(st::automatic_block_length(8, {}).length, 2u);
  // Finer steps: blocks as long in time as the daily means get. 1000 days
  // hourly: cube root of 1000 days = 10 days = 240 hours; 6-hourly 4000 days:
  // 15.87 -> 16 days = 64 steps.
  const auto days = daily_dates(2000, 4000);
  std::vector<std::string> hourly;
  for (int d = 0; d < 1000; ++d)
    for (int h = 0; h < 24; ++h) hourly.push_back(days[d] + (h < 10 ? " 0" : " ") + std::to_string(h) + ":00:00");
  const st::BlockChoice by_hour = st::automatic_block_length(hourly.size(), hourly);
  EXPECT_EQ(by_hour.length, 240u);
  EXPECT_EQ(by_hour.note,
            "Blocks of 240 consecutive values (10 days, about the cube root of the 1000 days of values) were "
            "resampled together, as neighbouring steps of a series are alike.");
  std::vector<std::string> six_hourly;
  for (int d = 0; d < 4000; ++d)
    for (const char* h : {" 00:00:00", " 06:00:00", " 12:00:00", " 18:00:00"}) six_hourly.push_back(days[d] + h);
  EXPECT_EQ(st::automatic_block_length(six_hourly.size(), six_hourly).length, 64u);
  // The count and the dates are separate arguments: two dates a year apart are enough to tell the
  // step for 69 values.
  EXPECT_EQ(st::automatic_block_length(69, {"1950-01-01", "1951-01-01"}).note,
            "The values are one a year, so each was resampled on its own.");
  // The 95 % interval of the Harricana mean with one value a block is about as
  // wide as the t-interval: 2 × 1.9955 × 47.9616 / √69 = 23.04 (t quantile of
  // 68 degrees of freedom from tables, the deviation computed once by hand).
  Json h = st::bootstrap_interval(k_harricana, "mean", 0.95, 1000, false, "percentile", 1);
  const double width = h["ci_upper"].get<double>() - h["ci_lower"].get<double>();
  // The margin is lopsided because a percentile interval runs a little narrow: it uses about 1.96
  // instead of 1.9955 and a deviation over n instead of n − 1, which gives about 0.975 of the
  // t-interval before the scatter of 1000 resamples.
  EXPECT_GT(width, 0.85 * 23.04);
  EXPECT_LT(width, 1.1 * 23.04);
}

TEST(StatisticsBootstrap, CircularBlocksSampleEveryStep) {
  // Every position is drawn equally often, the first and the last included.
  auto generator = RandomGenerator::from_seed(7);
  std::vector<std::size_t> counts(100, 0);
  for (int r = 0; r < 2000; ++r)
    for (std::size_t i : st::block_resample_indices(generator, 100, 30)) ++counts[i];
  const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
  EXPECT_GT(*lo, 1700u);  // 2000 expected per position
  EXPECT_LT(*hi, 2300u);
  // A run whose first 60 of 1000 steps are a start-up transient: the NSE
  // interval with long blocks covers its own estimate.
  std::vector<double> o(1000), s(1000);
  for (std::size_t i = 0; i < o.size(); ++i) {
    o[i] = 10 + 5 * std::sin(static_cast<double>(i) / 20);
    // The start-up error falls in a straight line from 8 to nearly 0 over 60 steps. The
    // subtraction 60 − i is unsigned, so the condition i < 60 is also what keeps it from wrapping
    // round.
    s[i] = o[i] + 0.5 * std::cos(static_cast<double>(i)) + (i < 60 ? 8.0 * (60 - i) / 60 : 0);
  }
  // Blocks of 365 are under half of 1000 and are used as given. Without wrapping, few blocks would
  // take in the first steps, and the interval could miss the score of the whole run.
  Json a = st::bootstrap_fit_metric(o, s, "NSE", 0.95, 500, false, 365);
  EXPECT_LE(a["ci_lower"].get<double>(), a["point_estimate"].get<double>());
  EXPECT_GE(a["ci_upper"].get<double>(), a["point_estimate"].get<double>());
}

TEST(StatisticsBootstrap, FitMetric) {
  std::vector<double> o(100), s(100);
  for (std::size_t i = 0; i < 100; ++i) {
    o[i] = 10 + std::sin(static_cast<double>(i) / 5) * 5;
    s[i] = o[i] * 1.1 + std::cos(static_cast<double>(i));
  }
  Json a = st::bootstrap_fit_metric(o, s, "kge", 0.95, 500, false, 30);
  // The name comes back as the caller wrote it, in lower case, under both keys.
  EXPECT_EQ(a["statistic"], "kge");
  EXPECT_EQ(a["metric"], "kge");
  EXPECT_EQ(a["block_length"], 30);
  // Nothing was adjusted: 30 is under half of 100 and no resample was left undefined. A note
  // appears only when there is something to say.
  EXPECT_FALSE(a.contains("note"));
  EXPECT_NEAR(a["point_estimate"].get<double>(), *st::kling_gupta_efficiency(o, s), 1e-15);
  // Simulated values do not enter the seed: the positions drawn stay.
  auto s2 = s;
  for (auto& v : s2) v += 1;
  Json b = st::bootstrap_fit_metric(o, s2, "RMSE", 0.95, 50, true, 30);
  Json c = st::bootstrap_fit_metric(o, s, "RMSE", 0.95, 50, true, 30);
  EXPECT_NE(b["bootstrap_samples"], c["bootstrap_samples"]);
  EXPECT_EQ(json::dump(c), json::dump(st::bootstrap_fit_metric(o, s, "RMSE", 0.95, 50, true, 30)));

  // Undefined for the whole data: no point estimate, a note, no replicate.
  Json flat = st::bootstrap_fit_metric({2, 2, 2}, {1, 2, 3, 4, 5}, "NSE", 0.95, 500, true, 30);
  EXPECT_TRUE(json::dump(flat["point_estimate"]) == "null");
  EXPECT_TRUE(json::dump(flat["ci_lower"]) == "null");
  EXPECT_EQ(flat["bootstrap_samples"].size(), 0u);
  EXPECT_EQ(flat["note"],
            "A block length of 30 is more than half of the 3 values, so blocks of 1 were used. 500 resamples had no "
            "defined value. The metric is not defined for these values.");
  // Two pairs: a resample that drew one position twice has no spread and is left out.
  Json pair = st::bootstrap_fit_metric({1, 2}, {1.5, 2.5}, "NSE", 0.95, 200, true, 1);
  const auto kept = pair["bootstrap_samples"].size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 200u);
  EXPECT_EQ(pair["note"], std::to_string(200 - kept) + " resamples had no defined value.");
  EXPECT_TRUE(st::is_bootstrap_metric("pbias"));
  // R2 is in the metric catalogue but cannot be bootstrapped; the two lists are not the same.
  EXPECT_FALSE(st::is_bootstrap_metric("R2"));
  EXPECT_FALSE(st::is_bootstrap_metric("NASH"));
  EXPECT_EQ(st::bootstrap_metric_names(), "NSE, KGE, PBIAS or RMSE");
}

// --- Prediction intervals -------------------------------------------------------

TEST(StatisticsPrediction, ClassesLabelsAndLevels) {
  // The 99 pairs match exactly and still make only one flow class, so the figure for the class has
  // to equal the overall one.
  std::vector<double> o(99), s(99);
  for (std::size_t i = 0; i < 99; ++i) s[i] = o[i] = static_cast<double>(i + 1);
  Json one = st::prediction_intervals(o, s, {});
  EXPECT_EQ(one["flow_classes"], 1);
  EXPECT_EQ(one["flow_class_labels"], Json::array({"All flows"}));
  EXPECT_EQ(one["coverage"]["0.9"]["by_flow_class"][0], one["coverage"]["0.9"]["overall"]);

  // All simulated flows are 3.0, so the class edges fall together into a single one. That leaves
  // two classes, and the upper one holds no pair, so its coverage is null and not 0.
  const std::vector<double> threes(100, 3.0), obs(100, 4.0);
  Json merged = st::prediction_intervals(obs, threes, {0.95, 0.5});
  EXPECT_EQ(merged["flow_classes"], 2);
  EXPECT_EQ(merged["flow_class_labels"], Json::array({"Up to 3.0", "Above 3.0"}));
  EXPECT_EQ(merged["coverage"]["0.95"]["by_flow_class"][1], nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : merged["intervals"].items()) keys.push_back(k);
  // The levels keep the order in which they were asked for, not sorted by size.
  EXPECT_EQ(keys, (std::vector<std::string>{"0.95", "0.5"}));
}

// Eleven pairs make one flow class; the 80 % band's edges are the 2nd and
// 10th smallest ratios exactly (positions 10 × 0.1 = 1 and 10 × 0.9 = 9), so
// the two observations on them are inside and the coverage is 9 / 11, for
// any flows (analytic; checked over many draws so that no rounding of the
// band back into flow decides an edge).
TEST(StatisticsPrediction, ObservationsOnTheBandEdgeAreInside) {
  // The seed fixes the generator, but the standard leaves the distribution's method to the
  // library, so the numbers may differ between platforms. The expected coverage does not depend on
  // them.
  std::mt19937_64 draw(7);
  std::uniform_real_distribution<double> flow(0.1, 900.0), error(0.3, 3.0);
  for (int round = 0; round < 300; ++round) {
    std::vector<double> o(11), m(11);
    for (std::size_t i = 0; i < 11; ++i) {
      m[i] = flow(draw);
      // The ratio of observed to simulated flow is what the band is built from; here it is drawn
      // directly, between 0.3 and 3.
      o[i] = m[i] * error(draw);
    }
    Json p = st::prediction_intervals(o, m, {0.8});
    ASSERT_EQ(p["flow_classes"], 1);
    // Compared exactly. One edge value lost to rounding would give 8 / 11, and one gained 10 / 11.
    ASSERT_EQ(p["coverage"]["0.8"]["overall"], 9.0 / 11.0) << "round " << round;
  }
}

TEST(StatisticsPrediction, SalmonBandsAndCoverage) {
  QM_NEEDS_SHARED();
  const auto salmon = test::read_salmon_hydrographs();
  std::vector<double> o, s;
  salmon.pairs(o, s);
  Json p = st::prediction_intervals(o, s, {0.9, 0.5});
  const std::vector<double> edges{10.55, 14.02, 18.64, 30.73};
  // Four edges part the flows into five classes. The ASSERT keeps the loop below from reading
  // beyond the list.
  ASSERT_EQ(p["flow_class_edges"].size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(p["flow_class_edges"][i].get<double>(), edges[i], 0.005);
  EXPECT_NEAR(p["coverage"]["0.9"]["overall"].get<double>(), 0.8996, 5e-5);
  EXPECT_NEAR(p["coverage"]["0.5"]["overall"].get<double>(), 0.500, 5e-4);
}

// --- Calibration history ----------------------------------------------------------

namespace {
// Builds one stored entry per score. The parameters x1 = i and x2 = 2i identify the trial in the
// results, and RMSE rises with i, so the first trial is the best by RMSE whatever the scores are.
std::vector<Json> history(const std::vector<std::optional<double>>& scores) {
  std::vector<Json> out;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    Json e = Json::object();
    // Both branches are made Json by hand, because the conditional operator needs one common type
    // for a number and a null.
    e["score"] = scores[i] ? Json(*scores[i]) : Json(nullptr);
    e["objective_value"] = nullptr;
    e["metrics"] = {{"NSE", scores[i] ? Json(*scores[i]) : Json(nullptr)}, {"RMSE", 2.0 + static_cast<double>(i)}};
    e["parameters"] = {{"x1", static_cast<double>(i)}, {"x2", static_cast<double>(i) * 2}};
    out.push_back(e);
  }
  return out;
}
}  // namespace

TEST(StatisticsGlue, CutAndKeptSet) {
  struct Case {
    std::vector<std::optional<double>> scores;
    double quantile;
    std::size_t kept;
    double threshold;
  };
  std::vector<std::optional<double>> ten, twenty;
  for (int i = 0; i < 10; ++i) ten.push_back(i / 10.0);
  for (int i = 0; i < 20; ++i) twenty.push_back(i / 20.0);
  // The quantile sets how many trials are kept: 20 trials at 0.9 keep 2, and at 0.99 still 1.
  // Values outside the range are limited, 2 keeping one trial and −0.5 all 20. Ties with the
  // threshold stay in, so in the last case all three scores of 0.7 and the 0.9 are kept.
  const Case cases[] = {
      {ten, 0.9, 1, 0.9},   {twenty, 0.9, 2, 0.9}, {twenty, 0.99, 1, 0.95},
      {twenty, 2, 1, 0.95}, {twenty, -0.5, 20, 0}, {{0.5, 0.7, 0.7, 0.7, 0.9}, 0.5, 4, 0.7},
  };
  for (const auto& c : cases) {
    Json g = st::glue_analysis(history(c.scores), c.quantile, std::nullopt);
    EXPECT_EQ(g["n_behavioral"], c.kept) << c.quantile;
    EXPECT_DOUBLE_EQ(g["threshold"].get<double>(), c.threshold) << c.quantile;
  }
  Json g = st::glue_analysis(history({0.5, 0.7, 0.7, 0.7, 0.9}), 0.5, std::nullopt);
  EXPECT_DOUBLE_EQ(g["behavioral_fraction"].get<double>(), 0.8);
  EXPECT_EQ(g["metric"], "calibration objective");
  EXPECT_EQ(g["parameter_names"], Json::array({"x1", "x2"}));
  // The kept trials are numbers 1 to 4, so x1 runs from 1 to 4 with mean 2.5. The best is the
  // value of the trial with the highest score, number 4, not the mean.
  EXPECT_EQ(json::dump(g["parameter_ranges"][0]), R"({"name":"x1","min":1.0,"max":4.0,"mean":2.5,"best":4.0})");
  // RMSE scores are negated; a metric null everywhere gives an empty answer.
  Json rmse = st::glue_analysis(history(ten), 0.9, std::string("rmse"));
  EXPECT_EQ(rmse["metric"], "RMSE");
  // A lower RMSE is better, so the sign is turned to make higher better for all metrics. The
  // smallest RMSE, 2.0 in the first trial, becomes the maximum −2.0.
  EXPECT_EQ(rmse["likelihood_range"]["max"], -2.0);
  // Trials without a score are not counted in n_total, and the figures are null instead of 0.
  Json none = st::glue_analysis(history({std::nullopt, std::nullopt}), 0.9, std::string("NSE"));
  EXPECT_EQ(none["n_total"], 0);
  EXPECT_TRUE(json::dump(none["threshold"]) == "null");
  EXPECT_EQ(json::dump(none["likelihood_range"]), R"({"min":null,"max":null,"mean":null})");
}

TEST(StatisticsGlue, TrajectoryStatistics) {
  // The score is the same in each entry, so only the parameters make a difference.
  auto entry = [](Json params) { return Json{{"score", 1.0}, {"parameters", std::move(params)}}; };
  Json t =
      st::calibration_trajectory_statistics({entry({{"a", 0}, {"b", 0}}), entry({{"a", 0}, {"b", 0}}),
                                             entry({{"a", 2}, {"b", 4}}), entry({{"a", 2}, {"b", 4}, {"c", "x"}})});
  // Sample deviation of 0, 0, 2, 2 by hand: √(4 / 3) = 1.1547005383792515.
  EXPECT_EQ(json::dump(t["parameters"]["a"]),
            R"({"mean":1.0,"std":1.1547005383792515,"min":0.0,"max":2.0,"p05":0.0,"p95":2.0})");
  // The matrix is 2 × 2: c is text and present in one entry only, so it has no row. As b is twice
  // a, the two are fully correlated.
  EXPECT_EQ(json::dump(t["correlation_matrix"]), "[[1.0,1.0],[1.0,1.0]]");
  EXPECT_EQ(t["n_samples"], 4);
  Json two = st::calibration_trajectory_statistics({entry({{"a", 1}}), entry({{"a", 3}})});
  // Percentiles interpolate: 1 + 0.05 × (3 − 1) = 1.1.
  EXPECT_DOUBLE_EQ(two["parameters"]["a"]["p05"].get<double>(), 1.1);
  EXPECT_DOUBLE_EQ(two["parameters"]["a"]["std"].get<double>(), std::sqrt(2.0));  // (1 − 2)² + (3 − 2)² over 1
  // A varying parameter's correlation with itself is computed, not set to 1, and the comparison is
  // exact, so a change in the order of the arithmetic can fail here.
  EXPECT_EQ(two["correlation_matrix"][0][0], 0.9999999999999998);
  Json flat = st::calibration_trajectory_statistics(
      {entry({{"a", 2}, {"b", 1}}), entry({{"a", 2}, {"b", 5}}), entry({{"a", 2}, {"b", 3}})});
  // A parameter that never changes has no defined correlation. It is given 1 with itself and 0
  // with the others, so that the matrix holds numbers throughout.
  EXPECT_EQ(json::dump(flat["correlation_matrix"][0]), "[1.0,0.0]");
  EXPECT_EQ(flat["correlation_matrix"][1][0], 0.0);
}

// --- Ensembles ------------------------------------------------------------------

TEST(StatisticsEnsemble, SymmetricBand) {
  struct Case {
    std::size_t members;
    double q05, q95;  // members hold 1 .. m
  };
  // The band takes actual members at ranks counted equally from both ends: 20 members give the 2nd
  // and the 19th, 100 the 6th and the 95th. Below 20 members the band is the full range.
  for (const Case c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{10, 1, 10}, Case{19, 1, 19}, Case{20, 2, 19}, Case{21, 2, 20},
                       Case{100, 6, 95}}) {
    std::vector<std::vector<double>> m;
    // Members go in from highest to lowest, so the ranks come out right only if the service sorts
    // them.
    for (std::size_t k = c.members; k >= 1; --k) m.push_back({static_cast<double>(k)});
    Json e = st::ensemble_summary(m);
    EXPECT_EQ(e["q05"][0], c.q05) << c.members;
    EXPECT_EQ(e["q95"][0], c.q95) << c.members;
    EXPECT_DOUBLE_EQ(e["mean"][0].get<double>(), (static_cast<double>(c.members) + 1) / 2);
  }
  EXPECT_EQ(json::dump(st::ensemble_summary({})), R"({"mean":[],"q05":[],"q95":[],"member_count":0})");
  // Members of unequal length are summarised over the steps of the shortest one.
  EXPECT_EQ(st::ensemble_summary({{1, 2, 3}, {1, 2, 3, 4, 5}})["mean"].size(), 3u);
  // An empty member still counts towards member_count.
  EXPECT_EQ(st::ensemble_summary({{1, 2}, {}})["member_count"], 2);
}

// --- Flow indicators --------------------------------------------------------------

TEST(StatisticsFlowIndicators, EdgeCases) {
  // When no value can be used the whole answer is null, not an object full of nulls.
  EXPECT_EQ(st::flow_indicators({"2001-01-01"}, {NAN}), nullptr);
  Json two = st::flow_indicators({"2001-01-01", "2001-01-02"}, {0, 10});
  // The names count how often a flow is exceeded: q5 is exceeded 5 percent of the time and is the
  // 95th percentile, 0.95 × 10 = 9.5. In the same way q95 is the low flow, 0.5.
  EXPECT_EQ(two["high_flow_q5"], 9.5);
  EXPECT_EQ(two["low_flow_q95"], 0.5);
  EXPECT_EQ(two["complete_years"], 0);
  // A constant flow over the 365 days of water year 2001: day 182.
  const auto dates = daily_dates(2000, 366 + 365);
  // 2000 is a leap year, so January to September take 274 days and offset 274 is 1 October. The
  // 365 days from there make one full water year.
  std::vector<std::string> wy(dates.begin() + 274, dates.begin() + 274 + 365);
  ASSERT_EQ(wy.front(), "2000-10-01");
  Json c = st::flow_indicators(wy, std::vector<double>(365, 2.0));
  // Half of 365 × 2 = 730 is 365. The first 182 days carry 364 and the 183rd passes the half;
  // counted from 0 that is day 182.
  EXPECT_EQ(c["half_volume_day"], 182.0);
  EXPECT_EQ(c["regime"][0], 2.0);
}

TEST(StatisticsFlowIndicators, SalmonSimulatedFlow) {
  QM_NEEDS_SHARED();
  const auto salmon = test::read_salmon_hydrographs();
  // The column as read, Raven's first row (the initial state) included.
  Json f = st::flow_indicators(salmon.dates, salmon.simulated);
  EXPECT_NEAR(f["high_flow_q5"].get<double>(), 60.929, 5e-4);
  EXPECT_NEAR(f["low_flow_q95"].get<double>(), 6.874, 5e-4);
  EXPECT_NEAR(f["mean_annual_max"].get<double>(), 155.440, 5e-4);
  EXPECT_NEAR(f["mean_annual_low7"].get<double>(), 8.5879, 5e-5);
  EXPECT_EQ(f["complete_years"], 57);
  EXPECT_NEAR(f["half_volume_day"].get<double>(), 221.66, 5e-3);
}
