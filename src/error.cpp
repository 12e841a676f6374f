#include "error.hpp"

#include <filesystem>

namespace qm {

ApiError ApiError::detail(Json value) {
  ApiError e(Kind::Detail, json::dump(value));
  e.detail_ = std::move(value);
  return e;
}

ApiError ApiError::io(const std::error_code& ec) {
  return ApiError(Kind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

int ApiError::status() const {
  switch (kind_) {
    case Kind::BadRequest: return 400;
    case Kind::NotFound: return 404;
    case Kind::Conflict: return 409;
    case Kind::PayloadTooLarge: return 413;
    case Kind::Detail: return 409;
    case Kind::Refused: return refused_status_;
    case Kind::Internal:
    case Kind::Io:
    case Kind::Json:
    case Kind::Other: return 500;
  }
  return 500;
}

const char* ApiError::content_type() const {
  return kind_ == Kind::Refused ? "text/plain; charset=utf-8" : "application/json";
}

std::string ApiError::payload() const { return kind_ == Kind::Refused ? text_ : json::dump(body()); }

Json ApiError::body() const {
  Json out = Json::object();
  if (kind_ == Kind::Detail)
    out["detail"] = detail_;
  else
    out["detail"] = text_;
  return out;
}

ApiError to_api_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return e;
  } catch (const std::filesystem::filesystem_error& e) {
    return ApiError::io(e.code());
  } catch (const std::system_error& e) {
    return ApiError::io(e.code());
  } catch (const JsonError& e) {
    return ApiError::json(e);
  } catch (const Json::exception& e) {
    return ApiError(ApiError::other(e.what()));
  } catch (const std::exception& e) {
    return ApiError::other(e.what());
  } catch (...) {
    return ApiError::internal("Unexpected internal error.");
  }
}

}  // namespace qm
