#include "services/execution/run_store.hpp"

#include <algorithm>
#include <limits>

#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace qm {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("quillmoor_lib::services::execution"); }

}  // namespace

// ---------------------------------------------------------------------------
// The stored form

namespace {

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json opt_time(const std::optional<Timestamp>& t) { return t ? Json(format_rfc3339(*t)) : Json(nullptr); }

Timestamp read_time(const Json& v, const char* key) {
  if (!v.is_string()) throw JsonError(std::string("invalid type for `") + key + "`, expected a timestamp");
  auto t = parse_rfc3339(v.get<std::string>());
  if (!t) throw JsonError(std::string("invalid timestamp in `") + key + "`");
  return *t;
}

std::optional<std::string> read_opt_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw JsonError(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

std::string read_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw JsonError(std::string("missing field `") + key + "`");
  if (!it->is_string()) throw JsonError(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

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

Json execution_record_to_json(const ExecutionRecord& r) {
  Json j = record_head_json(r, r.progress);
  j["diagnostics_warnings"] = diagnostics_warnings_json(r);
  j["metrics"] = r.metrics.is_object() ? r.metrics : Json::object();
  Json params = Json::array();
  for (const auto& p : r.parameters) params.push_back(parameter_snapshot_to_json(p));
  j["parameters"] = params;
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
  r.raven_process = read_raven_process(v);
  return r;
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
      if (auto t = parse_rfc3339(it->get<std::string>())) return *t;
  }
  return Timestamp::min();
}

// The new list: `record` in place of the entry of its id, newest first
// (stable for equal times), at most k_max_stored_runs.
Json with_record(Json list, const ExecutionRecord& record) {
  Json out = Json::array();
  out.push_back(execution_record_to_json(record));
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
  for (std::size_t i = 0; i < keys.size() && i < k_max_stored_runs; ++i) sorted.push_back(std::move(out[keys[i].second]));
  return sorted;
}

}  // namespace

void RunStore::save(const ExecutionRecord& record) {
  fs::path dir;
  try {
    dir = project_data_dir(*projects_, record.project_id);
  } catch (const std::exception& e) {
    logger()->warn("run record of {} not saved: {}", record.execution_id, e.what());
    return;
  }
  save(dir, record);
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

void RunStore::save(const fs::path& dir, const ExecutionRecord& record) {
  const auto folder_lock = runs_file_lock(dir);
  std::lock_guard lock(*folder_lock);
  try {
    fs::path file = dir / "runs.json";
    Json list = Json::array();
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
        if (ec) return;  // leave the file as it is rather than lose it
      }
    }
    files::write_file_atomically(file, json::dump(with_record(std::move(list), record)));
  } catch (const std::exception& e) {
    logger()->warn("run record of {} not saved: {}", record.execution_id, e.what());
  }
}

std::vector<ExecutionRecord> RunStore::read(const std::string& project_id) const {
  std::vector<ExecutionRecord> out;
  try {
    fs::path dir = project_data_path(*projects_, project_id);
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
    return {};
  }
  return out;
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
    files::write_file_atomically(logs / (execution_id + ".log"), text);
  } catch (const std::exception& e) {
    logger()->warn("run log of {} not saved: {}", execution_id, e.what());
  }
}

std::optional<std::string> RunStore::read_log(const std::string& project_id, const std::string& execution_id) const {
  try {
    return files::try_read_file(project_data_path(*projects_, project_id) / "run-logs" / (execution_id + ".log"));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qm
