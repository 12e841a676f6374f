/*
 * Checks a calibration request and turns it into a running session. start_calibration refuses bad
 * input step by step, covering algorithm, programs, parameter ranges, objective and observation
 * pair, before it creates a workspace, so most refusals leave nothing to remove. It then resolves
 * the parameters against the model, stores a first record, puts the session in the registry and
 * spawns the task that does the search. The caller gets a view back at once, while the task goes
 * on with its own copy of the hand-over and shares the session, cancel handle and context through
 * pointers.
 */
#include "services/calibration/start.hpp"

#include <cmath>
#include <limits>

#include "error.hpp"
#include "services/calibration.hpp"
#include "services/calibration/algorithm_settings.hpp"
#include "services/calibration/pairs.hpp"
#include "services/calibration/parameters.hpp"
#include "services/calibration/session_task.hpp"
#include "services/calibration/store.hpp"
#include "services/execution/wait.hpp"
#include "services/ostrich.hpp"
#include "services/project_store.hpp"
#include "services/results/metric_catalogue.hpp"
#include "services/settings.hpp"
#include "util/cancel.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace qm::calibration {

// A missing key and an explicit null both give nothing, so the caller can apply its default. A
// number with a fraction part, even 3.0, is refused as the wrong type, while an integer outside
// the range is refused as a wrong value.
std::optional<std::uint32_t> read_u32(json::RecordReader& r, std::string_view key) {
  const Json* v = r.raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number_integer()) r.fail(key, json::RecordReader::invalid_type(*v, "u32"));
  // The parser keeps non-negative and negative integers in different types, so each is compared in
  // its own. 4294967295 passes; 4294967296 and -1 do not, and the cast below can't cut anything
  // off.
  bool ok = v->is_number_unsigned()
                ? v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                : v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (!ok) r.fail(key, "invalid value: integer `" + json::dump(*v) + "`, expected u32");
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

std::optional<std::size_t> pair_ordinal(const std::string& pair_id) {
  constexpr std::string_view prefix = "pair-";
  // Needs one to nine digits after the prefix. The largest result is therefore 999999999, which
  // can't overflow the sum below. "pair-" alone and "pair-1234567890" both give nothing.
  if (!pair_id.starts_with(prefix) || pair_id.size() == prefix.size() || pair_id.size() > prefix.size() + 9)
    return std::nullopt;
  std::size_t n = 0;
  for (char c : std::string_view(pair_id).substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// MULTI passes first because it is a mean of two metrics worked out in objective_value, not looked
// up as a metric. A metric that exists but isn't computed per run gets its own message, apart from
// an unknown name.
void check_trial_objective(const std::string& objective) {
  if (objective == "MULTI") return;
  const results::MetricFacts* metric = results::find_metric(objective);
  if (metric && metric->per_run) return;
  const std::string names = results::metric_names(true) + ", MULTI";
  if (metric)
    throw ApiError::bad_request("objective_function: " + objective + " is not computed for a run. Choose one of " +
                                names + ".");
  throw ApiError::bad_request("objective_function: unknown objective \"" + objective + "\". Choose one of " + names +
                              ".");
}

std::optional<std::size_t> check_calibration_pair(const project_store::ProjectStore& store,
                                                  const std::string& project_id,
                                                  const std::optional<std::string>& pair_id) {
  // Nothing here means that no pair was chosen, which is valid. An id that was given but doesn't
  // fit throws instead, so the two can't be confused.
  if (!pair_id) return std::nullopt;
  auto ordinal = pair_ordinal(*pair_id);
  std::string known;
  bool found = false;
  const ObservationPairs pairs = observation_pairs(store, project_id);
  for (const auto& p : pairs.pairs) {
    const std::string& id = p.pair_id;
    known += (known.empty() ? "" : ", ") + id;
    // The id must parse and also equal a listed id exactly. "pair-01" parses to 1, yet it is
    // refused when the project lists only "pair-1".
    found = found || (ordinal && id == *pair_id);
  }
  if (found) return ordinal;
  throw ApiError::bad_request("calibration_pair_id: unknown observation pair \"" + *pair_id + "\". " +
                              (known.empty()
                                   ? std::string("The project has no observation pairs yet; run the model first.")
                                   : "The project's pairs are " + known + "."));
}

bool start_matches_model(const TrialContext& context, const std::vector<CalibrationDimension>& dimensions,
                         const std::vector<double>& values) {
  // The editor needs a document it can change, so it gets a copy and the context stays as loaded.
  rvp_params::RvpDocument doc = context.rvp;
  rvp_params::RvpEditor editor(doc);
  const std::size_t n = std::min(dimensions.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    // An expanded class parameter is an adjustment to the model's cells rather than a cell value.
    // It matches the model when it changes nothing: 0 for a shift, 1 for a scale.
    auto it = context.class_expansions.find(dimensions[i].name);
    if (it != context.class_expansions.end()) {
      const double neutral = it->second.mode == ClassExpansion::Mode::shift ? 0.0 : 1.0;
      if (!(std::fabs(v - neutral) < 1e-12)) return false;
      continue;
    }
    // Each cell the name covers has to equal the value, within a relative tolerance that never
    // drops below 1e-12. A cell of 250 allows 2.5e-10, a cell of 0.02 allows 1e-12. The negated
    // comparison makes NaN count as a mismatch.
    for (const auto& [cls, cell] : present_values(editor, dimensions[i].name))
      if (!(std::fabs(cell - v) <= std::max(std::fabs(cell), 1.0) * 1e-12)) return false;
  }
  return true;
}

LiveCalibrationView start_calibration(const SettingsStore& settings_store,
                                      std::shared_ptr<project_store::ProjectStore> projects,
                                      std::shared_ptr<CalibrationRegistry> registry, const CalibrationStart& req) {
  // The search.
  std::string name = text::upper_ascii(req.algorithm ? *req.algorithm : req.method ? *req.method : "DDS");
  // A value here selects Ostrich and none selects the built-in search; later branches test this
  // rather than the name. Upper-casing came first, so "dds" is accepted as "DDS".
  std::optional<ostrich::OstrichAlgorithm> ostrich = ostrich_algorithm_code(name);
  if (ostrich)
    name = ostrich_algorithm_stored_name(*ostrich);
  else if (name != "GA" && name != "DDS")
    throw ApiError::bad_request("Unknown algorithm " + name);

  // The programs.
  auto raven = resolve_raven_executable(settings_store);
  if (!raven) throw ApiError::bad_request("Raven executable not found. Set its path in Settings.");
  const std::string raven_path = raven->string();
  if (auto problem = validate_raven_executable(raven_path))
    throw ApiError::bad_request(*problem + ". Set the Raven path in Settings.");
  std::optional<std::string> ostrich_path;
  if (ostrich) {
    // One found only under the home folder is refused until its path is saved.
    auto found = resolve_ostrich_for_run(settings_store);
    if (!found)
      throw ApiError::bad_request(
          "Ostrich wasn't found. Install it, then choose Ostrich.exe (or Ostrich on macOS and Linux) in Settings "
          "\u2192 "
          "Ostrich.");
    ostrich_path = found->string();
    ostrich::OstrichCheck probe = ostrich::test_ostrich_executable(*ostrich_path);
    if (!probe.success) {
      // Trailing full stops are cut so that the joined sentence doesn't end up with two.
      std::string message = probe.message;
      while (!message.empty() && message.back() == '.') message.pop_back();
      throw ApiError::bad_request(message + ". Change it in Settings \u2192 Ostrich.");
    }
  }

  // The parameters.
  if (!req.parameters || req.parameters->empty())
    throw ApiError::bad_request("Choose at least one parameter to calibrate.");
  // Equal bounds are refused too, since they leave nothing to search. The finite test comes first
  // because an infinite bound could still pass the comparison.
  for (const auto& p : *req.parameters)
    if (!std::isfinite(p.lower) || !std::isfinite(p.upper) || !(p.lower < p.upper))
      throw ApiError::bad_request(p.name + ": minimum must be below maximum");
  if (ostrich) check_ostrich_transforms(*req.parameters);

  const std::string objective =
      req.objective_function ? text::upper_ascii(*req.objective_function) : std::string(results::k_default_metric);
  // A given count is forced into 2 to 2000 without an error: 1 becomes 2 and 5000 becomes 2000.
  // Without one, 50 is used.
  const std::uint32_t max_iterations =
      req.max_iterations ? std::min<std::uint32_t>(std::max<std::uint32_t>(*req.max_iterations, 2), 2000) : 50;
  check_trial_objective(objective);
  AlgorithmSettings settings = sanitize_algorithm_settings(req.algorithm_settings);
  const std::optional<std::size_t> ordinal = check_calibration_pair(*projects, req.project_id, req.calibration_pair_id);

  // The same id names the workspace, the record and the registry entry, which is how deleting a
  // session finds all of its parts.
  const std::string id = new_uuid_v4();
  auto gate = execution::refresh_run_gate_limits(settings_store);
  auto context = std::make_shared<TrialContext>(
      prepare_trial_workspace(*projects, req.project_id, raven_path, id, objective, gate));
  try {
    // No session task exists yet to clean up, so a refusal here removes the workspace itself and
    // then passes the error on unchanged.
    check_parameters_in_rvp(*context, *req.parameters);
  } catch (...) {
    remove_trial_workspace(*context);
    throw;
  }
  ResolvedParameters resolved = resolve_calibration_parameters(*context, *req.parameters);
  // The values follow the order of resolved.dimensions, and start_matches_model pairs the two by
  // index. Neither may be reordered alone.
  std::vector<double> start = initial_parameter_values(*context, resolved.dimensions);
  // With Ostrich the flag can be true only for its DDS algorithm, even when the starting values
  // equal the model's.
  const bool start_is_baseline = start_matches_model(*context, resolved.dimensions, start) &&
                                 (!ostrich || *ostrich == ostrich::OstrichAlgorithm::dds);
  context->pair_ordinal = ordinal;
  context->pair_overrides = results::load_pair_overrides_or_none(*projects, req.project_id);

  auto live = std::make_shared<LiveSession>();
  CalibrationSession& s = live->record;
  s.calibration_id = id;
  s.project_id = req.project_id;
  s.status = "running";
  s.algorithm = name;
  s.algorithm_settings =
      ostrich ? qm::ostrich::ostrich_algorithm_settings(*ostrich, ostrich_settings_of(settings), max_iterations)
              : builtin_algorithm_settings(name, settings, req.parameters->size());
  s.objective_function = objective;
  s.engine = ostrich ? "ostrich" : "builtin";
  s.max_iterations = max_iterations;
  s.parameters = *req.parameters;
  s.message = "Evaluating starting parameters\u2026";
  s.rvp_file = context->rvp_file;
  s.parameter_modes = resolved.parameter_modes;
  s.created_at = s.updated_at = now();
  s.calibration_pair = req.calibration_pair_id;
  s.start_is_baseline = start_is_baseline;
  {
    // The record is saved before the registry entry exists. Listing walks the stored files and
    // only then looks for a live copy, so a live session without a file would not be listed.
    std::lock_guard lock(live->mu);
    save_calibration_session(*projects, s);
  }
  auto cancel = CancelHandle::create();
  // This has to come before the final view, which reads the session back from the registry, and
  // before the task starts, since that task removes the entry at its end.
  registry->live.insert(id, std::make_shared<LiveCalibration>(LiveCalibration{live, cancel}));

  SessionHandOver h;
  h.calibration_id = id;
  h.session = live;
  h.cancel = cancel;
  h.registry = registry;
  h.projects = projects;
  h.context = context;
  // Moved only now, because the start values and the baseline check above still read the
  // dimensions.
  h.dimensions = std::move(resolved.dimensions);
  h.start = std::move(start);
  h.algorithm = name;
  h.ostrich_algorithm = ostrich;
  h.ostrich_executable = ostrich_path;
  h.settings = settings;
  h.max_iterations = max_iterations;
  h.start_is_baseline = start_is_baseline;
  // The lambda holds the hand-over by value, so the session, context and stores outlive this call.
  rt::spawn([h]() { return run_calibration_session(h); }, "calibration session");
  return live_calibration_view(*registry, id);
}

}  // namespace qm::calibration
