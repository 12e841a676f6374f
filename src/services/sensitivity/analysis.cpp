/*
 * Runs one analysis from the choice of method to the finished result. The method key selects one
 * of three coroutines, and each awaits its design and reshapes the raw output into index vectors
 * in parameter order. The designs reach the evaluator only through a small forwarding function, so
 * the stop flag and the trial counts are read from the evaluator itself once the design has ended.
 * A stop or a total failure leaves as an ApiError before any ranking is made.
 */
#include "services/sensitivity/analysis.hpp"

#include <memory>
#include <variant>

#include "error.hpp"
#include "util/cancel.hpp"

namespace qm::sensitivity {

namespace {

boost::asio::awaitable<NominalRangeIndices> nominal_range(const AnalysisInput& in, const EvaluatePoint& evaluate) {
  auto design = run_nominal_range(in.ranges, in.nominal, in.method_settings, evaluate);
  NominalRangeResult r = co_await std::move(design);
  NominalRangeIndices out;
  for (std::size_t i = 0; i < r.y_low.size(); ++i) {
    Swing s = nominal_swing(r.y0, r.y_low[i], r.y_high[i]);
    out.absolute_swing.push_back(s.absolute);
    out.relative_swing.push_back(s.relative);
    out.objective_low.push_back(s.low);
    out.objective_high.push_back(s.high);
  }
  out.objective_nominal = r.y0;
  co_return out;
}

boost::asio::awaitable<MorrisIndices> morris(const AnalysisInput& in, Draws& draws, const EvaluatePoint& evaluate) {
  // Both counts are settled here, after clamping, and the design hands them back, so the result
  // reports what ran and not what was asked for: a request for 80 trajectories shows 50.
  const std::uint32_t r = morris_trajectory_count(in.method_settings, in.n_samples);
  const std::uint32_t p = morris_level_count(in.method_settings);
  auto design = run_morris(in.ranges.size(), r, p, draws, evaluate, in.parallel_trials);
  MorrisResult result = co_await std::move(design);
  MorrisIndices out;
  for (const auto& effects : result.effects) {
    MorrisStatistics s = morris_statistics(effects);
    out.mu.push_back(s.mu);
    out.mu_star.push_back(s.mu_star);
    out.sigma.push_back(s.sigma);
  }
  out.n_trajectories = result.trajectories;
  out.n_levels = result.levels;
  co_return out;
}

boost::asio::awaitable<SobolIndices> sobol(const AnalysisInput& in, Draws& draws, const EvaluatePoint& evaluate) {
  const std::uint32_t n = sobol_base_samples(in.n_samples, in.ranges.size());
  auto design = run_sobol(in.ranges.size(), n, draws, evaluate, in.parallel_trials);
  SobolResult result = co_await std::move(design);
  SobolIndices out;
  for (const auto& e : result.estimates) {
    out.s1.push_back(e.s1);
    out.st.push_back(e.st);
    out.s1_conf.push_back(e.s1_conf);
    out.st_conf.push_back(e.st_conf);
  }
  out.base_samples = n;
  // Needs the filled s1 and st vectors, so it has to follow the loop.
  out.method_warning = sobol_warning(n, out.s1, out.st);
  co_return out;
}

// The values the method ranks by.
const std::vector<double>& ranked_by(const NominalRangeIndices& i) { return i.absolute_swing; }
const std::vector<double>& ranked_by(const MorrisIndices& i) { return i.mu_star; }
const std::vector<double>& ranked_by(const SobolIndices& i) { return i.st; }

}  // namespace

boost::asio::awaitable<SensitivityResult> run_sensitivity_analysis(const AnalysisInput& in, TrialEvaluator& evaluator,
                                                                   Draws* draws) {
  TrialEvaluator* ev = &evaluator;
  EvaluatePoint evaluate = [ev](DesignPoint p) { return ev->evaluate(std::move(p)); };
  std::unique_ptr<Draws> own;
  // Creates the system-seeded generator on first use, so a nominal range analysis never makes one.
  // The generator is owned by this coroutine's frame, which outlives the design that holds a
  // reference to it.
  auto drawing = [&]() -> Draws& {
    if (!draws) {
      own = std::make_unique<GeneratorDraws>(RandomGenerator::from_system());
      draws = own.get();
    }
    return *draws;
  };

  SensitivityResult result;
  if (in.method_key == "sobol") {
    auto run = sobol(in, drawing(), evaluate);
    result.indices = co_await std::move(run);
  } else if (in.method_key == "morris") {
    auto run = morris(in, drawing(), evaluate);
    result.indices = co_await std::move(run);
  } else {
    auto run = nominal_range(in, evaluate);
    result.indices = co_await std::move(run);
  }

  // Checked before the failure counts: if the stop came before any trial started, both counts are
  // 0 and the all-failed test below would match and hide the stop behind the wrong message.
  if (evaluator.cancel() && evaluator.cancel()->is_cancelled()) throw ApiError::conflict(k_stopped_message);
  const std::uint32_t started = evaluator.trials_started(), failed = evaluator.trials_failed();
  std::optional<std::string> note;
  if (failed > 0)
    note = std::to_string(failed) + " of " + std::to_string(started) + " Raven runs failed and were left out.";
  // Also true when nothing was started (0 == 0), so an analysis without trials ends as an error
  // and not as an empty result.
  if (failed == started) throw ApiError::bad_request(k_all_failed_message);

  std::string warning = note.value_or("");
  // Joins the two notes with one space only when both exist; a method without a warning of its own
  // leaves just the failed runs' note.
  if (const auto* s = std::get_if<SobolIndices>(&result.indices); s && s->method_warning)
    warning += (warning.empty() ? "" : " ") + *s->method_warning;
  if (!warning.empty()) result.warning = warning;

  result.method_key = in.method_key;
  result.objective_function = in.objective;
  result.parameter_names = in.parameter_names;
  // The overload of ranked_by follows the index type held by the variant, so a new method needs
  // its own overload. Its vector must be in the order of parameter_names, since values and names
  // are paired by position.
  result.rankings =
      std::visit([&](const auto& i) { return rank_by_value(in.parameter_names, ranked_by(i)); }, result.indices);
  result.n_evaluations = started;
  result.failed_model_runs = failed;
  result.parameter_modes = in.parameter_modes;
  co_return result;
}

}  // namespace qm::sensitivity
