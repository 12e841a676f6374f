#include "services/results/plain_decimal.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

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

// The number of decimal digits of n > 0.
int decimal_digits(std::uint64_t n) {
  static constexpr std::uint64_t k_pow10_64[] = {1,
                                                 10,
                                                 100,
                                                 1000,
                                                 10000,
                                                 100000,
                                                 1000000,
                                                 10000000,
                                                 100000000,
                                                 1000000000,
                                                 10000000000,
                                                 100000000000,
                                                 1000000000000,
                                                 10000000000000,
                                                 100000000000000,
                                                 1000000000000000,
                                                 10000000000000000,
                                                 100000000000000000,
                                                 1000000000000000000,
                                                 10000000000000000000u};
  const int k = (std::bit_width(n) * 1233) >> 12;  // floor(log10(2^bits))
  return k + (n >= k_pow10_64[k] ? 1 : 0);
}

// Whether `word` (its sign left off), a decimal of `k` significant digits
// whose point is `n` digits after its first, is laid out as the writer
// lays those digits out: fixed from 10^-4 to below 10^15, an integer with
// ".0", else one digit, the others after a point and the exponent with its
// sign and two digits or three.
bool written_as_is(const char* word, std::size_t size, int k, int n) {
  std::size_t mantissa = 0;
  while (mantissa < size && (word[mantissa] | 0x20) != 'e') ++mantissa;
  if (mantissa == size) {
    if (n > 15 || n <= -4) return false;
    if (n <= 0) return size == static_cast<std::size_t>(2 - n + k) && word[0] == '0' && word[1] == '.';
    if (word[0] == '0' || size < static_cast<std::size_t>(n) + 2 || word[n] != '.') return false;
    if (k <= n) return size == static_cast<std::size_t>(n) + 2 && word[n + 1] == '0';
    return size == static_cast<std::size_t>(k) + 1;
  }
  if (word[mantissa] != 'e') return false;
  if (n > -4 && n <= 15) return false;
  if (k == 1 ? mantissa != 1 : mantissa != static_cast<std::size_t>(k) + 1 || word[1] != '.') return false;
  const int x = n - 1 < 0 ? 1 - n : n - 1;
  return size - mantissa == (x < 100 ? 4u : 5u) && (word[mantissa + 1] == '+' || word[mantissa + 1] == '-');
}

// Copies `size` bytes (at most 32) in two overlapping moves of a fixed size.
void copy_short(char* out, const char* from, std::size_t size) {
  if (size >= 16) {
    std::memcpy(out, from, 16);
    std::memcpy(out + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(out, from, 8);
    std::memcpy(out + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(out, from, 4);
    std::memcpy(out + size - 4, from + size - 4, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) out[i] = from[i];
  }
}

}  // namespace

char* decimal_json_text(char* out, const DecimalParts& parts, double value, std::string_view word) {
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
  // The decimal point's place after the first digit, the same once the
  // trailing zeros are off.
  const int n = decimal_digits(m) + power;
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
  // The word itself when it is laid out so, else the digits in the
  // writer's layout.
  const std::size_t sign = parts.negative ? 1 : 0;
  const int k = decimal_digits(m);
  if (word.size() > sign && written_as_is(word.data() + sign, word.size() - sign, k, n)) {
    copy_short(out, word.data() + sign, word.size() - sign);
    return out + (word.size() - sign);
  }
  char* const digits = out;
  const int length = static_cast<int>(std::to_chars(digits, digits + 20, m).ptr - digits);
  return nlohmann::detail::dtoa_impl::format_buffer(digits, length, power, -4, std::numeric_limits<double>::digits10);
}

}  // namespace qm::results::detail
