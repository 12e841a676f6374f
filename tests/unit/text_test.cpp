/*
 * Checks the qm::text functions for UTF-8 repair, trimming, ASCII case folding and the splitting
 * of words, fields and lines. Most tests are tables of inputs and exact results, with non-ASCII
 * text spelled as byte escapes so that the source encoding cannot alter it. Where several
 * functions answer the same question, one row is run through each of them, which keeps them in
 * agreement. Many splitters return views, so the text they were given has to outlive the result.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qm::text::EmptyLastLine;
using qm::text::Quotes;
using qm::text::Separators;

// For a valid row, repaired equals bytes: repair must not touch well-formed text.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string repaired;
};

TEST(Text, Utf8ValidityAndRepair) {
  // U+FFFD in UTF-8. Repair puts in one for each offending byte, not one for each broken sequence:
  // "x\xE2\x82" becomes "x" and two of them, and a surrogate's three bytes become three.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Utf8Case> cases = {
      {"empty", "", true, ""},
      {"ascii longer than a word", "abcdefghijklmnop", true, "abcdefghijklmnop"},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"overlong two bytes", "a\xC0\xAF", false, "a" + fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", false, fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"lone continuation after ascii run", "abcdefgh\x80", false, "abcdefgh" + fffd},
      {"truncated at end", "x\xE2\x82", false, "x" + fffd + fffd},
      {"latin-1 byte", "caf\xE9!", false, "caf" + fffd + "!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::text::is_valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(qm::text::to_valid_utf8(c.bytes), c.repaired) << c.name;
    // Repaired text must pass the validity check itself, whatever went in.
    EXPECT_TRUE(qm::text::is_valid_utf8(qm::text::to_valid_utf8(c.bytes))) << c.name;
  }
  EXPECT_EQ(qm::text::utf8_sequence_length("\xF0\x9F\x98\x80", 0), 4u);
  // Three bytes of a four-byte sequence: 0 means that no complete sequence starts here.
  EXPECT_EQ(qm::text::utf8_sequence_length("\xF0\x9F\x98", 0), 0u);
}

// Trimming works on whole characters, not bytes. U+00A1 shares its lead byte C2 with the no-break
// space and still stays.
TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\xC2\xA0 x y\xE2\x80\x8A", "x y"},                         // NBSP, hair space
      {"\xE3\x80\x80\xE1\x9A\x80x\xE2\x81\x9F\xC2\x85", "x"},      // U+3000, U+1680, U+205F, U+0085
      {"\xE2\x80\xA8x\xE2\x80\xA9\xE2\x80\xAF", "x"},              // U+2028, U+2029, U+202F
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xC2\xA1x\xA0", "\xC2\xA1x\xA0"},                          // a lone continuation byte is kept
  };
  for (const auto& c : cases) EXPECT_EQ(qm::text::trim_white_space(c.in), c.out) << c.in;
  EXPECT_EQ(qm::text::white_space_length("a\xC2\xA0", 1), 2u);
  EXPECT_EQ(qm::text::white_space_length("\xC2", 0), 0u);
  // The position is the end to look back from: the three bytes before offset 4 are one ideographic
  // space.
  EXPECT_EQ(qm::text::white_space_length_before("a\xE3\x80\x80", 4), 3u);
  EXPECT_EQ(qm::text::white_space_length_before("a", 0), 0u);
}

TEST(Text, AsciiCaseFoldingKeepsOtherBytes) {
  EXPECT_EQ(qm::text::lower_ascii("RaVeN_Errors.TXT \xC3\x89"), "raven_errors.txt \xC3\x89");
  // '@', '[', '`' and '{' are the direct neighbours of the ASCII letter ranges, so an off-by-one
  // in a range check would show here.
  EXPECT_EQ(qm::text::upper_ascii(":RunName az[@`{] \xC3\xA9"), ":RUNNAME AZ[@`{] \xC3\xA9");
  EXPECT_TRUE(qm::text::iequals(":RedirectToFile", ":REDIRECTTOFILE"));
  EXPECT_TRUE(qm::text::iequals("", ""));
  EXPECT_FALSE(qm::text::iequals("ab", "abc"));
  EXPECT_FALSE(qm::text::iequals("[", "{"));                // '[' is 'Z' + 1, '{' is 'z' + 1: not letters
  EXPECT_FALSE(qm::text::iequals("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
  EXPECT_TRUE(qm::text::istarts_with(":customoutput DAILY", ":CustomOutput"));
  // A text shorter than the prefix is no match, and must not be read past its end.
  EXPECT_FALSE(qm::text::istarts_with(":Custom", ":CustomOutput"));
}

struct WordsCase {
  std::string line;
  Separators seps;
  std::vector<std::string> words;
};

// Copies the views into owned strings so that they compare with WordsCase::words.
std::vector<std::string> strings(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

TEST(Text, SplitWordsBySeparatorSet) {
  const std::string nbsp = "\xC2\xA0";
  const std::vector<WordsCase> cases = {
      {"", Separators::raven, {}},
      {" ,\t,\r\n", Separators::raven, {}},
      // Raven's reader: blanks, tabs, commas, CR and LF, nothing else.
      {":CustomOutput DAILY,AVERAGE, SNOW\tBY_HRU\r",
       Separators::raven,
       {":CustomOutput", "DAILY", "AVERAGE", "SNOW", "BY_HRU"}},
      {"a\vb\fc", Separators::raven, {"a\vb\fc"}},
      {"a" + nbsp + "b", Separators::raven, {"a" + nbsp + "b"}},
      {"a#b #c", Separators::raven, {"a#b", "#c"}},  // comments are the reader's business
      // Unicode white space; commas are part of words.
      {" a,b\vc" + nbsp + "d\xE3\x80\x80", Separators::white_space, {"a,b", "c", "d"}},
      {"v4.12,", Separators::white_space, {"v4.12,"}},
      // Both.
      {"  a , b,,c\t" + nbsp + "d ", Separators::white_space_and_commas, {"a", "b", "c", "d"}},
      {"\xE2\x80\x8Bx", Separators::white_space_and_commas, {"\xE2\x80\x8Bx"}},  // zero-width space is no separator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strings(qm::text::split_words(c.line, c.seps)), c.words) << c.line;
    // The vector starts with a stale entry to show that split_words_into clears it first, so
    // callers can reuse one vector from line to line.
    std::vector<std::string_view> reused = {"left over"};
    qm::text::split_words_into(c.line, reused, c.seps);
    EXPECT_EQ(strings(reused), c.words) << c.line;
    // A line without words gives an empty first word; front() may not be called on an empty
    // vector, hence the test.
    EXPECT_EQ(qm::text::first_word(c.line, c.seps), c.words.empty() ? std::string() : c.words.front()) << c.line;
  }
}

// With Quotes::group, a quote opens a group only at the start of a word. The quotes themselves are
// removed, an empty pair gives an empty word, and an unclosed group runs to the end of the line.
TEST(Text, QuotedWordsKeepTheirSeparators) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {":ColumnName \"Sub 1, upper\" Q_2", {":ColumnName", "Sub 1, upper", "Q_2"}},
      {"\"\",x", {"", "x"}},
      {"a\"b c\"", {"a\"b", "c\""}},  // a quote inside a word is part of it
      {"x \"runs to the end", {"x", "runs to the end"}},
  };
  for (const auto& [line, words] : cases)
    EXPECT_EQ(qm::text::split_words(line, Separators::raven, Quotes::group), words) << line;
  // Without Quotes::group, quotes are ordinary characters and the blank between them still splits.
  EXPECT_EQ(qm::text::split_words("\"a b\""), (std::vector<std::string_view>{"\"a", "b\""}));
}

// Unlike the word splitters, n separators always give n + 1 fields: "1::" gives "1" and two empty
// ones, and an empty text gives one empty field.
TEST(Text, SplitAtKeepsEmptyFields) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"", {""}}, {"a", {"a"}}, {"01:30:00", {"01", "30", "00"}}, {"1::", {"1", "", ""}}, {":", {"", ""}},
  };
  for (const auto& [s, fields] : cases) EXPECT_EQ(qm::text::split_at(s, ':'), fields) << s;
}

// kept is the default result; dropped is the result with EmptyLastLine::dropped.
struct LinesCase {
  std::string text;
  std::vector<std::string_view> kept;
  std::vector<std::string_view> dropped;
};

// A '\r' goes only at the end of a line, even an unterminated one; inside a line it stays.
// Dropping removes just the empty piece after the last newline, so "\n" still gives one empty line
// while an empty text gives none.
TEST(Text, SplitLines) {
  const std::vector<LinesCase> cases = {
      {"", {""}, {}},
      {"\n", {"", ""}, {""}},
      {"a", {"a"}, {"a"}},
      {"a\r\nb\n", {"a", "b", ""}, {"a", "b"}},
      {"a\n\nb\r", {"a", "", "b"}, {"a", "", "b"}},
      {"a\rb\n", {"a\rb", ""}, {"a\rb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::text::split_lines(c.text), c.kept) << c.text;
    EXPECT_EQ(qm::text::split_lines(c.text, EmptyLastLine::dropped), c.dropped) << c.text;
  }
}

// Returning false ends the walk after the current line: "two" has already been recorded, and
// "three" is not delivered.
TEST(Text, ForEachLineStopsWhenTheCallbackSaysSo) {
  std::vector<std::string_view> seen;
  qm::text::for_each_line("one\ntwo\nthree", [&](std::string_view line) {
    seen.push_back(line);
    return line != "two";
  });
  EXPECT_EQ(seen, (std::vector<std::string_view>{"one", "two"}));
}

}  // namespace
