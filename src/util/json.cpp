#include "util/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "util/text.hpp"

namespace qm {

std::string JsonError::text() const {
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

namespace json {
namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Parser {
 public:
  Parser(std::string_view text, Parsed& out) : s_(text), out_(out) {}

  Json run() {
    skip_ws();
    if (pos_ >= s_.size()) fail("EOF while parsing a value");
    std::string pointer;
    Json v = value(pointer, 0);
    skip_ws();
    if (pos_ < s_.size()) fail("trailing characters");
    auto [l, c] = position(pos_);
    out_.end_line = l;
    out_.end_column = c;
    return v;
  }

 private:
  std::pair<std::size_t, std::size_t> position(std::size_t at) const {
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return {line, col};
  }

  [[noreturn]] void fail(const std::string& message) {
    // Report the position of the last byte looked at, counted from 1.
    std::size_t at = pos_ < s_.size() ? pos_ + 1 : s_.size();
    auto [l, c] = position(at);
    throw JsonError(message, l, c);
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  static std::string escape_pointer_token(const std::string& key) {
    std::string out;
    for (char c : key) {
      if (c == '~')
        out += "~0";
      else if (c == '/')
        out += "~1";
      else
        out.push_back(c);
    }
    return out;
  }

  Json value(const std::string& pointer, std::size_t depth) {
    if (pos_ >= s_.size()) fail("EOF while parsing a value");
    char c = s_[pos_];
    switch (c) {
      case '{':
        return object(pointer, depth + 1);
      case '[':
        return array(pointer, depth + 1);
      case '"':
        return Json(string());
      case 't':
        literal("true");
        return Json(true);
      case 'f':
        literal("false");
        return Json(false);
      case 'n':
        literal("null");
        return Json(nullptr);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("expected value");
    }
  }

  void literal(std::string_view word) {
    for (char w : word) {
      if (pos_ >= s_.size()) fail("EOF while parsing a value");
      if (s_[pos_] != w) fail("expected ident");
      ++pos_;
    }
  }

  Json number() {
    std::size_t start = pos_;
    bool is_float = false;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) fail("EOF while parsing a value");
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    } else {
      fail("invalid number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) fail("invalid number");
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) fail("invalid number");
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (!is_float) {
      if (*b == '-') {
        std::int64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) return Json(v);
      } else {
        std::uint64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          if (v <= static_cast<std::uint64_t>(INT64_MAX)) return Json(static_cast<std::int64_t>(v));
          return Json(v);
        }
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) fail("number out of range");
    if (r.ec != std::errc() || r.ptr != e) fail("invalid number");
    return Json(d);
  }

  unsigned hex4() {
    if (pos_ + 4 > s_.size()) {
      pos_ = s_.size();
      fail("EOF while parsing a string");
    }
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<unsigned>(h - 'A' + 10);
      else
        fail("invalid escape");
    }
    return v;
  }

  std::string string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) fail("EOF while parsing a string");
        char e = s_[pos_++];
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            unsigned cp = hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                pos_ += 2;
                unsigned lo = hex4();
                if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                fail("lone leading surrogate in hex escape");
              }
            }
            append_utf8(out, cp);
            break;
          }
          default:
            fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      std::size_t len = text::utf8_sequence_length(s_, pos_);
      if (len == 0) fail("invalid unicode code point");
      out.append(s_.substr(pos_, len));
      pos_ += len;
    }
  }

  Json object(const std::string& pointer, std::size_t depth) {
    if (depth > k_max_depth) fail("recursion limit exceeded");
    ++pos_;
    Json obj = Json::object();
    skip_ws();
    if (pos_ >= s_.size()) fail("EOF while parsing an object");
    if (s_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    while (true) {
      skip_ws();
      if (pos_ >= s_.size()) fail("EOF while parsing an object");
      if (s_[pos_] != '"') {
        if (s_[pos_] == '}') fail("trailing comma");
        fail("key must be a string");
      }
      std::string key = string();
      skip_ws();
      if (pos_ >= s_.size()) fail("EOF while parsing an object");
      if (s_[pos_] != ':') fail("expected `:`");
      ++pos_;
      skip_ws();
      std::string child = pointer + "/" + escape_pointer_token(key);
      Json v = value(child, depth);
      if (obj.contains(key)) {
        out_.duplicates.insert({pointer, key});
      } else {
        obj.emplace(std::move(key), std::move(v));
      }
      skip_ws();
      if (pos_ >= s_.size()) fail("EOF while parsing an object");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return obj;
      }
      fail("expected `,` or `}`");
    }
  }

  Json array(const std::string& pointer, std::size_t depth) {
    if (depth > k_max_depth) fail("recursion limit exceeded");
    ++pos_;
    Json arr = Json::array();
    skip_ws();
    if (pos_ >= s_.size()) fail("EOF while parsing a list");
    if (s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    std::size_t index = 0;
    while (true) {
      skip_ws();
      if (pos_ >= s_.size()) fail("EOF while parsing a list");
      if (s_[pos_] == ']') fail("trailing comma");
      arr.push_back(value(pointer + "/" + std::to_string(index++), depth));
      skip_ws();
      if (pos_ >= s_.size()) fail("EOF while parsing a list");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      fail("expected `,` or `]`");
    }
  }

  std::string_view s_;
  Parsed& out_;
  std::size_t pos_ = 0;
};

}  // namespace

Parsed parse_strict(std::string_view text) {
  Parsed out;
  Parser p(text, out);
  out.value = p.run();
  return out;
}

Json parse(std::string_view text) { return parse_strict(text).value; }

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

bool swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  auto last = std::prev(object.end());
  if (it != last) {
    std::string last_key = last.key();
    Json last_value = std::move(last.value());
    object.erase(last_key);
    // Rebuild in order with the last entry taking the removed key's place.
    Json rebuilt = Json::object();
    for (auto& [k, v] : object.items()) {
      if (k == key)
        rebuilt.emplace(last_key, std::move(last_value));
      else
        rebuilt.emplace(k, std::move(v));
    }
    object = std::move(rebuilt);
  } else {
    object.erase(it);
  }
  return true;
}

std::string format_number(double value) { return dump(Json(value)); }

TextWriter& TextWriter::string(std::string_view text) {
  // Printable ASCII without quotes or backslashes is written as it is (the
  // common case: dates and column names); anything else as dump() writes it.
  bool plain = true;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
  } else if (text::is_valid_utf8(text)) {
    // As dump() escapes valid UTF-8: the two-character escapes it knows,
    // other control characters as \u00xx, everything else as it is.
    out_.reserve(out_.size() + text.size() + text.size() / 8 + 2);
    out_.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      if (u >= 0x20 && u != '"' && u != '\\') continue;
      out_.append(text.data() + run, i - run);
      run = i + 1;
      switch (u) {
        case '"':
          out_.append("\\\"");
          break;
        case '\\':
          out_.append("\\\\");
          break;
        case '\b':
          out_.append("\\b");
          break;
        case '\f':
          out_.append("\\f");
          break;
        case '\n':
          out_.append("\\n");
          break;
        case '\r':
          out_.append("\\r");
          break;
        case '\t':
          out_.append("\\t");
          break;
        default: {
          static constexpr char k_hex[] = "0123456789abcdef";
          const char esc[6] = {'\\', 'u', '0', '0', k_hex[u >> 4], k_hex[u & 15]};
          out_.append(esc, 6);
        }
      }
    }
    out_.append(text.data() + run, text.size() - run);
    out_.push_back('"');
  } else {
    out_.append(dump(Json(std::string(text))));
  }
  return *this;
}

namespace {

// The text dump() writes for a finite number, written at `first` (room for
// 32 characters); the end of the text.
//
// dump() writes the digits of the Grisu2 algorithm (shortest in an interval
// a little narrower than the number's own, so a few numbers take more
// digits than the shortest form) and then its own layout. This is the same
// algorithm step by step, with the same scaled powers of ten, the same
// rounding of the last digit and the same layout, written for speed: the
// digits of the integral part come from one conversion instead of a
// division by a power of ten for each digit, and the number's boundaries
// are scaled with 128-bit products. Every result is the same text
// (json_test holds it against dump() on some 450,000 numbers of every kind).
namespace dtoa = nlohmann::detail::dtoa_impl;

constexpr std::uint32_t k_pow10_32[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The number of decimal digits of n > 0.
int decimal_digits(std::uint32_t n) {
  const int bits = 32 - std::countl_zero(n | 1u);
  const int k = (bits * 1233) >> 12;  // floor(bits * log10(2))
  return k + (n >= k_pow10_32[k] ? 1 : 0);
}

// The digits of V = buffer * 10^decimal_exponent in [M-, M+] (shared
// exponent e, -60 <= e <= -32): those of M+ from the left, stopping at the
// first that leave V in range, the last one then moved towards w.
void grisu_digits(char* buffer, int& length, int& decimal_exponent, dtoa::diyfp m_minus, dtoa::diyfp w,
                  dtoa::diyfp m_plus) {
  std::uint64_t delta = m_plus.f - m_minus.f;
  std::uint64_t dist = m_plus.f - w.f;
  const int shift = -m_plus.e;
  const std::uint64_t one = std::uint64_t{1} << shift;
  const auto p1 = static_cast<std::uint32_t>(m_plus.f >> shift);
  std::uint64_t p2 = m_plus.f & (one - 1);
  const int k = decimal_digits(p1);
  char digits[10];
  for (std::uint32_t x = p1, i = static_cast<std::uint32_t>(k); i-- > 0; x /= 10)
    digits[i] = static_cast<char>('0' + x % 10);
  // The integral part: after each digit, what is left of it and the
  // fraction (rest) against the room below M+ (delta).
  std::uint32_t prefix = 0;
  for (int i = 0; i < k; ++i) {
    buffer[length++] = digits[i];
    prefix = prefix * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    const int n = k - 1 - i;
    const std::uint64_t rest = (std::uint64_t{p1 - prefix * k_pow10_32[n]} << shift) + p2;
    if (rest <= delta) {
      decimal_exponent += n;
      dtoa::grisu2_round(buffer, length, dist, delta, rest, std::uint64_t{k_pow10_32[n]} << shift);
      return;
    }
  }
  // The fraction, a digit at a time.
  int m = 0;
  for (;;) {
    p2 *= 10;
    buffer[length++] = static_cast<char>('0' + (p2 >> shift));
    p2 &= one - 1;
    ++m;
    delta *= 10;
    dist *= 10;
    if (p2 <= delta) break;
  }
  decimal_exponent -= m;
  dtoa::grisu2_round(buffer, length, dist, delta, p2, one);
}

// The digits grisu_digits finds, for a number of ten significant digits or
// fewer (what Raven writes): the scaled value rounded to nine or ten digits,
// its trailing zeros dropped, taken when it lies in [M-, M+]. Two decimals
// of 15 digits or fewer never round to the same normal number, so such a decimal
// in [M-, M+] is the only one there of its length or shorter: grisu_digits
// stops at it and keeps it. False (nothing written) for any other number.
bool short_digits(char* buffer, int& length, int& decimal_exponent, dtoa::diyfp m_minus, dtoa::diyfp w,
                  dtoa::diyfp m_plus) {
  using u128 = unsigned __int128;
  const int shift = -w.e;
  const auto p1 = static_cast<std::uint32_t>(w.f >> shift);
  if (p1 == 0) return false;
  const int k = decimal_digits(p1);
  const int up = k < 9 ? 9 - k : 0;
  const std::uint64_t r = static_cast<std::uint64_t>(
      (static_cast<u128>(w.f) * k_pow10_32[up] + (static_cast<u128>(1) << (shift - 1))) >> shift);
  // r * 10^-up in [M-, M+], all in units of 2^-shift.
  const u128 at = static_cast<u128>(r) << shift;
  if (at < static_cast<u128>(m_minus.f) * k_pow10_32[up] || at > static_cast<u128>(m_plus.f) * k_pow10_32[up])
    return false;
  // r has 9 to 11 digits, so at most 10 trailing zeros: dropped 8, 4, 2
  // and 1 at a time.
  std::uint64_t d = r;
  int zeros = 0;
  for (const auto& [ten_n, n] : {std::pair<std::uint64_t, int>{100000000, 8}, {10000, 4}, {100, 2}, {10, 1}})
    if (d % ten_n == 0) {
      d /= ten_n;
      zeros += n;
    }
  if (d % 10 == 0 || d > 0xFFFFFFFFu) return false;
  const int digits = decimal_digits(static_cast<std::uint32_t>(d));
  // Two digits at a time from the last.
  static constexpr char k_pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  auto x = static_cast<std::uint32_t>(d);
  int i = digits;
  for (; i >= 2; i -= 2, x /= 100) std::memcpy(buffer + i - 2, k_pairs + 2 * (x % 100), 2);
  if (i == 1) buffer[0] = static_cast<char>('0' + x);
  length = digits;
  decimal_exponent += zeros - up;
  return true;
}

// x * y rounded to its upper 64 bits (ties up), as Grisu's products are.
dtoa::diyfp scaled(std::uint64_t x, int xe, const dtoa::cached_power& c) {
  const unsigned __int128 p = static_cast<unsigned __int128>(x) * c.f + (std::uint64_t{1} << 63);
  return {static_cast<std::uint64_t>(p >> 64), xe + c.e + 64};
}

char* write_number_text(char* first, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (bits >> 63) {
    *first++ = '-';
    bits &= ~(std::uint64_t{1} << 63);
  }
  if (bits == 0) {
    std::memcpy(first, "0.0", 3);
    return first + 3;
  }
  // value = f * 2^e, and its boundaries m- and m+ (halfway to the numbers
  // beside it; m- nearer when f is a power of two above the smallest
  // exponent), all three as 64-bit significands of one exponent.
  constexpr int k_bias = 1023 + 52;
  constexpr std::uint64_t k_hidden = std::uint64_t{1} << 52;
  const std::uint64_t exponent_bits = bits >> 52, fraction = bits & (k_hidden - 1);
  const std::uint64_t f = exponent_bits == 0 ? fraction : fraction + k_hidden;
  const int e = exponent_bits == 0 ? 1 - k_bias : static_cast<int>(exponent_bits) - k_bias;
  const bool lower_closer = fraction == 0 && exponent_bits > 1;
  const std::uint64_t upper = 2 * f + 1;
  const int lz = std::countl_zero(upper);
  const int shared_e = e - 1 - lz;
  const std::uint64_t plus = upper << lz;
  const std::uint64_t minus = lower_closer ? (4 * f - 1) << (lz - 1) : (2 * f - 1) << lz;
  const std::uint64_t v = f << (lz + 1);
  const dtoa::cached_power c = dtoa::get_cached_power_for_binary_exponent(shared_e);
  const dtoa::diyfp w = scaled(v, shared_e, c);
  const dtoa::diyfp w_minus = scaled(minus, shared_e, c);
  const dtoa::diyfp w_plus = scaled(plus, shared_e, c);
  int length = 0;
  int decimal_exponent = -c.k;
  // One unit in from each end for the error of the scaled values.
  const dtoa::diyfp m_minus(w_minus.f + 1, w_minus.e), m_plus(w_plus.f - 1, w_plus.e);
  // (A subnormal number's interval is wide enough to hold several short
  // decimals.)
  if (exponent_bits == 0 || !short_digits(first, length, decimal_exponent, m_minus, w, m_plus))
    grisu_digits(first, length, decimal_exponent, m_minus, w, m_plus);
  return dtoa::format_buffer(first, length, decimal_exponent, -4, std::numeric_limits<double>::digits10);
}

}  // namespace

TextWriter& TextWriter::number(double v) {
  if (!std::isfinite(v)) {
    out_.append("null");
    return *this;
  }
  std::array<char, 32> buf;
  char* end = write_number_text(buf.data(), v);
  out_.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
  return *this;
}

TextWriter& TextWriter::numbers(std::span<const double> values) {
  // A block of numbers at a time is written into a buffer of room for the
  // longest ("-1.7976931348623157e+308") and its comma each, then appended:
  // the text only ever grows by what was written.
  constexpr std::size_t k_room = 32;
  constexpr std::size_t k_block = 256;
  std::array<char, k_room * k_block> block;
  out_.push_back('[');
  for (std::size_t from = 0; from < values.size(); from += k_block) {
    const std::size_t to = std::min(values.size(), from + k_block);
    char* p = block.data();
    for (std::size_t i = from; i < to; ++i) {
      if (i) *p++ = ',';
      const double v = values[i];
      if (!std::isfinite(v)) {
        std::memcpy(p, "null", 4);
        p += 4;
      } else {
        p = write_number_text(p, v);
      }
    }
    out_.append(block.data(), static_cast<std::size_t>(p - block.data()));
  }
  out_.push_back(']');
  return *this;
}

TextWriter& TextWriter::value(const Json& v) {
  out_.append(dump(v));
  return *this;
}

}  // namespace json
}  // namespace qm
