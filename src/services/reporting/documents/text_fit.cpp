// Fitting text to a width without font metrics: a paragraph's characters
// are taken as half the font size wide, a single fitted line's as 4.25
// points.
#include <cmath>
#include <limits>

#include "services/reporting/documents/internal.hpp"
#include "util/text.hpp"

namespace qm::reporting::detail {

namespace {

// Byte length of the character at s[i] (1 for a stray byte).
std::size_t char_length(std::string_view s, std::size_t i) {
  std::size_t n = text::utf8_sequence_length(s, i);
  return n == 0 ? 1 : n;
}

// trunc(quotient) as a count, at least `floor`; NaN and negatives count as
// 0, infinity as the largest count.
std::size_t limit_from(float quotient, std::size_t floor) {
  std::size_t limit = 0;
  if (quotient > 0) {  // false for NaN
    if (quotient >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
      limit = std::numeric_limits<std::size_t>::max();
    } else {
      limit = static_cast<std::size_t>(std::trunc(quotient));
    }
  }
  return limit < floor ? floor : limit;
}

// A line being filled, with its character count.
struct Line {
  std::string text;
  std::size_t chars = 0;
};

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) ++n;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; i < text.size() && n > 0; --n) i += char_length(text, i);
  return text.substr(0, i);
}

std::vector<std::string> wrap_text(std::string_view text, float size, float width) {
  const std::size_t limit = limit_from(width / (0.5f * size), 8);
  std::vector<std::string> lines;
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view chunk = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    text::split_words_into(chunk, words, text::Separators::white_space);
    Line line;
    for (std::string_view word : words) {
      const std::size_t word_chars = char_count(word);
      if (line.chars > 0) {
        if (line.chars + word_chars + 1 > limit) {
          lines.push_back(std::move(line.text));
          line = Line{};
        } else {
          line.text += ' ';
          ++line.chars;
        }
      }
      line.text += word;
      line.chars += word_chars;
      while (line.chars > limit) {
        const std::string_view head = first_chars(line.text, limit);
        lines.emplace_back(head);
        line.text.erase(0, head.size());
        line.chars -= limit;
      }
    }
    lines.push_back(std::move(line.text));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::string fit_text(std::string_view text, float width) {
  const std::size_t limit = limit_from(width / 4.25f, 3);
  if (char_count(text) <= limit) return std::string(text);
  std::string out(first_chars(text, limit - 1));
  out += "\u2026";
  return out;
}

std::string shorten(std::string_view text, std::size_t at_least, std::size_t keep) {
  if (char_count(text) < at_least) return std::string(text);
  std::string out(first_chars(text, keep));
  out += "\u2026";
  return out;
}

}  // namespace qm::reporting::detail
