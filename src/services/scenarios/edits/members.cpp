// Stress-test grids and parameter ensembles expanded into member scenarios.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "error.hpp"
#include "services/scenarios/edits.hpp"
#include "util/ids.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

// Nine values on each axis bound a grid at 81 combinations, or 80 members when the pair with no
// change is among them, because expand_stress_test skips it.
constexpr std::size_t k_max_axis = 9;
const char* const k_minus = "\u2212";

// Only a complete parse counts: "+1.5" gives 1.5, while "1.5x", a lone "+" and a number outside
// double range give nothing. from_chars takes no plus sign, so it is removed first.
std::optional<double> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Entries that can't be read as finite numbers are dropped without an error, and a value that is
// no array gives an empty list. validate_stress_grid turns an empty axis into the message for the
// user.
std::vector<double> sorted_unique_numbers(const Json* value) {
  std::vector<double> out;
  if (!value || !value->is_array()) return out;
  for (const Json& e : *value) {
    std::optional<double> v;
    if (e.is_number())
      v = e.get<double>();
    else if (e.is_string())
      v = decimal(text::trim_white_space(e.get_ref<const std::string&>()));
    if (!v || !std::isfinite(*v)) continue;
    // Rounding to four decimals comes before the duplicates are removed, so 1.00001 and 1 become
    // one grid value instead of two nearly equal members.
    out.push_back(std::round(*v * 10000.0) / 10000.0);
  }
  // Negative zero sorts before zero to keep the order fixed, although the two compare equal. The
  // unique step then treats them as one value and keeps the first.
  std::sort(out.begin(), out.end(), [](double a, double b) {
    if (a == b) return std::signbit(a) && !std::signbit(b);
    return a < b;
  });
  out.erase(std::unique(out.begin(), out.end(), [](double a, double b) { return a == b; }), out.end());
  return out;
}

// No stress_grid object means the scenario isn't a stress test and gives nothing; one that is
// there but unusable throws. The caller can therefore tell the two cases apart.
std::optional<StressGrid> validate_stress_grid(const Json& p) {
  const Json* grid = find_key(p, "stress_grid");
  if (!grid || !grid->is_object()) return std::nullopt;
  StressGrid g{sorted_unique_numbers(find_key(*grid, "temperature_deltas")),
               sorted_unique_numbers(find_key(*grid, "precipitation_factors"))};
  if (g.temperature_deltas.empty() || g.precipitation_factors.empty())
    throw ApiError::bad_request("A stress test needs at least one temperature change and one precipitation factor.");
  // The limit applies after rounding and merging, so ten entries with one repeat still pass.
  if (g.temperature_deltas.size() > k_max_axis || g.precipitation_factors.size() > k_max_axis)
    throw ApiError::bad_request("A stress test takes up to " + std::to_string(k_max_axis) + " values on each axis.");
  // Both ends are allowed here and for the factors below: exactly 10, 0.3 or 3 is accepted.
  for (double t : g.temperature_deltas)
    if (std::fabs(t) > 10)
      throw ApiError::bad_request(std::string("Temperature changes should be between ") + k_minus +
                                  "10 \u00b0C and +10 \u00b0C.");
  for (double f : g.precipitation_factors)
    if (f < 0.3 || f > 3) throw ApiError::bad_request("Precipitation factors should be between 0.3 and 3.");
  return g;
}

// Gives the size without its sign, which stress_member_label puts in front. With two decimals
// there is a point to stop the removal of zeros: 2.5 goes from "2.50" to "2.5", and 10 from
// "10.00" to "10." to "10".
std::string format_trimmed_number(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(x));
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A change of -2.5 with factor 1.2 reads "−2.5 °C, +20 % precipitation". The tolerances catch
// values that are zero but for floating-point error, which would otherwise get a sign before a
// rounded zero.
std::string stress_member_label(double t, double f) {
  std::string out = std::fabs(t) < 1e-9 ? std::string("0 \u00b0C")
                                        : std::string(t > 0 ? "+" : k_minus) + format_trimmed_number(t) + " \u00b0C";
  const double p = (f - 1) * 100;
  out += ", ";
  out += std::fabs(p) < 1e-6 ? std::string("same precipitation")
                             : std::string(p > 0 ? "+" : k_minus) + format_trimmed_number(p) + " % precipitation";
  return out;
}

// Factors form the outer loop, so members come grouped by precipitation. Changes {0, 2} with
// factors {0.9, 1} give three members: 0 with 0.9, 2 with 0.9, and 2 with 1.
std::vector<StressMember> expand_stress_test(const Json& p, const StressGrid& grid, const std::string& group_id,
                                             const std::string& name) {
  std::vector<StressMember> out;
  // Each member carries both full axes, so the grid can be rebuilt from one member, including the
  // pair that was skipped.
  Json t_axis = Json::array(), f_axis = Json::array();
  for (double t : grid.temperature_deltas) t_axis.push_back(t);
  for (double f : grid.precipitation_factors) f_axis.push_back(f);
  for (double f : grid.precipitation_factors) {
    for (double t : grid.temperature_deltas) {
      // This pair changes neither input, so it gets no member. A grid of just 0 and 1 therefore
      // expands to an empty list.
      if (std::fabs(f - 1) < 1e-9 && std::fabs(t) < 1e-9) continue;
      Json m = Json::object();
      m["temperature_delta"] = t;
      m["precipitation_factor"] = f;
      for (const char* key : {"start_year", "end_year", "pet_factor", "shift_temperature_normals"})
        if (const Json* v = find_key(p, key)) m[key] = *v;
      m["stress_group"] = group_id;
      m["stress_name"] = name;
      m["stress_temperature_deltas"] = t_axis;
      m["stress_precipitation_factors"] = f_axis;
      out.push_back({stress_member_label(t, f), std::move(m)});
    }
  }
  return out;
}

// ensemble_members copies parameters and ranges into its members, so member_index is what keeps a
// member from being expanded again.
bool needs_ensemble_expansion(const Json& p) {
  const Json* names = find_key(p, "parameters");
  const Json* ranges = find_key(p, "ranges");
  return names && names->is_array() && !names->empty() && ranges && ranges->is_object() && !ranges->empty() &&
         !p.contains("member_index");
}

// Latin hypercube sampling: each parameter's range is cut into n equal strata, one value is drawn
// in each, and the values are shuffled across members. The result is empty when no parameter has a
// usable range.
std::vector<Json> ensemble_members(const Json& p) {
  const Json ranges =
      find_key(p, "ranges") && find_key(p, "ranges")->is_object() ? *find_key(p, "ranges") : Json::object();
  std::vector<std::pair<std::string, std::pair<double, double>>> varied;
  if (const Json* names = find_key(p, "parameters"); names && names->is_array()) {
    for (const Json& n : *names) {
      if (!n.is_string()) continue;
      const Json* r = find_key(ranges, n.get_ref<const std::string&>().c_str());
      if (!r || !r->is_array() || r->size() < 2) continue;
      // A bound that can't be read falls back to 0.8 or 1.2, and reversed bounds are put in order,
      // so [1.3, 0.7] samples 0.7 to 1.3.
      const double a = json_number(&(*r)[0]).value_or(0.8), b = json_number(&(*r)[1]).value_or(1.2);
      varied.push_back({n.get<std::string>(), {std::min(a, b), std::max(a, b)}});
    }
  }
  if (varied.empty()) return {};
  double wanted = json_number(find_key(p, "num_samples")).value_or(8);
  // Bounded before the cast, since converting a double too large for long is undefined. With the
  // clamp after it, 7.9 gives 7, -3 gives 2 and 50 gives 20.
  long n = std::isnan(wanted) || wanted < 0 ? 0 : wanted > 1e6 ? 1000000 : static_cast<long>(std::trunc(wanted));
  n = std::clamp(n, 2L, 20L);

  RandomGenerator rng = RandomGenerator::from_system();
  std::vector<std::vector<double>> columns;
  for (auto& [name, range] : varied) {
    std::vector<double> u(static_cast<std::size_t>(n));
    // One draw per stratum: with n = 4 and i = 2, a draw of 0.5 gives (2 + 0.5) / 4 = 0.625.
    for (long i = 0; i < n; ++i)
      u[static_cast<std::size_t>(i)] = (static_cast<double>(i) + rng.unit()) / static_cast<double>(n);
    // Each column is shuffled on its own. Without this the first member would hold the lowest
    // stratum of every parameter and the last the highest.
    for (long j = n; j >= 2; --j)
      std::swap(u[static_cast<std::size_t>(j - 1)], u[rng.index(static_cast<std::uint64_t>(j))]);
    // Scales the unit value to the parameter's range: 0.625 between 0.8 and 1.2 becomes 1.05.
    for (auto& x : u) x = x * (range.second - range.first) + range.first;
    columns.push_back(std::move(u));
  }
  const Json* group = find_key(p, "ensemble_group");
  // One id is chosen before the loop so that all members share it; a group already named in the
  // parameters is kept.
  const std::string group_id = group && group->is_string() ? group->get<std::string>() : new_uuid_v4();

  std::vector<Json> members;
  for (long m = 1; m <= n; ++m) {
    Json member = p;
    Json changes = Json::object();
    for (std::size_t k = 0; k < varied.size(); ++k)
      changes[varied[k].first] = columns[k][static_cast<std::size_t>(m - 1)];
    member["parameter_changes"] = std::move(changes);
    member["parameter_mode"] = "multiplier";
    member["sampling_method"] = "latin_hypercube";
    member["num_samples"] = n;
    member["ensemble_group"] = group_id;
    // Counted from 1 for the member, while the columns are read from 0.
    member["member_index"] = m;
    member["member_count"] = n;
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace qm::scenarios
