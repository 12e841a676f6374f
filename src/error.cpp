#include "error.hpp"

#include <filesystem>

namespace qm {

namespace {
constexpr int k_status[] = {400, 404, 409, 413, 409, 500, 500, 500, 500};
}

ApiError ApiError::detail(Json value) {
  ApiError e(Kind::Detail, json::dump(value));
  e.detail_ = std::move(value);
  return e;
}

ApiError ApiError::io(const std::error_code& ec) {
  return ApiError(Kind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

int ApiError::status() const { return k_status[static_cast<int>(kind_)]; }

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
