/*
 * Runs one trial of a calibration: writes the parameter values into the workspace, runs Raven and
 * scores its output. run_trial puts the steps in order, with file work and scoring on blocking
 * threads and the model run inside a slot of the run gate. Trials on one context share the same
 * .rvp and output folder, so they must run one after another. Failures and cancellations come back
 * as outcomes rather than exceptions.
 */
#include "services/calibration/trial.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "error.hpp"
#include "services/execution/wait.hpp"
#include "services/model_runner.hpp"
#include "services/results/encoding.hpp"
#include "util/cancel.hpp"
#include "util/runtime.hpp"

namespace qm::calibration {

namespace fs = std::filesystem;

TrialOutcome failed_trial_outcome(std::string message) {
  TrialOutcome o;
  o.error = std::move(message);
  return o;
}

// MULTI is the mean of NSE and KGE: 0.6 and 0.8 give 0.7. If either is missing there is no value,
// since one metric alone would not compare with other trials.
std::optional<double> objective_value(std::string_view name, const results::RunScore& score) {
  if (name == "MULTI") {
    auto nse = score.value("NSE"), kge = score.value("KGE");
    if (!nse || !kge) return std::nullopt;
    return (*nse + *kge) * 0.5;
  }
  return score.value(name);
}

namespace {

// The trial's .rvp, whole or not at all (a temporary beside it, renamed).
// The workspace is scratch, gone after the session and cleared at start-up
// after a crash, so the write is not flushed to disk: that would only add to
// every trial's wait.
void write_scratch_file(const fs::path& path, const std::string& text) {
  // The temporary lies in the target's own folder, so the rename stays within one file system and
  // can replace the old file in one step.
  const fs::path tmp = path.parent_path() / (path.filename().string() + ".trial-tmp");
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw ApiError::io(std::error_code(errno, std::system_category()));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved at once, because closing and removing the file may change errno.
  const int write_errno = errno;
  // The close comes first in the condition, so it happens even after a failed write. It can also
  // report an error of its own when buffered data can't be written.
  if (std::fclose(f) != 0 || !written) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw ApiError::io(std::error_code(written ? errno : write_errno, std::system_category()));
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) throw ApiError::io(ec);
}

// Writes the values into a fresh copy of the loaded .rvp and empties the
// output folder. A failure message, or nothing.
std::optional<std::string> write_trial_files(const TrialContext& ctx,
                                             const std::vector<std::pair<std::string, double>>& values) {
  // Each trial starts from the loaded document, so adjustments don't add up. A cell of 10 shifted
  // by 2 gives 12 in each trial, never 14.
  rvp_params::RvpDocument doc = ctx.rvp;
  doc.path = ctx.rvp_path;
  {
    rvp_params::RvpEditor editor(doc);
    for (const auto& [name, value] : values) {
      auto it = ctx.class_expansions.find(name);
      rvp_params::RvpWriteCount count;
      if (it == ctx.class_expansions.end())
        count = editor.set(name, value);
      else if (it->second.mode == ClassExpansion::Mode::shift)
        count = editor.shift(name, value);
      else
        count = editor.scale(name, value);
      // Returns before anything is written, so the previous .rvp stays in place.
      if (count.matches == 0) return name + " not found in " + ctx.rvp_file;
    }
  }
  try {
    write_scratch_file(doc.path, rvp_params::render_rvp_document(doc));
  } catch (const ApiError& e) {
    return "Could not write trial parameters: " + e.text();
  }
  std::error_code ec;
  // Old output has to go, or a run that writes less could be scored on files of the trial before.
  // Subfolders stay, and files that can't be removed are passed over.
  for (fs::directory_iterator it(ctx.output_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2)) fs::remove(it->path(), e2);
  }
  return std::nullopt;
}

}  // namespace

TrialOutcome score_trial_output(const TrialContext& ctx) {
  auto score = results::score_run_hydrographs(ctx.output_dir, ctx.model_dir, ctx.model_stem, ctx.pair_overrides,
                                              ctx.pair_ordinal, ctx.scoring.get());
  // Missing overlap and a missing objective are failures with different messages. On success the
  // outcome carries all metrics of the score, not just the objective.
  if (!score) return failed_trial_outcome(k_no_overlap_error);
  auto value = objective_value(ctx.objective, *score);
  if (!value) return failed_trial_outcome(ctx.objective + " could not be computed for this run");
  TrialOutcome o;
  o.objective_value = value;
  o.metrics = results::metrics_map(*score);
  return o;
}

boost::asio::awaitable<TrialOutcome> run_trial(const TrialContext& context,
                                               std::vector<std::pair<std::string, double>> values,
                                               std::shared_ptr<CancelHandle> cancel, SlotRelease release) {
  // The context is held by reference across the suspensions below, so the caller must keep it
  // alive until the trial ends. The values live in the coroutine's own frame.
  const TrialContext& ctx = context;
  try {
    auto write_task = rt::on_blocking([&] { return write_trial_files(ctx, values); });
    std::optional<std::string> write_error = co_await std::move(write_task);
    if (write_error) co_return failed_trial_outcome(std::move(*write_error));

    auto slot_task = execution::acquire_run_slot(ctx.gate, cancel);
    std::optional<execution::RunSlot> slot = co_await std::move(slot_task);
    // No slot means the wait was cancelled, which isn't a failed trial.
    if (!slot) {
      TrialOutcome cancelled;
      cancelled.cancelled = true;
      co_return cancelled;
    }
    std::optional<std::uint64_t> limit;
    // A stored limit of 0 leaves the optional empty, so the run gets no time limit.
    if (auto secs = ctx.gate->run_time_limit_secs.load()) limit = secs;
    std::function<void(const std::string&)> discard;
    auto run_task = run_raven_child(ctx.raven_executable, ctx.model_dir, ctx.model_stem, ctx.output_dir, cancel, limit,
                                    std::move(discard));
    RavenRunOutcome run = co_await std::move(run_task);
    // With after_run, another run can start while this output is scored. Otherwise the slot stays
    // held through the scoring.
    if (release == SlotRelease::after_run) slot->release();
    // Tested before success, so a run ended by a stop isn't reported as a model failure.
    if (run.cancelled) {
      TrialOutcome cancelled;
      cancelled.cancelled = true;
      co_return cancelled;
    }
    if (!run.success) co_return failed_trial_outcome(failure_message_or_default(run.error));
    auto score_task = rt::on_blocking([&] { return score_trial_output(ctx); });
    TrialOutcome scored = co_await std::move(score_task);
    co_return scored;
  } catch (const ApiError& e) {
    co_return failed_trial_outcome(e.text());
  } catch (...) {
    co_return failed_trial_outcome(to_api_error(std::current_exception()).text());
  }
}

}  // namespace qm::calibration
