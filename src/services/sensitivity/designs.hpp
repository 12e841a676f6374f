// The three sampling designs of a sensitivity analysis and their options.
// The nominal-range design hands its points one at a time to the evaluator.
// Morris draws every trajectory before its first trial and Sobol the shifts
// of both base matrices; their points then run up to `parallel` at a time (in point
// order as slots come free). The trials draw nothing, so the draws, the
// values and the indices are those of the serial order whatever `parallel`
// is.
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
// `n_samples`, at least 4; without it the most base samples the run limit
// allows for k parameters (N (k + 2) <= 2000), at most 1000 and at least 4:
// 400 for three parameters, where every index of the Ishigami function comes
// out within 0.1 of its analytic value, seed for seed (16 gave S1 off by 0.28).
// No upper cap of its own: the run limit bounds it.
std::uint32_t sobol_base_samples(std::optional<std::uint32_t> n_samples, std::size_t k);
// The runs a Sobol design makes: N (k + 2).
std::uint64_t sobol_run_count(std::uint32_t base_samples, std::size_t k);

// The values of the points in point order, up to `parallel` trials at a
// time (1: one after another). A point that throws stops handing out new
// points; the first error is rethrown once the running ones have ended.
boost::asio::awaitable<std::vector<double>> evaluate_points(const std::vector<DesignPoint>& points,
                                                            const EvaluatePoint& evaluate, std::size_t parallel);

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
// Every trajectory is drawn (base levels, then its order of moves) before
// the first trial.
boost::asio::awaitable<MorrisResult> run_morris(std::size_t k, std::uint32_t trajectories, std::uint32_t levels,
                                                Draws& draws, const EvaluatePoint& evaluate, std::size_t parallel = 1);

// --- Sobol ---------------------------------------------------------------------

struct SobolResult {
  std::uint32_t base_samples;
  std::vector<SobolEstimate> estimates;  // per parameter
};
// The base matrices A and B: N rows of k unit coordinates each.
struct SobolBase {
  std::vector<std::vector<double>> a, b;
};
// Row j of A and B together is point j (from 0, the origin included) of the
// 2k-dimensional Sobol' sequence (Joe and Kuo's direction numbers, in
// Gray-code order): A takes coordinates 1..k, B coordinates k + 1..2k.
// Each coordinate is XORed with its own random 64-bit shift (a random
// digital shift: every point is uniform on the unit cube while the set keeps
// the sequence's even spread), drawn before any point as two 32-bit
// integers per coordinate, high half first, coordinates in order; a value is
// the top 53 bits of its shifted integer times 2^-53, in [0, 1). On the
// Ishigami function this spreads the indices of 400 base samples about
// three times less than independent uniform draws.
SobolBase draw_sobol_base(std::size_t k, std::uint32_t base_samples, Draws& draws);
// The points A_j, B_j in row order, then per parameter the rows of A with
// that column taken from B; each parameter's indices and intervals are
// computed once its rows are done, before the next parameter's trials start.
boost::asio::awaitable<SobolResult> run_sobol(SobolBase base, Draws& draws, const EvaluatePoint& evaluate,
                                              std::size_t parallel = 1);
// The design on the base that draw_sobol_base draws.
boost::asio::awaitable<SobolResult> run_sobol(std::size_t k, std::uint32_t base_samples, Draws& draws,
                                              const EvaluatePoint& evaluate, std::size_t parallel = 1);

}  // namespace qm::sensitivity
