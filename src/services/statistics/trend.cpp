// Trend analysis: Mann-Kendall, Sen's slope, Pettitt and the seasonal
// Mann-Kendall test on a series reduced to calendar periods.
//
// Every statistic that sums over all pairs of values is computed from ranks
// in O(n log n): the Mann-Kendall S and Pettitt's U by counting, Sen's median
// slope by selection (bisect on the slope, count the pairs below it as
// inversions, then read the middle order statistics from the few pairs
// left in the bracket). A value-by-value test of ten years of hourly flow
// has 3.8e9 pairs, too many to store.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numeric>
#include <set>

#include "services/statistics.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace qm::statistics {

namespace {

// A Fenwick tree of counts over positions 0 .. n − 1.
class Counts {
 public:
  explicit Counts(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t i) {
    for (++i; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // Count at positions below i.
  std::uint64_t below(std::size_t i) const {
    std::uint64_t s = 0;
    for (; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }

 private:
  std::vector<std::uint64_t> tree_;
};

// Dense ranks: equal values (exact comparison) share a rank.
std::vector<std::size_t> dense_ranks(const std::vector<double>& x, std::size_t& distinct) {
  std::vector<std::size_t> order(x.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  std::vector<std::size_t> rank(x.size());
  distinct = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && x[order[k]] != x[order[k - 1]]) ++distinct;
    rank[order[k]] = distinct;
  }
  if (!x.empty()) ++distinct;
  return rank;
}

// Values equal but for their last bits (annual means of a steady series
// summed in different orders) are ties: each run of values within a
// millionth of a millionth of the series' largest magnitude of each other
// takes its first value.
void tie_near_equal_values(std::vector<double>& x) {
  if (x.size() < 2) return;
  double scale = 0;
  for (double v : x)
    if (std::isfinite(v)) scale = std::max(scale, std::fabs(v));
  const double tolerance = scale * 1e-12;
  if (!(tolerance > 0)) return;
  std::vector<std::size_t> order(x.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  double group = x[order[0]], last = group;
  for (std::size_t k = 1; k < order.size(); ++k) {
    const double v = x[order[k]];
    if (v - last <= tolerance) {
      last = v;
      x[order[k]] = group;
    } else {
      group = last = v;
    }
  }
}

// Two-sided p-value of a normal score (Abramowitz and Stegun 7.1.26).
double two_sided_p(double z) {
  const double x = std::fabs(z) / 1.4142135623730951;
  const double t = 1 / (1 + 0.3275911 * x);
  const double poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  const double erf = 1 - poly * std::exp(-x * x);
  return std::clamp(1 - erf, 0.0, 1.0);
}

double continuity_z(double s, double sigma) {
  if (s > 0) return (s - 1) / sigma;
  if (s < 0) return (s + 1) / sigma;
  return 0;
}

const char* trend_word(bool significant, double z) {
  if (significant && z > 0) return "increasing";
  if (significant && z < 0) return "decreasing";
  return "no trend";
}

// --- Sen's slope by selection ------------------------------------------------

// The pairs a slope bracket may hold before they are listed one by one.
constexpr std::uint64_t k_listed_pairs = 1'000'000;

struct SlopeSelector {
  const std::vector<double>& x;
  std::vector<double> t;  // positions less the first
  std::size_t n;
  std::vector<std::pair<double, std::uint32_t>> keyed;

  SlopeSelector(const std::vector<double>& values, const std::vector<double>& positions) : x(values), n(values.size()) {
    t.resize(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = positions[i] - positions[0];
    keyed.resize(n);
  }

  double slope(std::size_t i, std::size_t j) const {
    if (i > j) std::swap(i, j);
    return (x[j] - x[i]) / (t[j] - t[i]);
  }

  // Values in the order of x − s·t, ties by position: pair i < j comes out
  // reversed exactly when its slope is below s.
  void order_at(double s, std::vector<std::uint32_t>& out) {
    for (std::size_t i = 0; i < n; ++i) keyed[i] = {x[i] - s * t[i], static_cast<std::uint32_t>(i)};
    std::sort(keyed.begin(), keyed.end());
    out.resize(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = keyed[k].second;
  }

  // The number of pairs whose slope is below s.
  std::uint64_t count_below(double s) {
    std::vector<std::uint32_t> order;
    order_at(s, order);
    Counts seen(n);
    std::uint64_t inverted = 0;
    for (std::size_t k = 0; k < n; ++k) {
      inverted += k - seen.below(order[k] + 1);  // earlier values at later positions
      seen.add(order[k]);
    }
    return inverted;
  }

  // The slopes of the pairs whose order differs between s = a and s = b
  // (those with a slope in [a, b)), at most `cap` of them.
  std::vector<double> slopes_between(double a, double b, std::uint64_t cap) {
    std::vector<std::uint32_t> oa, ob;
    order_at(a, oa);
    order_at(b, ob);
    std::vector<std::uint32_t> rank_b(n);
    for (std::size_t k = 0; k < n; ++k) rank_b[ob[k]] = static_cast<std::uint32_t>(k);
    // Merge sort of the elements in a-order by their b-rank; every element
    // taken from the right run before left ones forms a pair with each of them.
    std::vector<std::uint32_t> cur = oa, buf(n);
    std::vector<double> out;
    for (std::size_t width = 1; width < n && out.size() < cap; width *= 2) {
      for (std::size_t lo = 0; lo < n; lo += 2 * width) {
        const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
        std::size_t i = lo, j = mid, k = lo;
        while (i < mid && j < hi) {
          if (rank_b[cur[j]] < rank_b[cur[i]]) {
            for (std::size_t l = i; l < mid && out.size() < cap; ++l) out.push_back(slope(cur[l], cur[j]));
            buf[k++] = cur[j++];
          } else {
            buf[k++] = cur[i++];
          }
        }
        while (i < mid) buf[k++] = cur[i++];
        while (j < hi) buf[k++] = cur[j++];
      }
      std::swap(cur, buf);
    }
    return out;
  }

  // The k-th smallest slope (from 0) of all m pairs.
  double select(std::uint64_t k, std::uint64_t m) {
    double lo_x = x[0], hi_x = x[0], gap = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
      lo_x = std::min(lo_x, x[i]);
      hi_x = std::max(hi_x, x[i]);
      if (i > 0) gap = std::min(gap, t[i] - t[i - 1]);
    }
    const double bound = (hi_x - lo_x) / gap * (1 + 1e-9) + 1;
    double a = -bound, b = bound;
    std::uint64_t ca = 0, cb = m;
    // A first bracket from the slopes of a fixed sample of pairs.
    if (m > k_listed_pairs) {
      auto gen = RandomGenerator::from_seed(m);
      constexpr std::size_t k_sample = 20000;
      std::vector<double> sample(k_sample);
      for (auto& s : sample) {
        std::size_t i = gen.index(n), j = gen.index(n - 1);
        if (j >= i) ++j;
        s = slope(i, j);
      }
      std::sort(sample.begin(), sample.end());
      const double f = static_cast<double>(k) / static_cast<double>(m);
      const double spread = 6 * std::sqrt(f * (1 - f) / k_sample) + 2.0 / k_sample;
      auto at = [&](double q) { return sample[static_cast<std::size_t>(std::clamp(q, 0.0, 1.0) * (k_sample - 1))]; };
      const double sa = at(f - spread), sb = std::nextafter(at(f + spread), std::numeric_limits<double>::infinity());
      if (sa > a) {
        const auto c = count_below(sa);
        if (c <= k) a = sa, ca = c;
      }
      if (sb < b && sb > a) {
        const auto c = count_below(sb);
        if (c > k) b = sb, cb = c;
      }
    }
    for (int step = 0; step < 200 && cb - ca > k_listed_pairs; ++step) {
      const double mid = a + (b - a) / 2;
      if (!(mid > a && mid < b)) break;
      const auto c = count_below(mid);
      if (c <= k)
        a = mid, ca = c;
      else
        b = mid, cb = c;
    }
    std::vector<double> listed = slopes_between(a, b, k_listed_pairs);
    if (listed.empty()) return a;  // cannot happen with consistent counts
    const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(k - ca, listed.size() - 1));
    std::nth_element(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(at), listed.end());
    return listed[at];
  }
};

// --- Results ----------------------------------------------------------------

// The test's answer from S and its variance. A variance of 0 or less (every
// value tied) is "no trend" with p 1; `z_when_flat` says whether that answer
// still carries z, as the plain test's does and the seasonal one's does not.
MannKendallResult mann_kendall_answer(std::int64_t s, double v, double alpha, bool z_when_flat) {
  MannKendallResult o;
  o.statistic = s;
  if (v <= 0) {
    o.significant = false;
    if (z_when_flat) o.z = 0.0;
    o.p_value = 1.0;
    o.trend = "no trend";
    return o;
  }
  const double z = continuity_z(static_cast<double>(s), std::sqrt(v));
  const double p = two_sided_p(z);
  const bool significant = alpha >= p;
  o.significant = significant;
  o.z = z;
  o.p_value = p;
  o.trend = trend_word(significant, z);
  return o;
}

MannKendallResult mann_kendall_object(const std::vector<double>& x, double alpha) {
  if (x.size() < 3) return {false, std::nullopt, std::nullopt, std::nullopt, "insufficient data"};
  return mann_kendall_answer(mann_kendall_s(x), mann_kendall_variance(x), alpha, true);
}

SensSlopeResult sens_slope_object(const AggregatedSeries& series, const std::string& unit) {
  const auto& x = series.values;
  SensSlopeResult o;
  o.slope_unit = unit;
  if (x.size() < 2) {
    o.trend = "insufficient data";
    return o;
  }
  const double slope = median_pairwise_slope(x, series.positions);
  std::vector<double> rest(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) rest[i] = x[i] - slope * (series.positions[i] - series.positions[0]);
  std::sort(rest.begin(), rest.end());
  const double intercept = value_at_position(rest, static_cast<double>(rest.size() - 1) / 2);
  o.slope = slope;
  o.intercept = intercept;
  o.trend = slope > 0 ? "increasing" : slope < 0 ? "decreasing" : "no trend";
  return o;
}

PettittResult pettitt_object(const AggregatedSeries& series, double alpha) {
  const auto& x = series.values;
  const std::size_t n = x.size();
  PettittResult o;
  if (n < 3) {
    o.trend = "insufficient data";
    return o;
  }
  // U_t − U_{t−1} = Σ_{j≠t} sign(x_t − x_j) = (values below x_t) − (values above it).
  std::vector<double> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  std::int64_t u = 0, k = 0;
  std::size_t change = 0;
  for (std::size_t t = 1; t < n; ++t) {
    const double v = x[t - 1];
    const auto lower = std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin();
    const auto upper = sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), v);
    u += lower - upper;
    if (std::llabs(u) > std::llabs(k)) {
      k = u;
      change = t;
    }
  }
  const double nd = static_cast<double>(n);
  const double kd = static_cast<double>(k);
  const double p = std::min(1.0, 2 * std::exp(-6 * kd * kd / (nd * nd * nd + nd * nd)));
  const bool significant = alpha >= p;
  o.significant = significant;
  o.statistic = kd;
  o.p_value = p;
  o.change_point_index = change;
  o.trend = significant ? "change point" : "no change";
  if (change < series.labels.size()) o.change_point_label = series.labels[change];
  return o;
}

MannKendallResult seasonal_object(const std::vector<double>& values, const std::vector<std::string>& timestamps,
                                  double alpha) {
  auto monthly = aggregate_series(values, timestamps, SeriesAggregation::monthly_mean);
  auto flag = [](const char* word) { return MannKendallResult{false, std::nullopt, std::nullopt, std::nullopt, word}; };
  if (!monthly) return flag("needs dated values");
  std::vector<double> seasons[12];
  for (std::size_t i = 0; i < monthly->values.size(); ++i)
    if (auto ym = parse_leading_date(monthly->labels[i])) seasons[ym->month - 1].push_back(monthly->values[i]);
  std::int64_t s = 0;
  double v = 0;
  int taken = 0;
  for (auto& season : seasons) {
    if (season.size() < 2) continue;
    tie_near_equal_values(season);
    ++taken;
    s += mann_kendall_s(season);
    v += mann_kendall_variance(season);
  }
  if (taken < 2) return flag("not enough seasonal samples");
  return mann_kendall_answer(s, v, alpha, false);
}

std::optional<double> lag1_autocorrelation(const std::vector<double>& x) {
  const std::size_t n = x.size();
  if (n < 4) return std::nullopt;
  // A constant has no correlation (0 / 0), whatever its mean rounds to.
  if (std::adjacent_find(x.begin(), x.end(), std::not_equal_to<>()) == x.end()) return std::nullopt;
  double m1 = 0, m2 = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    m1 += x[i];
    m2 += x[i + 1];
  }
  m1 /= static_cast<double>(n - 1);
  m2 /= static_cast<double>(n - 1);
  double cross = 0, s1 = 0, s2 = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    cross += (x[i] - m1) * (x[i + 1] - m2);
    s1 += (x[i] - m1) * (x[i] - m1);
    s2 += (x[i + 1] - m2) * (x[i + 1] - m2);
  }
  if (s1 == 0 || s2 == 0) return std::nullopt;
  return std::clamp(cross / (std::sqrt(s2) * std::sqrt(s1)), -1.0, 1.0);
}

const char* output_name(SeriesAggregation k) {
  switch (k) {
    case SeriesAggregation::annual_mean:
      return "annual_mean";
    case SeriesAggregation::annual_max:
      return "annual_max";
    case SeriesAggregation::annual_min7:
      return "annual_min7";
    case SeriesAggregation::monthly_mean:
      return "monthly_mean";
    case SeriesAggregation::none:
      return "none";
  }
  return "none";
}

const char* step_word(SeriesAggregation k) {
  if (k == SeriesAggregation::monthly_mean) return "month";
  if (k == SeriesAggregation::none) return "time step";
  return "year";
}

// Values already one per period of the kind (at least three of them).
bool already_one_per_period(const std::vector<double>& values, const std::vector<std::string>& timestamps,
                            SeriesAggregation kind) {
  std::set<std::pair<std::int32_t, std::uint32_t>> seen;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) continue;
    if (i >= timestamps.size()) return false;
    const auto ym = parse_leading_date(timestamps[i]);
    if (!ym) return false;
    if (!seen.insert({ym->year, kind == SeriesAggregation::monthly_mean ? ym->month : 0}).second) return false;
    ++counted;
  }
  return counted >= 3;
}

}  // namespace

std::int64_t mann_kendall_s(const std::vector<double>& x) {
  std::size_t distinct = 0;
  const auto rank = dense_ranks(x, distinct);
  Counts seen(distinct);
  std::int64_t s = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    const auto less = static_cast<std::int64_t>(seen.below(rank[j]));
    const auto not_greater = static_cast<std::int64_t>(seen.below(rank[j] + 1));
    const auto greater = static_cast<std::int64_t>(j) - not_greater;
    s += less - greater;
    seen.add(rank[j]);
  }
  return s;
}

double mann_kendall_variance(const std::vector<double>& values) {
  auto term = [](double m) { return (2 * m + 5) * ((m - 1) * m) / 18; };
  double v = term(static_cast<double>(values.size()));
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i + 1;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    if (j - i >= 2) v -= term(static_cast<double>(j - i));
    i = j;
  }
  return v < 0 ? 0 : v;
}

double median_pairwise_slope(const std::vector<double>& values, const std::vector<double>& positions) {
  const std::size_t n = values.size();
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  const std::uint64_t m = static_cast<std::uint64_t>(n) * (n - 1) / 2;
  SlopeSelector sel(values, positions);
  // r = (m − 1) / 2: the lower middle plus the fraction of the step to the upper.
  const std::uint64_t k1 = (m - 1) / 2, k2 = m / 2;
  const double lo = sel.select(k1, m);
  if (k2 == k1) return lo;
  const double hi = sel.select(k2, m);
  return lo + (hi - lo) * 0.5;
}

SeriesAggregation parse_trend_aggregation(const std::optional<std::string>& text) {
  if (!text) return SeriesAggregation::annual_mean;
  const std::string t = text::lower_ascii(*text);
  if (t == "annual_max" || t == "annual_maximum") return SeriesAggregation::annual_max;
  if (t == "annual_min7" || t == "annual_7day_min") return SeriesAggregation::annual_min7;
  if (t == "monthly_mean") return SeriesAggregation::monthly_mean;
  if (t == "none" || t == "raw") return SeriesAggregation::none;
  return SeriesAggregation::annual_mean;
}

TrendAnalysis trend_analysis(const std::vector<double>& values, const std::vector<std::string>& timestamps,
                             const std::vector<std::string>& tests, double alpha, SeriesAggregation kind) {
  auto asked = [&](std::string_view name) { return std::find(tests.begin(), tests.end(), name) != tests.end(); };
  const bool run_mk = tests.empty() || asked("mann_kendall");
  const bool run_sen = tests.empty() || asked("sens_slope");
  const bool run_pettitt = tests.empty() || asked("pettitt");
  const bool run_seasonal = asked("seasonal_mk") || asked("seasonal_mann_kendall");

  std::vector<std::string> notes;
  if (kind == SeriesAggregation::annual_min7)
    if (const auto step = regular_step_of_dates(timestamps, values.size()); step && *step > k_daily_step_days) {
      notes.emplace_back("The annual 7-day low flow needs daily or finer values, so every value was tested as given.");
      kind = SeriesAggregation::none;
    }
  if (kind != SeriesAggregation::none && already_one_per_period(values, timestamps, kind)) {
    notes.push_back(std::string("The values are already one per ") +
                    (kind == SeriesAggregation::monthly_mean ? "month" : "year") + ", so they were tested as given.");
    kind = SeriesAggregation::none;
  }
  auto series = aggregate_series(values, timestamps, kind);
  if (!series) {
    notes.emplace_back("The values have no usable dates, so every value was tested as given.");
    kind = SeriesAggregation::none;
    series = aggregate_series(values, timestamps, kind);
  }
  if (series->skipped > 0) {
    // Monthly values make a year complete with 11 of its 12 months.
    const auto step = regular_step_of_dates(timestamps, values.size());
    const bool monthly_values = step && *step >= k_monthly_step_days;
    notes.push_back(std::to_string(series->skipped) + " incomplete " +
                    (kind == SeriesAggregation::monthly_mean ? "month" : "year") + "(s) (" +
                    (monthly_values ? "fewer than 11 of 12 months" : "under 90 % of days") + ") were left out.");
  }
  tie_near_equal_values(series->values);
  const auto& x = series->values;
  const auto r1 = lag1_autocorrelation(x);
  if (r1 && *r1 > 1.96 / std::sqrt(static_cast<double>(x.size()))) {
    char coefficient[32];
    std::snprintf(coefficient, sizeof coefficient, "%.2f", *r1);
    notes.push_back(std::string("Each value is correlated with the one before (lag-1 r = ") + coefficient +
                    "), which makes these tests report trends more often than they should." +
                    (kind == SeriesAggregation::monthly_mean || kind == SeriesAggregation::none
                         ? " Testing annual values avoids most of this."
                         : ""));
  }
  if (x.size() <= 9)
    notes.push_back("Only " + std::to_string(x.size()) + (x.size() == 1 ? " value was" : " values were") +
                    " tested; trend tests need about 10 or more to say much.");

  TrendAnalysis out;
  if (run_mk) out.mann_kendall = mann_kendall_object(x, alpha);
  if (run_sen) out.sens_slope = sens_slope_object(*series, std::string("per ") + step_word(kind));
  if (run_pettitt) out.pettitt = pettitt_object(*series, alpha);
  if (run_seasonal) out.seasonal_mk = seasonal_object(values, timestamps, alpha);
  out.series.aggregation = output_name(kind);
  out.series.step = step_word(kind);
  out.series.labels = series->labels;
  out.series.positions = series->positions;
  out.series.values = series->values;
  out.series.lag1_autocorrelation = r1;
  for (const auto& n : notes) out.note += (out.note.empty() ? "" : " ") + n;
  return out;
}

}  // namespace qm::statistics
