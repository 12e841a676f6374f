#include "services/results/plain_decimal.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace qm::results::detail {

namespace {

using u128 = unsigned __int128;

constexpr u128 pow10_128(int n) {
  u128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

constexpr auto k_pow10_128 = [] {
  std::array<u128, 23> p{};
  for (int i = 0; i < 23; ++i) p[static_cast<std::size_t>(i)] = pow10_128(i);
  return p;
}();

}  // namespace

char* decimal_json_text(char* out, const DecimalParts& parts, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if ((bits >> 63) != (parts.negative ? 1u : 0u)) return nullptr;
  if (parts.negative) *out++ = '-';
  if (parts.digits == 0) {
    if ((bits << 1) != 0) return nullptr;
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  std::uint64_t m = parts.digits;
  int power = parts.power;
  while (m % 10 == 0) {
    m /= 10;
    ++power;
  }
  if (m >= 1'000'000'000'000'000u || power < -22 || power > 22) return nullptr;
  const std::uint64_t exponent_bits = (bits >> 52) & 0x7FF, fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent_bits == 0 || exponent_bits == 0x7FF) return nullptr;
  const std::uint64_t f = fraction | (std::uint64_t{1} << 52);
  const int e = static_cast<int>(exponent_bits) - 1075;  // |value| = f * 2^e
  // The decimal's distance from the value against 31/32 of the distance to
  // the nearest number of another rounding (half a unit in the last place;
  // a quarter of one below a power of two): the writer's interval, narrowed
  // by a unit of its 64-bit scaled numbers and scaled with a rounded power
  // of ten, departs from the exact one by at most some 4 of those units, of
  // the 256 or more that half a unit in the last place takes.
  const int shift = fraction == 0 ? 7 : 6;
  if (power >= 0) {
    const u128 n = static_cast<u128>(m) * k_pow10_128[static_cast<std::size_t>(power)];  // < 2^124
    if (e < 0) {
      // Below 2^53: an integer decimal there is read exactly or not at all.
      if (n >= (u128{1} << 53) || static_cast<double>(static_cast<std::uint64_t>(n)) != std::fabs(value))
        return nullptr;
    } else {
      if (e > 70) return nullptr;
      const u128 x = static_cast<u128>(f) << e;
      const u128 diff = n > x ? n - x : x - n;
      if (diff >= (u128{1} << e) || (diff << shift) >= (u128{31} << e)) return nullptr;
    }
  } else {
    // In units of 2^e * 10^power: the decimal m * 2^-e, the value f * 10^-power.
    if (e >= 0 || -e + std::bit_width(m) > 126) return nullptr;
    const u128 ten = k_pow10_128[static_cast<std::size_t>(-power)];
    const u128 a = static_cast<u128>(m) << -e;
    const u128 b = static_cast<u128>(f) * ten;  // < 2^127
    const u128 diff = a > b ? a - b : b - a;
    if (diff >= ten || (diff << shift) >= 31 * ten) return nullptr;
  }
  // The digits, then the writer's layout of them.
  char* const digits = out;
  const int length = static_cast<int>(std::to_chars(digits, digits + 20, m).ptr - digits);
  return nlohmann::detail::dtoa_impl::format_buffer(digits, length, power, -4, std::numeric_limits<double>::digits10);
}

}  // namespace qm::results::detail
