// Flood-frequency analysis: the special functions against Boost.Math, the
// distributions, the fits against lmoments3's published fixture and the
// Bulletin 17B frequency factors, peak extraction, and frequency analysis
// of the Harricana annual peaks and of the real Salmon GR4J run.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "salmon_fixture.hpp"
#include "services/frequency.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"
#include "test_support.hpp"

using namespace qm;
namespace fq = qm::frequency;

// The analyses as the routes answer them: each typed result in its JSON, so
// these cases read the answers clients get.
namespace st {
using namespace qm::statistics;
namespace s = qm::statistics;
Json extract_peaks(const PeaksRequest& r) { return s::peaks_json(s::extract_peaks(r)); }
Json frequency_analysis(const FrequencyRequest& r) { return s::frequency_analysis_json(s::frequency_analysis(r)); }
Json empirical_frequency(const std::vector<double>& v) {
  return s::empirical_frequency_json(s::empirical_frequency(v));
}
}  // namespace st
using fq::FittedDistribution;

namespace {

const std::vector<double> k_lmoments3{2.0, 3.0, 4.0, 2.4, 5.5, 1.2, 5.4, 2.2, 7.1, 1.3, 1.5};

const std::vector<double> k_harricana{122, 244, 214,  173, 229, 156, 212,  263, 146, 183, 161, 205, 135, 331,
                                      225, 174, 98.8, 149, 238, 262, 132,  235, 216, 240, 230, 192, 195, 172,
                                      173, 172, 153,  142, 317, 161, 201,  204, 194, 164, 183, 161, 167, 179,
                                      185, 117, 192,  337, 125, 166, 99.1, 202, 230, 158, 262, 154, 164, 182,
                                      164, 183, 171,  250, 184, 205, 237,  177, 239, 187, 180, 173, 174};

// Pasted values as the statistics page dates them: 1 January of successive years.
std::vector<std::string> pasted_dates(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::to_string(2000 + i) + "-01-01");
  return out;
}

// The frequency factor K of a unit LP3 at non-exceedance p.
double lp3_factor(double skew, double p) {
  return std::log10(fq::distribution_quantile(FittedDistribution::lp3(0, 1, skew), p));
}

// K from Boost's inverse of P(a, ·), the exact gamma quantile.
double exact_lp3_factor(double g, double p) {
  const double a = 4 / (g * g);
  const double y = g > 0 ? boost::math::gamma_p_inv(a, p) : boost::math::gamma_p_inv(a, 1 - p);
  return g * y / 2 - 2 / g;
}

}  // namespace

// --- Special functions ------------------------------------------------------------

TEST(FrequencySpecial, AgreeWithBoostMath) {
  for (double x : {0.1, 0.5, 1.0, 2.5, 7.3, 30.0, 170.0, 1e4, -0.5, -2.3})
    EXPECT_NEAR(fq::log_gamma(x), boost::math::lgamma(x), 1e-11 * std::max(1.0, std::fabs(boost::math::lgamma(x))))
        << x;
  struct Ax {
    double a, x;
  };
  for (const Ax c : {Ax{0.5, 0.1}, Ax{0.5, 3}, Ax{1, 2}, Ax{3, 1}, Ax{3, 8}, Ax{8.2, 8}, Ax{100, 90}, Ax{1600, 1650}}) {
    EXPECT_NEAR(fq::regularized_lower_gamma(c.a, c.x), boost::math::gamma_p(c.a, c.x), 1e-12) << c.a << " " << c.x;
    for (double q : {0.01, 0.5, 0.99})
      EXPECT_NEAR(fq::gamma_quantile(q, c.a), boost::math::gamma_p_inv(c.a, q),
                  1e-9 * std::max(1.0, boost::math::gamma_p_inv(c.a, q)));
  }
  const boost::math::normal unit;
  // Φ from P(½, x²/2) loses digits far out in the tails.
  struct Q {
    double p, tolerance;
  };
  for (const Q q : {Q{1e-10, 1e-8}, Q{0.001, 1e-12}, Q{0.02425, 1e-12}, Q{0.3, 1e-12}, Q{0.5, 1e-12}, Q{0.8, 1e-12},
                    Q{0.99, 1e-12}, Q{1 - 1e-9, 1e-9}})
    EXPECT_NEAR(fq::normal_quantile(q.p), boost::math::quantile(unit, q.p), q.tolerance) << q.p;
  EXPECT_EQ(fq::regularized_lower_gamma(2, 0), 0.0);
  EXPECT_EQ(fq::regularized_lower_gamma(2, -1), 0.0);
  EXPECT_NEAR(fq::regularized_lower_gamma(1, 2.5), 1 - std::exp(-2.5), 1e-15);
  EXPECT_EQ(fq::normal_quantile(0.5), 0.0);
  EXPECT_EQ(fq::normal_quantile(0), fq::normal_quantile(1e-15));
}

TEST(FrequencySpecial, LogPearsonQuantilesAgreeWithTheExactGammaQuantile) {
  // Skews of 0.05 and beyond use the gamma variable; smaller ones use the
  // Wilson–Hilferty transform, whose factor is within 1e-3 of the exact one.
  struct Case {
    double skew, tolerance;
  };
  for (const Case c : {Case{0.7, 1e-8}, Case{-0.7, 1e-8}, Case{0.2, 1e-8}, Case{0.04, 1e-3}, Case{-0.041, 1e-3},
                       Case{0.001, 1e-3}, Case{-0.001, 1e-3}, Case{-0.0002, 1e-3}})
    for (double p : {0.01, 0.5, 0.9, 0.99, 0.999})
      EXPECT_NEAR(lp3_factor(c.skew, p), exact_lp3_factor(c.skew, p), c.tolerance) << c.skew << " " << p;
  // Bulletin 17B, T = 100.
  struct Table {
    double skew, k;
  };
  for (const Table t : {Table{0.1, 2.400}, Table{0, 2.326}, Table{-0.1, 2.252}})
    EXPECT_NEAR(lp3_factor(t.skew, 0.99), t.k, 1e-3) << t.skew;
  // A skew of −0.001 lies between its skew-0 and skew −0.1 neighbours.
  for (double period : {1.05, 2.0, 5.0, 10.0, 25.0, 50.0, 100.0, 500.0}) {
    const double p = 1 - 1 / period;
    const double a = lp3_factor(0, p), b = lp3_factor(-0.1, p), k = lp3_factor(-0.001, p);
    EXPECT_LE(std::min(a, b), k) << period;
    EXPECT_GE(std::max(a, b), k) << period;
  }
}

// --- Distributions ----------------------------------------------------------------

TEST(FrequencyDistributions, EdgeCases) {
  const auto gumbel = FittedDistribution::gumbel(10, 2);
  const auto near = FittedDistribution::gev(10, 2, 5e-10);
  for (double x : {5.0, 10.0, 20.0}) {
    EXPECT_EQ(fq::distribution_cdf(near, x), fq::distribution_cdf(gumbel, x));
    EXPECT_EQ(fq::distribution_log_density(near, x), fq::distribution_log_density(gumbel, x));
  }
  EXPECT_NE(fq::distribution_quantile(FittedDistribution::gev(10, 2, 1e-9), 0.9),
            fq::distribution_quantile(gumbel, 0.9));
  const auto bounded = FittedDistribution::gev(10, 2, 0.2);
  EXPECT_EQ(fq::distribution_cdf(bounded, 20), 1.0);
  EXPECT_EQ(fq::distribution_log_density(bounded, 25), -INFINITY);
  EXPECT_EQ(fq::distribution_cdf(FittedDistribution::gev(10, 2, -0.2), 0), 0.0);
  EXPECT_EQ(fq::distribution_quantile(gumbel, 0), fq::distribution_quantile(gumbel, 1e-12));
  EXPECT_EQ(fq::distribution_quantile(gumbel, 1), fq::distribution_quantile(gumbel, 1 - 1e-12));
  EXPECT_NEAR(fq::distribution_quantile(FittedDistribution::lp3(1.5, 0.2, 5e-5), 0.5), std::pow(10, 1.5), 1e-9);
  EXPECT_EQ(fq::distribution_cdf(FittedDistribution::lp3(1, 0.2, 0.5), 0), 0.0);
  EXPECT_EQ(fq::distribution_log_density(FittedDistribution::lp3(1, 0.2, 0.5), -1), -INFINITY);
  const auto gpd = FittedDistribution::gpd(5, 2, 0.1);
  EXPECT_EQ(fq::distribution_cdf(gpd, 5), 0.0);
  EXPECT_EQ(fq::distribution_log_density(gpd, 5), -std::log(2.0));
  EXPECT_EQ(fq::distribution_log_density(gpd, 4.999), -INFINITY);
  EXPECT_EQ(fq::distribution_label(FittedDistribution::gpd(5, 2, -0.0)), "Exponential");
  EXPECT_EQ(fq::distribution_id(FittedDistribution::gpd(5, 2, -0.0)), "exponential");
  EXPECT_EQ(fq::distribution_label(FittedDistribution::gpd(5, 2, 1e-12)), "Generalized Pareto");
  EXPECT_EQ(json::dump(fq::distribution_parameters_json(FittedDistribution::lp3(1, INFINITY, 0.2))),
            R"({"mean_log10":1.0,"sd_log10":null,"skew_log10":0.2})");
  EXPECT_EQ(fq::ks_distance(gumbel, {}), 0.0);
  EXPECT_NEAR(fq::ks_distance(gumbel, {10}), 1 - std::exp(-1.0), 1e-15);
}

// --- Fits -------------------------------------------------------------------------

TEST(FrequencyFits, LMoments3Fixture) {
  const auto lm = fq::sample_l_moments(k_lmoments3);
  ASSERT_TRUE(lm);
  EXPECT_NEAR(lm->l1, 3.23636364, 5e-9);
  EXPECT_NEAR(lm->l2, 1.14181818, 5e-9);
  EXPECT_NEAR(lm->t3, 0.27388535, 5e-9);
  struct Case {
    std::optional<FittedDistribution> fit;
    std::vector<double> params, quantiles;  // quantiles at F 0.2, 0.5, 0.8
  };
  const Case cases[] = {
      {fq::fit_gev(k_lmoments3), {2.1792884, 1.3956404, -0.1555609}, {1.539112, 2.705672, 4.537048}},
      {fq::fit_gumbel(k_lmoments3), {2.285519, 1.647295}, {1.501596, 2.889274, 4.756363}},
      {fq::fit_gpd(k_lmoments3, 0.7928727, false), {0.7928727, 2.7855796, 0.14}, {1.404848, 2.632964, 4.806899}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.fit);
    const double p[] = {c.fit->p1, c.fit->p2, c.fit->p3};
    for (std::size_t i = 0; i < c.params.size(); ++i) EXPECT_NEAR(p[i], c.params[i], 5e-6) << i;
    const double f[] = {0.2, 0.5, 0.8};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(fq::distribution_quantile(*c.fit, f[i]), c.quantiles[i], 5e-6);
  }
}

TEST(FrequencyFits, WhatCannotBeFitted) {
  EXPECT_FALSE(fq::fit_gumbel({1, 2}));
  EXPECT_FALSE(fq::fit_gev({3, 3, 3, 3}));
  EXPECT_FALSE(fq::fit_lp3({3, 3, 3, 3}));
  EXPECT_FALSE(fq::fit_lp3({0, 1, 2, 3}));
  EXPECT_TRUE(fq::fit_gev({0, 1, 2, 5}));
  EXPECT_FALSE(fq::fit_gpd({1, 5, 9}, 4, false));
  // A value at the threshold is an excess of 0; the exponential's scale is the mean excess.
  EXPECT_EQ(fq::fit_gpd({1, 4, 5, 9}, 4, true)->p2, 2.0);
  // An exponential counts one parameter in its AIC.
  const auto scored = fq::score_candidates({*fq::fit_gpd({1, 4, 5, 9}, 4, true)}, {4, 5, 9});
  EXPECT_NEAR(*scored[0].aic, 2 + 6 * std::log(2.0) + 6, 1e-12);
}

TEST(FrequencyFits, EqualValuesAreNotFitted) {
  // Thirty equal maxima of 0.3: their log moments round to a deviation of
  // about 1e-17 instead of 0; nothing is fitted and levels come from the record.
  const std::vector<double> flat(30, 0.3);
  EXPECT_TRUE(fq::fit_candidates(flat, false, std::nullopt).empty());
  st::FrequencyRequest r;
  r.peaks.dates = pasted_dates(30);
  r.peaks.values = flat;
  Json a = st::frequency_analysis(r);
  EXPECT_EQ(a["distribution"], "empirical");
  EXPECT_EQ(a["return_periods"]["2"]["value"], 0.3);
}

TEST(FrequencyFits, BootstrapIsRepeatable) {
  const auto d = FittedDistribution::lp3(2.3, 0.14, 0.139);
  const std::vector<double> periods{2, 10, 100, 1};
  const auto a = fq::bootstrap_return_level_intervals(d, false, 1, 50, periods, 0.9, 200, 42);
  EXPECT_EQ(a, fq::bootstrap_return_level_intervals(d, false, 1, 50, periods, 0.9, 200, 42));
  EXPECT_NE(a, fq::bootstrap_return_level_intervals(d, false, 1, 50, periods, 0.9, 200, 43));
  EXPECT_FALSE(a[3]);
  ASSERT_TRUE(a[2]);
  EXPECT_LT(a[2]->first, fq::distribution_quantile(d, 0.99));
  EXPECT_GT(a[2]->second, fq::distribution_quantile(d, 0.99));
  EXPECT_EQ(fq::sample_seed({}), 0u);
}

// --- Peaks --------------------------------------------------------------------------

TEST(FrequencyPeaks, AnnualMaxima) {
  // 300 days of a year: coverage 0.822, left out.
  st::PeaksRequest r;
  for (int d = 1; d <= 300; ++d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "2021-%02d-%02d", 1 + (d - 1) / 28, 1 + (d - 1) % 28);
    r.dates.emplace_back(buf);
    r.values.push_back(d == 40 || d == 41 ? 9 : 1);
  }
  Json p = st::extract_peaks(r);
  EXPECT_EQ(json::dump(p["skipped_years"]), R"([{"year":"2021","coverage":0.822,"days":300}])");
  r.min_completeness = 0.8;
  p = st::extract_peaks(r);
  EXPECT_EQ(p["peaks"], Json::array({9.0}));
  EXPECT_EQ(p["peak_dates"], Json::array({"2021-02-12"}));  // the first of two equal maxima
  // Water years; values without dates are never skipped.
  st::PeaksRequest w;
  w.dates = {"1999-10-01", "2000-09-30", "2000-10-01"};
  w.values = {1, 2, 3, 4};
  w.water_year = true;
  w.min_completeness = 0;
  p = st::extract_peaks(w);
  EXPECT_EQ(p["years"], Json::array({"2000", "2001", "unknown"}));
  EXPECT_EQ(p["peak_dates"][2], "3");
  // Monthly values: a year is complete with 90 % of its months (by hand:
  // 12/12 kept twice, 10/12 = 0.833 left out).
  st::FrequencyRequest months;
  for (int m = 0; m < 34; ++m) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-01", 2001 + m / 12, 1 + m % 12);
    months.peaks.dates.emplace_back(buf);
    months.peaks.values.push_back(m);
  }
  p = st::extract_peaks(months.peaks);
  EXPECT_EQ(p["peaks"], Json::array({11.0, 23.0}));
  EXPECT_EQ(json::dump(p["skipped_years"]), R"([{"year":"2003","coverage":0.833,"days":10}])");
  EXPECT_NE(st::frequency_analysis(months)["note"].get<std::string>().find(
                " 1 incomplete year(s) (under 90 % of months) were left out."),
            std::string::npos);
  // Values already one per year are the years' extremes.
  st::PeaksRequest pasted;
  pasted.dates = pasted_dates(69);
  pasted.values = k_harricana;
  p = st::extract_peaks(pasted);
  EXPECT_EQ(p["count"], 69);
  EXPECT_EQ(p["n_skipped_years"], 0);
}

TEST(FrequencyPeaks, PeaksOverThreshold) {
  struct Case {
    std::vector<const char*> dates;
    std::vector<double> values;  // exceedances are the values above 4
    double separation;
    std::size_t events;
  };
  const Case cases[] = {
      // Days 1, 2, 3 then a drop, day 6 joins (3 days after day 3), day 20 opens a new event.
      {{"2001-03-01", "2001-03-02", "2001-03-03", "2001-03-04", "2001-03-06", "2001-03-07", "2001-03-20"},
       {5, 6, 5, 1, 5, 1, 5},
       7,
       2},
      // Adjacent positions weeks apart (a gap in the data) are two floods.
      {{"2001-03-01", "2001-03-02", "2001-04-09", "2001-04-10"}, {5, 5, 5, 5}, 7, 2},
      // A separation of 0 makes every exceedance after a drop its own event.
      {{"2001-03-01", "2001-03-03", "2001-03-05"}, {5, 1, 5}, 0, 2},
      // Runs rule by hand: days 1-3 and 5-6 are two runs above the threshold,
      // whatever separation of one day or less is asked.
      {{"2001-03-01", "2001-03-02", "2001-03-03", "2001-03-04", "2001-03-05", "2001-03-06"}, {5, 6, 5, 1, 5, 5}, 1, 2},
      {{"2001-03-01", "2001-03-02", "2001-03-03", "2001-03-04", "2001-03-05", "2001-03-06"}, {5, 6, 5, 1, 5, 5}, 0, 2},
      // Hourly steps: one run of four hours, a drop, then a run 2 hours later
      // (under the 1-day separation) joins; one 3 days later does not.
      {{"2001-03-01 00:00", "2001-03-01 01:00", "2001-03-01 02:00", "2001-03-01 03:00", "2001-03-01 04:00",
        "2001-03-01 05:00", "2001-03-04 05:00"},
       {5, 5, 5, 5, 1, 5, 5},
       1,
       2},
  };
  for (const auto& c : cases) {
    st::PeaksRequest r;
    r.method = "POT";
    r.threshold = 4;
    r.min_separation_days = c.separation;
    r.dates.assign(c.dates.begin(), c.dates.end());
    r.values = c.values;
    Json p = st::extract_peaks(r);
    EXPECT_EQ(p["method"], "pot");
    EXPECT_EQ(p["n_events"], c.events) << c.dates.size();
  }
  // The record is the days holding a value.
  st::PeaksRequest gaps;
  gaps.method = "pot";
  gaps.threshold = 1;
  gaps.dates = {"2001-01-01", "2001-01-02", "2011-01-01"};
  gaps.values = {0, 2, 3};
  EXPECT_DOUBLE_EQ(st::extract_peaks(gaps)["record_years"].get<double>(), 3 / 365.25);
  // One value a year is a record of that many years; one a month, of a
  // twelfth of a year each (by hand: 69 values, 69 years; 30 months, 2.5).
  st::PeaksRequest yearly;
  yearly.method = "pot";
  yearly.threshold = 200;
  yearly.dates = pasted_dates(69);
  yearly.values = k_harricana;
  Json y = st::extract_peaks(yearly);
  EXPECT_DOUBLE_EQ(y["record_years"].get<double>(), 69);
  EXPECT_EQ(y["n_events"], 25);  // the Harricana values above 200, each a year of its own (counted once)
  st::PeaksRequest monthly = yearly;
  monthly.dates.clear();
  for (int m = 0; m < 30; ++m) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-01", 2001 + m / 12, 1 + m % 12);
    monthly.dates.emplace_back(buf);
  }
  monthly.values.resize(30);
  EXPECT_DOUBLE_EQ(st::extract_peaks(monthly)["record_years"].get<double>(), 2.5);
  st::PeaksRequest undated;
  undated.method = "pot";
  undated.values = std::vector<double>(1000, 0);
  Json u = st::extract_peaks(undated);
  EXPECT_DOUBLE_EQ(u["record_years"].get<double>(), 1000 / 365.25);
  EXPECT_TRUE(u["threshold"].is_null());
  EXPECT_EQ(u["exceedances"], 0);
  EXPECT_EQ(u["declustering"]["rule"],
            "A new event starts once flow has dropped to the threshold or below and at least 7 days have passed "
            "since the last exceedance; each event keeps its peak.");
}

// --- Frequency analysis ---------------------------------------------------------------

TEST(FrequencyAnalysis, PastedHarricanaPeaks) {
  st::FrequencyRequest r;
  r.peaks.dates = pasted_dates(69);
  r.peaks.values = k_harricana;
  Json a = st::frequency_analysis(r);
  EXPECT_EQ(a["extremes"].size(), 69u);
  EXPECT_EQ(a["distribution"], "gumbel");
  EXPECT_EQ(a["auto_selected"], true);
  Json q100 = a["return_periods"]["100"];
  EXPECT_NEAR(q100["value"].get<double>(), 342.9, 0.05);
  EXPECT_NEAR(q100["ci_lower_90"].get<double>(), 309.3, 309.3 * 0.03);
  EXPECT_NEAR(q100["ci_upper_90"].get<double>(), 376.9, 376.9 * 0.03);
  EXPECT_EQ(json::dump(a), json::dump(st::frequency_analysis(r)));
  std::vector<std::string> keys;
  for (const auto& [k, v] : a["return_periods"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"2", "5", "10", "25", "50", "100"}));
}

TEST(FrequencyAnalysis, EdgeCases) {
  st::FrequencyRequest five;
  five.peaks.dates = pasted_dates(5);
  five.peaks.values = {10, 50, 30, 20, 40};
  Json e = st::frequency_analysis(five);
  EXPECT_EQ(e["return_periods"]["2"]["value"], 30.0);
  EXPECT_DOUBLE_EQ(e["return_periods"]["5"]["value"].get<double>(), 50 + 0.2 * (40 - 50));
  EXPECT_EQ(e["beyond_record"], Json::array({10.0, 25.0, 50.0, 100.0}));
  EXPECT_EQ(e["note"],
            "Only 5 extremes, fewer than the 10 needed to fit a distribution, so levels are read from the record "
            "(Weibull plotting positions). The 10, 25, 50, 100-year level(s) need a longer record than 5 years, so "
            "they aren't estimated.");
  Json none = st::frequency_analysis({});
  EXPECT_EQ(none["note"], "Levels are read from the record (Weibull plotting positions); no distribution was fitted.");
  EXPECT_EQ(none["record_years"], 1e-9);
  EXPECT_TRUE(none["return_periods"].empty());

  st::FrequencyRequest order = five;
  order.return_periods = {100, 2, 2, 50, 0.5};
  Json ordered = st::frequency_analysis(order);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered["return_periods"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"2"}));

  st::FrequencyRequest pot;
  pot.peaks.method = "pot";
  EXPECT_EQ(st::frequency_analysis(pot)["note"],
            "Levels are read from the record (Weibull plotting positions); no distribution was fitted. Annual chance "
            "is the chance of at least one exceedance in a year. 0 values above the threshold form 0 independent "
            "events (at least 7 days apart).");
}

TEST(FrequencyAnalysis, SalmonAnnualMaximaAndPeaks) {
  QM_NEEDS_SHARED();
  const auto salmon = test::read_salmon_hydrographs();
  auto fits_of = [](const Json& a) {
    std::map<std::string, Json> out;
    for (const auto& f : a["fits"]) out[f["id"].get<std::string>()] = f;
    return out;
  };
  st::FrequencyRequest obs;
  obs.peaks.dates = salmon.dates;
  obs.peaks.values = salmon.observed;
  Json o = st::frequency_analysis(obs);
  EXPECT_EQ(o["extremes"].size(), 50u);
  auto f = fits_of(o);
  EXPECT_NEAR(f["gev"]["parameters"]["location"].get<double>(), 177.64, 5e-3);
  EXPECT_NEAR(f["gev"]["parameters"]["scale"].get<double>(), 57.16, 5e-3);
  EXPECT_NEAR(f["gev"]["parameters"]["shape_k"].get<double>(), -0.0197, 5e-5);
  EXPECT_NEAR(f["gev"]["aic"].get<double>(), 566.65, 5e-3);
  EXPECT_NEAR(f["gumbel"]["aic"].get<double>(), 564.80, 5e-3);
  EXPECT_NEAR(f["lp3"]["parameters"]["mean_log10"].get<double>(), 2.3024, 5e-5);
  EXPECT_NEAR(f["lp3"]["parameters"]["sd_log10"].get<double>(), 0.1437, 5e-5);
  EXPECT_NEAR(f["lp3"]["parameters"]["skew_log10"].get<double>(), 0.139, 5e-4);
  EXPECT_NEAR(f["lp3"]["aic"].get<double>(), 566.23, 5e-3);
  EXPECT_EQ(o["distribution"], "gumbel");
  EXPECT_NEAR(o["return_periods"]["100"]["value"].get<double>(), 446.0, 0.05);

  st::FrequencyRequest sim;
  sim.peaks.dates = salmon.dates;
  sim.peaks.values = salmon.simulated;
  Json s = st::frequency_analysis(sim);
  EXPECT_EQ(s["extremes"].size(), 57u);
  f = fits_of(s);
  EXPECT_EQ(s["distribution"], "lp3");
  EXPECT_NEAR(f["lp3"]["aic"].get<double>(), 641.16, 5e-3);
  EXPECT_NEAR(f["gev"]["aic"].get<double>(), 641.60, 5e-3);
  EXPECT_NEAR(s["return_periods"]["100"]["value"].get<double>(), 546.9, 0.05);

  st::FrequencyRequest pot = obs;
  pot.peaks.method = "pot";
  pot.peaks.threshold = 232.8;
  Json p = st::frequency_analysis(pot);
  EXPECT_EQ(p["n_events"], 18);
  EXPECT_NEAR(p["record_years"].get<double>(), 52.35, 5e-3);
  EXPECT_EQ(p["distribution"], "exponential");
  EXPECT_NEAR(p["fitted_distribution"]["parameters"]["scale"].get<double>(), 58.49, 0.015);
  EXPECT_NEAR(p["return_periods"]["100"]["value"].get<double>(), 439.7, 0.05);
}

TEST(FrequencyEmpirical, RanksRoundHalfAwayFromZero) {
  struct Case {
    std::vector<double> values;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {{4}, {4, 4, 4, 4, 4, 4, 4}},
      {{3, 1}, {1, 1, 1, 3, 3, 3, 3}},
      {{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 3, 5, 8, 9, 10}},
      {{2, 9, 2, 2}, {2, 2, 2, 2, 2, 9, 9}},
  };
  for (const auto& c : cases) {
    Json e = st::empirical_frequency(c.values);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(e["percentiles"][i]["value"], c.expected[i]);
  }
  EXPECT_TRUE(st::empirical_frequency({})["percentiles"][0]["value"].is_null());
}
