/*
 * Checks and repairs UTF-8, folds ASCII case, trims white space and cuts text into lines, words
 * and fields. The UTF-8 functions rest on one decoder, which measures a sequence or answers 0, and
 * the word splitters on separator_length, used the same way: a length to step over, or 0. Nothing
 * here keeps state between calls. Trimming and splitting return views into the caller's text, so
 * that text must outlive them; the repairing and case-changing functions return new strings.
 */
#include "util/text.hpp"

#include <cstdint>
#include <cstring>

namespace qm::text {

// The index i must lie inside s, since the first byte is read unchecked. The lead byte gives the
// length and the top bits of the code point, and each continuation byte adds six more.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its
  // continuation bytes.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The bit patterns alone let wrong values through, so the decoded value is checked too: C0 80
  // decodes to 0, which fits one byte, and ED A0 80 to the surrogate U+D800.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

bool is_valid_utf8(std::string_view s) {
  const char* data = s.data();
  std::size_t i = 0, n = s.size();
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      // The mask tests the top bit of all eight bytes at once, whatever the byte order. On a hit
      // the bytes before the non-ASCII one are stepped singly below.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // Two bytes suffice up to 0xFF: 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right after a broken sequence survives: E2
      // 82 41 gives two U+FFFD and then "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::size_t white_space_length_before(std::string_view s, std::size_t end) {
  if (end == 0) return 0;
  // A character of more than one byte ends in a byte of 0x80 or more: before
  // a plain ASCII byte only that byte can be White_Space.
  if (const auto last = static_cast<unsigned char>(s[end - 1]); last < 0x80)
    return (last == ' ' || (last >= 0x09 && last <= 0x0D)) ? 1 : 0;
  // The length must match exactly, because white_space_length may look past end: with E3 80 before
  // end and 80 after it, it answers 3 for len 2, and the character is not taken.
  for (std::size_t len = 2; len <= 3 && len <= end; ++len)
    if (white_space_length(s, end - len) == len) return len;
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b) {
    std::size_t n = white_space_length(s, a);
    if (n == 0) break;
    a += n;
  }
  while (b > a) {
    std::size_t n = white_space_length_before(s, b);
    if (n == 0) break;
    b -= n;
  }
  return s.substr(a, b - a);
}

std::vector<std::string_view> split_lines(std::string_view text, EmptyLastLine last) {
  std::vector<std::string_view> lines;
  for_each_line(
      text, [&](std::string_view line) { lines.push_back(line); }, last);
  return lines;
}

namespace {

// The words of `s` between the separators `separator(s, i)` measures (its
// byte length at s[i], or 0). One loop for every kind: the Raven kind is
// given by its constant kind, so that the compiler folds the kind's test to
// one of a byte: most lines split are of model files and output tables.
template <class Separator>
void split_words_with(std::string_view s, std::vector<std::string_view>& out, Quotes quotes, Separator separator) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Separators are tested before quotes, and a quote counts only at the start of a word: a"b c"
    // gives a"b and c" even with Quotes::group, while "" gives an empty word.
    if (std::size_t sep = separator(s, i)) {
      i += sep;
      continue;
    }
    if (quotes == Quotes::group && s[i] == '"') {
      std::size_t close = s.find('"', i + 1);
      // For an unclosed quote close is n, so i becomes n + 1 and the loop ends.
      if (close == std::string_view::npos) close = n;
      out.push_back(s.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t start = i++;
    while (i < n && separator(s, i) == 0) ++i;
    out.push_back(s.substr(start, i - start));
  }
}

}  // namespace

void split_words_into(std::string_view s, std::vector<std::string_view>& out, Separators seps, Quotes quotes) {
  out.clear();
  if (seps == Separators::raven)
    return split_words_with(
        s, out, quotes, [](std::string_view t, std::size_t i) { return separator_length(t, i, Separators::raven); });
  split_words_with(s, out, quotes, [seps](std::string_view t, std::size_t i) { return separator_length(t, i, seps); });
}

std::vector<std::string_view> split_words(std::string_view s, Separators seps, Quotes quotes) {
  std::vector<std::string_view> out;
  split_words_into(s, out, seps, quotes);
  return out;
}

std::string_view first_word(std::string_view s, Separators seps) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    std::size_t sep = separator_length(s, i, seps);
    if (sep == 0) break;
    i += sep;
  }
  std::size_t start = i;
  while (i < n && separator_length(s, i, seps) == 0) ++i;
  return s.substr(start, i - start);
}

std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    // With a separator at the very end, start equals s.size(), which substr accepts: "a:" gives
    // "a" and an empty field.
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

}  // namespace qm::text
