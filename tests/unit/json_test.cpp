/*
 * Pins down how JSON is read and written and how failures turn into API answers. Text goes through
 * parse_strict, whose result holds the value and a record of repeated keys; RecordReader is given
 * that result beside the value, since the value alone keeps just the last of a repeated key. On
 * the way out dump() is the yardstick: TextWriter appends to a string the caller owns and must
 * match it byte for byte. The last test covers the status and body an error is answered with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "error.hpp"
#include "util/json.hpp"

using namespace qm;

TEST(Json, StrictReaderRefusesWithPositions) {
  struct Case {
    std::string text, message;
    std::size_t line, column;
  };
  // Columns count from 1 and point at the offending character: x is the 10th in the second text.
  // When the text ends too soon, the position is that of the last character read, hence column 0
  // for empty text.
  std::vector<Case> cases = {
      {"{\"a\": 1", "EOF while parsing an object", 1, 7},
      {"{\"a\": 1} x", "trailing characters", 1, 10},
      {"[1,]", "trailing comma", 1, 4},
      {"{\n  \"a\" 1}", "expected `:`", 2, 7},
      {"", "EOF while parsing a value", 1, 0},
      {"nul", "EOF while parsing a value", 1, 3},
  };
  for (const auto& c : cases) {
    try {
      json::parse_strict(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.message(), c.message) << c.text;
      EXPECT_EQ(e.line(), c.line) << c.text;
      EXPECT_EQ(e.column(), c.column) << c.text;
    }
  }
  EXPECT_NO_THROW(json::parse_strict(" {\"a\": [1, 2.5, -3e2, \"\\u00e9\\ud83d\\ude00\"]} \r\n\t"));
}

TEST(Json, DepthLimitAndDuplicates) {
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_NO_THROW(json::parse_strict(deep));
  std::string too_deep(129, '[');
  too_deep += std::string(129, ']');
  EXPECT_THROW(json::parse_strict(too_deep), JsonError);

  // The later name wins in the value, so the repeat shows only through has_duplicate, which takes
  // the path of the enclosing object ("" for the root, /x for the inner one) and the key.
  auto p = json::parse_strict(R"({"name": "A", "x": {"k": 1, "k": 2}, "name": "B"})");
  EXPECT_EQ(p.value["name"], "A");
  EXPECT_TRUE(p.has_duplicate("", "name"));
  EXPECT_TRUE(p.has_duplicate("/x", "k"));
}

TEST(Json, RecordReaderMessages) {
  auto p = json::parse_strict(R"({"name": "A", "name": "B"})");
  try {
    json::RecordReader r(p.value, "ProjectCreate", &p);
    r.required_string("name");
    ADD_FAILURE();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.message(), "duplicate field `name`");
    // The text itself was well formed, so this does not count as a syntax error.
    EXPECT_FALSE(e.syntax);
  }
  auto q = json::parse_strict(R"({"description": 5})");
  try {
    json::RecordReader r(q.value, "ProjectCreate", &q);
    // name is absent, but that is held back until finish(), so the wrong type of description is
    // reported first.
    r.required_string("name");
    r.optional_string("description");
    ADD_FAILURE();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.message(), "description: invalid type: integer `5`, expected a string");
  }
  auto m = json::parse_strict(R"({"color": "red"})");
  json::RecordReader r(m.value, "ProjectCreate", &m);
  r.required_string("name");
  EXPECT_EQ(r.string_or("model_type", "custom"), "custom");
  try {
    r.finish();
    ADD_FAILURE();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.message(), "missing field `name`");
    // The column is that of the closing brace, the 16th character; text() adds the position that
    // message() leaves out.
    EXPECT_EQ(e.text(), "missing field `name` at line 1 column 16");
  }
  // A value that is not an object is refused by the constructor already. The parse result may be
  // left out.
  EXPECT_THROW(json::RecordReader(Json("x"), "ProjectCreate"), JsonError);
}

TEST(Json, WritersKeepOrderAndNullNonFinite) {
  Json o = Json::object();
  o["z"] = 1;
  o["a"] = std::numeric_limits<double>::infinity();
  o["m"] = 0.1;
  EXPECT_EQ(json::dump(o), R"({"z":1,"a":null,"m":0.1})");
  EXPECT_EQ(json::dump_pretty(o), "{\n  \"z\": 1,\n  \"a\": null,\n  \"m\": 0.1\n}");
  Json s = Json::object();
  s["a"] = 1;
  s["b"] = 2;
  s["c"] = 3;
  // The last member moves into the freed slot instead of the rest moving up: a, b, c becomes c, b.
  EXPECT_TRUE(json::swap_remove(s, "a"));
  EXPECT_EQ(json::dump(s), R"({"c":3,"b":2})");
}

// A list of numbers written straight into the text reads as dump() writes
// each one: shortest round-trip digits, ".0" on whole numbers, exponents
// past 1e15 and below 1e-4, null for what is not finite.
TEST(Json, NumberListsAreWrittenAsDumpWritesEachNumber) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           0.1,
                           0.00336989,
                           6.69798e-05,
                           1e-05,
                           123456789012345678.0,
                           1e15,
                           1e16,
                           1.7976931348623157e308,
                           -1.7976931348623157e308,
                           4.9406564584124654e-324,
                           2.2250738585072014e-308,
                           1.0 / 3.0,
                           500.0 / 7.0,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
  Json expected = Json::array();
  // Null stands in for what is not finite so that the list read back can compare equal; a NaN
  // would not even equal itself.
  for (double v : values) expected.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
  // The leading x shows that the writer appends and leaves what is already there.
  std::string text = "x";
  json::TextWriter(text).numbers(values);
  EXPECT_EQ(text, "x" + json::dump(expected));
  EXPECT_EQ(json::parse(text.substr(1)), expected);
  std::string none;
  json::TextWriter(none).numbers({});
  EXPECT_EQ(none, "[]");
}

// The writer's own conversion gives dump()'s text for every kind of number:
// random bit patterns over the whole range, decimals of 1 to 17 digits as
// printf writes them at every scale (Raven's output is mostly of 6), whole
// numbers up to and past 2^53, powers of two (whose lower neighbour is
// nearer) and of ten, the numbers beside each of those, the edges of the
// fixed and exponent forms (1e-5, 1e-4, 1e15, 1e16, 1e21), subnormals and
// the extremes. dump()'s digits are not always the shortest (its interval
// is a little narrower than the number's), so the cases hold many numbers
// near such edges; each is compared as a whole list and one by one.
TEST(Json, EveryKindOfNumberIsWrittenAsDumpWritesIt) {
  std::vector<double> values;
  std::mt19937_64 rng(20261218);
  // Callers pass zero or more, so the neighbours are the next double toward zero and the next one
  // up. Above the largest double that is infinity, which is written as null.
  auto add = [&](double v) {
    if (!std::isfinite(v)) return;
    values.push_back(v);
    values.push_back(-v);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
  };
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  char text[64];
  for (int digits = 1; digits <= 17; ++digits)
    for (int scale = -320; scale <= 308; scale += 3)
      for (int i = 0; i < 12; ++i) {
        // digits - 1, since %e counts the digits after the point. At scale 308 a factor above
        // about 1.8 overflows to infinity; printf and strtod carry it through, and it too is
        // compared as null.
        std::snprintf(text, sizeof text, "%.*e", digits - 1, unit(rng) * std::pow(10.0, scale));
        values.push_back(std::strtod(text, nullptr));
      }
  std::uniform_real_distribution<double> flow(0.0, 500.0);
  for (int i = 0; i < 100000; ++i) {
    // Even turns put e-05 after five digits, so 123.45 is read back as 0.0012345; odd turns keep
    // six digits unscaled.
    std::snprintf(text, sizeof text, i % 2 ? "%.6g" : "%.5ge-05", flow(rng));
    values.push_back(std::strtod(text, nullptr));
  }
  // -1074 is the exponent of the smallest subnormal and 1023 that of the largest power of two a
  // double holds; -323 and 308 are the same limits for powers of ten.
  for (int p = -1074; p <= 1023; ++p) add(std::ldexp(1.0, p));
  for (int p = -323; p <= 308; ++p) add(std::pow(10.0, p));
  for (double v : {0.1,
                   0.2,
                   0.3,
                   1.0 / 3.0,
                   2.0 / 3.0,
                   1e-7,
                   1e21,
                   1e22,
                   1e23,
                   5e-324,
                   2.2250738585072009e-308,
                   2.2250738585072014e-308,
                   1.7976931348623157e308,
                   9007199254740992.0,
                   9007199254740993.0,
                   123456789012345678.0,
                   999999999999999.9,
                   9999999999999998.0,
                   0.0001,
                   0.00009999999999999999,
                   1e-5,
                   1e15,
                   1e16,
                   4.35,
                   0.3e-300,
                   1.5,
                   2.5,
                   100.0,
                   12345.678})
    add(v);
  for (std::int64_t n = 0; n < 20000; ++n) add(static_cast<double>(n));
  // From 2^53 on doubles are 2 apart, so an odd n there rounds to an even neighbour and some
  // values repeat.
  for (std::int64_t n = (std::int64_t{1} << 53) - 2000; n < (std::int64_t{1} << 53) + 2000; ++n)
    add(static_cast<double>(n));
  values.push_back(0.0);
  values.push_back(-0.0);

  Json expected = Json::array();
  for (double v : values) expected.push_back(v);
  std::string text_list;
  json::TextWriter(text_list).numbers(values);
  const std::string dumped = json::dump(expected);
  // Sizes first, then a plain ==, because a failing EXPECT_EQ would print both texts, each of
  // hundreds of thousands of numbers.
  ASSERT_EQ(text_list.size(), dumped.size());
  EXPECT_TRUE(text_list == dumped);
  std::size_t differ = 0;
  for (double v : values) {
    std::string one;
    json::TextWriter(one).number(v);
    // Each mismatch is counted but just the first five are printed, with 17 digits, enough to tell
    // the exact double.
    if (one != json::dump(Json(v)) && ++differ <= 5)
      ADD_FAILURE() << std::setprecision(17) << v << ": " << one << " against " << json::dump(Json(v));
  }
  EXPECT_EQ(differ, 0u) << "of " << values.size();
}

// Texts are written as dump() writes them: every control character, quotes
// and backslashes escaped, DEL and UTF-8 as they are, invalid UTF-8
// replaced.
TEST(JsonTextWriter, StringsAsDumpWritesThem) {
  std::string every_byte_below_0x80;
  // Starts at 1: NUL has its own text below, built with a length of 12 because the constructor
  // would otherwise stop at it.
  for (int c = 1; c < 0x80; ++c) every_byte_below_0x80.push_back(static_cast<char>(c));
  // The invalid texts hold a stray byte, a character cut off at the end, and overlong, surrogate
  // and past-U+10FFFF forms. The last text grows from 70003 to 140005 characters, as each newline
  // takes two and the quotes are added.
  const std::vector<std::string> texts = {"",
                                          "plain 2000-01-01",
                                          std::string("nul \0 inside", 12),
                                          every_byte_below_0x80,
                                          "line\r\nnext\ttab \"q\" back\\slash /",
                                          "\x01\x1f\x7f\b\f",
                                          "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                          "bad \xFF byte",
                                          "cut \xC3",
                                          "overlong \xC0\xAF surrogate \xED\xA0\x80 past \xF4\x90\x80\x80",
                                          std::string(70000, '\n') + "end"};
  for (const auto& t : texts) {
    std::string out = "x";
    json::TextWriter(out).string(t);
    EXPECT_EQ(out, "x" + json::dump(Json(t))) << t.size();
  }
}

TEST(ApiErrorForm, StatusesAndBodies) {
  auto nf = ApiError::not_found("Project not found");
  EXPECT_EQ(nf.status(), 404);
  EXPECT_EQ(json::dump(nf.body()), R"({"detail":"Project not found"})");
  Json d = Json::object();
  d["code"] = "preflight_failed";
  d["message"] = "m";
  d["errors"] = Json::array();
  auto det = ApiError::detail(d);
  EXPECT_EQ(det.status(), 409);
  EXPECT_EQ(json::dump(det.body()), R"({"detail":{"code":"preflight_failed","message":"m","errors":[]}})");
  // Only the ending is checked, since the words before it can differ between platforms.
  auto io = ApiError::io(std::error_code(2, std::generic_category()));
  EXPECT_TRUE(io.text().ends_with("(os error 2)")) << io.text();
  EXPECT_EQ(ApiError::payload_too_large("x").status(), 413);
  try {
    json::parse("{\"a\":");
  } catch (...) {
    // A parse error that reaches this general conversion is a 500, unlike a broken request body,
    // which parse_json_body answers with 400. current_exception() must be called inside the
    // handler, while the exception is still current.
    auto e = to_api_error(std::current_exception());
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.text(), "EOF while parsing a value at line 1 column 5");
  }
  EXPECT_EQ(json::dump(ApiError::bad_request("say \"hi\" \\").body()), R"({"detail":"say \"hi\" \\"})");
}
