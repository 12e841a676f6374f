// Small text helpers shared by the services and the HTTP layer: UTF-8
// checking and repair, and splitting a text into lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qm::text {

// Byte length of the well-formed UTF-8 sequence starting at s[i], or 0 when
// the bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF are refused).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// Whether the whole of `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// `s` with each byte that does not start a well-formed sequence replaced by
// U+FFFD.
std::string to_valid_utf8(std::string_view s);

// `s` with ASCII letters in lower / upper case (other bytes kept).
std::string lower_ascii(std::string_view s);
std::string upper_ascii(std::string_view s);

// Byte length of the Unicode White_Space character starting at s[i], or 0.
// Inline: the model file readers call it for every byte.
inline std::size_t white_space_length(std::string_view s, std::size_t i = 0) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (b == 0xC2) return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (b == 0xE1) return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;  // U+1680
  if (b == 0xE2) {
    unsigned c1 = at(1), c2 = at(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    return 0;
  }
  if (b == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

// Byte length of the White_Space character that ends just before s[end], or 0.
std::size_t white_space_length_before(std::string_view s, std::size_t end);

// `s` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s);

// Whether a text ending in "\n" (or an empty text) has an empty last line.
enum class EmptyLastLine { kept, dropped };

// Calls f(line) for each line of `text`: "\n" ends a line and a "\r" just
// before it is dropped, as is a "\r" ending the last line. With
// EmptyLastLine::kept the piece after the last "\n" is always a line (so an
// empty text is one empty line); with EmptyLastLine::dropped it is only one
// when not empty. When f returns bool, false stops the walk.
template <class F>
void for_each_line(std::string_view text, F&& f, EmptyLastLine last = EmptyLastLine::kept) {
  std::size_t pos = 0;
  while (pos < text.size() || (pos == text.size() && last == EmptyLastLine::kept)) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view>, bool>) {
      if (!f(line)) return;
    } else {
      f(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// The lines of `text` as for_each_line walks them.
std::vector<std::string_view> split_lines(std::string_view text, EmptyLastLine last = EmptyLastLine::kept);

}  // namespace qm::text
