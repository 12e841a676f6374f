#include "services/sensitivity/designs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace qm::sensitivity {

namespace {

// A non-negative JSON integer, or none.
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

const Json* setting(const Json& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

double clamp_into(double v, const ParameterRange& r) { return std::min(std::max(v, r.lower), r.upper); }

}  // namespace

std::vector<std::size_t> draw_permutation(Draws& draws, std::size_t k) {
  std::vector<std::size_t> order(k);
  std::iota(order.begin(), order.end(), std::size_t{0});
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

std::uint32_t sobol_base_samples(std::optional<std::uint32_t> n_samples) {
  return n_samples ? std::max<std::uint32_t>(*n_samples, 4) : 16;
}

boost::asio::awaitable<NominalRangeResult> run_nominal_range(const std::vector<ParameterRange>& parameters,
                                                             std::vector<double> nominal, const Json& settings,
                                                             const EvaluatePoint& evaluate) {
  const std::size_t k = parameters.size();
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
      const double s =
          std::fabs(nominal[i]) > 1e-12 ? std::fabs(fraction * nominal[i]) : (r.upper - r.lower) * fraction;
      low = clamp_into(nominal[i] - s, r);
      high = clamp_into(nominal[i] + s, r);
    }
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
                                                const EvaluatePoint& evaluate) {
  MorrisResult out{r, p, std::vector<std::vector<double>>(k)};
  const double levels = static_cast<double>(p - 1);
  const double delta = static_cast<double>(p) / (2.0 * levels);
  const double top = std::floor((1.0 - delta) * levels);
  const std::uint64_t m = top > 0 ? static_cast<std::uint64_t>(top) : 0;
  for (std::uint32_t t = 0; t < r; ++t) {
    DesignPoint x{std::vector<double>(k), true};
    for (std::size_t i = 0; i < k; ++i) x.values[i] = static_cast<double>(draws.inclusive(0, m)) / levels;
    auto base = evaluate(x);
    double y_prev = co_await std::move(base);
    for (std::size_t i : draw_permutation(draws, k)) {
      const double step = x.values[i] + delta <= 1.000000001 ? delta : -delta;
      x.values[i] += step;
      auto moved = evaluate(x);
      const double y_new = co_await std::move(moved);
      if (std::isfinite(y_prev) && std::isfinite(y_new)) out.effects[i].push_back((y_new - y_prev) / step);
      y_prev = y_new;
    }
  }
  co_return out;
}

boost::asio::awaitable<SobolResult> run_sobol(std::size_t k, std::uint32_t n, Draws& draws,
                                              const EvaluatePoint& evaluate) {
  auto matrix = [&] {
    std::vector<std::vector<double>> m(n, std::vector<double>(k));
    for (auto& row : m)
      for (double& u : row) u = draws.unit();
    return m;
  };
  const auto a = matrix();
  const auto b = matrix();
  std::vector<double> f_a, f_b;
  for (std::uint32_t j = 0; j < n; ++j) {
    auto on_a = evaluate(DesignPoint{a[j], true});
    f_a.push_back(co_await std::move(on_a));
    auto on_b = evaluate(DesignPoint{b[j], true});
    f_b.push_back(co_await std::move(on_b));
  }
  SobolResult out{n, {}};
  for (std::size_t i = 0; i < k; ++i) {
    std::vector<double> f_ab;
    for (std::uint32_t j = 0; j < n; ++j) {
      DesignPoint point{a[j], true};
      point.values[i] = b[j][i];
      auto on_ab = evaluate(point);
      f_ab.push_back(co_await std::move(on_ab));
    }
    out.estimates.push_back(sobol_estimate(complete_rows(f_a, f_b, f_ab), draws));
  }
  co_return out;
}

}  // namespace qm::sensitivity
