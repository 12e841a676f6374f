/*
 * Turns failures into the status, media type and bytes that answer a client. Exceptions enter
 * through to_api_error, which passes an ApiError on unchanged and sends system errors through
 * io(), where disk_refusal decides between a conflict with advice (409) and a plain Io error
 * (500). The kind chosen at construction then steers status(), content_type() and payload(), which
 * must agree: only Refused is sent as bare text, the others as a JSON object built by body().
 */
#include "error.hpp"

#include <cerrno>

#include <filesystem>
#include <new>

namespace qm {

// The value is dumped before it is moved: text() and what() give the compact JSON, while body()
// sends the value itself.
ApiError ApiError::detail(Json value) {
  ApiError e(Kind::Detail, json::dump(value));
  e.detail_ = std::move(value);
  return e;
}

DiskRefusal disk_refusal(const std::error_code& ec) {
  // std::errc has no name for EDQUOT, so the raw number is compared, and only in the two
  // categories where it is an errno value.
  const bool quota =
      (ec.category() == std::generic_category() || ec.category() == std::system_category()) && ec.value() == EDQUOT;
  if (ec == std::errc::no_space_on_device || quota) return DiskRefusal::Full;
  if (ec == std::errc::read_only_file_system) return DiskRefusal::ReadOnly;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return DiskRefusal::Forbidden;
  return DiskRefusal::Other;
}

namespace {

std::string system_words(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

// A full, read-only or forbidden disk is the user's to mend, not the
// server's failure: a conflict that says what to do.
ApiError ApiError::io(const std::error_code& ec) {
  // On Linux, ENOSPC gives "No space left on device (os error 28)".
  const std::string system = system_words(ec);
  switch (disk_refusal(ec)) {
    case DiskRefusal::Full:
      return conflict("The disk is full, so this was not saved (" + system +
                      "). Free some space on the disk, then try again.");
    case DiskRefusal::ReadOnly:
      return conflict(
          "The disk is read-only, so this was not saved (" + system +
          "). Make the disk writable, or move the project to a folder that can be written, then try again.");
    case DiskRefusal::Forbidden:
      return conflict("Quillmoor may not write or read there (" + system +
                      "). Give your user access to the project's folder, then try again.");
    case DiskRefusal::Other:
      break;
  }
  return ApiError(Kind::Io, system);
}

// With `not_done` "The project was not removed", a full disk reads "The project was not removed:
// the disk that holds <place> is full (...)". Unlike the one-argument form, the Other case also
// names the place.
ApiError ApiError::io(const std::error_code& ec, std::string_view not_done, std::string_view place) {
  const std::string system = system_words(ec);
  const std::string lead = std::string(not_done) + ": ";
  const std::string where(place);
  switch (disk_refusal(ec)) {
    case DiskRefusal::Full:
      return conflict(lead + "the disk that holds " + where + " is full (" + system +
                      "). Free some space on the disk, then try again.");
    case DiskRefusal::ReadOnly:
      return conflict(lead + "the disk that holds " + where + " is read-only (" + system +
                      "). Make the disk writable, then try again.");
    case DiskRefusal::Forbidden:
      return conflict(lead + "Quillmoor may not change " + where + " (" + system +
                      "). Give your user access to the folder, then try again.");
    case DiskRefusal::Other:
      break;
  }
  return ApiError(Kind::Io, lead + where + ": " + system);
}

int ApiError::status() const {
  switch (kind_) {
    case Kind::BadRequest:
      return 400;
    case Kind::NotFound:
      return 404;
    case Kind::Conflict:
      return 409;
    case Kind::PayloadTooLarge:
      return 413;
    case Kind::Detail:
      return 409;
    case Kind::Refused:
      return refused_status_;
    case Kind::Internal:
    case Kind::Io:
    case Kind::Json:
    case Kind::Other:
      return 500;
  }
  // Reached only if kind_ holds no listed value; with no default in the switch, compilers can warn
  // about a kind left out.
  return 500;
}

const char* ApiError::content_type() const {
  return kind_ == Kind::Refused ? "text/plain; charset=utf-8" : "application/json";
}

namespace {

// A message quotes names from the request or its file; however long those
// are, the answer stays short.
constexpr std::size_t k_max_message_bytes = 16 * 1024;

std::string bounded(const std::string& text) {
  if (text.size() <= k_max_message_bytes) return text;
  // The text is longer than the limit, so text[end] exists and is the first byte dropped. While
  // that is a UTF-8 continuation byte (10xxxxxx), the cut moves back, so no character is split:
  // one filling bytes 16383 to 16385 moves the end from 16384 to 16383. The ellipsis comes on top
  // of the limit.
  std::size_t end = k_max_message_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\u2026";
}

}  // namespace

std::string ApiError::payload() const { return kind_ == Kind::Refused ? bounded(text_) : json::dump(body()); }

// Only message text is shortened; a Detail value goes out whole, since cutting it could break its
// structure.
Json ApiError::body() const {
  Json out = Json::object();
  if (kind_ == Kind::Detail)
    out["detail"] = detail_;
  else
    out["detail"] = bounded(text_);
  return out;
}

// `error` must hold an exception, as rethrowing a null pointer is undefined. Handlers are tried in
// order, so derived types stand before std::exception, which would otherwise catch them and lose
// their kind.
ApiError to_api_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return e;
  } catch (const std::filesystem::filesystem_error& e) {
    return ApiError::io(e.code());
  } catch (const std::system_error& e) {
    // A full disk reported this way still becomes a 409 with advice, not a 500.
    return ApiError::io(e.code());
  } catch (const JsonError& e) {
    return ApiError::json(e);
  } catch (const std::bad_alloc&) {
    return ApiError::internal(
        "There was not enough memory to answer this request; nothing was changed. Try a smaller file, or close "
        "other programs and try again.");
  } catch (const Json::exception& e) {
    return ApiError(ApiError::other(e.what()));
  } catch (const std::exception& e) {
    return ApiError::other(e.what());
  } catch (...) {
    return ApiError::internal("Unexpected internal error.");
  }
}

}  // namespace qm
