// The scenario, batch and job records: their JSON forms and the strict
// readers of their stored documents.
#include <array>
#include <cmath>

#include "services/scenarios.hpp"
#include "util/text.hpp"

namespace qm {

namespace {

Json time_or_null(const std::optional<Timestamp>& v) { return v ? Json(format_rfc3339(*v)) : Json(nullptr); }

// A record's timestamp: RFC 3339 with "T", "t" or a blank between date and
// time and a zone of "Z", an offset, or "UTC" in any letter case.
std::optional<Timestamp> read_timestamp(const std::string& text) {
  std::string t = text;
  if (t.size() > 3 && text::iequals(std::string_view(t).substr(t.size() - 3), "utc")) {
    t.resize(t.size() - 3);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    t += "Z";
  }
  return parse_rfc3339(t);
}

// Field readers on top of the record reader, for the kinds these records hold.
class Fields {
 public:
  Fields(const Json& value, std::string struct_name, const json::Parsed& parsed, std::string pointer)
      : r_(value, std::move(struct_name), &parsed, pointer) {}

  std::string text(std::string_view key) { return r_.required_string(key); }
  std::optional<std::string> optional_text(std::string_view key) { return r_.optional_string(key); }
  Timestamp time(std::string_view key) {
    const Json& v = r_.required_value(key);
    if (!r_.present(key)) return {};
    return time_of(key, v);
  }
  std::optional<Timestamp> optional_time(std::string_view key) {
    const Json* v = r_.present(key) ? &r_.required_value(key) : nullptr;
    if (!v || v->is_null()) return std::nullopt;
    return time_of(key, *v);
  }
  std::optional<double> optional_number(std::string_view key) { return r_.optional_number(key); }
  const Json& value(std::string_view key) { return r_.required_value(key); }
  bool present(std::string_view key) const { return r_.present(key); }
  std::uint64_t count(std::string_view key) {
    const Json& v = r_.required_value(key);
    if (!r_.present(key)) return 0;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
      if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
      r_.fail(key, "invalid value: " + json::describe_unexpected(v) + ", expected u64");
    }
    r_.fail(key, json::RecordReader::invalid_type(v, "u64"));
  }
  std::vector<std::string> text_list_or_empty(std::string_view key) {
    if (!r_.present(key)) return {};
    const Json& v = r_.required_value(key);
    if (!v.is_array()) r_.fail(key, json::RecordReader::invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string())
        r_.fail(std::string(key) + "[" + std::to_string(i) + "]", json::RecordReader::invalid_type(v[i], "a string"));
      out.push_back(v[i].get<std::string>());
    }
    return out;
  }
  // The array under a required key (nullptr when missing).
  const Json* array(std::string_view key) {
    const Json& v = r_.required_value(key);
    if (!r_.present(key)) return nullptr;
    if (!v.is_array()) r_.fail(key, json::RecordReader::invalid_type(v, "a sequence"));
    return &v;
  }
  void finish() { r_.finish(); }

 private:
  Timestamp time_of(std::string_view key, const Json& v) {
    if (!v.is_string()) r_.fail(key, json::RecordReader::invalid_type(v, "an RFC 3339 date-time"));
    auto t = read_timestamp(v.get<std::string>());
    if (!t) r_.fail(key, "input is not an RFC 3339 date-time with a zone: " + json::dump(v));
    return *t;
  }

  json::RecordReader r_;
};

// The document's one value, which must be an object (checked by the reader).
json::Parsed parse_document(std::string_view bytes) { return json::parse_strict(bytes); }

BatchJob read_job(const Json& value, const json::Parsed& parsed, const std::string& pointer) {
  Fields f(value, "BatchJob", parsed, pointer);
  BatchJob j;
  j.job_id = f.text("job_id");
  j.scenario_id = f.text("scenario_id");
  j.scenario_name = f.text("scenario_name");
  j.project_id = f.text("project_id");
  j.status = f.text("status");
  j.start_time = f.optional_time("start_time");
  j.end_time = f.optional_time("end_time");
  j.duration_seconds = f.optional_number("duration_seconds");
  j.error_message = f.optional_text("error_message");
  j.output_path = f.optional_text("output_path");
  j.workspace = f.optional_text("workspace");
  j.summary = f.optional_text("summary");
  f.finish();
  return j;
}

}  // namespace

double whole_millisecond_seconds(Timestamp from, Timestamp to) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return static_cast<double>(ms) / 1000.0;
}

Json serialize_scenario(const Scenario& s) {
  Json o = Json::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["description"] = json::or_null(s.description);
  o["scenario_type"] = s.scenario_type;
  o["parameters"] = s.parameters;
  o["base_project_id"] = s.base_project_id;
  o["created_at"] = format_rfc3339(s.created_at);
  o["updated_at"] = format_rfc3339(s.updated_at);
  o["status"] = s.status;
  o["last_output_path"] = json::or_null(s.last_output_path);
  o["last_run_status"] = json::or_null(s.last_run_status);
  o["last_run_at"] = time_or_null(s.last_run_at);
  o["last_run_summary"] = json::or_null(s.last_run_summary);
  o["last_error"] = json::or_null(s.last_error);
  o["ensemble_group"] = json::or_null(s.ensemble_group);
  Json inputs = Json::array();
  for (const auto& p : s.last_run_inputs) inputs.push_back(p);
  o["last_run_inputs"] = std::move(inputs);
  return o;
}

std::string write_scenario_document(const Scenario& scenario) { return json::dump_pretty(serialize_scenario(scenario)); }

Scenario parse_scenario(std::string_view bytes) {
  json::Parsed parsed = parse_document(bytes);
  Fields f(parsed.value, "Scenario", parsed, "");
  Scenario s;
  s.id = f.text("id");
  s.name = f.text("name");
  s.description = f.optional_text("description");
  s.scenario_type = f.text("scenario_type");
  s.parameters = f.value("parameters");
  s.base_project_id = f.text("base_project_id");
  s.created_at = f.time("created_at");
  s.updated_at = f.time("updated_at");
  s.status = f.text("status");
  s.last_output_path = f.optional_text("last_output_path");
  s.last_run_status = f.optional_text("last_run_status");
  s.last_run_at = f.optional_time("last_run_at");
  s.last_run_summary = f.optional_text("last_run_summary");
  s.last_error = f.optional_text("last_error");
  s.ensemble_group = f.optional_text("ensemble_group");
  s.last_run_inputs = f.text_list_or_empty("last_run_inputs");
  f.finish();
  return s;
}

Json serialize_batch_job(const BatchJob& j) {
  Json o = Json::object();
  o["job_id"] = j.job_id;
  o["scenario_id"] = j.scenario_id;
  o["scenario_name"] = j.scenario_name;
  o["project_id"] = j.project_id;
  o["status"] = j.status;
  o["start_time"] = time_or_null(j.start_time);
  o["end_time"] = time_or_null(j.end_time);
  o["duration_seconds"] = json::or_null(j.duration_seconds);
  o["error_message"] = json::or_null(j.error_message);
  o["output_path"] = json::or_null(j.output_path);
  o["workspace"] = json::or_null(j.workspace);
  o["summary"] = json::or_null(j.summary);
  return o;
}

std::string write_batch_document(const Batch& b) {
  Json o = Json::object();
  o["batch_id"] = b.batch_id;
  o["project_id"] = b.project_id;
  o["name"] = b.name;
  o["description"] = json::or_null(b.description);
  o["status"] = b.status;
  o["max_concurrent"] = b.max_concurrent;
  o["created_at"] = format_rfc3339(b.created_at);
  o["start_time"] = time_or_null(b.start_time);
  o["end_time"] = time_or_null(b.end_time);
  Json jobs = Json::array();
  for (const auto& j : b.jobs) jobs.push_back(serialize_batch_job(j));
  o["jobs"] = std::move(jobs);
  return json::dump_pretty(o);
}

Batch parse_batch(std::string_view bytes) {
  json::Parsed parsed = parse_document(bytes);
  Fields f(parsed.value, "Batch", parsed, "");
  Batch b;
  b.batch_id = f.text("batch_id");
  b.project_id = f.text("project_id");
  b.name = f.text("name");
  b.description = f.optional_text("description");
  b.status = f.text("status");
  b.max_concurrent = f.count("max_concurrent");
  b.created_at = f.time("created_at");
  b.start_time = f.optional_time("start_time");
  b.end_time = f.optional_time("end_time");
  if (const Json* jobs = f.array("jobs")) {
    for (std::size_t i = 0; i < jobs->size(); ++i) {
      const Json& item = (*jobs)[i];
      try {
        b.jobs.push_back(read_job(item, parsed, "/jobs/" + std::to_string(i)));
      } catch (const JsonError& e) {
        JsonError wrapped("jobs[" + std::to_string(i) + "]: " + e.message(), e.line(), e.column());
        wrapped.syntax = false;
        throw wrapped;
      }
    }
  }
  f.finish();
  return b;
}

}  // namespace qm
