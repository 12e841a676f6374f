#include "services/sensitivity/analysis.hpp"

#include <cmath>
#include <memory>

#include "error.hpp"
#include "util/cancel.hpp"

namespace qm::sensitivity {

namespace {

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

struct MethodOutcome {
  std::string method;
  Json indices = Json::object();
  std::vector<double> ranked_by;
  Json metadata = Json::object();
};

boost::asio::awaitable<MethodOutcome> nominal_range(const AnalysisInput& in, const EvaluatePoint& evaluate) {
  auto design = run_nominal_range(in.ranges, in.nominal, in.method_settings, evaluate);
  NominalRangeResult r = co_await std::move(design);
  std::vector<double> absolute, relative, low, high;
  for (std::size_t i = 0; i < r.y_low.size(); ++i) {
    Swing s = nominal_swing(r.y0, r.y_low[i], r.y_high[i]);
    absolute.push_back(s.absolute);
    relative.push_back(s.relative);
    low.push_back(s.low);
    high.push_back(s.high);
  }
  MethodOutcome out;
  out.method = "NominalRange";
  out.indices["absolute_swing"] = number_list(absolute);
  out.indices["relative_swing"] = number_list(relative);
  out.indices["objective_low"] = number_list(low);
  out.indices["objective_high"] = number_list(high);
  out.ranked_by = std::move(absolute);
  out.metadata["objective_nominal"] = finite_or_null(r.y0);
  co_return out;
}

boost::asio::awaitable<MethodOutcome> morris(const AnalysisInput& in, Draws& draws, const EvaluatePoint& evaluate) {
  const std::uint32_t r = morris_trajectory_count(in.method_settings, in.n_samples);
  const std::uint32_t p = morris_level_count(in.method_settings);
  auto design = run_morris(in.ranges.size(), r, p, draws, evaluate);
  MorrisResult result = co_await std::move(design);
  std::vector<double> mu, mu_star, sigma;
  for (const auto& effects : result.effects) {
    MorrisStatistics s = morris_statistics(effects);
    mu.push_back(s.mu);
    mu_star.push_back(s.mu_star);
    sigma.push_back(s.sigma);
  }
  MethodOutcome out;
  out.method = "morris";
  out.indices["mu"] = number_list(mu);
  out.indices["mu_star"] = number_list(mu_star);
  out.indices["sigma"] = number_list(sigma);
  out.ranked_by = std::move(mu_star);
  out.metadata["n_trajectories"] = result.trajectories;
  out.metadata["n_levels"] = result.levels;
  co_return out;
}

boost::asio::awaitable<MethodOutcome> sobol(const AnalysisInput& in, Draws& draws, const EvaluatePoint& evaluate) {
  const std::uint32_t n = sobol_base_samples(in.n_samples);
  auto design = run_sobol(in.ranges.size(), n, draws, evaluate);
  SobolResult result = co_await std::move(design);
  std::vector<double> s1, st;
  std::vector<Interval> s1_conf, st_conf;
  for (const auto& e : result.estimates) {
    s1.push_back(e.s1);
    st.push_back(e.st);
    s1_conf.push_back(e.s1_conf);
    st_conf.push_back(e.st_conf);
  }
  std::optional<std::string> warning = sobol_warning(n, s1, st);
  MethodOutcome out;
  out.method = "sobol";
  out.indices["S1"] = number_list(s1);
  out.indices["ST"] = number_list(st);
  out.indices["S1_conf"] = interval_list(s1_conf);
  out.indices["ST_conf"] = interval_list(st_conf);
  out.ranked_by = std::move(st);
  out.metadata["base_samples"] = n;
  out.metadata["method_warning"] = warning ? Json(*warning) : Json(nullptr);
  co_return out;
}

}  // namespace

boost::asio::awaitable<Json> run_sensitivity_analysis(const AnalysisInput& in, TrialEvaluator& evaluator,
                                                      Draws* draws) {
  TrialEvaluator* ev = &evaluator;
  EvaluatePoint evaluate = [ev](DesignPoint p) { return ev->evaluate(std::move(p)); };
  std::unique_ptr<Draws> own;
  auto drawing = [&]() -> Draws& {
    if (!draws) {
      own = std::make_unique<GeneratorDraws>(RandomGenerator::from_system());
      draws = own.get();
    }
    return *draws;
  };

  MethodOutcome m;
  if (in.method_key == "sobol") {
    auto run = sobol(in, drawing(), evaluate);
    m = co_await std::move(run);
  } else if (in.method_key == "morris") {
    auto run = morris(in, drawing(), evaluate);
    m = co_await std::move(run);
  } else {
    auto run = nominal_range(in, evaluate);
    m = co_await std::move(run);
  }

  if (evaluator.cancel() && evaluator.cancel()->is_cancelled()) throw ApiError::conflict(k_stopped_message);
  const std::uint32_t started = evaluator.trials_started(), failed = evaluator.trials_failed();
  std::optional<std::string> note;
  if (failed > 0)
    note = std::to_string(failed) + " of " + std::to_string(started) + " Raven runs failed and were left out.";
  if (failed == started) throw ApiError::bad_request(k_all_failed_message);

  Json metadata = Json::object();
  metadata["objective_source"] = "raven";
  metadata["failed_model_runs"] = failed;
  metadata["warning"] = nullptr;
  metadata["parameter_modes"] = in.parameter_modes;
  for (auto it = m.metadata.begin(); it != m.metadata.end(); ++it) metadata[it.key()] = it.value();
  std::string warning = note.value_or("");
  if (auto it = metadata.find("method_warning"); it != metadata.end() && it->is_string())
    warning += (warning.empty() ? "" : " ") + it->get<std::string>();
  metadata["warning"] = warning.empty() ? Json(nullptr) : Json(warning);

  Json doc = Json::object();
  doc["method"] = m.method;
  doc["method_key"] = in.method_key;
  doc["objective_function"] = in.objective;
  doc["parameter_names"] = in.parameter_names;
  doc["indices"] = std::move(m.indices);
  doc["rankings"] = rank_by_value(in.parameter_names, m.ranked_by);
  doc["n_samples"] = started;
  doc["n_evaluations"] = started;
  doc["metadata"] = std::move(metadata);
  co_return doc;
}

}  // namespace qm::sensitivity
