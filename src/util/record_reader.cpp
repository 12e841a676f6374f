// Reading a JSON record field by field (RecordReader), with messages that
// name the field, the type found and the type expected.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace qm::json {

// Scalars are shown with their value, while arrays and objects are only named, so a large
// container does not end up in the message.
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump(value) + "`";
    case Json::value_t::string:
      return "string " + dump(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {
// Names the entries of an array by position: with fields a, b, c the array [1, 2] becomes {"a": 1,
// "b": 2}, and c is simply absent. A null result means that no conversion took place, which the
// constructor recognises by its not being an object.
Json object_of_array(const Json& value, const std::vector<std::string>& fields) {
  if (fields.empty() || !value.is_array() || value.size() > fields.size()) return Json();
  Json out = Json::object();
  for (std::size_t i = 0; i < value.size(); ++i) out[fields[i]] = value[i];
  return out;
}
}  // namespace

// value_ chooses between the converted array and the original value, so from_array_ has to be
// declared before value_ in the class; members are initialised in that order.
RecordReader::RecordReader(const Json& value, std::string struct_name, const Parsed* parsed, std::string pointer,
                           std::vector<std::string> array_fields)
    : from_array_(object_of_array(value, array_fields)),
      value_(from_array_.is_object() ? from_array_ : value),
      struct_name_(std::move(struct_name)),
      parsed_(parsed),
      pointer_(std::move(pointer)) {
  // Arrays that fit the field list were converted above, so only one that is too long gets here,
  // such as four entries for three names.
  if (value_.is_array() && !array_fields.empty())
    throw_error("invalid length " + std::to_string(value_.size()) + ", expected struct " + struct_name_ + " with " +
                std::to_string(array_fields.size()) + " elements");
  // The type check comes before parsed_ is cleared, so its error still carries a position.
  if (!value_.is_object()) throw_error(invalid_type(value_, "struct " + struct_name_));
  // An array body has no duplicate keys; its positions are not object keys.
  if (from_array_.is_object()) parsed_ = nullptr;
}

// Looks a field up under its name or its alias. Giving both is an error, as is repeating either,
// and the message uses the main name in each case. A JSON null counts as found: the result is then
// a valid pointer to a null value, and the caller decides what that means.
const Json* RecordReader::field(std::string_view key, std::string_view alias) const {
  check_duplicate(key);
  if (alias.empty()) return raw(key);
  if (parsed_ && parsed_->has_duplicate(pointer_, std::string(alias)))
    throw_error("duplicate field `" + std::string(key) + "`");
  const Json* a = raw(key);
  const Json* b = raw(alias);
  if (a && b) throw_error("duplicate field `" + std::string(key) + "`");
  return a ? a : b;
}

std::optional<bool> RecordReader::optional_bool(std::string_view key, Null null) {
  // With Null::absent a null reads as no value, as in the one-argument overload; otherwise it
  // reaches the type check below and is refused.
  if (null == Null::absent) return optional_bool(key);
  const Json* v = field(key, {});
  if (!v) return std::nullopt;
  if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

// Only a missing key gives nullopt here; an explicit null is refused as not being a sequence.
std::optional<std::vector<double>> RecordReader::optional_number_list(std::string_view key, std::string_view alias) {
  const Json* v = field(key, alias);
  if (!v) return std::nullopt;
  if (!v->is_array()) fail(key, invalid_type(*v, "a sequence"));
  std::vector<double> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // Integers count as numbers, so [1, 2.5] is read as 1.0 and 2.5.
    if (!item.is_number()) fail(key, invalid_type(item, "f64"));
    out.push_back(item.get<double>());
  }
  return out;
}

// Unlike optional_string_list, this accepts an alias and refuses null.
std::optional<std::vector<std::string>> RecordReader::optional_text_list(std::string_view key, std::string_view alias) {
  const Json* v = field(key, alias);
  if (!v) return std::nullopt;
  if (!v->is_array()) fail(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) fail(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::vector<double>>> RecordReader::optional_number_lists(std::string_view key) {
  const Json* v = field(key, {});
  if (!v) return std::nullopt;
  if (!v->is_array()) fail(key, invalid_type(*v, "a sequence"));
  std::vector<std::vector<double>> out;
  out.reserve(v->size());
  // Rows may differ in length and may be empty; a caller that needs a rectangular table has to
  // check that itself.
  for (const auto& list : *v) {
    if (!list.is_array()) fail(key, invalid_type(list, "a sequence"));
    auto& row = out.emplace_back();
    row.reserve(list.size());
    for (const auto& item : list) {
      if (!item.is_number()) fail(key, invalid_type(item, "f64"));
      row.push_back(item.get<double>());
    }
  }
  return out;
}

std::optional<std::uint64_t> RecordReader::optional_unsigned(std::string_view key) {
  const Json* v = field(key, {});
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // Unsigned values have returned already, so this is a signed one. It can still be zero or more
  // when the value was built in code from a signed integer instead of parsed from text.
  if (v->is_number_integer()) {
    if (v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    fail(key, "invalid value: " + describe_unexpected(*v) + ", expected u64");
  }
  // A float is refused even when it is whole, such as 3.0. No return follows because fail() always
  // throws.
  fail(key, invalid_type(*v, "u64"));
}

std::string RecordReader::invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// The position is the end_line and end_column of parsed_, not the place of the faulty field;
// without parsed_, as for a record given as an array, it is 0, 0.
void RecordReader::throw_error(std::string message) const {
  std::size_t line = parsed_ ? parsed_->end_line : 0;
  std::size_t col = parsed_ ? parsed_->end_column : 0;
  JsonError e(std::move(message), line, col);
  e.syntax = false;
  throw e;
}

void RecordReader::fail(std::string_view key, const std::string& message) const {
  throw_error(std::string(key) + ": " + message);
}

// A JSON object keeps one value per key, so a repetition can only be seen through parsed_. Without
// it the check passes.
void RecordReader::check_duplicate(std::string_view key) const {
  if (parsed_ && parsed_->has_duplicate(pointer_, std::string(key)))
    throw_error("duplicate field `" + std::string(key) + "`");
}

bool RecordReader::present(std::string_view key) const { return value_.contains(key); }

// For {"a": null} present("a") is true but has("a") is false. Neither looks for duplicates.
bool RecordReader::has(std::string_view key) const {
  auto it = value_.find(key);
  return it != value_.end() && !it->is_null();
}

// The pointer leads into value_ and holds only as long as that does. Nothing is checked for
// duplicates or noted as missing here; the callers do that.
const Json* RecordReader::raw(std::string_view key) const {
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

// A missing key does not throw here: it is noted and an empty string returned, so the result means
// nothing until finish() has passed. A wrong type, null included, throws at once.
std::string RecordReader::required_string(std::string_view key) {
  check_duplicate(key);
  const Json* v = raw(key);
  if (!v) {
    missing_.emplace_back(key);
    return {};
  }
  if (!v->is_string()) fail(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::string> RecordReader::optional_string(std::string_view key) {
  check_duplicate(key);
  const Json* v = raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

// The fallback covers a missing key only; null is an error.
std::string RecordReader::string_or(std::string_view key, std::string fallback) {
  check_duplicate(key);
  const Json* v = raw(key);
  if (!v) return fallback;
  if (!v->is_string()) fail(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

std::optional<bool> RecordReader::optional_bool(std::string_view key) {
  check_duplicate(key);
  const Json* v = raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

std::optional<double> RecordReader::optional_number(std::string_view key) {
  check_duplicate(key);
  const Json* v = raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) fail(key, invalid_type(*v, "f64"));
  return v->get<double>();
}

std::optional<std::int64_t> RecordReader::optional_integer(std::string_view key) {
  check_duplicate(key);
  const Json* v = raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number_integer()) fail(key, invalid_type(*v, "i64"));
  return v->get<std::int64_t>();
}

// Null and a missing key both give nullopt, while an empty array gives an empty list.
std::optional<std::vector<std::string>> RecordReader::optional_string_list(std::string_view key) {
  check_duplicate(key);
  const Json* v = raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) fail(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) fail(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

const Json& RecordReader::required_value(std::string_view key) {
  check_duplicate(key);
  // Static, so the reference returned for a missing key stays valid after the call. A key that is
  // present with null looks the same to the caller until finish() tells them apart.
  static const Json k_null;
  const Json* v = raw(key);
  if (!v) {
    missing_.emplace_back(key);
    return k_null;
  }
  return *v;
}

// To be called after the last required getter. Only the first missing key is reported, in the
// order the getters asked, and a type error met earlier has already been thrown instead.
void RecordReader::finish() {
  if (!missing_.empty()) throw_error("missing field `" + missing_.front() + "`");
}

}  // namespace qm::json
