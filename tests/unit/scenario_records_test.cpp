// The scenario, batch and job records and the scenario request bodies: what
// is kept, what is dropped, and every refusal's text.
#include <gtest/gtest.h>

#include "api/scenario_requests.hpp"
#include "error.hpp"
#include "services/scenarios.hpp"

namespace qm {
namespace {

// Holds no comma, which scenario_doc relies on when it looks for the end of the id.
const std::string k_id = "0b6f5d7e-3c1a-4f2b-9d8e-7a6b5c4d3e2f";

// A stored scenario with `extra` spliced in after the id (and `drop` keys left out).
std::string scenario_doc(const std::string& extra = "", const std::vector<std::string>& drop = {}) {
  // The id is set first and keys keep their order, so the first comma of the dumped text ends the
  // id pair. Splicing into the text, not the object, lets a test write a key twice: an extra
  // "status" gives a document with two of them, which an object can't hold.
  Json o = Json::object();
  o["id"] = k_id;
  o["name"] = "Warm";
  o["scenario_type"] = "climate_change";
  o["parameters"] = Json::parse(R"({"b": 1, "a": 2})");
  o["base_project_id"] = "p";
  o["created_at"] = "2026-03-01T09:30:00Z";
  o["updated_at"] = "2026-03-01T09:30:00Z";
  o["status"] = "draft";
  for (const auto& k : drop) o.erase(k);
  std::string text = json::dump(o);
  if (!extra.empty()) text.insert(text.find(',') + 1, extra + ",");
  return text;
}

// Gives the refusal's text, or an empty string when nothing was thrown. An ApiError is prefixed
// with its status, as in "400 Failed to parse", while a JsonError has its text alone. Other
// exceptions pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const JsonError& e) {
    return e.text();
  } catch (const ApiError& e) {
    return std::to_string(e.status()) + " " + e.text();
  }
  return "";
}

TEST(ScenarioRecord, KeepsWhatItDeclaresInItsOwnOrder) {
  // "notes" is not a field of the record and must be gone after writing. The description is null,
  // and the last-run fields are absent from the input.
  scenarios::Scenario s = scenarios::parse_scenario(scenario_doc(R"("notes": [1, {"x": 2}], "description": null)"));
  Json written = Json::parse(scenarios::write_scenario_document(s));
  std::vector<std::string> keys;
  for (auto& [k, v] : written.items()) keys.push_back(k);
  // The order is the record's own, not the input's: the description was spliced in ahead of the
  // name but is written after it. Fields the input lacked are written too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "scenario_type", "parameters",
                                            "base_project_id", "created_at", "updated_at", "status", "last_output_path",
                                            "last_run_status", "last_run_at", "last_run_summary", "last_error",
                                            "ensemble_group", "last_run_inputs"}));
  EXPECT_TRUE(written["description"].is_null());
  // A list that was absent is written as an empty list, not as null. Reading an explicit null for
  // it is refused, as the refusal cases show.
  EXPECT_EQ(written["last_run_inputs"], Json::array());
  // Free-form parameters keep the order they were given in, here b before a, and are not sorted.
  EXPECT_EQ(json::dump(written["parameters"]), R"({"b":1,"a":2})");
  // Two-space pretty form without a final line break.
  const std::string doc = scenarios::write_scenario_document(s);
  EXPECT_EQ(doc.substr(0, 10), "{\n  \"id\": ");
  EXPECT_EQ(doc.back(), '}');
  // Null counts as a value for the parameters: the key must be present, but it may hold null. The
  // refusal cases cover the same document without the key.
  EXPECT_TRUE(scenarios::parse_scenario(scenario_doc(R"("parameters": null)", {"parameters"})).parameters.is_null());
  EXPECT_NO_THROW(scenarios::parse_scenario(scenario_doc() + "\n\n"));
}

TEST(ScenarioRecord, TimestampsReadAnyZoneAndWriteTheFewestDigits) {
  // Times are turned into UTC, so 09:30 at +02:00 becomes 07:30Z. The fraction is written with no
  // digits, three or nine in these cases: .250 keeps three, .0000015 needs nine and becomes
  // .000001500, and a fraction of zeros disappears.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-03-01 09:30:00+02:00", "2026-03-01T07:30:00Z"},
      {"2026-03-01t09:30:00.250Z", "2026-03-01T09:30:00.250Z"},
      {"2026-03-01T09:30:00.0000015z", "2026-03-01T09:30:00.000001500Z"},
      {"2026-03-01T09:30:00.000000000Z", "2026-03-01T09:30:00Z"},
      {"2026-03-01T09:30:00 utc", "2026-03-01T09:30:00Z"},
  };
  for (const auto& [in, out] : cases) {
    scenarios::Scenario s = scenarios::parse_scenario(scenario_doc(R"("last_run_at": ")" + in + "\""));
    EXPECT_EQ(scenarios::serialize_scenario(s)["last_run_at"], out) << in;
  }
  // A time without a zone is refused, not taken as UTC.
  EXPECT_NE(error_of([] { scenarios::parse_scenario(scenario_doc(R"("last_run_at": "2026-03-01T09:30:00")")); }), "");
}

TEST(ScenarioRecord, RefusalsNameTheFieldAndThePosition) {
  // With two fields missing, the first in the record's order is named: the name, not created_at.
  // The case starting with a byte order mark checks only that a position is given, since its
  // expected text holds no reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {scenario_doc("", {"parameters"}), "missing field `parameters`"},
      {scenario_doc("", {"name", "created_at"}), "missing field `name`"},
      {scenario_doc(R"("last_run_inputs": null)"), "invalid type: null, expected a sequence"},
      {scenario_doc(R"("status": "draft")"), "duplicate field `status`"},
      {R"("x")", "invalid type: string \"x\", expected struct Scenario"},
      {scenario_doc() + " {}", "trailing characters"},
      {"\xEF\xBB\xBF" + scenario_doc(), " at line 1 column"},
  };
  for (const auto& [doc, expected] : cases) {
    const std::string e = error_of([&] { scenarios::parse_scenario(doc); });
    EXPECT_NE(e.find(expected), std::string::npos) << doc << " -> " << e;
    // The position is checked apart from the reason, so a missing field must carry one as well as
    // a syntax error.
    EXPECT_NE(e.find(" at line "), std::string::npos) << e;
  }
}

TEST(BatchRecord, ReadsAndWritesItsJobs) {
  // Differs on purpose from what is written back: a whole number of seconds, a half-second
  // fraction with a numeric zone, and an "attempt" key the record doesn't have.
  const std::string job =
      R"({"job_id": "j", "scenario_id": "s", "scenario_name": "n", "project_id": "p", "status": "complete",
     "start_time": "2026-03-01T09:30:00.5+00:00", "duration_seconds": 12, "attempt": 3})";
  // Both arguments go into the text as they are, so 2.0 and -1 reach the reader in that exact
  // form. An empty `jobs` leaves the key out, which is a different case from the text "null".
  auto doc = [](const std::string& jobs, const std::string& max = "3") {
    return R"({"batch_id": "b", "project_id": "p", "name": "n", "status": "running", "max_concurrent": )" + max +
           R"(, "created_at": "2026-03-01T09:30:00Z")" + (jobs.empty() ? "" : ", \"jobs\": " + jobs) + "}";
  };
  scenarios::Batch b = scenarios::parse_batch(doc("[" + job + "]"));
  ASSERT_EQ(b.jobs.size(), 1u);
  EXPECT_EQ(b.max_concurrent, 3u);
  const std::string written = scenarios::write_batch_document(b);
  // The duration is a floating-point field, so the 12 that was read is written as 12.0.
  EXPECT_NE(written.find("\"duration_seconds\": 12.0"), std::string::npos) << written;
  EXPECT_NE(written.find("\"start_time\": \"2026-03-01T09:30:00.500Z\""), std::string::npos);
  EXPECT_EQ(written.find("attempt"), std::string::npos);
  EXPECT_NE(scenarios::write_batch_document(scenarios::parse_batch(doc("[]"))).find("\"jobs\": []"), std::string::npos);

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {doc(""), "missing field `jobs`"},
      {doc("null"), "invalid type: null, expected a sequence"},
      {doc("[]", "2.0"), "expected u64"},
      {doc("[]", "-1"), "expected u64"},
      {doc(R"([{"job_id": "j", "scenario_id": "s", "project_id": "p", "status": "x"}])"),
       "missing field `scenario_name`"},
  };
  for (const auto& [text, expected] : refusals) {
    const std::string e = error_of([&] { scenarios::parse_batch(text); });
    EXPECT_NE(e.find(expected), std::string::npos) << text << " -> " << e;
  }
  // 1,234,500 microseconds are 1234.5 milliseconds. The half is cut off, not rounded up, which
  // gives 1.234 and not 1.235.
  EXPECT_DOUBLE_EQ(scenarios::whole_millisecond_seconds(Timestamp{}, Timestamp{} + std::chrono::microseconds(1234500)),
                   1.234);
}

TEST(ScenarioBodies, FitTheirRecordsOrAreRefusedWithTheReadersText) {
  auto create = [](const std::string& body) { return http::read_scenario_create(json::parse_strict(body)); };
  // Keys match by exact case and unknown ones are ignored: "Name" neither replaces "name" nor
  // counts as its duplicate, and "status" may hold a value of the wrong type.
  scenarios::ScenarioCreate c =
      create(R"({"name": "W", "scenario_type": "custom", "base_project_id": "p", "Name": 1, "status": [1]})");
  EXPECT_EQ(c.name, "W");
  EXPECT_FALSE(c.description);
  EXPECT_TRUE(c.parameters.is_null());
  // In an update, null reads the same as a key left out, so a body can't use null to clear the
  // description or the parameters.
  scenarios::ScenarioUpdate u =
      http::read_scenario_update(json::parse_strict(R"({"parameters": null, "description": null})"));
  EXPECT_FALSE(u.parameters);
  EXPECT_FALSE(u.description);
  // A body may also be an array that lists the fields by position. An empty one is an update that
  // sets no name.
  EXPECT_FALSE(http::read_scenario_update(json::parse_strict("[]")).name);
  // Zero is kept as the value given, while null in the next check leaves the limit unset.
  scenarios::BatchCreate b =
      http::read_batch_create(json::parse_strict(R"({"name": "B", "scenario_ids": [], "max_concurrent": 0})"));
  EXPECT_EQ(b.max_concurrent, 0u);
  EXPECT_FALSE(
      http::read_batch_create(json::parse_strict(R"({"name": "B", "scenario_ids": [], "max_concurrent": null})"))
          .max_concurrent);

  // The readers return different record types, so each is wrapped in a lambda that drops the
  // result. That lets one table hold cases for the four of them.
  struct Case {
    std::function<void(const json::Parsed&)> read;
    std::string body, expected;
  };
  auto rc = [](const json::Parsed& p) { http::read_scenario_create(p); };
  auto rb = [](const json::Parsed& p) { http::read_batch_create(p); };
  auto ru = [](const json::Parsed& p) { http::read_scenario_update(p); };
  auto rm = [](const json::Parsed& p) { http::read_scenario_combine(p); };
  // A wrong type inside a field is reported with its path: the third entry of the id list is
  // scenario_ids[2], counted from 0. In an array body, a sixth element after the five fields is
  // refused as trailing characters.
  const std::vector<Case> cases = {
      {rc, R"({})", "missing field `name`"},
      {rc, R"({"name": "W"})", "missing field `scenario_type`"},
      {rc, R"({"name": null, "scenario_type": "c", "base_project_id": "p"})",
       "name: invalid type: null, expected a string"},
      {rc, R"({"name": "a", "name": "a", "scenario_type": "c", "base_project_id": "p"})", "duplicate field `name`"},
      {rc, R"(["W"])", "invalid length 2, expected struct ScenarioCreate with 5 elements"},
      {rc, R"(["W", null, "c", null, "p", 6])", "400 Failed to parse the request body as JSON: trailing characters"},
      {ru, "null", "invalid type: null, expected struct ScenarioUpdate"},
      {rb, R"({"name": "B", "scenario_ids": ["a", "b", 3]})",
       "scenario_ids[2]: invalid type: integer `3`, expected a string"},
      {rb, R"({"name": "B", "scenario_ids": "a"})", "scenario_ids: invalid type: string \"a\", expected a sequence"},
      {rb, R"({"name": "B", "scenario_ids": [], "max_concurrent": "2"})", "expected usize"},
      {rb, R"({"name": "B", "scenario_ids": [], "max_concurrent": 2.0})",
       "invalid type: floating point `2.0`, expected usize"},
      {rb, R"({"name": "B", "scenario_ids": [], "max_concurrent": -1})", "invalid value: integer `-1`, expected usize"},
      {rm, R"({"name": "C", "scenario_ids": ["a", null]})", "scenario_ids[1]: invalid type: null"},
  };
  for (const auto& k : cases) {
    // Parsing happens inside the lambda too, so a refusal by parse_strict is caught the same way
    // as one by the reader.
    const std::string e = error_of([&] { k.read(json::parse_strict(k.body)); });
    EXPECT_NE(e.find(k.expected), std::string::npos) << k.body << " -> " << e;
  }
}

}  // namespace
}  // namespace qm
