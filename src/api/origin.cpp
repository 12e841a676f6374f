/*
 * Decides from the Host and Origin headers whether a request is served and whether its origin gets
 * a CORS grant. check_request_origin and cors_allow_origin both rest on is_allowed_origin, which
 * in turn asks is_local_host about the origin's host and compares its port with the policy. Hosts
 * are judged by their text alone, without a name lookup. The functions keep no state;
 * constant_time_equals is a separate helper for comparing two texts.
 */
#include "api/origin.hpp"

#include <cctype>
#include <vector>

#include <boost/asio/ip/address_v6.hpp>

#include "platform/platform.hpp"

namespace qm::http {

// Bytes from 128 up and control characters other than tab fail; an empty text passes.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

std::optional<std::uint16_t> parse_u16(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at each digit, so v never exceeds 65535 * 10 + 9 = 655359 and cannot overflow
    // however long the text is.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

namespace {
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Four decimal numbers 0..255 separated by dots, no leading zeros.
std::optional<int> ipv4_first(std::string_view s) {
  int octets = 0, first = -1;
  std::size_t pos = 0;
  while (true) {
    auto dot = s.find('.', pos);
    auto part = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // At most three digits keeps v at 999 or below until the range test.
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return std::nullopt;
    if (octets == 0) first = v;
    ++octets;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (octets != 4) return std::nullopt;
  return first;
}

struct HostPort {
  std::string_view host;
  std::optional<std::string_view> port;  // text after ':' (may be empty)
};

// The views point into `text`. "[::1]:8000" gives host "::1" and port "8000"; the brackets are
// what keeps the colons of an IPv6 address apart from the one before the port.
HostPort split_host(std::string_view text) {
  HostPort hp;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) {
      hp.host = text.substr(1);
    } else {
      hp.host = text.substr(1, close - 1);
      auto rest = text.substr(close + 1);
      if (!rest.empty() && rest.front() == ':') hp.port = rest.substr(1);
    }
  } else {
    auto colon = text.find(':');
    hp.host = text.substr(0, colon);
    if (colon != std::string_view::npos) hp.port = text.substr(colon + 1);
  }
  return hp;
}
}  // namespace

// Accepts localhost in any letter case, all of 127.x.x.x, and the IPv6 loopback address in
// brackets without a scope. A port is ignored.
bool is_local_host(std::string_view text) {
  bool bracketed = !text.empty() && text.front() == '[';
  auto host = split_host(text).host;
  if (ieq(host, "localhost")) return true;
  if (auto first = ipv4_first(host)) return *first == 127;
  if (bracketed) {
    boost::system::error_code ec;
    auto v6 = boost::asio::ip::make_address_v6(std::string(host), ec);
    if (!ec && v6.is_loopback() && v6.scope_id() == 0) return true;
  }
  return false;
}

bool is_allowed_origin(std::string_view origin, const OriginPolicy& policy) {
  for (auto o : platform::k_shell_page_origins)
    if (origin == o) return true;
  std::string_view rest;
  std::uint16_t default_port;
  if (origin.rfind("http://", 0) == 0) {
    rest = origin.substr(7);
    default_port = 80;
  } else if (origin.rfind("https://", 0) == 0) {
    rest = origin.substr(8);
    default_port = 443;
  } else {
    return false;
  }
  if (!is_local_host(rest)) return false;
  // With allow_dev a local origin may have any port; otherwise it must be the policy's own.
  if (policy.allow_dev) return true;
  auto hp = split_host(rest);
  std::uint16_t port = default_port;
  if (hp.port) {
    if (auto p = parse_u16(*hp.port)) port = *p;
  }
  return port == policy.port;
}

bool check_request_origin(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                          const OriginPolicy& policy) {
  if (host && !is_visible_ascii(*host)) return false;
  if (origin && !is_visible_ascii(*origin)) return false;
  // Under the loopback policy a request addressed by another name is refused, even if that name
  // resolves to this machine. This precedes the Origin tests, so it also covers requests without
  // an Origin.
  if (policy.loopback && host && !is_local_host(*host)) return false;
  if (!origin) return true;
  if (is_allowed_origin(*origin, policy)) return true;
  if (!host) return false;
  std::string h(*host);
  if (*origin == "http://" + h || *origin == "https://" + h) return true;
  return false;
}

// Leaves out the comparison with Host, because browsers need no CORS grant for same-origin
// requests.
bool cors_allow_origin(std::string_view origin, const OriginPolicy& policy) {
  return is_visible_ascii(origin) && is_allowed_origin(origin, policy);
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // Seeded with the length difference, since the zero padding below would otherwise make a text
  // equal to itself plus a zero byte.
  unsigned char diff = static_cast<unsigned char>(a.size() != b.size());
  std::size_t n = std::max(a.size(), b.size());
  // Runs over the longer length without an early exit, so the time does not tell where the first
  // difference lies.
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace qm::http
