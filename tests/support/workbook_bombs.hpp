// Small workbooks that show huge texts or trees, made in memory (the tests
// and the table bench read them): a few hundred bytes to a hundred
// kilobytes each, gigabytes if a reader copied what they show.
#pragma once

#include <zip.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qm::bombs {

// A deflated zip archive of the parts, in order.
inline std::string deflated_zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, text] : parts) {
    zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
    const zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
  }
  zip_close(z);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  const auto size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

inline std::string ods_of(const std::string& rows, const std::string& before_body = {}) {
  return deflated_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                       {"content.xml", "<office:document-content>" + before_body +
                                           "<office:body><office:spreadsheet><table:table table:name=\"S\">" + rows +
                                           "</table:table></office:spreadsheet></office:body></office:document-"
                                           "content>"}});
}

// One text of `chars` characters in `columns` repeated cells over `rows`
// repeated rows (the first of them is the header row).
inline std::string ods_repeated_text(std::size_t rows = 51, std::size_t columns = 2000, std::size_t chars = 32000) {
  return ods_of("<table:table-row table:number-rows-repeated=\"" + std::to_string(rows) +
                "\"><table:table-cell table:number-columns-repeated=\"" + std::to_string(columns) +
                "\" office:value-type=\"string\"><text:p>" + std::string(chars, 'x') +
                "</text:p></table:table-cell></table:table-row>");
}

inline std::string xlsx_of(const std::string& sheet_rows, const std::string& shared, const std::string& styles) {
  return deflated_zip({
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/styles.xml", styles},
      {"xl/sharedStrings.xml", shared},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_rows + "</sheetData></worksheet>"},
  });
}

// A header row of two names, then `cells` cells (two a row) that all show
// shared string 0, of `chars` characters.
inline std::string xlsx_shared_text(std::size_t cells = 102000, std::size_t chars = 32000) {
  std::string rows = "<row><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c></row>";
  for (std::size_t i = 0; i < cells / 2; ++i) rows += "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
  return xlsx_of(rows, "<sst><si><t>" + std::string(chars, 'x') + "</t></si><si><t>a</t></si><si><t>b</t></si></sst>",
                 "<styleSheet/>");
}

// `count` empty elements.
inline std::string empty_elements(std::size_t count) {
  std::string out;
  out.reserve(count * 4);
  for (std::size_t i = 0; i < count; ++i) out += "<a/>";
  return out;
}

// content.xml (before the body) or styles.xml of 23 million empty elements.
inline std::string ods_empty_elements(std::size_t count = 23'000'000) {
  return ods_of(
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a</text:p></table:table-cell>"
      "</table:table-row>",
      empty_elements(count));
}
inline std::string xlsx_empty_styles(std::size_t count = 23'000'000) {
  return xlsx_of("<row><c t=\"s\"><v>0</v></c></row>", "<sst><si><t>a</t></si></sst>",
                 "<styleSheet>" + empty_elements(count) + "</styleSheet>");
}

}  // namespace qm::bombs
