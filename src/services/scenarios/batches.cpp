// Batches: the start with its checks, cancellation, the supervisor that
// admits jobs first come first served through `max_concurrent` slots, and
// the job that runs one scenario through Raven on its own copy of the model.
// Jobs take no slot of the run gate; only its time limit applies to them.
#include <algorithm>
#include <deque>
#include <system_error>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include "services/execution/wait.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/run_copy.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/edits.hpp"
#include "services/settings.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

auto batches_logger() { return log::get("quillmoor_lib::services::scenarios"); }

using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The batch's slots. Tickets are taken by the supervisor in job order, so
// the permits go out in that order whatever order the job tasks run in.
class SlotQueue {
 public:
  struct Ticket {
    explicit Ticket(asio::any_io_executor ex) : wake(ex, 1) {}
    WakeChannel wake;
    bool granted = false;  // under the queue's mutex
  };

  SlotQueue(asio::any_io_executor ex, std::size_t permits) : ex_(std::move(ex)), free_(permits) {}

  std::shared_ptr<Ticket> enqueue() {
    auto t = std::make_shared<Ticket>(ex_);
    std::lock_guard lock(mu_);
    if (free_ > 0 && queue_.empty()) {
      --free_;
      t->granted = true;
      t->wake.try_send(boost::system::error_code{});
    } else {
      queue_.push_back(t);
    }
    return t;
  }

  // True with a permit held; false when the batch was cancelled first.
  asio::awaitable<bool> wait(std::shared_ptr<Ticket> t, std::shared_ptr<CancelHandle> cancel) {
    boost::system::error_code ec;
    co_await (t->wake.async_receive(asio::redirect_error(asio::use_awaitable, ec)) || cancel->wait());
    std::lock_guard lock(mu_);
    if (!t->granted)
      for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (*it == t) {
          queue_.erase(it);
          break;
        }
    co_return t->granted;
  }

  void release() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      ++free_;
      return;
    }
    auto next = queue_.front();
    queue_.pop_front();
    next->granted = true;
    next->wake.try_send(boost::system::error_code{});
  }

 private:
  asio::any_io_executor ex_;
  std::mutex mu_;
  std::size_t free_;
  std::deque<std::shared_ptr<Ticket>> queue_;
};

using files::path_text;

// What the job has made ready before Raven starts.
struct PreparedJob {
  Scenario scenario;
  fs::path model_dir;  // the project's
  fs::path copy_dir;
  fs::path output_dir;  // Raven's, inside the run folder
  std::string summary;
};

PreparedJob prepare_job(const ScenarioService& svc, const std::string& scenario_id, const std::string& project_id,
                        const fs::path& run_dir) {
  PreparedJob p;
  p.scenario = svc.load_scenario(scenario_id);
  project_store::Project project = project_store::load_project(svc.projects(), project_id);
  p.model_dir = project_store::project_model_dir(svc.projects(), project_id);
  std::tie(p.copy_dir, p.output_dir) = prepare_run_folder(p.model_dir, run_dir, RunCopyOptions{.link_inputs = true});
  const std::optional<fs::path> files_dir = svc.scenario_files_dir(p.scenario);
  std::optional<std::string_view> primary;
  if (project.primary_rvi) primary = *project.primary_rvi;
  p.summary = scenarios::apply_scenario_changes(p.copy_dir, primary, p.scenario.scenario_type, p.scenario.parameters,
                                                files_dir);
  {
    auto hold = svc.lock_scenario(scenario_id);
    Scenario stored = svc.load_scenario(scenario_id);
    stored.status = "running";
    svc.save_scenario(stored);
  }
  p.scenario.status = "running";
  return p;
}

// Moves a file of the run folder (which goes when the job ends) to `to`: a
// rename, or a copy where the two lie on different file systems.
void move_run_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw ApiError::io(ec);
}

void move_regular_files(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) throw ApiError::io(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw ApiError::io(ec);
    std::error_code kind;
    if (!it->is_regular_file(kind) || kind) continue;
    move_run_file(it->path(), to / it->path().filename());
  }
}

// Keeps the run copy's changed file `rel` at `dest`. A model file keeps the
// model's own names: a file name that the run copy made absolute is written
// as the project's file names it (../shared/forcing.rvt).
void keep_changed_file(const PreparedJob& p, const fs::path& rel, const fs::path& dest) {
  if (is_run_copy_model_file(rel.filename())) {
    auto original = files::try_read_file(p.model_dir / rel);
    auto bytes = original ? files::try_read_file(p.copy_dir / rel) : std::nullopt;
    if (original && bytes) {
      files::write_file_atomically(dest, run_copy_names_restored(*bytes, *original, p.model_dir));
      return;
    }
  }
  move_run_file(p.copy_dir / rel, dest);
}

// Puts the new output in place of the old one. It is built in a sibling
// folder and swapped in by renames, so a failure leaves the last complete
// output as it was. Raven's files and the model files the scenario changed
// (compared with the project's once) move there from the run folder.
std::vector<std::string> keep_output(const PreparedJob& p, const fs::path& output, const std::string& job_id) {
  const fs::path fresh = output.parent_path() / ("output.new-" + job_id);
  const fs::path old = output.parent_path() / ("output.old-" + job_id);
  files::remove_tree(fresh);
  std::vector<std::string> inputs;
  try {
    std::error_code ec;
    fs::create_directories(fresh, ec);
    if (ec) throw ApiError::io(ec);
    move_regular_files(p.output_dir, fresh);
    for (const auto& rel : scenarios::changed_model_files(p.model_dir, p.copy_dir)) {
      const fs::path dest = fresh / "inputs" / rel;
      fs::create_directories(dest.parent_path(), ec);
      if (ec) throw ApiError::io(ec);
      keep_changed_file(p, rel, dest);
      std::string text = text::to_valid_utf8(rel.string());
      std::replace(text.begin(), text.end(), '\\', '/');
      inputs.push_back(std::move(text));
    }
    const bool had_output = fs::exists(fs::symlink_status(output, ec));
    if (had_output) {
      files::remove_tree(old);
      fs::rename(output, old, ec);
      if (ec) throw ApiError::io(ec);
    }
    fs::rename(fresh, output, ec);
    if (ec) {
      std::error_code back;
      if (had_output) fs::rename(old, output, back);
      throw ApiError::io(ec);
    }
    if (had_output) files::remove_tree(old);
  } catch (...) {
    files::remove_tree(fresh);
    throw;
  }
  return inputs;
}

// Steps after Raven's end: the verdict written into the scenario as stored
// now (an edit of its name during the run is kept). Throws the failure.
JobSuccess record_verdict(const ScenarioService& svc, const PreparedJob& p, const RavenRunOutcome& run,
                          const std::string& job_id) {
  auto hold = svc.lock_scenario(p.scenario.id);
  Scenario s = svc.load_scenario(p.scenario.id);
  if (run.cancelled) {
    s.status = s.last_run_status == std::optional<std::string>("complete") ? "complete" : "draft";
    svc.save_scenario(s);
    throw ApiError::internal("Cancelled");
  }
  if (!run.success || run.error) {
    const std::string text = failure_message_or_default(run.error);
    s.last_run_at = now();
    s.status = "failed";
    s.last_run_status = "failed";
    s.last_error = text;
    svc.save_scenario(s);
    throw ApiError::internal(text);
  }
  s.last_run_at = now();
  const fs::path output = svc.scenario_output_dir(s);
  s.last_run_inputs = keep_output(p, output, job_id);
  s.status = "complete";
  s.last_run_status = "complete";
  s.last_output_path = path_text(output);
  s.last_run_summary = p.summary;
  s.last_error.reset();
  svc.save_scenario(s);
  return JobSuccess{p.summary, output};
}

// The end of every job that did not succeed: a failure marks the scenario
// failed; a cancelled one gets back the status it had before the run.
void settle_failed_job(const ScenarioService& svc, const std::string& scenario_id, const std::string& text,
                       bool cancelled) {
  try {
    auto hold = svc.lock_scenario(scenario_id);
    Scenario s = svc.load_scenario(scenario_id);
    if (cancelled) {
      if (s.status != "running") return;
      s.status = s.last_run_status == std::optional<std::string>("complete") ? "complete" : "draft";
    } else {
      s.status = "failed";
      s.last_run_status = "failed";
      s.last_run_at = now();
      s.last_error = text;
    }
    svc.save_scenario(s);
  } catch (const std::exception&) {
    // The scenario is gone or unreadable: nothing to record in it.
  }
}

ApiError as_api_error(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const ApiError& a) {
    return a;
  } catch (const std::exception& x) {
    return ApiError::internal(std::string("Internal error: ") + x.what());
  } catch (...) {
    return ApiError::internal("Internal error: the job ended abnormally");
  }
}

asio::awaitable<void> batch_job_task(std::shared_ptr<ScenarioService> service, std::shared_ptr<LiveBatch> batch,
                                     std::shared_ptr<SlotQueue> slots, std::shared_ptr<SlotQueue::Ticket> ticket,
                                     std::string job_id, std::string project_id, std::string raven, std::string stem) {
  const bool admitted = co_await slots->wait(ticket, batch->cancel);
  if (admitted && !batch->cancel->is_cancelled()) {
    struct Release {
      SlotQueue& q;
      ~Release() { q.release(); }
    } release{*slots};
    auto job = run_batch_job(service, batch, job_id, project_id, raven, stem);
    co_await std::move(job);
    co_return;
  }
  if (admitted) slots->release();
  auto mark = rt::on_blocking([&] { service->mark_job_cancelled(*batch, job_id); });
  co_await std::move(mark);
}

}  // namespace

// ---------------------------------------------------------------------------
// The job.

asio::awaitable<void> run_batch_job(std::shared_ptr<ScenarioService> service, std::shared_ptr<LiveBatch> batch,
                                    std::string job_id, std::string project_id, std::string raven_executable,
                                    std::string model_stem) {
  std::string scenario_id, batch_id;
  {
    std::lock_guard lock(batch->mu);
    for (const auto& j : batch->state.jobs)
      if (j.job_id == job_id) {
        scenario_id = j.scenario_id;
        break;
      }
    batch_id = batch->state.batch_id;
  }
  const fs::path run_dir = project_store::run_folder_path(service->projects(), project_id, batch_id + "/" + job_id);
  auto mark = rt::on_blocking([&] { service->mark_job_running(*batch, job_id, run_dir); });
  co_await std::move(mark);

  std::optional<JobSuccess> success;
  std::exception_ptr failure;
  try {
    auto prepare = rt::on_blocking([&] { return prepare_job(*service, scenario_id, project_id, run_dir); });
    PreparedJob prepared = co_await std::move(prepare);
    const std::uint64_t limit = execution::global_run_gate()->run_time_limit_secs.load();
    std::optional<std::uint64_t> time_limit;
    if (limit > 0) time_limit = limit;
    auto raven = run_raven_child(raven_executable, prepared.copy_dir, model_stem, prepared.output_dir, batch->cancel,
                                 time_limit, nullptr);
    RavenRunOutcome run = co_await std::move(raven);
    auto verdict = rt::on_blocking([&] { return record_verdict(*service, prepared, run, job_id); });
    success = co_await std::move(verdict);
  } catch (...) {
    failure = std::current_exception();
  }

  // The job's end is recorded first; its run folder goes after, before the
  // batch can end.
  auto finish = rt::on_blocking([&] {
    struct RemoveRunFolder {
      const fs::path& dir;
      ~RemoveRunFolder() { files::remove_tree(dir); }
    } remove_after{run_dir};
    if (success) {
      service->finish_job(*batch, job_id, *success, *batch->cancel);
    } else {
      ApiError error = as_api_error(failure);
      settle_failed_job(*service, scenario_id, error.text(), batch->cancel->is_cancelled());
      service->finish_job(*batch, job_id, error, *batch->cancel);
    }
  });
  co_await std::move(finish);
}

// ---------------------------------------------------------------------------
// The supervisor.

asio::awaitable<void> supervise_batch(std::string raven_executable, std::string model_stem, std::string batch_id,
                                      std::shared_ptr<ScenarioService> service, std::shared_ptr<LiveBatch> batch) {
  std::vector<std::string> job_ids;
  std::string project_id;
  std::size_t permits = 1;
  {
    std::lock_guard lock(batch->mu);
    for (const auto& j : batch->state.jobs) job_ids.push_back(j.job_id);
    project_id = batch->state.project_id;
    permits = static_cast<std::size_t>(std::max<std::uint64_t>(1, batch->state.max_concurrent));
  }
  auto ex = co_await asio::this_coro::executor;
  auto slots = std::make_shared<SlotQueue>(ex, permits);
  WakeChannel done(ex, job_ids.size() + 1);
  for (const auto& job_id : job_ids) {
    auto ticket = slots->enqueue();
    asio::co_spawn(asio::make_strand(rt::io()),
                   batch_job_task(service, batch, slots, ticket, job_id, project_id, raven_executable, model_stem),
                   [&done, service, batch, job_id](std::exception_ptr e) {
                     if (e) {
                       // A task that ended abnormally still ends its job.
                       ApiError error = as_api_error(e);
                       batches_logger()->error("batch job {} ended abnormally: {}", job_id, error.text());
                       try {
                         service->finish_job(*batch, job_id, error, CancelHandle{});
                       } catch (...) {
                         // Logged above; a job whose end cannot be recorded either stays as its record last said.
                       }
                     }
                     done.try_send(boost::system::error_code{});
                   });
  }
  for (std::size_t i = 0; i < job_ids.size(); ++i) {
    boost::system::error_code ec;
    co_await done.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }

  Batch copy;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(batch->mu);
    Batch& b = batch->state;
    b.end_time = now();
    const std::size_t complete = batch_job_counts(b).completed;
    if (batch->cancel->is_cancelled())
      b.status = "cancelled";
    else if (complete == b.jobs.size())
      b.status = "complete";
    else if (complete > 0)
      b.status = "complete_with_errors";
    else
      b.status = "failed";
    version = ++batch->version;
    copy = b;
  }
  auto save = rt::on_blocking([&] { service->save_batch(copy, version); });
  co_await std::move(save);
  service->batches.remove(batch_id);
}

// ---------------------------------------------------------------------------
// Start and cancel.

Batch start_batch(const std::shared_ptr<ScenarioService>& service, const SettingsStore& settings,
                  const BatchCreate& request) {
  if (request.scenario_ids.empty()) throw ApiError::bad_request("Select at least one scenario.");
  std::vector<Scenario> scenarios;
  for (const auto& id : request.scenario_ids) scenarios.push_back(service->load_scenario(id));
  const std::string project_id = scenarios.front().base_project_id;
  for (const auto& s : scenarios)
    if (s.base_project_id != project_id)
      throw ApiError::bad_request("All scenarios in a batch must belong to the same project.");
  auto raven = resolve_raven_executable(settings);
  if (!raven) throw ApiError::bad_request("Raven executable not found. Set its path in Settings.");
  const std::string raven_text = raven->string();
  if (auto problem = validate_raven_executable(raven_text))
    throw ApiError::bad_request(*problem + ". Set the Raven path in Settings.");
  const std::string stem = project_store::project_model_stem(service->projects(), project_id);
  execution::refresh_run_gate_limits(settings);

  Batch b;
  b.batch_id = new_uuid_v4();
  b.project_id = project_id;
  const std::string name(text::trim_white_space(request.name));
  b.name = name.empty() ? "Batch " + format_utc(now(), "%Y-%m-%d %H:%M") : name;
  b.description = request.description;
  b.status = "running";
  const std::uint64_t asked = request.max_concurrent.value_or(2);
  b.max_concurrent = asked == 0 ? 1 : std::min<std::uint64_t>(asked, 4);
  b.created_at = now();
  b.start_time = now();
  for (const auto& s : scenarios) {
    BatchJob j;
    j.job_id = new_uuid_v4();
    j.scenario_id = s.id;
    j.scenario_name = s.name;
    j.project_id = project_id;
    j.status = "pending";
    b.jobs.push_back(std::move(j));
  }
  service->save_batch(b, 0);

  auto live = std::make_shared<LiveBatch>();
  live->state = b;  // the answer is the batch as started, before any job runs
  service->batches.insert(b.batch_id, live);
  auto held = std::make_shared<TaskCount::Held>(service->batch_tasks.hold());
  asio::co_spawn(
      asio::make_strand(rt::io()),
      [raven_text, stem, id = b.batch_id, service, live, held]() -> asio::awaitable<void> {
        try {
          auto run = supervise_batch(raven_text, stem, id, service, live);
          co_await std::move(run);
        } catch (const std::exception& e) {
          batches_logger()->error("batch {} supervisor failed: {}", id, e.what());
          service->batches.remove(id);
        }
        held->release();
      },
      asio::detached);
  return b;
}

BatchCancelling ScenarioService::cancel_batch(const std::string& batch_id) {
  auto live = batches.get(batch_id);
  if (!live) throw ApiError::not_found("Batch " + batch_id + " not found or not running");
  (*live)->cancel->cancel();
  return {batch_id};
}

bool ScenarioService::scenario_in_live_batch(const std::string& scenario_id) const {
  for (const auto& live : batches.values()) {
    std::lock_guard lock(live->mu);
    for (const auto& j : live->state.jobs)
      if (j.scenario_id == scenario_id && (j.status == "pending" || j.status == "running")) return true;
  }
  return false;
}

void ScenarioService::settle_running_status(Scenario& scenario) const {
  if (scenario.status != "running" || scenario_in_live_batch(scenario.id)) return;
  scenario.status = scenario.last_run_status ? *scenario.last_run_status : "draft";
}

}  // namespace qm::scenarios
