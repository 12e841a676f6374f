/*
 * Checks how Raven parameter files (.rvp) are read, edited, formatted and repaired, using two
 * fixture models and short inline texts. Most tests follow one path: text becomes an RvpDocument,
 * a parse or read call finds the value cells, a set, scale or shift call rewrites some of them,
 * and rendering gives text to compare exactly. Expected write counts are pairs: first the cells a
 * key matched, then the cells whose text changed. The expectations pin bytes, not just values, so
 * spacing, comments and line endings outside an edited token must survive. The tests share only
 * constant texts and helper functions, so they can run in any order.
 */
#include "services/rvp_params.hpp"
#include "services/rvp_params/encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "error.hpp"
#include "test_support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The argument is relative to raven/models under the fixture folder, so callers pass model folder
// and file name together, as in "Irondequoit/Irondequoit.rvp".
std::string fixture_text(const std::string& rel) {
  return test::read_text(test::fixtures_dir() / "raven" / "models" / rel);
}

// Every (class or "", value) a key reads.
std::vector<std::pair<std::string, double>> values_of(const rvp_params::RvpDocument& doc, const std::string& key) {
  std::vector<std::pair<std::string, double>> out;
  // A missing class is folded into "" so that expected results can be written as plain string and
  // number pairs. Cells holding text do not appear here; a test that cares about them has to look
  // at the parsed cells.
  for (auto& [cls, v] : rvp_params::read_rvp_parameter_values(doc, key)) out.emplace_back(cls.value_or(""), v);
  return out;
}

// --- Real models ------------------------------------------------------------

struct RealValue {
  const char* key;
  // Empty for a global parameter, otherwise the class name as the parser reports it: upper case
  // and without brackets, so [DEFAULT] in a table is "DEFAULT" here.
  const char* cls;
  double value;
};

TEST(RvpRealModels, ReadsTheValuesRavenReads) {
  QM_NEEDS_SHARED();
  // The list for each file has to be complete, because its length is compared with the number of
  // parameters parsed. A parameter added to a fixture needs a row here too.
  struct Case {
    const char* file;
    std::vector<RealValue> values;
  } cases[] = {
      {"Irondequoit/Irondequoit.rvp",
       {{"RAINSNOW_TEMP", "", 0},
        {"RAINSNOW_DELTA", "", 1.0},
        {"AIRSNOW_COEFF", "", 0.75},
        {"AVG_ANNUAL_SNOW", "", 123.3},
        {"PRECIP_LAPSE", "", 0.0004},
        {"ADIABATIC_LAPSE", "", 0.0065},
        {"POROSITY", "DEFAULT", 1.0},
        {"GR4J_X3", "DEFAULT", 19.7},
        {"GR4J_X2", "DEFAULT", 0.7},
        {"GR4J_X4", "DEFAULT", 2.09},
        {"MELT_FACTOR", "DEFAULT", 7.73}}},
      {"Salmon_GR4J/raven-gr4j-salmon.rvp",
       {{"RAINSNOW_TEMP", "", 0},
        {"RAINSNOW_DELTA", "", 1.0},
        {"AIRSNOW_COEFF", "", 0.053},
        {"AVG_ANNUAL_SNOW", "", 16.9},
        {"PRECIP_LAPSE", "", 0.0004},
        {"ADIABATIC_LAPSE", "", 0.0065},
        {"POROSITY", "DEFAULT", 1.0},
        {"GR4J_X3", "DEFAULT", 407.29},
        {"GR4J_X2", "DEFAULT", -3.396},
        {"GR4J_X4", "DEFAULT", 1.072},
        {"MELT_FACTOR", "DEFAULT", 7.73}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text(c.file, fixture_text(c.file));
    auto params = rvp_params::parse_rvp_parameters(doc.lines);
    EXPECT_EQ(params.size(), c.values.size());  // nothing else is read as a parameter
    for (const auto& v : c.values) {
      SCOPED_TRACE(v.key);
      auto got = values_of(doc, v.key);
      // This is an ASSERT because the next lines index got[0]. It also pins that each listed
      // parameter has exactly one numeric cell in these models.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].first, v.cls);
      EXPECT_DOUBLE_EQ(got[0].second, v.value);
    }
  }
}

TEST(RvpRealModels, UnchangedRoundTripIsByteIdenticalAndOneEditTouchesOneToken) {
  QM_NEEDS_SHARED();
  for (const char* file : {"Irondequoit/Irondequoit.rvp", "Salmon_GR4J/raven-gr4j-salmon.rvp"}) {
    SCOPED_TRACE(file);
    const std::string original = fixture_text(file);
    test::TempDir dir;
    fs::path path = dir / "model.rvp";
    test::write_text(path, original);

    // Loading and saving at once, with no edit between, has to leave the file as it was, including
    // its line endings and final newline or lack of one.
    rvp_params::RvpDocument doc = rvp_params::load_rvp_document(path);
    rvp_params::save_rvp_document(doc);
    EXPECT_EQ(test::read_text(path), original);

    // Setting every value to itself changes nothing.
    rvp_params::RvpEditor ed(doc);
    // The loop walks its own parse result, not the editor's list, so edits made through ed cannot
    // disturb the iteration. Dereferencing cells[0].value relies on every parameter in these two
    // fixtures having a number in its first cell.
    for (const auto& p : rvp_params::parse_rvp_parameters(doc.lines))
      EXPECT_EQ(ed.set(p.name, *p.cells[0].value).changes, 0u);
    EXPECT_EQ(rvp_params::render_rvp_document(doc), original);

    // One value: only its characters change.
    ASSERT_EQ(ed.set("gr4j_x4", 3.5), (rvp_params::RvpWriteCount{1, 1}));
    std::string edited = rvp_params::render_rvp_document(doc);
    // The text that GR4J_X4 has in each fixture, which must match the value listed in the test
    // above: 2.09 for Irondequoit and 1.072 for Salmon.
    const std::string old_token = std::string(file).starts_with("Iron") ? "2.09" : "1.072";
    // The comma is part of the search so that the match ends at a cell boundary; a longer number
    // that merely begins with the same digits is passed over.
    auto at = original.find(old_token + ",");
    ASSERT_NE(at, std::string::npos);
    // The expected text is rebuilt from the original: everything before the token, "3.5", then
    // everything after it. Any other changed byte in the file makes this fail, even one in a
    // comment or in padding.
    EXPECT_EQ(edited, original.substr(0, at) + "3.5" + original.substr(at + old_token.size()));
    EXPECT_EQ(rvp_params::read_rvp_parameter_value(doc, "GR4J_X4"), 3.5);
  }
}

// --- Text model --------------------------------------------------------------

TEST(RvpDocumentText, KeepsEveryLineEndingAndTheMissingFinalNewline) {
  // These cover empty text, mixed CRLF and LF, blank lines, a carriage return inside a line and a
  // file that is a single newline. Some end with a newline and some do not, and rendering must
  // reproduce either.
  const std::string cases[] = {
      "", "a\r\nb\nc", "a\n\n\n\tb\r\n", "lone\rcr\r\n:GlobalParameter X 1", "\n",
  };
  for (const auto& text : cases) {
    rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("x.rvp", text);
    EXPECT_EQ(rvp_params::render_rvp_document(doc), text);
  }
  // One CRLF and one LF are present, and the document reports CRLF as its ending. The stored lines
  // carry no ending characters, so comparisons on doc.lines never need to allow for them.
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("x.rvp", "a\r\nb\nc");
  EXPECT_EQ(doc.line_ending, "\r\n");
  EXPECT_EQ(doc.lines, (std::vector<std::string>{"a", "b", "c"}));
  // A carriage return without a newline is not a line break: "a\rb\n" is one line, and the CR
  // stays inside its text.
  rvp_params::RvpDocument lone = rvp_params::rvp_document_from_text("x.rvp", "a\rb\n");
  EXPECT_EQ(lone.line_ending, "\n");
  EXPECT_EQ(lone.lines, (std::vector<std::string>{"a\rb"}));
}

TEST(RvpDocumentText, InsertedLinesTakeTheFileEndingAndKeepNoFinalNewline) {
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("x.rvp", "a\r\nb");
  // Index 2 is one past the last line, so this appends. The old last line "b" had no ending and
  // must now get CRLF, while the new last line "d" takes over the missing final newline.
  rvp_params::insert_rvp_lines(doc, 2, {"c", "d"});
  EXPECT_EQ(rvp_params::render_rvp_document(doc), "a\r\nb\r\nc\r\nd");
  rvp_params::insert_rvp_lines(doc, 0, {"z"});
  EXPECT_EQ(rvp_params::render_rvp_document(doc), "z\r\na\r\nb\r\nc\r\nd");
}

TEST(RvpDocumentText, LoadRefusesTextThatIsNotUtf8) {
  test::TempDir dir;
  // The byte E9 announces a multi-byte UTF-8 sequence, but a newline follows it, so the text
  // cannot be decoded. It sits in a comment, which shows that the whole file is checked and not
  // just the values.
  test::write_text(dir / "bad.rvp", ":GlobalParameter X 1 # caf\xe9\n");
  try {
    rvp_params::load_rvp_document(dir / "bad.rvp");
    // Reached only if nothing was thrown; without it the test would pass silently when bad text is
    // accepted.
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::Io);
    EXPECT_EQ(e.text(), "stream did not contain valid UTF-8");
  }
  EXPECT_THROW(rvp_params::load_rvp_document(dir / "missing.rvp"), ApiError);
}

// --- Parsing -------------------------------------------------------------------

TEST(RvpParse, GlobalLinesTablesAndCells) {
  // NO_VALUE gives no parameter for want of a value, and INSIDE gives none because it stands
  // within a table. The header mixes commas and blanks as separators. The sand row stops after one
  // value, so it has no FIELD_CAPACITY cell, and the third value of clay, 0.7, has no column and
  // is dropped.
  const std::string text =
      ":GlobalParameter SNOW_SWI 0.05 # comment\n"
      ":GlobalParameter NO_VALUE\n"
      ":SoilParameterList\n"
      " :GlobalParameter INSIDE 3\n"
      " [DEFAULT], 9, 9\n"  // before :Parameters: no cells
      " :Parameters, POROSITY  FIELD_CAPACITY\n"
      " :Units, none, none\n"
      " [DEFAULT], 0.4, 0.3\n"
      " sand 0.5\n"
      " clay 0.1 0.2 0.7\n"
      " loam _DEFAULT 0.25\n"
      ":EndSoilParameterList\n";
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("x.rvp", text);
  auto params = rvp_params::parse_rvp_parameters(doc.lines);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].name, "SNOW_SWI");
  EXPECT_EQ(params[0].table, "GlobalParameter");
  ASSERT_EQ(params[0].cells.size(), 1u);
  // A cell's start and end are offsets into its line, with end one past the last character.
  // Cutting the line there yields just "0.05", without the blank or comment that follows.
  EXPECT_EQ(doc.lines[0].substr(params[0].cells[0].start, params[0].cells[0].end - params[0].cells[0].start), "0.05");
  EXPECT_EQ(params[1].name, "POROSITY");
  EXPECT_EQ(params[1].table, "SoilParameterList");
  // Keys match regardless of case, and class names come back in upper case: the row "sand" is
  // reported as SAND. LOAM is absent because its cell holds text.
  EXPECT_EQ(values_of(doc, "porosity"),
            (std::vector<std::pair<std::string, double>>{{"DEFAULT", 0.4}, {"SAND", 0.5}, {"CLAY", 0.1}}));
  EXPECT_EQ(values_of(doc, "FIELD_CAPACITY"),
            (std::vector<std::pair<std::string, double>>{{"DEFAULT", 0.3}, {"CLAY", 0.2}, {"LOAM", 0.25}}));
  EXPECT_EQ(params[1].cells.size(), 4u);  // the text cell of LOAM is kept as a cell
  EXPECT_FALSE(params[1].cells[3].numeric());
}

TEST(RvpParse, TableClosesAtTheFirstEndWordSoTheChannelSurveyIsNotRead) {
  // The end word here, :EndSnowParams, does not match the name that opened the table, yet it has
  // to close it. If the table stayed open, the survey rows "0 10" and "5 2" would look like
  // classes 0 and 5 with MELT_FACTOR values 10 and 2.
  const std::string text =
      ":SnowParameterList\n"
      "  :Parameters, MELT_FACTOR, REFREEZE_FACTOR\n"
      "  :Units, mm/d/C, mm/d/C\n"
      "  [DEFAULT], 4.0, 2.0\n"
      ":EndSnowParams\n"
      ":ChannelProfile CHANNEL_STD\n"
      "  :Bedslope 0.001\n"
      "  :SurveyPoints\n"
      "    0 10\n"
      "    5 2\n"
      "  :EndSurveyPoints\n"
      ":EndChannelProfile\n";
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("x.rvp", text);
  EXPECT_EQ(values_of(doc, "MELT_FACTOR"), (std::vector<std::pair<std::string, double>>{{"DEFAULT", 4.0}}));
  // One match and one change prove that the scaling reached the [DEFAULT] row alone: 4.0 times 2
  // is written as "8", and the survey numbers keep their text.
  EXPECT_EQ(rvp_params::scale_rvp_parameter(doc, "MELT_FACTOR", 2), (rvp_params::RvpWriteCount{1, 1}));
  std::string expected = text;
  expected.replace(expected.find("4.0"), 3, "8");
  EXPECT_EQ(rvp_params::render_rvp_document(doc), expected);
}

TEST(RvpParse, SingleValueGlobalCommands) {
  // Seven lines give eight parameters, since :RainSnowTransition holds two, RAINSNOW_TEMP and then
  // RAINSNOW_DELTA. Each command is reported under a parameter name that differs from its own
  // spelling, for instance :IrreducibleSnowSaturation as SNOW_SWI.
  const std::string text =
      ":RainSnowTransition 0.5 2.0\n"
      ":AdiabaticLapseRate 0.0065\n"
      ":PrecipitationLapseRate 0.0004\n"
      ":IrreducibleSnowSaturation 0.05\n"
      ":AirSnowCoeff 0.75  #(1-x6)\n"
      ":AvgAnnualSnow 123.3\n"
      ":AvgAnnualRunoff 400\n";
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("x.rvp", text);
  // Listed in file order, because the loop below pairs parsed and expected entries by index.
  const std::pair<const char*, double> expected[] = {
      {"RAINSNOW_TEMP", 0.5}, {"RAINSNOW_DELTA", 2.0}, {"ADIABATIC_LAPSE", 0.0065}, {"PRECIP_LAPSE", 0.0004},
      {"SNOW_SWI", 0.05},     {"AIRSNOW_COEFF", 0.75}, {"AVG_ANNUAL_SNOW", 123.3},  {"AVG_ANNUAL_RUNOFF", 400},
  };
  auto params = rvp_params::parse_rvp_parameters(doc.lines);
  // The sizes must agree before the loop, which uses the index of params to reach into expected.
  ASSERT_EQ(params.size(), std::size(expected));
  for (std::size_t i = 0; i < params.size(); ++i) {
    EXPECT_EQ(params[i].name, expected[i].first);
    // These commands share the table name of :GlobalParameter lines, so callers can treat both
    // spellings as global.
    EXPECT_EQ(params[i].table, "GlobalParameter");
    EXPECT_EQ(rvp_params::read_rvp_parameter_value(doc, expected[i].first), expected[i].second);
  }
  // The second value of :RainSnowTransition is written in place.
  EXPECT_EQ(rvp_params::set_rvp_parameter(doc, "RAINSNOW_DELTA", 1.25), (rvp_params::RvpWriteCount{1, 1}));
  EXPECT_EQ(doc.lines[0], ":RainSnowTransition 0.5 1.25");
}

TEST(RvpParse, FieldsNumbersAndKeys) {
  // Fields are byte ranges with an exclusive end. The doubled comma makes no empty field, and the
  // two-byte no-break space at 11 and 12 separates like a blank, so "d" starts at 13. The literal
  // is split before "d" because \xA0d would be read as one hexadecimal escape.
  EXPECT_EQ(rvp_params::split_value_fields("  a , b,,c\t\xC2\xA0"
                                           "d "),
            (std::vector<std::pair<std::size_t, std::size_t>>{{2, 3}, {6, 7}, {9, 10}, {13, 14}}));
  // The first # starts the comment; a line without one gives its length, so the result can be used
  // directly as the end of the data part.
  EXPECT_EQ(rvp_params::comment_start("a # b # c"), 2u);
  EXPECT_EQ(rvp_params::comment_start("abc"), 3u);

  // The whole text has to be a number: an unfinished exponent, a "d" exponent or a second decimal
  // point gives no value instead of the part before it.
  const std::pair<const char*, std::optional<double>> numbers[] = {
      {"1", 1.0},
      {"-2.5", -2.5},
      {"+.5", 0.5},
      {"1.", 1.0},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {"1e", std::nullopt},
      {"1.0d0", std::nullopt},
      {"_DEFAULT", std::nullopt},
      {"1.2.3", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      // Short decimals and long ones read to the same correctly rounded value.
      {"0.1", 0.1},
      {"-3.396", -3.396},
      {"123456789.012345", 123456789.012345},
      {"0.000000000000001", 1e-15},
      {"1234567890123456789", 1234567890123456789.0},
      {"9007199254740993", 9007199254740993.0},
  };
  // The comparison is exact, with no tolerance. For example 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so the parser must round it just as the compiler rounds the literal.
  for (auto [text, value] : numbers) EXPECT_EQ(rvp_params::parse_rvp_number(text), value) << text;
  EXPECT_TRUE(std::isinf(*rvp_params::parse_rvp_number("-Infinity")));
  // NaN differs from itself, so it cannot sit in the table above, where entries are compared for
  // equality.
  EXPECT_TRUE(std::isnan(*rvp_params::parse_rvp_number("NaN")));

  // The key is split at the double colon, then both halves are trimmed and put in upper case.
  auto k = rvp_params::parse_parameter_key("  porosity :: sand ");
  EXPECT_EQ(k.name, "POROSITY");
  EXPECT_EQ(k.class_name, "SAND");
  // Nothing after the double colon means no class at all, not a class with an empty name.
  EXPECT_FALSE(rvp_params::parse_parameter_key("x::").class_name.has_value());
}

TEST(RvpFormat, NumberFormat) {
  // Plain notation runs from 0.0001 up to just under 1e7 and keeps at most nine decimals with
  // trailing zeros cut, so 2/3 becomes 0.666666667 and 0.1 + 0.2 becomes 0.3. Outside that span an
  // exponent is used: 0.0000999 gives 9.99e-5. Zero loses its sign. The value 0.0009765625 lies
  // exactly halfway at nine decimals and goes to the even digit, 0.000976562.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {2, "2"},
      {2.0 / 3.0, "0.666666667"},
      {-3.25, "-3.25"},
      {10000000, "1e7"},
      {0.0000999, "9.99e-5"},
      {-25000000.5, "-2.50000005e7"},
      {0.00001, "1e-5"},
      {0.00012345678912, "0.000123457"},
      {0.0009765625, "0.000976562"},
      {0.1 + 0.2, "0.3"},
      {9999999.9999999999, "1e7"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(rvp_params::format_parameter_value(v), text) << v;
  EXPECT_EQ(rvp_params::format_parameter_value(NAN), "NaN");
  EXPECT_EQ(rvp_params::format_parameter_value(-INFINITY), "-inf");
}

TEST(RvpFind, StemThenByteOrder) {
  test::TempDir dir;
  // The names are chosen so that order matters: in bytes, upper-case "M" sorts before lower-case
  // "b". Two of them differ only in case, so the test needs a file system that tells them apart.
  test::write_text(dir / "b.rvp", "");
  test::write_text(dir / "Model.RVP", "");
  test::write_text(dir / "model.rvp", "");
  // Only the stem of the second argument counts: "model.rvi" leads to model.rvp, although
  // Model.RVP comes first in byte order.
  EXPECT_EQ(rvp_params::find_rvp_file(dir.path(), "model.rvi"), dir / "model.rvp");
  fs::remove(dir / "model.rvp");
  // With no name to go by, the first match in byte order wins, and the extension counts in upper
  // case too. A name that matches nothing, as in the next check, falls back to the same order.
  EXPECT_EQ(rvp_params::find_rvp_file(dir.path()), dir / "Model.RVP");
  EXPECT_EQ(rvp_params::find_rvp_file(dir.path(), "other"), dir / "Model.RVP");
  // A folder that does not exist gives an empty result, not an exception.
  EXPECT_EQ(rvp_params::find_rvp_file(dir / "none"), std::nullopt);
}

// --- Writing -------------------------------------------------------------------

const char* k_table =
    ":SoilParameterList\r\n"
    "  :Parameters,\tPOROSITY,  FIELD_CAPACITY\r\n"
    "  [DEFAULT],\t0.25,  0.30 # keep me\r\n"
    "  SAND,\t0.5,  _DEFAULT\r\n"
    "  CLAY,\t-1.2345,  0.2\r\n"
    ":EndSoilParameterList";

// The steps build on one another, since they all edit the same document. The table deliberately
// mixes tabs, double blanks, a comment, a text cell and a missing final newline, so that an edit
// which rebuilds a row instead of replacing one token is noticed.
TEST(RvpWrite, SetScaleShiftSelectionAndCounts) {
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("x.rvp", k_table);
  // Equal within the tolerance: the text stays "0.30".
  EXPECT_EQ(rvp_params::set_rvp_parameter(doc, "field_capacity::default", 0.3), (rvp_params::RvpWriteCount{1, 0}));
  EXPECT_EQ(rvp_params::render_rvp_document(doc), k_table);
  // Without a class the text cell is not selected; with its class it is.
  EXPECT_EQ(rvp_params::set_rvp_parameter(doc, "FIELD_CAPACITY", 0.3), (rvp_params::RvpWriteCount{2, 1}));
  // A text cell has no number to shift, so it is matched but left alone. Setting it, as the next
  // line does, needs no old value and replaces the text.
  EXPECT_EQ(rvp_params::shift_rvp_parameter(doc, "FIELD_CAPACITY::SAND", 1), (rvp_params::RvpWriteCount{1, 0}));
  EXPECT_EQ(rvp_params::set_rvp_parameter(doc, "FIELD_CAPACITY::SAND", 0.125), (rvp_params::RvpWriteCount{1, 1}));
  EXPECT_EQ(doc.lines[3], "  SAND,\t0.5,  0.125");
  // Scaling skips Raven's blank marker, which stands for "no value".
  EXPECT_EQ(rvp_params::scale_rvp_parameter(doc, "POROSITY", 2), (rvp_params::RvpWriteCount{3, 2}));
  EXPECT_EQ(doc.lines[2], "  [DEFAULT],\t0.5,  0.30 # keep me");
  EXPECT_EQ(doc.lines[3], "  SAND,\t1,  0.125");
  EXPECT_EQ(doc.lines[4], "  CLAY,\t-1.2345,  0.3");
  // An unknown name is no error at this level: both counts are zero, and the caller has to look at
  // the first one to notice.
  EXPECT_EQ(rvp_params::set_rvp_parameter(doc, "MISSING", 1), (rvp_params::RvpWriteCount{0, 0}));
  // NaN selects the three POROSITY cells but is written to none of them, although the formatter
  // has a text for it.
  EXPECT_EQ(rvp_params::set_rvp_parameter(doc, "POROSITY", NAN), (rvp_params::RvpWriteCount{3, 0}));
  // Endings and the missing final newline survive the edits.
  EXPECT_EQ(rvp_params::render_rvp_document(doc).substr(rvp_params::render_rvp_document(doc).size() - 23),
            "\r\n:EndSoilParameterList");
}

// A value that needs an exponent is written with ten significant digits
// and the exponent as the file writes its own (the cell's, else the file's
// first); digits by hand: 1.1333885268605933e-11 -> 1.133388527.
TEST(RvpWrite, ExponentsAsTheFileWritesThem) {
  const std::string table =
      ":SoilParameterList\n :Parameters, A, B, C\n X, 0.123456789, 1.5E-03, 2\n Y, 0.5, 2.5e+003, 3\n"
      ":EndSoilParameterList\n";
  struct Case {
    const char* key;
    double value;
    const char* line;  // the row afterwards
    // When set, the exponents are taken out of the table before the edit, so there is no style in
    // the file to copy.
    bool plain;        // a file without exponents
  } cases[] = {
      {"A::X", 1.1333885268605933e-11, " X, 1.133388527E-11, 1.5E-03, 2", false},
      {"B::X", 2.0e-5, " X, 0.123456789, 2E-05, 2", false},
      {"B::Y", 1.25e12, " Y, 0.5, 1.25e+012, 3", false},
      {"C::X", 12345678901.0, " X, 0.123456789, 1.5E-03, 1.23456789E10", false},
      {"B::X", 0.25, " X, 0.123456789, 0.25, 2", false},
      {"A::X", 1.1333885268605933e-11, " X, 1.133388527e-11, 0.0015, 2", true},
  };
  // A::X has no exponent of its own and follows the file's first, 1.5E-03, giving E-11. B::Y
  // follows its own e+003, so 1.25e12 becomes 1.25e+012 with sign and three digits. For C::X, ten
  // digits of 12345678901 leave 1.234567890, whose final zero is cut. B::X loses its exponent when
  // set to 0.25, which does not need one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = table;
    if (c.plain) text.replace(text.find("1.5E-03"), 7, "0.0015"), text.replace(text.find("2.5e+003"), 8, "2500");
    rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("x.rvp", text);
    EXPECT_EQ(rvp_params::set_rvp_parameter(doc, c.key, c.value).changes, 1u);
    EXPECT_EQ(doc.lines[std::string_view(c.line).starts_with(" X") ? 2 : 3], c.line);
    // Ten significant digits can lose the tail of a value: 12345678901 is read back as
    // 12345678900. The relative tolerance of 1e-9 allows for that rounding and little more.
    EXPECT_NEAR(*rvp_params::read_rvp_parameter_value(doc, c.key), c.value, std::fabs(c.value) * 1e-9);
  }
}

TEST(RvpWrite, EditorKeepsSpansValidAcrossManyEditsOnOneLine) {
  rvp_params::RvpDocument doc =
      rvp_params::rvp_document_from_text("x.rvp",
                                         ":SoilParameterList\n :Parameters, A, B, C\n X, 1, 2, 3\n"
                                         ":EndSoilParameterList\n");
  rvp_params::RvpEditor ed(doc);
  // Going from "1" to "1000.125" adds seven characters, which moves the cells of B and C to the
  // right. The next two edits land correctly only if the editor moves their stored positions as
  // well; the last one shrinks A and moves them back.
  ed.set("A", 1000.125);
  ed.set("B", 0.5);
  ed.set("C", 77);
  ed.set("A", 4);
  EXPECT_EQ(doc.lines[2], " X, 4, 0.5, 77");
  // The editor's parse agrees with a fresh one.
  auto fresh = rvp_params::parse_rvp_parameters(doc.lines);
  // Stops the test before the loop, which uses one index for both lists.
  ASSERT_EQ(fresh.size(), ed.parameters().size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(fresh[i].cells[0].start, ed.parameters()[i].cells[0].start);
    EXPECT_EQ(fresh[i].cells[0].end, ed.parameters()[i].cells[0].end);
    EXPECT_EQ(fresh[i].cells[0].value, ed.parameters()[i].cells[0].value);
  }
}

TEST(RvpWrite, WriteParameterValuesReportsMissingKeysAfterWritingTheRest) {
  // The path includes a folder, but the expected message names only model.rvp.
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("dir/model.rvp", k_table);
  Json values = Json::object();
  values["POROSITY::DEFAULT"] = 0.4;
  // A value that is not a number belongs to a key that does exist, so it must not be listed among
  // the missing ones.
  values["FIELD_CAPACITY"] = "text";
  values["NOPE"] = 1;
  values["ALSO::MISSING"] = 2;
  try {
    rvp_params::write_parameter_values(doc, values);
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::BadRequest);
    // Missing keys appear in the order they were added, not sorted, which depends on Json objects
    // keeping insertion order.
    EXPECT_EQ(e.text(), "Parameter(s) not found in model.rvp: NOPE, ALSO::MISSING");
  }
  // The exception does not undo anything: the valid key has already been written, so a caller that
  // catches the error holds a changed document.
  EXPECT_EQ(rvp_params::read_rvp_parameter_value(doc, "POROSITY::DEFAULT"), 0.4);
  Json ok = Json::object();
  ok["POROSITY::SAND"] = 0.45;
  ok["FIELD_CAPACITY::CLAY"] = 0.2;
  // Two keys are given but only one change is counted, because FIELD_CAPACITY for CLAY is already
  // 0.2.
  EXPECT_EQ(rvp_params::write_parameter_values(doc, ok), 1u);
}

// --- Catalogue and ranges --------------------------------------------------------

TEST(RvpRanges, SuggestParameterRange) {
  // For a name without a default range, one positive value gives half to one and a half times
  // itself: 0.37 gives 0.185 to 0.555. Bounds are cut to three significant digits, the upper one
  // upwards, so 1234.5 gives 617 and, from 1851.75, 1860. A default range is widened to take in
  // outlying values: POROSITY starts at 0.2 to 0.6, and 0.7 raises the top to 1.05.
  struct Case {
    const char* name;
    std::vector<double> values;
    double lo, hi;
  } cases[] = {
      {"UNKNOWN", {0.37}, 0.185, 0.555},
      {"UNKNOWN", {1234.5}, 617, 1860},
      {"UNKNOWN", {-2, 4}, -4, 6},
      {"UNKNOWN", {0}, 0, 1},
      {"UNKNOWN", {}, 0, 1},
      {"HBV_BETA", {2, 3.5}, 1, 6},
      {"HBV_BETA", {0.5}, 0.25, 6},
      {"POROSITY", {0.7}, 0.2, 1.05},
      {"MELT_FACTOR", {12.345}, 1, 18.6},
      {"rainsnow_temp", {-3}, -4.5, 2},
      {"UNKNOWN", {0.001234}, 0.000617, 0.00186},
      {"UNKNOWN", {0.068}, 0.034, 0.102},
      {"POROSITY", {}, 0.2, 0.6},
      {"UNKNOWN", {1e-13}, 0, 0},
      {"UNKNOWN", {1e-9}, 5e-10, 1.5e-9},
      // Raven's blank marker takes no part.
      {"UNKNOWN", {-1.2345, 18.5}, 9.25, 27.8},
      {"POROSITY", {-1.2345}, 0.2, 0.6},
  };
  for (const auto& c : cases) {
    auto [lo, hi] = rvp_params::suggest_parameter_range(c.name, c.values);
    EXPECT_DOUBLE_EQ(lo, c.lo) << c.name;
    EXPECT_DOUBLE_EQ(hi, c.hi) << c.name;
  }
  // The lookup ignores case, and a name without an entry gives an empty optional instead of a
  // made-up range.
  EXPECT_EQ(rvp_params::default_parameter_range("adiabatic_lapse"), (std::pair{4.0, 8.0}));
  EXPECT_EQ(rvp_params::default_parameter_range("X"), std::nullopt);
}

TEST(RvpRanges, GroupEntries) {
  // Each column shows one situation: equal values, different positive values, values that include
  // a negative and zero, a blank marker among numbers, text only, and markers only. Entries follow
  // file order, so the global comes first and the columns after it.
  const std::string text =
      ":GlobalParameter SNOW_SWI 0.05\n"
      ":SoilParameterList\n :Parameters, SAME, SCALE, SHIFT, BLANKS, TEXTONLY, ALLBLANK\n"
      " A, 0.2, 0.2, -1, -1.2345, _DEFAULT, -1.2345\n"
      " B, 0.2, 0.25, 0, 0.5, -, -1.2345\n"
      " C, 0.2, 0.3, 2, 0.6, x, -1.2345\n"
      ":EndSoilParameterList\n";
  Json entries = rvp_params::parameter_group_entries_json(rvp_params::build_parameter_group_entries(
      rvp_params::parse_rvp_parameters(rvp_params::rvp_document_from_text("m.rvp", text).lines), "m.rvp"));
  ASSERT_EQ(entries.size(), 5u);  // TEXTONLY and ALLBLANK give no entry
  EXPECT_EQ(entries[0]["name"], "SNOW_SWI");
  EXPECT_EQ(entries[0]["table"], "GlobalParameter");
  // A global has an empty class list, not a missing or null one.
  EXPECT_EQ(entries[0]["classes"], Json::array());
  EXPECT_EQ(entries[0]["source"], "m.rvp");
  // All three classes hold 0.2, so there is no spread between them that a group mode would have to
  // keep.
  EXPECT_TRUE(entries[1]["group_mode"].is_null());
  EXPECT_EQ(entries[2]["group_mode"], "scale");
  EXPECT_EQ(entries[3]["group_mode"], "shift");
  // The blank marker is neither the current value nor a reason for "shift".
  EXPECT_EQ(entries[4]["group_mode"], "scale");
  EXPECT_DOUBLE_EQ(entries[4]["current_value"].get<double>(), 0.5);
  EXPECT_GE(entries[4]["suggested_min"].get<double>(), 0.0);
  // Its blank class A is no class to calibrate.
  ASSERT_EQ(entries[4]["classes"].size(), 2u);
  EXPECT_EQ(entries[4]["classes"][0]["class_name"], "B");
  EXPECT_EQ(entries[4]["classes"][1]["class_name"], "C");
  ASSERT_EQ(entries[2]["classes"].size(), 3u);
  EXPECT_EQ(entries[2]["classes"][1]["class_name"], "B");
  // Iterating the object gives its keys in stored order, which pins the field order of the output
  // as well as the field names.
  std::vector<std::string> keys;
  for (auto it = entries[2].begin(); it != entries[2].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "table", "current_value", "suggested_min", "suggested_max",
                                            "group_mode", "source", "classes"}));
}

// --- Legacy repair --------------------------------------------------------------

const char* k_template =
    ":FileType rvp ASCII Raven 3.7\r\n"
    ":CreationDate {{CREATION_DATE}}\r\n"
    ":GlobalParameter RAINSNOW_TEMP 0.0\r\n"
    ":SoilParameterList\r\n"
    " :Parameters, POROSITY, FIELD_CAPACITY\r\n"
    " [DEFAULT], 0.4, 1.5\r\n"
    " SAND, 0.35, -\r\n"
    ":EndSoilParameterList\r\n"
    ":End\r\n";

TEST(RvpLegacyRepair, ConvertsABlockIntoTheTemplate) {
  // The legacy text uses LF and the template CRLF; the result is expected in the template's
  // endings. The block also holds a lower-case name, a value equal to the template's and a name
  // given twice.
  const std::string legacy =
      ":FileType rvp ASCII Raven 2.0 with extra words\n"
      ":WrittenBy someone\n"
      ":CreationDate 2001\n"
      "# comment\n\n"
      ":Parameters\n"
      "  porosity 0.45\n"
      "  FIELD_CAPACITY 1.50  # same as the template\n"
      "  EXTRA_ONE 2\n"
      "  EXTRA_ONE 3\n"
      "  ZED 0.5\n"
      ":EndParameters\n"
      ":End\n";
  auto r = rvp_params::repair_legacy_rvp_text(legacy, k_template, "m.rvp");
  EXPECT_TRUE(r.repaired);
  // Counts names, not lines: the block has five lines, but EXTRA_ONE appears twice.
  EXPECT_EQ(r.preserved_count, 4u);
  // Sorted by name, since the block lists porosity first. FIELD_CAPACITY counts as applied even
  // though its value matched and the template's text was kept.
  EXPECT_EQ(r.applied, (std::vector<std::string>{"FIELD_CAPACITY", "POROSITY"}));
  EXPECT_EQ(r.unmapped, (std::vector<std::string>{"EXTRA_ONE", "ZED"}));
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("m.rvp", r.content);
  // A legacy value has no class, so it goes to both numeric rows: 0.4 and 0.35 each become 0.45.
  EXPECT_EQ(values_of(doc, "POROSITY"),
            (std::vector<std::pair<std::string, double>>{{"DEFAULT", 0.45}, {"SAND", 0.45}}));
  EXPECT_NE(r.content.find(" [DEFAULT], 0.45, 1.5\r\n"), std::string::npos);  // equal value left as written
  EXPECT_EQ(r.content.find("{{CREATION_DATE}}"), std::string::npos);
  // Names without a place in the template are written as commands of their own, ahead of the
  // closing :End. For the repeated EXTRA_ONE the last value, 3, wins.
  EXPECT_TRUE(
      r.content.ends_with(":EndSoilParameterList\r\n\r\n# Additional parameters from restored parameters\r\n:EXTRA_ONE "
                          "3\r\n:ZED 0.5\r\n:End\r\n"));
  // The result passes the table check next time.
  EXPECT_FALSE(rvp_params::repair_legacy_rvp_text(r.content, k_template, "m.rvp").repaired);
}

TEST(RvpLegacyRepair, RefusesWhatItCannotConvert) {
  // The cases fall into three groups: commands or block shapes outside the simple form, such as a
  // second block or a word after :Parameters; lines that are not one name and one finite number;
  // and blocks left open or empty. The quoted line in a message is trimmed and has lost its
  // comment, so "A 1.0e # x" is reported as "A 1.0e".
  const std::pair<const char*, const char*> cases[] = {
      {":RedirectToFile x.rvp\n:Parameters\n A 1\n:EndParameters\n",
       "The RVP contains custom directives that require editing in Source."},
      {":GlobalParameter A 1\n", "The RVP contains custom directives that require editing in Source."},
      {":Parameters A\n B 1\n:EndParameters\n", "The RVP contains custom directives that require editing in Source."},
      {":EndParameters\n", "The RVP contains custom directives that require editing in Source."},
      {":Parameters\n A 1\n:EndParameters\n:Parameters\n B 1\n:EndParameters\n",
       "The RVP contains custom directives that require editing in Source."},
      {":Parameters\n A 1.0e # x\n:EndParameters\n", "Could not read legacy RVP parameter: A 1.0e"},
      {":Parameters\n A 1 2\n:EndParameters\n", "Could not read legacy RVP parameter: A 1 2"},
      {":Parameters\n A\n:EndParameters\n", "Could not read legacy RVP parameter: A"},
      {":Parameters\n A inf\n:EndParameters\n", "Could not read legacy RVP parameter: A inf"},
      {":Parameters\n A 1\n", "No complete legacy parameter block was found."},
      {":Parameters\n:EndParameters\n", "No complete legacy parameter block was found."},
  };
  for (auto [text, message] : cases) {
    try {
      rvp_params::repair_legacy_rvp_text(text, k_template, "m.rvp");
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << text;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::BadRequest);
      EXPECT_EQ(e.text(), message) << text;
    }
  }
  // A table command marks the text as already converted, whatever its case and even with a comma
  // behind it, so nothing is repaired and nothing is thrown.
  EXPECT_FALSE(rvp_params::repair_legacy_rvp_text(":soilparameterlist,\n", k_template, "m.rvp").repaired);
}

TEST(RvpLegacyRepair, AppendsAtTheEndWhenTheTemplateHasNoEnd) {
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text("m.rvp", ":GlobalParameter A 1");
  // With no :End line to insert before, the block goes after the last line and brings its own
  // :End. The document had no final newline, and the result has none either.
  rvp_params::append_unmapped_parameters(doc, {{"B", 2.5}});
  EXPECT_EQ(rvp_params::render_rvp_document(doc),
            ":GlobalParameter A 1\n\n# Additional parameters from restored parameters\n:B 2.5\n:End");
}

}  // namespace
}  // namespace qm
