#include "services/execution/run_store.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include "error.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/stamped_cache.hpp"
#include "util/stored_records.hpp"
#include "util/time.hpp"

namespace qm::execution {

namespace fs = std::filesystem;

namespace {

auto store_logger() { return log::get("quillmoor_lib::services::execution"); }

}  // namespace

// ---------------------------------------------------------------------------
// The stored form

namespace {

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json opt_time(const std::optional<Timestamp>& t) { return t ? Json(format_rfc3339(*t)) : Json(nullptr); }

}  // namespace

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

Json diagnostics_warnings_json(const ExecutionRecord& r) {
  if (!r.diagnostics_warnings) return nullptr;
  Json w = Json::array();
  for (const auto& s : *r.diagnostics_warnings) w.push_back(s);
  return w;
}

Json parameter_snapshot_to_json(const ParameterSnapshot& p) {
  Json j = Json::object();
  j["key"] = p.key;
  j["name"] = p.name;
  j["class_name"] = opt_text(p.class_name);
  j["value"] = p.value;
  return j;
}

Json execution_record_to_json(const ExecutionRecord& r, bool with_parameters) {
  Json j = record_head_json(r, r.progress);
  j["diagnostics_warnings"] = diagnostics_warnings_json(r);
  j["metrics"] = r.metrics.is_object() ? r.metrics : Json::object();
  if (!r.pair_kge.empty()) {
    Json pairs = Json::array();
    for (const auto& p : r.pair_kge)
      pairs.push_back(
          {{"pair_id", p.pair_id}, {"subbasin_id", p.subbasin_id}, {"kge", p.kge ? Json(*p.kge) : Json(nullptr)}});
    j["pair_kge"] = std::move(pairs);
  }
  if (with_parameters) {
    Json params = Json::array();
    for (const auto& p : r.parameters) params.push_back(parameter_snapshot_to_json(p));
    j["parameters"] = params;
  }
  if (r.raven_process) {
    const auto& p = *r.raven_process;
    j["raven_process"] = {
        {"pid", p.pid}, {"start_time", p.start_time}, {"boot_id", p.boot_id}, {"executable", p.executable}};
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
  if (!start->is_number_unsigned() && start->get<std::int64_t>() < 0) return std::nullopt;
  auto id = pid->get<std::int64_t>();
  if (id <= 0 || id > std::numeric_limits<int>::max()) return std::nullopt;
  platform::ProcessIdentity p;
  p.pid = static_cast<int>(id);
  p.start_time = start->get<std::uint64_t>();
  p.boot_id = boot->get<std::string>();
  p.executable = exe->get<std::string>();
  return p;
}

}  // namespace

std::vector<ParameterSnapshot> parameter_snapshots_from_json(const Json& ps) {
  if (!ps.is_array()) throw JsonError("parameters: " + json::RecordReader::invalid_type(ps, "a sequence"));
  std::vector<ParameterSnapshot> out;
  out.reserve(ps.size());
  for (const auto& e : ps) {
    json::StoredRecordReader r(e, "ParameterSnapshot");
    ParameterSnapshot s;
    s.key = r.required_string("key");
    s.name = r.required_string("name");
    s.class_name = r.optional_string("class_name");
    s.value = r.required_number("value");
    r.finish();
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<PairKge> pair_kge_from_json(const Json& pairs) {
  if (!pairs.is_array()) throw JsonError("pair_kge: " + json::RecordReader::invalid_type(pairs, "a sequence"));
  std::vector<PairKge> out;
  for (const auto& e : pairs) {
    json::StoredRecordReader r(e, "PairKge");
    PairKge p;
    p.pair_id = r.required_string("pair_id");
    p.subbasin_id = r.required_string("subbasin_id");
    p.kge = r.optional_number("kge");
    r.finish();
    out.push_back(std::move(p));
  }
  return out;
}

ExecutionRecord execution_record_from_json(const Json& v) {
  json::StoredRecordReader r(v, "ExecutionRecord");
  ExecutionRecord rec;
  rec.execution_id = r.required_string("execution_id");
  rec.project_id = r.required_string("project_id");
  const std::string status = r.required_string("status");
  rec.created_at = r.required_time("created_at");
  rec.started_at = r.optional_time("started_at");
  rec.completed_at = r.optional_time("completed_at");
  rec.progress = r.required_number("progress");
  rec.message = r.optional_string("message");
  rec.error = r.optional_string("error");
  rec.phase = r.optional_string("phase");
  rec.diagnostics_warnings = r.optional_text_list("diagnostics_warnings");
  if (r.present("metrics")) {
    rec.metrics = r.object_or_empty("metrics");
    for (auto it = rec.metrics.begin(); it != rec.metrics.end(); ++it)
      if (!it.value().is_number()) r.fail("metrics", json::RecordReader::invalid_type(it.value(), "f64"));
  }
  if (const Json* ps = r.value("parameters")) rec.parameters = parameter_snapshots_from_json(*ps);
  if (const Json* pairs = r.value("pair_kge")) rec.pair_kge = pair_kge_from_json(*pairs);
  r.finish();
  if (auto known = parse_execution_status(status))
    rec.status = *known;
  else
    r.fail("status", "unknown variant " + json::dump(Json(status)));
  rec.raven_process = read_raven_process(v);
  return rec;
}

// ---------------------------------------------------------------------------
// runs.json

namespace {

// Sort key of a stored record (raw JSON): its created_at, or the oldest
// time for a record that cannot be read.
Timestamp stored_created_at(const Json& v) {
  if (v.is_object()) {
    auto it = v.find("created_at");
    if (it != v.end() && it->is_string())
      if (auto t = parse_record_time(it->get<std::string>())) return *t;
  }
  return Timestamp::min();
}

std::optional<std::string> stored_id(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("execution_id");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whether a stored id can name a file of its own (run ids are UUIDs; a list
// edited by hand may hold anything).
bool file_safe_id(const std::string& id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// A run's parameter snapshot, beside its project's runs.json.
fs::path parameters_file(const fs::path& dir, const std::string& execution_id) {
  return dir / "run-parameters" / (execution_id + ".json");
}

// Writes the snapshot file of a run unless it is there already.
void write_parameters_once(const fs::path& dir, const std::string& execution_id, const Json& params) {
  const fs::path file = parameters_file(dir, execution_id);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) return;
  fs::create_directory(file.parent_path(), ec);
  // Kept whole; a power cut right after the run may lose it (the run is
  // then listed without its parameters).
  files::write_file_atomically(file, json::dump(params), std::nullopt, files::WriteSync::Intact);
}

// Lists stored by earlier versions hold each snapshot inline: the snapshots
// move to their own files (written before the list that no longer holds
// them), so the list stays small from then on. Entries that cannot be read
// stay as they are.
void move_inline_snapshots(const fs::path& dir, Json& list) {
  for (auto& e : list) {
    if (!e.is_object()) continue;
    auto ps = e.find("parameters");
    auto id = stored_id(e);
    if (ps == e.end() || !id || !file_safe_id(*id)) continue;
    try {
      parameter_snapshots_from_json(*ps);
    } catch (const JsonError&) {
      continue;
    }
    if (!ps->empty()) write_parameters_once(dir, *id, *ps);
    e.erase("parameters");
  }
}

// The new list: `record` in place of the entry of its id, newest first
// (stable for equal times), at most k_max_stored_runs. The ids of the
// entries it leaves out go to `dropped`.
Json with_record(Json list, const ExecutionRecord& record, std::vector<std::string>& dropped) {
  Json out = Json::array();
  out.push_back(execution_record_to_json(record, !file_safe_id(record.execution_id)));
  for (auto& e : list) {
    if (e.is_object()) {
      auto id = e.find("execution_id");
      if (id != e.end() && id->is_string() && id->get<std::string>() == record.execution_id) continue;
    }
    out.push_back(std::move(e));
  }
  std::vector<std::pair<Timestamp, std::size_t>> keys;
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(stored_created_at(out[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json sorted = Json::array();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i < k_max_stored_runs) {
      sorted.push_back(std::move(out[keys[i].second]));
    } else if (auto id = stored_id(out[keys[i].second])) {
      dropped.push_back(std::move(*id));
    }
  }
  return sorted;
}

// A run that left the list takes its snapshot and its log with it: nothing
// can open them any more, and they would pile up run after run.
void remove_run_files(const fs::path& dir, const std::vector<std::string>& ids, const std::set<std::string>& kept) {
  for (const auto& id : ids) {
    if (!file_safe_id(id) || kept.contains(id)) continue;
    std::error_code ec;
    fs::remove(parameters_file(dir, id), ec);
    fs::remove(dir / "run-logs" / (id + ".log"), ec);
  }
}

// What was last read or written of each runs.json: the list as stored and
// the records read from it, kept while the file is the same version. Every
// write replaces the file whole (a new file renamed over it), so its stamp
// tells every later change; a run's saves and the run routes then cost no
// read and parse of the whole history.
struct KeptList {
  files::FileStamp stamp;
  std::shared_ptr<const Json> list;
  std::shared_ptr<const std::vector<ExecutionRecord>> records;  // null until read
};

class KeptLists {
 public:
  std::optional<KeptList> find(const fs::path& file, const files::FileStamp& stamp) {
    std::lock_guard lock(mu_);
    auto it = kept_.find(file.string());
    if (it == kept_.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second;
  }
  void keep(const fs::path& file, KeptList list) {
    std::lock_guard lock(mu_);
    // The lists of the projects in use; beyond that it starts again.
    if (kept_.size() >= k_max_lists && !kept_.contains(file.string())) kept_.clear();
    kept_[file.string()] = std::move(list);
  }
  void forget(const fs::path& file) {
    std::lock_guard lock(mu_);
    kept_.erase(file.string());
  }

 private:
  static constexpr std::size_t k_max_lists = 64;
  std::mutex mu_;
  std::map<std::string, KeptList> kept_;
};

KeptLists& kept_lists() {
  static KeptLists* lists = new KeptLists();  // never destroyed: saves may run at exit
  return *lists;
}

}  // namespace

std::optional<std::string> RunStore::save(const ExecutionRecord& record) {
  fs::path dir;
  try {
    dir = project_store::project_data_dir(*projects_, record.project_id);
  } catch (const std::exception& e) {
    store_logger()->warn("run record of {} not saved: {}", record.execution_id, e.what());
    return to_api_error(std::current_exception()).text();
  }
  return save(dir, record);
}

std::shared_ptr<std::mutex> RunStore::runs_file_lock(const fs::path& dir) {
  std::lock_guard guard(locks_mu_);
  // Entries nobody holds any more are dropped now and then, so the table
  // stays as small as the number of projects saving at once.
  if (runs_file_locks_.size() >= 64)
    std::erase_if(runs_file_locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = runs_file_locks_[dir.lexically_normal().string()];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

std::optional<std::string> RunStore::save(const fs::path& dir, const ExecutionRecord& record, Sync sync) {
  const auto folder_lock = runs_file_lock(dir);
  std::lock_guard lock(*folder_lock);
  try {
    fs::path file = dir / "runs.json";
    Json list = Json::array();
    const auto stamp = files::file_stamp(file);
    std::optional<KeptList> kept = stamp ? kept_lists().find(file, *stamp) : std::nullopt;
    if (kept) {
      list = *kept->list;
    } else if (auto text = files::try_read_file(file)) {
      try {
        Json parsed = json::parse(*text);
        if (!parsed.is_array()) throw JsonError("runs.json does not hold a list");
        list = std::move(parsed);
      } catch (const JsonError& e) {
        // Never drop a history silently: keep the unreadable file aside.
        fs::path aside = dir / ("runs.json.unreadable-" + format_utc(now(), "%Y%m%d-%H%M%S"));
        std::error_code ec;
        fs::rename(file, aside, ec);
        store_logger()->warn("runs.json of project {} cannot be read ({}); kept as {}", record.project_id, e.text(),
                             aside.filename().string());
        if (ec) return "runs.json cannot be read";  // leave the file as it is rather than lose it
      }
    }
    kept_lists().forget(file);
    // The snapshot is written once, with the first save that holds it: the
    // running record, stored while Raven works, so that the run's end waits
    // only for its log and its final record.
    if (!record.parameters.empty() && file_safe_id(record.execution_id)) {
      Json params = Json::array();
      for (const auto& p : record.parameters) params.push_back(parameter_snapshot_to_json(p));
      write_parameters_once(dir, record.execution_id, params);
    }
    move_inline_snapshots(dir, list);
    std::vector<std::string> dropped;
    Json saved = with_record(std::move(list), record, dropped);
    // A run's queued and running versions are superseded by its final one,
    // which alone must outlast a power cut (the running one serves a later
    // session to stop a Raven this process left behind, which a power cut
    // does not).
    // A queued one saved AfterSave is renamed into place before its sync
    // only where the file system writes a renamed file's data before the
    // rename itself (elsewhere a power cut in between could leave the whole
    // list empty); a final one is durable, with one commit of the journal,
    // when this returns.
    const auto how = !is_active_status(record.status) ? files::WriteSync::DurableOneCommit
                     : sync == Sync::AfterSave        ? files::WriteSync::IntactSyncedLater
                                                      : files::WriteSync::Intact;
    files::write_file_atomically(file, json::dump(saved), std::nullopt, how);
    std::vector<std::string> ids;
    ids.reserve(saved.size());
    for (const auto& e : saved)
      if (auto id = stored_id(e)) ids.push_back(std::move(*id));
    const auto written = files::file_stamp(file);
    // The list as written is kept as it is (not copied: it is not used here
    // again).
    if (written) kept_lists().keep(file, {*written, std::make_shared<const Json>(std::move(saved)), nullptr});
    if (!dropped.empty()) remove_run_files(dir, dropped, std::set<std::string>(ids.begin(), ids.end()));
    index_list(record.project_id, written, std::move(ids));
  } catch (const std::exception& e) {
    store_logger()->warn("run record of {} not saved: {}", record.execution_id, e.what());
    return to_api_error(std::current_exception()).text();
  }
  return std::nullopt;
}

std::vector<ExecutionRecord> RunStore::read(const std::string& project_id) const {
  std::vector<ExecutionRecord> out;
  try {
    fs::path dir = project_store::project_data_path(*projects_, project_id);
    const fs::path file = dir / "runs.json";
    const auto stamp = files::file_stamp(file);
    if (!stamp) return out;
    std::optional<KeptList> kept = kept_lists().find(file, *stamp);
    if (kept && kept->records) return *kept->records;
    std::shared_ptr<const Json> list;
    if (kept) {
      list = kept->list;
    } else {
      auto text = files::try_read_file(file);
      if (!text) return out;
      try {
        list = std::make_shared<const Json>(json::parse(*text));
      } catch (const JsonError& e) {
        store_logger()->warn("runs.json of project {} cannot be read: {}", project_id, e.text());
        return out;
      }
    }
    if (!list->is_array()) return out;
    for (const auto& e : *list) {
      try {
        out.push_back(execution_record_from_json(e));
      } catch (const JsonError& err) {
        store_logger()->warn("skip run record in project {}: {}", project_id, err.text());
      }
    }
    // Kept when the list is one this store wrote, or a file read whole
    // that is old enough for its stamp to tell a later change.
    if (files::file_stamp(file) == stamp && (kept || files::stamp_settled(file, *stamp)))
      kept_lists().keep(file, {*stamp, list, std::make_shared<const std::vector<ExecutionRecord>>(out)});
  } catch (...) {
    return {};
  }
  return out;
}

void RunStore::read_parameters(const std::string& project_id, std::span<ExecutionRecord> records) const {
  fs::path dir;
  try {
    dir = project_store::project_data_path(*projects_, project_id);
  } catch (...) {
    return;
  }
  for (auto& record : records) {
    if (!record.parameters.empty() || !file_safe_id(record.execution_id)) continue;
    try {
      auto text = files::try_read_file(parameters_file(dir, record.execution_id));
      if (!text) continue;
      record.parameters = parameter_snapshots_from_json(json::parse(*text));
    } catch (const JsonError& e) {
      store_logger()->warn("parameters of run {} cannot be read: {}", record.execution_id, e.text());
    } catch (...) {
      // Any other failure of one snapshot leaves that run without parameters; the list still loads.
    }
  }
}

void RunStore::index_list(const std::string& project_id, std::optional<files::FileStamp> stamp,
                          std::vector<std::string> ids) const {
  std::lock_guard guard(index_mu_);
  auto& entry = index_[project_id];
  for (const auto& id : entry.ids) {
    auto it = run_project_.find(id);
    if (it != run_project_.end() && it->second == project_id) run_project_.erase(it);
  }
  for (const auto& id : ids) run_project_[id] = project_id;
  entry.stamp = stamp;
  entry.ids = std::move(ids);
}

std::optional<std::string> RunStore::project_of(const std::string& execution_id) const {
  const auto projects = project_ids();
  for (const auto& project_id : projects) {
    const fs::path file = projects_->registry() / project_id / "runs.json";
    const auto stamp = files::file_stamp(file);
    {
      std::lock_guard guard(index_mu_);
      auto it = index_.find(project_id);
      if (it != index_.end() && it->second.stamp == stamp) continue;
    }
    // New or changed since it was indexed: its ids are read again.
    std::vector<std::string> ids;
    if (stamp)
      if (auto text = files::try_read_file(file)) {
        try {
          Json list = json::parse(*text);
          if (list.is_array())
            for (const auto& e : list)
              if (auto id = stored_id(e)) ids.push_back(std::move(*id));
        } catch (const JsonError&) {
          // A damaged list adds no ids; the other projects' lists are still indexed.
        }
      }
    index_list(project_id, stamp, std::move(ids));
  }
  const std::set<std::string> present(projects.begin(), projects.end());
  std::lock_guard guard(index_mu_);
  // Projects that are gone leave the index.
  for (auto it = index_.begin(); it != index_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    for (const auto& id : it->second.ids) {
      auto owner = run_project_.find(id);
      if (owner != run_project_.end() && owner->second == it->first) run_project_.erase(owner);
    }
    it = index_.erase(it);
  }
  auto found = run_project_.find(execution_id);
  if (found == run_project_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> RunStore::project_ids() const {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(projects_->registry(), ec);
  if (ec) return ids;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    ids.push_back(it->path().filename().string());
  }
  return ids;
}

// ---------------------------------------------------------------------------
// Run logs

void RunStore::write_log(const fs::path& dir, const std::string& execution_id, const std::string& text) {
  try {
    fs::path logs = dir / "run-logs";
    // Inside the record folder only: a folder that is gone stays gone.
    std::error_code ec;
    if (!fs::create_directory(logs, ec) && ec) throw fs::filesystem_error("cannot make run-logs", logs, ec);
    files::write_file_atomically(logs / (execution_id + ".log"), text, std::nullopt, files::WriteSync::Intact);
  } catch (const std::exception& e) {
    store_logger()->warn("run log of {} not saved: {}", execution_id, e.what());
  }
}

std::optional<std::string> RunStore::read_log(const std::string& project_id, const std::string& execution_id) const {
  try {
    return files::try_read_file(project_store::project_data_path(*projects_, project_id) / "run-logs" /
                                (execution_id + ".log"));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qm::execution
