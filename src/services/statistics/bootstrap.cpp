// Block-bootstrap intervals of a statistic of one series (percentile or BCa)
// and of a fit metric of an observed and simulated pair.
//
// Each request seeds its own generator from its data, so equal requests get
// equal answers; every draw goes through RandomGenerator::inclusive.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "services/frequency.hpp"
#include "services/results/metric_catalogue.hpp"
#include "services/statistics.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace qm::statistics {

namespace {

// Resamples a series with replacement in circular blocks, recomputes a statistic or fit metric on
// each resample, and reads a confidence interval from the spread of those replicates.
// bootstrap_interval and bootstrap_fit_metric follow one path: block_used settles the block
// length, a local generator is seeded, block_resample_indices draws positions for each resample,
// and bootstrap_summary turns the replicates into ends, mean and spread. For BCa,
// bootstrap_interval then replaces the percentile ends with its own. The generator advances with
// each draw, so the order of draws decides the answer. Changes made to a request are gathered as
// notes and joined into one text.
std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

std::string block_note(std::uint64_t requested, std::size_t n, std::size_t max) {
  return "A block length of " + std::to_string(requested) + " is more than half of the " + std::to_string(n) +
         " values, so blocks of " + std::to_string(max) + " were used.";
}

std::string resampling_text(std::size_t block) {
  return block > 1 ? "circular blocks of " + std::to_string(block) + " consecutive values"
                   : "independent values (i.i.d.)";
}

// The block length used: at most n / 2 (1 when that is 0), 0 read as 1.
std::size_t block_used(std::uint64_t requested, std::size_t n, std::vector<std::string>& notes) {
  // With n = 9 the limit is 4: a request of 6 becomes 4 with a note, and 3 stays 3. The comparison
  // comes before the cast below, so the cast never cuts a large request short.
  const std::size_t max = std::max<std::size_t>(n / 2, 1);
  if (requested > max) {
    notes.push_back(block_note(requested, n, max));
    return max;
  }
  return requested == 0 ? 1 : static_cast<std::size_t>(requested);
}

// A level outside 0.5 to 1 falls back to 0.95 without a note: 95 meant as a percentage gives 0.95,
// and so does NaN, which fails both comparisons.
double level_used(double level) { return level >= 0.5 && level < 1 ? level : 0.95; }

// Φ by the Abramowitz and Stegun erf.
double normal_cdf(double x) {
  // The divisor is the square root of 2, since Φ(x) = (1 + erf(x / √2)) / 2.
  const double y = x / 1.4142135623730951;
  // The polynomial holds for arguments from zero up, so it takes the absolute value, and the sign
  // is put back below because erf is odd.
  const double t = 1 / (1 + 0.3275911 * std::fabs(y));
  double erf = 1 - (((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t) *
                       std::exp(-y * y);
  if (y < 0) erf = -erf;
  return (1 + erf) / 2;
}

std::string join_notes(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& n : notes) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace

// named_statistic reads an unknown name as the mean instead of failing, so a caller that must
// refuse other names has to ask here first. Case does not matter.
bool is_bootstrap_statistic(std::string_view name) {
  const std::string lower = text::lower_ascii(name);
  return lower == "mean" || lower == "median" || lower == "std" || lower == "stdev";
}

double named_statistic(const std::vector<double>& values, std::string_view statistic) {
  const std::size_t n = values.size();
  // An empty list gives 0, which also keeps the mean below from dividing by zero.
  if (n == 0) return 0;
  const std::string name = text::lower_ascii(statistic);
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(n);
  if (name == "std" || name == "stdev") {
    // The mean of equal values may be off in its last bit and leave a tiny false spread. This exit
    // also covers a single value, for which n - 1 would be 0.
    if (all_equal(values)) return 0;
    double ss = 0;
    for (double v : values) ss += (v - mean) * (v - mean);
    // Divides by n - 1, the sample form: 2, 4, 6 have mean 4 and squares summing to 8, so the
    // result is √(8 / 2) = 2.
    return std::sqrt(ss / static_cast<double>(n - 1));
  }
  if (name == "median") {
    // The input is const and interpolated_quantile needs ascending order, so a copy is sorted.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return interpolated_quantile(sorted, 0.5);
  }
  return mean;
}

// Returns exactly n positions, built from runs of L that start at random places. With n = 5, L = 2
// and starts 4, 1, 3 the result is 4, 0, 1, 2, 3: the first run wraps, and the last is cut to one
// position.
std::vector<std::size_t> block_resample_indices(RandomGenerator& generator, std::size_t n, std::size_t block) {
  std::vector<std::size_t> out;
  if (n == 0) return out;
  const std::size_t L = block == 0 ? 1 : std::min(block, n);
  out.reserve(n);
  // Blocks wrap from the last position to the first, so every position is
  // drawn equally often, the first and last steps of a run included.
  while (out.size() < n) {
    // Both bounds can be drawn, so the upper one must be n - 1 for the index to stay inside the
    // series.
    auto at = static_cast<std::size_t>(generator.inclusive(0, n - 1));
    const std::size_t k = std::min(L, n - out.size());
    for (std::size_t i = 0; i < k; ++i) {
      out.push_back(at);
      if (++at == n) at = 0;
    }
  }
  return out;
}

// The block length is not held to n / 2 here; block_used does that when the value is passed on.
// Dates that give no regular step fall through to the rule based on the count alone.
BlockChoice automatic_block_length(std::size_t n, const std::vector<std::string>& dates) {
  const auto step = regular_step_of_dates(dates, n);
  if (step && *step >= k_yearly_step_days) return {1, "The values are one a year, so each was resampled on its own."};
  // Steps finer than a day: blocks as long in time as the same series' daily
  // means would get (the cube root of its days), so that an interval does
  // not narrow by sampling the series more often.
  if (step && *step > 0 && *step < 1 - 1e-9) {
    // For 2400 hourly values this is 100 days; the cube root, 4.64, rounds to 5 days, and 5 days
    // of 24 steps make a block of 120 values.
    const double days = static_cast<double>(n) * *step;
    const double block_days = std::max(1.0, std::round(std::cbrt(days)));
    const auto L = static_cast<std::uint64_t>(std::max(1.0, std::round(block_days / *step)));
    const auto whole_days = static_cast<std::uint64_t>(block_days);
    return {L, "Blocks of " + std::to_string(L) + " consecutive values (" + std::to_string(whole_days) +
                   (whole_days == 1 ? " day" : " days") + ", about the cube root of the " +
                   std::to_string(static_cast<std::uint64_t>(std::round(days))) +
                   " days of values) were resampled together, as neighbouring steps of a series are alike."};
  }
  // 1000 values give blocks of 10. The lower limit of 1 covers an empty series.
  const auto L = static_cast<std::uint64_t>(std::max(1.0, std::round(std::cbrt(static_cast<double>(n)))));
  return {L, "Blocks of " + std::to_string(L) + " consecutive values (about the cube root of the " + std::to_string(n) +
                 " values) were resampled together, as neighbouring steps of a series are alike."};
}

// The quantile is infinite at 0 and 1, so p is kept just inside them.
double normal_quantile_approx(double p) { return frequency::acklam_normal_quantile(std::clamp(p, 1e-12, 1 - 1e-12)); }

// Without replicates both ends and the mean stay at theta and the spread at 0, so a NaN theta
// shows through in all three. With one replicate both ends are that value.
BootstrapSummary bootstrap_summary(double theta, const std::vector<double>& replicates, double level,
                                   std::string_view label, std::string_view method, bool include_samples) {
  const double cl = level_used(level);
  const double half = (1 - cl) * 0.5;
  std::vector<double> sorted = replicates;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t b = sorted.size();
  double lower = theta, upper = theta, mean = theta, sd = 0;
  if (b == 1) lower = upper = sorted[0];
  if (b >= 2) {
    // Ends are interpolated between sorted replicates. For 1000 replicates at level 0.95 the
    // positions are 999 × 0.025 = 24.975 and 999 × 0.975 = 974.025.
    lower = value_at_position(sorted, static_cast<double>(b - 1) * half);
    upper = value_at_position(sorted, static_cast<double>(b - 1) * (1 - half));
  }
  if (b > 0) {
    double sum = 0;
    for (double r : replicates) sum += r;
    mean = sum / static_cast<double>(b);
    double ss = 0;
    for (double r : replicates) ss += (r - mean) * (r - mean);
    // Divides by b, unlike the "std" statistic, which divides by n - 1.
    sd = std::sqrt(ss / static_cast<double>(b));
  }
  BootstrapSummary out;
  out.point_estimate = theta;
  out.ci_lower = lower;
  out.ci_upper = upper;
  out.confidence_level = cl;
  out.bootstrap_mean = mean;
  out.bootstrap_std = sd;
  // The samples are handed out in the order drawn, not sorted.
  if (include_samples) out.bootstrap_samples = replicates;
  out.statistic = label;
  out.method = method;
  return out;
}

// Each replicate goes through the same named_statistic as theta, so the point estimate and the
// interval describe one quantity. An empty series gives 0 for theta and for every replicate.
BootstrapInterval bootstrap_interval(const std::vector<double>& values, std::string_view statistic,
                                     double confidence_level, std::uint64_t resamples, bool include_samples,
                                     std::string_view method, std::uint64_t block_length) {
  const std::size_t n = values.size();
  const double theta = named_statistic(values, statistic);
  std::vector<std::string> notes;
  const std::size_t L = block_used(block_length, n, notes);
  const bool bca_asked = text::iequals(method, "bca");
  // Only the first value's bits and the count enter the seed, so another statistic or level asked
  // of the same series with the same block length replays the same draws.
  auto generator = RandomGenerator::from_seed((n ? bits_of(values[0]) : 0) ^ static_cast<std::uint64_t>(n));
  // BCa reads its ends from further out in the tails, so it may draw more.
  const std::uint64_t cap = bca_asked ? 10000 : 1000;
  // A request for 20 resamples runs 50, and one for 20000 runs 1000, or 10000 for BCa.
  const std::size_t B = static_cast<std::size_t>(std::clamp<std::uint64_t>(resamples, 50, cap));
  std::vector<double> replicates;
  replicates.reserve(B);
  std::vector<double> sample(n);
  for (std::size_t r = 0; r < B; ++r) {
    const auto idx = block_resample_indices(generator, n, L);
    for (std::size_t i = 0; i < n; ++i) sample[i] = values[idx[i]];
    replicates.push_back(named_statistic(sample, statistic));
  }
  const double cl = level_used(confidence_level);

  // Stays empty unless the BCa ends can be worked out; the percentile ends then stand.
  std::optional<std::pair<double, double>> bca;
  if (bca_asked && n >= 3) {
    std::size_t below = 0, ties = 0;
    for (double r : replicates) {
      if (r < theta) ++below;
      if (r == theta) ++ties;
    }
    // Bias correction: the share of replicates below theta, with ties counted as half. 480 below
    // and 20 equal out of 1000 give 0.49 and a z0 near -0.025. The clamp keeps z0 finite when all
    // replicates lie on one side.
    const double p0 = std::clamp(
        (static_cast<double>(below) + 0.5 * static_cast<double>(ties)) / static_cast<double>(B), 0.000001, 0.999999);
    const double z0 = normal_quantile_approx(p0);
    // Jackknife that leaves out a group at a time. Rounding n / 200 up limits it to 200
    // recomputations (n = 1000 leaves out 5 at a time), and a group is never shorter than a block,
    // so dependent neighbours leave together.
    const std::size_t step = std::max<std::size_t>((n + 199) / 200, L);
    std::vector<double> jack, rest;
    rest.reserve(n);
    for (std::size_t start = 0; start < n; start += step) {
      rest.clear();
      for (std::size_t i = 0; i < n; ++i)
        if (i < start || i >= start + step) rest.push_back(values[i]);
      if (!rest.empty()) jack.push_back(named_statistic(rest, statistic));
    }
    double a = 0;
    if (!jack.empty()) {
      double jm = 0;
      for (double j : jack) jm += j;
      jm /= static_cast<double>(jack.size());
      double num = 0, sq = 0;
      for (double j : jack) {
        num += (jm - j) * (jm - j) * (jm - j);
        sq += (jm - j) * (jm - j);
      }
      const double den = std::pow(sq, 1.5);
      // Acceleration, from the skewness of the jackknife values. When they are all equal the
      // divisor is 0 and a stays 0, meaning no skew correction.
      if (den > 0) a = num / (6 * den);
    }
    const double half = (1 - cl) * 0.5;
    double levels[2];
    int k = 0;
    for (double z : {normal_quantile_approx(half), normal_quantile_approx(1 - half)}) {
      const double w = z0 + z;
      // Shifts each nominal tail level by bias and skew. With z0 and a both 0 the levels come back
      // as about half and 1 - half, the percentile interval.
      levels[k++] = normal_cdf(z0 + w / (1 - a * w));
    }
    if (std::isfinite(levels[0]) && std::isfinite(levels[1])) {
      std::vector<double> sorted = replicates;
      std::sort(sorted.begin(), sorted.end());
      const double last = static_cast<double>(B - 1);
      bca = std::pair{value_at_position(sorted, std::clamp(levels[0], 0.0, 1.0) * last),
                      value_at_position(sorted, std::clamp(levels[1], 0.0, 1.0) * last)};
    }
  }
  BootstrapInterval out;
  // The method is named by what was achieved, not by what was asked.
  out.summary = bootstrap_summary(theta, replicates, cl, statistic, bca ? "bca" : "percentile", include_samples);
  // Only the ends are replaced; mean, spread and samples still describe the plain replicates.
  if (bca) {
    out.summary.ci_lower = bca->first;
    out.summary.ci_upper = bca->second;
  }
  if (bca_asked && !bca) notes.emplace_back("Too few values for a BCa interval, so the percentile interval is shown.");
  if (!notes.empty()) out.note = join_notes(notes);
  out.block_length = L;
  out.resampling = resampling_text(L);
  return out;
}

// An unknown name gives a null pointer, hence the check before the flag is read.
bool is_bootstrap_metric(std::string_view name) {
  const results::MetricFacts* m = results::find_metric(name);
  return m && m->bootstrap;
}

std::string bootstrap_metric_names() {
  std::vector<std::string_view> names;
  for (const auto& m : results::metric_catalogue())
    if (m.bootstrap) names.push_back(m.name);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Puts "or" before the last name and commas between the others, as in "a, b or c".
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

BootstrapFitMetric bootstrap_fit_metric(const std::vector<double>& observed, const std::vector<double>& simulated,
                                        std::string_view metric, double confidence_level, std::uint64_t resamples,
                                        bool include_samples, std::uint64_t block_length) {
  // Pairs are matched by position, and the longer list loses its tail.
  const std::size_t n = std::min(observed.size(), simulated.size());
  const std::vector<double> o(observed.begin(), observed.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<double> s(simulated.begin(), simulated.begin() + static_cast<std::ptrdiff_t>(n));
  // The route refuses a name the bootstrap does not offer.
  const results::MetricFormula formula = results::known_metric(metric, "metric").formula;
  const auto point = formula ? formula(o, s) : std::nullopt;
  const double theta = point ? *point : std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> notes;
  const std::size_t L = block_used(block_length, n, notes);
  const std::size_t B = static_cast<std::size_t>(std::clamp<std::uint64_t>(resamples, 50, 1000));
  // The seed takes the observed list at its full length, before the cut to n, and nothing from the
  // simulated one, so rival simulations of one observed series get the same draws when n and the
  // block length agree.
  auto generator = RandomGenerator::from_seed(static_cast<std::uint64_t>(observed.size()) ^
                                              (observed.empty() ? 0 : bits_of(observed[0])));
  std::vector<double> replicates;
  replicates.reserve(B);
  std::vector<double> ro(n), rs(n);
  std::size_t undefined = 0;
  for (std::size_t r = 0; r < B; ++r) {
    const auto idx = block_resample_indices(generator, n, L);
    for (std::size_t i = 0; i < n; ++i) {
      // One index serves both lists, so every observed value keeps its own simulated partner;
      // separate draws would destroy the fit being measured.
      ro[i] = o[idx[i]];
      rs[i] = s[idx[i]];
    }
    const auto value = formula ? formula(ro, rs) : std::nullopt;
    // Undefined or non-finite results are counted and left out, which keeps NaN away from the sort
    // in bootstrap_summary. The interval then rests on fewer than B replicates.
    if (value && std::isfinite(*value))
      replicates.push_back(*value);
    else
      ++undefined;
  }
  BootstrapFitMetric out;
  out.summary = bootstrap_summary(theta, replicates, confidence_level, metric, "percentile", include_samples);
  out.metric = metric;
  out.aligned_count = n;
  out.block_length = L;
  out.resampling = resampling_text(L);
  if (undefined > 0) notes.push_back(std::to_string(undefined) + " resamples had no defined value.");
  if (!point) notes.emplace_back("The metric is not defined for these values.");
  if (!notes.empty()) out.note = join_notes(notes);
  return out;
}

}  // namespace qm::statistics
