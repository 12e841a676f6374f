// Comparison of finished scenario runs: per scenario its status, fit scores
// against the observations (only for scenarios that keep the model's own
// inputs), flow indicators, water supply and a thinned hydrograph; over all
// of them a ranking table and the best scenario per metric. Each scenario is
// measured against the latest run of its own project.
#include <algorithm>
#include <cmath>
#include <map>

#include "services/model_location.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/fit_metrics.hpp"
#include "services/results/pairing.hpp"
#include "services/results_folder.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/edits.hpp"
#include "services/statistics.hpp"
#include "util/downsample.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_hydrograph_points = 800;

constexpr const char* k_no_overlap_warning = "No observed flow overlaps this run, so fit metrics can't be computed.";

// What one request needs of a project, read once however many of its
// scenarios are compared.
struct ProjectFacts {
  std::optional<ModelLocation> location;
  std::string error;  // why the project could not be resolved
  results::PairOverrides overrides;
  std::optional<results::ScoringContext> scoring;
  std::optional<std::vector<scenarios::SubbasinRow>> subbasins;
  std::optional<BaselineRun> baseline;
};

// The simulated flow series of a run's hydrograph file, with the others of
// the same file (for its observed column).
struct RunSeries {
  results::SeriesList list;
  const results::HydrographSeries* simulated = nullptr;
  bool first_gauge = true;  // the file's first simulated column
};

// A column's gauge: its header without the unit ("Outlet [m3/s]" -> "Outlet").
std::string gauge_name(const results::HydrographSeries& s) {
  std::string_view v = s.variable;
  if (auto at = v.rfind(" ["); at != std::string_view::npos && v.ends_with("]")) v = v.substr(0, at);
  return std::string(text::trim_white_space(v));
}

// The run's flow at the gauge (the first simulated column when none is
// named); nothing when the run has no column of that gauge. An EnSim table
// is read with the facts of the project's model (`model`), as the Results
// page reads it: its columns named as the CSV of the same run names them.
std::optional<RunSeries> read_run_series(const fs::path& output_dir, const std::optional<std::string>& gauge,
                                         const ModelLocation* model) {
  try {
    auto file = results::find_hydrograph_file(output_dir);
    if (!file) return std::nullopt;
    RunSeries run;
    run.list = *results::read_run_hydrograph_file(*file, model);
    bool first = true;
    for (const auto& s : run.list) {
      if (s.role != "simulated") continue;
      if (!gauge || gauge_name(s) == *gauge) {
        run.simulated = &s;
        run.first_gauge = first;
        return run;
      }
      first = false;
    }
  } catch (...) {
    // An unreadable run output is compared as absent.
  }
  return std::nullopt;
}

std::optional<BaselineRun> baseline_run(const ScenarioService& service, const std::string& project_id,
                                        const std::optional<std::string>& gauge, const ModelLocation* model) {
  try {
    auto run = read_run_series(project_store::project_results_dir(service.projects(), project_id), gauge, model);
    if (!run) return std::nullopt;
    Json summary = run_flow_indicators(run->simulated->times(), run->simulated->values);
    if (summary.is_null()) return std::nullopt;
    return BaselineRun{std::move(summary), run_period(run->simulated->times())};
  } catch (...) {
    return std::nullopt;
  }
}

ProjectFacts read_project_facts(const ScenarioService& service, const std::string& project_id,
                                const std::optional<std::string>& gauge) {
  ProjectFacts f;
  try {
    f.location = locate_model(service.projects(), project_id);
    f.overrides = results::load_pair_overrides_or_none(service.projects(), project_id);
  } catch (...) {
    f.location.reset();
    f.error = to_api_error(std::current_exception()).text();
  }
  f.baseline = baseline_run(service, project_id, gauge, f.location ? &*f.location : nullptr);
  return f;
}

// The observed flow at the run's gauge, step by step with its simulated
// column (NaN where none). The model folder's observations belong to the
// first gauge; another gauge's come from its own observed column of the
// run's file.
std::vector<double> observed_flow_of(const RunSeries& run, const ProjectFacts& facts) {
  const results::HydrographSeries& sim = *run.simulated;
  std::optional<results::HydrographSeries> from_model;
  if (facts.location && run.first_gauge)
    from_model = results::observed_flow_series(facts.location->model_dir, sim.timestamps);
  if (from_model) return std::move(from_model->values);
  if (!run.first_gauge) {
    const std::string own = gauge_name(sim) + " (observed)";
    for (const auto& s : run.list)
      if (s.role == "observed" && gauge_name(s) == own) return s.values;
    return {};
  }
  for (const auto& s : run.list)
    if (s.role == "observed") return s.values;
  return {};
}

// The fit of the run's flow at its gauge with that gauge's observations:
// the pair whose simulated column is the gauge's, or, when the run's file
// holds no observed column, the first gauge with the model folder's
// observations. Nothing when the gauge has no observations.
struct GaugeScore {
  results::RunScore score;
  std::optional<double> mean_absolute_error;  // of the same scored steps
  std::optional<double> value(const std::string& code) const {
    return code == "MAE" ? mean_absolute_error : score.value(code);
  }
};
std::optional<GaugeScore> score_at_gauge(const fs::path& output_dir, const RunSeries& run, const ProjectFacts& facts) {
  const ModelLocation& loc = *facts.location;
  const std::string stem = loc.stem.value_or("");
  const results::ScoringContext* context = facts.scoring ? &*facts.scoring : nullptr;
  const bool file_observed =
      std::any_of(run.list.begin(), run.list.end(), [](const auto& s) { return s.role == "observed"; });
  std::optional<results::RunScore> score;
  std::optional<results::HydrographSeries> from_model;
  const results::HydrographSeries* observed = nullptr;
  if (!file_observed) {
    if (!run.first_gauge) return std::nullopt;
    score = results::score_run_hydrographs(output_dir, loc.model_dir, stem, facts.overrides, std::nullopt, context);
    from_model = results::observed_flow_series(loc.model_dir, run.simulated->timestamps);
    if (from_model) observed = &*from_model;
  } else {
    for (const auto& pair : results::pair_observed_series(run.list, facts.overrides))
      if (pair.simulated == run.simulated) {
        score = results::score_run_hydrographs(output_dir, loc.model_dir, stem, facts.overrides, pair.ordinal, context);
        observed = pair.observed;
        break;
      }
  }
  if (!score) return std::nullopt;
  GaugeScore out{std::move(*score), std::nullopt};
  // The mean absolute error over the steps the other scores use.
  if (observed) {
    const results::AlignedSeries pairs = results::scoring_pairs(*observed, *run.simulated, context);
    if (pairs.size() > 0) {
      // Each pair by its observation weight, as Raven weighs its scores.
      double sum = 0, weight = 0;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double w = pairs.weights.empty() ? 1.0 : pairs.weights[i];
        sum += w * std::fabs(pairs.second[i] - pairs.first[i]);
        weight += w;
      }
      if (std::isfinite(sum) && weight > 0) out.mean_absolute_error = sum / weight;
    }
  }
  return out;
}

// The mean observed flow over the run's steps (Raven's initial row left
// out), the scale a flow error is read against; nothing without observations.
std::optional<double> mean_observed_flow(const RunSeries& run, const ProjectFacts& facts) {
  const std::vector<double> observed = observed_flow_of(run, facts);
  const std::size_t n = std::min(observed.size(), run.simulated->values.size());
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = n > 1 ? 1 : 0; i < n; ++i)
    if (std::isfinite(observed[i]) && std::isfinite(run.simulated->values[i])) {
      sum += observed[i];
      ++count;
    }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// The thinned hydrograph: the simulated flow with the observed flow at the
// same steps, each series keeping its lowest and highest value per stretch.
ThinnedHydrograph thinned_hydrograph(const RunSeries& run, const ProjectFacts& facts) {
  const results::HydrographSeries& sim = *run.simulated;
  const auto& times = sim.times();
  const std::vector<double> observed = observed_flow_of(run, facts);
  // Raven's first row is the initial state at the start time, not a step.
  const std::size_t skip = times.size() > 1 ? 1 : 0;
  auto as_optional = [skip](const std::vector<double>& v, std::size_t n) {
    std::vector<std::optional<double>> out(v.size() > skip ? std::min(v.size(), n) - skip : 0);
    for (std::size_t i = 0; i < out.size(); ++i)
      if (!std::isnan(v[i + skip])) out[i] = v[i + skip];
    return out;
  };
  const std::size_t n = times.size();
  const auto sim_values = as_optional(sim.values, n);
  const auto obs_values = as_optional(observed, n);
  const auto kept = downsample_minmax_indices(n - skip, {&sim_values, &obs_values}, k_hydrograph_points);
  ThinnedHydrograph o;
  for (std::size_t k : kept) {
    const std::size_t i = k + skip;
    o.dates.push_back(times[i]);
    o.simulated.push_back(k < sim_values.size() ? sim_values[k] : std::nullopt);
    o.observed.push_back(i < observed.size() && std::isfinite(observed[i]) ? std::optional<double>(observed[i])
                                                                           : std::nullopt);
  }
  return o;
}

std::string status_warning(const Scenario& s) {
  if (s.last_run_status == "failed") {
    if (s.last_error) {
      const std::string_view trimmed = text::trim_white_space(*s.last_error);
      if (!trimmed.empty()) return "Last run failed: " + std::string(trimmed);
    }
    return "Last run failed \u2014 check its batch job, then run it again.";
  }
  if (s.last_run_status == "complete") return "Its run output is missing \u2014 run it again from Batch.";
  return "Not run yet \u2014 run it from Batch first.";
}

std::vector<std::string> withdrawal_subbasins(const Scenario& s) {
  std::vector<std::string> out;
  try {
    const Json p = scenarios::normalize_scenario_parameters(s.scenario_type, s.parameters);
    for (const auto& w : scenarios::parse_water_use(p).withdrawals) out.push_back(w.subbasin);
  } catch (...) {
    // Parameters that no longer read name no withdrawal subbasins.
  }
  return out;
}

// Each code once, in the order first asked for.
std::vector<std::string> each_once(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  for (const auto& code : codes)
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  return out;
}

// The scenario's own facts in its entry.
void describe_scenario(ScenarioComparison& e, const Scenario& s) {
  e.id = s.id;
  e.name = s.name;
  e.type = s.scenario_type;
  e.parameters = s.parameters;
  e.last_run_status = s.last_run_status;
  if (s.last_run_status == "failed" && s.last_error) e.last_error = *s.last_error;
}

// For each code, the entry whose score the catalogue ranks best, met in
// request order (codes[k] is the k-th metric of every entry).
void choose_best_performers(ComparisonResult& out, const std::vector<std::string>& codes) {
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const results::MetricFacts& metric = results::known_metric(codes[k], "metrics");
    const ScenarioComparison* winner = nullptr;
    double best_value = 0;
    for (const auto& e : out.scenarios) {
      const std::optional<double>& v = e.metrics[k].value;
      if (!v) continue;
      if (!winner || results::replaces_best(metric, *v, best_value)) {
        winner = &e;
        best_value = *v;
      }
    }
    if (winner) out.best_performers.push_back({codes[k], winner->name, best_value});
  }
}

}  // namespace

std::optional<DateSpan> run_period(const std::vector<std::string>& timestamps) {
  if (timestamps.empty()) return std::nullopt;
  auto cut = [](const std::string& t) {
    // Bytes 0x80-0xBF continue a character: no cut before one.
    if (t.size() > 10 && (static_cast<unsigned char>(t[10]) & 0xC0) != 0x80) return t.substr(0, 10);
    return t;
  };
  return DateSpan{cut(timestamps.front()), cut(timestamps.back())};
}

std::optional<GaugeFlow> read_gauge_flow(const fs::path& output_dir, const std::optional<std::string>& gauge,
                                         const ModelLocation* model) {
  try {
    auto file = results::find_hydrograph_file(output_dir);
    if (!file) return std::nullopt;
    const std::shared_ptr<const results::SeriesList> list = results::read_run_hydrograph_file(*file, model);
    GaugeFlow out;
    for (const auto& s : *list) {
      if (s.role != "simulated") continue;
      out.gauges.push_back(gauge_name(s));
      if (!out.timestamps && (!gauge || out.gauges.back() == *gauge)) {
        out.timestamps = s.times();
        out.values = s.values;
      }
    }
    return out;
  } catch (...) {
    // An unreadable run output is compared as absent.
  }
  return std::nullopt;
}

ComparisonResult compare_scenario_results(const ScenarioService& service, const CompareRequest& request) {
  std::vector<std::string> codes;
  for (const auto& m : request.metrics) codes.emplace_back(results::known_metric(m, "metrics").name);
  if (codes.empty()) codes = {std::string(results::k_default_metric), "KGE", "RMSE"};
  const std::vector<std::string> unique_codes = each_once(codes);

  std::map<std::string, ProjectFacts> projects;
  auto facts_of = [&](const std::string& project_id) -> ProjectFacts& {
    auto it = projects.find(project_id);
    if (it == projects.end())
      it = projects.emplace(project_id, read_project_facts(service, project_id, request.gauge)).first;
    return it->second;
  };

  ComparisonResult out;
  std::vector<std::string> gauges;  // the simulated columns of the first run read
  bool gauges_read = false;
  bool baseline_chosen = false;
  for (const auto& id : request.scenario_ids) {
    Scenario s;
    try {
      s = service.load_scenario(id);
    } catch (...) {
      out.warnings.push_back("Scenario " + id + " not found");
      continue;
    }
    ProjectFacts& facts = facts_of(s.base_project_id);
    if (!baseline_chosen) {
      out.baseline = facts.baseline;
      baseline_chosen = true;
    }
    ScenarioComparison e;
    e.fit_applicable = !scenarios::scenario_changes_inputs(s.scenario_type, s.parameters);
    std::vector<std::string>& own = e.warnings;
    for (const auto& code : unique_codes) e.metrics.push_back({code, std::nullopt});
    e.flow_summary = nullptr;
    e.water_use = nullptr;

    if (!facts.location)
      own.push_back("Its project can't be read (" + facts.error +
                    "), so it has no fit scores and no baseline to compare with.");
    if (auto output = service.completed_scenario_output_dir(s)) {
      const ModelLocation* model = facts.location ? &*facts.location : nullptr;
      if (facts.location && e.fit_applicable) {
        const ModelLocation& loc = *facts.location;
        if (!facts.scoring && loc.stem)
          facts.scoring = results::ScoringContext::read(loc.model_dir, *loc.stem, loc.workspace);
        // The scores, like the flows, are of the gauge the answer describes.
        // (A run without the gauge is told below, once.)
        if (auto at_gauge = read_run_series(*output, request.gauge, &loc)) {
          if (auto score = score_at_gauge(*output, *at_gauge, facts)) {
            for (auto& m : e.metrics) m.value = score->value(m.code);
            if (auto mean = mean_observed_flow(*at_gauge, facts)) e.observed_mean = *mean;
          } else {
            own.push_back(k_no_overlap_warning);
          }
        }
      }
      if (!gauges_read) {
        if (auto all = read_run_series(*output, std::nullopt, model)) {
          for (const auto& col : all->list)
            if (col.role == "simulated") gauges.push_back(gauge_name(col));
          gauges_read = true;
        }
      }
      auto run = read_run_series(*output, request.gauge, model);
      if (!run && request.gauge) own.push_back("Its run has no flow at " + *request.gauge + ".");
      if (run) {
        e.flow_summary = run_flow_indicators(run->simulated->times(), run->simulated->values);
        e.period = run_period(run->simulated->times());
      }
      const auto withdrawals = withdrawal_subbasins(s);
      if (facts.location && !withdrawals.empty() && !facts.subbasins)
        facts.subbasins = scenarios::list_model_subbasins(
            facts.location->model_dir,
            facts.location->primary_rvi ? std::optional<std::string_view>(*facts.location->primary_rvi) : std::nullopt,
            facts.location->workspace);
      static const std::vector<scenarios::SubbasinRow> k_none;
      if (auto w = scenarios::water_use_results(*output, facts.subbasins ? *facts.subbasins : k_none, withdrawals))
        e.water_use = std::move(*w);
      if (request.include_hydrographs && run) e.hydrograph = thinned_hydrograph(*run, facts);
    } else if (facts.location || s.last_run_status != "complete") {
      // (A kept output is found through its project's record.)
      own.push_back(status_warning(s));
    }

    for (const auto& w : own) out.warnings.push_back(s.name + ": " + w);
    describe_scenario(e, s);
    e.baseline = facts.baseline;
    out.scenarios.push_back(std::move(e));
  }

  choose_best_performers(out, unique_codes);
  out.metrics = std::move(codes);
  // The gauge every flow of the answer describes.
  if (request.gauge)
    out.gauge = *request.gauge;
  else if (!gauges.empty())
    out.gauge = gauges.front();
  out.gauges = std::move(gauges);
  return out;
}

}  // namespace qm::scenarios
