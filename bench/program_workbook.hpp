// A workbook as a spreadsheet program writes it, which the table and import
// benches read.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/workbook_bombs.hpp"

namespace qm::bench {

// An hourly gauge record as a spreadsheet program saves it: the station and
// the quality flag as shared strings, the time as a day number in a cell
// whose style shows a date (a custom number format), the values as numbers
// with the program's own style indexes, row spans and cell references, and
// the program's other parts (content types, relationships, properties).
inline std::string make_program_xlsx(std::size_t rows) {
  // The fixed seed gives the same draws for the same row count on each call, so a longer workbook
  // begins with the same data rows as a shorter one. The size estimate in
  // make_program_xlsx_of_size leans on this.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> flow(0.5, 250.0), level(0.2, 4.5), temp(-25.0, 32.0);
  // Cells name these texts by position, so the order is part of the format: 0 to 5 are the
  // headings, 6 is the station, and 7 to 10 are the flags. A text put in the middle would shift
  // the 6 and the 7 written in the rows below.
  const std::vector<std::string> strings = {
      "Date", "Station", "Discharge (m3/s)", "Water level (m)", "Temperature (C)", "Flag", "FRASER RIVER AT HOPE", "A",
      "E",    "B",       "Estimated"};
  // The dimension counts the heading row too: 100 data rows give A1:F101, and none give A1:F1.
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"x14ac xr xr2 xr3\" "
      "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\"><dimension ref=\"A1:F" +
      std::to_string(rows + 1) +
      "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
      "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews><sheetFormatPr "
      "defaultRowHeight=\"15\" x14ac:dyDescent=\"0.25\"/><cols><col min=\"1\" max=\"1\" width=\"16.7109375\" "
      "customWidth=\"1\"/></cols><sheetData><row r=\"1\" spans=\"1:6\" x14ac:dyDescent=\"0.25\">";
  const char* letters = "ABCDEF";
  // Here c is both the column and the index of its heading in the shared strings, which works
  // because the headings come first there. Style 3 is the bold one.
  for (int c = 0; c < 6; ++c)
    sheet += std::string("<c r=\"") + letters[c] + "1\" s=\"3\" t=\"s\"><v>" + std::to_string(c) + "</v></c>";
  sheet += "</row>";
  // One row is formatted here at a time. snprintf returns the length it wanted, not the length it
  // wrote, and the append below trusts that number, so a row with more cells must still fit in the
  // buffer.
  char buf[1024];
  // 2000-01-01 is day 36526; one row an hour.
  for (std::size_t i = 0; i < rows; ++i) {
    // Sheet rows count from 1 and row 1 holds the headings, so i = 0 goes to row 2 and the last
    // record to rows + 1, as the dimension says.
    const std::size_t r = i + 2;
    // A day number carries the time as its fraction: i = 36 gives 36527.5, noon on 2000-01-02. The
    // fifteen significant digits printed below leave ten decimals for the hour, as in
    // 36526.0416666667 for i = 1.
    const double day = 36526.0 + static_cast<double>(i) / 24.0;
    // One row in twenty on average draws a flag from 7 to 10, and a quarter of those draws give 7
    // again, so about 3.75 % of the rows carry something other than "A".
    const unsigned flag = rng() % 20 == 0 ? 7 + rng() % 4 : 7;
    // A cell with t="s" holds an index into the shared strings, while the others hold the number
    // itself and s picks its style. The three distributions are drawn as arguments of one call,
    // whose order C++ leaves open, so another compiler may give other values from the same seed.
    int n = std::snprintf(buf, sizeof buf,
                          "<row r=\"%zu\" spans=\"1:6\" x14ac:dyDescent=\"0.25\"><c r=\"A%zu\" s=\"1\"><v>%.15g</v></c>"
                          "<c r=\"B%zu\" t=\"s\"><v>6</v></c><c r=\"C%zu\" s=\"2\"><v>%.3f</v></c>"
                          "<c r=\"D%zu\" s=\"2\"><v>%.3f</v></c><c r=\"E%zu\" s=\"4\"><v>%.1f</v></c>"
                          "<c r=\"F%zu\" t=\"s\"><v>%u</v></c></row>",
                          r, r, day, r, r, flow(rng), r, level(rng), r, temp(rng), r, flag);
    sheet.append(buf, static_cast<std::size_t>(n));
  }
  sheet +=
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
      "footer=\"0.3\"/></worksheet>";
  // count is the number of cells that refer to a shared string, two a row (station and flag) plus
  // the six headings: 100 rows give 206. uniqueCount is the length of the table itself.
  std::string shared =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
      std::to_string(rows * 2 + 6) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
  // The texts go in unescaped, so a new one must not hold & or <.
  for (const auto& t : strings) shared += "<si><t>" + t + "</t></si>";
  shared += "</sst>";
  // The s of a cell is a position in cellXfs: 0 plain, 1 the date, 2 three decimals, 3 bold, 4 the
  // built-in two-decimal format. Only the way from s="1" through numFmtId 164 to its format code
  // tells a reader that column A holds times and not plain numbers.
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<styleSheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"2\"><numFmt "
      "numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm\"/><numFmt numFmtId=\"165\" formatCode=\"0.000\"/>"
      "</numFmts><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font><font><b/>"
      "<sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills count=\"2\"><fill><patternFill "
      "patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills><borders "
      "count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs "
      "count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs "
      "count=\"5\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"164\" "
      "fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/><xf numFmtId=\"165\" "
      "fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/><xf numFmtId=\"0\" fontId=\"1\" "
      "fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/><xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" "
      "borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs><cellStyles count=\"1\"><cellStyle "
      "name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>";
  // The parts are tied by name and id: the root relationships lead to xl/workbook.xml, whose sheet
  // has rId1, which the workbook's relationships resolve to worksheets/sheet1.xml, relative to
  // xl/. Those relationships are listed as 3, 1, 4, so a reader has to match ids, not positions.
  return bombs::deflated_zip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.xml\"/></Relationships>"},
      {"docProps/app.xml",
       "<?xml version=\"1.0\"?><Properties><Application>Microsoft Excel</Application></Properties>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<workbook "
       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><fileVersion "
       "appName=\"xl\" lastEdited=\"7\"/><workbookPr defaultThemeVersion=\"166925\"/><bookViews><workbookView "
       "xWindow=\"0\" yWindow=\"0\" windowWidth=\"28800\" windowHeight=\"12300\"/></bookViews><sheets><sheet "
       "name=\"Hourly\" sheetId=\"1\" r:id=\"rId1\"/></sheets><calcPr calcId=\"191029\"/></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId3\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId4\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
       "Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/styles.xml", styles},
      {"xl/sharedStrings.xml", shared},
      {"xl/worksheets/sheet1.xml", sheet},
  });
}

// Such a workbook of about `bytes` bytes, its rows found from a small one's
// size a row.
inline std::string make_program_xlsx_of_size(double bytes) {
  // Enough rows that the parts of fixed size, such as the styles, add little to the size of a row.
  const std::size_t probe = 20000;
  // This is the size after packing, so the estimate is for the finished file: a probe of 1,000,000
  // bytes would mean 50 bytes a row, and 10,000,000 bytes asked for would give 200,000 rows.
  const double per_row = static_cast<double>(make_program_xlsx(probe).size()) / static_cast<double>(probe);
  // The cast drops the fraction, so a size below one row's gives a sheet with headings only. bytes
  // must not be negative.
  return make_program_xlsx(static_cast<std::size_t>(bytes / per_row));
}

}  // namespace qm::bench
