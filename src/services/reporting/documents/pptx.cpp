// The PowerPoint report: a title slide, one slide per section that has
// text or tables (tables as the viewer's own tables), then one slide per
// chart. Text boxes and pictures sit at fixed
// places and carry no formatting of their own, so the deck's default text
// style applies. The package is our own minimal one: content types,
// relationships, the presentation, one slide master, one layout, a theme.
// Chart pictures are staged as PNG files beside the output, read when the
// package is written, and removed afterwards whatever happened.
#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>

#include "error.hpp"
#include "services/reporting/documents/internal.hpp"
#include "util/text.hpp"

namespace qm::reporting {

namespace {

namespace fs = std::filesystem;

// Opens the parts that are built here as strings. The line feed sits outside the raw literal
// because a raw string would not turn \n into one.
constexpr const char* k_declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                      "\n";
constexpr const char* k_ns_a = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* k_ns_r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* k_ns_p = "http://schemas.openxmlformats.org/presentationml/2006/main";
// Ends in a slash so that a relationship type is made by appending its last word, as in k_rel +
// "slide".
constexpr const char* k_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The body box holds 16 lines of 60 characters of the deck's 18-point text.
constexpr std::size_t k_slide_lines = 16;
// Serves only to estimate line counts. Nothing is wrapped here; the viewer does that when it lays
// out the text.
constexpr std::size_t k_slide_line_chars = 60;
// Goes into the joined text of a table row, which is measured and not drawn. Its five characters
// per gap count towards the row's estimated lines and so towards where slides break.
constexpr const char* k_cell_separator = "  \u00B7  ";

// Inches from the slide's top-left corner, as EMU (truncated).
std::int64_t emu(double inches) { return static_cast<std::int64_t>(inches * 914400.0); }

// In inches. The boxes are filled by position, so the order of the fields matters to every
// initialiser.
struct Box {
  double left, top, width, height;
};
// The boxes are laid out for the slide size set in write_pptx_document, 9144000 by 6858000 EMU,
// which is 10 by 7.5 inches. A change of one needs a change of the other.
constexpr Box k_title_box{0.6, 2.4, 8.8, 1.0};
constexpr Box k_subtitle_box{0.6, 3.4, 8.8, 0.8};
constexpr Box k_heading_box{0.55, 0.4, 8.9, 0.8};
// Divided by k_slide_lines this gives 0.35 inch for each line, the unit by which paragraphs and
// table rows are stacked.
constexpr Box k_body_box{0.55, 1.3, 8.9, 5.6};
// Ends at 5.4 inches, a tenth of an inch above the caption box.
constexpr Box k_picture_box{0.55, 1.3, 8.9, 4.1};
constexpr Box k_caption_box{0.55, 5.5, 8.9, 0.9};

// The group properties that must come first in a shape tree; the master, the layout and each slide
// use the same text. It takes shape id 1, so the shapes of a slide are numbered from 2.
const std::string k_group_shape =
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
    R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)";

// The size is in hundredths of a point, so "1800" is 18 points. The font is a prefix for a theme
// font: "mn" gives +mn-lt, +mn-ea and +mn-cs, which the viewer looks up in the theme's minor font,
// and "mj" does the same for the major one.
std::string text_style(const char* size, const char* font) {
  return std::string(R"(<a:lvl1pPr><a:defRPr lang="en-US" sz=")") + size +
         R"("><a:solidFill><a:schemeClr val="tx1"/></a:solidFill><a:latin typeface="+)" + font +
         R"(-lt"/><a:ea typeface="+)" + font + R"(-ea"/><a:cs typeface="+)" + font + R"(-cs"/></a:defRPr></a:lvl1pPr>)";
}

// The layout's r:id is rId1, so the layout has to stay first in the list of relationships written
// for the master. Its number, 2147483649, follows the master's own 2147483648 in the presentation,
// because master and layout ids share one range and must not repeat.
std::string slide_master() {
  return std::string(k_declaration) + R"(<p:sldMaster xmlns:a=")" + k_ns_a + R"(" xmlns:r=")" + k_ns_r +
         R"(" xmlns:p=")" + k_ns_p + R"(">)" +
         R"(<p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg><p:spTree>)" + k_group_shape +
         R"(</p:spTree></p:cSld>)"
         R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)"
         R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)"
         "<p:txStyles><p:titleStyle>" +
         text_style("4400", "mj") + "</p:titleStyle><p:bodyStyle>" + text_style("1800", "mn") +
         "</p:bodyStyle><p:otherStyle>" + text_style("1800", "mn") + "</p:otherStyle></p:txStyles></p:sldMaster>";
}

// Has no placeholders, so a slide inherits no boxes from it and each slide brings its own. The
// colour map is taken over from the master.
std::string slide_layout() {
  return std::string(k_declaration) + R"(<p:sldLayout xmlns:a=")" + k_ns_a + R"(" xmlns:r=")" + k_ns_r +
         R"(" xmlns:p=")" + k_ns_p + R"(" type="blank" preserve="1">)" + R"(<p:cSld name="Blank"><p:spTree>)" +
         k_group_shape + R"(</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)";
}

std::string theme() {
  // Names a colour of the scheme instead of a fixed value, so that the result follows the theme.
  auto solid = [](const char* colour) {
    return std::string(R"(<a:solidFill><a:schemeClr val=")") + colour + R"("/></a:solidFill>)";
  };
  // phClr is a placeholder for the colour that a shape gives when it refers to the style.
  const std::string fill = solid("phClr");
  const std::string line =
      R"(<a:ln w="9525" cap="flat" cmpd="sng" algn="ctr">)" + fill + R"(<a:prstDash val="solid"/></a:ln>)";
  // An empty effect list means no shadow or glow, but the entry itself must be there.
  const std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
  // The fill, line, effect and background lists each repeat one entry three times, since the
  // format asks for at least three in each. The colour and font names defined here are what
  // text_style and the master's colour map refer to.
  return std::string(k_declaration) + R"(<a:theme xmlns:a=")" + k_ns_a + R"(" name="Quillmoor">)" +
         R"(<a:themeElements><a:clrScheme name="Quillmoor">)"
         R"(<a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1>)"
         R"(<a:dk2><a:srgbClr val="3F4650"/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2>)"
         R"(<a:accent1><a:srgbClr val="2A78D6"/></a:accent1><a:accent2><a:srgbClr val="EB6834"/></a:accent2>)"
         R"(<a:accent3><a:srgbClr val="1BAF7A"/></a:accent3><a:accent4><a:srgbClr val="EDA100"/></a:accent4>)"
         R"(<a:accent5><a:srgbClr val="E87BA4"/></a:accent5><a:accent6><a:srgbClr val="70AD47"/></a:accent6>)"
         R"(<a:hlink><a:srgbClr val="0563C1"/></a:hlink><a:folHlink><a:srgbClr val="954F72"/></a:folHlink>)"
         R"(</a:clrScheme><a:fontScheme name="Quillmoor">)"
         R"(<a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont>)"
         R"(<a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont>)"
         R"(</a:fontScheme><a:fmtScheme name="Quillmoor"><a:fillStyleLst>)" +
         fill + fill + fill + "</a:fillStyleLst><a:lnStyleLst>" + line + line + line +
         "</a:lnStyleLst><a:effectStyleLst>" + effect + effect + effect + "</a:effectStyleLst><a:bgFillStyleLst>" +
         fill + fill + fill +
         "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
}

// Ids follow the position in the list, from rId1 upwards, so the order of the targets is part of
// the contract: callers write rId1 or rId2 into other parts by hand. Types and targets are
// inserted without escaping and must hold no XML special characters.
std::string relationships(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string out = std::string(k_declaration) +
                    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    out += R"(<Relationship Id="rId)" + std::to_string(i + 1) + R"(" Type=")" + targets[i].first + R"(" Target=")" +
           targets[i].second + R"("/>)";
  }
  return out + "</Relationships>";
}

// One slide being filled with shapes.
class Slide {
 public:
  // Sets up the frame of a slide part and leaves tree_ at the place where shapes are appended.
  // Shapes added later land inside p:cSld, so p:clrMapOvr stays after it, as the schema's order
  // demands.
  Slide() {
    pugi::xml_node root = doc_.append_child("p:sld");
    root.append_attribute("xmlns:a") = k_ns_a;
    root.append_attribute("xmlns:r") = k_ns_r;
    root.append_attribute("xmlns:p") = k_ns_p;
    tree_ = root.append_child("p:cSld").append_child("p:spTree");
    pugi::xml_document group;
    // The constant holds two sibling elements, so it is wrapped in one root for parsing.
    // append_copy makes deep copies, which lets the temporary document go at the end of the
    // constructor.
    group.load_string(("<g>" + k_group_shape + "</g>").c_str());
    for (pugi::xml_node child : group.first_child().children()) tree_.append_copy(child);
    root.append_child("p:clrMapOvr").append_child("a:masterClrMapping");
  }

  // A text box; each line of `text` is one paragraph.
  void text_box(const Box& box, std::string_view text) {
    // Elements are appended in the order that the schema prescribes (names, shape properties, text
    // body); a viewer may refuse the file if they are swapped.
    pugi::xml_node sp = tree_.append_child("p:sp");
    pugi::xml_node nv = sp.append_child("p:nvSpPr");
    name(nv.append_child("p:cNvPr"), "TextBox");
    nv.append_child("p:cNvSpPr").append_attribute("txBox") = 1;
    nv.append_child("p:nvPr");
    pugi::xml_node props = sp.append_child("p:spPr");
    place(props, box);
    // Has to follow place(), since the fill comes after the transform and the geometry in shape
    // properties.
    props.append_child("a:noFill");
    pugi::xml_node body = sp.append_child("p:txBody");
    pugi::xml_node body_pr = body.append_child("a:bodyPr");
    body_pr.append_attribute("wrap") = "square";
    body_pr.append_attribute("rtlCol") = 0;
    body.append_child("a:lstStyle");
    for (std::string_view line : text::split_at(text, '\n')) {
      pugi::xml_node p = body.append_child("a:p");
      const std::string clean = detail::xml_text(line);
      // Tested after xml_text, so a line left with nothing by it counts as empty too. Such a line
      // still becomes a paragraph, without a run, and so keeps its height in the box.
      if (clean.empty()) {
        p.append_child("a:endParaRPr").append_attribute("lang") = "en-US";
        continue;
      }
      pugi::xml_node run = p.append_child("a:r");
      run.append_child("a:rPr").append_attribute("lang") = "en-US";
      run.append_child("a:t").text() = clean.c_str();
    }
  }

  // A table of the rows (the first one bold when it is the header): a real
  // table the viewer lays out, its cells in the deck's text at the layout's
  // size.
  void table(const Box& box, const detail::SlideTableLayout& layout,
             const std::vector<std::pair<const std::vector<std::string>*, bool>>& rows, double row_height) {
    // The layout's columns decide the shape of the table: the grid and each row get exactly this
    // many cells, whatever the length of the row.
    const std::vector<std::int64_t>& columns = layout.columns;
    pugi::xml_node frame = tree_.append_child("p:graphicFrame");
    pugi::xml_node nv = frame.append_child("p:nvGraphicFramePr");
    name(nv.append_child("p:cNvPr"), "Table");
    nv.append_child("p:cNvGraphicFramePr").append_child("a:graphicFrameLocks").append_attribute("noGrp") = 1;
    nv.append_child("p:nvPr");
    // A graphic frame has its transform directly under it, in the p namespace, and no geometry, so
    // put_box is used here and not place().
    put_box(frame.append_child("p:xfrm"), box);
    pugi::xml_node data = frame.append_child("a:graphic").append_child("a:graphicData");
    data.append_attribute("uri") = "http://schemas.openxmlformats.org/drawingml/2006/table";
    pugi::xml_node tbl = data.append_child("a:tbl");
    pugi::xml_node props = tbl.append_child("a:tblPr");
    // Tells the viewer that the first row is a header. The bold text and the heavier rule are set
    // on the cells themselves further down and do not depend on this flag.
    props.append_attribute("firstRow") = rows.empty() || !rows.front().second ? 0 : 1;
    pugi::xml_node grid = tbl.append_child("a:tblGrid");
    for (auto w : columns) grid.append_child("a:gridCol").append_attribute("w") = static_cast<long long>(w);
    for (const auto& [cells, header] : rows) {
      pugi::xml_node tr = tbl.append_child("a:tr");
      // A row's height is a minimum to the viewer: a row whose text wraps grows beyond it.
      tr.append_attribute("h") = static_cast<long long>(emu(row_height));
      for (std::size_t i = 0; i < columns.size(); ++i) {
        pugi::xml_node tc = tr.append_child("a:tc");
        pugi::xml_node body = tc.append_child("a:txBody");
        body.append_child("a:bodyPr");
        body.append_child("a:lstStyle");
        pugi::xml_node p = body.append_child("a:p");
        // A row shorter than the grid is filled up with empty cells, and cells past the last
        // column are left out.
        const std::string clean = i < cells->size() ? detail::xml_text((*cells)[i]) : std::string();
        // Points at the properties of the run or of the paragraph's end, so the size is set in
        // both cases. Without it an empty cell would fall back to the deck's 18 points and could
        // make its row taller than its neighbours.
        pugi::xml_node run_props;
        if (clean.empty()) {
          run_props = p.append_child("a:endParaRPr");
        } else {
          pugi::xml_node run = p.append_child("a:r");
          run_props = run.append_child("a:rPr");
          run.append_child("a:t").text() = clean.c_str();
        }
        run_props.append_attribute("lang") = "en-US";
        // In hundredths of a point: 14 points are written as 1400.
        run_props.append_attribute("sz") = layout.points * 100;
        if (header) run_props.append_attribute("b") = 1;
        // A rule under each row, heavier under the header.
        pugi::xml_node cell_props = tc.append_child("a:tcPr");
        pugi::xml_node rule = cell_props.append_child("a:lnB");
        // In EMU, 12700 to the point: 1.5 points under the header and half a point under the other
        // rows.
        rule.append_attribute("w") = header ? 19050 : 6350;
        rule.append_child("a:solidFill").append_child("a:srgbClr").append_attribute("val") =
            header ? "3F4650" : "BFBFBF";
      }
    }
  }

  // The relationship is an id from the slide's own relationships part, which is written
  // separately. The two have to agree or the viewer finds no picture.
  void picture(const Box& box, const char* relationship) {
    pugi::xml_node pic = tree_.append_child("p:pic");
    pugi::xml_node nv = pic.append_child("p:nvPicPr");
    name(nv.append_child("p:cNvPr"), "Picture");
    nv.append_child("p:cNvPicPr").append_child("a:picLocks").append_attribute("noChangeAspect") = 1;
    nv.append_child("p:nvPr");
    pugi::xml_node fill = pic.append_child("p:blipFill");
    fill.append_child("a:blip").append_attribute("r:embed") = relationship;
    // Stretches the picture over the whole box, so its proportions on the slide are those of the
    // box. The aspect lock above concerns later resizing by a user.
    fill.append_child("a:stretch").append_child("a:fillRect");
    place(pic.append_child("p:spPr"), box);
  }

  std::string xml() const { return detail::xml_part(doc_); }

 private:
  // Gives a shape its id, unique within the slide, and a name numbered one lower: the first text
  // box has id 2 and is called "TextBox 1".
  void name(pugi::xml_node c_nv_pr, const char* what) {
    ++next_id_;
    c_nv_pr.append_attribute("id") = next_id_;
    c_nv_pr.append_attribute("name") = (std::string(what) + " " + std::to_string(next_id_ - 1)).c_str();
  }

  // The box's offset and extent, in EMU, into a transform element.
  static void put_box(pugi::xml_node xfrm, const Box& box) {
    pugi::xml_node off = xfrm.append_child("a:off");
    off.append_attribute("x") = static_cast<long long>(emu(box.left));
    off.append_attribute("y") = static_cast<long long>(emu(box.top));
    pugi::xml_node ext = xfrm.append_child("a:ext");
    ext.append_attribute("cx") = static_cast<long long>(emu(box.width));
    ext.append_attribute("cy") = static_cast<long long>(emu(box.height));
  }

  // Writes the transform before the geometry, the order the schema wants; a caller adds a fill
  // afterwards.
  static void place(pugi::xml_node props, const Box& box) {
    put_box(props.append_child("a:xfrm"), box);
    pugi::xml_node geometry = props.append_child("a:prstGeom");
    geometry.append_attribute("prst") = "rect";
    geometry.append_child("a:avLst");
  }

  pugi::xml_document doc_;
  // A handle into doc_, valid as long as doc_ lives.
  pugi::xml_node tree_;
  // The last id given out. It starts at 1 because the group shape has that one.
  int next_id_ = 1;
};

std::string joined(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += k_cell_separator;
    out += cells[i];
  }
  return out;
}

// One entry of a section's slide body: a paragraph (a text, a fact), or a
// row of a table (its header or a data row) with its cells.
struct BodyEntry {
  // For a table row this is the joined cells, used for the line count alone; the slide draws the
  // row from `cells`.
  std::string text;                                 // as the lines are counted
  // Null for a paragraph. Neighbouring entries with the same pointer are drawn as one table, so
  // two tables in a row stay apart.
  const TableBlock* table = nullptr;                // the table of a row
  // Points into the report, as `table` does, so the section must outlive the bodies made from it.
  const std::vector<std::string>* cells = nullptr;  // the row's cells
  bool header = false;
};
using SlideBody = std::vector<BodyEntry>;

// Lines of the body box at the deck's 18-point text: its text line feeds,
// and a line wrapped at every k_slide_line_chars characters.
std::size_t lines_of(std::string_view text) {
  // Rounds up: 60 characters give (60 + 59) / 60 = 1 line and 61 give 2. An empty line would come
  // to 0, hence the minimum of 1. Three cells of 30 characters are joined to 100 with their
  // separators and count as 2.
  std::size_t n = 0;
  for (auto line : text::split_at(text, '\n'))
    n += std::max<std::size_t>(1, (detail::char_count(line) + k_slide_line_chars - 1) / k_slide_line_chars);
  return n;
}

// The bodies of a section's slides: its non-chart blocks, one entry each (a
// fact, a table row), spread over as many slides as they need so that no
// text runs off the slide's bottom. A table split over slides repeats its
// header row at the top of each.
std::vector<SlideBody> section_slide_bodies(const ReportSection& section) {
  // Works in two passes: the blocks are flattened into entries, then the entries are dealt out to
  // pages. A chart block adds no entry, so a section of charts alone yields no bodies.
  SlideBody entries;
  for (const auto& block : section.blocks) {
    if (const auto* t = std::get_if<TextBlock>(&block)) {
      entries.push_back({t->text});
    } else if (const auto* note = std::get_if<NoteBlock>(&block)) {
      entries.push_back({note->text});
    } else if (const auto* facts = std::get_if<FactsBlock>(&block)) {
      for (const auto& fact : facts->items) entries.push_back({fact.label + ": " + fact.value});
    } else if (const auto* table = std::get_if<TableBlock>(&block)) {
      entries.push_back({joined(table->columns), table, &table->columns, true});
      for (const auto& row : table->rows) entries.push_back({joined(row), table, &row, false});
    }
  }
  std::vector<SlideBody> pages;
  SlideBody page;
  std::size_t used = 0;
  // Keeps `used` in step with the page's content, for the repeated header as well as for the
  // entries.
  auto add = [&](const BodyEntry& entry) {
    page.push_back(entry);
    used += lines_of(entry.text);
  };
  for (const auto& entry : entries) {
    // An entry is never split. With 15 lines used, a row of 2 starts a new page, as 17 is over 16.
    // The test for `used` keeps an entry that is too long for any slide from pushing out an empty
    // page before it.
    if (used > 0 && used + lines_of(entry.text) > k_slide_lines) {
      pages.push_back(std::move(page));
      // A moved-from vector has no specified content, so it is cleared before it is filled again.
      page.clear();
      used = 0;
      // A header that itself starts the new page is not doubled. The repeated one takes up lines
      // too: with a header of 1 line and a row of 2, the page starts with 3 used.
      if (entry.table && !entry.header) add({joined(entry.table->columns), entry.table, &entry.table->columns, true});
    }
    add(entry);
  }
  if (used > 0) pages.push_back(std::move(page));
  return pages;
}

}  // namespace

namespace detail {

namespace {

// Advance widths of the printable ASCII characters (space to tilde) in
// thousandths of an em on DejaVu Sans Bold, the widest face a viewer falls
// back to when it lacks the deck's Calibri (LibreOffice's on a machine
// without Office fonts), as Pango measures them at 1000 pixels.
constexpr short k_bold_widths[95] = {348,  456, 521, 838, 696, 1002, 872, 306,  457, 457, 523, 838, 380, 415,  380, 365,
                                     696,  696, 696, 696, 696, 696,  696, 696,  696, 696, 400, 400, 838, 838,  838, 580,
                                     1000, 774, 762, 734, 830, 683,  683, 821,  837, 372, 372, 775, 637, 995,  837, 850,
                                     733,  850, 770, 720, 682, 812,  774, 1103, 771, 724, 725, 457, 365, 457,  838, 500,
                                     500,  675, 716, 593, 716, 678,  435, 716,  712, 343, 343, 665, 343, 1042, 712, 687,
                                     716,  716, 493, 595, 478, 712,  652, 924,  645, 652, 582, 712, 365, 712,  838};

// Cells are set at most at 14 points and at least at 9.
constexpr int k_largest_cell_points = 14;
// Below this size the text is not shrunk further, and words may break instead.
constexpr int k_smallest_cell_points = 9;
// Both cell margins of a table cell (0.1 in each side) and a little air.
constexpr double k_cell_margins = 0.25;

}  // namespace

double bold_ems(std::string_view text) {
  double ems = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Made unsigned first, as bytes of 128 and up are negative where char is signed.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 32 && c < 127) {
      ems += k_bold_widths[c - 32] / 1000.0;
      ++i;
      continue;
    }
    // Any other character as a full em.
    const std::size_t n = text::utf8_sequence_length(text, i);
    // Control characters come here as well. A multi-byte sequence counts once, and where no
    // sequence length is found the index still moves by one byte, so the loop ends.
    ems += 1.0;
    i += n == 0 ? 1 : n;
  }
  return ems;
}

// Compares widths, not letters: "WW" at 2.206 ems beats "iiiiii" at 2.058. Space, tab and line
// feed are the breaks, so a hyphenated word counts as one piece.
double longest_word_ems(std::string_view text) {
  double longest = 0;
  for (std::string_view word : text::split_at(text, ' '))
    for (std::string_view piece : text::split_at(word, '\t'))
      for (std::string_view part : text::split_at(piece, '\n')) longest = std::max(longest, bold_ems(part));
  return longest;
}

// Chooses the text size and the column widths for a table of n columns in `width` inches. It looks
// at every row of the table and not just those of one slide, so a table that runs over several
// slides keeps the same size and columns on each.
SlideTableLayout slide_table_layout(const TableBlock& table, std::size_t n, double width) {
  // At least one column, so that the sums divided by below are not zero.
  n = std::max<std::size_t>(n, 1);
  std::vector<double> weight(n, 4), word(n, 0);
  auto take = [&](const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < row.size() && i < n; ++i) {
      // The longest cell sets a column's weight, held between 4 and 40 characters. A column of 200
      // characters thus weighs 40 and gets four times the share of one with 10, not twenty times.
      weight[i] = std::clamp(std::max(weight[i], static_cast<double>(char_count(row[i]))), 4.0, 40.0);
      word[i] = std::max(word[i], longest_word_ems(row[i]));
    }
  };
  take(table.columns);
  for (const auto& row : table.rows) take(row);
  // The largest size at which every column holds its longest word.
  double word_ems = 0;
  for (double w : word) word_ems += w;
  const double margins = k_cell_margins * static_cast<double>(n);
  // Steps down one point at a time. With 4 columns whose longest words add up to 50 ems and a
  // width of 8.9 inches, 12 points need 8.33 + 1 = 9.33 inches and 11 need 7.64 + 1 = 8.64, so 11
  // is taken.
  int points = k_largest_cell_points;
  while (points > k_smallest_cell_points && word_ems * points / 72.0 + margins > width) --points;
  std::vector<double> need(n);
  double needed = 0, total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The width at the chosen size below which the column's longest word would break.
    need[i] = word[i] * points / 72.0 + k_cell_margins;
    needed += need[i];
    total += weight[i];
  }
  std::vector<double> share(n);
  // For example, needs of 6 and 4 inches in a width of 8 become 4.8 and 3.2.
  if (needed >= width) {
    // Words too long for the slide even at the smallest size: the width is
    // shared by their needs (the only case where a word breaks).
    for (std::size_t i = 0; i < n; ++i) share[i] = width * need[i] / needed;
  } else {
    // The proportional share, raised to each column's need, the rest
    // shared by the columns above their need.
    for (std::size_t i = 0; i < n; ++i) share[i] = width * weight[i] / total;
    // With weights 4 and 40 in 8.9 inches the shares are 0.81 and 8.09. If the first column needs
    // 1.5, the 0.69 it lacks is taken from the second, leaving 7.4, and the total stays the same.
    // The next round finds no real deficit and stops; the bound of 8 guards against rounding.
    for (int round = 0; round < 8; ++round) {
      double deficit = 0, spare = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (share[i] < need[i])
          deficit += need[i] - share[i];
        else
          spare += share[i] - need[i];
      }
      if (deficit <= 1e-9 || spare <= 0) break;
      // Capped at 1 so that a column gives up its spare width at most and does not drop below its
      // own need.
      const double taken = std::min(1.0, deficit / spare);
      for (std::size_t i = 0; i < n; ++i)
        share[i] = share[i] < need[i] ? need[i] : share[i] - (share[i] - need[i]) * taken;
    }
  }
  // The widths are truncated to whole EMU, so their sum can fall short of the full width by a tiny
  // amount.
  SlideTableLayout out{points, {}};
  for (double s : share) out.columns.push_back(emu(s));
  return out;
}

}  // namespace detail

namespace {

// Counted from the report and not from the finished images, because the clean-up guard needs the
// number before the first image is written.
std::size_t chart_count(const ReportDocument& document) {
  std::size_t n = 0;
  for (const auto& section : document.sections) {
    for (const auto& block : section.blocks) n += std::holds_alternative<ChartBlock>(block) ? 1 : 0;
  }
  return n;
}

// Removes the staged chart files when the call ends, however it ends.
class StagedCharts {
 public:
  // Takes its own copy of the path, from which the destructor works out the file names again.
  StagedCharts(const fs::path& output, std::size_t count) : output_(output), count_(count) {}
  ~StagedCharts() {
    for (std::size_t n = 0; n < count_; ++n) {
      std::error_code ignored;
      // The overload with an error code, since a destructor must not throw. A file that was not
      // written yet is no error, and a failed removal does not hide the exception that may be
      // under way.
      fs::remove(detail::chart_image_path(output_, n), ignored);
    }
  }
  // A copy would remove the files when it went away, while the original still needs them.
  StagedCharts(const StagedCharts&) = delete;
  StagedCharts& operator=(const StagedCharts&) = delete;

 private:
  fs::path output_;
  std::size_t count_;
};

}  // namespace

void write_pptx_document(const ReportDocument& document, const std::filesystem::path& output) {
  // Stands before the images are written, so a failure halfway still removes those already on
  // disk. It needs a name: a temporary would be gone at the end of this statement, before write_to
  // has read the files.
  const StagedCharts staged(output, chart_count(document));
  const std::vector<detail::ChartImage> images = detail::write_chart_images(document, output);

  std::vector<std::string> slides;
  {
    // Comes first whatever the report holds, so the deck has at least one slide.
    Slide slide;
    slide.text_box(k_title_box, document.title);
    slide.text_box(k_subtitle_box, document.subtitle);
    slides.push_back(slide.xml());
  }
  // A slide's body: its paragraphs in text boxes and its rows in tables,
  // one below the other down the body box, each as tall as its lines.
  const double line_height = k_body_box.height / static_cast<double>(k_slide_lines);
  for (const auto& section : document.sections) {
    const std::vector<SlideBody> bodies = section_slide_bodies(section);
    bool first = true;
    for (const auto& body : bodies) {
      // A table row counts as content even when its cells are empty; a paragraph needs something
      // besides white space.
      const bool blank = std::all_of(body.begin(), body.end(), [](const BodyEntry& e) {
        return !e.table && text::trim_white_space(e.text).empty();
      });
      // Leaves the section without a slide, its heading included. A blank page among several is
      // kept.
      if (first && bodies.size() == 1 && blank) break;
      Slide slide;
      slide.text_box(k_heading_box, first ? section.heading : section.heading + " (continued)");
      double top = k_body_box.top;
      // Each pass takes the longest run of neighbours that belong together, paragraphs or rows of
      // one table, and draws it as one shape. Entry k itself meets the inner loop's condition, so
      // `end` moves past k and the loop advances.
      for (std::size_t k = 0; k < body.size();) {
        std::size_t end = k;
        std::size_t lines = 0;
        if (!body[k].table) {
          std::string text;
          for (; end < body.size() && !body[end].table; ++end) {
            // Each entry starts a paragraph of its own in the shared box, which matches how its
            // lines are counted.
            if (end > k) text += '\n';
            text += body[end].text;
            lines += lines_of(body[end].text);
          }
          // The last piece of a slide keeps the rest of the box.
          const double height =
              end == body.size() ? k_body_box.top + k_body_box.height - top : line_height * static_cast<double>(lines);
          slide.text_box({k_body_box.left, top, k_body_box.width, height}, text);
        } else {
          const TableBlock* table = body[k].table;
          std::vector<std::pair<const std::vector<std::string>*, bool>> rows;
          for (; end < body.size() && body[end].table == table; ++end) {
            rows.emplace_back(body[end].cells, body[end].header);
            lines += lines_of(body[end].text);
          }
          // The header decides the number of columns; cells beyond it in a longer row are not
          // shown.
          const std::size_t n = std::max<std::size_t>(table->columns.size(), 1);
          slide.table({k_body_box.left, top, k_body_box.width, line_height * static_cast<double>(lines)},
                      detail::slide_table_layout(*table, n, k_body_box.width), rows, line_height);
        }
        // Moves by the same line count that the paging used, so the shapes of a body follow
        // without overlap by that estimate: after 3 lines from the top, 1.3 becomes 2.35 inches.
        top += line_height * static_cast<double>(lines);
        k = end;
      }
      slides.push_back(slide.xml());
      first = false;
    }
  }
  // Slides from this index on hold charts, in the order of `images`. The relationships at the end
  // rely on it.
  const std::size_t first_chart_slide = slides.size();
  for (const auto& image : images) {
    Slide slide;
    slide.text_box(k_heading_box, image.title);
    // The picture is the second relationship of a chart slide, after the layout.
    slide.picture(k_picture_box, "rId2");
    slide.text_box(k_caption_box, image.caption);
    slides.push_back(slide.xml());
  }

  // Each part of the package needs a type here, by its extension or by name. The slides' entries
  // are added in the loop below, where their number is known.
  std::string content_types =
      std::string(k_declaration) +
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Default Extension="png" ContentType="image/png"/>)"
      R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)"
      R"(<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"/>)"
      R"(<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/>)"
      R"(<Override PartName="/ppt/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>)"
      R"(<Override PartName="/ppt/presProps.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presProps+xml"/>)";
  // The order matters: the presentation refers to the master as rId1. The slides are appended
  // after these three and so start at rId4.
  std::vector<std::pair<std::string, std::string>> presentation_rels = {
      {std::string(k_rel) + "slideMaster", "slideMasters/slideMaster1.xml"},
      {std::string(k_rel) + "theme", "theme/theme1.xml"},
      {std::string(k_rel) + "presProps", "presProps.xml"},
  };
  std::string slide_ids;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    content_types += R"(<Override PartName="/ppt/slides/slide)" + n +
                     R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>)";
    presentation_rels.emplace_back(std::string(k_rel) + "slide", "slides/slide" + n + ".xml");
    // Slide ids start at 256, the lowest the format allows. The size of the list is the id of the
    // relationship just added, so this has to come after emplace_back: the first slide gets rId4.
    slide_ids += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rId)" +
                 std::to_string(presentation_rels.size()) + R"("/>)";
  }
  content_types += "</Types>";

  // The slide list sets the order in which slides are shown.
  const std::string presentation =
      std::string(k_declaration) + R"(<p:presentation xmlns:a=")" + k_ns_a + R"(" xmlns:r=")" + k_ns_r +
      R"(" xmlns:p=")" + k_ns_p + R"(" saveSubsetFonts="1">)" +
      R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)" + "<p:sldIdLst>" +
      slide_ids + "</p:sldIdLst>" + R"(<p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>)" +
      "<p:defaultTextStyle>" + text_style("1800", "mn") + "</p:defaultTextStyle></p:presentation>";

  detail::Package package;
  package.add("[Content_Types].xml", std::move(content_types));
  package.add("_rels/.rels", relationships({{std::string(k_rel) + "officeDocument", "ppt/presentation.xml"}}));
  package.add("ppt/presentation.xml", presentation);
  package.add("ppt/_rels/presentation.xml.rels", relationships(presentation_rels));
  package.add("ppt/presProps.xml", std::string(k_declaration) + R"(<p:presentationPr xmlns:a=")" + k_ns_a +
                                       R"(" xmlns:r=")" + k_ns_r + R"(" xmlns:p=")" + k_ns_p + R"("/>)");
  package.add("ppt/slideMasters/slideMaster1.xml", slide_master());
  package.add("ppt/slideMasters/_rels/slideMaster1.xml.rels",
              relationships({{std::string(k_rel) + "slideLayout", "../slideLayouts/slideLayout1.xml"},
                             {std::string(k_rel) + "theme", "../theme/theme1.xml"}}));
  package.add("ppt/slideLayouts/slideLayout1.xml", slide_layout());
  package.add("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
              relationships({{std::string(k_rel) + "slideMaster", "../slideMasters/slideMaster1.xml"}}));
  package.add("ppt/theme/theme1.xml", theme());
  // Put first in the relationships of each slide, which leaves rId2 for the picture on chart
  // slides.
  const std::pair<std::string, std::string> layout_rel{std::string(k_rel) + "slideLayout",
                                                       "../slideLayouts/slideLayout1.xml"};
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    package.add("ppt/slides/slide" + n + ".xml", std::move(slides[i]));
    // A chart slide is the only kind with a second relationship and a media file.
    if (i < first_chart_slide) {
      package.add("ppt/slides/_rels/slide" + n + ".xml.rels", relationships({layout_rel}));
    } else {
      // Files in the package count from 1 and images from 0: with 3 slides before the charts, the
      // slide at index 3 is slide4.xml and shows chart1.png, taken from images[0].
      const std::string media = "chart" + std::to_string(i - first_chart_slide + 1) + ".png";
      package.add("ppt/slides/_rels/slide" + n + ".xml.rels",
                  relationships({layout_rel, {std::string(k_rel) + "image", "../media/" + media}}));
      package.add_file("ppt/media/" + media, images[i - first_chart_slide].path);
    }
  }
  package.write_to(output);
}

}  // namespace qm::reporting
