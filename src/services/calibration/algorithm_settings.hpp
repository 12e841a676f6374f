// The tuning values of the searches: checked and defaulted from a request's
// algorithm_settings, and the effective settings a session stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/calibration/records.hpp"
#include "services/ostrich.hpp"
#include "util/json.hpp"

namespace qm::calibration {

struct AlgorithmSettings {
  double r = 0.2;
  double crossover_rate = 0.8;
  double mutation_rate = 0.1;
  std::optional<std::uint32_t> population_size;
  std::optional<std::uint32_t> complexes;
  std::optional<std::uint32_t> swarm_size;
};

using ostrich::OstrichAlgorithm;

// Checks every key whatever the algorithm; throws ApiError::bad_request with
// the first bad key's message.
AlgorithmSettings sanitize_algorithm_settings(const std::optional<Json>& value);

// The genetic search's population before the budget limits it: the set
// value, else 2n + 4 kept within [6, 16].
std::uint32_t genetic_population(const AlgorithmSettings& settings, std::size_t parameter_count);

// "GA": {"population_size", "crossover_rate", "mutation_rate"}; else {"r"}.
Json builtin_algorithm_settings(std::string_view algorithm, const AlgorithmSettings& settings,
                                std::size_t parameter_count);

// What the Ostrich searches read of the settings.
ostrich::OstrichSettings ostrich_settings_of(const AlgorithmSettings& settings);

// The Ostrich algorithm of an (upper-cased) name; none for anything else.
std::optional<ostrich::OstrichAlgorithm> ostrich_algorithm_code(std::string_view name);
// "OSTRICH-DDS", "OSTRICH-SCE", "OSTRICH-PSO".
const char* ostrich_algorithm_stored_name(ostrich::OstrichAlgorithm algorithm);

// Ostrich moves parameters only as they are or on a log scale: refuses
// "sqrt" and "logit" transforms, naming them.
void check_ostrich_transforms(const std::vector<CalibParam>& parameters);

}  // namespace qm::calibration
