// The bodies of the scenario routes: create, combine, update and batch
// create, each as an object or as an array of its field values, and the
// ensemble spread.
#include "api/scenario_requests.hpp"

#include <array>

#include "error.hpp"

namespace qm::http {

using scenarios::BatchCreate;
using scenarios::EnsembleSpreadBody;
using scenarios::ScenarioCombine;
using scenarios::ScenarioCreate;
using scenarios::ScenarioUpdate;

namespace {

// Turns the parsed JSON body of a scenario route into its typed request. Four of the readers go
// through Body, which first brings an array of field values into object form with the help of a
// table of keys and required flags, then reads either form through one json::RecordReader. The
// ensemble reader gives its field order straight to a RecordReader instead. Each reader takes its
// fields one by one and calls finish() last.
struct FieldSpec {
  const char* key;
  bool required;
};

// Clears the syntax flag to mark the body as readable JSON of the wrong shape. The position
// reported is the end of the parsed body, not the place of the offending field.
[[noreturn]] void unfit(const json::Parsed& parsed, std::string message) {
  JsonError e(std::move(message), parsed.end_line, parsed.end_column);
  e.syntax = false;
  throw e;
}

// The body as an object: an array of field values is turned into the object
// of its fields (a short array refused at its first missing required field,
// a long one as a syntax fault).
template <std::size_t N>
Json body_object(const json::Parsed& parsed, const char* struct_name, const std::array<FieldSpec, N>& fields) {
  const Json& v = parsed.value;
  // Any value that is not an array passes through unchanged, a number or null included; judging it
  // is left to the record reader.
  if (!v.is_array()) return v;
  // Must come before the copy below, which indexes fields by position and would run past its N
  // entries.
  if (v.size() > N)
    throw ApiError::refused(400, "Failed to parse the request body as JSON: trailing characters at line " +
                                     std::to_string(parsed.end_line) + " column " + std::to_string(parsed.end_column));
  // Looks only at the positions not supplied, so optional fields may be left off the end.
  // ScenarioCreate with three values: position 3 (parameters) is optional, position 4
  // (base_project_id) is required, so the message says "invalid length 4", not 3.
  for (std::size_t i = v.size(); i < N; ++i)
    if (fields[i].required)
      unfit(parsed, "invalid length " + std::to_string(i) + ", expected struct " + struct_name + " with " +
                        std::to_string(N) + " elements");
  Json out = Json::object();
  // Fields left off the end stay absent keys rather than nulls, a difference value() keeps.
  for (std::size_t i = 0; i < v.size(); ++i) out[fields[i].key] = v[i];
  return out;
}

// The record reader, knowing whether the body came as an array (whose
// faults are named by position) or as an object.
class Body {
 public:
  template <std::size_t N>
  Body(const json::Parsed& parsed, const char* struct_name, const std::array<FieldSpec, N>& fields)
      : object_(body_object(parsed, struct_name, fields)),
        r_(object_, struct_name, parsed.value.is_array() ? nullptr : &parsed),
        parsed_(parsed) {
    // Maps each key to its place in the array, so "scenario_ids" of k_combine is reported as
    // "[2]". For an object body the list stays empty and name_of falls back to the key.
    if (parsed.value.is_array())
      for (std::size_t i = 0; i < N; ++i) names_.emplace_back(fields[i].key, "[" + std::to_string(i) + "]");
  }

  // An absent key gives an empty list without a type check, leaving the absence to the record
  // reader.
  std::vector<std::string> ids(std::string_view key) {
    const Json& v = r_.required_value(key);
    std::vector<std::string> out;
    if (!r_.present(key)) return out;
    if (!v.is_array()) fail(key, json::RecordReader::invalid_type(v, "a sequence"));
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The name is complete here, so true keeps fail from translating it again. A number as the
      // second id of a combine body is reported at "scenario_ids[1]" in an object and at "[2][1]"
      // in an array.
      if (!v[i].is_string())
        fail(std::string(name_of(key)) + "[" + std::to_string(i) + "]",
             json::RecordReader::invalid_type(v[i], "a string"), true);
      out.push_back(v[i].get<std::string>());
    }
    return out;
  }
  std::string text(std::string_view key) {
    const Json& v = r_.required_value(key);
    if (!r_.present(key)) return {};
    if (!v.is_string()) fail(key, json::RecordReader::invalid_type(v, "a string"));
    return v.get<std::string>();
  }
  std::optional<std::string> optional_text(std::string_view key) {
    const Json* v = value(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) fail(key, json::RecordReader::invalid_type(*v, "a string"));
    return v->get<std::string>();
  }
  // Any value; nullptr when the key is absent.
  const Json* value(std::string_view key) { return r_.present(key) ? &r_.required_value(key) : nullptr; }
  // Absent and null both give nullopt. The unsigned test comes first because is_number_integer
  // holds for both kinds of integer; a signed one is then accepted from 0 up. So -1 is an invalid
  // value, while 2.5 is an invalid type.
  std::optional<std::uint64_t> count(std::string_view key) {
    const Json* v = value(key);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
      if (v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
      fail(key, "invalid value: " + json::describe_unexpected(*v) + ", expected usize");
    }
    fail(key, json::RecordReader::invalid_type(*v, "usize"));
  }
  void finish() { r_.finish(); }

 private:
  // The result points into names_ or at the caller's key, so it must not outlive either.
  std::string_view name_of(std::string_view key) const {
    for (const auto& [k, n] : names_)
      if (k == key) return n;
    return key;
  }
  [[noreturn]] void fail(std::string_view key, const std::string& message, bool named = false) {
    unfit(parsed_, std::string(named ? key : name_of(key)) + ": " + message);
  }

  // Must stay declared before r_, which is built over it: members are initialised in declaration
  // order.
  Json object_;
  json::RecordReader r_;
  const json::Parsed& parsed_;
  std::vector<std::pair<std::string, std::string>> names_;
};

// The order of the rows is the order of the array form: moving or inserting one changes which
// field a position fills.
constexpr std::array<FieldSpec, 5> k_create = {{{"name", true},
                                                {"description", false},
                                                {"scenario_type", true},
                                                {"parameters", false},
                                                {"base_project_id", true}}};
constexpr std::array<FieldSpec, 3> k_combine = {{{"name", true}, {"description", false}, {"scenario_ids", true}}};
// With no field required, an empty array becomes an empty object and reads as an update that sets
// nothing.
constexpr std::array<FieldSpec, 3> k_update = {{{"name", false}, {"description", false}, {"parameters", false}}};
constexpr std::array<FieldSpec, 4> k_batch = {
    {{"name", true}, {"description", false}, {"scenario_ids", true}, {"max_concurrent", false}}};

}  // namespace

ScenarioCreate read_scenario_create(const json::Parsed& parsed) {
  Body b(parsed, "ScenarioCreate", k_create);
  ScenarioCreate out;
  out.name = b.text("name");
  out.description = b.optional_text("description");
  out.scenario_type = b.text("scenario_type");
  // An explicit null is copied as a value here, whereas the update reader treats null like an
  // absent key.
  if (const Json* p = b.value("parameters")) out.parameters = *p;
  out.base_project_id = b.text("base_project_id");
  b.finish();
  return out;
}

ScenarioCombine read_scenario_combine(const json::Parsed& parsed) {
  Body b(parsed, "ScenarioCombine", k_combine);
  ScenarioCombine out;
  out.name = b.text("name");
  out.description = b.optional_text("description");
  out.scenario_ids = b.ids("scenario_ids");
  b.finish();
  return out;
}

ScenarioUpdate read_scenario_update(const json::Parsed& parsed) {
  Body b(parsed, "ScenarioUpdate", k_update);
  ScenarioUpdate out;
  out.name = b.optional_text("name");
  out.description = b.optional_text("description");
  if (const Json* p = b.value("parameters"); p && !p->is_null()) out.parameters = *p;
  b.finish();
  return out;
}

BatchCreate read_batch_create(const json::Parsed& parsed) {
  Body b(parsed, "BatchCreate", k_batch);
  BatchCreate out;
  out.name = b.text("name");
  out.description = b.optional_text("description");
  out.scenario_ids = b.ids("scenario_ids");
  out.max_concurrent = b.count("max_concurrent");
  b.finish();
  return out;
}

EnsembleSpreadBody read_ensemble_spread_body(const json::Parsed& parsed) {
  json::RecordReader r(parsed.value, "EnsembleSpreadBody", &parsed, "",
                       {"project_id", "scenario_ids", "confidence_levels", "max_members"});
  EnsembleSpreadBody out;
  out.project_id = r.required_string("project_id");
  // Lists that were not given become empty ones, so later code cannot tell the two apart.
  out.scenario_ids = r.optional_text_list("scenario_ids").value_or(std::vector<std::string>{});
  out.confidence_levels = r.optional_number_list("confidence_levels").value_or(std::vector<double>{});
  out.max_members = r.optional_unsigned("max_members").value_or(30);
  r.finish();
  return out;
}

}  // namespace qm::http
