// The table reader on real downloads and on the small cases of its rules.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>

#include "error.hpp"
#include "services/tabular.hpp"
#include "services/tabular/internal.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "workbook_bombs.hpp"

namespace qm {
namespace {

using namespace std::string_literals;
using tabular::ParsedTable;
using tabular::ParseOptions;

// Every case is also read from bytes given away, whose table keeps them as
// its block of texts and packs the cells at its start as they are read:
// both readings must agree in every field, cell and warning.
ParsedTable parse(std::string_view bytes, std::string_view name = "data.csv", ParseOptions options = {}) {
  ParsedTable t = tabular::parse_table(bytes, name, options);
  std::string given(bytes);
  ParsedTable owned = tabular::parse_table(std::move(given), name, options);
  EXPECT_TRUE(given.empty());
  EXPECT_EQ(owned.headers, t.headers);
  EXPECT_EQ(owned.rows.size(), t.rows.size());
  for (std::size_t r = 0; r < t.rows.size() && r < owned.rows.size(); ++r)
    EXPECT_EQ(owned.rows[r].strings(), t.rows[r].strings()) << "row " << r;
  EXPECT_EQ(owned.warnings, t.warnings);
  EXPECT_EQ(owned.encoding, t.encoding);
  EXPECT_EQ(owned.delimiter, t.delimiter);
  EXPECT_EQ(owned.sheet_names, t.sheet_names);
  EXPECT_EQ(owned.active_sheet, t.active_sheet);
  return t;
}

std::string refusal(std::string_view bytes, std::string_view name = "data.csv", ParseOptions options = {}) {
  std::string text = "(read)", owned = "(read)";
  try {
    tabular::parse_table(bytes, name, options);
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 400);
    text = e.text();
  }
  try {
    tabular::parse_table(std::string(bytes), name, options);
  } catch (const ApiError& e) {
    owned = e.text();
  }
  EXPECT_EQ(owned, text);
  return text;
}

std::string cell(const tabular::DataTable& t, std::size_t row, std::string_view column) {
  auto c = tabular::find_column(t.headers, column);
  if (!c || row >= t.rows.size() || *c >= t.rows[row].size()) return "(none)";
  return std::string(t.rows[row][*c]);
}

// What a user sees of a real download without giving a skip count: the
// header, the date column and its first date, the value column.
TEST(TableReaderRealFiles, HeaderDatesAndValueColumnWithoutSkipCount) {
  QM_NEEDS_SHARED();
  struct Case {
    std::string file;
    std::string first_header;
    std::size_t rows;
    std::string encoding;
    std::vector<std::string> warnings;
    std::string date_source;
    std::string first_date;
    std::string value_column;
  };
  const std::vector<Case> cases = {
      {"wsc/Daily__Oct-1-2020_08_20_52PM.csv",
       "ID",
       198,
       "utf-8",
       {"Skipped 1 lines above the header row."},
       "Date",
       "1913-07-08",
       "Value"},
      {"eccc/eng-daily-01012014-12312014.csv",
       "Date/Time",
       365,
       "latin-1",
       {"File is not UTF-8; decoded as Latin-1", "Skipped 24 lines above the header row."},
       "Date/Time",
       "2014-01-01",
       "Max Temp (°C)"},
      {"eccc/en_climate_daily_BC_1163781_2018_P1D.csv",
       "Longitude (x)",
       365,
       "utf-8",
       {},
       "Date/Time",
       "2018-01-01",
       "Max Temp (°C)"},
      {"eccc/climate-daily_2014_2018_OakvilleTwn_TorontoCity.excerpt.csv",
       "x",
       62,
       "utf-8",
       {},
       "LOCAL_DATE",
       "2014-01-01",
       "MEAN_TEMPERATURE"},
      {"xlsx/water_level_datafile.xlsx",
       "Date",
       3,
       "utf-8",
       {"Skipped 8 lines above the header row."},
       "Date",
       "2012-11-28 16:45:00",
       "WL(mbgs)"},
      {"xlsx/water_level_datafile.xls",
       "Date",
       3,
       "utf-8",
       {"Skipped 8 lines above the header row."},
       "Date",
       "2012-11-28 16:45:00",
       "WL(mbgs)"},
      {"xlsx/sample_weather_datafile.xlsx",
       "Year",
       12,
       "utf-8",
       {"Skipped 7 lines above the header row."},
       "Year-Month-Day",
       "2010-01-01",
       "Max Temp (deg C)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto path = test::fixtures_dir() / "data" / c.file;
    ParsedTable t = parse(files::read_file(path), path.filename().string());
    ASSERT_FALSE(t.headers.empty());
    EXPECT_EQ(t.headers[0], c.first_header);
    EXPECT_EQ(t.rows.size(), c.rows);
    EXPECT_EQ(t.encoding, c.encoding);
    EXPECT_EQ(t.warnings, c.warnings);
    auto source = tabular::find_date_source(t);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->label, c.date_source);
    auto first = tabular::row_timestamp(t, 0, *source);
    ASSERT_TRUE(first);
    EXPECT_EQ(tabular::format_timestamp(*first), c.first_date);
    EXPECT_EQ(tabular::first_numeric_column(
                  t, source->column ? std::optional<std::string_view>(source->label) : std::nullopt),
              c.value_column);
  }
}

TEST(TableReaderRealFiles, DetailsOfTheDownloads) {
  QM_NEEDS_SHARED();
  auto read = [](const std::string& f) {
    auto path = test::fixtures_dir() / "data" / f;
    return parse(files::read_file(path), path.filename().string());
  };
  // Two byte-order marks and a leading blank: the header is clean.
  auto wsc = read("wsc/Daily__Oct-1-2020_08_20_52PM.csv");
  EXPECT_EQ(wsc.headers, (std::vector<std::string>{"ID", "PARAM", "Date", "Value", "SYM"}));
  EXPECT_EQ(wsc.delimiter, ",");
  EXPECT_EQ(cell(wsc, 0, "Value"), "15.3");
  EXPECT_EQ(cell(wsc, 197, "Date"), "1914/01/21");
  // Latin-1 degree sign read right.
  auto old = read("eccc/eng-daily-01012014-12312014.csv");
  EXPECT_EQ(old.headers[5], "Max Temp (°C)");
  EXPECT_EQ(tabular::find_timestamp_column(old.headers), "Date/Time");
  // Fifteen-minute steps in both workbook forms.
  for (const char* f : {"xlsx/water_level_datafile.xlsx", "xlsx/water_level_datafile.xls"}) {
    SCOPED_TRACE(f);
    auto wl = read(f);
    EXPECT_EQ(wl.headers, (std::vector<std::string>{"Date", "WL(mbgs)", "BP(m)", "ET"}));
    EXPECT_EQ(wl.sheet_names->size(), 1u);
    std::vector<std::string> dates;
    for (std::size_t r = 0; r < wl.rows.size(); ++r) dates.push_back(cell(wl, r, "Date"));
    EXPECT_EQ(dates, (std::vector<std::string>{"2012-11-28 16:45:00", "2012-11-28 17:00:00", "2012-11-28 17:15:00"}));
    EXPECT_EQ(cell(wl, 0, "WL(mbgs)"), "3.667377006");
  }
  auto weather = read("xlsx/sample_weather_datafile.xlsx");
  auto source = tabular::find_date_source(weather);
  ASSERT_TRUE(source);
  EXPECT_EQ(tabular::format_timestamp(*tabular::row_timestamp(weather, 11, *source)), "2010-01-12");
}

TEST(TableReader, HeaderRowAndDelimiter) {
  struct Case {
    std::string text;
    std::string delimiter;
    std::vector<std::string> headers;
    std::size_t rows;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"# note\n\ndate;flow\n2020-01-01;1\n2020-01-02;2\n", ";", {"date", "flow"}, 2, {}},
      {"a,b;c\n1,2;3\n4;5\n", ";", {"a,b", "c"}, 2, {}},
      {"a,b,c;d\n1,2,3;4\n", ",", {"a", "b", "c;d"}, 1, {}},
      {"a,b\nc;d\n", ",", {"a", "b"}, 1, {}},
      {"date  flow\n2020-01-01   3\n", " ", {"date", "flow"}, 1, {}},
      {"one\ntwo\n", ",", {"one"}, 1, {"Could not detect a delimiter; using comma"}},
      // A title line above the table, and station lines with one comma.
      {"Daily flow (PARAM = 1)\nID,Date,Value\nX,2020-01-01,1\nX,2020-01-02,2\n",
       ",",
       {"ID", "Date", "Value"},
       2,
       {"Skipped 1 lines above the header row."}},
      {"\"Station\",\"A\"\n\"Lat\",\"45\"\n\n\"Date\",\"Q\",\"F\",\"G\"\n\"2020-01-01\",\"1\",\"\",\"\"\n"
       "\"2020-01-02\",\"2\",\"\",\"\"\n\"2020-01-03\",\"3\",\"\",\"\"\n",
       ",",
       {"Date", "Q", "F", "G"},
       3,
       {"Skipped 3 lines above the header row."}},
      // Headers named, rows ragged, blank rows dropped, quotes kept apart.
      {",flow,,flow\n1,2,3,4,5\n1\n,,,\n\"x, y\",\"a\"\"b\"\n",
       ",",
       {"Unnamed: 0", "flow", "Unnamed: 2", "flow.1"},
       3,
       {}},
      {"a,a,a.1\n1,2,3\n", ",", {"a", "a.1", "a.1"}, 1, {}},
      // Rows that a reader of the dates passes over are counted.
      {"date,value\n2020-01-01,1\nsoon,2\n,3\n2020-01-04,4\n",
       ",",
       {"date", "value"},
       4,
       {"2 rows without a readable date were left out (the first is data row 2)."}},
      // Dates from year, month and day columns: numbers past what a 64-bit
      // integer holds (2^63 is about 9.2e18) are no date parts.
      {"Year,Month,Day,v\n2020,1,1,1\n88888888888888888888,1,1,2\n-1e19,1,1,3\n2020,1e300,1,4\n",
       ",",
       {"Year", "Month", "Day", "v"},
       4,
       {"3 rows without a readable date were left out (the first is data row 2)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse(c.text);
    EXPECT_EQ(t.delimiter, c.delimiter);
    EXPECT_EQ(t.headers, c.headers);
    EXPECT_EQ(t.rows.size(), c.rows);
    EXPECT_EQ(t.warnings, c.warnings);
  }
  // Slash dates are read in the order the whole column gives (day first
  // once any first field passes 12) also when the first cells, by which the
  // column was judged a date column, hold no slash: 01/13/2020 is then no
  // day and 13/01/2020 is one. In a small table, and in a large one gone
  // through in parts, the deciding row in a later part than the one it
  // leaves out (counted by hand: data row index + 1).
  auto slashed = [](std::size_t rows, std::size_t no_day_at, std::size_t deciding_at) {
    std::string text = "date,value\n";
    for (std::size_t r = 0; r < rows; ++r)
      text += std::string(r == no_day_at ? "01/13/2020" : r == deciding_at ? "13/01/2020" : "2020-01-01") + ",1\n";
    return text;
  };
  EXPECT_EQ(parse(slashed(60, 56, 55)).warnings,
            (std::vector<std::string>{"1 rows without a readable date were left out (the first is data row 57)."}));
  EXPECT_EQ(parse(slashed(70000, 100, 69000)).warnings,
            (std::vector<std::string>{"1 rows without a readable date were left out (the first is data row 101)."}));
  auto quoted = parse(",flow,,flow\n1,2,3,4,5\n\"x, y\",\"a\"\"b\nc\"\n");
  EXPECT_EQ(quoted.rows[0].size(), 5u);
  EXPECT_EQ(quoted.rows[1], (std::vector<std::string>{"x, y", "a\"b\nc"}));
  // Quoted cells over several lines, shorter once read (trimmed, quotes and
  // line ends undone), above a stray quote on line 9 and a repeated header
  // on line 10 (counted by hand): the line numbers stay those of the file.
  auto spread = parse("a,b\r\n\"  x\r\n\r\n\",\"p\"\"q\"\r\n1,\"\n\n y \n\"\r\n2,\"abc\r\na,b\r\n3,4\r\n");
  EXPECT_EQ(spread.rows, (std::vector<std::vector<std::string>>{{"x", "p\"q"}, {"1", "y"}, {"2", "abc"}, {"3", "4"}}));
  EXPECT_EQ(spread.warnings,
            (std::vector<std::string>{"1 unbalanced quote (line 9) read as plain text; no rows were lost to it.",
                                      "Left out 1 repeated header row (the first on line 10)."}));
  // A skip count reads the first line after it as the header.
  ParseOptions skip;
  skip.skiprows = 1;
  EXPECT_EQ(parse("title\nID,Date\n1,2\n", "a.csv", skip).headers, (std::vector<std::string>{"ID", "Date"}));
}

// Cells of every length from 0 to 40 bytes, so that each kind of field end
// falls at every place of the eight-byte words the records are scanned in,
// with bytes next to the delimiter's and the line ends' values (and UTF-8)
// inside them: the rows read back are the ones joined here.
TEST(TableReader, CellsOfEveryLengthReadAsWritten) {
  const std::string inner = "x+-.:;<=|{}\x0c\x0e\x09\x0b\xc3\xa9";
  for (const char delim : {',', ';', '\t', '|'}) {
    for (const std::string eol : {"\n", "\r\n"}) {
      SCOPED_TRACE(std::string("delimiter ") + delim + (eol.size() == 2 ? " CRLF" : " LF"));
      std::vector<std::vector<std::string>> rows;
      std::string text = "h0"s + delim + "h1" + delim + "h2" + eol;
      for (std::size_t r = 0; r < 300; ++r) {
        std::vector<std::string> row;
        for (std::size_t c = 0; c < 3; ++c) {
          // Length (r + c) % 41, at least 1 in the first column (a row of
          // empty cells is dropped); printable ASCII at both ends (no
          // trimming), the other bytes within.
          const std::size_t length = std::max<std::size_t>((r + 7 * c) % 41, c == 0 ? 1 : 0);
          std::string cell;
          for (std::size_t k = 0; k < length; ++k) {
            const bool end = k == 0 || k + 1 == length;
            char ch = end ? static_cast<char>('a' + (r + k) % 26) : inner[(r * 3 + k) % inner.size()];
            // No delimiter of this file inside a cell.
            if (ch == delim) ch = 'y';
            cell += ch;
          }
          // Whole UTF-8 characters only: a lone lead or trail byte is an 'x'.
          for (std::size_t k = 0; k < cell.size(); ++k) {
            const auto b = static_cast<unsigned char>(cell[k]);
            if (b == 0xc3 && (k + 1 == cell.size() || static_cast<unsigned char>(cell[k + 1]) != 0xa9)) cell[k] = 'x';
            if (b == 0xa9 && (k == 0 || static_cast<unsigned char>(cell[k - 1]) != 0xc3)) cell[k] = 'x';
          }
          row.push_back(cell);
        }
        // A carriage return alone ends a record too (every fifth but the last).
        text += row[0] + delim + row[1] + delim + row[2] + (r % 5 == 4 && r + 1 < 300 ? "\r" : eol);
        rows.push_back(std::move(row));
      }
      // The last record also without its line end.
      for (const std::string& t : {text, text.substr(0, text.size() - eol.size())}) {
        auto table = parse(t);
        EXPECT_EQ(table.delimiter, std::string(1, delim));
        EXPECT_EQ(table.rows, rows);
      }
    }
  }
}

TEST(TableReader, OptionsAndRefusals) {
  struct Case {
    std::optional<std::string> delimiter;
    std::string expected;  // the delimiter used, or the refusal
  };
  const std::vector<Case> cases = {
      {" ", ","},
      {"space", " "},
      {"comma", ","},
      {"TAB", "\t"},
      {"\\t", "\t"},
      {"pipe", "|"},
      {"colon", ":"},
      {":", ":"},
      {"semicolon", ";"},
      {"é", "Unknown delimiter é."},
      {"dash", "Unknown delimiter dash."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.delimiter);
    ParseOptions o;
    o.delimiter = c.delimiter;
    try {
      EXPECT_EQ(parse("a,b:c|d\n1,2:3|4\n", "a.csv", o).delimiter, c.expected);
    } catch (const ApiError& e) {
      EXPECT_EQ(e.text(), c.expected);
    }
  }
  EXPECT_EQ(refusal("# only\n\n"), "The file has no header row.");
  EXPECT_EQ(refusal(""), "The file has no header row.");
  EXPECT_EQ(refusal(std::string(tabular::k_max_table_bytes + 1, 'a')), "File exceeds maximum size of 20 MB");
  EXPECT_EQ(parse(std::string(tabular::k_max_table_bytes, 'a')).headers.size(), 1u);
  const std::string xlsb_message = "Excel binary workbooks (.xlsb) cannot be read. Save the sheet as .xlsx or CSV.";
  EXPECT_EQ(refusal("a,b\n", "book.XLSB"), xlsb_message);
  EXPECT_EQ(refusal(std::string("PK\x03\x04", 4) + "....xl/workbook.bin....", "book.csv"), xlsb_message);
  EXPECT_EQ(refusal("a,b\n", "book.xlsx"), "Could not read Excel file: Cannot detect file format");
  EXPECT_EQ(
      refusal(std::string("PK\x03\x04", 4) + "xl/workbook.xml", "book.xlsx").rfind("Could not read Excel file: ", 0),
      0u);
  // Names that are not workbooks are read as text.
  EXPECT_EQ(parse("a,b\n", "xlsx").headers.size(), 2u);
}

TEST(TableReader, TextEncodings) {
  struct Case {
    std::string bytes;
    std::optional<std::string> encoding;
    std::string header;
    std::string label;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"Est\xE9\n1\n", std::nullopt, "Esté", "latin-1", {"File is not UTF-8; decoded as Latin-1"}},
      // Latin-1 reading keeps 0x80..0x9F as control characters.
      {"a\x80\n1\n", std::nullopt, "a\xC2\x80", "latin-1", {"File is not UTF-8; decoded as Latin-1"}},
      {"Est\xE9\x80\n1\n", "cp1252", "Esté€", "windows-1252", {}},
      {"Est\xE9\n1\n", " Latin1 ", "Esté", "windows-1252", {}},
      {"Est\xE9\n1\n", "utf-8", "Est\xEF\xBF\xBD", "utf-8", {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBFName\n1\n", std::nullopt, "Name", "utf-8", {}},
      {"\xFF\xFEN\0a\0m\0\xE9\0\n\0001\0"s, std::nullopt, "Namé", "utf-16le", {}},
      {"\xFE\xFF\0N\0a\0\n\0001"s, std::nullopt, "Na", "utf-16be", {}},
      {"N\0a\0\n\0001\0"s, "utf-16le", "Na", "utf-16le", {}},
      // Without a mark: every other byte is zero.
      {"D\0a\0t\0e\0,\0Q\0\n\0001\0,\0002\0"s, std::nullopt, "Date", "utf-16le", {}},
      {"\0D\0a\0t\0e\0,\0Q\0\n\0001\0,\0002"s, std::nullopt, "Date", "utf-16be", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ParseOptions o;
    o.encoding = c.encoding;
    o.delimiter = "comma";
    auto t = parse(c.bytes, "a.csv", o);
    ASSERT_FALSE(t.headers.empty());
    EXPECT_EQ(t.headers[0], c.header);
    EXPECT_EQ(t.encoding, c.label);
    EXPECT_EQ(t.warnings, c.warnings);
  }
  ParseOptions unknown;
  unknown.encoding = "klingon";
  EXPECT_EQ(refusal("a\n", "a.csv", unknown), "Unknown encoding klingon.");
}

// Bytes that are not UTF-8 and that ICU's detector reads as an East Asian
// multi-byte encoding are decoded with it; Latin text stays ISO-8859-1 (the
// cases above). The bytes below are Python's "shift_jis" codec of the
// Japanese header 観測所名,日付,流量(m3/s),備考 and five rows.
TEST(TableReader, ShiftJisTextIsDetected) {
  const std::string sjis =
      "\x8A\xCF\x91\xAA\x8F\x8A\x96\xBC,\x93\xFA\x95t,\x97\xAC\x97\xCA(m3/s),\x94\xF5\x8Dl\n"
      "\x8E"
      "D\x96y\x8A\xCF\x91\xAA\x8F\x8A,2020-01-01,1.5,\x90\xB3\x8F\xED\x92l\x82\xC5\x82\xB7\n"
      "\x8E"
      "D\x96y\x8A\xCF\x91\xAA\x8F\x8A,2020-01-02,3.0,\x90\xB3\x8F\xED\x92l\x82\xC5\x82\xB7\n"
      "\x8E"
      "D\x96y\x8A\xCF\x91\xAA\x8F\x8A,2020-01-03,4.5,\x90\xB3\x8F\xED\x92l\x82\xC5\x82\xB7\n"
      "\x8E"
      "D\x96y\x8A\xCF\x91\xAA\x8F\x8A,2020-01-04,6.0,\x90\xB3\x8F\xED\x92l\x82\xC5\x82\xB7\n"
      "\x8E"
      "D\x96y\x8A\xCF\x91\xAA\x8F\x8A,2020-01-05,7.5,\x90\xB3\x8F\xED\x92l\x82\xC5\x82\xB7\n"
      "";
  auto t = parse(sjis, "japan.csv");
  EXPECT_EQ(t.encoding, "shift_jis");
  EXPECT_EQ(t.headers, (std::vector<std::string>{"\u89B3\u6E2C\u6240\u540D", "\u65E5\u4ED8", "\u6D41\u91CF(m3/s)",
                                                 "\u5099\u8003"}));
  ASSERT_EQ(t.rows.size(), 5u);
  EXPECT_EQ(t.rows[4][0], "\u672D\u5E4C\u89B3\u6E2C\u6240");
  EXPECT_EQ(t.rows[4][2], "7.5");
  EXPECT_EQ(t.warnings, (std::vector<std::string>{"File is not UTF-8; decoded as shift_jis, which its bytes read as"}));
}

TEST(CellValues, Numbers) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"1,234", 1234},
      {"1,5", 1.5},
      {"12,3456", 12.3456},
      {"0,123", 0.123},
      {"-0,5", -0.5},
      {"1,234,567", 1234567},
      {"1.234,5", 1234.5},
      {"1,234.5", 1234.5},
      {" \"3.5\" ", 3.5},
      {"-", std::nullopt},
      {"--", std::nullopt},
      {"-1.2345", std::nullopt},
      {"-1,2345", std::nullopt},
      {"1e3", 1000},
      {"1e400", std::nullopt},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"1 000", std::nullopt},
      {"+5", 5},
      {".5", 0.5},
      {"+-5", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tabular::parse_cell_number(c.text), c.value);
  }
  // The mark is decided for the column: one cell with a decimal comma makes
  // "1,234" in the same column one and a bit.
  std::vector<std::string_view> european = {"1,234", "0,5", "2"};
  auto mark = tabular::detect_decimal_mark(european);
  EXPECT_EQ(mark, tabular::DecimalMark::comma);
  EXPECT_EQ(tabular::parse_cell_number("1,234", mark), 1.234);
  EXPECT_EQ(tabular::parse_cell_number("1.234,5", mark), 1234.5);
  std::vector<std::string_view> english = {"1,234", "12,345.5", "2"};
  mark = tabular::detect_decimal_mark(english);
  EXPECT_EQ(mark, tabular::DecimalMark::point);
  EXPECT_EQ(tabular::parse_cell_number("1,234", mark), 1234);
}

TEST(CellValues, Timestamps) {
  struct Case {
    std::string text;
    std::string expected;  // "none" when it is no date
  };
  const std::vector<Case> cases = {
      {"2020-01-01T10:00:00Z", "2020-01-01 10:00:00"},
      {"2020-01-01T10:00:00.125+02:00", "2020-01-01 10:00:00"},
      {"2020-01-01 10:00", "2020-01-01 10:00:00"},
      {"2020/01/01", "2020-01-01"},
      {"20200115", "2020-01-15"},
      {"15-Mar-2021", "2021-03-15"},
      {"01/02/2020", "2020-01-02"},
      {"2021-03-15 12:00-05", "none"},
      {"31/12/2020", "none"},
      {"\"2020-03-01\"", "2020-03-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = tabular::parse_cell_timestamp(c.text);
    EXPECT_EQ(t ? tabular::format_timestamp(*t) : "none", c.expected);
  }
  auto with_fraction = tabular::parse_cell_timestamp("2020-01-01T10:00:00.125+02:00");
  ASSERT_TRUE(with_fraction);
  EXPECT_EQ(with_fraction->time_since_epoch().count() % 1000000000, 125000000);
  // Day first for the column once a first field passes 12.
  std::vector<std::string_view> cells = {"01/02/2020", "31/01/2020"};
  auto slash = tabular::detect_slash_dates(cells);
  EXPECT_EQ(slash, tabular::SlashDates::day_first);
  EXPECT_EQ(tabular::format_timestamp(*tabular::parse_cell_timestamp("01/02/2020", slash)), "2020-02-01");
  EXPECT_EQ(tabular::format_timestamp(*tabular::parse_cell_timestamp("31/01/2020 06:30", slash)),
            "2020-01-31 06:30:00");
}

TEST(Columns, KeysAndDetection) {
  struct KeyCase {
    std::string name, key;
  };
  for (const auto& c : std::vector<KeyCase>{{"Total Precip (mm)", "total_precip_mm"},
                                            {"Date/Time", "date_time"},
                                            {"Max Temp (°C)", "max_temp_c"},
                                            {"Débit", "d_bit"},
                                            {"__a__b__", "a_b"},
                                            {"ÉTÉ", "t"},
                                            {"°", ""}})
    EXPECT_EQ(tabular::column_key(c.name), c.key) << c.name;

  using H = std::vector<std::string>;
  struct TsCase {
    H headers;
    std::optional<std::string> expected;
  };
  const std::vector<TsCase> ts = {
      {{"Station", "Date", "Flow"}, "Date"},
      {{"Precip (mm/day)", "Date"}, "Date"},
      {{"Holiday", "Date"}, "Date"},
      {{"Holiday", "Flow"}, "Holiday"},
      {{"Flow", "Date/Time (LST)"}, "Date/Time (LST)"},
      {{"Flow", "TIMESTAMP"}, "TIMESTAMP"},
      {{"ts", "q"}, "ts"},
      {{"T", "Flow"}, "T"},
      {{"x", "y"}, std::nullopt},
  };
  for (const auto& c : ts) EXPECT_EQ(tabular::find_timestamp_column(c.headers), c.expected) << c.headers[0];

  EXPECT_EQ(tabular::find_column({"Flow", "flow"}, "flow"), 1u);
  EXPECT_EQ(tabular::find_column({"Flow", "Q"}, "FLOW"), 0u);
  EXPECT_EQ(tabular::find_column({"Flow", "Q"}, "discharge"), std::nullopt);

  struct NumCase {
    tabular::DataTable table;
    std::optional<std::string> excluded, expected;
  };
  const std::vector<NumCase> numeric = {
      {{{"ID", "PARAM", "Date", "Value", "SYM"}, {{"02GB001", "1", "1913/07/08", "15.3", ""}}}, "Date", "Value"},
      {{{"Longitude (x)", "Latitude (y)", "Climate ID", "Total Precip (mm)"}, {{"-159.1", "50", "1163781", "0.2"}}},
       std::nullopt,
       "Total Precip (mm)"},
      {{{"date", "note", "q"}, {{"2020-01-01", "dry", "1"}, {"2020-01-02", "wet", "2"}, {"2020-01-03", "", "3"}}},
       "date",
       "q"},
      // An identifier is never the value, even when nothing else is a number.
      {{{"date", "station_id"}, {{"2020-01-01", "7"}}}, "date", std::nullopt},
      {{{"date", "a"}, {{"2020-01-01", "x"}}}, "date", "a"},
      {{{"date", "a"}, {}}, "date", "a"},
      {{{"date"}, {}}, "date", std::nullopt},
  };
  for (const auto& c : numeric)
    EXPECT_EQ(tabular::first_numeric_column(c.table, c.excluded), c.expected) << c.table.headers.back();
}

TEST(TableReader, ReadTableFile) {
  test::TempDir dir;
  auto path = dir / "flow.csv";
  test::write_text(path, "date,q\n2020-01-01,1\n");
  auto t = tabular::read_table_file(path);
  EXPECT_EQ(t.headers, (std::vector<std::string>{"date", "q"}));
  EXPECT_EQ(t.rows.size(), 1u);
  try {
    tabular::read_table_file(dir / "missing.csv");
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 500);
  }
  // Too large: refused from the size alone.
  {
    std::ofstream big(dir / "big.csv");
    big.seekp(static_cast<std::streamoff>(tabular::k_max_table_bytes));
    big << 'x';
  }
  try {
    tabular::read_table_file(dir / "big.csv");
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "File exceeds maximum size of 20 MB");
  }
}

// A zip archive of stored (uncompressed) entries.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto crc32 = [](std::string_view data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto put = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out, central;
  for (const auto& [name, data] : entries) {
    std::uint32_t offset = static_cast<std::uint32_t>(out.size()), crc = crc32(data);
    auto size = static_cast<std::uint32_t>(data.size());
    auto name_size = static_cast<std::uint32_t>(name.size());
    put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
    put(out, crc, 4), put(out, size, 4), put(out, size, 4), put(out, name_size, 2), put(out, 0, 2);
    out += name + data;
    put(central, 0x02014b50, 4), put(central, 20, 2), put(central, 20, 2), put(central, 0, 2), put(central, 0, 2);
    put(central, 0, 4), put(central, crc, 4), put(central, size, 4), put(central, size, 4);
    put(central, name_size, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
    put(central, 0, 4), put(central, offset, 4);
    central += name;
  }
  auto at = static_cast<std::uint32_t>(out.size());
  out += central;
  put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2), put(out, static_cast<std::uint32_t>(entries.size()), 2);
  put(out, static_cast<std::uint32_t>(entries.size()), 2), put(out, static_cast<std::uint32_t>(central.size()), 4);
  put(out, at, 4), put(out, 0, 2);
  return out;
}

// The used range of a sheet whose rows and cells come out of order, with
// empty rows and columns around them and a cell given twice.
TEST(TableReader, WorkbookUsedRange) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  auto cell = [](const char* ref, const char* text) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  std::string sheet = "<worksheet xmlns=\"" + ns + "\"><sheetData>" + "<row r=\"5\">" + cell("D5", "2020-01-02") +
                      cell("C5", "2") + "</row>" + "<row r=\"3\">" + cell("C3", "Q") + cell("B3", "Date") + "</row>" +
                      "<row r=\"4\">" + cell("B4", "2020-01-01") + cell("C4", "1") + cell("C4", "1.5") + "</row>" +
                      "<row r=\"5\">" + cell("B5", "2020-01-02") + "</row>" +
                      "<row r=\"9\"></row></sheetData></worksheet>";
  std::string book = stored_zip({
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + ns +
                              "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                              "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
  });
  auto t = parse(book, "book.xlsx");
  EXPECT_EQ(t.headers, (std::vector<std::string>{"Date", "Q", "Unnamed: 2"}));
  EXPECT_EQ(t.rows,
            (std::vector<std::vector<std::string>>{{"2020-01-01", "1.5", ""}, {"2020-01-02", "2", "2020-01-02"}}));
  EXPECT_TRUE(t.warnings.empty());
}

// --- downloads as users bring them ---------------------------------------------------------------------

ParsedTable parse_crafted(const std::string& name) {
  return parse(files::read_file(test::source_dir() / "tests/data/import" / name), name);
}

TEST(TableReaderDownloads, HeadersFoundByTheRowsBelowThem) {
  // Quoted decimal commas are no delimiters: the header is the header.
  auto fr = parse_crafted("fr_climate_daily_QC_7025251_2018_P1D.csv");
  ASSERT_EQ(fr.headers.size(), 14u);
  EXPECT_EQ(fr.headers[4], "Date/Heure");
  EXPECT_EQ(fr.rows.size(), 3u);
  EXPECT_EQ(cell(fr, 0, "Temp max.(\u00B0C)"), "5,6");
  EXPECT_TRUE(fr.warnings.empty());

  // A title and a "key,value" line padded with commas stand above the header.
  auto titled = parse_crafted("title_lines.csv");
  EXPECT_EQ(titled.headers, (std::vector<std::string>{"ID", "PARAM", "Date", "Value", "SYM"}));
  EXPECT_EQ(titled.rows.size(), 3u);
  EXPECT_EQ(titled.warnings, (std::vector<std::string>{"Skipped 2 lines above the header row."}));

  // Titles without a delimiter above tables of two columns and more, the
  // data with blank values.
  struct Titled {
    std::string text;
    std::vector<std::string> headers;
    std::size_t above;
  };
  const std::vector<Titled> cases = {
      {"Irondequoit Creek at Blossom Road\nDate,Discharge (cfs)\n2000-01-01,66\n2000-01-02,\n2000-01-03,70\n",
       {"Date", "Discharge (cfs)"},
       1},
      {"Station 04232050\r\nDaily means\r\nDate;Q\r\n2000-01-01;1.5\r\n2000-01-02;\r\n2000-01-03;2\r\n",
       {"Date", "Q"},
       2},
      {"Flows\nDate,Q,Flag\n2000-01-01,1.5,A\n2000-01-02,,\n2000-01-03,2,\n", {"Date", "Q", "Flag"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse(c.text);
    EXPECT_EQ(t.headers, c.headers);
    EXPECT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.warnings,
              (std::vector<std::string>{"Skipped " + std::to_string(c.above) + " lines above the header row."}));
  }
}

TEST(TableReaderDownloads, ExcelsSeparatorLineNamesTheDelimiter) {
  // Excel writes "sep=;" above a table whose delimiter is not the comma of
  // its locale: the line is no header, and its delimiter is the table's,
  // even where another character is more common.
  struct Case {
    std::string text;
    std::vector<std::string> headers;
    std::string second_cell;
  };
  const std::vector<Case> cases = {
      {"sep=;\nDate;Q (m3/s)\n2000-01-01;1,5\n2000-01-02;2,5\n", {"Date", "Q (m3/s)"}, "1,5"},
      {"sep=,\r\nDate,Note\r\n2000-01-01,a;b;c\r\n2000-01-02,d;e;f\r\n", {"Date", "Note"}, "a;b;c"},
      {"\"sep=\t\"\nDate\tQ\n2000-01-01\t1.5\n2000-01-02\t2.5\n", {"Date", "Q"}, "1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse(c.text);
    EXPECT_EQ(t.headers, c.headers);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][1], c.second_cell);
    EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
  }
}

TEST(TableReaderDownloads, StrayQuotesAndRepeatedHeadersLoseNoRows) {
  auto t = parse_crafted("unbalanced_quote.csv");
  ASSERT_EQ(t.rows.size(), 5u);
  EXPECT_EQ(cell(t, 1, "note"), "open quote");
  EXPECT_EQ(cell(t, 2, "value"), "3");
  EXPECT_EQ(cell(t, 3, "note"), "fine");
  EXPECT_EQ(t.warnings,
            (std::vector<std::string>{"1 unbalanced quote (line 3) read as plain text; no rows were lost to it."}));
  // A quoted field over two lines is still one field.
  auto multi = parse("a,b\n1,\"x\ny\"\n2,z\n");
  ASSERT_EQ(multi.rows.size(), 2u);
  EXPECT_EQ(multi.rows[0][1], "x\ny");
  // Two stray quotes lines apart ("12\"" for inches closes the first): the
  // rows between them are rows, not one cell.
  auto inches = parse(
      "date,v,note\n2000-01-01,1,\"iced\n2000-01-02,2,ok\n2000-01-03,3,ok\n2000-01-04,4,snow 12\"\n"
      "2000-01-05,5,ok\n");
  ASSERT_EQ(inches.rows.size(), 5u);
  EXPECT_EQ(cell(inches, 1, "v"), "2");
  EXPECT_EQ(cell(inches, 3, "note"), "snow 12\"");
  EXPECT_EQ(inches.warnings,
            (std::vector<std::string>{"1 unbalanced quote (line 2) read as plain text; no rows were lost to it."}));
  // A cell over lines that hold no record's worth of cells stays one cell.
  auto note = parse("date,v,note\n2000-01-01,1,\"line one\nline two\"\n2000-01-02,2,ok\n");
  ASSERT_EQ(note.rows.size(), 2u);
  EXPECT_EQ(cell(note, 0, "note"), "line one\nline two");

  auto joined = parse_crafted("joined_months_P1H.csv");
  EXPECT_EQ(joined.rows.size(), 48u);
  EXPECT_EQ(joined.warnings, (std::vector<std::string>{"Left out 1 repeated header row (the first on line 26)."}));
  // A repeated header whose stray quote is read first: its line is counted
  // back from the quote (lines 1 to 4, the header again on line 3).
  auto both = parse("a,b\n1,2\na,\"b\n3,4\n");
  EXPECT_EQ(both.rows, (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(both.warnings,
            (std::vector<std::string>{"1 unbalanced quote (line 3) read as plain text; no rows were lost to it.",
                                      "Left out 1 repeated header row (the first on line 3)."}));
}

// A large text without quotes is read in chunks on the pool: every case of
// the reader's rules, wherever in the file it stands, reads as in a text of
// the same rows that one thread reads (parse() also reads each text from a
// view, which one thread reads), and as the file's lines say by hand.
TEST(TableReaderDownloads, LargeTextsReadInChunksAsOnOneThread) {
  // Line by line: the header, then hours of flow, with at fixed lines a
  // joined file's mark and header, blank lines, a row of blanks, a padded
  // and longer row, a row ended by a lone CR and one without a readable date.
  struct Built {
    std::string text, padded_date;
    std::size_t rows = 0, repeats = 0, first_repeat_line = 0, undated_row = 0, padded_row = 0;
  };
  auto build = [](const std::string& nl, bool final_delimiter) {
    Built b;
    b.text = "Date,Hour,Flow (m3/s),Flag" + nl;
    std::size_t line = 2;  // of the row being written
    for (std::size_t i = 0; i < 200000; ++i) {
      const std::string date = "19" + std::to_string(50 + i / 24 / 365 % 50) + "-0" + std::to_string(1 + i / 24 % 9) +
                               "-1" + std::to_string(i / 24 % 10);
      const std::string row = date + "," + std::to_string(i % 24) + "," + std::to_string(i % 997) + ".25,A";
      if (i == 30000 || i == 95001) {
        b.text +=
            "\xEF\xBB\xBF"
            "Date,Hour,Flow (m3/s),Flag" +
            nl;
        if (b.repeats++ == 0) b.first_repeat_line = line;
        ++line;
      }
      if (i == 40000) {
        b.text += nl + nl + " , ,\t, " + nl;
        line += 3;
      }
      if (i == 70000) {
        b.undated_row = b.rows++;
        b.text += "not a date,1,2,A" + nl;
        ++line;
      }
      if (i == 80000) {
        b.padded_row = b.rows;
        b.padded_date = date;
        b.text += "  " + date + " ,\t3 ,4.5, E ,extra" + nl;
        ++line;
      } else if (i == 85000) {
        b.text += row + "\r";  // ends the row but is no line feed
      } else {
        b.text += row + nl;
        ++line;
      }
      ++b.rows;
    }
    if (final_delimiter) {
      b.text += "2001-01-01,0,1,";
      ++b.rows;
    }
    return b;
  };
  for (const auto& [nl, final_delimiter] : {std::pair<std::string, bool>{"\n", false}, {"\r\n", true}}) {
    SCOPED_TRACE(nl == "\n" ? "LF" : "CRLF, a delimiter at the end");
    const Built b = build(nl, final_delimiter);
    ASSERT_GT(b.text.size(), 4u * 1024 * 1024);
    const ParsedTable t = parse(b.text);
    ASSERT_EQ(t.rows.size(), b.rows);
    EXPECT_EQ(t.rows[0].strings(), (std::vector<std::string>{"1950-01-10", "0", "0.25", "A"}));
    EXPECT_EQ(t.warnings,
              (std::vector<std::string>{
                  "Left out 2 repeated header rows (the first on line " + std::to_string(b.first_repeat_line) + ").",
                  "1 rows without a readable date were left out (the first is data row " +
                      std::to_string(b.undated_row + 1) + ")."}));
    EXPECT_EQ(t.rows[b.undated_row][0], "not a date");
    EXPECT_EQ(t.rows[b.padded_row].strings(), (std::vector<std::string>{b.padded_date, "3", "4.5", "E", "extra"}));
    if (final_delimiter)
      EXPECT_EQ(t.rows[b.rows - 1].strings(), (std::vector<std::string>{"2001-01-01", "0", "1", ""}));
    // The same rows with one quoted cell, which one thread reads.
    std::string quoted = b.text;
    quoted.replace(quoted.find("0.25,A"), 6, "0.25,\"A\"");
    const ParsedTable q = parse(quoted);
    ASSERT_EQ(q.rows.size(), t.rows.size());
    for (std::size_t r = 0; r < t.rows.size(); ++r) ASSERT_EQ(q.rows[r].strings(), t.rows[r].strings()) << "row " << r;
    EXPECT_EQ(q.warnings, t.warnings);
  }
}

// Downloads joined with cat, rows whose quoting went wrong, and the line
// below a USGS table's header: no row is taken for another, and a row whose
// cells may have moved is named.
TEST(TableReaderDownloads, JoinedMarksMisplacedQuotesAndTheRdbFormatLine) {
  // Each joined part starts with its byte-order mark: the second header is
  // still a repeat of the first, not a row of another station.
  auto marked = parse_crafted("joined_with_marks_P1H.csv");
  EXPECT_EQ(marked.rows.size(), 48u);
  EXPECT_EQ(marked.warnings, (std::vector<std::string>{"Left out 1 repeated header row (the first on line 26)."}));
  EXPECT_EQ(cell(marked, 24, "Nom de la station"), "MONTREAL INTL A");

  // "2.5," lost its closing quote: the row keeps its line but its cells move.
  auto quote = parse_crafted("misplaced_quote.csv");
  ASSERT_EQ(quote.rows.size(), 3u);
  EXPECT_EQ(cell(quote, 2, "Min Temp (\u00B0C)"), "-5.0");
  EXPECT_EQ(quote.warnings, (std::vector<std::string>{"1 row has text after a closing quote (line 3), so its cells "
                                                      "may be out of place: check it."}));

  // "5s 15s 20d 14n 10s" gives the columns' widths and types.
  auto usgs = parse_crafted("usgs_dv_01646500.rdb");
  ASSERT_EQ(usgs.rows.size(), 3u);
  EXPECT_EQ(cell(usgs, 0, "datetime"), "2020-01-01");
  EXPECT_TRUE(usgs.warnings.empty()) << usgs.warnings.front();
  // A row that only looks like one below the first stays.
  EXPECT_EQ(parse("a\tb\n1\t2\n5s\t15s\n", "t.tsv").rows.size(), 2u);
  EXPECT_EQ(parse("a,b\n5s,15s\n").rows.size(), 1u);
}

TEST(TableReaderDownloads, IdentifiersAreNeverTheValueColumn) {
  struct Case {
    std::string csv, value;
  };
  const std::vector<Case> cases = {
      {"Station,Date,Flow\n7025251,2020-01-01,1.5\n7025251,2020-01-02,2.5\n", "Flow"},
      {"site_no,datetime,q\n01646500,2020-01-01,3\n01646500,2020-01-02,4\n", "q"},
      {"STATION_NUMBER,Date,Value\n2,2020-01-01,3\n2,2020-01-02,4\n", "Value"},
      {"ID climatologique,Date,Pluie\n7025251,2020-01-01,3\n7025252,2020-01-02,4\n", "Pluie"},
      // Constant over the whole file, whatever its name.
      {"gauge,date,v\n5,2020-01-01,1\n5,2020-01-02,2\n5,2020-01-03,3\n", "v"},
      // The parts of the date, in French downloads too (a year that changes
      // within the file is no constant).
      {"Date/Heure,Ann\u00E9e,Mois,Jour,Temp max.\n2000-12-31,2000,12,31,1\n2001-01-01,2001,01,01,2\n", "Temp max."},
      {"Date/Heure (HNL),Ann\u00E9e,Mois,Jour,Heure (HNL),Temp\n2000-01-01 00:00,2000,1,1,0,1\n"
       "2000-01-01 01:00,2000,1,1,1,2\n2000-01-01 02:00,2000,1,1,2,3\n",
       "Temp"},
  };
  for (const auto& c : cases) {
    auto t = parse(c.csv);
    auto ts = tabular::find_timestamp_column(t.headers);
    EXPECT_EQ(tabular::first_numeric_column(t, ts), c.value) << c.csv;
  }
}

using test::zip_of;

std::string xlsx_with(const std::string& sheet_data, const std::string& styles = "<styleSheet/>") {
  return zip_of({
      {"xl/styles.xml", styles},
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"},
  });
}

// Sheets list their cells row by row, left to right: such cells go straight
// into the table, and the table is laid out again only when a row has a gap
// or is narrower than the used rectangle, or a cell comes out of order.
TEST(TableReaderDownloads, WorkbookCellsInSheetOrder) {
  auto c = [](const char* ref, const char* v) { return std::string("<c r=\"") + ref + "\"><v>" + v + "</v></c>"; };
  auto row = [](int r, const std::string& cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; };
  struct Case {
    const char* what;
    std::string sheet;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
  };
  const std::vector<Case> cases = {
      {"full rows from column B",
       row(1, c("B1", "1") + c("C1", "2")) + row(2, c("B2", "3") + c("C2", "4")),
       {"1", "2"},
       {{"3", "4"}}},
      {"an empty row between",
       row(1, c("A1", "1") + c("B1", "2")) + row(4, c("A4", "3") + c("B4", "4")),
       {"1", "2"},
       {{"3", "4"}}},
      {"a gap inside a row",
       row(1, c("A1", "1") + c("B1", "2") + c("C1", "5")) + row(2, c("A2", "3") + c("C2", "4")),
       {"1", "2", "5"},
       {{"3", "", "4"}}},
      {"a narrower row, starting later",
       row(1, c("A1", "1") + c("B1", "2")) + row(2, c("B2", "4")),
       {"1", "2"},
       {{"", "4"}}},
      {"the same place twice",
       row(1, c("A1", "1") + c("B1", "2")) + row(2, c("A2", "3") + c("A2", "6") + c("B2", "4")),
       {"1", "2"},
       {{"6", "4"}}},
      {"a row given again",
       row(1, c("A1", "1") + c("B1", "2")) + row(2, c("A2", "3")) + row(2, c("B2", "4")),
       {"1", "2"},
       {{"3", "4"}}},
      {"a gap after full rows and an empty one",
       row(1, c("A1", "1") + c("B1", "2") + c("C1", "5")) + row(3, c("B3", "3") + c("C3", "4")) +
           row(4, c("A4", "6") + c("C4", "7")),
       {"1", "2", "5"},
       {{"", "3", "4"}, {"6", "", "7"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto t = parse(xlsx_with(k.sheet), "b.xlsx");
    EXPECT_EQ(t.headers, k.headers);
    EXPECT_EQ(t.rows, k.rows);
  }
}

// A number cell shows the shortest text that reads back as its double
// (std::to_chars, fixed notation), a whole number below 1e15 without a
// point; a text that does not read as a number (or reads as Raven's blank
// -1.2345) shows as written. The expected texts are made here with
// parse_cell_number and std::to_chars, over hand-picked edges and random
// decimals of 1 to 17 digits.
TEST(TableReaderDownloads, WorkbookNumbersShowTheirShortestText) {
  std::vector<std::string> texts = {"42",
                                    "-0",
                                    "0",
                                    "-0.0",
                                    "0.10",
                                    "007",
                                    "1e3",
                                    "1.5E+2",
                                    "123456789012345",
                                    "-123456789012345",
                                    "1234567890123456",
                                    "0.1",
                                    "-12.5",
                                    "0.000001",
                                    "0.0000001",
                                    "99999999999999.9",
                                    "9999999999999.99",
                                    "0.30000000000000004",
                                    "9007199254740993",
                                    "1.",
                                    ".5",
                                    "-1.2345",
                                    "-1.23450",
                                    "+5",
                                    " 7",
                                    "1,5",
                                    "5e-324",
                                    "1e308",
                                    "-",
                                    "abc",
                                    "100",
                                    "10.01",
                                    "0.5",
                                    "-0.5",
                                    "00.5",
                                    "1-2"};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 4000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::string d;
    for (int k = 0; k < digits; ++k) d += static_cast<char>('0' + rng() % 10);
    const auto point = static_cast<std::size_t>(rng() % static_cast<unsigned>(digits + 1));
    std::string text = (rng() % 4 == 0 ? "-" : "") + d.substr(0, point);
    if (point < d.size()) text += (point == 0 ? "0." : ".") + d.substr(point);
    texts.push_back(text);
  }
  auto shown = [](const std::string& text) -> std::string {
    auto v = tabular::parse_cell_number(text, tabular::DecimalMark::point);
    if (!v) return text;
    if (std::fabs(*v) < 1e15 && *v == std::trunc(*v)) return std::to_string(static_cast<long long>(*v));
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed);
    return std::string(buf, end);
  };
  std::string sheet = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>v</t></is></c></row>";
  for (const auto& t : texts) sheet += "<row><c><v>" + t + "</v></c></row>";
  auto t = parse(xlsx_with(sheet), "numbers.xlsx");
  ASSERT_EQ(t.rows.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(t.rows[i][0], shown(texts[i])) << texts[i];
  // Spot checks of the rule itself.
  EXPECT_EQ(t.rows[1][0], "0");
  EXPECT_EQ(t.rows[4][0], "0.1");
  EXPECT_EQ(t.rows[10][0], "1234567890123456");
  EXPECT_EQ(t.rows[17][0], "0.30000000000000004");
  EXPECT_EQ(t.rows[21][0], "-1.2345");
}

std::string ods_with(const std::string& table) {
  return zip_of(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"content.xml", "<office:document-content><office:body><office:spreadsheet><table:table table:name=\"S\">" +
                           table + "</table:table></office:spreadsheet></office:body></office:document-content>"}});
}

// Tiny files that would expand to gigabytes or minutes are refused, quickly,
// with the limit named; files at the edge of the limits are read.
TEST(TableReaderDownloads, BoundedReadersRefuseExpandingInputs) {
  const std::string cell =
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>";
  struct Case {
    std::string what, bytes, name, message;
  };
  const std::vector<Case> cases = {
      {"repeated rows and columns",
       ods_with("<table:table-row table:number-rows-repeated=\"1048576\">"
                "<table:table-cell table:number-columns-repeated=\"16384\" "
                "office:value-type=\"float\" office:value=\"1\"/></table:table-row>"),
       "bomb.ods", "Could not read sheet S: the sheet holds more than 4,000,000 cells (the limit)"},
      {"a run of blanks",
       ods_with("<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a"
                "<text:s text:c=\"2000000000\"/></text:p></table:table-cell></table:table-row>"),
       "spaces.ods", "Could not read sheet S: a cell holds more than 32,767 characters (the limit)"},
      {"a far row",
       xlsx_with("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"4000000\"><c r=\"A4000000\"><v>2</v></c></row>"),
       "far.xlsx", "Could not read sheet Sheet1: a cell lies past row 1,048,576 (the limit)"},
      {"a column past XFD", xlsx_with("<row r=\"2\"><c r=\"ZZZZ2\"><v>1</v></c></row>"), "wide.xlsx",
       "Could not read sheet Sheet1: a cell lies past column XFD (the limit of 16,384 columns)"},
      {"a header of commas", std::string(2'000'000, ','), "commas.csv",
       "The table has more than 16,384 columns (the limit, column XFD)."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes, c.name), c.message) << c.what;
  // The first and the last row, and the column XFD, are within the limits.
  auto edges = parse(xlsx_with("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>"
                               "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>"),
                     "edges.xlsx");
  EXPECT_EQ(edges.headers.size(), 16384u);
  ASSERT_EQ(edges.rows.size(), 1u);
  EXPECT_EQ(edges.rows[0].back(), "2");
  // Day numbers a timestamp cannot hold (after 2262) stay numbers: Excel's
  // own range runs to 9999. Day 45000 is 2023-03-15 (day 44927 is 2023-01-01).
  auto dated = parse(xlsx_with("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>d</t></is></c></row>"
                               "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000</v></c></row>"
                               "<row r=\"3\"><c r=\"A3\" s=\"1\"><v>200000</v></c></row>",
                               "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"),
                     "dates.xlsx");
  ASSERT_EQ(dated.rows.size(), 2u);
  EXPECT_TRUE(dated.rows[0][0].starts_with("2023-03-15")) << dated.rows[0][0];
  EXPECT_EQ(dated.rows[1][0], "200000");
  auto repeated = parse(
      ods_with("<table:table-row table:number-rows-repeated=\"3\">" + cell + cell + "</table:table-row>"), "small.ods");
  EXPECT_EQ(repeated.rows.size(), 2u);
}

// A line of /proc/self/status in KiB.
std::size_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return static_cast<std::size_t>(std::stoul(line.substr(std::strlen(key))));
  return 0;
}

// How far the resident set rose above its size at the start while `fn` ran
// (the peak is reset first).
template <class F>
std::size_t peak_growth(F&& fn) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::size_t before = status_kib("VmRSS:");
  fn();
  const std::size_t peak = status_kib("VmHWM:");
  return peak > before ? (peak - before) * 1024 : 0;
}

// Small workbooks that show gigabytes of text, or hold millions of empty
// elements, are refused with what they hold; reading them takes a few
// megabytes, not the gigabytes a copy of what they show would.
TEST(TableReaderDownloads, SmallWorkbooksShowingHugeTextsOrTreesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes, name, message;
  };
  const std::string header =
      "The header row holds 64,000,000 bytes of text, more than the limit of 524,288: it is not a row of column "
      "names. Set the rows to skip so that the row naming the columns comes first.";
  const std::vector<Case> cases = {
      {"a 32,000-character text over 51 rows of 2,000 repeated columns", bombs::ods_repeated_text(), "bomb.ods",
       header},
      {"102,000 cells showing one 32,000-character shared string", bombs::xlsx_shared_text(), "bomb.xlsx",
       "The sheet Sheet1 shows more than 64 MB of text in its cells (the limit), counting each cell that repeats a "
       "text. Save the part of the sheet you need as CSV and import that."},
      {"content.xml of 23 million empty elements", bombs::ods_empty_elements(), "tree.ods",
       "Could not read Excel file: content.xml unpacks to more than 100 times its packed size (past 16 MB): it is "
       "not a part a spreadsheet program writes"},
      {"styles.xml of 23 million empty elements", bombs::xlsx_empty_styles(), "tree.xlsx",
       "Could not read sheet Sheet1: xl/styles.xml unpacks to more than 100 times its packed size (past 16 MB): it "
       "is not a part a spreadsheet program writes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    const std::size_t grew = peak_growth([&] { message = refusal(c.bytes, c.name); });
    EXPECT_EQ(message, c.message);
    std::printf("%s: %zu bytes, memory grew %.1f MB\n", c.what, c.bytes.size(), static_cast<double>(grew) / 1e6);
    EXPECT_LT(grew, 64u * 1024 * 1024);
  }
  // The 847-byte file of the report is about as small.
  EXPECT_LT(bombs::ods_repeated_text().size(), 2000u);
  // Within the limits: the same text over 2,000 cells (64 MB as seen) reads,
  // its cells one kept text.
  auto within = parse(bombs::xlsx_shared_text(2000, 32000), "within.xlsx", {});
  EXPECT_EQ(within.headers, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(within.rows.size(), 1000u);
  EXPECT_EQ(within.rows[999][1].size(), 32000u);
  EXPECT_EQ(within.rows[0][0].data(), within.rows[999][1].data());
}

// A file named as text that holds no text is refused with what it is.
TEST(TableReader, BinaryFilesNamedAsTextAreRefused) {
  std::mt19937 rng(11);
  std::string noise(4096, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  std::string elf =
      "\x7F"
      "ELF\x02\x01\x01"s +
      std::string(9, '\0') + "\x02\0>\0\x01\0\0\0"s + noise.substr(0, 200);
  const std::string program =
      "The file is a program (an ELF executable), not a table. Choose a CSV or text file, or an "
      "Excel or OpenDocument workbook.";
  EXPECT_EQ(refusal(elf, "data.csv"), program);
  EXPECT_EQ(refusal(noise, "junk.csv").rfind("The file is not a text table: ", 0), 0u) << refusal(noise, "junk.csv");
  EXPECT_EQ(refusal(xlsx_with("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), "book.csv"),
            "The file is an Excel workbook, but its name does not end in .xlsx: rename it to .xlsx and choose it "
            "again.");
  // Text with a few control characters (a form feed, a stray NUL) is still text.
  std::string text = "a,b\f\n1,2\0\n"s;
  for (int r = 0; r < 40; ++r) text += std::to_string(r) + "," + std::to_string(r * 2) + "\n";
  EXPECT_EQ(parse(text).rows.size(), 41u);
}

// Legacy workbooks are read by a library that can fault on a damaged
// string, so it runs in a child process: what the child gives back is the
// answer, and a child that throws or dies (here of a memory fault raised on
// purpose) is a refusal of the file while this process goes on. Damaged
// copies of a real .xls are each read or refused.
TEST(TableReaderDownloads, LegacyWorkbooksAreReadInAChildProcess) {
  EXPECT_EQ(tabular::detail::read_isolated([] { return std::string("cells\0and more", 14); }),
            std::string("cells\0and more", 14));
  auto failure = [](const std::function<std::string()>& work) {
    try {
      (void)tabular::detail::read_isolated(work);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("(read)");
  };
  EXPECT_EQ(failure([]() -> std::string { throw std::runtime_error("cannot select the sheet"); }),
            "cannot select the sheet");
  const std::string died = failure([]() -> std::string {
    std::raise(SIGSEGV);
    return "after the fault";
  });
  EXPECT_EQ(died.rfind("the workbook's reader stopped on this file", 0), 0u) << died;
  // A workbook whose string the library reads past its buffer (iconv over a
  // stack buffer; found by the fuzz target of the upload routes and cut down
  // to its 202 non-zero bytes): the file is refused. Under the address
  // sanitizer, which checks what iconv reads, the child dies at the read;
  // without it the bytes past the buffer are the child's own, which the
  // library finds are no text.
  const std::string overread =
      test::read_text(test::source_dir() / "tests/data/fuzz/table/xls-string-read-past-its-buffer");
  const std::string overread_refusal = refusal(overread, "book.xls");
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(overread_refusal.rfind("Could not read Excel file: the workbook's reader stopped on this file", 0), 0u)
      << overread_refusal;
#else
  EXPECT_EQ(overread_refusal, "Could not read Excel file: not a readable Excel 97-2003 workbook (error -20)");
#endif

  QM_NEEDS_SHARED();
  const std::string real = files::read_file(test::fixtures_dir() / "data/xlsx/water_level_datafile.xls");
  std::size_t read = 0, refused = 0;
  for (std::size_t at = 0; at + 64 < real.size(); at += 512) {
    std::string damaged = real;
    for (std::size_t i = 0; i < 64; ++i) damaged[at + i] = static_cast<char>(0xFF);
    try {
      tabular::parse_table(damaged, "damaged.xls");
      ++read;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 400);
      ++refused;
    }
  }
  EXPECT_GT(read + refused, 50u);
}

// The rows keep every cell's text in one block: dropped rows take their text
// back, kept texts survive, cells may share one text, filtering keeps order.
TEST(TableRows, OneBlockOfTextsWithSharedAndDroppedCells) {
  tabular::TableRows rows;
  const auto shared = rows.keep("shared");
  rows.add_cell("a");
  rows.add_span(shared);
  rows.end_row();
  rows.add_cell("dropped");
  rows.add_cell("too");
  rows.drop_row();
  rows.add_span(shared);
  rows.end_row();
  rows.add_cell("");
  rows.add_cell("b");
  rows.add_cell("c");
  rows.end_row();
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"a", "shared"}, {"shared"}, {"", "b", "c"}}));
  // Shared cells are one text, not copies.
  EXPECT_EQ(rows[0][1].data(), rows[1][0].data());
  rows.filter_rows([](std::size_t r, const tabular::TableRows::Row& row) { return r != 1 && !row.empty(); });
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"a", "shared"}, {"", "b", "c"}}));
  EXPECT_EQ(rows[1].back(), "c");

  // Cells whose texts follow one another: filtering moves the kept rows'
  // texts up; empty cells anywhere, and a shared text given later (every
  // cell then its own stretch), read as they were given.
  tabular::TableRows packed;
  for (const auto& row : std::vector<std::vector<std::string>>{{"h1", "h2"}, {"", "x"}, {"yy", ""}, {"", ""}, {"z"}})
    packed.push_back(row);
  packed.filter_rows([](std::size_t r, const tabular::TableRows::Row&) { return r != 0 && r != 3; });
  EXPECT_EQ(packed, (std::vector<std::vector<std::string>>{{"", "x"}, {"yy", ""}, {"z"}}));
  packed.add_cell("w");
  const auto again = packed.keep("again");
  packed.add_span(again);
  packed.add_span(again);
  packed.end_row();
  EXPECT_EQ(packed, (std::vector<std::vector<std::string>>{{"", "x"}, {"yy", ""}, {"z"}, {"w", "again", "again"}}));
  EXPECT_EQ(packed[3][1].data(), packed[3][2].data());

  // Through the CSV reader: blank lines, a repeated header and a blank
  // record between rows leave nothing in the rows around them.
  auto t = parse("a,b\n1,2\n,\na,b\n\n\"3\",\" 4 \"\n");
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}}));
}

// A workbook's sheet is read as it unpacks, across the reader's blocks, with
// or without namespace prefixes; repeated texts (shared strings, repeated
// runs) are kept once, so a small file cannot grow into gigabytes of copies.
// A sheet of more than a megabyte has its cells stored on the pool beside
// expat's scan, a batch of a few thousand cells behind it: the table is the
// one the rows say, and of a cell past the limits and broken XML the one
// that comes first in the sheet is what the refusal names, near each other
// (in one batch) or far apart, and also while every pool thread is busy
// (the scan then stores the cells itself).
TEST(TableReaderDownloads, LargeSheetsAreStoredBesideTheirScanWithTheFirstFailureNamed) {
  // 30,000 rows of an inline text and a number, some 2.6 MB of XML.
  auto sheet = [](int wide_at, int broken_at) {
    std::string x =
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>name</t></is></c>"
        "<c r=\"B1\" t=\"inlineStr\"><is><t>value</t></is></c></row>";
    for (int r = 2; r <= 30001; ++r) {
      const std::string n = std::to_string(r);
      if (r == broken_at) x += "<row r=\"" + n + "\"><c></row>";
      const std::string col = r == wide_at ? "ZZZZ" : "B";
      x += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>t" + n + "</t></is></c><c r=\"" + col + n +
           "\"><v>" + n + ".25</v></c></row>";
    }
    return xlsx_with(x);
  };
  const std::string wide = "Could not read sheet Sheet1: a cell lies past column XFD (the limit of 16,384 columns)";
  const std::string broken = "Could not read sheet Sheet1: xl/worksheets/sheet1.xml: mismatched tag (line 1)";
  struct Case {
    const char* what;
    int wide_at, broken_at;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a wide cell just before broken XML", 100, 300, wide},
      {"a wide cell far before broken XML", 100, 29000, wide},
      {"broken XML just before a wide cell", 300, 100, broken},
      {"broken XML far before a wide cell", 29000, 100, broken},
  };
  auto check = [&] {
    auto t = parse(sheet(0, 0), "big.xlsx");
    EXPECT_EQ(t.headers, (std::vector<std::string>{"name", "value"}));
    ASSERT_EQ(t.rows.size(), 30000u);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      // Row i + 2 as written above: a quarter is exact in binary, so the
      // number shows as it is written.
      const std::string n = std::to_string(i + 2);
      ASSERT_EQ(t.rows[i], (std::vector<std::string>{"t" + n, n + ".25"})) << "row " << i;
    }
    for (const auto& c : cases) EXPECT_EQ(refusal(sheet(c.wide_at, c.broken_at), "big.xlsx"), c.message) << c.what;
  };
  check();
  const test::PoolHeld held;
  check();
}

// Long runs of plain rows are read with pugixml, the rest with expat: a
// row that expat reads otherwise than plain markup, anywhere in a large
// sheet, gives the answer or the refusal that the same row gives alone in
// a small sheet (read by expat only), the refusal naming its line.
TEST(TableReaderDownloads, LargeSheetsAnswerAsExpatOnEveryRow) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"named references", "<c r=\"B@\" t=\"inlineStr\"><is><t>&amp;&lt;&gt;&quot;&apos;x</t></is></c>"},
      {"character references", "<c r=\"B@\" t=\"inlineStr\"><is><t>&#65;&#x42;</t></is></c>"},
      {"a CDATA section", "<c r=\"B@\" t=\"inlineStr\"><is><t><![CDATA[a<b]]></t></is></c>"},
      {"a comment", "<c r=\"B@\" t=\"inlineStr\"><is><t>a<!-- </row> -->b</t></is></c>"},
      {"a processing instruction", "<c r=\"B@\" t=\"inlineStr\"><is><t>a<?pi </row>?>b</t></is></c>"},
      // Markup that expat refuses and that pugixml, which skips comments
      // and processing instructions unread, would take.
      {"a comment holding '--'", "<c r=\"B@\" t=\"str\"><v>a<!-- x -- y -->b</v></c>"},
      {"a processing instruction with no space after its name", "<c r=\"B@\" t=\"str\"><v>a<?pi\"x?>b</v></c>"},
      {"non-ASCII text",
       "<c r=\"B@\" t=\"inlineStr\"><is><t>D\xC3\xA9"
       "bit</t></is></c>"},
      {"a line break in a value", "<c r=\"B@\" t=\"str\"><v>a\r\nb</v></c>"},
      {"white space in an attribute", "<c r=\"B@\" t=\"str\"\ts=\"0\"><v>w</v></c>"},
      {"a prefixed name", "<c r=\"B@\" t=\"str\" x:s=\"1\"><v>p</v></c>"},
      {"an attribute twice", "<c r=\"B@\" r=\"C@\" t=\"str\"><v>d</v></c>"},
      {"'<' in a value", "<c r=\"B@\" t=\"str\" s=\"<\"><v>d</v></c>"},
      {"an unknown reference", "<c r=\"B@\" t=\"str\"><v>&nbsp;</v></c>"},
      {"a bare ampersand", "<c r=\"B@\" t=\"str\"><v>a & b</v></c>"},
      {"']]>' in text", "<c r=\"B@\" t=\"str\"><v>a]]>b</v></c>"},
      {"a control character",
       "<c r=\"B@\" t=\"str\"><v>a\x01"
       "b</v></c>"},
      {"invalid UTF-8",
       "<c r=\"B@\" t=\"str\"><v>a\xC3"
       "b</v></c>"},
      {"an element left open", "<c r=\"B@\" t=\"str\"><v>o</v>"},
      {"an end tag too many", "<c r=\"B@\" t=\"str\"><v>o</v></c></c>"},
      {"no space between attributes", "<c r=\"B@\"t=\"str\"><v>s</v></c>"},
      {"a name beginning with a digit", "<c r=\"B@\" t=\"str\"><v>n</v><1x/></c>"},
  };
  auto row = [](std::size_t r, const std::string& b) {
    const std::string n = std::to_string(r);
    std::string cell = b;
    for (std::size_t at; (at = cell.find('@')) != std::string::npos;) cell.replace(at, 1, n);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c>" + cell + "</row>";
  };
  auto plain = [](std::size_t r) { return "<c r=\"B" + std::to_string(r) + "\" t=\"str\"><v>v</v></c>"; };
  // Some 6.5 MB (large sheets are read so), one row a line: the case on
  // row 60,000, past the first runs, and 4.9 MB before its end.
  constexpr std::size_t k_rows = 80000, at = 60000;
  auto answer = [](const std::string& xlsx) -> std::pair<std::string, std::vector<std::string>> {
    try {
      auto t = tabular::parse_table(xlsx, "s.xlsx", {});
      std::vector<std::string> last;
      if (!t.rows.empty())
        for (auto c : t.rows[t.rows.size() - 1]) last.emplace_back(c);
      return {"", last};
    } catch (const ApiError& e) {
      return {e.text(), {}};
    }
  };
  // Every kind of cell over the whole of a large sheet, against the same
  // sheet with a comment in an early row, which leaves all below it to
  // expat.
  {
    const std::string styles =
        "<styleSheet><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    auto varied = [](std::size_t r, bool comment) {
      const std::string n = std::to_string(r);
      return "<row r=\"" + n + "\" spans=\"1:6\"><c r=\"A" + n + "\" s=\"1\"><v>" + std::to_string(36526 + r / 24) +
             "." + std::to_string(r % 24) + "</v></c><c r=\"B" + n + "\" t=\"inlineStr\"><is><r><t>Q&amp;" +
             (comment ? "<!-- c -->" : "") + "</t></r><r><t xml:space=\"preserve\"> " + n +
             "</t></r></is></c><c r=\"C" + n + "\"><v>" + n + ".125</v></c><c r=\"D" + n + "\" t=\"b\"><v>" +
             std::to_string(r % 2) + "</v></c><c r=\"E" + n + "\" t=\"e\"><v>#N/A</v></c><c r=\"F" + n +
             "\" t=\"str\"><v>" + (r % 7 ? "s" + n : "") + "</v></c><c r=\"G" + n + "\"/></row>";
    };
    std::string fast, slow;
    for (std::size_t r = 1; r <= 40000; ++r) {
      fast += varied(r, false);
      slow += varied(r, r == 2500);
    }
    auto a = parse(xlsx_with(fast, styles), "fast.xlsx");
    auto e = parse(xlsx_with(slow, styles), "slow.xlsx");
    EXPECT_EQ(a.headers, e.headers);
    ASSERT_EQ(a.rows.size(), e.rows.size());
    for (std::size_t r = 0; r < a.rows.size(); ++r) ASSERT_EQ(a.rows[r].strings(), e.rows[r].strings()) << "row " << r;
    // Row 40,000: day 36,526 + 1,666 (2000-01-01 + 1,666 days) and 0.16 of a
    // day (3.84 hours).
    EXPECT_EQ(a.rows[39998][0], "2004-07-24 03:50:24");
  }
  for (const auto& [what, b] : cases) {
    {
      // The large sheet, its rows past the case's left out (so that its
      // last row is the case's, as in the small one).
      std::string big = row(1, "<c r=\"B1\" t=\"str\"><v>name</v></c>");
      for (std::size_t r = 2; r < at; ++r) big += "\n" + row(r, plain(r));
      big += "\n" + row(at, b);
      std::string tail;
      for (std::size_t r = at + 1; r <= k_rows; ++r) tail += "\n" + row(r, plain(r));
      const auto large = answer(xlsx_with(big + tail));
      const auto small = answer(xlsx_with(row(1, "<c r=\"B1\" t=\"str\"><v>name</v></c>") + row(at, b)));
      std::string expected = small.first;
      if (auto line = expected.find("(line 1)"); line != std::string::npos)
        expected.replace(line, 8, "(line " + std::to_string(at) + ")");
      EXPECT_EQ(large.first, expected) << what << " on row " << at;
      if (!small.first.empty()) continue;
      // The case's row as the small sheet shows it; the rows after as written.
      const auto upto = answer(xlsx_with(big));
      EXPECT_EQ(upto.second, small.second) << what << " on row " << at;
      EXPECT_EQ(large.second, (std::vector<std::string>{std::to_string(k_rows), "v"})) << what << " on row " << at;
    }
  }
}

TEST(TableReaderDownloads, WorkbookSheetsAreStreamedAndRepeatedTextsKeptOnce) {
  // 30,000 rows with prefixes, some 1.5 MB of XML: several 256 KB blocks.
  std::string sheet =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
      "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>n</x:t></x:is></x:c>"
      "<x:c r=\"B1\" t=\"inlineStr\"><x:is><x:r><x:t>Q&amp;</x:t></x:r><x:r><x:t>A</x:t></x:r></x:is></x:c></x:row>";
  for (int r = 2; r <= 30001; ++r)
    sheet += "<x:row r=\"" + std::to_string(r) + "\"><x:c r=\"A" + std::to_string(r) + "\"><x:v>" +
             std::to_string(r - 1) + "</x:v></x:c><x:c r=\"B" + std::to_string(r) + "\" t=\"str\"><x:v>q" +
             std::to_string(r - 1) + "</x:v></x:c></x:row>";
  sheet += "</x:sheetData></x:worksheet>";
  auto workbook = [](const std::string& sheet_xml, const std::string& shared = {}) {
    std::vector<std::pair<std::string, std::string>> parts = {
        {"xl/styles.xml", "<styleSheet/>"},
        {"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet_xml}};
    if (!shared.empty()) parts.emplace_back("xl/sharedStrings.xml", shared);
    return zip_of(parts);
  };
  auto big = parse(workbook(sheet), "big.xlsx");
  EXPECT_EQ(big.headers, (std::vector<std::string>{"n", "Q&A"}));
  ASSERT_EQ(big.rows.size(), 30000u);
  // 1 + 2 + ... + 30000 = 30000 * 30001 / 2.
  double sum = 0;
  for (const auto& row : big.rows) sum += *tabular::parse_cell_number(row[0]);
  EXPECT_EQ(sum, 450015000.0);
  EXPECT_EQ(big.rows[29999][1], "q30000");

  // One shared string of 32,000 characters (and blanks around it, trimmed)
  // in 2,000 cells: 64 MB as copies (within the limit on the texts a sheet
  // shows), one text here.
  const std::string long_text(32000, 'x');
  std::string cells = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>2</v></c></row>";
  for (int r = 2; r <= 2001; ++r)
    cells +=
        "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c><c t=\"s\"><v>0</v></c></row>";
  auto shared = parse(workbook("<worksheet><sheetData>" + cells + "</sheetData></worksheet>",
                               "<sst><si><t xml:space=\"preserve\">  " + long_text +
                                   " </t></si><si><t>n</t></si>"
                                   "<si><r><t>te</t></r><r><t>xt</t></r><rPh><t>not read</t></rPh></si></sst>"),
                      "shared.xlsx");
  EXPECT_EQ(shared.headers, (std::vector<std::string>{"n", "text"}));
  ASSERT_EQ(shared.rows.size(), 2000u);
  EXPECT_EQ(shared.rows[1999][0], "2001");
  EXPECT_EQ(shared.rows[1999][1], long_text);
  EXPECT_EQ(shared.rows[0][1].data(), shared.rows[1999][1].data());

  // A run of 100 repeated cells of 30,000 characters over 20 repeated rows.
  auto ods = parse(ods_with("<table:table-row><table:table-cell table:number-columns-repeated=\"100\" "
                            "office:value-type=\"string\"><text:p>h</text:p></table:table-cell></"
                            "table:table-row><table:table-row table:number-rows-repeated=\"20\">"
                            "<table:table-cell table:number-columns-repeated=\"100\" office:value-type=\"string\">"
                            "<text:p>y<text:s text:c=\"29998\"/>z</text:p></table:table-cell></table:table-row>"),
                   "repeated.ods");
  ASSERT_EQ(ods.rows.size(), 20u);
  ASSERT_EQ(ods.rows[19].size(), 100u);
  EXPECT_EQ(ods.rows[19][99].size(), 30000u);
  EXPECT_EQ(ods.rows[0][0].data(), ods.rows[19][99].data());

  // A document type (entities that only expand) and broken XML are refused
  // with a 400 naming the part.
  EXPECT_EQ(refusal(workbook("<!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">]><worksheet><sheetData><row><c "
                             "t=\"str\"><v>&a;</v></c></row></sheetData></worksheet>"),
                    "dtd.xlsx"),
            "Could not read sheet Sheet1: xl/worksheets/sheet1.xml holds a document type declaration, which "
            "workbooks do not have");
  std::string nested;
  for (int i = 0; i < 1000; ++i) nested += "<a>";
  EXPECT_EQ(refusal(workbook("<worksheet>" + nested), "deep.xlsx"),
            "Could not read sheet Sheet1: xl/worksheets/sheet1.xml nests elements more than 100 deep (the limit)");
  EXPECT_EQ(refusal(workbook("<worksheet><sheetData><row></sheetData></worksheet>"), "broken.xlsx"),
            "Could not read sheet Sheet1: xl/worksheets/sheet1.xml: mismatched tag (line 1)");
}

}  // namespace
}  // namespace qm
