// What keeps a run's output folder honest across crashes: the marker a run
// leaves in output/.previous while it works, the moves that give the folder
// back to the run before after a run that did not succeed, and the start-up
// recovery of runs a crash cut short. Also the bounds of what is kept of a
// run's console output and the pages of its log.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/execution/records.hpp"
#include "services/results_folder.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace qm::execution {

class ExecutionService;

// The marker of a run under way (results_folder.hpp) tells a start-up after
// a crash whose files the output folder holds.
using qm::k_run_in_progress_marker;

// move_previous_output (job.hpp) for the run `execution_id`: the marker
// naming it is written into .previous first (made when there is none), also
// when no file moves; an earlier unsuccessful run's .previous is then
// dropped. Throws filesystem_error.
std::size_t move_previous_output(const std::filesystem::path& output_dir, const std::string& execution_id);
// The same in two steps, for a run that stores its first record between
// them: made, the folders are ready (an older .previous put aside) and the
// marker is written under a temporary name (unsynced: a marker a power cut
// empties still names the run to the start-up), and nothing has moved;
// finish() puts the marker in place and moves the files, returning how many.
// The older .previous then waits in the folder for drop_put_aside_output.
// Both throw filesystem_error.
class PreviousOutputMove {
 public:
  PreviousOutputMove(const std::filesystem::path& output_dir, const std::string& execution_id);
  ~PreviousOutputMove();
  PreviousOutputMove(const PreviousOutputMove&) = delete;
  PreviousOutputMove& operator=(const PreviousOutputMove&) = delete;
  std::size_t finish();

 private:
  std::filesystem::path prev_;
  std::vector<std::filesystem::path> files_;
  std::optional<files::StagedWrite> marker_;
};
// Removes the older .previous a PreviousOutputMove put aside; never fails.
void drop_put_aside_output(const std::filesystem::path& output_dir);
// After a run that did not succeed and found no earlier output: its own
// files go to output/.previous (marked k_unsuccessful_run_marker), so that
// nothing of it is read as results. Returns how many. Throws filesystem_error.
std::size_t set_aside_unsuccessful_output(const std::filesystem::path& output_dir);
// The end of a run that succeeded: the run's marker leaves .previous (and an
// empty .previous with it). Never fails.
void clear_run_in_progress(const std::filesystem::path& output_dir);
// Start-up, for a run stored as active that no process runs any more: when
// the output folder's marker names it, the folder gets back the output that
// was there before the run (or, for a first run, is emptied of the run's
// partial files); a swap a crash cut short is finished first. Returns
// whether anything was put back. Throws filesystem_error.
bool recover_interrupted_output(const std::filesystem::path& output_dir, const std::string& execution_id);

// Start-up, after end_orphaned_runs: each run still marked active that is
// not live gets its project's output folder back as it was before it (the
// last good output; nothing for a first run), so that no route reads a run
// that did not complete as the results. Returns how many folders were put
// back; a folder that cannot be is logged and left as it is.
std::size_t recover_interrupted_runs(ExecutionService& service);

// A kept output line is at most this long: a longer one keeps its start
// and says how much was left out. With k_max_output_lines this bounds what
// a run keeps in memory and in its log (a Raven that floods its console).
inline constexpr std::size_t k_max_kept_line_bytes = 2000;
// The line as kept.
std::string kept_output_line(const std::string& line);

// The lines [offset, offset + limit) of a log (all from offset without a
// limit) as the logs route answers them: the entries' ids count from the
// start of the whole log.
Json run_log_page_json(const RunLog& log, std::size_t offset, std::optional<std::size_t> limit);

}  // namespace qm::execution
