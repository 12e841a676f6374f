// The host and origin guard and the cross-origin test. Pure functions over
// the request's header texts and the fixed OriginPolicy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::http {

struct OriginPolicy {
  std::uint16_t port = 0;
  bool loopback = true;
  bool allow_dev = false;
};

// Every byte visible ASCII (32..126) or a tab.
bool is_visible_ascii(std::string_view text);
bool is_local_host(std::string_view host);
bool is_allowed_origin(std::string_view origin, const OriginPolicy& policy);
// host/origin: nullopt when the header is absent. A header present with bytes
// outside visible ASCII must be passed as present; it refuses the request.
bool check_request_origin(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                          const OriginPolicy& policy);
bool cors_allow_origin(std::string_view origin, const OriginPolicy& policy);

// An unsigned 16-bit decimal number: optional leading "+", digits only
// (leading zeros allowed), no sign "-", no blanks.
std::optional<std::uint16_t> parse_u16(std::string_view text);

// Constant-time comparison of two secrets.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace qm::http
