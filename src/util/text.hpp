// The text toolkit shared by the services and the HTTP layer: UTF-8
// checking and repair, ASCII case folding and comparison, white space,
// splitting a text into lines and a line into words.
#pragma once

#include <cstddef>
#include <optional>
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

// The ISO-8859-1 reading of `bytes` in UTF-8: each byte is the code point
// of its value.
std::string latin1_to_utf8(std::string_view bytes);

// `s` with each byte that does not start a well-formed sequence replaced by
// U+FFFD.
std::string to_valid_utf8(std::string_view s);

// `s` with ASCII letters in lower / upper case (other bytes kept).
std::string lower_ascii(std::string_view s);
std::string upper_ascii(std::string_view s);

// Whether `a` and `b` are equal, ASCII letters compared without case
// (Raven's commands and keywords are; other bytes must match).
bool iequals(std::string_view a, std::string_view b);
// Whether `s` starts with `prefix`, compared as iequals does.
bool istarts_with(std::string_view s, std::string_view prefix);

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
// EmptyLastLine::kept the text after the last "\n" is always a line (so an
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

// What separates the words of a line.
enum class Separators {
  // Blanks, tabs, commas, carriage returns and line feeds: what Raven's own
  // reader splits every line of a model file at. Every reader of a model
  // file line (.rvi, .rvh, .rvp, .rvt) uses these.
  raven,
  // Unicode White_Space (white_space_length): text that is not a model file
  // line, such as a program's answer.
  white_space,
  // Unicode White_Space and commas: the cells of the parameter tables, which
  // the parameter editor also splits at the no-break and other wide spaces
  // that pasted values bring along.
  white_space_and_commas,
};

// Whether a double-quoted word keeps its separators (its quotes dropped; an
// unclosed quote runs to the end of the line).
enum class Quotes { ignored, group };

// Byte length of the separator starting at s[i], or 0.
inline std::size_t separator_length(std::string_view s, std::size_t i, Separators seps) {
  auto b = static_cast<unsigned char>(s[i]);
  switch (seps) {
    case Separators::raven:
      return (b == ' ' || b == '\t' || b == ',' || b == '\r' || b == '\n') ? 1 : 0;
    case Separators::white_space:
      return white_space_length(s, i);
    case Separators::white_space_and_commas:
      return b == ',' ? 1 : white_space_length(s, i);
  }
  return 0;
}

// The words of `s`: its runs of bytes between separators (empty runs are no
// words). "a, b,,c" -> {"a", "b", "c"} with Separators::raven.
std::vector<std::string_view> split_words(std::string_view s, Separators seps = Separators::raven,
                                          Quotes quotes = Quotes::ignored);
// The same into `out` (cleared first), for readers that split many lines.
void split_words_into(std::string_view s, std::vector<std::string_view>& out, Separators seps = Separators::raven,
                      Quotes quotes = Quotes::ignored);
// The first word of `s` (empty when it has none).
std::string_view first_word(std::string_view s, Separators seps = Separators::raven);

// The fields of `s` between each `sep`, empty ones kept: "a::b" -> {"a", "",
// "b"}; an empty text is one empty field.
std::vector<std::string_view> split_at(std::string_view s, char sep);

}  // namespace qm::text

namespace qm::text {

// The name of the encoding a label stands for in the WHATWG Encoding
// Standard ("latin1" -> "windows-1252", "UTF8" -> "utf-8"; blanks around the
// label and letter case do not matter), or nothing for an unknown label.
std::optional<std::string> encoding_for_label(std::string_view label);

// `bytes` in the encoding `name` (a name encoding_for_label gives) as UTF-8;
// malformed sequences become U+FFFD.
std::string decode_to_utf8(std::string_view bytes, std::string_view name);

// The WHATWG decode: a byte-order mark at the start (EF BB BF, FF FE, FE FF)
// chooses UTF-8, UTF-16LE or UTF-16BE over `name` and is removed.
std::string decode_with_bom_sniffing(std::string_view bytes, std::string_view name);

}  // namespace qm::text
