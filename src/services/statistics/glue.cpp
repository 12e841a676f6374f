// Analyses of a calibration's history: the GLUE behavioural set and the
// spread and correlation of the parameter values the search visited.
#include <algorithm>
#include <cmath>

#include "services/results/metric_catalogue.hpp"
#include "services/statistics.hpp"
#include "util/text.hpp"

namespace qm::statistics {

namespace {

// One scored trial. The parameters pointer borrows from the caller's trial, so a sample must not
// outlive the entries it was read from.
struct ScoredSample {
  double score;
  const NamedValues* parameters;
};

// The first value under the name, when it is a number.
std::optional<double> number_in(const NamedValues& values, std::string_view name) {
  // The first entry with the name decides: if it holds no number the answer is nothing, and a
  // later entry with the same name is not tried.
  for (const auto& [key, value] : values)
    if (key == name) return value;
  return std::nullopt;
}

// With a metric, only that metric counts and there is no fallback to the stored score. Without
// one, score comes before objective_value. A trial that yields neither is left out, so it is not
// part of n_total either.
std::optional<ScoredSample> read_scored_sample(const CalibrationTrial& entry,
                                               const std::optional<std::string>& metric) {
  std::optional<double> score;
  if (metric) {
    // The raw metric goes through objective_score first, because the analysis below ranks by size
    // and takes the largest score as the best.
    if (auto v = number_in(entry.metrics, *metric)) score = results::objective_score(*metric, *v);
  } else {
    score = entry.score;
    if (!score) score = entry.objective_value;
  }
  if (!score) return std::nullopt;
  return ScoredSample{*score, &entry.parameters};
}

// Correlation over the first m values of both series. Where it is undefined (fewer than two
// values, or a constant series) `same` picks the answer: 1 on the matrix diagonal, 0 elsewhere.
double pearson(const std::vector<double>& a, const std::vector<double>& b, bool same) {
  const std::size_t m = std::min(a.size(), b.size());
  if (m >= 2) {
    double ma = 0, mb = 0;
    for (std::size_t k = 0; k < m; ++k) {
      ma += a[k];
      mb += b[k];
    }
    ma /= static_cast<double>(m);
    mb /= static_cast<double>(m);
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t k = 0; k < m; ++k) {
      sxx += (a[k] - ma) * (a[k] - ma);
      syy += (b[k] - mb) * (b[k] - mb);
      sxy += (a[k] - ma) * (b[k] - mb);
    }
    // The zero tests alone would miss some constant series: three values of 0.1 have a mean that
    // rounds to slightly more than 0.1, which leaves a tiny sxx and a meaningless quotient. Taking
    // the two roots separately keeps the product sxx * syy from overflowing or underflowing.
    if (sxx != 0 && syy != 0 && !all_equal(a, m) && !all_equal(b, m)) return sxy / (std::sqrt(syy) * std::sqrt(sxx));
  }
  return same ? 1.0 : 0.0;
}

}  // namespace

// Ranks the scored trials from worst to best, finds the score at the cut and summarises the trials
// at or above it. The kept list stays in ascending order, so its front is the worst kept trial and
// its back the best.
GlueAnalysis glue_analysis(const std::vector<CalibrationTrial>& entries, double quantile,
                           const std::optional<std::string>& metric_in) {
  std::optional<std::string> metric;
  // An empty name counts as no metric. Others are upper-cased and then matched exactly against the
  // stored keys.
  if (metric_in && !metric_in->empty()) metric = text::upper_ascii(*metric_in);
  std::vector<ScoredSample> samples;
  for (const auto& e : entries)
    if (auto s = read_scored_sample(e, metric)) samples.push_back(*s);
  const std::size_t n = samples.size();
  // Ascending order is what the cut relies on. Being stable, the sort leaves tied trials in
  // history order, so of several equal best scores the latest trial supplies `best`.
  std::stable_sort(samples.begin(), samples.end(),
                   [](const ScoredSample& a, const ScoredSample& b) { return a.score < b.score; });
  // The quantile is the share cut away and k the share kept, held between 0.05 and 1. With 20
  // scored trials and a quantile of 0.75, k is 0.25, cut is 15 and the threshold is the sixteenth
  // score.
  double k = 1 - std::min(std::max(quantile, 0.0), 0.95);
  k = std::min(std::max(k, 0.05), 1.0);
  const auto cut = static_cast<std::size_t>(std::floor((1 - k) * static_cast<double>(n)));
  // Since at most 95 % is cut away, cut reaches n only when no trial was scored; the threshold is
  // then minus infinity.
  const double threshold = cut < n ? samples[cut].score : -std::numeric_limits<double>::infinity();
  std::vector<const ScoredSample*> kept;
  // Selecting by score rather than by position keeps ties with the threshold: scores 1, 2, 2, 3 at
  // quantile 0.5 keep three trials. The pointers refer into samples, which must not change from
  // here on.
  for (const auto& s : samples)
    if (s.score >= threshold) kept.push_back(&s);

  GlueAnalysis out;
  if (!kept.empty()) {
    for (const auto& [name, unused] : *kept.front()->parameters) {
      out.parameter_names.push_back(name);
      std::vector<double> vals;
      for (const auto* s : kept)
        if (auto v = number_in(*s->parameters, name)) vals.push_back(*v);
      // The name stays in parameter_names without a range, so the two lists can differ in length
      // and are to be matched by name.
      if (vals.empty()) continue;
      double sum = 0;
      for (double v : vals) sum += v;
      const auto best = number_in(*kept.back()->parameters, name);
      out.parameter_ranges.push_back({name, *std::min_element(vals.begin(), vals.end()),
                                      *std::max_element(vals.begin(), vals.end()),
                                      sum / static_cast<double>(vals.size()), best});
    }
  }
  if (!kept.empty()) {
    double sum = 0;
    for (const auto* s : kept) sum += s->score;
    out.likelihood_range =
        LikelihoodRange{kept.front()->score, kept.back()->score, sum / static_cast<double>(kept.size())};
  }
  out.n_total = n;
  out.n_behavioral = kept.size();
  out.behavioral_fraction = n ? static_cast<double>(kept.size()) / static_cast<double>(n) : 0.0;
  out.threshold = threshold;
  out.metric = metric ? *metric : std::string("calibration objective");
  return out;
}

TrajectoryStatistics calibration_trajectory_statistics(const std::vector<CalibrationTrial>& entries) {
  std::vector<std::string> names;
  std::vector<std::vector<double>> series;
  for (const auto& e : entries) {
    for (const auto& [name, value] : e.parameters) {
      // Skipped before the name is registered, so every series holds at least one value and the
      // mean, front and back below are defined.
      if (!value) continue;
      auto it = std::find(names.begin(), names.end(), name);
      if (it == names.end()) {
        names.push_back(name);
        series.emplace_back();
        // The push_back may have moved the names, which invalidates the old iterator.
        it = names.end() - 1;
      }
      series[static_cast<std::size_t>(it - names.begin())].push_back(*value);
    }
  }
  TrajectoryStatistics out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const auto& v = series[k];
    const double nd = static_cast<double>(v.size());
    double sum = 0;
    for (double x : v) sum += x;
    const double mean = sum / nd;
    double ss = 0;
    for (double x : v) ss += (x - mean) * (x - mean);
    // A sorted copy serves the extremes and quantiles; the series itself must keep its trial order
    // for the correlations.
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    ParameterSpread s;
    s.mean = mean;
    // The sample deviation (n − 1), as every other spread of the service; 0 for one value.
    s.std_dev = v.size() < 2 || all_equal(v) ? 0.0 : std::sqrt(ss / (nd - 1));
    s.min = sorted.front();
    s.max = sorted.back();
    s.p05 = interpolated_quantile(sorted, 0.05);
    s.p95 = interpolated_quantile(sorted, 0.95);
    out.parameters.push_back(s);
  }
  for (std::size_t a = 0; a < names.size(); ++a) {
    std::vector<double> row;
    for (std::size_t b = 0; b < names.size(); ++b) row.push_back(pearson(series[a], series[b], a == b));
    out.correlation_matrix.push_back(std::move(row));
  }
  // Moved only here, because the loops above still need the names.
  out.parameter_names = std::move(names);
  out.n_samples = entries.size();
  return out;
}

}  // namespace qm::statistics
