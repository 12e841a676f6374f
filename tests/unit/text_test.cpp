#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qm::text::EmptyLastLine;

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string repaired;
};

TEST(Text, Utf8ValidityAndRepair) {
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
    EXPECT_TRUE(qm::text::is_valid_utf8(qm::text::to_valid_utf8(c.bytes))) << c.name;
  }
  EXPECT_EQ(qm::text::utf8_sequence_length("\xF0\x9F\x98\x80", 0), 4u);
  EXPECT_EQ(qm::text::utf8_sequence_length("\xF0\x9F\x98", 0), 0u);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\xC2\xA0 x y\xE2\x80\x8A", "x y"},                // NBSP, hair space
      {"\xE3\x80\x80\xE1\x9A\x80x\xE2\x81\x9F\xC2\x85", "x"},  // U+3000, U+1680, U+205F, U+0085
      {"\xE2\x80\xA8x\xE2\x80\xA9\xE2\x80\xAF", "x"},     // U+2028, U+2029, U+202F
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xC2\xA1x\xA0", "\xC2\xA1x\xA0"},                  // a lone continuation byte is kept
  };
  for (const auto& c : cases) EXPECT_EQ(qm::text::trim_white_space(c.in), c.out) << c.in;
  EXPECT_EQ(qm::text::white_space_length("a\xC2\xA0", 1), 2u);
  EXPECT_EQ(qm::text::white_space_length("\xC2", 0), 0u);
  EXPECT_EQ(qm::text::white_space_length_before("a\xE3\x80\x80", 4), 3u);
  EXPECT_EQ(qm::text::white_space_length_before("a", 0), 0u);
}

TEST(Text, AsciiCaseFoldingKeepsOtherBytes) {
  EXPECT_EQ(qm::text::lower_ascii("RaVeN_Errors.TXT \xC3\x89"), "raven_errors.txt \xC3\x89");
  EXPECT_EQ(qm::text::upper_ascii(":RunName az[@`{] \xC3\xA9"), ":RUNNAME AZ[@`{] \xC3\xA9");
}

struct LinesCase {
  std::string text;
  std::vector<std::string_view> kept;
  std::vector<std::string_view> dropped;
};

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

TEST(Text, ForEachLineStopsWhenTheCallbackSaysSo) {
  std::vector<std::string_view> seen;
  qm::text::for_each_line("one\ntwo\nthree", [&](std::string_view line) {
    seen.push_back(line);
    return line != "two";
  });
  EXPECT_EQ(seen, (std::vector<std::string_view>{"one", "two"}));
}

}  // namespace
