/*
 * Reads stored JSON records through an inner RecordReader and puts the record's path in front of
 * its messages, so that a fault in a nested record tells where it sits. A value of the wrong kind
 * throws at once, whereas an absent required key is noted by the inner reader and the getter
 * returns an empty, zero or null result. finish() then throws for the first key noted, so callers
 * ask for their fields, call finish() and only then rely on the results. Times go through
 * parse_record_time, which also takes a trailing "UTC" in place of the RFC 3339 zone.
 */
#include "util/stored_records.hpp"

#include <cctype>
#include <limits>
#include <utility>

namespace qm {

// Rewrites a final "UTC", in either case and with or without spaces before it, as "Z": "12:00:00
// utc" ends up as "12:00:00Z". Other text goes to the parser unchanged.
std::optional<Timestamp> parse_record_time(std::string_view text) {
  if (text.size() > 3) {
    const std::string_view zone = text.substr(text.size() - 3);
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (lower(zone[0]) == 'u' && lower(zone[1]) == 't' && lower(zone[2]) == 'c') {
      std::string_view time = text.substr(0, text.size() - 3);
      while (!time.empty() && time.back() == ' ') time.remove_suffix(1);
      return parse_rfc3339(std::string(time) + "Z");
    }
  }
  return parse_rfc3339(text);
}

namespace json {

namespace {

// The record reader's own faults (wrong kind, repeated or missing keys) are
// faults of the whole record: a nested one's carry its path.
template <class F>
decltype(auto) whole_record(const std::string& path, F&& f) {
  // A top-level record has no path, so its errors pass through as they are.
  if (path.empty()) return f();
  try {
    return f();
  } catch (const JsonError& e) {
    // Line and column are carried over, so only the message changes.
    JsonError nested(path + ": " + e.message(), e.line(), e.column());
    nested.syntax = false;
    throw nested;
  }
}

RecordReader open_record(const Json& value, std::string struct_name, const Parsed* parsed, const std::string& pointer,
                         const std::string& path) {
  // The RecordReader constructor itself throws when the value is not an object, so it has to run
  // inside whole_record for that error to carry the path.
  return whole_record(path, [&] { return RecordReader(value, std::move(struct_name), parsed, pointer); });
}

}  // namespace

// r_ is built from pointer_ and path_, so both must be declared before it in the class; the
// parameters they came from have been moved from by then.
StoredRecordReader::StoredRecordReader(const Json& value, std::string struct_name, const Parsed* parsed,
                                       std::string pointer, std::string path)
    : path_(std::move(path)),
      parsed_(parsed),
      pointer_(std::move(pointer)),
      r_(open_record(value, std::move(struct_name), parsed, pointer_, path_)) {}

void StoredRecordReader::raise(std::string message) const {
  JsonError e(std::move(message), parsed_ ? parsed_->end_line : 0, parsed_ ? parsed_->end_column : 0);
  e.syntax = false;
  throw e;
}

void StoredRecordReader::fail_record(const std::string& message) const {
  raise(path_.empty() ? message : path_ + ": " + message);
}

// With path "runs[2]" and key "name" the message starts "runs[2].name: ", where fail_record gives
// "runs[2]: ". The path is added here, so calls belong outside whole_record, which would add it a
// second time.
void StoredRecordReader::fail(std::string_view key, const std::string& message) const {
  raise((path_.empty() ? std::string(key) : path_ + "." + std::string(key)) + ": " + message);
}

const Json* StoredRecordReader::value(std::string_view key) {
  // Asking present() first keeps an absent optional key from being noted as missing;
  // required_value() is then used for its duplicate check.
  return whole_record(path_, [&]() -> const Json* { return r_.present(key) ? &r_.required_value(key) : nullptr; });
}

const Json& StoredRecordReader::required_value(std::string_view key) {
  // The explicit return type keeps this a reference. Without it the lambda would return a copy,
  // and the caller would be left with a dangling reference.
  return whole_record(path_, [&]() -> const Json& { return r_.required_value(key); });
}

// Tries the key and then each alias. Two spellings in one record are a duplicate even when one of
// them holds null. `used` receives the spelling that was found, so that later messages name what
// the record really says; it stays at key when nothing is found.
const Json* StoredRecordReader::field(std::string_view key, std::initializer_list<std::string_view> aliases,
                                      std::string_view* used) {
  const Json* found = value(key);
  if (used) *used = key;
  for (std::string_view alias : aliases) {
    if (parsed_ && parsed_->has_duplicate(pointer_, std::string(alias)))
      fail_record("duplicate field `" + std::string(key) + "`");
    // raw() makes no duplicate check, hence the one just above.
    const Json* v = r_.raw(alias);
    if (!v) continue;
    if (found) fail_record("duplicate field `" + std::string(key) + "`");
    found = v;
    if (used) *used = alias;
  }
  return found;
}

// finish() reports the main key, even when an alias would have been accepted.
const Json* StoredRecordReader::required_field(std::string_view key, std::initializer_list<std::string_view> aliases,
                                               std::string_view* used) {
  const Json* v = field(key, aliases, used);
  // Noted as missing, in the order the getters asked.
  if (!v) required_value(key);
  return v;
}

std::string StoredRecordReader::required_string(std::string_view key) {
  const Json* v = required_field(key);
  if (!v) return {};
  // An explicit null counts as found, so it fails here as a wrong type and is not reported as
  // missing.
  if (!v->is_string()) fail(key, RecordReader::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::string> StoredRecordReader::optional_string(std::string_view key) {
  const Json* v = value(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(key, RecordReader::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

bool StoredRecordReader::required_bool(std::string_view key) {
  const Json* v = required_field(key);
  if (!v) return false;
  if (!v->is_boolean()) fail(key, RecordReader::invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

std::uint32_t StoredRecordReader::required_u32(std::string_view key) {
  const Json* v = required_field(key);
  if (!v) return 0;
  if (!v->is_number_integer()) fail(key, RecordReader::invalid_type(*v, "u32"));
  // The comparison is made in the value's own signedness: -1 read as unsigned would be a huge
  // number and give a misleading picture of the input. 4294967295 passes and 4294967296 does not.
  const bool fits = v->is_number_unsigned() ? v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                            : v->get<std::int64_t>() >= 0 &&
                                                  v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (!fits) fail(key, "invalid value: integer `" + dump(*v) + "`, expected u32");
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

std::uint64_t StoredRecordReader::required_unsigned(std::string_view key) {
  const Json* v = required_field(key);
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    // Reached only for signed storage; a negative value is reported as out of range, not as a
    // wrong type.
    if (v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    fail(key, "invalid value: " + describe_unexpected(*v) + ", expected u64");
  }
  fail(key, RecordReader::invalid_type(*v, "u64"));
}

double StoredRecordReader::required_number(std::string_view key, std::initializer_list<std::string_view> aliases) {
  std::string_view used;
  const Json* v = required_field(key, aliases, &used);
  if (!v) return 0.0;
  // Names the spelling found in the record, which may be an alias.
  if (!v->is_number()) fail(used, RecordReader::invalid_type(*v, "f64"));
  return v->get<double>();
}

std::optional<double> StoredRecordReader::optional_number(std::string_view key,
                                                          std::initializer_list<std::string_view> aliases) {
  std::string_view used;
  const Json* v = field(key, aliases, &used);
  // Null under an alias also reads as absent.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) fail(used, RecordReader::invalid_type(*v, "f64"));
  return v->get<double>();
}

// Returns a copy, so the result may outlive the record; a missing key gives an empty object until
// finish() throws.
Json StoredRecordReader::required_object(std::string_view key) {
  const Json* v = required_field(key);
  if (!v) return Json::object();
  if (!v->is_object()) fail(key, RecordReader::invalid_type(*v, "a map"));
  return *v;
}

Json StoredRecordReader::object_or_empty(std::string_view key) {
  const Json* v = value(key);
  if (!v) return Json::object();
  // Only a missing key counts as empty; null is refused.
  if (!v->is_object()) fail(key, RecordReader::invalid_type(*v, "a map"));
  return *v;
}

// The pointer leads into the record and is null when the key is missing, so callers must test it
// before use.
const Json* StoredRecordReader::required_array(std::string_view key) {
  const Json* v = required_field(key);
  if (v && !v->is_array()) fail(key, RecordReader::invalid_type(*v, "a sequence"));
  return v;
}

std::vector<std::string> StoredRecordReader::text_list_or_empty(std::string_view key) {
  const Json* v = value(key);
  if (!v) return {};
  if (!v->is_array()) fail(key, RecordReader::invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  // Goes by index so that the message can name the entry: a bad second item of "tags" is reported
  // as "tags[1]".
  for (std::size_t i = 0; i < v->size(); ++i) {
    if (!(*v)[i].is_string())
      fail(std::string(key) + "[" + std::to_string(i) + "]", RecordReader::invalid_type((*v)[i], "a string"));
    out.push_back((*v)[i].get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> StoredRecordReader::optional_text_list(std::string_view key) {
  const Json* v = value(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) fail(key, RecordReader::invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // Names only the key, without the entry's index as in text_list_or_empty.
    if (!item.is_string()) fail(key, RecordReader::invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Shared by both time getters, which deal with missing keys first. Text that is a string but not a
// time gets its own message, with the value quoted.
Timestamp StoredRecordReader::time_of(std::string_view key, const Json& v) const {
  if (!v.is_string()) fail(key, RecordReader::invalid_type(v, "an RFC 3339 date-time"));
  auto t = parse_record_time(v.get_ref<const std::string&>());
  if (!t) fail(key, "input is not an RFC 3339 date-time with a zone: " + dump(v));
  return *t;
}

Timestamp StoredRecordReader::required_time(std::string_view key) {
  const Json* v = required_field(key);
  return v ? time_of(key, *v) : Timestamp{};
}

std::optional<Timestamp> StoredRecordReader::optional_time(std::string_view key) {
  const Json* v = value(key);
  if (!v || v->is_null()) return std::nullopt;
  return time_of(key, *v);
}

// Each reader keeps its own list of missing keys, so a nested record needs its own finish() call;
// the one on the outer record does not cover it.
void StoredRecordReader::finish() {
  whole_record(path_, [&] { r_.finish(); });
}

}  // namespace json
}  // namespace qm
