// The JSON of fitted distributions, as the statistics answers write them.
#pragma once

#include <vector>

#include "services/frequency.hpp"
#include "util/json.hpp"

namespace qm::frequency {

// The parameters of a fitted distribution under their names.
Json distribution_parameters_json(const FittedDistribution& d);
// [{"id", "label", "parameters", "aic", "ks_distance", "selected", "best"}...]
Json compare_fits_json(const std::vector<FitComparison>& rows);

}  // namespace qm::frequency
