// Fits of the distributions to a sample (L-moments for Gumbel, GEV and the
// generalized Pareto, moments of log10 values for log-Pearson III), their
// scores, the compare-fits rows and the parametric bootstrap of return levels.
#include <algorithm>
#include <bit>
#include <cmath>

#include "services/frequency.hpp"
#include "services/statistics.hpp"
#include "util/random.hpp"

namespace qm::frequency {

// Needs three finite values: the weights divide by n - 2, and a NaN would break the ordering that
// the sort relies on.
std::optional<LMoments> sample_l_moments(const std::vector<double>& sample) {
  const std::size_t n = sample.size();
  if (n < 3) return std::nullopt;
  for (double v : sample)
    if (!std::isfinite(v)) return std::nullopt;
  std::vector<double> x = sample;
  std::sort(x.begin(), x.end());
  const double nd = static_cast<double>(n);
  // Probability-weighted moments, with weights that grow with the zero-based rank j, hence the
  // ascending sort. For {1, 2, 4}, b0 = 2.333, b1 = 1.667 and b2 = 1.333, which give l2 = 1 and t3
  // = 0.333.
  double b0 = 0, b1 = 0, b2 = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const double jd = static_cast<double>(j);
    b0 += x[j];
    b1 += x[j] * jd / (nd - 1);
    b2 += x[j] * jd * (jd - 1) / ((nd - 1) * (nd - 2));
  }
  b0 /= nd;
  b1 /= nd;
  b2 /= nd;
  const double l2 = 2 * b1 - b0;
  // Equal values have l2 = 0, which would divide by zero in t3. The negated test also refuses a
  // NaN.
  if (!(l2 > 0)) return std::nullopt;
  return LMoments{b0, l2, (6 * b2 - 6 * b1 + b0) / l2};
}

// Scale first, from l2 alone; the location is then the mean less a fixed multiple of that scale.
std::optional<FittedDistribution> fit_gumbel(const std::vector<double>& sample) {
  const auto lm = sample_l_moments(sample);
  if (!lm) return std::nullopt;
  const double alpha = lm->l2 / 0.6931471805599453;
  return FittedDistribution::gumbel(lm->l1 - 0.5772156649015329 * alpha, alpha);
}

std::optional<FittedDistribution> fit_gev(const std::vector<double>& sample) {
  const auto lm = sample_l_moments(sample);
  if (!lm) return std::nullopt;
  // Closed-form first guess of the shape from t3; the loop below refines it by Newton steps.
  const double z = 2 / (3 + lm->t3) - 0.6309297535714574;
  double k = 7.8590 * z + 2.9554 * z * z;
  // The L-skewness of a GEV with shape kk. It is 0/0 at kk = 0, which is why the loop stops near 0
  // and the Gumbel takes over there.
  auto g = [](double kk) { return 2 * (1 - std::pow(3.0, -kk)) / (1 - std::pow(2.0, -kk)) - 3; };
  for (int i = 0; i < 20; ++i) {
    if (std::fabs(k) < 1e-6) break;
    // The step of the central difference scales with k but has a floor: k = 0.2 uses 2e-7, k =
    // 0.0001 uses 1e-9.
    const double h = std::max(std::fabs(k), 0.001) * 1e-6;
    const double slope = (g(k + h) - g(k - h)) / (2 * h);
    if (slope == 0 || !std::isfinite(slope)) break;
    const double step = (g(k) - lm->t3) / slope;
    k -= step;
    if (std::fabs(step) < 1e-12) break;
  }
  // At a shape of -1 or below the mean is infinite, so L-moments cannot describe the distribution,
  // and log_gamma(1 + k) would leave its positive range.
  if (!std::isfinite(k) || k <= -1) return std::nullopt;
  if (std::fabs(k) < 1e-6) return fit_gumbel(sample);
  const double gam = std::exp(log_gamma(1 + k));
  const double alpha = lm->l2 * k / ((1 - std::pow(2.0, -k)) * gam);
  if (!(alpha > 0)) return std::nullopt;
  const double xi = lm->l1 - alpha * (1 - gam) / k;
  if (!std::isfinite(xi)) return std::nullopt;
  return FittedDistribution::gev(xi, alpha, k);
}

// Works on log10 values, so a single zero, negative or NaN value refuses the whole sample. An
// infinite value passes this test but turns the variance into NaN, which the check of s2 refuses.
std::optional<FittedDistribution> fit_lp3(const std::vector<double>& sample) {
  if (sample.empty()) return std::nullopt;
  for (double v : sample)
    if (!(v > 0)) return std::nullopt;
  const std::size_t n = sample.size();
  if (n < 3) return std::nullopt;
  std::vector<double> y(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += (y[i] = std::log10(sample[i]));
  const double nd = static_cast<double>(n);
  const double mu = sum / nd;
  double ss = 0;
  for (double v : y) ss += (v - mu) * (v - mu);
  const double s2 = ss / (nd - 1);
  if (!(s2 > 0)) return std::nullopt;
  const double sigma = std::sqrt(s2);
  double cubes = 0;
  for (double v : y) {
    const double d = (v - mu) / sigma;
    cubes += d * d * d;
  }
  // Skew with the small-sample correction, which is why three values are needed. For {1, 10, 1000}
  // the logs are 0, 1 and 3, the cubes sum to 0.623, and the factor 3/2 gives 0.935.
  const double gamma = std::clamp(nd / ((nd - 1) * (nd - 2)) * cubes, -5.0, 5.0);
  return FittedDistribution::lp3(mu, sigma, gamma);
}

// Fits the excesses over a fixed threshold u; values below it are dropped, values equal to it
// count as 0. Excesses {1, 2, 4} give l1 = 2.333 and l2 = 1, so k = 0.333 and alpha = 3.111; the
// exponential case takes the mean, 2.333, as its scale.
std::optional<FittedDistribution> fit_gpd(const std::vector<double>& sample, double u, bool exponential) {
  std::vector<double> excess;
  for (double x : sample)
    if (x - u >= 0) excess.push_back(x - u);
  if (excess.size() < 3) return std::nullopt;
  if (exponential) {
    double sum = 0;
    for (double e : excess) sum += e;
    const double m = sum / static_cast<double>(excess.size());
    if (!(m > 0)) return std::nullopt;
    return FittedDistribution::gpd(u, m, 0);
  }
  const auto lm = sample_l_moments(excess);
  if (!lm) return std::nullopt;
  const double k = lm->l1 / lm->l2 - 2;
  if (!(k > -1)) return std::nullopt;
  const double alpha = lm->l1 * (1 + k);
  if (!(alpha > 0)) return std::nullopt;
  return FittedDistribution::gpd(u, alpha, k);
}

std::vector<FittedDistribution> fit_candidates(const std::vector<double>& sample, bool pot,
                                               std::optional<double> threshold) {
  std::vector<FittedDistribution> out;
  // Equal values have no spread to fit, however small the rounding of their moments.
  if (statistics::all_equal(sample)) return out;
  // Drops failed fits but keeps the order. As fit_gev may return a Gumbel, the list can hold two
  // equal Gumbel entries.
  auto add = [&](std::optional<FittedDistribution> d) {
    if (d) out.push_back(*d);
  };
  if (!pot) {
    add(fit_gev(sample));
    add(fit_gumbel(sample));
    add(fit_lp3(sample));
  } else if (threshold) {
    add(fit_gpd(sample, *threshold, false));
    add(fit_gpd(sample, *threshold, true));
  }
  return out;
}

// Every sample value enters the likelihood, so for a generalized Pareto a value below the
// threshold already removes the AIC. The KS distance is kept even then. With a log-likelihood of
// -50, three parameters give 6 + 100 = 106.
std::vector<CandidateFit> score_candidates(const std::vector<FittedDistribution>& candidates,
                                           const std::vector<double>& sample) {
  std::vector<CandidateFit> out;
  for (const auto& d : candidates) {
    double ll = 0;
    for (double x : sample) ll += distribution_log_density(d, x);
    CandidateFit c{std::nullopt, d, ks_distance(d, sample)};
    if (std::isfinite(ll)) c.aic = 2.0 * parameter_count(d) - 2 * ll;
    out.push_back(c);
  }
  return out;
}

// Matches by exact equality of parameters, so the selected and best distributions must carry the
// unrounded values of the fit. Equal rows are flagged alike.
std::vector<FitComparison> compare_fits(const std::vector<CandidateFit>& rows,
                                        const std::optional<FittedDistribution>& selected,
                                        const std::optional<FittedDistribution>& best) {
  std::vector<FitComparison> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back({r, selected && r.distribution == *selected, best && r.distribution == *best});
  return out;
}

std::vector<std::string> other_candidate_names(const std::vector<CandidateFit>& rows,
                                               const FittedDistribution& selected) {
  const std::string own = distribution_label(selected);
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (distribution_label(r.distribution) != own) out.push_back(distribution_label(r.distribution));
  return out;
}

// A generalized Pareto keeps its threshold and stays exponential if it was; only the remaining
// parameters are fitted again.
std::optional<FittedDistribution> refit_same_family(const FittedDistribution& model,
                                                    const std::vector<double>& sample) {
  switch (model.family) {
    case Family::gumbel:
      return fit_gumbel(sample);
    case Family::gev:
      return fit_gev(sample);
    case Family::lp3:
      return fit_lp3(sample);
    case Family::gpd:
      return fit_gpd(sample, model.p1, model.p3 == 0);
  }
  return std::nullopt;
}

// Draws samples from the fitted distribution, refits each one and reads the return levels off the
// refit; the spread of those levels gives the interval. All draws come from one generator in
// sequence, so changing their order or number changes the result for a given seed.
std::vector<std::optional<std::pair<double, double>>> bootstrap_return_level_intervals(
    const FittedDistribution& d, bool pot, double events_per_year, std::size_t sample_size,
    const std::vector<double>& return_periods, double confidence, std::size_t replicates, std::uint64_t seed) {
  auto generator = RandomGenerator::from_seed(seed);
  std::vector<std::vector<double>> levels(return_periods.size());
  std::vector<double> drawn(sample_size);
  for (std::size_t r = 0; r < replicates; ++r) {
    for (auto& v : drawn) v = distribution_quantile(d, generator.unit());
    const auto refit = refit_same_family(d, drawn);
    if (!refit) continue;
    for (std::size_t i = 0; i < return_periods.size(); ++i) {
      double t = return_periods[i];
      if (!(t > 1)) continue;
      // Peaks are counted per event, not per year: 100 years at 2.5 events a year is one event in
      // 250, so p = 0.996. The product is tested again because 1 - 1/t must stay above 0.
      if (pot) {
        t *= events_per_year;
        if (!(t > 1)) continue;
      }
      const double q = distribution_quantile(*refit, 1 - 1 / t);
      if (std::isfinite(q)) levels[i].push_back(q);
    }
  }
  const double a = (1 - confidence) / 2;
  std::vector<std::optional<std::pair<double, double>>> out;
  for (auto& v : levels) {
    // Fewer than half the replicates is too few for an interval. The test for empty is still
    // needed: with 0 or 1 replicates the half rounds down to 0.
    if (v.size() < replicates / 2 || v.empty()) {
      out.emplace_back();
      continue;
    }
    std::sort(v.begin(), v.end());
    // Interpolates between neighbouring ranks, and needs a confidence from 0 to 1 to stay inside
    // v. With 1000 levels and confidence 0.9 the lower end is at rank 49.95, between v[49] and
    // v[50], and the upper at 949.05.
    auto at = [&](double h) {
      const double fl = std::floor(h);
      const auto lo = static_cast<std::size_t>(fl), hi = static_cast<std::size_t>(std::ceil(h));
      return v[lo] + (h - fl) * (v[hi] - v[lo]);
    };
    const double last = static_cast<double>(v.size() - 1);
    out.emplace_back(std::pair{at(a * last), at((1 - a) * last)});
  }
  return out;
}

// Depends on the order of the values as well as on their bits, so the same sample in another order
// gives another seed.
std::uint64_t sample_seed(const std::vector<double>& sample) {
  if (sample.empty()) return 0;
  std::uint64_t seed = sample.size();
  for (double v : sample) seed = std::rotl(seed, 7) ^ std::bit_cast<std::uint64_t>(v);
  return seed;
}

}  // namespace qm::frequency
