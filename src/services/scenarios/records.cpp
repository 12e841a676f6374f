// The scenario, batch and job records: their JSON forms and the strict
// readers of their stored documents.
#include <array>
#include <cmath>

#include "services/scenarios.hpp"
#include "util/stored_records.hpp"

namespace qm::scenarios {

namespace {

// An unset time is stored as an explicit null, so the key is still written.
Json time_or_null(const std::optional<Timestamp>& v) { return v ? Json(format_rfc3339(*v)) : Json(nullptr); }

// The document's one value, which must be an object (checked by the reader).
json::Parsed parse_document(std::string_view bytes) { return json::parse_strict(bytes); }

// Reads one element of a batch's "jobs" array. The pointer, such as "/jobs/2", tells the reader
// where the element sits in the parsed document. The keys must match those of serialize_batch_job,
// and finish() comes last, after all fields have been asked for.
BatchJob read_job(const Json& value, const json::Parsed& parsed, const std::string& pointer) {
  json::StoredRecordReader f(value, "BatchJob", &parsed, pointer);
  BatchJob j;
  j.job_id = f.required_string("job_id");
  j.scenario_id = f.required_string("scenario_id");
  j.scenario_name = f.required_string("scenario_name");
  j.project_id = f.required_string("project_id");
  j.status = f.required_string("status");
  j.start_time = f.optional_time("start_time");
  j.end_time = f.optional_time("end_time");
  j.duration_seconds = f.optional_number("duration_seconds");
  j.error_message = f.optional_string("error_message");
  j.output_path = f.optional_string("output_path");
  j.workspace = f.optional_string("workspace");
  j.summary = f.optional_string("summary");
  f.finish();
  return j;
}

}  // namespace

// The cast drops the part below a millisecond instead of rounding: 1.2349 s becomes 1234 ms and
// returns 1.234. If "to" is before "from" the result is negative.
double whole_millisecond_seconds(Timestamp from, Timestamp to) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return static_cast<double>(ms) / 1000.0;
}

// Statuses are compared exactly, and a job adds to one counter at most. Any other status is
// counted nowhere, so the three counts can sum to less than the number of jobs.
BatchJobCounts batch_job_counts(const Batch& batch) {
  BatchJobCounts counts;
  for (const auto& job : batch.jobs) {
    if (job.status == "complete") ++counts.completed;
    if (job.status == "failed") ++counts.failed;
    if (job.status == "cancelled") ++counts.cancelled;
  }
  return counts;
}

// Serves both the stored document and the client view. Each key written here is read back by
// parse_scenario, so a renamed key must change in both places.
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
  // Written as an array even when there are no inputs, never as null.
  Json inputs = Json::array();
  for (const auto& p : s.last_run_inputs) inputs.push_back(p);
  o["last_run_inputs"] = std::move(inputs);
  return o;
}

std::string write_scenario_document(const Scenario& scenario) {
  return json::dump_pretty(serialize_scenario(scenario));
}

Scenario parse_scenario(std::string_view bytes) {
  // The reader below is given the address of this object and a value inside it, so it has to stay
  // alive until finish() has run.
  json::Parsed parsed = parse_document(bytes);
  json::StoredRecordReader f(parsed.value, "Scenario", &parsed);
  Scenario s;
  s.id = f.required_string("id");
  s.name = f.required_string("name");
  s.description = f.optional_string("description");
  s.scenario_type = f.required_string("scenario_type");
  // Taken as a JSON value without looking inside, so its content has to be checked by whoever uses
  // the parameters.
  s.parameters = f.required_value("parameters");
  s.base_project_id = f.required_string("base_project_id");
  s.created_at = f.required_time("created_at");
  s.updated_at = f.required_time("updated_at");
  s.status = f.required_string("status");
  s.last_output_path = f.optional_string("last_output_path");
  s.last_run_status = f.optional_string("last_run_status");
  s.last_run_at = f.optional_time("last_run_at");
  s.last_run_summary = f.optional_string("last_run_summary");
  s.last_error = f.optional_string("last_error");
  s.ensemble_group = f.optional_string("ensemble_group");
  s.last_run_inputs = f.text_list_or_empty("last_run_inputs");
  f.finish();
  return s;
}

// Used for the stored batch and for the client's batch view, so a change to these keys reaches
// both, and read_job must follow it.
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

// Stores only what can't be worked out again. Job counts, progress and the batch duration are left
// out because batch_json derives them from the jobs and times on each call.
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
  json::StoredRecordReader f(parsed.value, "Batch", &parsed);
  Batch b;
  b.batch_id = f.required_string("batch_id");
  b.project_id = f.required_string("project_id");
  b.name = f.required_string("name");
  b.description = f.optional_string("description");
  b.status = f.required_string("status");
  b.max_concurrent = f.required_unsigned("max_concurrent");
  b.created_at = f.required_time("created_at");
  b.start_time = f.optional_time("start_time");
  b.end_time = f.optional_time("end_time");
  // A null pointer skips the loop and leaves the batch without jobs.
  if (const Json* jobs = f.required_array("jobs")) {
    for (std::size_t i = 0; i < jobs->size(); ++i) {
      const Json& item = (*jobs)[i];
      try {
        // Jobs are appended in document order, so a job's index in the vector equals its index in
        // the file.
        b.jobs.push_back(read_job(item, parsed, "/jobs/" + std::to_string(i)));
      } catch (const JsonError& e) {
        // Puts the job's index before the message, as in "jobs[2]: ...", and keeps the line and
        // column so the error still points into the document.
        JsonError wrapped("jobs[" + std::to_string(i) + "]: " + e.message(), e.line(), e.column());
        // The document has already been parsed by now, so the fault lies in a job's content and
        // not in the JSON syntax.
        wrapped.syntax = false;
        // One unreadable job fails the whole read; the jobs gathered so far are discarded with the
        // batch.
        throw wrapped;
      }
    }
  }
  // Comes after the jobs so that every key of the batch has been requested by then.
  f.finish();
  return b;
}

}  // namespace qm::scenarios
