// The reader of the records the system keeps in files: run records
// (runs.json and the run parameter files), calibration sessions with their
// parameters and trials, scenarios, and batches with their jobs. It is the
// record reader (RecordReader: its repeated-key, missing-field and
// wrong-kind messages with the document's position) with the kinds these
// records hold, their timestamps, fields with other accepted names, and
// records nested in others.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/time.hpp"

namespace qm {

// A timestamp of a stored record. Every record writes its timestamps with
// format_rfc3339 and "Z"; read are RFC 3339 (parse_rfc3339: "T", "t" or a
// blank before the time, "Z", "z" or an offset) and the zone written "UTC"
// in any letter case, right after the time or after blanks, as scenario
// records have held. A text without a zone is refused.
std::optional<Timestamp> parse_record_time(std::string_view text);

namespace json {

// One stored record. Construct it on an object (anything else is refused
// with the wrong-kind message naming "struct <Name>"), call the getters in
// field order, then finish() to report the first missing required field.
//
// A record nested in another is read with its `path` ("parameters[1]"):
// its faults then read "parameters[1]: missing field `name`" and
// "parameters[1].lower: invalid type: ...". At the root (empty path) they
// read "missing field `name`" and "lower: invalid type: ...".
//
// Required getters note a missing key and give the empty value; null is
// refused like any other wrong kind. Optional getters read null as absent.
class StoredRecordReader {
 public:
  StoredRecordReader(const Json& value, std::string struct_name, const Parsed* parsed = nullptr,
                     std::string pointer = "", std::string path = "");

  bool present(std::string_view key) const { return r_.present(key); }  // null or not
  // The value under the key, or nullptr when it is absent (a repeated key
  // is refused).
  const Json* value(std::string_view key);
  // A required value the caller reads itself (null when missing).
  const Json& required_value(std::string_view key);

  std::string required_string(std::string_view key);
  std::optional<std::string> optional_string(std::string_view key);
  bool required_bool(std::string_view key);
  std::uint32_t required_u32(std::string_view key);
  std::uint64_t required_unsigned(std::string_view key);
  // A number under `key` or under one of its other accepted names. Faults
  // name the key the record used; a field named twice, by one name or by
  // two, is refused as a duplicate of `key`.
  double required_number(std::string_view key, std::initializer_list<std::string_view> aliases = {});
  std::optional<double> optional_number(std::string_view key, std::initializer_list<std::string_view> aliases = {});
  Json required_object(std::string_view key);
  // An object, or the empty object when the key is absent (null refused).
  Json object_or_empty(std::string_view key);
  // The list under the key (nullptr when missing).
  const Json* required_array(std::string_view key);
  // A list of texts; absent is the empty list, null refused, and a wrong
  // item is named by its place ("last_run_inputs[2]").
  std::vector<std::string> text_list_or_empty(std::string_view key);
  // A list of texts; null is absent, a wrong item is named by the key.
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key);
  // Timestamps (parse_record_time).
  Timestamp required_time(std::string_view key);
  std::optional<Timestamp> optional_time(std::string_view key);

  void finish();

  // Throws a fit error for the field `key` ("path.key: message").
  [[noreturn]] void fail(std::string_view key, const std::string& message) const;
  // The document's position for faults, when there is one.
  const Parsed* parsed() const { return parsed_; }

 private:
  // The value under `key` or one of `aliases` (nullptr when absent); `used`
  // is set to the name found.
  const Json* field(std::string_view key, std::initializer_list<std::string_view> aliases, std::string_view* used);
  const Json* required_field(std::string_view key, std::initializer_list<std::string_view> aliases = {},
                             std::string_view* used = nullptr);
  // Throws a fault of the whole record ("path: message").
  [[noreturn]] void fail_record(const std::string& message) const;
  [[noreturn]] void raise(std::string message) const;
  Timestamp time_of(std::string_view key, const Json& v) const;

  std::string path_;
  const Parsed* parsed_;
  std::string pointer_;
  RecordReader r_;
};

}  // namespace json
}  // namespace qm
