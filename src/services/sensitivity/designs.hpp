// The three sampling designs of a sensitivity analysis and their options.
// A design hands its points one at a time to the evaluator and awaits each
// value before the next point (trials never overlap within one analysis);
// Morris draws each trajectory's numbers during that trajectory, Sobol draws
// both base matrices before its first trial.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/sensitivity/draws.hpp"
#include "services/sensitivity/indices.hpp"
#include "util/json.hpp"

namespace qm::sensitivity {

// One point: unit coordinates (Morris, Sobol) or values in the parameters'
// own units (nominal range), one per parameter in parameter order.
struct DesignPoint {
  std::vector<double> values;
  bool unit = true;
};
// The objective value of a point, NaN when the trial produced none.
using EvaluatePoint = std::function<boost::asio::awaitable<double>(DesignPoint)>;

struct ParameterRange {
  double lower = 0.0;
  double upper = 1.0;
};

// --- options (`method_settings`; values of another kind fall back) ----------

// Morris trajectories: `n_trajectories`, else (only when that key is absent)
// `trajectories`, when a non-negative integer (low 32 bits); else
// `n_samples`, else 10; clamped to 2..50.
std::uint32_t morris_trajectory_count(const Json& method_settings, std::optional<std::uint32_t> n_samples);
// `n_levels` when a non-negative integer, else 4; clamped to 2..12.
std::uint32_t morris_level_count(const Json& method_settings);
// The most Raven runs one analysis may plan.
inline constexpr std::uint64_t k_max_sensitivity_runs = 2000;
// `n_samples`, at least 4, else 16. No upper cap of its own: the run limit
// bounds it (the start refuses an estimate N (2k + 2) above 2000, so three
// parameters allow N = 250).
std::uint32_t sobol_base_samples(std::optional<std::uint32_t> n_samples);

// --- nominal range -----------------------------------------------------------

struct NominalRangeResult {
  double y0;
  std::vector<double> y_low, y_high;
};
// Trial 1 is the nominal set; then, per parameter, the low and the high set
// (every other parameter at its nominal value). `nominal` is clamped into
// the range. Bounds mode swings to the bounds; `swing_mode` "percent" swings
// by `swing_percent` (default 10) % of the nominal value, or of the range
// when the nominal value is 0, clipped to the bounds.
boost::asio::awaitable<NominalRangeResult> run_nominal_range(const std::vector<ParameterRange>& parameters,
                                                             std::vector<double> nominal, const Json& method_settings,
                                                             const EvaluatePoint& evaluate);

// --- Morris --------------------------------------------------------------------

struct MorrisResult {
  std::uint32_t trajectories, levels;
  std::vector<std::vector<double>> effects;  // per parameter
};
boost::asio::awaitable<MorrisResult> run_morris(std::size_t k, std::uint32_t trajectories, std::uint32_t levels,
                                                Draws& draws, const EvaluatePoint& evaluate);

// --- Sobol ---------------------------------------------------------------------

struct SobolResult {
  std::uint32_t base_samples;
  std::vector<SobolEstimate> estimates;  // per parameter
};
// A and B (N x k uniform draws, row by row), A_j and B_j evaluated row by
// row, then per parameter the rows of A with that column taken from B; each
// parameter's indices and intervals are computed once its rows are done.
boost::asio::awaitable<SobolResult> run_sobol(std::size_t k, std::uint32_t base_samples, Draws& draws,
                                              const EvaluatePoint& evaluate);

}  // namespace qm::sensitivity
