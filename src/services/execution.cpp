/*
 * Runs Raven simulations for projects and keeps a record of each run in memory and in the
 * project's runs.json. A job first takes its project's lock, then a slot of the shared RunGate,
 * moves old output aside, runs Raven and stores the outcome, after which it gives back the slot
 * and then the lock. While a run is live, its record and output lines sit in a LiveRun under that
 * run's own mutex; changes are made there, copied out, and saved or published once the mutex is
 * free. Readers look at the live runs first and fall back to the stored records. The waits for
 * lock and slot rest on Notifier, which needs its ticket taken before the condition is tested.
 */
#include "services/execution.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_map>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/http.hpp"
#include "error.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"
#include "services/settings.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace qm {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

auto logger() { return log::get("quillmoor_lib::services::execution"); }

}  // namespace

// ---------------------------------------------------------------------------
// Notifier

struct Notifier::Waiter {
  // The expiry lies at the end of time, so the wait ends by a cancel and not by the clock.
  explicit Waiter(asio::any_io_executor ex) : timer(ex) { timer.expires_at(asio::steady_timer::time_point::max()); }
  asio::steady_timer timer;
};

// Callers take the ticket before they test their condition. If a notify comes between test and
// wait, the ticket is stale and wait returns at once: with ticket 7, a notify makes the generation
// 8 and wait(7) does not sleep.
std::uint64_t Notifier::ticket() const {
  std::lock_guard lock(mu_);
  return generation_;
}

// May return without the awaited condition being true, so callers loop and test again.
asio::awaitable<void> Notifier::wait(std::uint64_t ticket) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    // The generation check and the registration share one lock with notify_all. A notify therefore
    // either shows up as a changed generation or finds this waiter in the list.
    std::lock_guard lock(mu_);
    if (generation_ != ticket) co_return;
    waiters_.push_back(waiter);
  }
  boost::system::error_code ec;
  // The cancel arrives as an error code instead of an exception, so the clean-up below still runs.
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mu_);
  // After notify_all the list was already swapped out and this finds nothing. It matters when the
  // wait was ended from elsewhere, such as by the losing side of an `||`, where the entry would
  // otherwise stay behind.
  std::erase(waiters_, waiter);
}

void Notifier::notify_all() {
  std::vector<std::shared_ptr<Waiter>> wake;
  {
    // Raising the generation and taking the list must happen together, or a task could register
    // with the old ticket and be missed by this round.
    std::lock_guard lock(mu_);
    ++generation_;
    wake.swap(waiters_);
  }
  // A timer must not be touched from two threads at once, so the cancel is posted to the timer's
  // own executor. On a strand this also puts it behind a coroutine that has registered but not yet
  // started its async_wait, so that wake-up is not lost.
  for (auto& w : wake) asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
}

// ---------------------------------------------------------------------------
// RunGate

std::shared_ptr<RunGate> global_run_gate() {
  // One gate for the whole process, built on first use; initialisation of a function-local static
  // is thread-safe.
  static std::shared_ptr<RunGate> gate = std::make_shared<RunGate>();
  return gate;
}

// Falls back to one parallel run and no time limit for whatever is missing or of the wrong type.
// For max_parallel_runs, 40 becomes 16, 0 becomes 1, and -3 or "4" as text leave the default of 1.
void apply_simulation_limits_from(RunGate& gate, const Json& prefs) {
  auto lookup = [&](const char* key) -> const Json* {
    if (!prefs.is_object()) return nullptr;
    auto sim = prefs.find("simulation");
    if (sim == prefs.end() || !sim->is_object()) return nullptr;
    auto v = sim->find(key);
    return v == sim->end() ? nullptr : &*v;
  };
  std::uint64_t limit = 1;
  if (const Json* v = lookup("max_parallel_runs"); v && v->is_number_integer()) {
    // Signed and unsigned integers are read apart, because a negative value read as unsigned would
    // wrap to a huge number and be clamped to 16 instead of staying at 1.
    if (v->is_number_unsigned()) {
      limit = std::clamp<std::uint64_t>(v->get<std::uint64_t>(), 1, 16);
    } else {
      auto i = v->get<std::int64_t>();
      if (i >= 0) limit = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(i), 1, 16);
    }
  }
  gate.max_parallel_runs.exchange(limit);
  // Zero stands for no time limit; run_execution then passes none to the runner.
  std::uint64_t secs = 0;
  if (const Json* v = lookup("run_time_limit_minutes"); v && v->is_number()) {
    double m = v->get<double>();
    if (std::isfinite(m) && m > 0) {
      // Minutes may be fractional: 0.5 gives 30 seconds. A tiny limit such as 0.001 rounds to 0
      // seconds and is raised to 1, since 0 would switch the limit off.
      double s = std::round(m * 60.0);
      if (s < 1) s = 1;
      // The constant is 2^64. Converting a double of that size or more to a 64-bit integer is
      // undefined, so it is capped first.
      secs = s >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(s);
    }
  }
  gate.run_time_limit_secs.exchange(secs);
}

void apply_simulation_limits(RunGate& gate, const SettingsStore& settings) {
  apply_simulation_limits_from(gate, current_preferences(settings));
}

// Applies the current preferences to the shared gate and hands that gate back, so a caller can
// refresh and use it in one step.
std::shared_ptr<RunGate> refresh_run_gate_limits(const SettingsStore& settings) {
  auto gate = global_run_gate();
  apply_simulation_limits(*gate, settings);
  return gate;
}

// The count goes down before the wake-up, so that a woken task already sees the free slot when it
// tests again.
void release_run_slot(RunGate& gate) {
  gate.running.fetch_sub(1);
  gate.slot_freed.notify_all();
}

// Dropping the gate makes a second release do nothing; otherwise the running count would fall
// twice for one slot.
void RunSlot::release() {
  if (gate_) {
    release_run_slot(*gate_);
    gate_.reset();
  }
}

asio::awaitable<std::optional<RunSlot>> acquire_run_slot(std::shared_ptr<RunGate> gate,
                                                         std::shared_ptr<CancelHandle> cancel) {
  // Each round takes a ticket, tries to raise the running count, and sleeps until a slot is freed
  // or the run is cancelled. Limits are read anew each round, so a changed setting counts from the
  // next try.
  for (;;) {
    // Must come before the counters are read: a slot freed after the read then makes the ticket
    // stale and the wait returns at once.
    auto ticket = gate->slot_freed.ticket();
    std::uint64_t r = gate->running.load();
    std::uint64_t m = gate->max_parallel_runs.load();
    if (m == 0) m = 1;
    // The exchange succeeds only if the count is still the one compared with the limit, so two
    // tasks cannot both take the last slot.
    if (r < m && gate->running.compare_exchange_strong(r, r + 1)) co_return RunSlot(gate);
    auto first = co_await (gate->slot_freed.wait(ticket) || cancel->wait());
    // Index 1 means the cancel side of the `||` finished first; the task then leaves without a
    // slot.
    if (first.index() == 1) co_return std::nullopt;
  }
}

// Same ticket, test and wait pattern as acquire_run_slot. The caller owns the lock only when this
// gives true, and must call unlock only then.
asio::awaitable<bool> AsyncLock::lock(std::shared_ptr<CancelHandle> cancel) {
  for (;;) {
    auto ticket = released_.ticket();
    if (try_lock()) co_return true;
    auto first = co_await (released_.wait(ticket) || cancel->wait());
    if (first.index() == 1) co_return false;
  }
}

bool AsyncLock::try_lock() {
  bool expected = false;
  return held_.compare_exchange_strong(expected, true);
}

// The flag is cleared before the wake-up, so a woken task can win try_lock. Waiters compete for
// it; there is no order of arrival.
void AsyncLock::unlock() {
  held_.store(false);
  released_.notify_all();
}

// ---------------------------------------------------------------------------
// Records

const char* execution_status_name(ExecutionStatus s) {
  switch (s) {
    case ExecutionStatus::Pending: return "pending";
    case ExecutionStatus::Queued: return "queued";
    case ExecutionStatus::Running: return "running";
    case ExecutionStatus::Paused: return "paused";
    case ExecutionStatus::Completed: return "completed";
    case ExecutionStatus::Failed: return "failed";
    case ExecutionStatus::Cancelled: return "cancelled";
  }
  // Reached only by a value outside the enum.
  return "failed";
}

// Compares with the output of execution_status_name, so both directions share one spelling. The
// match is exact: "Running" is not recognised. A new status must be added to this list too.
std::optional<ExecutionStatus> parse_execution_status(std::string_view n) {
  for (auto s : {ExecutionStatus::Pending, ExecutionStatus::Queued, ExecutionStatus::Running, ExecutionStatus::Paused,
                 ExecutionStatus::Completed, ExecutionStatus::Failed, ExecutionStatus::Cancelled})
    if (n == execution_status_name(s)) return s;
  return std::nullopt;
}

// Active means not yet ended. The remaining three, completed, failed and cancelled, are final
// states.
bool is_active_status(ExecutionStatus s) {
  return s == ExecutionStatus::Pending || s == ExecutionStatus::Queued || s == ExecutionStatus::Running ||
         s == ExecutionStatus::Paused;
}

namespace {

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json opt_time(const std::optional<Timestamp>& t) { return t ? Json(format_rfc3339(*t)) : Json(nullptr); }

// Accepts only RFC 3339 text; a null also throws, so callers with an optional time test for null
// first.
Timestamp read_time(const Json& v, const char* key) {
  if (!v.is_string()) throw JsonError(std::string("invalid type for `") + key + "`, expected a timestamp");
  auto t = parse_rfc3339(v.get<std::string>());
  if (!t) throw JsonError(std::string("invalid timestamp in `") + key + "`");
  return *t;
}

// Absent and null both mean no text, while a value of another type is an error that rejects the
// whole record.
std::optional<std::string> read_opt_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw JsonError(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

// Unlike read_opt_text, a missing or null field throws.
std::string read_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw JsonError(std::string("missing field `") + key + "`");
  if (!it->is_string()) throw JsonError(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

// The fields a stored record and its status view both open with, in their
// order; `progress` is given as each writes it.
Json record_head_json(const ExecutionRecord& r, Json progress) {
  Json j = Json::object();
  j["execution_id"] = r.execution_id;
  j["project_id"] = r.project_id;
  j["status"] = execution_status_name(r.status);
  j["created_at"] = format_rfc3339(r.created_at);
  j["started_at"] = opt_time(r.started_at);
  j["completed_at"] = opt_time(r.completed_at);
  j["progress"] = std::move(progress);
  j["message"] = opt_text(r.message);
  j["error"] = opt_text(r.error);
  j["phase"] = opt_text(r.phase);
  return j;
}

// Null means no warnings were recorded. The functions that end a run store nothing for an empty
// list, so it comes out as null and not as [].
Json diagnostics_warnings_json(const ExecutionRecord& r) {
  if (!r.diagnostics_warnings) return nullptr;
  Json w = Json::array();
  for (const auto& s : *r.diagnostics_warnings) w.push_back(s);
  return w;
}

// A run that ended in failure with `error`.
void record_failure(ExecutionRecord& r, const std::string& error) {
  // A finished run must not name a process any more, since the stored identity serves to end a
  // Raven that was left running.
  r.raven_process.reset();
  r.status = ExecutionStatus::Failed;
  r.phase = "failed";
  r.completed_at = now();
  r.progress = 1.0;
  r.message = "Raven run failed";
  r.error = error;
}

}  // namespace

Json parameter_snapshot_to_json(const ParameterSnapshot& p) {
  Json j = Json::object();
  j["key"] = p.key;
  j["name"] = p.name;
  j["class_name"] = opt_text(p.class_name);
  j["value"] = p.value;
  return j;
}

// Writes the form that execution_record_from_json reads back, so the two must change together.
Json execution_record_to_json(const ExecutionRecord& r) {
  Json j = record_head_json(r, r.progress);
  j["diagnostics_warnings"] = diagnostics_warnings_json(r);
  // The reader rejects metrics that are not an object, so a null is written as {}.
  j["metrics"] = r.metrics.is_object() ? r.metrics : Json::object();
  Json params = Json::array();
  for (const auto& p : r.parameters) params.push_back(parameter_snapshot_to_json(p));
  j["parameters"] = params;
  // Written only while a process is known; the reader takes a missing entry as none.
  if (r.raven_process) {
    const auto& p = *r.raven_process;
    j["raven_process"] = {{"pid", p.pid}, {"start_time", p.start_time}, {"boot_id", p.boot_id},
                          {"executable", p.executable}};
  }
  return j;
}

namespace {

// The stored Raven process; nothing when absent or not in its stored form
// (it only serves to end a Raven left running, never to read a record).
std::optional<platform::ProcessIdentity> read_raven_process(const Json& v) {
  auto it = v.find("raven_process");
  if (it == v.end() || !it->is_object()) return std::nullopt;
  const Json& o = *it;
  auto pid = o.find("pid"), start = o.find("start_time"), boot = o.find("boot_id"), exe = o.find("executable");
  if (pid == o.end() || !pid->is_number_integer() || start == o.end() || !start->is_number_integer() ||
      boot == o.end() || !boot->is_string() || exe == o.end() || !exe->is_string())
    return std::nullopt;
  // A negative start time would wrap to a large positive number when read as unsigned, so it is
  // refused here.
  if (!start->is_number_unsigned() && start->get<std::int64_t>() < 0) return std::nullopt;
  auto id = pid->get<std::int64_t>();
  // The id must fit an int before the cast below: 4294967297 (2^32 + 1) would typically turn into
  // process 1.
  if (id <= 0 || id > std::numeric_limits<int>::max()) return std::nullopt;
  platform::ProcessIdentity p;
  p.pid = static_cast<int>(id);
  p.start_time = start->get<std::uint64_t>();
  p.boot_id = boot->get<std::string>();
  p.executable = exe->get<std::string>();
  return p;
}

}  // namespace

// Throws JsonError on a missing required field or a wrong type, which makes read_stored_records
// skip that one record. Times other than created_at, texts, warnings, metrics and parameters may
// be absent, and unknown fields are ignored.
ExecutionRecord execution_record_from_json(const Json& v) {
  if (!v.is_object()) throw JsonError("invalid type, expected struct ExecutionRecord");
  ExecutionRecord r;
  r.execution_id = read_text(v, "execution_id");
  r.project_id = read_text(v, "project_id");
  auto status = parse_execution_status(read_text(v, "status"));
  if (!status) throw JsonError("unknown variant in `status`");
  r.status = *status;
  if (!v.contains("created_at")) throw JsonError("missing field `created_at`");
  r.created_at = read_time(v["created_at"], "created_at");
  // Null counts as absent, because the writer stores null for a time that is not set.
  if (v.contains("started_at") && !v["started_at"].is_null()) r.started_at = read_time(v["started_at"], "started_at");
  if (v.contains("completed_at") && !v["completed_at"].is_null())
    r.completed_at = read_time(v["completed_at"], "completed_at");
  auto p = v.find("progress");
  if (p == v.end()) throw JsonError("missing field `progress`");
  if (!p->is_number()) throw JsonError("invalid type for `progress`, expected a number");
  r.progress = p->get<double>();
  r.message = read_opt_text(v, "message");
  r.error = read_opt_text(v, "error");
  r.phase = read_opt_text(v, "phase");
  if (auto w = v.find("diagnostics_warnings"); w != v.end() && !w->is_null()) {
    if (!w->is_array()) throw JsonError("invalid type for `diagnostics_warnings`, expected a sequence");
    std::vector<std::string> list;
    for (const auto& s : *w) {
      if (!s.is_string()) throw JsonError("invalid type in `diagnostics_warnings`, expected a string");
      list.push_back(s.get<std::string>());
    }
    r.diagnostics_warnings = std::move(list);
  }
  // May be absent, but unlike the warnings a null is rejected here, and each value must be a
  // number.
  if (auto m = v.find("metrics"); m != v.end()) {
    if (!m->is_object()) throw JsonError("invalid type for `metrics`, expected a map");
    for (auto it = m->begin(); it != m->end(); ++it)
      if (!it.value().is_number()) throw JsonError("invalid type in `metrics`, expected a number");
    r.metrics = *m;
  }
  if (auto ps = v.find("parameters"); ps != v.end()) {
    if (!ps->is_array()) throw JsonError("invalid type for `parameters`, expected a sequence");
    for (const auto& e : *ps) {
      if (!e.is_object()) throw JsonError("invalid type in `parameters`, expected struct ParameterSnapshot");
      ParameterSnapshot s;
      s.key = read_text(e, "key");
      s.name = read_text(e, "name");
      s.class_name = read_opt_text(e, "class_name");
      auto val = e.find("value");
      if (val == e.end() || !val->is_number()) throw JsonError("invalid `value` in a parameter");
      s.value = val->get<double>();
      r.parameters.push_back(std::move(s));
    }
  }
  // Does not reject the record: a malformed process entry simply reads as none.
  r.raven_process = read_raven_process(v);
  return r;
}

// ---------------------------------------------------------------------------
// The service

ExecutionService::ExecutionService(std::shared_ptr<ProjectStore> projects)
    : projects_(std::move(projects)), gate_(global_run_gate()) {}

std::shared_ptr<ExecutionService> new_execution_service(std::shared_ptr<ProjectStore> projects) {
  return std::make_shared<ExecutionService>(std::move(projects));
}

// Only signals the jobs and returns; each job notices the cancel itself and then marks its own
// record.
void ExecutionService::cancel_all_jobs() {
  for (const auto& run : live_.values())
    if (run->cancel_handle) run->cancel_handle->cancel();
}

// Finished runs stay in the live map for a while, so being listed there is not enough and the
// status is tested as well.
bool ExecutionService::project_has_active_run(const std::string& project_id) const {
  for (const auto& run : live_.values()) {
    std::lock_guard lock(run->mu);
    if (run->record.project_id == project_id && is_active_status(run->record.status)) return true;
  }
  return false;
}

// --- store ---

namespace {

// Sort key of a stored record (raw JSON): its created_at, or the oldest
// time for a record that cannot be read.
Timestamp stored_created_at(const Json& v) {
  if (v.is_object()) {
    auto it = v.find("created_at");
    if (it != v.end() && it->is_string())
      if (auto t = parse_rfc3339(it->get<std::string>())) return *t;
  }
  // Sorted newest first, such records land at the end and are the first to be cut off by the limit
  // on stored runs.
  return Timestamp::min();
}

}  // namespace

// Puts the record into its project's runs.json, replacing an earlier entry with the same id. A
// failure is only logged, so a run goes on even when its history cannot be written.
void ExecutionService::save_execution_record(const ExecutionRecord& record) {
  // Held over the whole read, change and write. Two runs saving at once would otherwise both start
  // from the same list, and the later write would drop the other's record.
  std::lock_guard lock(runs_file_lock_);
  try {
    fs::path dir = project_data_dir(*projects_, record.project_id);
    fs::path file = dir / "runs.json";
    Json list = Json::array();
    // With no file yet, the list stays empty and this record becomes the first entry.
    if (auto text = files::try_read_file(file)) {
      try {
        Json parsed = json::parse(*text);
        if (!parsed.is_array()) throw JsonError("runs.json does not hold a list");
        list = std::move(parsed);
      } catch (const JsonError& e) {
        // Never drop a history silently: keep the unreadable file aside.
        fs::path aside = dir / ("runs.json.unreadable-" + format_utc(now(), "%Y%m%d-%H%M%S"));
        std::error_code ec;
        fs::rename(file, aside, ec);
        logger()->warn("runs.json of project {} cannot be read ({}); kept as {}", record.project_id, e.text(),
                       aside.filename().string());
        // Going on would rename the new list over the unreadable file.
        if (ec) return;  // leave the file as it is rather than lose it
      }
    }
    Json out = Json::array();
    out.push_back(execution_record_to_json(record));
    // Works on raw JSON, so entries that this code cannot read as records are carried over
    // unchanged.
    for (auto& e : list) {
      if (e.is_object()) {
        auto id = e.find("execution_id");
        if (id != e.end() && id->is_string() && id->get<std::string>() == record.execution_id) continue;
      }
      out.push_back(std::move(e));
    }
    std::vector<std::pair<Timestamp, std::size_t>> keys;
    for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(stored_created_at(out[i]), i);
    // Newest first. The sort is stable and the saved record stands in front, so among equal times
    // it stays ahead of the older entries.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json sorted = Json::array();
    // Entries beyond the limit are dropped for good, oldest first.
    for (std::size_t i = 0; i < keys.size() && i < k_max_stored_runs; ++i) sorted.push_back(std::move(out[keys[i].second]));
    std::string text = json::dump(sorted);
    // Written beside the target and then renamed over it, because read_stored_records takes no
    // lock and must find either the old or the new list in full.
    fs::path tmp = dir / "runs.json.tmp";
    {
      std::error_code ec;
      files::write_file_atomically(tmp, text);
      fs::rename(tmp, file, ec);
      // The previous runs.json stays in place; just the temporary copy is removed.
      if (ec) fs::remove(tmp, ec);
    }
  } catch (const std::exception& e) {
    logger()->debug("run record of {} not saved: {}", record.execution_id, e.what());
  }
}

// A record that is active on disk but has no live run belongs to a session that ended. It is
// reported as failed in the returned copies, while runs.json itself is not changed.
std::vector<ExecutionRecord> ExecutionService::load_execution_records(const std::string& project_id) const {
  std::vector<ExecutionRecord> out = read_stored_records(project_id);
  for (auto& r : out) {
    if (is_active_status(r.status) && !live_.contains(r.execution_id)) {
      r.status = ExecutionStatus::Failed;
      r.message = "Interrupted";
      r.error = "The app closed while this run was in progress.";
      r.phase = "interrupted";
    }
  }
  return out;
}

// Ends Raven processes left over from an earlier session and returns how many. It reads the raw
// records, because load_execution_records would already show these runs as failed and the active
// test below would skip them.
std::size_t ExecutionService::end_orphaned_runs() {
  std::size_t ended = 0;
  std::error_code ec;
  fs::directory_iterator it(projects_->registry(), ec);
  if (ec) return 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string project_id = it->path().filename().string();
    for (const auto& r : read_stored_records(project_id)) {
      // A live run belongs to this session, and its Raven must be left alone.
      if (!r.raven_process || !is_active_status(r.status) || live_.contains(r.execution_id)) continue;
      if (!platform::end_orphaned_group(*r.raven_process)) continue;
      ++ended;
      logger()->warn("Ended Raven (process {}) of run {}: it was still running from an earlier session",
                     r.raven_process->pid, r.execution_id);
    }
  }
  return ended;
}

// Gives as many records as can be read: a missing or unparsable file yields an empty list, and a
// single bad record is skipped with a warning. Order is that of the file, which is saved newest
// first.
std::vector<ExecutionRecord> ExecutionService::read_stored_records(const std::string& project_id) const {
  std::vector<ExecutionRecord> out;
  try {
    fs::path dir = project_data_dir(*projects_, project_id);
    auto text = files::try_read_file(dir / "runs.json");
    if (!text) return out;
    Json list;
    try {
      list = json::parse(*text);
    } catch (const JsonError& e) {
      logger()->warn("runs.json of project {} cannot be read: {}", project_id, e.text());
      return out;
    }
    if (!list.is_array()) return out;
    for (const auto& e : list) {
      try {
        out.push_back(execution_record_from_json(e));
      } catch (const JsonError& err) {
        logger()->warn("skip run record in project {}: {}", project_id, err.text());
      }
    }
  } catch (...) {
    // Any other failure, such as a project directory that cannot be found, gives an empty list,
    // including for records already read.
    return {};
  }
  return out;
}

// Creates the log directory as a side effect, also when the path is only wanted for reading, and
// throws if that fails.
fs::path ExecutionService::run_log_path(const std::string& project_id, const std::string& execution_id) const {
  fs::path dir = project_data_dir(*projects_, project_id) / "run-logs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ApiError::io(ec);
  return dir / (execution_id + ".log");
}

// --- views ---

QueueInfo ExecutionService::queue_info(const ExecutionRecord& record) const {
  // Locks the live runs one after another, so the totals are not a snapshot of a single instant.
  // It takes each run's mutex, so a caller must not hold one.
  QueueInfo q;
  std::uint64_t earlier = 0;
  for (const auto& run : live_.values()) {
    ExecutionStatus s;
    Timestamp created;
    {
      std::lock_guard lock(run->mu);
      s = run->record.status;
      created = run->record.created_at;
    }
    if (s == ExecutionStatus::Queued) ++q.queue_size;
    if (s == ExecutionStatus::Running) ++q.running_count;
    // Counts active runs created strictly earlier, running ones included; the run itself does not
    // count.
    if (is_active_status(s) && created < record.created_at) ++earlier;
  }
  // Only a queued run has a position, starting at 0: with one running and one queued run created
  // before it, the position is 2.
  if (record.status == ExecutionStatus::Queued) q.position = earlier;
  return q;
}

// Must be called with a copy of the record and no run mutex held, since queue_info locks them in
// turn.
Json ExecutionService::execution_status_view(const ExecutionRecord& r) const {
  QueueInfo q = queue_info(r);
  // JSON has no NaN or infinity, so such a progress is sent as null.
  Json j = record_head_json(r, std::isfinite(r.progress) ? Json(r.progress) : Json(nullptr));
  j["queue_position"] = q.position ? Json(*q.position) : Json(nullptr);
  j["queue_size"] = q.queue_size;
  j["running_count"] = q.running_count;
  j["diagnostics_warnings"] = diagnostics_warnings_json(r);
  Json metrics = r.metrics.is_object() ? r.metrics : Json::object();
  j["metrics"] = metrics;
  // KGE and NSE are repeated at the top level, null when the run has no such score.
  j["kge"] = metrics.contains("KGE") ? metrics["KGE"] : Json(nullptr);
  j["nse"] = metrics.contains("NSE") ? metrics["NSE"] : Json(nullptr);
  return j;
}

// --- reading ---

ExecutionRecord ExecutionService::get_execution(const std::string& execution_id) const {
  // The live record is ahead of the stored one, since output lines move its progress without a
  // save.
  if (auto run = live_.get(execution_id)) {
    std::lock_guard lock((*run)->mu);
    return (*run)->record;
  }
  std::error_code ec;
  fs::directory_iterator it(projects_->registry(), ec);
  if (ec) throw ApiError::io(ec);
  // An execution id does not tell its project, so each project's stored runs are searched until
  // one matches.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string project_id = it->path().filename().string();
    for (auto& r : load_execution_records(project_id))
      if (r.execution_id == execution_id) return r;
  }
  throw ApiError::not_found("Execution not found");
}

Json ExecutionService::execution_logs(const std::string& execution_id) const {
  // Throws for an unknown id, so an empty list below means a known run without readable output.
  ExecutionRecord r = get_execution(execution_id);
  std::vector<std::string> lines;
  if (auto run = live_.get(execution_id)) {
    std::lock_guard lock((*run)->mu);
    lines.assign((*run)->output_lines.begin(), (*run)->output_lines.end());
  } else {
    // A log that is missing or cannot be read gives an empty list instead of an error.
    try {
      if (auto text = files::try_read_file(run_log_path(r.project_id, execution_id))) {
        qm::text::for_each_line(
            *text, [&](std::string_view line) { lines.emplace_back(line); }, qm::text::EmptyLastLine::dropped);
      }
    } catch (...) {
    }
  }
  // Lines are stored without a time of their own, so each gets the start time of the run, or its
  // creation time if it did not start.
  const std::string stamp = format_rfc3339(r.started_at ? *r.started_at : r.created_at);
  Json out = Json::array();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string upper = qm::text::upper_ascii(lines[i]);
    Json e = Json::object();
    e["id"] = execution_id + "-" + std::to_string(i);
    e["execution_id"] = execution_id;
    // Raven's output may hold bytes that are not UTF-8, which JSON text cannot carry.
    e["message"] = http::to_valid_utf8(lines[i]);
    e["timestamp"] = stamp;
    // Plain substring search on the upper-cased line, with ERROR tested first: "Warning: no errors
    // found" is therefore marked as an error.
    e["level"] = upper.find("ERROR") != std::string::npos     ? "error"
                 : upper.find("WARNING") != std::string::npos ? "warning"
                                                              : "info";
    out.push_back(std::move(e));
  }
  return out;
}

// Only asks for the cancel. The returned status is normally still active, as the job itself marks
// the run cancelled later. For a run that has ended, nothing changes and its record is returned.
Json ExecutionService::cancel_execution(const std::string& execution_id) {
  if (auto run = live_.get(execution_id)) {
    ExecutionRecord copy;
    {
      std::lock_guard lock((*run)->mu);
      if (is_active_status((*run)->record.status)) {
        if ((*run)->cancel_handle) (*run)->cancel_handle->cancel();
        (*run)->record.message = "Cancelling\u2026";
      }
      copy = (*run)->record;
    }
    // Built after the mutex is released, because the view locks each live run again, this one
    // included.
    return execution_status_view(copy);
  }
  return execution_status_view(get_execution(execution_id));
}

Json ExecutionService::execution_queue_status(const std::string& execution_id) const {
  ExecutionRecord r = get_execution(execution_id);
  QueueInfo q = queue_info(r);
  Json j = Json::object();
  j["is_running"] = r.status == ExecutionStatus::Running;
  j["is_queued"] = r.status == ExecutionStatus::Queued;
  j["is_active"] = is_active_status(r.status);
  j["queue_position"] = q.position ? Json(*q.position) : Json(nullptr);
  j["queue_size"] = q.queue_size;
  j["running_count"] = q.running_count;
  j["max_concurrent"] = gate_->max_parallel_runs.load();
  return j;
}

Json ExecutionService::list_project_executions(const std::string& project_id) const {
  std::vector<ExecutionRecord> list = load_execution_records(project_id);
  for (const auto& run : live_.values()) {
    ExecutionRecord copy;
    {
      std::lock_guard lock(run->mu);
      if (run->record.project_id != project_id) continue;
      copy = run->record;
    }
    // A live run has usually been saved too; its stored copy gives way to the live one, so the run
    // appears once and up to date.
    std::erase_if(list, [&](const ExecutionRecord& r) { return r.execution_id == copy.execution_id; });
    list.push_back(std::move(copy));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const ExecutionRecord& a, const ExecutionRecord& b) { return a.created_at > b.created_at; });
  Json out = Json::array();
  for (const auto& r : list) out.push_back(execution_status_view(r));
  return out;
}

Json ExecutionService::global_queue_status() const {
  // Only the totals are used here, so a blank record will do.
  QueueInfo q = queue_info(ExecutionRecord{});
  Json j = Json::object();
  j["queue_size"] = q.queue_size;
  j["running_count"] = q.running_count;
  j["max_concurrent"] = gate_->max_parallel_runs.load();
  return j;
}

namespace {

// No value when the metric is missing or not a number, which keeps an unscored run apart from one
// that scored 0.
std::optional<double> record_kge(const ExecutionRecord& r) {
  if (!r.metrics.is_object()) return std::nullopt;
  auto it = r.metrics.find("KGE");
  if (it == r.metrics.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

// `older` is the completed run before this one, or null for the first. Without it the list of
// changes is empty and delta_kge is null.
Json run_history_entry(const ExecutionRecord& record, const ExecutionRecord* older) {
  auto kge = record_kge(record);
  std::optional<double> older_kge = older ? record_kge(*older) : std::nullopt;
  Json changed = Json::array();
  if (older) {
    std::unordered_map<std::string, double> table;
    // Matched by key, which for class parameters includes the class. A parameter that only the
    // older run had is not reported.
    for (const auto& p : older->parameters) table[p.key] = p.value;
    for (const auto& p : record.parameters) {
      auto it = table.find(p.key);
      // Differences up to 1e-12 count as rounding: 0.5 against 0.6 is listed, 0.5 against 0.5 plus
      // 1e-13 is not. The negated test also treats a NaN difference as unchanged.
      if (it != table.end() && !(std::fabs(p.value - it->second) > 1e-12)) continue;
      Json c = Json::object();
      c["key"] = p.key;
      c["name"] = p.name;
      c["class_name"] = opt_text(p.class_name);
      // Null when the older run did not have this parameter.
      c["from_value"] = it == table.end() ? Json(nullptr) : finite_or_null(it->second);
      c["to_value"] = finite_or_null(p.value);
      changed.push_back(std::move(c));
    }
  }
  Json j = Json::object();
  j["execution_id"] = record.execution_id;
  j["completed_at"] = opt_time(record.completed_at);
  j["kge"] = kge ? finite_or_null(*kge) : Json(nullptr);
  // This run minus the older one: 0.72 after 0.65 gives about 0.07, so a positive number is an
  // improvement.
  j["delta_kge"] = kge && older_kge ? finite_or_null(*kge - *older_kge) : Json(nullptr);
  Json pair = Json::array();
  if (kge) {
    Json p = Json::object();
    p["pair_id"] = "obs-sim-0";
    p["subbasin_id"] = "1";
    p["kge"] = finite_or_null(*kge);
    pair.push_back(std::move(p));
  }
  j["pair_kge"] = pair;
  Json params = Json::array();
  for (const auto& p : record.parameters) params.push_back(parameter_snapshot_to_json(p));
  j["parameters"] = params;
  j["changed"] = changed;
  return j;
}

Json ExecutionService::run_history(const std::string& project_id, std::size_t limit) const {
  // The loaded project is not used; an exception from here ends the call before the history is
  // read.
  load_project(*projects_, project_id);
  std::vector<ExecutionRecord> completed;
  for (auto& r : load_execution_records(project_id))
    if (r.status == ExecutionStatus::Completed) completed.push_back(std::move(r));
  // A limit of 0 still returns one run, if there is one.
  std::size_t n = std::min(completed.size(), limit == 0 ? std::size_t{1} : limit);
  Json runs = Json::array();
  // Relies on the stored order, newest first, so the next element is the run before. It is taken
  // from the full list: with limit 1 and three completed runs, the one entry is still compared
  // with the second.
  for (std::size_t i = 0; i < n; ++i)
    runs.push_back(run_history_entry(completed[i], i + 1 < completed.size() ? &completed[i + 1] : nullptr));
  Json j = Json::object();
  j["runs"] = runs;
  return j;
}

// --- live runs ---

std::shared_ptr<LiveRun> ExecutionService::add_live_run(const ExecutionRecord& record,
                                                        std::shared_ptr<CancelHandle> cancel) {
  // Filled in before it enters the map, so other threads find a complete run.
  auto run = std::make_shared<LiveRun>();
  run->record = record;
  run->cancel_handle = std::move(cancel);
  live_.insert(record.execution_id, run);
  // Keeps a feed that subscribe_or_create has already made, so that clients who subscribed before
  // the run was added stay connected.
  feeds_.try_insert(record.execution_id, ProgressFeed::create(k_feed_capacity));
  return run;
}

std::shared_ptr<LiveRun> ExecutionService::live_run(const std::string& execution_id) const {
  auto run = live_.get(execution_id);
  return run ? *run : nullptr;
}

// Creates the lock on first use. Reading it back from the map gives callers racing here the same
// lock, and not the one each has just built.
std::shared_ptr<AsyncLock> ExecutionService::project_lock(const std::string& project_id) {
  locks_.try_insert(project_id, std::make_shared<AsyncLock>());
  return *locks_.get(project_id);
}

void ExecutionService::publish_execution_event(const std::string& execution_id, const Json& event) {
  auto feed = feeds_.get(execution_id);
  if (!feed) return;
  // Spares turning the event into text when nobody listens.
  if ((*feed)->subscriber_count() == 0) return;
  (*feed)->publish(std::make_shared<const std::string>(json::dump(event)));
}

std::optional<ProgressFeed::Subscription> ExecutionService::subscribe_run_updates(const std::string& execution_id,
                                                                                 asio::any_io_executor ex) {
  auto feed = feeds_.get(execution_id);
  if (!feed) return std::nullopt;
  return (*feed)->subscribe(ex);
}

// Lets a client subscribe before the run exists; add_live_run then reuses this feed.
ProgressFeed::Subscription ExecutionService::subscribe_or_create(const std::string& execution_id,
                                                                 asio::any_io_executor ex) {
  feeds_.try_insert(execution_id, ProgressFeed::create(k_feed_capacity));
  return (*feeds_.get(execution_id))->subscribe(ex);
}

// From here on readers get the run from runs.json and its log file, and closing the feed ends the
// event stream for its subscribers.
void ExecutionService::remove_live_run(const std::string& execution_id) {
  live_.remove(execution_id);
  if (auto feed = feeds_.remove(execution_id)) (*feed)->close();
}

// The common path for state changes that are both stored and shown; a run that is no longer live
// is ignored. `change` runs under the run's mutex, so it must not call anything that locks a run,
// such as queue_info.
template <class F>
void ExecutionService::change_live(const std::string& execution_id, F&& change) {
  auto run = live_.get(execution_id);
  if (!run) return;
  ExecutionRecord copy;
  {
    std::lock_guard lock((*run)->mu);
    change((*run)->record, (*run)->output_lines);
    copy = (*run)->record;
  }
  // Saving and publishing use the copy, outside the mutex: file access would hold up readers, and
  // the view locks this same run again.
  save_execution_record(copy);
  publish_execution_event(execution_id, execution_status_view(copy));
}

// Called for each line Raven prints. Unlike change_live it does not save, which would rewrite
// runs.json for every line.
void ExecutionService::record_output_line(const std::string& execution_id, const std::string& line) {
  auto run = live_.get(execution_id);
  if (!run) return;
  ExecutionRecord copy;
  {
    std::lock_guard lock((*run)->mu);
    // A bounded buffer: the oldest lines go first, so a long run keeps the end of its output.
    auto& lines = (*run)->output_lines;
    while (lines.size() >= k_max_output_lines) lines.pop_front();
    lines.push_back(line);
    const std::string lower = qm::text::lower_ascii(line);
    // An estimate, as the lines carry no percentage. From the initial 0.05 each line adds 0.01, so
    // 0.9 is reached after about 85 lines and held there. The success message moves it to 0.95,
    // and the final record sets 1.0.
    auto& p = (*run)->record.progress;
    if (lower.find("successful simulation") != std::string::npos)
      p = 0.95;
    else if (p < 0.9)
      p = std::min(0.9, p + 0.01);
    copy = (*run)->record;
  }
  auto feed = feeds_.get(execution_id);
  if (!feed || (*feed)->subscriber_count() == 0) return;  // nobody listens: no view to build
  Json event = Json::object();
  event["type"] = "log";
  event["line"] = line;
  event["execution"] = execution_status_view(copy);
  (*feed)->publish(std::make_shared<const std::string>(json::dump(event)));
}

// Leaves diagnostics_warnings as they are; mark_run_failed is the variant that also stores Raven's
// warnings.
void ExecutionService::fail_run(const std::string& execution_id, const std::string& error) {
  change_live(execution_id, [&](ExecutionRecord& r, auto&) { record_failure(r, error); });
}

// Progress stays where it was, unlike a failed or completed run, which is set to 1.0.
void ExecutionService::mark_run_cancelled(const std::string& execution_id, const std::string& message) {
  change_live(execution_id, [&](ExecutionRecord& r, auto&) {
    r.raven_process.reset();
    r.status = ExecutionStatus::Cancelled;
    r.phase = "cancelled";
    r.completed_at = now();
    r.message = message;
  });
}

void ExecutionService::mark_run_running(const std::string& execution_id, const std::vector<ParameterSnapshot>& snapshot,
                                        const std::string& model_stem, const std::optional<std::string>& notice,
                                        const fs::path& output_dir, const std::string& raven_executable) {
  // Until this change the record keeps its waiting status, so the time spent on lock, slot and
  // preparation is not part of started_at.
  change_live(execution_id, [&](ExecutionRecord& r, std::deque<std::string>& lines) {
    r.status = ExecutionStatus::Running;
    r.started_at = now();
    r.progress = 0.05;
    r.phase = "running";
    r.message = "Running Raven (" + model_stem + ")";
    r.parameters = snapshot;
    if (notice) lines.push_back(*notice);
    // The command is shown as the first output line, after the notice if there is one. The path is
    // made valid UTF-8 because the line ends up in JSON.
    lines.push_back(raven_executable + " " + model_stem + " -o " + http::to_valid_utf8(output_dir.string()));
    while (lines.size() > k_max_output_lines) lines.pop_front();
  });
}

void ExecutionService::mark_run_process(const std::string& execution_id, const platform::ProcessIdentity& process) {
  // Stored only: nothing a client sees changes.
  auto run = live_.get(execution_id);
  if (!run) return;
  ExecutionRecord copy;
  {
    std::lock_guard lock((*run)->mu);
    // The run may have ended by the time its process was identified. Storing the process then
    // would attach it to a finished record.
    if ((*run)->record.status != ExecutionStatus::Running) return;
    (*run)->record.raven_process = process;
    copy = (*run)->record;
  }
  save_execution_record(copy);
}

void ExecutionService::mark_run_failed(const std::string& execution_id, const std::string& error,
                                       const std::vector<std::string>& warnings) {
  change_live(execution_id, [&](ExecutionRecord& r, auto&) {
    record_failure(r, error);
    // An empty list is stored as nothing and so appears as null.
    r.diagnostics_warnings = warnings.empty() ? std::nullopt : std::optional(warnings);
  });
}

void ExecutionService::mark_run_completed(const std::string& execution_id, const std::vector<std::string>& warnings,
                                          const Json& metrics) {
  change_live(execution_id, [&](ExecutionRecord& r, auto&) {
    r.raven_process.reset();
    r.status = ExecutionStatus::Completed;
    r.phase = "completed";
    r.completed_at = now();
    r.progress = 1.0;
    r.message = "Successful Simulation";
    r.diagnostics_warnings = warnings.empty() ? std::nullopt : std::optional(warnings);
    // Only an object is accepted, so a run that could not be scored gets {} and shows null for KGE
    // and NSE.
    r.metrics = metrics.is_object() ? metrics : Json::object();
  });
}

// Works from the live run's buffer, so it must run before remove_live_run. execution_logs reads
// this file once the run has left memory.
void ExecutionService::write_run_log(const std::string& execution_id) {
  auto run = live_.get(execution_id);
  if (!run) return;
  std::string project_id;
  std::string text;
  {
    std::lock_guard lock((*run)->mu);
    project_id = (*run)->record.project_id;
    bool first = true;
    // Joined under the lock and written after it; the last line gets no newline.
    for (const auto& l : (*run)->output_lines) {
      if (!first) text.push_back('\n');
      text += l;
      first = false;
    }
  }
  // A log that cannot be written does not change the outcome of the run.
  try {
    files::write_file_atomically(run_log_path(project_id, execution_id), text);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Run job helpers

std::size_t move_previous_output(const fs::path& output_dir) {
  // Moves the files of the last run into output/.previous and returns how many; only one earlier
  // generation is kept. Throws on a file error, which run_execution turns into a notice.
  std::error_code ec;
  if (!fs::is_directory(output_dir, ec)) return 0;
  // Paths are collected first, because renaming entries while the directory is being read leaves
  // it open which ones the iteration still sees.
  std::vector<fs::path> files_found;
  for (fs::directory_iterator it(output_dir); it != fs::directory_iterator(); ++it) {
    std::error_code e2;
    // is_regular_file follows links, hence the second test. Links and subdirectories, .previous
    // among them, stay where they are.
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) files_found.push_back(it->path());
  }
  // With nothing to move, the existing .previous is left untouched.
  if (files_found.empty()) return 0;
  fs::path prev = output_dir / ".previous";
  // symlink_status looks at the entry itself, so a link with a missing target is found and removed
  // too.
  if (fs::exists(fs::symlink_status(prev, ec))) {
    if (!files::remove_tree(prev)) throw fs::filesystem_error("cannot remove .previous", prev, std::make_error_code(std::errc::io_error));
  }
  fs::create_directories(prev);
  for (const auto& f : files_found) fs::rename(f, prev / f.filename());
  return files_found.size();
}

std::vector<ParameterSnapshot> snapshot_parameters(const ProjectStore& store, const std::string& project_id,
                                                   const fs::path& model_dir) {
  std::vector<ParameterSnapshot> out;
  // The snapshot only feeds the run history, so any failure gives an empty list instead of
  // stopping the run.
  try {
    std::optional<std::string> stem;
    try {
      Project p = load_project(store, project_id);
      if (p.primary_rvi) stem = fs::path(*p.primary_rvi).stem().string();
    } catch (...) {
    }
    // The stem of the project's main model file picks the matching .rvp; without one, the general
    // search decides.
    auto file = stem ? find_rvp_file(model_dir, std::string_view(*stem)) : find_rvp_file(model_dir);
    if (!file) return out;
    RvpDocument doc = load_rvp_document(*file);
    auto params = parse_rvp_parameters(doc.lines);
    std::string source = file->filename().string();
    if (source.empty() || http::to_valid_utf8(source) != source) source = "rvp";
    Json entries = build_parameter_group_entries(params, source);
    for (const auto& e : entries) {
      std::string n = e.contains("name") && e["name"].is_string() ? e["name"].get<std::string>() : "";
      const Json* classes = e.contains("classes") && e["classes"].is_array() ? &e["classes"] : nullptr;
      // A parameter with classes yields one entry per class, keyed like "K::SAND" for name K and
      // class SAND, and its own value is ignored. Without classes the name alone is the key.
      // run_history_entry matches runs by these keys.
      if (classes && !classes->empty()) {
        for (const auto& c : *classes) {
          if (!c.contains("class_name") || !c["class_name"].is_string()) continue;
          if (!c.contains("current_value") || !c["current_value"].is_number()) continue;
          std::string cls = c["class_name"].get<std::string>();
          out.push_back({n + "::" + cls, n, cls, c["current_value"].get<double>()});
        }
      } else if (e.contains("current_value") && e["current_value"].is_number()) {
        out.push_back({n, n, std::nullopt, e["current_value"].get<double>()});
      }
    }
  } catch (...) {
    return {};
  }
  return out;
}

// ---------------------------------------------------------------------------
// The run job

asio::awaitable<void> run_execution(std::shared_ptr<ExecutionService> svc, std::string execution_id,
                                    std::string project_id, std::string raven_executable, std::string model_stem,
                                    std::shared_ptr<CancelHandle> cancel) {
  RunJobTimings timings;
  // The project lock comes first, so that a run waiting for another run of its project does not
  // occupy a slot that other projects could use.
  auto lock = svc->project_lock(project_id);
  auto lock_task = lock->lock(cancel);
  bool locked = co_await std::move(lock_task);
  if (!locked) {
    svc->mark_run_cancelled(execution_id, "Cancelled before it started");
  } else {
    auto slot_task = acquire_run_slot(svc->gate(), cancel);
    std::optional<RunSlot> slot = co_await std::move(slot_task);
    // A cancel can arrive just as the slot is won, and then the wait still returns a slot. The
    // second test catches that before any output file is moved.
    if (!slot) {
      svc->mark_run_cancelled(execution_id, "Cancelled before it started");
    } else if (cancel->is_cancelled()) {
      svc->mark_run_cancelled(execution_id, "Cancelled before it started");
    } else {
      struct Prepared {
        fs::path model_dir, output_dir;
        std::optional<std::string> error;
      };
      auto projects = svc->projects();
      // Captures by reference, which holds because the coroutine stays suspended, with its locals
      // alive, until the blocking work is done.
      auto prepare = [&]() -> Prepared {
        Prepared p;
        try {
          p.model_dir = project_model_dir(*projects, project_id);
          p.output_dir = project_workspace_dir(*projects, project_id) / "output";
        } catch (const ApiError& e) {
          p.error = e.text();
        } catch (...) {
          p.error = to_api_error(std::current_exception()).text();
        }
        if (p.error) return p;
        auto snapshot = snapshot_parameters(*projects, project_id, p.model_dir);
        std::optional<std::string> notice;
        // Old files that cannot be moved do not stop the run; the user is told in the output
        // instead.
        try {
          std::size_t moved = move_previous_output(p.output_dir);
          if (moved > 0)
            notice = "Moved " + std::to_string(moved) + " file(s) from the previous run to output/.previous";
        } catch (const std::exception& e) {
          notice = std::string("Could not move the previous output aside (") + e.what() + "); old files may remain";
        }
        svc->mark_run_running(execution_id, snapshot, model_stem, notice, p.output_dir, raven_executable);
        return p;
      };
      auto prepare_task = rt::on_blocking(prepare);
      Prepared prep = co_await std::move(prepare_task);
      if (prep.error) {
        svc->fail_run(execution_id, *prep.error);
      } else {
        // Read once here, so a later change of the setting does not affect a run that has got this
        // far.
        std::uint64_t limit = svc->gate()->run_time_limit_secs.load();
        std::optional<RavenRunOutcome> outcome;
        std::optional<std::string> runner_error;
        RunnerHooks hooks;
        hooks.on_started = [&timings] { timings.raven_started = std::chrono::steady_clock::now(); };
        hooks.on_exited = [&timings] { timings.raven_exited = std::chrono::steady_clock::now(); };
        // The callbacks hold the service weakly, so they do not keep it alive and do nothing once
        // it is gone.
        std::weak_ptr<ExecutionService> weak = svc;
        // Stores which process belongs to the run, so that end_orphaned_runs can end it if the app
        // closes while Raven is working.
        hooks.on_process = [weak, execution_id, raven_executable](int pid) {
          auto s = weak.lock();
          if (!s) return;
          if (auto process = platform::identify_process(pid, raven_executable))
            s->mark_run_process(execution_id, *process);
        };
        // Every argument is a named local: temporaries inside a co_await
        // expression are not safe with this compiler.
        std::optional<std::uint64_t> limit_arg;
        if (limit) limit_arg = limit;
        std::function<void(const std::string&)> on_line = [weak, execution_id](const std::string& line) {
          if (auto s = weak.lock()) s->record_output_line(execution_id, line);
        };
        // Errors are kept as text because a catch handler cannot co_await, and the finishing step
        // below has to run for them too.
        try {
          auto task = run_raven_child(raven_executable, prep.model_dir, model_stem, prep.output_dir, cancel,
                                      limit_arg, std::move(on_line), std::move(hooks));
          outcome = co_await std::move(task);
        } catch (const ApiError& e) {
          runner_error = e.text();
        } catch (...) {
          runner_error = to_api_error(std::current_exception()).text();
        }
        fs::path model_dir = prep.model_dir, output_dir = prep.output_dir;
        auto finish = [&] {
          // The log comes first, so it has been written by the time the final status is published.
          svc->write_run_log(execution_id);
          // Tested first because `outcome` is empty when the runner threw, and the branches below
          // dereference it.
          if (runner_error) {
            svc->fail_run(execution_id, *runner_error);
          } else if (outcome->cancelled) {
            svc->mark_run_cancelled(execution_id, "Cancelled \u2014 Raven was stopped");
          } else if (outcome->success) {
            // Pair overrides that cannot be loaded leave the defaults, and a missing score gives
            // empty metrics; the run counts as completed either way.
            results::PairOverrides overrides;
            try {
              overrides = results::load_pair_overrides(*projects, project_id);
            } catch (...) {
            }
            auto score = score_run_hydrographs(output_dir, model_dir, overrides);
            svc->mark_run_completed(execution_id, outcome->warnings, score ? score->metrics : Json::object());
          } else {
            svc->mark_run_failed(execution_id, failure_message_or_default(outcome->error), outcome->warnings);
          }
        };
        // Scoring and file writes go to a blocking thread, so they do not hold up the I/O threads.
        auto finish_task = rt::on_blocking(finish);
        co_await std::move(finish_task);
        timings.final_record = std::chrono::steady_clock::now();
      }
      // Comes after the final record. The project lock is still held, so the project's next run
      // cannot move the output aside while it is being scored.
      slot->release();
    }
    lock->unlock();
  }
  // The project's own status follows its last run.
  std::string status;
  // The run is still in memory here, as start_execution_job removes it only after the linger time.
  // The status stays empty, and nothing is saved, if the run is gone or has not ended.
  if (auto run = svc->live_run(execution_id)) {
    std::lock_guard g(run->mu);
    if (!is_active_status(run->record.status)) status = execution_status_name(run->record.status);
  }
  if (!status.empty()) {
    auto projects = svc->projects();
    auto save_status = [&] {
      try {
        set_project_status(*projects, project_id, status);
      } catch (const std::exception& e) {
        logger()->warn("Could not save the run status for project {}: {}", project_id,
                       to_api_error(std::current_exception()).text());
      }
    };
    auto status_task = rt::on_blocking(save_status);
    co_await std::move(status_task);
  }
  // Also called for runs cancelled before they started, whose Raven times were not set.
  if (svc->on_job_timings) svc->on_job_timings(execution_id, timings);
}

void start_execution_job(std::shared_ptr<ExecutionService> service, std::string execution_id, std::string project_id,
                         std::string raven_executable, std::string model_stem, std::shared_ptr<CancelHandle> cancel) {
  // Each job gets its own strand, so its coroutine and the timer cancels posted by Notifier do not
  // run at the same time.
  auto strand = asio::make_strand(rt::io());
  // Starts the job and returns at once. The lambda holds its own copies and a share of the
  // service, so the service outlives the job, and `running` counts it in service->jobs.
  asio::co_spawn(
      strand,
      [service, execution_id, project_id, raven_executable, model_stem, cancel,
       running = std::make_shared<TaskCount::Held>(service->jobs.hold())]() -> asio::awaitable<void> {
        try {
          auto job = run_execution(service, execution_id, project_id, raven_executable, model_stem, cancel);
          co_await std::move(job);
        } catch (const std::exception& e) {
          logger()->error("run {} failed: {}", execution_id, e.what());
          // Without this the record would stay active for good after an unexpected error.
          service->fail_run(execution_id, e.what());
        }
        // Given back before the linger time, so a finished run that is merely kept readable no
        // longer counts as a job.
        running->release();
        // A finished run stays readable from memory for a while.
        asio::steady_timer linger(co_await asio::this_coro::executor, service->linger);
        boost::system::error_code ec;
        // An aborted wait is reported in `ec` instead of thrown, so the run is still removed
        // below.
        co_await linger.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        service->remove_live_run(execution_id);
      },
      asio::detached);
}

}  // namespace qm
