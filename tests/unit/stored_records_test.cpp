// The stored records (run records, calibration sessions, scenarios and
// batches) are read by the one record reader: every timestamp form these
// files have held reads as the same instant in each of them, a text without
// a zone is refused by each, and a record written now reads back as written.
#include <gtest/gtest.h>

#include <functional>

#include "services/calibration/records.hpp"
#include "services/execution/run_store.hpp"
#include "services/scenarios.hpp"
#include "util/stored_records.hpp"

namespace qm {
namespace {

// 2025-03-04T05:06:07Z is 1741064767 s after the epoch (GNU date:
// `date -u -d 2025-03-04T05:06:07Z +%s`; the same for 2025-03-03T23:36:07-05:30).
constexpr std::int64_t k_seconds = 1741064767;

// One timestamp text together with the two results it must give: the instant it reads as and the
// text it turns into when the record is written. A form that is legal but not canonical has a
// `written` that differs from `stored`.
struct TimeCase {
  std::string stored;   // as a file holds it
  std::int64_t nanos;   // after k_seconds
  std::string written;  // as the record writes it back
};

// Written times are in UTC with a `Z`, and the fraction is padded to groups of three digits: `.5`
// comes back as `.500`, `.25` as `.250`, while 1500 ns needs all nine digits. Offsets are folded
// into the instant: 07:06:07 at +02:00 is 05:06:07Z, and 23:36:07 on the 3rd at -05:30 is
// 05:06:07Z on the 4th. Lower-case `t` and `z`, a space for the `T` and a trailing UTC in either
// case are also accepted.
const std::vector<TimeCase> k_times = {
    {"2025-03-04T05:06:07Z", 0, "2025-03-04T05:06:07Z"},
    {"2025-03-04T05:06:07.120Z", 120'000'000, "2025-03-04T05:06:07.120Z"},
    {"2025-03-04T05:06:07.000001500Z", 1'500, "2025-03-04T05:06:07.000001500Z"},
    {"2025-03-04T05:06:07.123456Z", 123'456'000, "2025-03-04T05:06:07.123456Z"},
    {"2025-03-04T05:06:07.5+00:00", 500'000'000, "2025-03-04T05:06:07.500Z"},
    {"2025-03-04T07:06:07+02:00", 0, "2025-03-04T05:06:07Z"},
    {"2025-03-03T23:36:07-05:30", 0, "2025-03-04T05:06:07Z"},
    {"2025-03-04t05:06:07z", 0, "2025-03-04T05:06:07Z"},
    {"2025-03-04 05:06:07Z", 0, "2025-03-04T05:06:07Z"},
    {"2025-03-04T05:06:07 UTC", 0, "2025-03-04T05:06:07Z"},
    {"2025-03-04T05:06:07.25utc", 250'000'000, "2025-03-04T05:06:07.250Z"},
};

// Near misses of the accepted forms: no zone, a date alone, an offset without its colon, a zone
// name other than UTC, and a day that 2025 does not have. They must all give the same message,
// because one test searches for that one wording whatever the reason for the refusal.
const std::vector<std::string> k_refused_times = {
    "2025-03-04T05:06:07",     "2025-03-04", "2025-03-04T05:06:07+0200",
    "2025-03-04T05:06:07 GMT", "",           "2025-02-30T05:06:07Z",
};

// Built from the epoch seconds and not by parsing text, so the expected value does not depend on
// the reader under test.
Timestamp expected_instant(const TimeCase& c) {
  return Timestamp(std::chrono::seconds(k_seconds)) + std::chrono::nanoseconds(c.nanos);
}

// One kind of stored record: its document with `time` in one of its
// timestamp fields, the instant read back from that field, and the field's
// text as the record writes it again.
struct RecordKind {
  // Appears only in failure messages, where it tells which kind a failing combination belongs to.
  std::string name;
  std::function<std::string(const std::string& time)> document;
  // Must let the JsonError of a refused document escape, since the refusal test catches it. Some
  // of these functions dereference an optional field, which is sound because their documents
  // always set that field and a bad text throws before the dereference.
  std::function<Timestamp(const std::string& doc)> read_time;
  // May look at another field than `read_time` does, provided the document put the same time
  // there: the scenario and batch kinds use this to cover two fields with one document.
  std::function<std::string(const std::string& doc)> written_time;
};

// Only `started_at` varies; `created_at` is a fixed valid time, so a refusal can come from no
// other timestamp.
std::string run_record(const std::string& time) {
  Json o = {{"execution_id", "e1"},  {"project_id", "p"},
            {"status", "completed"}, {"created_at", "2025-01-01T00:00:00Z"},
            {"started_at", time},    {"progress", 1}};
  return json::dump(o);
}

// The time goes into both `created_at` and the `at` of the single trial, so this one builder
// serves the session kind and the trial kind. A test that needs just one of them bad has to build
// with a good time and then overwrite that field.
std::string calibration_session(const std::string& time) {
  Json h = {{"iteration", 1},
            {"objective_value", 0.5},
            {"score", 0.5},
            {"best_objective", 0.5},
            {"improved", true},
            {"parameters", {{"X", 2.0}}},
            {"metrics", Json::object()},
            {"error", nullptr},
            {"at", time}};
  Json o = Json::object();
  o["calibration_id"] = "c1";
  o["project_id"] = "p";
  o["status"] = "completed";
  o["algorithm"] = "DDS";
  o["algorithm_settings"] = Json::object();
  o["objective_function"] = "NSE";
  o["engine"] = "builtin";
  o["current_iteration"] = 1;
  o["max_iterations"] = 10;
  o["best_objective"] = 0.5;
  o["best_score"] = 0.5;
  o["best_parameters"] = {{"X", 2.0}};
  o["best_metrics"] = Json::object();
  // The bounds are stored as `min` and `max`; the last test expects them back as lower 1.0 and
  // upper 3.0, so renaming the keys here would drop the check of the alternative names.
  o["parameters"] = Json::array({{{"name", "X"}, {"min", 1}, {"max", 3}}});
  o["history"] = Json::array({h});
  o["message"] = nullptr;
  o["rvp_file"] = nullptr;
  o["parameters_applied"] = false;
  o["failed_evaluations"] = 0;
  o["baseline_objective"] = nullptr;
  o["baseline_metrics"] = Json::object();
  o["parameter_modes"] = Json::object();
  o["created_at"] = time;
  o["updated_at"] = "2025-01-01T00:00:00Z";
  return json::dump(o);
}

// Both `updated_at` and `last_run_at` take the time. With a bad time both are wrong, and the
// refusal test expects `updated_at` to be the one reported.
std::string scenario(const std::string& time) {
  Json o = {{"id", "s1"},
            {"name", "Warm"},
            {"scenario_type", "custom"},
            {"parameters", {{"a", 1}}},
            {"base_project_id", "p"},
            {"created_at", "2025-01-01T00:00:00Z"},
            {"updated_at", time},
            {"status", "draft"},
            {"last_run_at", time}};
  return json::dump(o);
}

// The time is stored at two depths: in the batch's own `created_at` and in the `start_time` of its
// one job.
std::string batch(const std::string& time) {
  Json job = {{"job_id", "j"},     {"scenario_id", "s1"},  {"scenario_name", "Warm"},
              {"project_id", "p"}, {"status", "complete"}, {"start_time", time}};
  Json o = {{"batch_id", "b"},           {"project_id", "p"},   {"name", "B"},
            {"status", "running"},       {"max_concurrent", 2}, {"created_at", time},
            {"jobs", Json::array({job})}};
  return json::dump(o);
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A new kind of record added here is picked up by both timestamp tests.
const std::vector<RecordKind>& record_kinds() {
  static const std::vector<RecordKind> kinds = {
      {"run record", run_record,
       [](const std::string& doc) { return *execution::execution_record_from_json(json::parse(doc)).started_at; },
       [](const std::string& doc) {
         // The field is indexed in a temporary document; `get` copies the string out before that
         // temporary is destroyed at the end of the statement.
         return execution::execution_record_to_json(
                    execution::execution_record_from_json(json::parse(doc)))["started_at"]
             .get<std::string>();
       }},
      {"calibration session", calibration_session,
       [](const std::string& doc) { return calibration::read_calibration_session(doc).created_at; },
       [](const std::string& doc) {
         return json::parse(
                    calibration::write_calibration_session(calibration::read_calibration_session(doc)))["created_at"]
             .get<std::string>();
       }},
      {"calibration trial", calibration_session,
       [](const std::string& doc) { return calibration::read_calibration_session(doc).history.at(0).at; },
       [](const std::string& doc) {
         return json::parse(calibration::write_calibration_session(
             calibration::read_calibration_session(doc)))["history"][0]["at"]
             .get<std::string>();
       }},
      {"scenario", scenario, [](const std::string& doc) { return *scenarios::parse_scenario(doc).last_run_at; },
       [](const std::string& doc) {
         // Checks the write of `updated_at`, whereas the function above it reads `last_run_at`.
         return scenarios::serialize_scenario(scenarios::parse_scenario(doc))["updated_at"].get<std::string>();
       }},
      {"batch", batch, [](const std::string& doc) { return *scenarios::parse_batch(doc).jobs.at(0).start_time; },
       [](const std::string& doc) {
         // Takes the batch's own `created_at`, while the read above goes through the first job's
         // `start_time`.
         return json::parse(scenarios::write_batch_document(scenarios::parse_batch(doc)))["created_at"]
             .get<std::string>();
       }},
  };
  return kinds;
}

// Messages are compared in full, so the path, the wording and the choice of fault when several are
// possible are all fixed by this table.
TEST(StoredRecordReader, FieldsOfARecordNestedInAnother) {
  // Each case reads fields of the object at "list[2]" (pointer /list/2 of
  // the document) and names the fault it expects (empty: read).
  using R = json::StoredRecordReader;
  struct Case {
    std::string record;
    // Runs between the construction of the reader and `finish()`, and may hold its own
    // expectations on the values it reads.
    std::function<void(R&)> read;
    std::string expected;
  };
  // The first two rows sit on either side of the u32 limit: 4294967295 is 2^32 - 1 and reads, one
  // more is refused. Further down, null and absence are kept apart: an absent object reads as an
  // empty one, but a null in its place is a fault.
  const std::vector<Case> cases = {
      {R"({"a": 4294967295})", [](R& r) { EXPECT_EQ(r.required_u32("a"), 4294967295u); }, ""},
      {R"({"a": 4294967296})", [](R& r) { r.required_u32("a"); },
       "list[2].a: invalid value: integer `4294967296`, expected u32"},
      {R"({"a": -1})", [](R& r) { r.required_u32("a"); }, "list[2].a: invalid value: integer `-1`, expected u32"},
      {R"({"a": null})", [](R& r) { r.required_u32("a"); }, "list[2].a: invalid type: null, expected u32"},
      {R"({"a": -1})", [](R& r) { r.required_unsigned("a"); }, "list[2].a: invalid value: integer `-1`, expected u64"},
      {R"({"a": null})", [](R& r) { r.required_bool("a"); }, "list[2].a: invalid type: null, expected a boolean"},
      {R"({"a": null})", [](R& r) { r.object_or_empty("a"); }, "list[2].a: invalid type: null, expected a map"},
      {R"({})", [](R& r) { EXPECT_EQ(r.object_or_empty("a"), Json::object()); }, ""},
      {R"({"a": {}})", [](R& r) { r.required_array("a"); }, "list[2].a: invalid type: map, expected a sequence"},
      {R"({"b": 1})",
       [](R& r) {
         // A missing field does not throw at once: the call returns null and reading goes on. `c`
         // is missing too, yet the fault that finally surfaces must name `a`, the first one met.
         EXPECT_EQ(r.required_array("a"), nullptr);
         r.required_string("c");
       },
       "list[2]: missing field `a`"},
      {R"({"a": 1, "a": 2})", [](R& r) { r.optional_string("a"); }, "list[2]: duplicate field `a`"},
      {R"({"min": 2})",
       [](R& r) {
         // The first argument is the field's main name and the list holds other keys accepted for
         // it, so the 2 stored under `min` is read as `a`.
         EXPECT_EQ(r.required_number("a", {"min", "low"}), 2.0);
       },
       ""},
      {R"({"low": "2"})",
       [](R& r) {
         // A wrong type is reported under the key the document really uses, here `low`, so that a
         // user can find it in the file.
         r.required_number("a", {"min", "low"});
       },
       "list[2].low: invalid type: string \"2\", expected f64"},
      {R"({"a": 1, "low": 2})",
       [](R& r) {
         // The main name and an alternative together count as the same field given twice, and the
         // message then uses the main name.
         r.required_number("a", {"min", "low"});
       },
       "list[2]: duplicate field `a`"},
      {R"({"min": 1, "min": 2})", [](R& r) { r.optional_number("a", {"min"}); }, "list[2]: duplicate field `a`"},
      {R"({"a": null})", [](R& r) { EXPECT_FALSE(r.optional_number("a", {"min"})); }, ""},
      {R"({"a": null})", [](R& r) { r.required_number("a"); }, "list[2].a: invalid type: null, expected f64"},
      {R"({"a": ["x", 1]})", [](R& r) { r.text_list_or_empty("a"); },
       "list[2].a[1]: invalid type: integer `1`, expected a string"},
      {R"({"a": ["x", 1]})", [](R& r) { r.optional_text_list("a"); },
       "list[2].a: invalid type: integer `1`, expected a string"},
      {R"({"a": null})", [](R& r) { EXPECT_FALSE(r.optional_time("a")); }, ""},
      {R"({"a": null})", [](R& r) { r.required_time("a"); },
       "list[2].a: invalid type: null, expected an RFC 3339 date-time"},
      {R"(5)", [](R&) {}, "list[2]: invalid type: integer `5`, expected struct Item"},
  };
  for (const auto& c : cases) {
    // Two fillers put the record at index 2; the record `5` gives `{"list": [0, 1, 5]}`. `doc` is
    // handed to the reader by address, so it has to outlive it, and its end column is needed again
    // in the handler.
    const auto doc = json::parse_strict(R"({"list": [0, 1, )" + c.record + "]}");
    try {
      // "Item" is the name shown in "expected struct Item", and "list[2]" is the prefix of the
      // messages. Construction belongs inside the try: the record `5` must be refused even though
      // its read function does nothing.
      R r(doc.value["list"][2], "Item", &doc, "/list/2", "list[2]");
      c.read(r);
      r.finish();
      // Reached only if nothing was thrown, so a case that names a fault fails here.
      EXPECT_TRUE(c.expected.empty()) << c.record << " read, expected " << c.expected;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.message(), c.expected) << c.record;
      // The text itself parsed; the fault lies in the shape of the data, which callers can tell
      // from a syntax error by this flag.
      EXPECT_FALSE(e.syntax);
      // The position added to the message is the end of the whole document, not the place of the
      // field. The line is 1 because the built text has no line break.
      EXPECT_EQ(e.text(), e.message() + " at line 1 column " + std::to_string(doc.end_column)) << c.record;
    }
  }
  // At the root the same faults carry no path.
  const auto doc = json::parse_strict(R"({"a": "x"})");
  try {
    R r(doc.value, "Item", &doc);
    // There is no `finish()` in this block, so it passes only if a wrong type is thrown by the
    // read itself, unlike the missing field above.
    r.required_u32("a");
    ADD_FAILURE();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.message(), "a: invalid type: string \"x\", expected u32");
  }
}

// Crosses the five kinds with the eleven forms, 55 documents in all, each checked for the instant
// read and the text written.
TEST(StoredRecords, EveryTimestampFormOnDiskReadsAsTheSameInstantInEveryRecord) {
  for (const auto& kind : record_kinds())
    for (const auto& c : k_times) {
      const std::string doc = kind.document(c.stored);
      // Catching inside the loop keeps one refused form from ending the test, so a run reports
      // every failing combination.
      try {
        EXPECT_EQ(kind.read_time(doc), expected_instant(c)) << kind.name << ": " << c.stored;
        EXPECT_EQ(kind.written_time(doc), c.written) << kind.name << ": " << c.stored;
      } catch (const JsonError& e) {
        ADD_FAILURE() << kind.name << ": " << c.stored << " refused: " << e.text();
      }
    }
}

TEST(StoredRecords, ATimeWithoutAZoneOrNotATimeIsRefusedNamingTheField) {
  for (const auto& kind : record_kinds())
    for (const auto& text : k_refused_times) {
      try {
        // The value is dropped on purpose; what counts is that the call throws before the next
        // line is reached.
        kind.read_time(kind.document(text));
        ADD_FAILURE() << kind.name << " read " << text;
      } catch (const JsonError& e) {
        // Dumping the text as JSON puts it in quotes, as the message does: `... with a zone:
        // "2025-03-04"`. A search is used instead of equality because the field name in front
        // differs between the kinds.
        EXPECT_NE(e.message().find("input is not an RFC 3339 date-time with a zone: " + json::dump(Json(text))),
                  std::string::npos)
            << kind.name << ": " << e.message();
      }
    }
  // Where the field sits is named as before: a nested trial by its path, a
  // batch job by its place, a root field by its key.
  const std::vector<std::pair<std::function<void()>, std::string>> named = {
      {[] {
         // Built with a good time first, so the trial's `at` stays valid and `created_at` is the
         // only field at fault.
         Json j = json::parse(calibration_session("2025-03-04T05:06:07Z"));
         j["created_at"] = "x";
         calibration::read_calibration_session(json::dump(j));
       },
       "created_at: input is not"},
      {[] {
         Json j = json::parse(calibration_session("2025-03-04T05:06:07Z"));
         // A number is a wrong type and not a bad text, hence the different message.
         j["history"][0]["at"] = 5;
         calibration::read_calibration_session(json::dump(j));
       },
       "history[0].at: invalid type: integer `5`, expected an RFC 3339 date-time"},
      {[] {
         Json j = json::parse(batch("2025-03-04T05:06:07Z"));
         // The batch's own `created_at` stays valid, so the fault must come from the job. Its
         // message joins place and field with a colon, `jobs[0]: start_time`, not with a dot as
         // for the trial.
         j["jobs"][0]["start_time"] = "x";
         scenarios::parse_batch(json::dump(j));
       },
       "jobs[0]: start_time: input is not"},
      {[] { scenarios::parse_scenario(scenario("2025-03-04T05:06:07")); }, "updated_at: input is not"},
      {[] { execution::execution_record_from_json(json::parse(run_record("2025-03-04T05:06:07"))); },
       "started_at: input is not"},
  };
  for (const auto& [read, start] : named) {
    try {
      read();
      ADD_FAILURE() << "read, expected " << start;
    } catch (const JsonError& e) {
      // Only the start is compared, as the rest of the message repeats the refused text.
      EXPECT_TRUE(e.message().starts_with(start)) << e.message();
    }
  }
}

TEST(StoredRecords, OldRecordsKeepTheirFieldsAndNewOnesRoundTrip) {
  // A run record as earlier versions stored it: the parameter snapshot
  // inline, warnings and metrics, and a Raven process that no longer fits
  // its form (ignored, never a reason to skip the record).
  const Json old_run = json::parse(R"({"execution_id":"e1","project_id":"p","status":"failed",
      "created_at":"2025-03-04T05:06:07.120Z","started_at":null,"completed_at":"2025-03-04T07:06:07+02:00",
      "progress":0.5,"message":"Raven run failed","error":"boom","phase":"failed",
      "diagnostics_warnings":["w1"],"metrics":{"KGE":0.7},
      "parameters":[{"key":"k","name":"X","class_name":null,"value":2.5}],
      "raven_process":{"pid":"x"}})");
  const execution::ExecutionRecord run = execution::execution_record_from_json(old_run);
  EXPECT_EQ(run.status, execution::ExecutionStatus::Failed);
  EXPECT_EQ(run.created_at, Timestamp(std::chrono::seconds(k_seconds)) + std::chrono::milliseconds(120));
  EXPECT_FALSE(run.started_at);
  // 07:06:07 at +02:00 is 05:06:07Z, which is exactly `k_seconds`.
  EXPECT_EQ(*run.completed_at, Timestamp(std::chrono::seconds(k_seconds)));
  EXPECT_EQ(run.progress, 0.5);
  EXPECT_EQ(run.diagnostics_warnings, std::vector<std::string>{"w1"});
  EXPECT_EQ(run.metrics, Json({{"KGE", 0.7}}));
  // ASSERT and not EXPECT, because the lines below index element 0 and must not run on an empty
  // list.
  ASSERT_EQ(run.parameters.size(), 1u);
  EXPECT_EQ(run.parameters[0].value, 2.5);
  EXPECT_FALSE(run.parameters[0].class_name);
  EXPECT_FALSE(run.raven_process);
  const Json written_run = execution::execution_record_to_json(run);
  EXPECT_EQ(written_run["completed_at"], "2025-03-04T05:06:07Z");
  // Compared with the first written form, not with `old_run`: the first write already changes the
  // text, for instance the offset in `completed_at`, and from then on it must stay the same.
  EXPECT_EQ(execution::execution_record_to_json(execution::execution_record_from_json(written_run)), written_run);

  // Run records that cannot be read (skipped by the run store, as before).
  const std::vector<std::function<void(Json&)>> unreadable = {
      [](Json& j) { j["status"] = "lost"; },
      [](Json& j) { j.erase("created_at"); },
      [](Json& j) { j["progress"] = nullptr; },
      [](Json& j) { j["metrics"] = nullptr; },
      [](Json& j) { j["metrics"]["KGE"] = "high"; },
      [](Json& j) { j["parameters"] = nullptr; },
      [](Json& j) { j["parameters"][0].erase("value"); },
      [](Json& j) { j["diagnostics_warnings"] = {1}; },
      [](Json& j) { j["message"] = 1; },
  };
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    // A fresh copy for each change, so every document has exactly one defect and a throw can be
    // put down to it.
    Json j = old_run;
    unreadable[i](j);
    EXPECT_THROW(execution::execution_record_from_json(j), JsonError) << i << ": " << json::dump(j);
  }
  Json without = old_run;
  // These keys may be absent altogether, although a null in `metrics` or `parameters` was refused
  // just above. What remains is the ids, the status, `created_at` and `progress`.
  for (const char* key : {"started_at", "completed_at", "message", "error", "phase", "diagnostics_warnings", "metrics",
                          "parameters", "raven_process"})
    without.erase(key);
  const execution::ExecutionRecord bare = execution::execution_record_from_json(without);
  EXPECT_EQ(bare.metrics, Json::object());
  // Absent warnings read as no value, not as an empty list, whereas absent metrics become an empty
  // object.
  EXPECT_FALSE(bare.diagnostics_warnings);

  // A calibration session with the parameter bounds under their other names.
  const calibration::CalibrationSession session =
      calibration::read_calibration_session(calibration_session("2025-03-04T05:06:07 UTC"));
  ASSERT_EQ(session.parameters.size(), 1u);
  EXPECT_EQ(session.parameters[0].lower, 1.0);
  EXPECT_EQ(session.parameters[0].upper, 3.0);
  EXPECT_FALSE(session.parameters[0].initial);
  EXPECT_EQ(session.history.at(0).parameters, Json({{"X", 2.0}}));
  // Text is compared with text: writing, reading and writing again must give the same document, so
  // a field lost or altered on the second pass shows up here.
  const std::string written_session = calibration::write_calibration_session(session);
  EXPECT_EQ(calibration::write_calibration_session(calibration::read_calibration_session(written_session)),
            written_session);

  // A scenario and a batch read back as written.
  const scenarios::Scenario s = scenarios::parse_scenario(scenario("2025-03-04T05:06:07.5+00:00"));
  EXPECT_EQ(s.parameters, Json({{"a", 1}}));
  // The input time `.5+00:00` is rewritten by the first write, so the check is between two written
  // documents and not against the input.
  EXPECT_EQ(scenarios::write_scenario_document(scenarios::parse_scenario(scenarios::write_scenario_document(s))),
            scenarios::write_scenario_document(s));
  const scenarios::Batch b = scenarios::parse_batch(batch("2025-03-04T05:06:07Z"));
  EXPECT_EQ(b.max_concurrent, 2u);
  EXPECT_EQ(scenarios::write_batch_document(scenarios::parse_batch(scenarios::write_batch_document(b))),
            scenarios::write_batch_document(b));
}

}  // namespace
}  // namespace qm
