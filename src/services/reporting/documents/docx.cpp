// The Word report: one flow of paragraphs, tables and chart pictures with
// direct run formatting only (bold, size, colour), in a minimal package of
// our own: content types, relationships, the document and its pictures.
#include <pugixml.hpp>

#include <algorithm>
#include <utility>

#include "error.hpp"
#include "services/reporting/documents/internal.hpp"

namespace qm::reporting {

namespace {

constexpr const char* k_content_types =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

constexpr const char* k_package_rels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// Picture extent in EMU: 6 in × 2.75 in, the chart image's own proportion;
// in a one-page summary 2.9 in × 1.33 in, two charts side by side in the
// halves of the page.
struct PictureExtent {
  const char* cx;
  const char* cy;
};
constexpr PictureExtent k_picture{"5486400", "2514600"};
constexpr PictureExtent k_summary_picture{"2651760", "1215390"};

// The spacing paragraph of a one-page summary is 4 points high (its mark's
// size in half-points); a normal report's takes the default size.
constexpr int k_summary_spacing_size = 8;

// Text width of a default page in twentieths of a point, shared by a
// table's grid columns.
constexpr int k_grid_width = 9000;
// Left and right margin of a table cell, in twentieths of a point.
constexpr int k_cell_margin = 100;

struct RunFormat {
  bool bold = false;
  int size = 0;                  // half-points; 0: the default
  const char* colour = nullptr;  // hex; nullptr: the default
};

constexpr RunFormat k_title{true, 40, nullptr};
constexpr RunFormat k_heading{true, 28, nullptr};
constexpr RunFormat k_caption{true, 22, nullptr};
constexpr RunFormat k_plain{};
constexpr RunFormat k_grey_note{false, 18, "666666"};
constexpr RunFormat k_header_cell{true, 18, nullptr};
constexpr RunFormat k_body_cell{false, 18, nullptr};
// A one-page summary's tables are 8 pt.
constexpr RunFormat k_summary_header_cell{true, 16, nullptr};
constexpr RunFormat k_summary_body_cell{false, 16, nullptr};

// A one-page summary's page margins in twentieths of a point: half an inch
// above and below, an inch at the sides (room for the grid on Letter and
// A4 alike). Other reports keep the writer's defaults.
constexpr int k_summary_margin_top = 720;
constexpr int k_summary_margin_side = 1440;

// What goes into a run: no line feeds (a text of two lines becomes one),
// nothing XML forbids.
std::string run_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (char c : text) {
    if (c != '\n') joined += c;
  }
  return detail::xml_text(joined);
}

void add_run(pugi::xml_node paragraph, std::string_view text, const RunFormat& format) {
  pugi::xml_node run = paragraph.append_child("w:r");
  if (format.bold || format.size > 0 || format.colour) {
    pugi::xml_node props = run.append_child("w:rPr");
    if (format.bold) {
      props.append_child("w:b");
      props.append_child("w:bCs");
    }
    if (format.colour) props.append_child("w:color").append_attribute("w:val") = format.colour;
    if (format.size > 0) {
      props.append_child("w:sz").append_attribute("w:val") = format.size;
      props.append_child("w:szCs").append_attribute("w:val") = format.size;
    }
  }
  pugi::xml_node t = run.append_child("w:t");
  t.append_attribute("xml:space") = "preserve";
  t.text() = run_text(text).c_str();
}

void add_paragraph(pugi::xml_node body, std::string_view text, const RunFormat& format, bool keep_next = false) {
  pugi::xml_node paragraph = body.append_child("w:p");
  // Kept on the page of the paragraph that follows (a caption with its picture).
  if (keep_next) paragraph.append_child("w:pPr").append_child("w:keepNext");
  add_run(paragraph, text, format);
}

// The longest word of a cell, in characters: the width below which the
// cell would break inside a word.
std::size_t longest_word(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\n') {
      run = 0;
      continue;
    }
    if ((c & 0xC0) != 0x80) ++run;
    longest = std::max(longest, run);
  }
  return longest;
}

// Column widths in twentieths of a point, summing to the grid's width. Each
// column first gets room for its longest word (the bold header's included,
// at a bold character's width, with its cell margins), so that no word
// breaks ("Subbasi/n"); what is left goes in proportion to each column's
// longest text (4 to 40 characters), so that a column of short numbers does
// not take the room of a column of names. A table whose words do not fit the
// page shares the page by those needs alone.
std::vector<int> column_widths(const std::vector<const std::vector<std::string>*>& rows, std::size_t columns) {
  // A bold character of the 9-point table text, in twips, as wide as on the
  // widest face a viewer falls back to (DejaVu Sans Bold), and both cell
  // margins with a little air.
  constexpr std::size_t k_char = 160;
  constexpr std::size_t k_margins = 2 * static_cast<std::size_t>(k_cell_margin) + 60;
  const std::size_t n = columns == 0 ? 1 : columns;
  std::vector<std::size_t> weight(n, 4), need(n, 0);
  for (const auto* row : rows)
    for (std::size_t i = 0; i < row->size() && i < n; ++i) {
      weight[i] = std::clamp(std::max(weight[i], detail::char_count((*row)[i])), std::size_t{4}, std::size_t{40});
      need[i] = std::max(need[i], longest_word((*row)[i]) * k_char + k_margins);
    }
  std::size_t needed = 0, total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    weight[i] += 2;  // the cell margins, about two characters
    needed += need[i];
    total += weight[i];
  }
  const auto grid = static_cast<std::size_t>(k_grid_width);
  std::vector<int> widths;
  if (needed >= grid) {
    for (auto w : need) widths.push_back(static_cast<int>(grid * w / needed));
    return widths;
  }
  // The proportional share, raised to each column's need, the rest shared
  // by the columns above their need.
  std::vector<double> share(n);
  for (std::size_t i = 0; i < n; ++i)
    share[i] = static_cast<double>(grid) * static_cast<double>(weight[i]) / static_cast<double>(total);
  for (int round = 0; round < 8; ++round) {
    double deficit = 0, spare = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (share[i] < static_cast<double>(need[i]))
        deficit += static_cast<double>(need[i]) - share[i];
      else
        spare += share[i] - static_cast<double>(need[i]);
    }
    if (deficit <= 0.5 || spare <= 0) break;
    const double take = std::min(1.0, deficit / spare);
    for (std::size_t i = 0; i < n; ++i) {
      if (share[i] < static_cast<double>(need[i]))
        share[i] = static_cast<double>(need[i]);
      else
        share[i] -= (share[i] - static_cast<double>(need[i])) * take;
    }
  }
  for (double s : share) widths.push_back(static_cast<int>(s));
  return widths;
}

// A table of cells, each holding one paragraph of one run. The grid has as
// many columns as the longest row; a row without cells gets one empty cell
// (Word refuses a row without any).
class TableWriter {
 public:
  TableWriter(pugi::xml_node body, std::vector<int> widths)
      : table_(body.append_child("w:tbl")), widths_(std::move(widths)) {
    pugi::xml_node props = table_.append_child("w:tblPr");
    pugi::xml_node width = props.append_child("w:tblW");
    width.append_attribute("w:w") = k_grid_width;
    width.append_attribute("w:type") = "dxa";
    props.append_child("w:tblLayout").append_attribute("w:type") = "fixed";
    // Cell margins of our own, so that every viewer leaves the room the
    // column widths count on.
    pugi::xml_node margins = props.append_child("w:tblCellMar");
    for (const char* side : {"w:left", "w:right"}) {
      pugi::xml_node m = margins.append_child(side);
      m.append_attribute("w:w") = k_cell_margin;
      m.append_attribute("w:type") = "dxa";
    }
    pugi::xml_node grid = table_.append_child("w:tblGrid");
    for (int w : widths_) grid.append_child("w:gridCol").append_attribute("w:w") = w;
  }

  void row(const std::vector<std::string>& cells, const RunFormat& format) {
    pugi::xml_node tr = table_.append_child("w:tr");
    if (cells.empty()) {
      add_cell(tr, "", format, 0);
      return;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) add_cell(tr, cells[i], format, i);
  }

 private:
  void add_cell(pugi::xml_node tr, std::string_view text, const RunFormat& format, std::size_t column) {
    pugi::xml_node tc = tr.append_child("w:tc");
    pugi::xml_node width = tc.append_child("w:tcPr").append_child("w:tcW");
    width.append_attribute("w:w") = column < widths_.size() ? widths_[column] : 0;
    width.append_attribute("w:type") = column < widths_.size() ? "dxa" : "auto";
    add_paragraph(tc, text, format);
  }

  pugi::xml_node table_;
  std::vector<int> widths_;
};

void add_picture(pugi::xml_node body, std::size_t number, const std::string& relationship, PictureExtent size) {
  const std::string id = std::to_string(number);
  const std::string name = "Chart " + id;
  pugi::xml_node paragraph = body.append_child("w:p");
  paragraph.append_child("w:pPr").append_child("w:keepNext");  // with its legend below
  pugi::xml_node inline_ = paragraph.append_child("w:r").append_child("w:drawing").append_child("wp:inline");
  for (const char* side : {"distT", "distB", "distL", "distR"}) inline_.append_attribute(side) = 0;
  pugi::xml_node extent = inline_.append_child("wp:extent");
  extent.append_attribute("cx") = size.cx;
  extent.append_attribute("cy") = size.cy;
  pugi::xml_node effect = inline_.append_child("wp:effectExtent");
  for (const char* side : {"l", "t", "r", "b"}) effect.append_attribute(side) = 0;
  pugi::xml_node doc_pr = inline_.append_child("wp:docPr");
  doc_pr.append_attribute("id") = id.c_str();
  doc_pr.append_attribute("name") = name.c_str();
  inline_.append_child("wp:cNvGraphicFramePr").append_child("a:graphicFrameLocks").append_attribute("noChangeAspect") =
      1;
  pugi::xml_node data = inline_.append_child("a:graphic").append_child("a:graphicData");
  data.append_attribute("uri") = "http://schemas.openxmlformats.org/drawingml/2006/picture";
  pugi::xml_node pic = data.append_child("pic:pic");
  pugi::xml_node nv = pic.append_child("pic:nvPicPr");
  pugi::xml_node c_nv_pr = nv.append_child("pic:cNvPr");
  c_nv_pr.append_attribute("id") = id.c_str();
  c_nv_pr.append_attribute("name") = name.c_str();
  nv.append_child("pic:cNvPicPr");
  pugi::xml_node fill = pic.append_child("pic:blipFill");
  fill.append_child("a:blip").append_attribute("r:embed") = relationship.c_str();
  fill.append_child("a:stretch").append_child("a:fillRect");
  pugi::xml_node shape = pic.append_child("pic:spPr");
  pugi::xml_node xfrm = shape.append_child("a:xfrm");
  pugi::xml_node off = xfrm.append_child("a:off");
  off.append_attribute("x") = 0;
  off.append_attribute("y") = 0;
  pugi::xml_node ext = xfrm.append_child("a:ext");
  ext.append_attribute("cx") = size.cx;
  ext.append_attribute("cy") = size.cy;
  pugi::xml_node geometry = shape.append_child("a:prstGeom");
  geometry.append_attribute("prst") = "rect";
  geometry.append_child("a:avLst");
}

// A row of two equal cells in a table of the grid's width, for two charts
// side by side; the cells are left empty for the caller to fill.
pugi::xml_node chart_row(pugi::xml_node body) {
  pugi::xml_node table = body.append_child("w:tbl");
  pugi::xml_node props = table.append_child("w:tblPr");
  pugi::xml_node width = props.append_child("w:tblW");
  width.append_attribute("w:w") = k_grid_width;
  width.append_attribute("w:type") = "dxa";
  props.append_child("w:tblLayout").append_attribute("w:type") = "fixed";
  pugi::xml_node grid = table.append_child("w:tblGrid");
  pugi::xml_node tr = table.append_child("w:tr");
  for (int i = 0; i < 2; ++i) {
    grid.append_child("w:gridCol").append_attribute("w:w") = k_grid_width / 2;
    pugi::xml_node cell_width = tr.append_child("w:tc").append_child("w:tcPr").append_child("w:tcW");
    cell_width.append_attribute("w:w") = k_grid_width / 2;
    cell_width.append_attribute("w:type") = "dxa";
  }
  return tr;
}

}  // namespace

std::string write_docx_document(const ReportDocument& document) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("w:document");
  root.append_attribute("xmlns:w") = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  root.append_attribute("xmlns:r") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  root.append_attribute("xmlns:wp") = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
  root.append_attribute("xmlns:a") = "http://schemas.openxmlformats.org/drawingml/2006/main";
  root.append_attribute("xmlns:pic") = "http://schemas.openxmlformats.org/drawingml/2006/picture";
  pugi::xml_node body = root.append_child("w:body");

  std::vector<std::pair<std::string, std::string>> media_parts;
  std::string relationships = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                              "\n"
                              R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  std::size_t pictures = 0;

  add_paragraph(body, document.title, k_title);
  add_paragraph(body, document.subtitle, k_grey_note);
  // A chart: caption, picture, legend line, range line, into `into` (the
  // body, or a cell of a one-page summary's row of two charts).
  auto add_chart = [&](pugi::xml_node into, const ReportChart& chart, PictureExtent extent) {
    std::string png = render_chart_png(chart);
    ++pictures;
    const std::string id = "rId" + std::to_string(pictures);
    const std::string media = "media/chart" + std::to_string(pictures) + ".png";
    relationships += R"(<Relationship Id=")" + id +
                     R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target=")" +
                     media + R"("/>)";
    media_parts.emplace_back("word/" + media, std::move(png));
    add_paragraph(into, chart.title, k_caption, true);
    add_picture(into, pictures, id, extent);
    add_paragraph(into, detail::chart_legend_line(chart), k_grey_note);
    add_paragraph(into, detail::chart_range_line(chart), k_grey_note);
  };
  const RunFormat& header_cell = document.one_page ? k_summary_header_cell : k_header_cell;
  const RunFormat& body_cell = document.one_page ? k_summary_body_cell : k_body_cell;
  for (const auto& section : document.sections) {
    add_paragraph(body, section.heading, k_heading);
    const auto& blocks = section.blocks;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const ReportBlock& block = blocks[i];
      if (const auto* t = std::get_if<TextBlock>(&block)) {
        add_paragraph(body, t->text, k_plain);
      } else if (const auto* note = std::get_if<NoteBlock>(&block)) {
        add_paragraph(body, note->text, k_grey_note);
      } else if (const auto* facts = std::get_if<FactsBlock>(&block)) {
        std::vector<std::vector<std::string>> cells;
        for (const auto& fact : facts->items) cells.push_back({fact.label, fact.value});
        std::vector<const std::vector<std::string>*> rows;
        for (const auto& c : cells) rows.push_back(&c);
        TableWriter table(body, column_widths(rows, 2));
        for (const auto& c : cells) table.row(c, body_cell);
      } else if (const auto* tab = std::get_if<TableBlock>(&block)) {
        std::size_t columns = tab->columns.size();
        for (const auto& row : tab->rows) columns = std::max(columns, row.size());
        std::vector<const std::vector<std::string>*> rows{&tab->columns};
        for (const auto& row : tab->rows) rows.push_back(&row);
        TableWriter table(body, column_widths(rows, columns));
        table.row(tab->columns, header_cell);
        for (const auto& row : tab->rows) table.row(row, body_cell);
      } else if (const auto* chart = std::get_if<ChartBlock>(&block)) {
        const ChartBlock* beside = nullptr;
        if (document.one_page && i + 1 < blocks.size()) beside = std::get_if<ChartBlock>(&blocks[i + 1]);
        if (!document.one_page) {
          add_chart(body, chart->chart, k_picture);
        } else {
          // A one-page summary's charts go two to a row of a table without
          // borders, each in its half of the page.
          pugi::xml_node row = chart_row(body);
          add_chart(row.first_child(), chart->chart, k_summary_picture);
          if (beside) {
            add_chart(row.last_child(), beside->chart, k_summary_picture);
            ++i;  // one spacing paragraph after the pair
          } else {
            row.last_child().append_child("w:p");
          }
        }
      }
      pugi::xml_node spacing = body.append_child("w:p");
      if (document.one_page) {
        pugi::xml_node mark = spacing.append_child("w:pPr").append_child("w:rPr");
        mark.append_child("w:sz").append_attribute("w:val") = k_summary_spacing_size;
        mark.append_child("w:szCs").append_attribute("w:val") = k_summary_spacing_size;
      }
    }
  }
  if (document.one_page) {
    pugi::xml_node margins = body.append_child("w:sectPr").append_child("w:pgMar");
    margins.append_attribute("w:top") = k_summary_margin_top;
    margins.append_attribute("w:right") = k_summary_margin_side;
    margins.append_attribute("w:bottom") = k_summary_margin_top;
    margins.append_attribute("w:left") = k_summary_margin_side;
    margins.append_attribute("w:header") = k_summary_margin_top / 2;
    margins.append_attribute("w:footer") = k_summary_margin_top / 2;
    margins.append_attribute("w:gutter") = 0;
  }
  relationships += "</Relationships>";

  detail::Package package;
  package.add("[Content_Types].xml", k_content_types);
  package.add("_rels/.rels", k_package_rels);
  package.add("word/document.xml", detail::xml_part(doc));
  package.add("word/_rels/document.xml.rels", std::move(relationships));
  for (auto& [name, png] : media_parts) package.add(std::move(name), std::move(png));
  return package.to_bytes();
}

}  // namespace qm::reporting
