// The run job: takes a queued run through the project lock, a slot of the
// run gate, the preparation of its folders, Raven, and the scoring to its
// final record; then lingers and removes the live entry.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "services/execution/records.hpp"
#include "services/execution/run_marks.hpp"
#include "services/model_location.hpp"

namespace qm {

class CancelHandle;

}  // namespace qm

namespace qm::model_text {

class ScopeReads;

}  // namespace qm::model_text

namespace qm::execution {

class ExecutionService;

// Timings of one run job, for measurements.
struct RunJobTimings {
  std::chrono::steady_clock::time_point raven_started{};
  std::chrono::steady_clock::time_point raven_exited{};
  std::chrono::steady_clock::time_point final_record{};
};

// What a queued run needs: the model it runs and the project's record
// folder (both from the one read of the project when the run was asked
// for) and the Raven that runs it.
struct RunJob {
  std::string execution_id;
  ModelLocation location;
  std::string raven_executable;
  std::shared_ptr<CancelHandle> cancel;
  std::filesystem::path record_dir;
  // The model as the pre-run checks read it, for the scoring (which checks
  // it against its files again); null when the checks were skipped.
  std::shared_ptr<const model_text::ScopeReads> model_reads;
  // The run's moments (the live run's own); never null.
  std::shared_ptr<RunMarks> marks = std::make_shared<RunMarks>();
};

// Moves the regular files of the output folder into output/.previous
// (replacing an older .previous); returns how many. Throws filesystem_error.
std::size_t move_previous_output(const std::filesystem::path& output_dir);
// After a run that did not succeed: the files that were in the output folder
// before it come back from output/.previous, and the run's own files take
// their place there, so the results read stay those of the run before.
// Returns how many files came back. Throws filesystem_error. The marker file
// k_unsuccessful_run_marker in .previous says whose files those are.
std::size_t restore_previous_output(const std::filesystem::path& output_dir);
// The parameter values of the model's .rvp (<stem>.rvp, else the folder's
// first .rvp); never fails.
std::vector<ParameterSnapshot> snapshot_parameters(const ModelLocation& location);

// The job itself, up to the project's status after the run.
boost::asio::awaitable<void> run_execution(std::shared_ptr<ExecutionService> service, RunJob job);
// Spawns the job on a strand of the runtime, then the linger.
void start_execution_job(std::shared_ptr<ExecutionService> service, RunJob job);

}  // namespace qm::execution
