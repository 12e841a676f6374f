/*
 * Turns sampling settings into points, has them evaluated and reduces the objective values to raw
 * effects or estimates. Nominal range awaits its trials one by one, while Morris and Sobol build
 * lists of points and pass them to evaluate_points, which returns values by position however the
 * trials overlap. Later index arithmetic relies on that order to find which value belongs to which
 * trajectory, row or parameter. All random numbers come from one Draws, so the order of the calls
 * to it decides the outcome for a given seed.
 */
#include "services/sensitivity/designs.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numeric>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/random/sobol.hpp>

namespace qm::sensitivity {

namespace {

// A non-negative JSON integer, or none.
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  // Unsigned is tested first because the integer test also accepts unsigned values, and one above
  // the signed 64-bit range would not survive the signed read. A float such as 3.0 gives none.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Settings that are not an object count as having no keys. The pointer refers into the settings
// and is valid only as long as they are; a key holding JSON null is still found.
const Json* setting(const Json& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

// NaN passes through unchanged, because both comparisons with it are false and each keeps its
// first argument.
double clamp_into(double v, const ParameterRange& r) { return std::min(std::max(v, r.lower), r.upper); }

}  // namespace

std::vector<std::size_t> draw_permutation(Draws& draws, std::size_t k) {
  std::vector<std::size_t> order(k);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The test compares before it decrements, so k = 3 visits i = 2 and then 1, and k of 0 or 1
  // draws nothing.
  for (std::size_t i = k; i-- > 1;) std::swap(order[i], order[draws.inclusive(0, i)]);
  return order;
}

std::uint32_t morris_trajectory_count(const Json& settings, std::optional<std::uint32_t> n_samples) {
  const Json* v = setting(settings, "n_trajectories");
  if (!v) v = setting(settings, "trajectories");
  std::uint64_t r = n_samples.value_or(10);
  if (v)
    if (auto n = non_negative_integer(*v)) r = static_cast<std::uint32_t>(*n);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(r, 2, 50));
}

std::uint32_t morris_level_count(const Json& settings) {
  std::uint64_t p = 4;
  if (const Json* v = setting(settings, "n_levels"))
    if (auto n = non_negative_integer(*v)) p = *n;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(p, 2, 12));
}

std::uint32_t sobol_base_samples(std::optional<std::uint32_t> n_samples, std::size_t k) {
  if (n_samples) return std::max<std::uint32_t>(*n_samples, 4);
  // Integer division rounds down, so four parameters give 2000 / 6 = 333 samples and 1998 runs.
  // From 499 parameters on the quotient is below 4 and the floor of 4 takes over: 4 * 501 = 2004
  // runs.
  const std::uint64_t most = k_max_sensitivity_runs / (static_cast<std::uint64_t>(k) + 2);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(most, 4, 1000));
}

std::uint64_t sobol_run_count(std::uint32_t base_samples, std::size_t k) {
  // Widened before multiplying, so a large requested sample count cannot wrap in 32 bits.
  return std::uint64_t{base_samples} * (static_cast<std::uint64_t>(k) + 2);
}

boost::asio::awaitable<std::vector<double>> evaluate_points(const std::vector<DesignPoint>& points,
                                                            const EvaluatePoint& evaluate, std::size_t parallel) {
  namespace asio = boost::asio;
  std::vector<double> values(points.size(), std::numeric_limits<double>::quiet_NaN());
  if (parallel <= 1 || points.size() <= 1) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      auto trial = evaluate(points[i]);
      values[i] = co_await std::move(trial);
    }
    co_return values;
  }
  // The workers share this frame; they run on this coroutine's executor
  // (one strand), and it waits for the last of them before it returns.
  auto executor = co_await asio::this_coro::executor;
  // Plain integers suffice because the workers and their completion handlers share one strand.
  std::size_t next = 0, running = 0;
  std::exception_ptr error;
  // Used as a signal, not a clock: it never expires by itself, and the last worker's handler
  // cancels it to wake the wait below.
  asio::steady_timer all_ended(executor, asio::steady_timer::time_point::max());
  auto worker = [&]() -> asio::awaitable<void> {
    while (next < points.size()) {
      // The index is claimed before the worker suspends, so no two workers take the same point,
      // and each result lands in its own slot whatever order the trials finish in.
      const std::size_t i = next++;
      auto trial = evaluate(points[i]);
      values[i] = co_await std::move(trial);
    }
  };
  const std::size_t workers = std::min(parallel, points.size());
  for (std::size_t w = 0; w < workers; ++w) {
    ++running;
    asio::co_spawn(executor, worker(), [&](std::exception_ptr e) {
      if (e) {
        if (!error) error = e;
        // Makes the other workers' loop condition false, so they finish the trial in hand and take
        // no new one.
        next = points.size();
      }
      if (--running == 0) all_ended.cancel();
    });
  }
  // If every worker has already ended, the cancel came before anyone waited, and waiting now would
  // never return. The cancelled wait reports an error code, which is the expected wake-up and is
  // dropped.
  if (running > 0) {
    boost::system::error_code ignored;
    co_await all_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Rethrown only here, since leaving earlier would destroy the frame that running workers still
  // refer to.
  if (error) std::rethrow_exception(error);
  co_return values;
}

boost::asio::awaitable<NominalRangeResult> run_nominal_range(const std::vector<ParameterRange>& parameters,
                                                             std::vector<double> nominal, const Json& settings,
                                                             const EvaluatePoint& evaluate) {
  const std::size_t k = parameters.size();
  // Parameters without a nominal value get NaN, and surplus values are dropped.
  nominal.resize(k, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < k; ++i) nominal[i] = clamp_into(nominal[i], parameters[i]);
  const Json* mode = setting(settings, "swing_mode");
  const bool percent = mode && mode->is_string() && mode->get<std::string>() == "percent";
  double fraction = 0.1;
  if (const Json* p = setting(settings, "swing_percent"); p && p->is_number()) fraction = p->get<double>() / 100.0;

  NominalRangeResult out;
  auto first = evaluate(DesignPoint{nominal, false});
  out.y0 = co_await std::move(first);
  for (std::size_t i = 0; i < k; ++i) {
    const ParameterRange& r = parameters[i];
    double low = r.lower, high = r.upper;
    if (percent) {
      // With 10 %, a nominal value of 200 swings by 20, and a value of 0 in the range -5 to 5
      // swings by 1. The absolute value keeps low below high for negative nominals: -3 gives -3.3
      // and -2.7.
      const double s =
          std::fabs(nominal[i]) > 1e-12 ? std::fabs(fraction * nominal[i]) : (r.upper - r.lower) * fraction;
      low = clamp_into(nominal[i] - s, r);
      high = clamp_into(nominal[i] + s, r);
    }
    // A fresh copy of the nominal set for each parameter, so the previous parameter's swing does
    // not carry over.
    DesignPoint point{nominal, false};
    point.values[i] = low;
    auto low_trial = evaluate(point);
    out.y_low.push_back(co_await std::move(low_trial));
    point.values[i] = high;
    auto high_trial = evaluate(point);
    out.y_high.push_back(co_await std::move(high_trial));
  }
  co_return out;
}

boost::asio::awaitable<MorrisResult> run_morris(std::size_t k, std::uint32_t r, std::uint32_t p, Draws& draws,
                                                const EvaluatePoint& evaluate, std::size_t parallel) {
  MorrisResult out{r, p, std::vector<std::vector<double>>(k)};
  const double levels = static_cast<double>(p - 1);
  // Needs p of at least 2, or the division is by zero; morris_level_count ensures that. For p = 4
  // the grid is 0, 1/3, 2/3, 1, delta is 2/3 and m is 1, so base values are 0 or 1/3 and a step up
  // stays within 1.
  const double delta = static_cast<double>(p) / (2.0 * levels);
  const double top = std::floor((1.0 - delta) * levels);
  const std::uint64_t m = top > 0 ? static_cast<std::uint64_t>(top) : 0;
  // Per trajectory its base point, then one point per move: (parameter
  // moved, step) after the base.
  struct Move {
    std::size_t parameter;
    double step;
  };
  std::vector<DesignPoint> points;
  std::vector<Move> moves;
  points.reserve(std::size_t{r} * (k + 1));
  for (std::uint32_t t = 0; t < r; ++t) {
    DesignPoint x{std::vector<double>(k), true};
    for (std::size_t i = 0; i < k; ++i) x.values[i] = static_cast<double>(draws.inclusive(0, m)) / levels;
    points.push_back(x);
    for (std::size_t i : draw_permutation(draws, k)) {
      // The small tolerance keeps rounding in a sum such as 1/3 + 2/3 from turning the step
      // around.
      const double step = x.values[i] + delta <= 1.000000001 ? delta : -delta;
      x.values[i] += step;
      points.push_back(x);
      moves.push_back({i, step});
    }
  }
  auto evaluating = evaluate_points(points, evaluate, parallel);
  const std::vector<double> y = co_await std::move(evaluating);
  for (std::uint32_t t = 0; t < r; ++t) {
    // A trajectory has k + 1 points but k moves, hence the two strides. With k = 3, trajectory 2
    // owns points 8 to 11 and moves 6 to 8.
    const std::size_t base = std::size_t{t} * (k + 1);
    for (std::size_t s = 0; s < k; ++s) {
      const double y_prev = y[base + s], y_new = y[base + s + 1];
      const Move& move = moves[std::size_t{t} * k + s];
      // A failed trial in mid-trajectory costs the two effects that touch it, one at either end
      // costs one; the parameters may therefore have different numbers of effects.
      if (std::isfinite(y_prev) && std::isfinite(y_new))
        out.effects[move.parameter].push_back((y_new - y_prev) / move.step);
    }
  }
  co_return out;
}

SobolBase draw_sobol_base(std::size_t k, std::uint32_t n, Draws& draws) {
  const std::size_t dimensions = 2 * k;
  std::vector<std::uint64_t> shift(dimensions);
  for (std::uint64_t& s : shift) {
    // Drawn in a statement of its own because the order of two calls within one expression is not
    // fixed, and swapped halves would change the result for a given seed.
    const std::uint64_t high = draws.inclusive(0, 0xFFFFFFFFu);
    s = high << 32 | draws.inclusive(0, 0xFFFFFFFFu);
  }
  SobolBase base{std::vector<std::vector<double>>(n, std::vector<double>(k)),
                 std::vector<std::vector<double>>(n, std::vector<double>(k))};
  // Leaves before the engine would be built with zero dimensions.
  if (n == 0 || k == 0) return base;
  // The engine starts at point 1; point 0 is the origin.
  boost::random::sobol_engine<std::uint64_t, 64> sequence(dimensions);
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::size_t d = 0; d < dimensions; ++d) {
      // Row 0 takes the origin without advancing the engine, so its coordinates are the shifts
      // themselves. One engine call yields one coordinate, so the loop must run over all
      // dimensions of a row before the next row.
      const std::uint64_t x = (j == 0 ? 0 : sequence()) ^ shift[d];
      // Dropping 11 bits leaves an integer below 2^53, which a double holds exactly, so even all
      // ones stays below 1.
      const double u = static_cast<double>(x >> 11) * 0x1p-53;
      (d < k ? base.a[j][d] : base.b[j][d - k]) = u;
    }
  return base;
}

boost::asio::awaitable<SobolResult> run_sobol(SobolBase base, Draws& draws, const EvaluatePoint& evaluate,
                                              std::size_t parallel) {
  // The matrices were taken by value and live in this coroutine's frame, so these references stay
  // good across every suspension.
  const auto& a = base.a;
  const auto& b = base.b;
  const auto n = static_cast<std::uint32_t>(std::min(a.size(), b.size()));
  const std::size_t k = n == 0 ? 0 : a[0].size();
  std::vector<DesignPoint> base_points;
  base_points.reserve(2 * std::size_t{n});
  for (std::uint32_t j = 0; j < n; ++j) {
    base_points.push_back(DesignPoint{a[j], true});
    base_points.push_back(DesignPoint{b[j], true});
  }
  auto on_base = evaluate_points(base_points, evaluate, parallel);
  const std::vector<double> f_base = co_await std::move(on_base);
  std::vector<double> f_a, f_b;
  for (std::uint32_t j = 0; j < n; ++j) {
    // Undoes the interleaving of the base points: A's rows sit at even positions, B's at odd ones.
    f_a.push_back(f_base[2 * std::size_t{j}]);
    f_b.push_back(f_base[2 * std::size_t{j} + 1]);
  }
  SobolResult out{n, {}};
  for (std::size_t i = 0; i < k; ++i) {
    std::vector<DesignPoint> swapped;
    swapped.reserve(n);
    for (std::uint32_t j = 0; j < n; ++j) {
      DesignPoint point{a[j], true};
      point.values[i] = b[j][i];
      swapped.push_back(std::move(point));
    }
    auto on_ab = evaluate_points(swapped, evaluate, parallel);
    const std::vector<double> f_ab = co_await std::move(on_ab);
    // The values of A and B are reused for every parameter, so each one adds only n trials: 400
    // samples and three parameters make 800 + 3 * 400 = 2000. The estimate draws from the same
    // stream, so the parameters must be handled in order, one after another.
    out.estimates.push_back(sobol_estimate(complete_rows(f_a, f_b, f_ab), draws));
  }
  co_return out;
}

boost::asio::awaitable<SobolResult> run_sobol(std::size_t k, std::uint32_t n, Draws& draws,
                                              const EvaluatePoint& evaluate, std::size_t parallel) {
  // The base takes its draws first and the estimates continue the same stream; swapping the two
  // would change both.
  SobolBase base = draw_sobol_base(k, n, draws);
  auto design = run_sobol(std::move(base), draws, evaluate, parallel);
  co_return co_await std::move(design);
}

}  // namespace qm::sensitivity
