// The one JSON module: values keep the insertion order of their keys, the
// strict reader reports faults with line and column, and every writer uses
// the same number format (shortest round trip, non-finite numbers as null).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {

using Json = nlohmann::ordered_json;

// A fault found while reading JSON text or fitting a value to a record.
// `line` is 0 when the fault has no position.
class JsonError : public std::runtime_error {
 public:
  JsonError(std::string message, std::size_t line = 0, std::size_t column = 0)
      : std::runtime_error(message), message_(std::move(message)), line_(line), column_(column) {}
  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The message, then " at line L column C" when there is a position.
  std::string text() const;
  // True for syntax faults (the text is not well-formed JSON); false for
  // well-formed values that do not fit the record they are read into.
  bool syntax = true;

 private:
  std::string message_;
  std::size_t line_;
  std::size_t column_;
};

namespace json {

// The result of the strict reader. `duplicates` lists, for each object that
// named a key more than once, the object's JSON pointer and the repeated key
// (the first occurrence is kept in `value`). `end_line`/`end_column` give the
// position just after the value.
struct Parsed {
  Json value;
  std::set<std::pair<std::string, std::string>> duplicates;
  std::size_t end_line = 1;
  std::size_t end_column = 0;
  bool has_duplicate(const std::string& pointer, const std::string& key) const {
    return duplicates.count({pointer, key}) > 0;
  }
};

inline constexpr std::size_t k_max_depth = 128;

// Reads one JSON value followed by nothing but blanks (space, tab, CR, LF).
// Values deeper than 128 levels are refused. Throws JsonError (syntax = true).
Parsed parse_strict(std::string_view text);
// Same, returning just the value.
Json parse(std::string_view text);

// Compact and two-space pretty forms. Invalid UTF-8 in strings is replaced
// by U+FFFD; non-finite numbers are written as null.
std::string dump(const Json& value);
std::string dump_pretty(const Json& value);

// Removes `key` from `object`, moving the object's last key into its place
// (the removal order stated for records that need it). Returns whether a key
// was removed.
bool swap_remove(Json& object, std::string_view key);

// An optional value as JSON: the value, or null when it is absent (and, for
// numbers, when it is not finite).
Json or_null(const std::optional<std::string>& value);
Json or_null(const std::optional<double>& value);

// A number written in the one format used everywhere (same as dump()).
std::string format_number(double value);

// Compact JSON text appended value by value, for answers too large to build
// as values first (a long time series as values costs some fifty times its
// text). Strings and numbers come out exactly as dump() writes them; the
// caller writes the punctuation.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}
  TextWriter& raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  TextWriter& string(std::string_view text);
  TextWriter& number(double value);  // non-finite: null
  // `[v,v,...]` of number(v) each, written straight into the text.
  TextWriter& numbers(std::span<const double> values);
  TextWriter& value(const Json& value);
  // `"key":`
  TextWriter& key(std::string_view name) {
    string(name);
    out_.push_back(':');
    return *this;
  }

 private:
  std::string& out_;
};

// The kind of a value as reader messages name it ("a string", "null",
// "integer `5`", "string \"x\"", "map", "sequence", ...).
std::string describe_unexpected(const Json& value);

// Reads the fields of one record from a JSON object, with the reader's
// messages: "missing field `k`", "duplicate field `k`", "invalid type: ...,
// expected ...". Construct it on an object (anything else throws the wrong
// kind message naming "struct <Name>"), call the getters in field order, then
// finish() to report the first missing required key.
//
// Bodies that may also come as a JSON array of their field values give the
// field names in order (`array_fields`): element i is then read as field i,
// missing trailing elements count as absent, and more elements than fields
// are refused. A field with a second accepted name is read with the getters
// that take `alias`; naming it under both is refused as a duplicate of `key`.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string struct_name, const Parsed* parsed = nullptr, std::string pointer = "",
               std::vector<std::string> array_fields = {});

  bool has(std::string_view key) const;         // present and not null
  bool present(std::string_view key) const;     // present, null or not
  const Json* raw(std::string_view key) const;  // present value or nullptr

  std::string required_string(std::string_view key);
  std::optional<std::string> optional_string(std::string_view key);   // null = absent
  std::string string_or(std::string_view key, std::string fallback);  // null refused
  std::optional<bool> optional_bool(std::string_view key);
  std::optional<double> optional_number(std::string_view key);
  std::optional<std::int64_t> optional_integer(std::string_view key);
  std::optional<std::vector<std::string>> optional_string_list(std::string_view key);

  // How a JSON null in the field is read: as if the field were absent, or
  // refused like any other value of the wrong kind.
  enum class Null { absent, refused };
  std::optional<bool> optional_bool(std::string_view key, Null null);
  // A list of numbers (every element a JSON number) or of texts; null refused.
  std::optional<std::vector<double>> optional_number_list(std::string_view key, std::string_view alias = {});
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key, std::string_view alias = {});
  // A list of lists of numbers; null refused.
  std::optional<std::vector<std::vector<double>>> optional_number_lists(std::string_view key);
  // A whole number of 0 or more (negatives and fractions refused); null is absent.
  std::optional<std::uint64_t> optional_unsigned(std::string_view key);
  // A required field whose value the caller reads itself.
  const Json& required_value(std::string_view key);

  // Throws the first missing required key, in the order the getters asked.
  void finish();

  // Throws a fit error for `key` with the given message.
  [[noreturn]] void fail(std::string_view key, const std::string& message) const;
  // Message for a wrong kind, e.g. invalid_type(value, "a string").
  static std::string invalid_type(const Json& value, std::string_view expected);

 private:
  void check_duplicate(std::string_view key) const;
  // The field's value under `key` or `alias` (nullptr when absent).
  const Json* field(std::string_view key, std::string_view alias) const;
  [[noreturn]] void throw_error(std::string message) const;
  Json from_array_;  // the object made of an array body
  const Json& value_;
  std::string struct_name_;
  const Parsed* parsed_;
  std::string pointer_;
  std::vector<std::string> missing_;
};

}  // namespace json
}  // namespace qm
