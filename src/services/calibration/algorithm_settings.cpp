/*
 * Turns the optional JSON settings of a request into checked values with defaults, then derives
 * from them what each kind of search needs. The sanitizer runs first, and the population, stored
 * JSON and Ostrich settings are all built from its result. The remaining functions map Ostrich
 * algorithm names to codes and back, and refuse transforms Ostrich cannot use.
 */
#include "services/calibration/algorithm_settings.hpp"

#include <algorithm>
#include <cmath>

#include "error.hpp"
#include "util/text.hpp"

namespace qm::calibration {

namespace {

// Each limit is held as a number to compare with and as text for the message, so change both
// together. std::to_string would print 0.01 as "0.010000".
struct Bounds {
  const char* key;
  const char* label;
  double lo, hi;
  const char* lo_text;
  const char* hi_text;
};

double number_setting(const Json& obj, const Bounds& b, double fallback) {
  auto it = obj.find(b.key);
  if (it == obj.end() || it->is_null()) return fallback;
  // Anything that is not a number becomes NaN, so the finite check below refuses it with the same
  // message as a value out of range.
  double v = it->is_number() ? it->get<double>() : std::nan("");
  if (!std::isfinite(v) || v < b.lo || v > b.hi)
    throw ApiError::bad_request(std::string(b.label) + " must be a number from " + b.lo_text + " to " + b.hi_text +
                                ".");
  // Negative zero passes a lower limit of 0, and this turns it into plain zero.
  return v == 0.0 ? 0.0 : v;
}

// Absent or null gives none rather than a default, which leaves the choice to the search that uses
// the value. A JSON 20.0 is refused, because it is stored as a floating-point number.
std::optional<std::uint32_t> whole_setting(const Json& obj, const Bounds& b) {
  auto it = obj.find(b.key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  // The type test must come first, since get would throw on a string. An unsigned value too large
  // for int64 wraps to a negative one and so fails the lower limit.
  bool ok = it->is_number_integer() && it->get<std::int64_t>() >= static_cast<std::int64_t>(b.lo) &&
            it->get<std::int64_t>() <= static_cast<std::int64_t>(b.hi);
  if (!ok)
    throw ApiError::bad_request(std::string(b.label) + " must be a whole number from " + b.lo_text + " to " +
                                b.hi_text + ".");
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

AlgorithmSettings sanitize_algorithm_settings(const std::optional<Json>& value) {
  AlgorithmSettings s;
  // Settings that are not a JSON object are ignored as a whole, not refused.
  if (!value || !value->is_object()) return s;
  const Json& o = *value;
  s.r = number_setting(o, {"r", "Perturbation (r)", 0.01, 1.0, "0.01", "1"}, 0.2);
  s.crossover_rate = number_setting(o, {"crossover_rate", "Crossover", 0.0, 1.0, "0", "1"}, 0.8);
  s.mutation_rate = number_setting(o, {"mutation_rate", "Mutation", 0.0, 1.0, "0", "1"}, 0.1);
  s.population_size = whole_setting(o, {"population_size", "Population", 4, 200, "4", "200"});
  s.complexes = whole_setting(o, {"complexes", "Complexes", 1, 20, "1", "20"});
  s.swarm_size = whole_setting(o, {"swarm_size", "Swarm size", 4, 200, "4", "200"});
  return s;
}

std::uint32_t genetic_population(const AlgorithmSettings& settings, std::size_t parameter_count) {
  if (settings.population_size) return *settings.population_size;
  std::size_t p = 2 * parameter_count + 4;
  // Three parameters give 10, and ten give 24, which is cut to 16. A population set in the request
  // skips this clamp and may reach 200.
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(p, 6, 16));
}

Json builtin_algorithm_settings(std::string_view algorithm, const AlgorithmSettings& settings,
                                std::size_t parameter_count) {
  Json o = Json::object();
  // The match is exact and case-sensitive, and any other name gets just "r".
  if (algorithm == "GA") {
    o["population_size"] = genetic_population(settings, parameter_count);
    o["crossover_rate"] = settings.crossover_rate;
    o["mutation_rate"] = settings.mutation_rate;
  } else {
    o["r"] = settings.r;
  }
  return o;
}

ostrich::OstrichSettings ostrich_settings_of(const AlgorithmSettings& settings) {
  return ostrich::OstrichSettings{settings.r, settings.complexes, settings.swarm_size};
}

std::optional<ostrich::OstrichAlgorithm> ostrich_algorithm_code(std::string_view name) {
  std::string n = text::upper_ascii(name);
  if (n == "OSTRICH-DDS") return ostrich::OstrichAlgorithm::dds;
  if (n == "OSTRICH-SCE" || n == "OSTRICH-SCEUA" || n == "OSTRICH-SCE-UA") return ostrich::OstrichAlgorithm::sce;
  if (n == "OSTRICH-PSO") return ostrich::OstrichAlgorithm::pso;
  return std::nullopt;
}

const char* ostrich_algorithm_stored_name(ostrich::OstrichAlgorithm algorithm) {
  switch (algorithm) {
    case ostrich::OstrichAlgorithm::dds:
      return "OSTRICH-DDS";
    case ostrich::OstrichAlgorithm::sce:
      return "OSTRICH-SCE";
    case ostrich::OstrichAlgorithm::pso:
      return "OSTRICH-PSO";
  }
  // Reached only by a value outside the enumerators.
  return "OSTRICH-DDS";
}

void check_ostrich_transforms(const std::vector<CalibParam>& parameters) {
  // Collects every offending name before throwing, so that one message lists them all.
  std::vector<std::string> refused;
  for (const auto& p : parameters) {
    if (!p.transform) continue;
    std::string t = text::lower_ascii(*p.transform);
    if (t == "sqrt" || t == "logit") refused.push_back(p.name);
  }
  if (refused.empty()) return;
  std::string names;
  for (const auto& n : refused) names += (names.empty() ? "" : ", ") + n;
  throw ApiError::bad_request("Ostrich supports only the log transform. Set the transform to None or Log for: " +
                              names);
}

}  // namespace qm::calibration
