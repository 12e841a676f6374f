// The request and response types every route works with. No Beast here: the
// server (src/api/server.cpp) is the only place that speaks HTTP on the wire.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "util/json.hpp"

namespace qm::http {

inline constexpr std::size_t k_default_body_limit = 2'097'152;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // raw request target
  std::string path;    // path part of the target, not decoded ("/" when empty)
  std::string query;   // raw query string without "?"
  std::vector<Header> headers;
  std::string body;
  std::unordered_map<std::string, std::string> params;  // decoded path parameters

  // First header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // A path parameter (empty when the route has none of that name).
  const std::string& param(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the body is this text instead of `body`: an answer kept
  // between requests goes out from the one copy, never copied per request.
  std::shared_ptr<const std::string> shared_body;
  // When set, the body is streamed from this file instead of `body`.
  std::optional<std::filesystem::path> file;

  static Response json(const Json& value, int status = 200);
  static Response text(int status, std::string body);  // text/plain; charset=utf-8
  static Response empty(int status);
  static Response bytes(int status, std::string content_type, std::string body);
  static Response shared(int status, std::string content_type, std::shared_ptr<const std::string> body);
  // The bytes of the body: `shared_body` when set, else `body`.
  std::string_view body_bytes() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
  void set_header(std::string name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
};

bool iequals(std::string_view a, std::string_view b);

// The path of a request target: the target itself up to "?" when it is an
// absolute path ("/api/health?x=1" -> "/api/health"), the path after the
// authority of an absolute URL ("http://127.0.0.1:8000/api/health", "/" when
// it has none). Anything else ("api/health", "*", "host:80") gives nullopt
// and is refused before the guard, so that the guard and the router always
// judge the same path.
std::optional<std::string> request_target_path(std::string_view target);

// Whether the Content-Type names JSON (application/json or application/*+json).
bool is_json_content_type(std::string_view content_type);

// Reads the request body as JSON: 415 without a JSON Content-Type, 400 with
// the reader's text when it is not well-formed.
json::Parsed parse_json_body(const Request& req);
// Any JSON value (the untyped bodies).
Json json_body(const Request& req);

// Throws the record reader's JsonError for a top-level field `key` that the
// body gives twice ("duplicate field `key`", at the body's end).
void refuse_repeated_field(const json::Parsed& parsed, const char* key);

// Reads the body into a record with `fit(parsed)`; a JsonError thrown by
// `fit` becomes the 422 refusal (ApiError::refused).
template <class F>
auto read_json_record(const Request& req, F&& fit) {
  json::Parsed parsed = parse_json_body(req);
  try {
    return fit(parsed);
  } catch (const JsonError& e) {
    throw ApiError::refused(422, "Failed to deserialize the JSON body into the target type: " + e.text());
  }
}

// Decodes a path segment: percent-escapes only; invalid escapes or invalid
// UTF-8 give nullopt.
std::optional<std::string> percent_decode_path(std::string_view segment);
// One key or value of a query string: "+" is a blank, valid %XX escapes are
// decoded, anything else is kept, invalid UTF-8 becomes U+FFFD.
std::string decode_query_component(std::string_view text);

// Reads a query string into a record's fields. Faults are the 400 refusal
// "Failed to deserialize query string: <message>" (ApiError::refused).
class QueryReader {
 public:
  explicit QueryReader(const Request& req);
  explicit QueryReader(std::string_view raw_query);

  std::optional<std::string> optional_string(std::string_view key);
  std::string required_string(std::string_view key);
  std::optional<bool> optional_bool(std::string_view key);
  std::optional<double> optional_number(std::string_view key);
  std::optional<std::int64_t> optional_integer(std::string_view key);
  // Decimal digits with an optional leading "+", at most 2^64 - 1.
  std::optional<std::uint64_t> optional_unsigned(std::string_view key);
  void finish();
  // All decoded pairs in order.
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  const std::string* find(std::string_view key);
  [[noreturn]] void fail(const std::string& message) const;
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::vector<std::string> missing_;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
};
// The value of a parameter such as charset="x" inside a header value.
std::optional<std::string> header_param(std::string_view value, std::string_view name);
// Whether the request's Content-Type is multipart/form-data with a boundary.
bool is_multipart_with_boundary(const Request& req);
// Parses a multipart/form-data body. Throws std::runtime_error with a reason
// when the body is not such a form.
std::vector<FormPart> parse_multipart(const Request& req);

}  // namespace qm::http
