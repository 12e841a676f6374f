/*
 * Runs an analysis as a task of its own while the requesting coroutine waits for the outcome. The
 * start registers the project, publishes its progress, spawns run_analysis_task and then waits on
 * a shared Completion. The task prepares scratch copies, evaluates the design in them, removes
 * them, frees the project, saves the result and only then fills the Completion. Task and request
 * share their state through shared_ptr, so neither depends on the other's frame. If the task is
 * dropped midway, the destructors of Workspace and Registration do the clean-up.
 */
#include "services/sensitivity/start.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "error.hpp"
#include "services/calibration.hpp"
#include "services/execution/wait.hpp"
#include "services/results.hpp"
#include "services/sensitivity.hpp"
#include "services/sensitivity/analysis.hpp"
#include "services/sensitivity/trial.hpp"
#include "services/settings.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace qm::sensitivity {

namespace cal = qm::calibration;

std::string sensitivity_method_key(const std::optional<std::string>& method) {
  std::string key = text::lower_ascii(method.value_or("nominal_range"));
  if (key == "oat" || key == "nominal" || key == "one_at_a_time") key = "nominal_range";
  return key;
}

std::optional<std::uint64_t> sensitivity_run_count(const std::string& key, const SensitivityRequest& req,
                                                   std::size_t k) {
  const std::uint64_t n = k;
  // One nominal run plus a low and a high run per parameter: 3 parameters need 7.
  if (key == "nominal_range") return 2 * n + 1;
  // A trajectory takes k + 1 runs, so 10 trajectories over 3 parameters need 40.
  if (key == "morris")
    return std::uint64_t{morris_trajectory_count(req.method_settings.value_or(Json::object()), req.n_samples)} *
           (n + 1);
  if (key == "sobol") return sobol_run_count(sobol_base_samples(req.n_samples, k), k);
  return std::nullopt;
}

std::uint64_t sensitivity_trial_count(const std::string& key, const SensitivityRequest& req, std::size_t k) {
  return sensitivity_run_count(key, req, k).value_or(0);
}

// One count for the whole process; a start takes a hold on it, which its task releases at its very
// end.
TaskCount& sensitivity_tasks() {
  static TaskCount count;
  return count;
}

namespace {

// What the task hands back to the waiting request.
struct Completion {
  // Guards done, result and error, which the task writes together and the request reads.
  std::mutex mu;
  bool done = false;
  // Once done is set, either result or error holds a value, not both.
  std::optional<SensitivityResult> result;
  std::optional<ApiError> error;
  execution::Notifier finished;
};

// The project's entry in the register, removed once (or when the task is
// dropped without finishing).
class Registration {
 public:
  explicit Registration(std::string project_id) : project_id_(std::move(project_id)) {}
  ~Registration() { release(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // Progress goes first, while the project is still registered. In the other order a new start
  // could register and publish its own record, and this call would then delete it.
  void release() {
    if (held_) {
      sensitivity_progress().remove(project_id_);
      finish_sensitivity_run(project_id_);
    }
    // Makes the destructor's later call do nothing; otherwise it could remove the entries of a
    // newer run of the same project.
    held_ = false;
  }

 private:
  std::string project_id_;
  bool held_ = true;
};

// The scratch copies, removed once (or when the task is dropped without
// finishing).
class Workspace {
 public:
  Workspace() = default;
  ~Workspace() { remove(); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  // Takes shared ownership of the contexts and, with it, the duty to remove their directories.
  void hold(std::vector<std::shared_ptr<cal::TrialContext>> contexts) { contexts_ = std::move(contexts); }
  // Lets the task skip the hop to a blocking thread when preparing failed and there is nothing to
  // remove.
  bool held() const { return !contexts_.empty(); }
  void remove() {
    for (const auto& c : contexts_) cal::remove_trial_workspace(*c);
    // Emptying the list turns a second call, such as the destructor's, into a no-op.
    contexts_.clear();
  }

 private:
  std::vector<std::shared_ptr<cal::TrialContext>> contexts_;
};

struct Prepared {
  // The first copy, then one more per further trial that may run at once.
  std::vector<std::shared_ptr<cal::TrialContext>> contexts;
  // input.ranges repeats the bounds of these, in the same order.
  std::vector<cal::CalibrationDimension> dimensions;
  AnalysisInput input;
};

// The checks in their order, then the scratch copy and the resolved
// parameters. Throws ApiError; a failure after the copy removes it.
Prepared prepare(const SettingsStore& settings, const project_store::ProjectStore& projects,
                 const SensitivityRequest& req) {
  if (req.parameters.empty()) throw ApiError::bad_request("Choose at least one parameter.");
  // Equal bounds are refused as well, since a range of no width gives nothing to vary.
  for (const auto& p : req.parameters)
    if (!std::isfinite(p.lower) || !std::isfinite(p.upper) || !(p.lower < p.upper))
      throw ApiError::bad_request(p.name + ": minimum must be below maximum");
  auto raven = resolve_raven_executable(settings);
  if (!raven) throw ApiError::bad_request("Raven executable not found. Set its path in Settings.");
  const std::string raven_path = raven->string();
  if (auto problem = validate_raven_executable(raven_path))
    throw ApiError::bad_request(*problem + ". Set the Raven path in Settings.");
  const std::string objective = text::upper_ascii(req.objective_function.value_or("NSE"));
  const std::string key = sensitivity_method_key(req.method);
  // Computed before any copy is made, so an unknown method or too large a design is refused
  // without touching the disk for it.
  auto count = sensitivity_run_count(key, req, req.parameters.size());
  if (!count)
    throw ApiError::bad_request("Unknown sensitivity method \"" + key + "\". Use nominal_range, morris or sobol.");
  if (*count > k_max_sensitivity_runs)
    throw ApiError::bad_request("That needs " + std::to_string(*count) + " Raven runs (limit " +
                                std::to_string(k_max_sensitivity_runs) + "). Use fewer samples or parameters.");
  cal::check_trial_objective(objective);
  const std::optional<std::size_t> ordinal =
      cal::check_calibration_pair(projects, req.project_id, req.calibration_pair_id);

  // The fresh id keeps the workspace labels of separate runs apart.
  const std::string label = "sensitivity-" + new_uuid_v4();
  auto gate = execution::refresh_run_gate_limits(settings);
  Prepared out;
  auto first = std::make_shared<cal::TrialContext>(
      cal::prepare_trial_workspace(projects, req.project_id, raven_path, label, objective, gate));
  out.contexts.push_back(first);
  try {
    cal::check_parameters_in_rvp(*first, req.parameters);
    cal::ResolvedParameters resolved = cal::resolve_calibration_parameters(*first, req.parameters);
    first->pair_ordinal = ordinal;
    first->pair_overrides = results::load_pair_overrides_or_none(projects, req.project_id);
    // Must come before the moves below, which empty resolved.dimensions.
    out.input.nominal = cal::initial_parameter_values(*first, resolved.dimensions);
    out.input.parameter_modes = std::move(resolved.parameter_modes);
    out.dimensions = std::move(resolved.dimensions);
    // Morris and Sobol run up to the parallel-run limit of trials at once,
    // each in a copy of its own resolved as the first.
    if (key == "morris" || key == "sobol") {
      // A limit of 0 still allows one trial, and no more copies are made than there are runs: a
      // limit of 8 with 5 runs gives 5.
      const std::uint64_t limit = std::max<std::uint64_t>(gate->max_parallel_runs.load(), 1);
      out.input.parallel_trials = static_cast<std::size_t>(std::min<std::uint64_t>(limit, *count));
    }
    // Starts at 1 because the first copy exists; 4 parallel trials add labels ending in -2, -3 and
    // -4. This has to follow the resolving above, as each copy takes over the first one's
    // expansions and pair fields instead of working them out again.
    for (std::size_t i = 1; i < out.input.parallel_trials; ++i) {
      auto copy = std::make_shared<cal::TrialContext>(cal::prepare_trial_workspace(
          projects, req.project_id, raven_path, label + "-" + std::to_string(i + 1), objective, gate));
      out.contexts.push_back(copy);
      copy->class_expansions = first->class_expansions;
      copy->pair_ordinal = first->pair_ordinal;
      copy->pair_overrides = first->pair_overrides;
    }
  } catch (...) {
    // No Workspace holds the copies yet, so those listed so far are removed here before the error
    // goes on.
    for (const auto& c : out.contexts) cal::remove_trial_workspace(*c);
    throw;
  }
  out.input.method_key = key;
  out.input.objective = objective;
  for (const auto& p : req.parameters) out.input.parameter_names.push_back(p.name);
  for (const auto& d : out.dimensions) out.input.ranges.push_back({d.lower, d.upper});
  out.input.n_samples = req.n_samples;
  out.input.method_settings = req.method_settings.value_or(Json::object());
  return out;
}

// Parameters are taken by value because a coroutine keeps them in its own frame; references could
// dangle once the starting request has gone.
boost::asio::awaitable<void> run_analysis_task(std::shared_ptr<const SettingsStore> settings,
                                               std::shared_ptr<const project_store::ProjectStore> projects,
                                               SensitivityRequest req, std::shared_ptr<CancelHandle> cancel,
                                               Timestamp started_at, std::shared_ptr<Completion> completion,
                                               std::shared_ptr<TaskCount::Held> running,
                                               std::shared_ptr<SensitivityProgress> progress) {
  // Declared before workspace and so destroyed after it: if the task is dropped, the copies are
  // gone before the project is free for a new run.
  Registration registration(req.project_id);
  Workspace workspace;
  std::optional<SensitivityResult> result;
  std::optional<ApiError> error;
  try {
    auto preparing = rt::on_blocking([&] { return prepare(*settings, *projects, req); });
    Prepared prepared = co_await std::move(preparing);
    // Handed over right away, so that an error or a drop during the analysis still gets the copies
    // removed.
    workspace.hold(prepared.contexts);
    std::vector<std::shared_ptr<const cal::TrialContext>> contexts(prepared.contexts.begin(), prepared.contexts.end());
    RavenTrialEvaluator evaluator(std::move(contexts), prepared.dimensions, cancel);
    // The evaluator keeps a bare pointer; progress is held by this frame and therefore outlives
    // it.
    evaluator.count_finished_into(&progress->runs_done);
    auto analysis = run_sensitivity_analysis(prepared.input, evaluator);
    result = co_await std::move(analysis);
  } catch (...) {
    // Only stored here, because co_await is not allowed inside a handler and the clean-up below
    // needs it.
    error = to_api_error(std::current_exception());
  }
  if (workspace.held()) {
    // Removing directories can take long, so it runs on a blocking thread rather than on the one
    // that drives coroutines.
    auto removing = rt::on_blocking([&] { workspace.remove(); });
    co_await std::move(removing);
  }
  // Done before the outcome is handed over, so a client that has its answer can start the next
  // analysis without a conflict.
  registration.release();
  if (result) {
    try {
      auto saving = rt::on_blocking([&] { save_latest_sensitivity(*projects, req.project_id, started_at, *result); });
      co_await std::move(saving);
    } catch (...) {
      // A result that cannot be saved is reported as an error; the reset keeps the rule that only
      // one of the two is set.
      error = to_api_error(std::current_exception());
      result.reset();
    }
  }
  {
    // done changes under the same lock as the outcome, so a request that sees it true also sees
    // the result or the error.
    std::lock_guard lock(completion->mu);
    completion->result = std::move(result);
    completion->error = std::move(error);
    completion->done = true;
  }
  // Sent after the lock is released, so the woken request does not run straight into it.
  completion->finished.notify_all();
  // Comes last, so the task counts as running until its outcome has been handed over.
  running->release();
}

}  // namespace

boost::asio::awaitable<SensitivityResult> start_sensitivity_analysis(
    std::shared_ptr<const SettingsStore> settings, std::shared_ptr<const project_store::ProjectStore> projects,
    SensitivityRequest req) {
  // Stays outside the try: when the project already has a run this throws, and the handler below
  // would otherwise wipe that run's entries.
  std::shared_ptr<CancelHandle> cancel = register_sensitivity_run(req.project_id);
  const Timestamp started_at = now();
  auto completion = std::make_shared<Completion>();
  try {
    auto progress = std::make_shared<SensitivityProgress>();
    const std::string key = sensitivity_method_key(req.method);
    Json names = Json::array();
    for (const auto& p : req.parameters) names.push_back(p.name);
    progress->summary =
        sensitivity_summary({{"method_key", key},
                             {"objective_function", text::upper_ascii(req.objective_function.value_or("NSE"))},
                             {"parameter_names", names}});
    progress->started_at = started_at;
    // The request is still unchecked here, as prepare() tests it inside the task; an unknown
    // method simply plans 0 runs until it is refused.
    progress->runs_planned = sensitivity_trial_count(key, req, req.parameters.size());
    // Shown from the start, before the scratch copy is made.
    sensitivity_progress().insert(req.project_id, progress);
    auto running = std::make_shared<TaskCount::Held>(sensitivity_tasks().hold());
    rt::spawn(
        [settings, projects, req, cancel, started_at, completion, running, progress]() {
          return run_analysis_task(settings, projects, req, cancel, started_at, completion, running, progress);
        },
        "sensitivity analysis");
  } catch (...) {
    // Without a running task there is no Registration to release the project, so both entries are
    // removed by hand, in the same order as there.
    sensitivity_progress().remove(req.project_id);
    finish_sensitivity_run(req.project_id);
    throw;
  }
  for (;;) {
    // Taken before done is read, so that a notification arriving between the check and the wait is
    // not missed.
    const std::uint64_t ticket = completion->finished.ticket();
    {
      // The lock ends with this block, before the co_await: the coroutine may resume on another
      // thread, and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(completion->mu);
      if (completion->done) break;
    }
    auto waiting = completion->finished.wait(ticket);
    co_await std::move(waiting);
  }
  std::lock_guard lock(completion->mu);
  if (completion->error) throw *completion->error;
  // Moves the result out, which works because this request is the Completion's only reader.
  co_return std::move(*completion->result);
}

}  // namespace qm::sensitivity
