/*
 * Looks for better parameter sets by handing points to the `evaluate` callback one at a time and
 * awaiting each answer before choosing the next. Points are kept in model units; moves are made on
 * the search scale, then converted back and clamped. Both searches begin with `in.start` and throw
 * if it gets no score, while a later point without a score is passed over but still uses up
 * budget. A larger score is better, and a cancelled answer ends the search quietly.
 */
#include "services/calibration/searches.hpp"

#include <algorithm>
#include <cmath>

#include "error.hpp"
#include "services/calibration/parameters.hpp"
#include "util/cancel.hpp"

namespace qm::calibration {

namespace {

ApiError starting_failure(const SearchInputs& in) {
  return ApiError::bad_request("The model failed with its starting parameters, so calibration can't begin: " +
                               (in.last_error ? in.last_error() : std::string()));
}

// Without a handle the search can't be cancelled this way.
bool cancelled(const SearchInputs& in) { return in.cancel && in.cancel->is_cancelled(); }

struct Member {
  std::vector<double> point;
  double score;
};

// Larger first; NaN after every number; equal scores keep their order.
void sort_population(std::vector<Member>& population) {
  // NaN needs its own cases because a plain > would make it equivalent to every number, which
  // breaks the strict weak ordering that std::stable_sort requires. Two NaN scores compare as
  // equal.
  std::stable_sort(population.begin(), population.end(), [](const Member& a, const Member& b) {
    if (std::isnan(a.score)) return false;
    if (std::isnan(b.score)) return true;
    return a.score > b.score;
  });
}

}  // namespace

std::vector<SearchDimension> search_dimensions(const std::vector<CalibrationDimension>& dimensions) {
  std::vector<SearchDimension> out;
  for (const auto& d : dimensions) {
    SearchDimension s;
    s.code = parameter_transform(d);
    s.lower = d.lower;
    s.upper = d.upper;
    std::tie(s.lo_t, s.hi_t) = search_scale_bounds(s.code, d);
    out.push_back(s);
  }
  return out;
}

double move_coordinate(const SearchDimension& d, double y) {
  // With search bounds 0 and 10, -3 becomes 3 and 12 becomes 8. A step too long for one reflection
  // ends on the bound it crossed: -14 reflects to 14, which is beyond 10, so it becomes 0.
  if (y < d.lo_t) {
    y = d.lo_t + (d.lo_t - y);
    if (y > d.hi_t) y = d.lo_t;
  } else if (y > d.hi_t) {
    y = d.hi_t - (y - d.hi_t);
    if (y < d.lo_t) y = d.hi_t;
  }
  double x = from_search_scale(d.code, y);
  // Rounding in the conversion can leave a value just outside the model bounds, hence the clamp.
  return std::min(d.upper, std::max(d.lower, x));
}

std::vector<double> random_individual(RandomGenerator& rng, const std::vector<SearchDimension>& dims) {
  std::vector<double> out;
  for (const auto& d : dims) {
    double x = from_search_scale(d.code, rng.closed(d.lo_t, d.hi_t));
    out.push_back(std::min(d.upper, std::max(d.lower, x)));
  }
  return out;
}

std::vector<double> breed_child(RandomGenerator& rng, const std::vector<SearchDimension>& dims,
                                const std::vector<double>& a, const std::vector<double>& b, bool crossover,
                                double mutation_rate) {
  std::vector<double> child;
  for (std::size_t j = 0; j < dims.size(); ++j) {
    const auto& d = dims[j];
    double c = to_search_scale(d.code, a[j]);
    double e = to_search_scale(d.code, b[j]);
    if (crossover) {
      // Parents at 2 and 6 give h = 2, so the child is drawn from 0 to 8. The range may pass the
      // bounds, which move_coordinate corrects below; equal parents leave it no width, so only
      // mutation can change that coordinate.
      double lo = std::fmin(c, e), hi = std::fmax(c, e);
      double h = (hi - lo) * 0.5;
      c = rng.closed(lo - h, hi + h);
    }
    double u = rng.unit();
    // The step has a standard deviation of a tenth of the dimension's search range.
    if (u < mutation_rate) c = c + (d.hi_t - d.lo_t) * 0.1 * rng.standard_normal();
    child.push_back(move_coordinate(d, c));
  }
  return child;
}

boost::asio::awaitable<void> run_dds_search(SearchInputs in, double r, RandomGenerator rng) {
  const auto dims = search_dimensions(in.dimensions);
  // At least 2, because log(1) is 0 and log_b is a divisor below. A limit of 0 or 1 therefore
  // still allows two evaluations.
  const std::uint64_t budget = std::max<std::uint64_t>(in.max_iterations, 2);
  auto first = in.evaluate(in.start);
  TrialAnswer a0 = co_await std::move(first);
  if (a0.kind == TrialAnswer::Kind::cancelled) co_return;
  if (a0.kind == TrialAnswer::Kind::no_score) throw starting_failure(in);
  std::vector<double> x = in.start;
  double s = a0.score;
  const double log_b = std::log(static_cast<double>(budget));
  for (std::uint64_t i = 1; i < budget; ++i) {
    if (cancelled(in)) co_return;
    // The chance of moving each coordinate shrinks as the budget is used: with a budget of 100 it
    // is 1 at i = 1, 0.5 at i = 10 and about 0.002 at i = 99. The search goes from broad to local.
    const double p = 1.0 - std::log(static_cast<double>(i)) / log_b;
    std::vector<bool> selected(dims.size(), false);
    bool any = false;
    for (std::size_t j = 0; j < dims.size(); ++j)
      if (rng.unit() < p) selected[j] = any = true;
    // Without this a late round could select nothing and spend a run on the point it already has.
    if (!any && !dims.empty()) selected[rng.index(dims.size())] = true;
    std::vector<double> candidate = x;
    for (std::size_t j = 0; j < dims.size(); ++j) {
      if (!selected[j]) continue;
      double y = to_search_scale(dims[j].code, x[j]);
      double z = rng.standard_normal();
      y = y + (dims[j].hi_t - dims[j].lo_t) * r * z;
      candidate[j] = move_coordinate(dims[j], y);
    }
    auto eval = in.evaluate(candidate);
    TrialAnswer a = co_await std::move(eval);
    if (a.kind == TrialAnswer::Kind::cancelled) co_return;
    // An equal score is accepted too, which lets the search move across flat ground. A NaN score
    // never passes this test.
    if (a.kind == TrialAnswer::Kind::score && a.score >= s) {
      x = std::move(candidate);
      s = a.score;
    }
  }
}

boost::asio::awaitable<void> run_genetic_search(SearchInputs in, AlgorithmSettings settings, RandomGenerator rng) {
  const auto dims = search_dimensions(in.dimensions);
  const std::uint64_t p = genetic_population(settings, in.dimensions.size());
  // The budget caps the population: 50 wanted with 20 iterations gives 20, and never fewer than 2.
  const std::size_t n =
      static_cast<std::size_t>(std::max<std::uint64_t>(2, std::min<std::uint64_t>(p, in.max_iterations)));
  std::vector<std::vector<double>> candidates{in.start};
  for (std::size_t k = 1; k < n; ++k) candidates.push_back(random_individual(rng, dims));
  std::vector<Member> population;
  std::uint64_t e = 0;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (e >= in.max_iterations || cancelled(in)) co_return;
    ++e;
    auto eval = in.evaluate(candidates[k]);
    TrialAnswer a = co_await std::move(eval);
    if (a.kind == TrialAnswer::Kind::cancelled) co_return;
    // A random point that fails leaves no member, so the population may start smaller than n;
    // children then fill it up.
    if (a.kind == TrialAnswer::Kind::no_score) {
      if (k == 0) throw starting_failure(in);
      continue;
    }
    population.push_back({std::move(candidates[k]), a.score});
  }
  auto tournament = [&]() -> const Member& {
    std::size_t i = rng.index(population.size());
    std::size_t j = rng.index(population.size());
    return population[i].score >= population[j].score || std::isnan(population[j].score) ? population[i]
                                                                                         : population[j];
  };
  // With fewer than two members there is nothing to breed from, so the search ends even with
  // budget left.
  while (e < in.max_iterations && !cancelled(in) && population.size() >= 2) {
    sort_population(population);
    // Sorting first makes the trim drop the lowest score, which may be the child just added. On a
    // tie the older member stays.
    if (population.size() > n) population.resize(n);
    // These references point into the population, so the child has to be bred before push_back or
    // another sort moves the members.
    const Member& a = tournament();
    const Member& b = tournament();
    bool crossover = rng.unit() < settings.crossover_rate;
    std::vector<double> child = breed_child(rng, dims, a.point, b.point, crossover, settings.mutation_rate);
    // Counted before the answer is known, so the loop ends even if every child fails.
    ++e;
    auto eval = in.evaluate(child);
    TrialAnswer answer = co_await std::move(eval);
    if (answer.kind == TrialAnswer::Kind::cancelled) co_return;
    if (answer.kind == TrialAnswer::Kind::score) population.push_back({std::move(child), answer.score});
  }
}

}  // namespace qm::calibration
