// ApiError: the one error type that reaches the client. Services and routes
// throw it, and so do the HTTP layer and the request readers when they
// refuse a request (Refused); the server answers it with answer_status(),
// content_type() and payload(): {"detail": ...}, or a refusal's plain text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "util/json.hpp"

namespace qm {

class ApiError : public std::exception {
 public:
  enum class Kind { BadRequest, NotFound, Conflict, PayloadTooLarge, Detail, Internal, Io, Json, Other, Refused };

  static ApiError bad_request(std::string message) { return ApiError(Kind::BadRequest, std::move(message)); }
  static ApiError not_found(std::string message) { return ApiError(Kind::NotFound, std::move(message)); }
  static ApiError conflict(std::string message) { return ApiError(Kind::Conflict, std::move(message)); }
  static ApiError payload_too_large(std::string message) { return ApiError(Kind::PayloadTooLarge, std::move(message)); }
  static ApiError detail(Json value);
  static ApiError internal(std::string message) { return ApiError(Kind::Internal, std::move(message)); }
  // An operating-system failure: "<system message> (os error N)". A full,
  // read-only or forbidden disk is the user's to mend: a conflict that says
  // what to do, in the words of a save ("so this was not saved").
  static ApiError io(const std::error_code& ec);
  // The same for an action that is not a save, said first in its own words
  // (`not_done`: "The project was not removed"), naming the file or folder
  // the disk refused (`place`).
  static ApiError io(const std::error_code& ec, std::string_view not_done, std::string_view place);
  // An I/O failure raised by the program itself, with its own message.
  static ApiError io(std::string message) { return ApiError(Kind::Io, std::move(message)); }
  static ApiError json(const JsonError& e) { return ApiError(Kind::Json, e.text()); }
  static ApiError other(std::string outermost_message) { return ApiError(Kind::Other, std::move(outermost_message)); }
  // A request refused before a route's own code runs, or by a reader of its
  // query or body (guard, body limit, content type, malformed JSON or
  // query): answered with `status` and `text` as a plain-text body.
  static ApiError refused(int status, std::string text) {
    ApiError e(Kind::Refused, std::move(text));
    e.refused_status_ = status;
    return e;
  }

  Kind kind() const { return kind_; }
  int status() const;
  // The error's text: the "detail" string (Detail: its value as compact JSON).
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // {"detail": ...}
  Json body() const;
  // The answer to the client: its media type and its bytes.
  const char* content_type() const;
  std::string payload() const;

 private:
  ApiError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  Json detail_;
  int refused_status_ = 400;
};

// What the user can do about a disk that refused an operation, from the
// system's error: free some space (ENOSPC, EDQUOT), make the disk writable
// (EROFS), give access (EACCES, EPERM), or nothing they can (any other).
enum class DiskRefusal { Full, ReadOnly, Forbidden, Other };
DiskRefusal disk_refusal(const std::error_code& ec);

// Turns any exception escaping a service into an ApiError (ApiError itself,
// filesystem and system errors as Io, JsonError as Json, anything else as Other).
ApiError to_api_error(std::exception_ptr error);

}  // namespace qm
