/*
 * Turns run views, logs, queue counts and run histories into the JSON of the answers. One group of
 * functions builds Json trees; the other appends JSON text straight to a string, which spares the
 * tree for large or frequent output. Views and histories exist in both forms, so a member added to
 * one has to be added to its twin. The text of a view is made in three pieces, record head, queue
 * part and record tail, which are valid JSON only when joined in that order. The one state kept
 * between calls is a small per-thread store of formatted times.
 */
#include "services/execution/encoding.hpp"

#include <array>
#include <cmath>

#include "services/execution/run_store.hpp"
#include "util/text.hpp"

namespace qm::execution {

namespace {

// NaN and the infinities have no JSON number, so they become null here.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

Json execution_view_json(const ExecutionView& view) {
  const ExecutionRecord& r = view.record;
  const QueueInfo& q = view.queue;
  Json j = record_head_json(r, finite_or_null(r.progress));
  j["queue_position"] = q.position ? Json(*q.position) : Json(nullptr);
  j["queue_size"] = q.queue_size;
  j["running_count"] = q.running_count;
  j["diagnostics_warnings"] = diagnostics_warnings_json(r);
  // Metrics that are not an object are answered as {}, so a client can read members without a type
  // check; kge and nse below are copies lifted out of the same object and are null when it lacks
  // them.
  Json metrics = r.metrics.is_object() ? r.metrics : Json::object();
  j["metrics"] = metrics;
  j["kge"] = metrics.contains("KGE") ? metrics["KGE"] : Json(nullptr);
  j["nse"] = metrics.contains("NSE") ? metrics["NSE"] : Json(nullptr);
  return j;
}

Json execution_views_json(const std::vector<ExecutionView>& views) {
  Json out = Json::array();
  for (const auto& v : views) out.push_back(execution_view_json(v));
  return out;
}

Json run_log_json(const RunLog& log) {
  const std::string stamp = format_rfc3339(log.stamp);
  Json out = Json::array();
  for (std::size_t i = 0; i < log.lines.size(); ++i) {
    const std::string upper = qm::text::upper_ascii(log.lines[i]);
    Json e = Json::object();
    e["id"] = log.execution_id + "-" + std::to_string(i);
    e["execution_id"] = log.execution_id;
    e["message"] = text::to_valid_utf8(log.lines[i]);
    e["timestamp"] = stamp;
    // A case-insensitive substring test, with ERROR tried first: "Warning: error in input" is
    // given the level "error", and so is "0 errors".
    e["level"] = upper.find("ERROR") != std::string::npos     ? "error"
                 : upper.find("WARNING") != std::string::npos ? "warning"
                                                              : "info";
    out.push_back(std::move(e));
  }
  return out;
}

Json run_queue_status_json(const RunQueueStatus& s) {
  Json j = Json::object();
  // Without a status the four members about a single run are left out altogether, not set to null;
  // the counts below are present either way.
  if (s.status) {
    j["is_running"] = *s.status == ExecutionStatus::Running;
    j["is_queued"] = *s.status == ExecutionStatus::Queued;
    j["is_active"] = is_active_status(*s.status);
    j["queue_position"] = s.queue.position ? Json(*s.queue.position) : Json(nullptr);
  }
  j["queue_size"] = s.queue.queue_size;
  j["running_count"] = s.queue.running_count;
  j["max_concurrent"] = s.max_concurrent;
  return j;
}

Json run_history_entry_json(const RunHistoryEntry& entry) {
  Json changed = Json::array();
  for (const auto& c : entry.changed) {
    Json o = Json::object();
    o["key"] = c.key;
    o["name"] = c.name;
    o["class_name"] = json::or_null(c.class_name);
    o["from_value"] = json::or_null(c.from_value);
    o["to_value"] = finite_or_null(c.to_value);
    changed.push_back(std::move(o));
  }
  Json j = Json::object();
  j["execution_id"] = entry.execution_id;
  j["completed_at"] = entry.completed_at ? Json(format_rfc3339(*entry.completed_at)) : Json(nullptr);
  j["kge"] = json::or_null(entry.kge);
  j["delta_kge"] = json::or_null(entry.delta_kge);
  Json pair = Json::array();
  for (const auto& k : entry.pair_kge) {
    Json p = Json::object();
    p["pair_id"] = k.pair_id;
    p["subbasin_id"] = k.subbasin_id;
    // Null stands for two cases here: no value, and a value that is not finite.
    p["kge"] = k.kge ? finite_or_null(*k.kge) : Json(nullptr);
    pair.push_back(std::move(p));
  }
  j["pair_kge"] = pair;
  Json params = Json::array();
  for (const auto& p : entry.parameters) params.push_back(parameter_snapshot_to_json(p));
  j["parameters"] = params;
  j["changed"] = changed;
  return j;
}

Json run_history_json(const std::vector<RunHistoryEntry>& entries) {
  Json runs = Json::array();
  for (const auto& e : entries) runs.push_back(run_history_entry_json(e));
  Json j = Json::object();
  j["runs"] = runs;
  return j;
}

namespace {

void write_optional_number(json::TextWriter& w, const std::optional<double>& v) {
  if (v)
    w.number(*v);
  else
    w.raw("null");
}

void write_optional_text(json::TextWriter& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.raw("null");
}

}  // namespace

// Writes the members of run_history_json in a fixed order without building a tree. Brackets and
// commas are placed by hand, so each new member needs its own leading comma.
std::string run_history_json_text(const std::vector<RunHistoryEntry>& entries) {
  // A size estimate that saves regrowth, not a limit: one entry with 10 parameters and 2 changes
  // reserves 16 + 256 + 12 * 120 = 1712 bytes. Pairs are not counted, and the string grows if the
  // text is longer.
  std::size_t room = 16;
  for (const auto& e : entries) room += 256 + (e.parameters.size() + e.changed.size()) * 120;
  std::string out;
  out.reserve(room);
  json::TextWriter w(out);
  w.raw("{").key("runs").raw("[");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RunHistoryEntry& e = entries[i];
    if (i) w.raw(",");
    w.raw("{").key("execution_id").string(e.execution_id);
    w.raw(",").key("completed_at");
    if (e.completed_at)
      w.string(format_rfc3339(*e.completed_at));
    else
      w.raw("null");
    w.raw(",").key("kge");
    write_optional_number(w, e.kge);
    w.raw(",").key("delta_kge");
    write_optional_number(w, e.delta_kge);
    w.raw(",").key("pair_kge").raw("[");
    for (std::size_t k = 0; k < e.pair_kge.size(); ++k) {
      const PairKge& pair = e.pair_kge[k];
      if (k) w.raw(",");
      w.raw("{").key("pair_id").string(pair.pair_id);
      w.raw(",").key("subbasin_id").string(pair.subbasin_id);
      w.raw(",").key("kge");
      write_optional_number(w, pair.kge);
      w.raw("}");
    }
    w.raw("],").key("parameters").raw("[");
    for (std::size_t k = 0; k < e.parameters.size(); ++k) {
      const ParameterSnapshot& p = e.parameters[k];
      if (k) w.raw(",");
      w.raw("{").key("key").string(p.key);
      w.raw(",").key("name").string(p.name);
      w.raw(",").key("class_name");
      write_optional_text(w, p.class_name);
      w.raw(",").key("value").number(p.value).raw("}");
    }
    w.raw("],").key("changed").raw("[");
    for (std::size_t k = 0; k < e.changed.size(); ++k) {
      const ParameterChange& c = e.changed[k];
      if (k) w.raw(",");
      w.raw("{").key("key").string(c.key);
      w.raw(",").key("name").string(c.name);
      w.raw(",").key("class_name");
      write_optional_text(w, c.class_name);
      w.raw(",").key("from_value");
      write_optional_number(w, c.from_value);
      w.raw(",").key("to_value").number(c.to_value).raw("}");
    }
    w.raw("]}");
  }
  w.raw("]}");
  return out;
}

namespace {

// A time as the view writes it; the same few times (a run's creation and
// start) come with every line, and their text is kept for the next call.
const std::string& time_text(Timestamp t) {
  // One set per thread, so no lock is needed. The returned reference points into a slot that later
  // misses on the same thread overwrite, so callers must use the text at once and not keep it.
  thread_local std::array<std::pair<Timestamp, std::string>, 4> kept{};
  thread_local std::size_t next = 0;
  // Unfilled slots hold a default Timestamp and empty text; without the check for empty text, a
  // time equal to that default would match one and be written as "".
  for (const auto& [at, text] : kept)
    if (at == t && !text.empty()) return text;
  // Slots are reused in turn: the fifth time not found replaces the first one stored, however
  // often that was read.
  auto& slot = kept[next++ % kept.size()];
  slot = {t, format_rfc3339(t)};
  return slot.second;
}

void write_optional_time(json::TextWriter& w, const std::optional<Timestamp>& t) {
  if (t)
    w.string(time_text(*t));
  else
    w.raw("null");
}

void write_optional_string(json::TextWriter& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.raw("null");
}

}  // namespace

// Head opens the object and stops after phase with no comma; tail starts with a comma and closes
// the object. The gap is for view_queue_text, so queue numbers can change while the record's text
// is reused.
ViewRecordText view_record_text(const ExecutionRecord& r) {
  ViewRecordText out;
  out.head.reserve(384);
  json::TextWriter h(out.head);
  h.raw("{").key("execution_id").string(r.execution_id);
  h.raw(",").key("project_id").string(r.project_id);
  h.raw(",").key("status").string(execution_status_name(r.status));
  h.raw(",").key("created_at").string(time_text(r.created_at));
  h.raw(",").key("started_at");
  write_optional_time(h, r.started_at);
  h.raw(",").key("completed_at");
  write_optional_time(h, r.completed_at);
  h.raw(",").key("progress").number(r.progress);
  h.raw(",").key("message");
  write_optional_string(h, r.message);
  h.raw(",").key("error");
  write_optional_string(h, r.error);
  h.raw(",").key("phase");
  write_optional_string(h, r.phase);
  json::TextWriter t(out.tail);
  t.raw(",").key("diagnostics_warnings");
  if (r.diagnostics_warnings) {
    t.raw("[");
    for (std::size_t i = 0; i < r.diagnostics_warnings->size(); ++i) {
      if (i) t.raw(",");
      t.string((*r.diagnostics_warnings)[i]);
    }
    t.raw("]");
  } else {
    t.raw("null");
  }
  // Tested before each lookup result is dereferenced below, so metrics that are not an object give
  // {} for the whole and null for kge and nse.
  const bool has_metrics = r.metrics.is_object();
  t.raw(",").key("metrics").raw(has_metrics ? json::dump(r.metrics) : "{}");
  for (const char* name : {"KGE", "NSE"}) {
    t.raw(",").key(name[0] == 'K' ? "kge" : "nse");
    auto it = has_metrics ? r.metrics.find(name) : r.metrics.end();
    t.raw(has_metrics && it != r.metrics.end() ? json::dump(*it) : "null");
  }
  t.raw("}");
  return out;
}

// Begins with a comma and ends without one, to fit between head and tail: position 2, size 3 and
// one running give ,"queue_position":2,"queue_size":3,"running_count":1.
std::string view_queue_text(const QueueInfo& q) {
  std::string out = ",\"queue_position\":";
  out += q.position ? std::to_string(*q.position) : "null";
  out += ",\"queue_size\":" + std::to_string(q.queue_size);
  out += ",\"running_count\":" + std::to_string(q.running_count);
  return out;
}

std::string execution_view_text(const ExecutionView& view) {
  ViewRecordText r = view_record_text(view.record);
  return r.head + view_queue_text(view.queue) + r.tail;
}

// The line is written as a JSON string, but the record and queue pieces go in raw, so they must
// come from view_record_text and view_queue_text. A caller sending many lines can pass the same
// pieces again while the record and queue are unchanged.
std::string log_event_text(std::string_view line, const ViewRecordText& record, std::string_view queue) {
  std::string out;
  out.reserve(line.size() + record.head.size() + queue.size() + record.tail.size() + 48);
  json::TextWriter w(out);
  w.raw("{").key("type").string("log").raw(",").key("line").string(line).raw(",").key("execution");
  w.raw(record.head).raw(queue).raw(record.tail).raw("}");
  return out;
}

}  // namespace qm::execution
