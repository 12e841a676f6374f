// The built-in searches: dynamically dimensioned search (DDS) and a
// steady-state genetic algorithm. Both move on each dimension's search
// scale, hand every point over in model units and stop at the budget, at a
// cancel, or with an error when the starting point cannot be scored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/calibration/algorithm_settings.hpp"
#include "services/calibration/dimension.hpp"
#include "services/calibration/trial_answer.hpp"
#include "util/random.hpp"

namespace qm {
class CancelHandle;
}

namespace qm::calibration {

struct SearchInputs {
  std::vector<CalibrationDimension> dimensions;
  std::vector<double> start;  // model units, clamped
  std::uint64_t max_iterations = 0;
  std::shared_ptr<CancelHandle> cancel;
  EvaluatePoint evaluate;
  // The error text of the last recorded evaluation (empty when none).
  std::function<std::string()> last_error;
};

// Throws ApiError::bad_request "The model failed with its starting
// parameters, so calibration can't begin: <error>".
boost::asio::awaitable<void> run_dds_search(SearchInputs in, double r, RandomGenerator rng);
boost::asio::awaitable<void> run_genetic_search(SearchInputs in, AlgorithmSettings settings, RandomGenerator rng);

// One dimension as the searches see it.
struct SearchDimension {
  int code = 0;
  double lower = 0, upper = 0;  // model units
  double lo_t = 0, hi_t = 0;    // search scale
};
std::vector<SearchDimension> search_dimensions(const std::vector<CalibrationDimension>& dimensions);
// Reflects y once at the bound it crossed, converts back and clamps.
double move_coordinate(const SearchDimension& d, double y);
// A random point of the space.
std::vector<double> random_individual(RandomGenerator& rng, const std::vector<SearchDimension>& dims);
// Blend crossover (alpha 0.5) when `crossover`, then Gaussian mutation.
std::vector<double> breed_child(RandomGenerator& rng, const std::vector<SearchDimension>& dims,
                                const std::vector<double>& a, const std::vector<double>& b, bool crossover,
                                double mutation_rate);

}  // namespace qm::calibration
