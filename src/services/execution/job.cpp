#include "services/execution/job.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "error.hpp"
#include "services/execution.hpp"
#include "services/execution/output_check.hpp"
#include "services/execution/output_recovery.hpp"
#include "services/model_runner.hpp"
#include "services/model_text.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/encoding.hpp"
#include "services/results_folder.hpp"
#include "services/rvp_params.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/stamped_cache.hpp"

namespace qm::execution {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("quillmoor_lib::services::execution"); }

constexpr const char* k_cancelled_before_start = "Cancelled before it started";

// Gives the project's run lock back when the job leaves its locked part.
struct ProjectUnlock {
  std::shared_ptr<AsyncLock> lock;
  ~ProjectUnlock() { lock->unlock(); }
};

// How Raven's part of the run ended: an outcome, or the runner's own error.
struct RavenEnd {
  std::optional<RavenRunOutcome> outcome;
  std::optional<std::string> runner_error;
};

// What the preparation found: how many files it moved aside, or why the
// run cannot write its output (then nothing was moved).
struct Prepared {
  std::size_t moved = 0;
  // The earlier output could not be moved aside: it is left where it is.
  bool move_failed = false;
  std::optional<std::string> problem;
  fs::file_time_type started{};
};

// On the pool for blocking work: the output folder checked, the parameter
// snapshot, the previous output moved aside, the record marked running
// (stored once Raven has started, with its process).
Prepared prepare_run(ExecutionService& svc, const RunJob& job) {
  const ModelLocation& loc = job.location;
  Prepared out;
  if ((out.problem = output_folder_problem(loc.output_dir))) return out;
  auto snapshot = snapshot_parameters(loc);
  std::optional<std::string> notice;
  results::forget_run_answers(loc.output_dir);
  try {
    // The folders are made ready and the marker written while the request
    // stores the queued record; the files move once it is stored.
    PreviousOutputMove move(loc.output_dir, job.execution_id);
    svc.wait_for_first_save(job.execution_id);
    out.moved = move.finish();
    if (out.moved > 0)
      notice = "Moved " + std::to_string(out.moved) + " file(s) from the previous run to output/.previous";
  } catch (const std::exception& e) {
    out.move_failed = true;
    notice = std::string("Could not move the previous output aside (") + e.what() + "); old files may remain";
    svc.wait_for_first_save(job.execution_id);
  }
  svc.mark_run_running(job.execution_id, snapshot, loc.require_stem(), notice, loc.output_dir, job.raven_executable);
  out.started = fs::file_time_type::clock::now();
  return out;
}

// The check of a run's output (incomplete_output_problem), started on the
// pool as soon as Raven has exited, while its pipes drain and its end is
// read. The end of the run takes its answer, or runs it itself when the
// pool has not begun it; either way it has ended before the run's files
// move again.
class OutputCheck {
 public:
  OutputCheck(const RunJob& job, const Prepared& prepared) : job_(job), prepared_(prepared) {}
  OutputCheck(const OutputCheck&) = delete;
  OutputCheck& operator=(const OutputCheck&) = delete;
  ~OutputCheck() { settle(); }

  // Raven has exited. The pool's task reaches this object only when it
  // claims the check first, and this object then waits for its end.
  void start() {
    asio::post(rt::pool(), [state = state_, this] {
      if (state->claim()) run();
    });
  }
  // The check's answer.
  std::optional<std::string> result() {
    if (state_->claim()) run();
    state_->wait();
    if (state_->error) std::rethrow_exception(state_->error);
    return state_->problem;
  }
  // Waits for a check under way; one not begun never runs.
  void settle() {
    if (state_->claim()) return state_->finish();
    state_->wait();
  }

 private:
  struct State {
    std::atomic<bool> claimed{false};
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> problem;
    std::exception_ptr error;
    bool claim() { return !claimed.exchange(true); }
    void finish() {
      {
        std::lock_guard lock(mu);
        done = true;
      }
      cv.notify_all();
    }
    void wait() {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return done; });
    }
  };
  // Only by the one that claimed the check, while this object waits for it.
  void run() {
    const ModelLocation& loc = job_.location;
    try {
      state_->problem = incomplete_output_problem(loc.output_dir, loc.model_dir, loc.require_stem(), prepared_.started);
    } catch (...) {
      state_->error = std::current_exception();
    }
    state_->finish();
  }

  const RunJob& job_;
  const Prepared& prepared_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

asio::awaitable<RavenEnd> run_raven(std::shared_ptr<ExecutionService> svc, const RunJob& job, RunJobTimings& timings,
                                    OutputCheck& check, std::function<bool()> prepare) {
  const ModelLocation& loc = job.location;
  RunnerHooks hooks;
  hooks.prepare = std::move(prepare);
  // The job's strand waits for Raven alone meanwhile.
  hooks.on_callers_strand = true;
  hooks.on_started = [&timings, &job] {
    timings.raven_started = std::chrono::steady_clock::now();
    job.marks->mark(RunMark::RavenStarted, timings.raven_started);
  };
  hooks.on_exited = [&timings, &check, &job] {
    timings.raven_exited = std::chrono::steady_clock::now();
    job.marks->mark(RunMark::RavenExited, timings.raven_exited);
    check.start();
  };
  std::weak_ptr<ExecutionService> weak = svc;
  hooks.on_process = [weak, id = job.execution_id, exe = job.raven_executable, marks = job.marks](int pid) {
    if (auto s = weak.lock()) s->mark_run_process(id, platform::identify_process(pid, exe));
    marks->mark(RunMark::ProcessStored);
  };
  std::function<void(const std::string&)> on_line = [weak, id = job.execution_id](const std::string& line) {
    if (auto s = weak.lock()) s->record_output_line(id, line);
  };
  // Every argument is a named local: temporaries inside a co_await
  // expression are not safe with this compiler.
  std::optional<std::uint64_t> limit;
  if (auto secs = svc->gate()->run_time_limit_secs.load()) limit = secs;
  RavenEnd end;
  try {
    auto task = run_raven_child(job.raven_executable, loc.model_dir, loc.require_stem(), loc.output_dir, job.cancel,
                                limit, std::move(on_line), std::move(hooks));
    end.outcome = co_await std::move(task);
  } catch (const ApiError& e) {
    end.runner_error = e.text();
  } catch (...) {
    end.runner_error = to_api_error(std::current_exception()).text();
  }
  co_return end;
}

// The stored scores of a completed run: the default pair of its
// hydrographs, and the KGE of every observed series, the project's pair
// overrides applied.
struct RunScores {
  Json metrics = Json::object();
  std::vector<PairKge> pair_kge;
};
RunScores score_run(const RunJob& job) {
  const ModelLocation& loc = job.location;
  // The default pair's score and the pairs' scores read the model once
  // between them, and not again when the pre-run checks read it and its
  // files are unchanged (they may have been written moments before the run,
  // which the cache of reads does not keep).
  model_text::OneReadScope one_read(job.model_reads);
  results::PairOverrides overrides;
  try {
    overrides = results::load_pair_overrides_in(job.record_dir);
  } catch (...) {
    // Unreadable pair choices score the run with the model's own pairs.
  }
  RunScores out;
  // The model's scoring facts (weights, periods) as the results views read
  // them: from the files it reaches inside the whole project, which may lie
  // beside its own folder.
  std::optional<results::ScoringContext> context;
  try {
    context = results::ScoringContext::read(loc.model_dir, loc.require_stem(), loc.workspace);
  } catch (...) {
    // Unreadable facts: the run is scored with the model folder's own.
  }
  if (auto score = results::score_run_hydrographs(loc.output_dir, loc.model_dir, loc.require_stem(), overrides,
                                                  std::nullopt, context ? &*context : nullptr))
    out.metrics = results::metrics_map(*score);
  try {
    for (const auto& pair : results::performance_report(loc, overrides, std::nullopt).pairs) {
      if (pair.simulated_column.empty()) continue;
      PairKge k{pair.pair_id, pair.subbasin_id, std::nullopt};
      for (const auto& m : pair.metrics)
        if (m.name == "KGE") k.kge = m.value;
      out.pair_kge.push_back(std::move(k));
    }
  } catch (...) {
    // A run whose series cannot be paired keeps its stored scores alone.
  }
  return out;
}

// Marks the regular files of the output folder as final at their present
// stamps, for the caches of reads.
void mark_output_finished(const fs::path& output_dir) {
  std::error_code ec;
  const fs::path dir = results_folder(output_dir);
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    if (auto stamp = files::file_stamp(it->path())) files::finished_files().mark(it->path(), *stamp);
  }
}

// A run that did not succeed gives the output folder back to the run
// before it, once its own end has been read from its files; a first run
// leaves nothing there to be read as results.
void keep_earlier_output(const RunJob& job, const Prepared& prepared) {
  try {
    if (prepared.moved > 0)
      restore_previous_output(job.location.output_dir);
    else if (!prepared.move_failed)
      set_aside_unsuccessful_output(job.location.output_dir);
  } catch (const std::exception& e) {
    logger()->warn("Could not restore the previous output of project {}: {}", job.location.project_id, e.what());
  }
}

// On the pool for blocking work: the final record, then the run log (the
// run's lines are read from memory while it lingers there, so the record
// need not wait for the log's write).
void finish_run(ExecutionService& svc, const RunJob& job, const RavenEnd& end, const Prepared& prepared,
                OutputCheck& check, RunJobTimings& timings) {
  const std::string& id = job.execution_id;
  struct LogAtEnd {
    ExecutionService& svc;
    const std::string& id;
    RunJobTimings& timings;
    const RunJob& job;
    ~LogAtEnd() {
      timings.final_record = std::chrono::steady_clock::now();
      svc.write_run_log(id);
      job.marks->mark(RunMark::LogWritten);
    }
  } log_at_end{svc, id, timings, job};
  if (end.runner_error) {
    check.settle();
    keep_earlier_output(job, prepared);
    return svc.fail_run(id, *end.runner_error);
  }
  const RavenRunOutcome& outcome = *end.outcome;
  if (!outcome.cancelled && outcome.success) {
    const ModelLocation& loc = job.location;
    auto problem = check.result();
    job.marks->mark(RunMark::OutputChecked);
    if (!problem) {
      clear_run_in_progress(loc.output_dir);
      // Raven has exited: the files it left are final, so the reads of the
      // scoring are kept for the answers built after it.
      mark_output_finished(loc.output_dir);
      RunScores scores = score_run(job);
      job.marks->mark(RunMark::Scored);
      // The answers the results page asks for first are built from those
      // reads on threads of their own, started once the scoring is done
      // (they would take its CPU) and before anyone can see the run
      // completed (a results request then finds them under way).
      results::warm_run_answers(loc);
      return svc.mark_run_completed(id, outcome.warnings, scores.metrics, std::move(scores.pair_kge));
    }
    keep_earlier_output(job, prepared);
    return svc.mark_run_failed(id, *problem, outcome.warnings);
  }
  check.settle();
  keep_earlier_output(job, prepared);
  if (outcome.cancelled) return svc.mark_run_cancelled(id, "Cancelled \u2014 Raven was stopped");
  svc.mark_run_failed(id, failure_message_or_default(outcome.error), outcome.warnings);
}

// The part of the job that holds the project's lock and a run slot.
asio::awaitable<void> run_with_lock_and_slot(std::shared_ptr<ExecutionService> svc, const RunJob& job,
                                             RunJobTimings& timings) {
  auto lock = svc->project_lock(job.location.project_id);
  auto lock_task = lock->lock(job.cancel);
  const bool locked = co_await std::move(lock_task);
  if (!locked) {
    svc->mark_run_cancelled(job.execution_id, k_cancelled_before_start);
    co_return;
  }
  ProjectUnlock unlock{lock};

  auto slot_task = acquire_run_slot(svc->gate(), job.cancel);
  std::optional<RunSlot> slot = co_await std::move(slot_task);
  if (!slot || job.cancel->is_cancelled()) {
    svc->mark_run_cancelled(job.execution_id, k_cancelled_before_start);
    co_return;
  }

  // The run's folders are prepared on the pool in the task that starts
  // Raven, unless the preparation finds a problem.
  Prepared prepared;
  OutputCheck check(job, prepared);
  auto raven_task = run_raven(svc, job, timings, check, [&] {
    try {
      prepared = prepare_run(*svc, job);
      job.marks->mark(RunMark::Prepared);
    } catch (const std::exception& e) {
      // Ends the run as a problem of its preparation (never as Raven's).
      prepared.problem = e.what();
    }
    return !prepared.problem;
  });
  RavenEnd end = co_await std::move(raven_task);
  job.marks->mark(RunMark::OutputDrained);
  if (prepared.problem) {
    // Nothing was touched: the output folder still holds the last results.
    svc->fail_run(job.execution_id, *prepared.problem);
    timings.final_record = std::chrono::steady_clock::now();
    co_return;
  }

  auto finish_task = rt::on_blocking([&] {
    job.marks->mark(RunMark::FinishStarted);
    finish_run(*svc, job, end, prepared, check, timings);
    drop_put_aside_output(job.location.output_dir);
  });
  co_await std::move(finish_task);
}

// The project's own status follows its last run.
void save_project_status(ExecutionService& svc, const RunJob& job) {
  std::string status;
  if (auto run = svc.live_run(job.execution_id)) {
    std::lock_guard g(run->mu);
    if (!is_active_status(run->record.status)) status = execution_status_name(run->record.status);
  }
  if (status.empty()) return;
  try {
    project_store::set_project_status(*svc.projects(), job.location.project_id, status);
  } catch (const std::exception&) {
    logger()->warn("Could not save the run status for project {}: {}", job.location.project_id,
                   to_api_error(std::current_exception()).text());
  }
}

}  // namespace

namespace {

// The regular files of a folder, markers of our own left out.
std::vector<fs::path> run_files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (fs::directory_iterator it(dir); it != fs::directory_iterator(); ++it) {
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const auto name = it->path().filename();
    if (name == k_run_in_progress_marker || name == results::k_unsuccessful_run_marker) continue;
    // A marker still under its temporary name (a crash before its rename).
    if (files::temporary_writer(name.string())) continue;
    out.push_back(it->path());
  }
  return out;
}

void remove_tree_or_throw(const fs::path& dir, const char* what) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir, ec)) && !files::remove_tree(dir))
    throw fs::filesystem_error(what, dir, std::make_error_code(std::errc::io_error));
}

// What the marker of a run under way says: its id and how many files it moved.
struct RunMarker {
  std::string execution_id;
  std::size_t moved = 0;
};

// `execution_id`: the run the start-up asks about. A marker that a power
// cut left empty (it is written without a sync: see PreviousOutputMove) is
// that run's, as a project runs one run at a time; the files in .previous
// beside it are the ones it moved.
std::optional<RunMarker> read_run_marker(const fs::path& output_dir, const std::string& execution_id) {
  auto text = files::try_read_file(output_dir / ".previous" / k_run_in_progress_marker);
  if (!text) return std::nullopt;
  if (text->empty()) return RunMarker{execution_id, run_files_in(output_dir / ".previous").size()};
  RunMarker m;
  const auto nl = text->find('\n');
  m.execution_id = text->substr(0, nl);
  if (nl != std::string::npos) {
    try {
      m.moved = static_cast<std::size_t>(std::stoull(text->substr(nl + 1)));
    } catch (...) {
      m.moved = 1;  // unreadable: assume files were moved, so they come back
    }
  }
  return m;
}

// In .previous-swap once the run's own files are all in it (the first half
// of a restore).
constexpr const char* k_swap_done_marker = ".run-files-moved";

// Where an older .previous waits for its removal.
constexpr const char* k_put_aside_folder = ".previous-old";

}  // namespace

std::size_t move_previous_output(const fs::path& output_dir) { return move_previous_output(output_dir, std::string()); }

std::size_t move_previous_output(const fs::path& output_dir, const std::string& execution_id) {
  PreviousOutputMove move(output_dir, execution_id);
  const std::size_t moved = move.finish();
  drop_put_aside_output(output_dir);
  return moved;
}

PreviousOutputMove::PreviousOutputMove(const fs::path& output_dir, const std::string& execution_id)
    : prev_(output_dir / ".previous") {
  std::error_code ec;
  if (!fs::is_directory(output_dir, ec)) {
    if (execution_id.empty()) return;
    fs::create_directories(output_dir);
  }
  for (fs::directory_iterator it(output_dir); it != fs::directory_iterator(); ++it) {
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) files_.push_back(it->path());
  }
  // An older .previous that goes is put aside whole, to be removed once the
  // run no longer waits (drop_put_aside_output); one a crash left there
  // goes now.
  auto put_aside = [&] {
    const fs::path aside = output_dir / k_put_aside_folder;
    remove_tree_or_throw(aside, "cannot remove .previous-old");
    if (fs::exists(fs::symlink_status(prev_, ec))) fs::rename(prev_, aside);
  };
  if (files_.empty()) {
    if (execution_id.empty()) return;
    // Nothing to keep: the files of an unsuccessful run set aside earlier go,
    // an older .previous of a successful run stays as it is.
    if (fs::exists(prev_ / results::k_unsuccessful_run_marker, ec)) put_aside();
  } else {
    put_aside();
  }
  fs::create_directories(prev_);
  // The marker is in place before any file moves (under a temporary name
  // until then), and the journal keeps its name before the moves that follow
  // it. Its bytes are not synced: the run waits for no disk here, and a
  // marker a power cut left empty still tells the start-up that the run's
  // files moved (read_run_marker).
  if (!execution_id.empty())
    marker_.emplace(prev_ / k_run_in_progress_marker, execution_id + "\n" + std::to_string(files_.size()) + "\n",
                    std::nullopt, files::WriteSync::Scratch);
}

PreviousOutputMove::~PreviousOutputMove() = default;

std::size_t PreviousOutputMove::finish() {
  if (marker_) marker_->commit();
  for (const auto& f : files_) fs::rename(f, prev_ / f.filename());
  return files_.size();
}

void drop_put_aside_output(const fs::path& output_dir) {
  std::error_code ec;
  const fs::path aside = output_dir / k_put_aside_folder;
  if (fs::exists(fs::symlink_status(aside, ec)) && !files::remove_tree(aside))
    logger()->warn("Could not remove {}", aside.string());
}

std::size_t restore_previous_output(const fs::path& output_dir) {
  std::error_code ec;
  const fs::path prev = output_dir / ".previous";
  // The run's own files go to a folder of their own first, so that no name
  // of one run meets the same name of the other.
  const fs::path aside = output_dir / ".previous-swap";
  const bool swap_started = fs::is_directory(fs::symlink_status(aside, ec));
  const bool run_files_moved = swap_started && fs::exists(aside / k_swap_done_marker, ec);
  if (!fs::is_directory(fs::symlink_status(prev, ec))) {
    // A crash between the removal of .previous and the last rename.
    if (!run_files_moved) return 0;
    fs::rename(aside, prev);
    files::write_file_atomically(prev / results::k_unsuccessful_run_marker, "");
    fs::remove(prev / k_swap_done_marker, ec);
    return 0;
  }
  const std::vector<fs::path> earlier = run_files_in(prev);
  if (earlier.empty() && !run_files_moved) {
    fs::remove(prev / k_run_in_progress_marker, ec);
    return 0;
  }
  if (!run_files_moved) {
    if (!swap_started) fs::create_directory(aside);
    for (const auto& f : run_files_in(output_dir)) fs::rename(f, aside / f.filename());
    files::write_file_atomically(aside / k_swap_done_marker, "");
  }
  for (const auto& f : earlier) fs::rename(f, output_dir / f.filename());
  remove_tree_or_throw(prev, "cannot remove .previous");
  fs::rename(aside, prev);
  files::write_file_atomically(prev / results::k_unsuccessful_run_marker, "");
  fs::remove(prev / k_swap_done_marker, ec);
  return earlier.size();
}

std::size_t set_aside_unsuccessful_output(const fs::path& output_dir) {
  std::error_code ec;
  if (!fs::is_directory(output_dir, ec)) return 0;
  const fs::path prev = output_dir / ".previous";
  const fs::path fresh = output_dir / ".previous-new";
  remove_tree_or_throw(fresh, "cannot remove .previous-new");
  fs::create_directory(fresh);
  const auto own = run_files_in(output_dir);
  for (const auto& f : own) fs::rename(f, fresh / f.filename());
  files::write_file_atomically(fresh / results::k_unsuccessful_run_marker, "");
  remove_tree_or_throw(prev, "cannot remove .previous");
  fs::rename(fresh, prev);
  return own.size();
}

void clear_run_in_progress(const fs::path& output_dir) {
  std::error_code ec;
  const fs::path prev = output_dir / ".previous";
  fs::remove(prev / k_run_in_progress_marker, ec);
  if (fs::is_empty(prev, ec) && !ec) fs::remove(prev, ec);
}

bool recover_interrupted_output(const fs::path& output_dir, const std::string& execution_id) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(output_dir / ".previous-swap", ec))) {
    // A restore that a crash cut short is finished first.
    restore_previous_output(output_dir);
    return true;
  }
  auto marker = read_run_marker(output_dir, execution_id);
  if (!marker || marker->execution_id != execution_id) return false;
  if (marker->moved > 0)
    restore_previous_output(output_dir);
  else
    set_aside_unsuccessful_output(output_dir);
  return true;
}

std::vector<ParameterSnapshot> snapshot_parameters(const ModelLocation& location) {
  std::vector<ParameterSnapshot> out;
  try {
    auto file = location.stem ? rvp_params::find_rvp_file(location.model_dir, std::string_view(*location.stem))
                              : rvp_params::find_rvp_file(location.model_dir);
    if (!file) return out;
    rvp_params::RvpDocument doc = rvp_params::load_rvp_document(*file);
    for (const auto& p : rvp_params::parse_rvp_parameters(doc.lines)) {
      // A parameter's value: per class where it has classes, else its first
      // value that is not Raven's blank marker (else its first value).
      const rvp_params::RvpCell* first = nullptr;
      const rvp_params::RvpCell* first_real = nullptr;
      bool has_classes = false;
      for (const auto& c : p.cells) {
        if (!c.numeric()) continue;
        if (!first) first = &c;
        if (!first_real && !rvp_params::is_rvp_blank_value(*c.value)) first_real = &c;
        if (!c.class_name) continue;
        has_classes = true;
        if (std::isfinite(*c.value)) out.push_back({p.name + "::" + *c.class_name, p.name, *c.class_name, *c.value});
      }
      if (!first || has_classes) continue;
      double current = first_real ? *first_real->value : *first->value;
      if (std::isfinite(current)) out.push_back({p.name, p.name, std::nullopt, current});
    }
  } catch (...) {
    return {};
  }
  return out;
}

asio::awaitable<void> run_execution(std::shared_ptr<ExecutionService> svc, RunJob job) {
  RunJobTimings timings;
  job.marks->mark(RunMark::JobStarted);
  auto locked_part = run_with_lock_and_slot(svc, job, timings);
  co_await std::move(locked_part);
  auto status_task = rt::on_blocking([&] { save_project_status(*svc, job); });
  co_await std::move(status_task);
  job.marks->mark(RunMark::JobEnded);
  if (svc->on_job_timings) svc->on_job_timings(job.execution_id, timings);
}

void start_execution_job(std::shared_ptr<ExecutionService> service, RunJob job) {
  auto strand = asio::make_strand(rt::io());
  asio::co_spawn(
      strand,
      [service, job = std::move(job),
       running = std::make_shared<TaskCount::Held>(service->jobs.hold())]() -> asio::awaitable<void> {
        try {
          auto run = run_execution(service, job);
          co_await std::move(run);
        } catch (const std::exception& e) {
          logger()->error("run {} failed: {}", job.execution_id, e.what());
          service->fail_run(job.execution_id, e.what());
        }
        running->release();
        // A finished run stays readable from memory for a while.
        asio::steady_timer linger(co_await asio::this_coro::executor, service->linger);
        boost::system::error_code ec;
        co_await linger.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        service->remove_live_run(job.execution_id);
      },
      asio::detached);
}

}  // namespace qm::execution
