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
