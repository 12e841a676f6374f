// Reading the plain decimals Raven writes, exactly and fast: the shared
// first step of the readers of its output tables.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm::results::detail {

// Exact powers of ten as doubles (10^22 is the largest).
inline constexpr double k_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plain decimal as it was read: its digits as one integer, the power of
// ten that scales them and its sign.
struct DecimalParts {
  std::uint64_t digits = 0;
  int power = 0;
  bool negative = false;
};

// The plain decimals Raven writes ("-12.5", "0.00336989", "6.69798e-05"),
// when their digits fit a double exactly and the power of ten is exact
// too: then one multiplication or division rounds as a full reading would
// (the same value as from_chars). False for anything else. The number
// starts at `p`; its value goes to `value` and its end to `stop`. (A plain
// flag and the value in a register: an optional<double> came back through
// memory, and the value's reload stalled on it at every cell.)
// `parts` gets the decimal's parts.
[[gnu::always_inline]] inline bool read_leading_decimal(const char* p, const char* end, const char*& stop,
                                                        double& value, DecimalParts& parts) {
  bool negative = false;
  if (p != end && *p == '-') {
    negative = true;
    ++p;
  }
  // All digits, before and after the point, as one integer (at most 19
  // digits: no overflow); exact as a double up to 2^53.
  std::uint64_t digits = 0;
  int count = 0;
  int scale = 0;  // digits after the point
  while (p != end && static_cast<unsigned>(*p - '0') < 10) {
    digits = digits * 10 + static_cast<unsigned>(*p - '0');
    ++count;
    ++p;
  }
  if (p != end && *p == '.') {
    ++p;
    const char* fraction = p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10) {
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    scale = static_cast<int>(p - fraction);
    count += scale;
  }
  if (count == 0 || count > 19 || digits > (std::uint64_t{1} << 53)) return false;
  int exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exp_negative = false;
    if (p != end && (*p == '-' || *p == '+')) exp_negative = *p++ == '-';
    const char* digits_start = p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10) {
      exponent = exponent * 10 + (*p - '0');
      if (exponent > 1000) return false;
      ++p;
    }
    if (p == digits_start) return false;
    if (exp_negative) exponent = -exponent;
  }
  const int power = exponent - scale;
  if (power < -22 || power > 22) return false;
  double v = static_cast<double>(digits);  // exact
  v = power < 0 ? v / k_pow10[-power] : v * k_pow10[power];
  stop = p;
  value = negative ? -v : v;
  parts = {digits, power, negative};
  return true;
}

[[gnu::always_inline]] inline bool read_leading_decimal(const char* p, const char* end, const char*& stop,
                                                        double& value) {
  DecimalParts parts;
  return read_leading_decimal(p, end, stop, value, parts);
}

// The text json::TextWriter writes for `value`, the number read from the
// decimal `parts` (the text `word`), written at `out` (room for 32
// characters) from the decimal's own digits (the word itself when it is laid
// out as the writer lays them out): a decimal of 15 significant digits or fewer lying
// well inside the interval of the numbers that round to its value is the
// one decimal of that length or shorter there, and so the digits the
// writer finds. The end of the text; nullptr (nothing written) for any
// other decimal, whose text the writer must make.
char* decimal_json_text(char* out, const DecimalParts& parts, double value, std::string_view word);

// The same for a whole cell.
inline bool read_plain_decimal(const char* p, const char* end, double& value) {
  const char* stop = nullptr;
  return read_leading_decimal(p, end, stop, value) && stop == end;
}

}  // namespace qm::results::detail
