// Workbooks: Office Open XML (xlsx, xlsm) and OpenDocument (ods) sheets read
// with libzip (zip_parts.hpp), pugixml and expat, and the table of one sheet.
// An xlsx sheet (xlsx_sheet.cpp) and its shared strings are read with expat
// as they unpack: neither the unpacked part nor a tree of it is held, only
// the cells' texts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <map>
#include <stdexcept>
#include <tuple>

#include <pugixml.hpp>

#include "error.hpp"
#include "services/tabular/internal.hpp"
#include "services/tabular/xlsx_sheet.hpp"
#include "services/tabular/xml_stream.hpp"
#include "services/tabular/zip_parts.hpp"
#include "util/text.hpp"

namespace qm::tabular::detail {

namespace {

using tabular::WorkbookCell;

// The elements a part read as a tree may hold (a workbook's list of sheets
// and its links): the parsed tree takes some 60 bytes an element, so a part
// of tiny elements is refused unread. The sheets, shared strings and styles
// are streamed instead.
constexpr std::size_t k_max_xml_elements = 200'000;

// Counting '<' takes in closing tags and comments too, so the count is at or above the number of
// elements: "<a></a>" counts as two. The check runs before the tree is built, because the tree is
// what takes the memory.
pugi::xml_document parse_xml(const std::string& text, const std::string& what) {
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) > k_max_xml_elements)
    throw std::runtime_error(what + " holds more than " + grouped(k_max_xml_elements) + " XML elements (the limit)");
  pugi::xml_document doc;
  // load_buffer copies its input, so the tree stays valid after text is gone. The whitespace
  // option keeps blank text when it is the sole content of an element.
  auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!r) throw std::runtime_error(what + ": " + r.description());
  return doc;
}

// Element names without their namespace prefix.
std::string_view local(const pugi::xml_node& n) {
  std::string_view name = n.name();
  // "x:sheet" gives "sheet" and "sheet" stays as it is. The view points into the tree, so it must
  // not outlive the document.
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
  for (auto c : n.children())
    if (local(c) == name) return c;
  // A null node is a valid answer in pugixml: its children are an empty range and its attributes
  // read as "". Callers can therefore chain child() and attr() without testing for a missing
  // element.
  return {};
}
pugi::xml_attribute attr(const pugi::xml_node& n, std::string_view name) {
  for (auto a : n.attributes()) {
    std::string_view an = a.name();
    auto colon = an.find(':');
    // The first attribute with this local name wins, whatever its prefix, so asking for "id" finds
    // "r:id". "sheetId" is another name and does not match.
    if ((colon == std::string_view::npos ? an : an.substr(colon + 1)) == name) return a;
  }
  return {};
}

// A text cell without characters counts as empty, but a Display or DateTime cell counts as filled
// even when its text is "".
bool is_empty(const WorkbookCell& c) {
  return c.kind == WorkbookCell::Kind::Empty || (c.kind == WorkbookCell::Kind::Text && c.text.empty());
}

// --- xlsx -------------------------------------------------------------------------------------------

bool builtin_date_format(unsigned id) {
  // Consulted for ids that the styles part gives no code of its own; load_shared looks at the
  // custom codes first.
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Whether a number format code shows a date or a time.
bool date_format_code(std::string_view code) {
  // Looks for a date or time letter outside literals and brackets. In 0.0" days" the letters are
  // quoted, so the answer is false; in [Red]yyyy the bracket is jumped over and the first y
  // answers true.
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      quoted = c != '"';
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // These three take the next character as a literal, a width or a fill, so it must not be
      // read as a date letter: "\d0" is a plain number.
      ++i;
    } else if (c == '[') {
      auto close = code.find(']', i);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == ';') {
      return false;  // the first section decides
    } else {
      // Setting this bit turns an ASCII capital into its small letter, so "YYYY" and "yyyy" are
      // treated alike.
      char l = static_cast<char>(c | 0x20);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

// The constructor reads the sheet names and where their parts stand; cells are read when
// read_sheet is called. That method is const but fills and empties the mutable members, so calls
// on one object must not overlap.
class Xlsx final : public Workbook {
 public:
  explicit Xlsx(std::string_view bytes) : zip_(bytes, true) {
    auto wb = zip_.read("xl/workbook.xml");
    if (!wb) throw std::runtime_error("xl/workbook.xml is missing");
    auto doc = parse_xml(*wb, "xl/workbook.xml");
    auto root = doc.document_element();
    if (auto pr = child(root, "workbookPr")) {
      std::string_view v = attr(pr, "date1904").value();
      date1904_ = v == "1" || v == "true";
    }
    // Relationship id to part path. The workbook names a sheet's part by such an id, so the links
    // must be read before the sheets below.
    std::map<std::string, std::string> targets;
    if (auto rels = zip_.read("xl/_rels/workbook.xml.rels")) {
      auto rdoc = parse_xml(*rels, "xl/_rels/workbook.xml.rels");
      for (auto r : rdoc.document_element().children()) {
        std::string target = attr(r, "Target").value();
        // A target with a leading slash counts from the archive's root, another from xl/:
        // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both become
        // "xl/worksheets/sheet1.xml".
        if (target.starts_with("/"))
          target = target.substr(1);
        else
          target = "xl/" + target;
        targets[attr(r, "Id").value()] = target;
      }
    }
    for (auto s : child(root, "sheets").children()) {
      if (local(s) != "sheet") continue;
      names_.emplace_back(attr(s, "name").value());
      // Pushed together with the name so that one index fits both lists. An id without a link gets
      // an empty path here, and opening the workbook goes on.
      paths_.push_back(targets[attr(s, "id").value()]);
    }
  }

  std::vector<std::string> sheet_names() const override { return names_; }

  // The shared texts are handed to the SparseSheet first, so a cell showing a shared string needs
  // just its span and no copy of the text. finish() then turns the cells into a rectangle.
  Sheet read_sheet(std::size_t index) const override {
    load_shared();
    // The shared strings' texts move into the sheet; another sheet loads them again.
    SparseSheet sparse(std::move(shared_text_));
    // Reset before the cells are read: the texts have been moved away, so even if the read throws,
    // the next call has to load them again.
    loaded_ = false;
    if (!read_xlsx_sheet(zip_, paths_.at(index), XlsxBook{shared_, date_styles_, date1904_}, sparse))
      throw std::runtime_error("the sheet's part " + paths_.at(index) + " is missing");
    // These spans point into the text block the sheet now owns and mean nothing for the block
    // loaded next.
    shared_.clear();
    return std::move(sparse).finish(names_.at(index));
  }

 private:
  // The shared strings: sst > si, each the text of its <t> and <r><t>.
  class SharedEvents final : public XmlEvents {
   public:
    SharedEvents(TableRows& texts, std::vector<TableRows::Span>& spans) : texts_(texts), spans_(spans) {}
    void start(std::string_view name, std::size_t depth, const XML_Char**) override {
      // A <t> counts directly under <si> or under its <r>. A phonetic run (<rPh><t>) gets
      // Tag::other, and so does the <t> inside it, which keeps its reading aid out of the string.
      const Tag parent = stack_.empty() ? Tag::other : stack_.back();
      Tag tag = Tag::other;
      if (depth == 1 && name == "si") {
        tag = Tag::item;
        current_.clear();
      } else if (parent == Tag::item && name == "r") {
        tag = Tag::run;
      } else if ((parent == Tag::item || parent == Tag::run) && name == "t") {
        tag = Tag::text;
      }
      // Unknown elements are pushed as well, because end() pops one entry for each closing tag.
      stack_.push_back(tag);
    }
    void end() override {
      const Tag tag = stack_.back();
      stack_.pop_back();
      // Each <si> that ends adds one span, even an empty one, since cells refer to shared strings
      // by position. Skipping one would shift the strings after it.
      if (tag != Tag::item) return;
      if (spans_.size() >= k_max_sheet_cells)
        throw std::runtime_error("xl/sharedStrings.xml holds more than " + grouped(k_max_sheet_cells) +
                                 " strings (the limit)");
      // Every cell that shows one is text: trimmed once here.
      spans_.push_back(current_.empty() ? k_empty_shared : texts_.keep(text::trim_white_space(current_)));
    }
    // expat may hand over one run of text in several pieces, and a string may have several runs,
    // so pieces are appended until the <si> ends.
    void text(std::string_view t) override {
      if (!stack_.empty() && stack_.back() == Tag::text) current_.append(t);
    }

   private:
    enum class Tag : unsigned char { other, item, run, text };
    TableRows& texts_;
    std::vector<TableRows::Span>& spans_;
    std::vector<Tag> stack_;
    std::string current_;
  };

  // The styles: styleSheet > numFmts > numFmt (its id and code) and
  // styleSheet > cellXfs > xf (its number format), in order.
  struct StyleEvents final : XmlEvents {
    // Number format id to whether its code shows a date or time.
    std::map<unsigned, bool> custom;
    // The format id of each cell style, in file order: the position is the style number that cells
    // refer to.
    std::vector<unsigned> xf_formats;
    std::vector<std::string_view> path;  // the open elements' names (static texts)
    static unsigned number(std::string_view v) {
      // A missing or malformed number leaves 0, an id that builtin_date_format does not count as a
      // date.
      unsigned out = 0;
      std::from_chars(v.data(), v.data() + v.size(), out);
      return out;
    }
    static std::string_view attribute(const XML_Char** attrs, std::string_view name) {
      for (std::size_t i = 0; attrs[i]; i += 2)
        if (local_name(attrs[i]) == name) return xml_value(attrs[i + 1]);
      return {};
    }
    void start(std::string_view name, std::size_t depth, const XML_Char** attrs) override {
      // path[1] still holds the latest element at depth 1, which is the parent of this one. The
      // test is needed because <xf> also stands under cellStyleXfs, and those entries would shift
      // the style numbers.
      if (depth == 2 && name == "numFmt" && in(1, "numFmts")) {
        custom[number(attribute(attrs, "numFmtId"))] = date_format_code(attribute(attrs, "formatCode"));
      } else if (depth == 2 && name == "xf" && in(1, "cellXfs")) {
        if (xf_formats.size() >= k_max_sheet_cells)
          throw std::runtime_error("xl/styles.xml holds more than " + grouped(k_max_sheet_cells) +
                                   " cell styles (the limit)");
        xf_formats.push_back(number(attribute(attrs, "numFmtId")));
      }
      // Cutting the path back to the new element's depth drops the elements closed since, which is
      // why end() has nothing to do.
      path.resize(depth);
      // Literals are stored rather than name itself, since the parser's text does not outlast the
      // callback. Names that in() is not asked about become empty views.
      path.push_back(depth == 1 && name == "numFmts"   ? std::string_view("numFmts")
                     : depth == 1 && name == "cellXfs" ? std::string_view("cellXfs")
                                                       : std::string_view());
    }
    bool in(std::size_t depth, std::string_view name) const { return path.size() > depth && path[depth] == name; }
    void end() override {}
    void text(std::string_view) override {}
  };

  // Fills the shared strings for the next sheet, and the date styles once for the whole workbook.
  // The strings go again with each sheet read, while the styles stay.
  void load_shared() const {
    if (loaded_) return;
    loaded_ = true;
    shared_text_ = {};
    shared_.clear();
    SharedEvents shared(shared_text_, shared_);
    // The result is ignored on purpose: a workbook without text cells may have no such part, and
    // the list then stays empty.
    stream_xml(zip_, "xl/sharedStrings.xml", shared);
    if (date_styles_.empty()) {
      StyleEvents styles;
      stream_xml(zip_, "xl/styles.xml", styles);
      // Resolved after the whole part is read, so a style may refer to a format wherever it is
      // defined. A code given in the file wins over the built-in meaning of the same id.
      for (unsigned id : styles.xf_formats) {
        auto it = styles.custom.find(id);
        date_styles_.push_back(it != styles.custom.end() ? it->second : builtin_date_format(id));
      }
    }
  }

  ZipArchive zip_;
  bool date1904_ = false;
  // Parallel lists: names_[i] is the sheet whose part is paths_[i].
  std::vector<std::string> names_, paths_;
  // True while shared_text_ and shared_ belong together and have not been given to a sheet.
  mutable bool loaded_ = false;
  mutable TableRows shared_text_;
  mutable std::vector<TableRows::Span> shared_;
  // By cell style number: whether a number in that style is shown as a date or time.
  mutable std::vector<bool> date_styles_;
};

// --- ods --------------------------------------------------------------------------------------------

[[noreturn]] void refuse_long_cell() {
  throw std::runtime_error("a cell holds more than " + grouped(k_max_cell_chars) + " characters (the limit)");
}

// missing stands in for an absent or empty attribute. Text that is no number, or one too large for
// the type, gives 0, which the callers raise to 1.
unsigned long long attr_number(std::string_view v, unsigned long long missing) {
  if (v.empty()) return missing;
  unsigned long long out = 0;
  std::from_chars(v.data(), v.data() + v.size(), out);
  return out;
}

std::string_view attr_named(const XML_Char** attrs, std::string_view name) {
  // expat passes names and values in turn, ended by a null pointer, hence the step of two.
  for (std::size_t i = 0; attrs[i]; i += 2)
    if (local_name(attrs[i]) == name) return xml_value(attrs[i + 1]);
  return {};
}

// The four characters XML counts as white space. A no-break space is content and makes the answer
// false.
bool is_xml_blank(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// content.xml read as it unpacks: the names of the tables (office:body >
// office:spreadsheet > table:table), or the cells of one of them. Rows may
// stand in row groups; a cell's text is that of its paragraphs (text:p, one
// line each), where "text:s" stands for blanks, "text:tab" a tab and
// "text:line-break" a line break, and text between tags that is only blanks
// counts only when it is all an element holds.
class OdsEvents final : public XmlEvents {
 public:
  // With no sheet, only the names are read.
  OdsEvents(SparseSheet* sheet, std::size_t wanted) : sheet_(sheet), wanted_(wanted) {}
  std::vector<std::string> names;

  void start(std::string_view name, std::size_t depth, const XML_Char** attrs) override {
    const Tag parent = stack_.empty() ? Tag::none : stack_.back().tag;
    // A tag inside a paragraph ends the text run before it. Flushing first keeps the order: in
    // a<text:s text:c="2"/>b the "a" must be in shown_ before the two blanks are added.
    if (parent == Tag::p || parent == Tag::inner) {
      flush(false);
      stack_.back().has_child = true;
    }
    Tag tag = Tag::skip;
    if (depth == 0) {
      tag = Tag::doc;
    } else if (parent == Tag::doc && name == "body") {
      tag = Tag::body;
    } else if (parent == Tag::body && name == "spreadsheet") {
      tag = Tag::spreadsheet;
    } else if (parent == Tag::spreadsheet && name == "table") {
      // Without a sheet the table's tag stays skip, so nothing below it is taken up. With one,
      // tables are counted at this same level, so the number matches the index in names.
      if (!sheet_)
        names.emplace_back(attr_named(attrs, "name"));
      else if (table_++ == wanted_)
        tag = Tag::rows;
    } else if (parent == Tag::rows &&
               (name == "table-row-group" || name == "table-header-rows" || name == "table-rows")) {
      // Groups get the same tag as the table, so rows are found however deep the groups are
      // nested.
      tag = Tag::rows;
    } else if (parent == Tag::rows && name == "table-row") {
      tag = Tag::row;
      // A missing or unreadable count means one row. The upper bound keeps the later sums of
      // positions small.
      repeat_ = std::clamp<unsigned long long>(attr_number(attr_named(attrs, "number-rows-repeated"), 1), 1,
                                               k_max_sheet_rows);
      cells_.clear();
      col_ = 0;
    } else if (parent == Tag::row && (name == "table-cell" || name == "covered-table-cell")) {
      tag = Tag::cell;
      span_ = std::clamp<unsigned long long>(attr_number(attr_named(attrs, "number-columns-repeated"), 1), 1,
                                             k_max_table_columns);
      // Copied into strings: the attribute texts last no longer than this call, and they are
      // needed when the cell ends.
      type_ = attr_named(attrs, "value-type");
      value_ = attr_named(attrs, "value");
      date_ = attr_named(attrs, "date-value");
      boolean_ = attr_named(attrs, "boolean-value");
      shown_.clear();
    } else if (parent == Tag::cell && name == "p") {
      tag = Tag::p;
      // The break comes before the next paragraph, not after the last, so no line break trails.
      // Paragraphs "a", "" and "b" give "a", an empty line and "b"; empty paragraphs before the
      // first text add nothing.
      if (!shown_.empty()) shown_ += '\n';
    } else if (parent == Tag::p || parent == Tag::inner) {
      if (name == "s") {
        auto blanks = static_cast<std::size_t>(std::max<unsigned long long>(1, attr_number(attr_named(attrs, "c"), 1)));
        // Tested before the blanks are appended, so a huge count is refused without taking memory.
        // The inner min keeps the subtraction from going below zero.
        if (blanks > k_max_cell_chars - std::min(shown_.size(), k_max_cell_chars)) refuse_long_cell();
        shown_.append(blanks, ' ');
      } else if (name == "tab") {
        shown_ += '\t';
      } else if (name == "line-break") {
        shown_ += '\n';
      } else {
        tag = Tag::inner;
      }
      if (shown_.size() > k_max_cell_chars) refuse_long_cell();
    }
    // One entry for each element, known or not, so that end() stays in step. Blanks, tabs and
    // breaks are pushed as skip, and text inside them is ignored.
    stack_.push_back({tag, false});
  }

  void end() override {
    const Entry top = stack_.back();
    // An element with a child has been split into runs, so its blank runs are mere layout: <p>
    // <span>a</span> </p> gives "a", while <span> </span> keeps its blank.
    if (top.tag == Tag::p || top.tag == Tag::inner) flush(!top.has_child);
    stack_.pop_back();
    if (top.tag == Tag::cell)
      end_cell();
    else if (top.tag == Tag::row)
      end_row();
  }

  void text(std::string_view t) override {
    // Text outside a paragraph, such as the indentation between cells, is not content.
    if (stack_.empty() || (stack_.back().tag != Tag::p && stack_.back().tag != Tag::inner)) return;
    // Gathered rather than added to shown_ at once: whether a run is blank can be told when it is
    // complete.
    pending_.append(t);
    if (pending_.size() > k_max_cell_chars) refuse_long_cell();
  }

 private:
  enum class Tag : unsigned char { none, doc, body, spreadsheet, rows, row, cell, p, inner, skip };
  struct Entry {
    Tag tag;
    bool has_child;
  };

  // The text read since the last tag; blanks alone only when they are all
  // their element holds.
  void flush(bool alone) {
    if (pending_.empty()) return;
    if (alone || !is_xml_blank(pending_)) shown_ += pending_;
    pending_.clear();
    if (shown_.size() > k_max_cell_chars) refuse_long_cell();
  }

  // Builds the value from the typed attributes where they can be read and falls back to the text
  // shown. The kind matters later: SparseSheet::keep trims Text but leaves Display as it is.
  WorkbookCell cell() const {
    WorkbookCell out;
    const std::string_view type = type_;
    if (type == "float" || type == "percentage" || type == "currency") {
      // The value attribute is written with a decimal point whatever the document's language, so
      // the mark is fixed here and not guessed.
      auto v = parse_cell_number(value_, DecimalMark::point);
      if (v) {
        out.kind = WorkbookCell::Kind::Float;
        out.number = *v;
      } else {
        out.kind = WorkbookCell::Kind::Display;
        out.text = shown_;
      }
    } else if (type == "date") {
      out.kind = WorkbookCell::Kind::DateTime;
      out.text = date_;
      out.when = parse_cell_timestamp(out.text);
      // A date that cannot be parsed shows the cell's own text; workbook_cell_text returns text
      // when there is no timestamp.
      if (!out.when) out.text = shown_;
    } else if (type == "boolean") {
      out.kind = WorkbookCell::Kind::Bool;
      out.boolean = boolean_ == "true";
    } else if (!type.empty() || !shown_.empty()) {
      // A time keeps the form the sheet shows. A cell without a type still counts as text if a
      // paragraph gave it some.
      out.kind = type == "time" ? WorkbookCell::Kind::Display : WorkbookCell::Kind::Text;
      out.text = shown_;
    }
    return out;
  }

  void end_cell() {
    const WorkbookCell value = cell();
    if (!is_empty(value)) {
      // Empty runs pad rows to the sheet's edge; a filled one past it is refused.
      if (col_ + span_ > k_max_table_columns) sheet_->put(row_, k_max_table_columns, value);
      // Checked for the whole run before the text is stored and the list grows, so a large repeat
      // count fails early.
      sheet_->reserve_cells(cells_.size() + span_);
      // The text is kept once for every cell of the run.
      const TableRows::Span kept = *sheet_->keep(value);
      for (std::size_t k = 0; k < span_; ++k) cells_.emplace_back(col_ + k, kept);
    }
    // Moves on for empty cells too. Holding the position at the limit lets any number of padding
    // runs follow without the sum growing.
    col_ = std::min(col_ + span_, k_max_table_columns);
  }

  void end_row() {
    // Rows repeated without content only move the position.
    if (!cells_.empty()) {
      // The bound on repeat_ keeps the product from overflowing without letting too much through:
      // one cell times k_max_sheet_cells + 1 is already refused. Three cells repeated 1000 times
      // ask for 3000.
      sheet_->reserve_cells(cells_.size() * std::min(repeat_, k_max_sheet_cells + 1));
      // Row by row and left to right, the order SparseSheet::place can take without leaving its
      // compact form. The copies share the stored texts.
      for (std::size_t k = 0; k < repeat_; ++k)
        for (const auto& [col, kept] : cells_) sheet_->put_kept(row_ + k, col, kept);
    }
    row_ = std::min(row_ + repeat_, k_max_sheet_rows);
  }

  SparseSheet* sheet_;
  std::size_t wanted_, table_ = 0;
  std::vector<Entry> stack_;
  std::size_t row_ = 0, repeat_ = 1, col_ = 0, span_ = 1;
  // The filled cells of the open row, as column and stored text; they are placed when the row ends
  // and its repeat count is applied.
  std::vector<std::pair<std::size_t, TableRows::Span>> cells_;
  // pending_ is the text since the last tag, shown_ the cell's text put together so far.
  std::string type_, value_, date_, boolean_, shown_, pending_;
};

class Ods final : public Workbook {
 public:
  explicit Ods(std::string_view bytes) : zip_(bytes, true) {
    // A first pass over content.xml collects just the names; read_sheet streams the part again for
    // the cells.
    OdsEvents names(nullptr, 0);
    if (!stream_xml(zip_, "content.xml", names)) throw std::runtime_error("content.xml is missing");
    names_ = std::move(names.names);
  }

  std::vector<std::string> sheet_names() const override { return names_; }

  Sheet read_sheet(std::size_t index) const override {
    SparseSheet sparse;
    OdsEvents cells(&sparse, index);
    stream_xml(zip_, "content.xml", cells);
    return std::move(sparse).finish(names_.at(index));
  }

 private:
  ZipArchive zip_;
  std::vector<std::string> names_;
};

}  // namespace

void SparseSheet::expect(std::size_t cells, std::size_t text_bytes) {
  // The count is a hint for reserving memory, so it is cut to the limit; reserve_cells still
  // checks the cells that really come.
  cells = std::min(cells, k_max_sheet_cells);
  expected_cells_ = cells;
  if (in_order_) {
    // The text size asked for is a total, so what texts_ already holds, such as a workbook's
    // shared strings, is added.
    texts_.reserve(0, cells, texts_.text_size() + text_bytes);
  } else {
    entries_.reserve(cells);
    texts_.reserve(0, 0, texts_.text_size() + text_bytes);
  }
}

// Checks the limit and reserves no memory. The first comparison keeps a very large count from
// wrapping the sum in the second.
void SparseSheet::reserve_cells(std::size_t count) const {
  if (count > k_max_sheet_cells || cells() + count > k_max_sheet_cells)
    throw std::runtime_error("the sheet holds more than " + grouped(k_max_sheet_cells) + " cells (the limit)");
}

namespace {

// Row and column count from 0. The check has to come before place(), which narrows both to 32
// bits.
void check_place(std::size_t row, std::size_t col) {
  if (col >= k_max_table_columns)
    throw std::runtime_error("a cell lies past column XFD (the limit of " + grouped(k_max_table_columns) + " columns)");
  if (row >= k_max_sheet_rows)
    throw std::runtime_error("a cell lies past row " + grouped(k_max_sheet_rows) + " (the limit)");
}

}  // namespace

// Stores the text without placing it, so that one span can serve many cells. Only an empty cell
// gives nullopt, which is why callers that have ruled that out dereference the result directly.
std::optional<TableRows::Span> SparseSheet::keep(const WorkbookCell& cell) {
  if (is_empty(cell)) return std::nullopt;
  std::string shown = workbook_cell_text(cell);
  return texts_.keep(cell.kind == WorkbookCell::Kind::Text ? text::trim_white_space(shown) : std::string_view(shown));
}

void SparseSheet::put(std::size_t row, std::size_t col, const WorkbookCell& cell) {
  if (is_empty(cell)) return;
  check_place(row, col);
  reserve_cells(1);
  place(row, col, *keep(cell));
}

// Stores the text as given: unlike put(), it neither trims nor passes over an empty text, which
// takes a cell of its own.
void SparseSheet::put_text(std::size_t row, std::size_t col, std::string_view text) {
  check_place(row, col);
  reserve_cells(1);
  place(row, col, texts_.keep(text));
}

// The span must come from this sheet's own texts_, as it is just an offset and a size in that
// block.
void SparseSheet::put_kept(std::size_t row, std::size_t col, TableRows::Span text) {
  check_place(row, col);
  reserve_cells(1);
  place(row, col, text);
}

// Cells that arrive in order, without gaps in a row, go straight into texts_ as rows. The first
// that breaks this moves everything to entries_, where it stays until finish() sorts it.
void SparseSheet::place(std::size_t row, std::size_t col, TableRows::Span text) {
  const auto r = static_cast<std::uint32_t>(row), c = static_cast<std::uint32_t>(col);
  if (in_order_) {
    if (in_order_cells_ == 0) {
      first_row_ = row_ = r;
      row_open_ = true;
      first_cols_.push_back(c);
    } else if (r > row_) {
      // Closes the open row; rows between without a cell stay empty.
      for (; row_ < r; ++row_) {
        texts_.end_row();
        first_cols_.push_back(c);
      }
    } else if (r < row_ || c != last_col_ + 1) {
      // Out of order, the same place again, or a gap in the row.
      to_entries();
    }
  }
  // Tested again because to_entries() above may just have switched the form; this cell then
  // belongs in entries_.
  if (in_order_) {
    texts_.add_span(text);
    last_col_ = c;
    ++in_order_cells_;
    return;
  }
  entries_.push_back({r, c, text});
}

void SparseSheet::to_entries() {
  // The open row must be closed first, or its cells would not be among the rows walked below.
  if (row_open_) texts_.end_row();
  std::vector<Entry> entries;
  entries.reserve(std::max(expected_cells_, in_order_cells_ + 1));
  // Runs on over the rows, because span_of counts cells from the start of the table and not of the
  // row.
  std::size_t cell = 0;
  for (std::size_t r = 0; r < texts_.size(); ++r) {
    const std::size_t n = texts_[r].size();
    for (std::size_t k = 0; k < n; ++k, ++cell)
      entries.push_back({first_row_ + static_cast<std::uint32_t>(r), first_cols_[r] + static_cast<std::uint32_t>(k),
                         texts_.span_of(cell)});
  }
  // Drops the rows while their text stays in use: the entries hold spans into it, and finish()
  // builds new rows over the same block.
  texts_.filter_rows([](std::size_t, const TableRows::Row&) { return false; });
  entries_ = std::move(entries);
  first_cols_ = {};
  in_order_cells_ = 0;
  in_order_ = row_open_ = false;
}

// Consumes the sheet. Rows that already form a full rectangle are moved out as they are; others
// are sorted, freed of duplicates and padded with empty cells. Rows without cells stay in place,
// with a filled count of 0.
Sheet SparseSheet::finish(std::string name) && {
  Sheet out;
  out.name = std::move(name);
  if (in_order_) {
    if (in_order_cells_ == 0) return out;
    texts_.end_row();
    std::uint32_t c0 = UINT32_MAX, c1 = 0;
    std::size_t filled_rows = 0;
    out.filled.reserve(texts_.size());
    for (std::size_t r = 0; r < texts_.size(); ++r) {
      const std::size_t n = texts_[r].size();
      out.filled.push_back(static_cast<std::uint32_t>(n));
      if (n == 0) continue;
      ++filled_rows;
      c0 = std::min(c0, first_cols_[r]);
      c1 = std::max(c1, first_cols_[r] + static_cast<std::uint32_t>(n - 1));
    }
    // A row is as wide as the rectangle when its cells (which have no gap)
    // run from its first column to its last.
    bool full = true;
    // With rows at columns 1 to 3, c0 is 1 and the width 3. A row that holds just column 2 starts
    // elsewhere and is shorter, so the sheet has to be laid out again.
    for (std::size_t r = 0; r < texts_.size() && full; ++r) {
      const std::size_t n = texts_[r].size();
      full = n == 0 || (first_cols_[r] == c0 && n == c1 - c0 + 1);
    }
    const std::size_t width = c1 - c0 + 1;
    // Dividing instead of multiplying avoids overflow. Empty rows are left out, as they get no
    // padding.
    if (filled_rows > k_max_sheet_cells / width)
      throw std::runtime_error("the sheet's used area holds more than " + grouped(k_max_sheet_cells) +
                               " cells (the limit)");
    if (full) {
      first_cols_ = {};
      out.rows = std::move(texts_);
      return out;
    }
    // Rows with gaps or narrower than the rectangle are laid out again.
    out.filled.clear();
    // The last row was ended above; without this to_entries() would end it a second time and add
    // an empty row.
    row_open_ = false;
    to_entries();
  }
  if (entries_.empty()) return out;
  auto before = [](const Entry& a, const Entry& b) { return std::tie(a.row, a.col) < std::tie(b.row, b.col); };
  // Sheets list their cells in order; a stable sort keeps a later cell at
  // the same place after the earlier one.
  if (!std::is_sorted(entries_.begin(), entries_.end(), before))
    std::stable_sort(entries_.begin(), entries_.end(), before);
  // One cell a place: the last one given.
  std::size_t kept = 0;
  // Equal places are neighbours after the sort, so comparing with the last kept entry is enough.
  // Given "a" and then "b" for one place, "b" replaces "a". kept does not pass i, so no unread
  // entry is overwritten.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (kept > 0 && entries_[kept - 1].row == entries_[i].row && entries_[kept - 1].col == entries_[i].col)
      entries_[kept - 1] = entries_[i];
    else
      entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
  std::uint32_t c0 = UINT32_MAX, c1 = 0;
  std::size_t filled_rows = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    c0 = std::min(c0, entries_[i].col);
    c1 = std::max(c1, entries_[i].col);
    // Counts a row where the row number changes, which relies on the order made above.
    filled_rows += i == 0 || entries_[i].row != entries_[i - 1].row;
  }
  const std::size_t width = c1 - c0 + 1;
  if (filled_rows > k_max_sheet_cells / width)
    throw std::runtime_error("the sheet's used area holds more than " + grouped(k_max_sheet_cells) +
                             " cells (the limit)");
  // Takes in the empty rows between the first and the last filled one; rows above the first are
  // not part of the result.
  const std::size_t r0 = entries_.front().row, rows = entries_.back().row - r0 + 1;
  texts_.reserve(rows, filled_rows * width, 0);
  out.filled.reserve(rows);
  std::size_t e = 0;
  for (std::size_t r = r0; r < r0 + rows; ++r) {
    std::uint32_t n = 0;
    if (e < entries_.size() && entries_[e].row == r) {
      // With c0 = 1 and c1 = 4, a row holding columns 2 and 4 becomes empty, text, empty, text,
      // and n is 2: padding is not counted as filled.
      std::size_t col = c0;
      for (; e < entries_.size() && entries_[e].row == r; ++e, ++n) {
        for (; col < entries_[e].col; ++col) texts_.add_span({});
        texts_.add_span(entries_[e].text);
        ++col;
      }
      for (; col <= c1; ++col) texts_.add_span({});
    }
    texts_.end_row();
    out.filled.push_back(n);
  }
  entries_ = {};
  out.rows = std::move(texts_);
  return out;
}

// out must have room for 512 characters; the largest double takes 309 digits in fixed form. The
// view points into out or at a literal, so it must be used while the buffer lives.
std::string_view float_chars(double v, char* out) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char* end = out + 512;
  // Whole numbers below 1e15 fit a long long and are written without a fraction: 3.0 gives "3" and
  // -0.0 gives "0". Others take the shortest digits that read back the same, without an exponent.
  auto [p, ec] = std::fabs(v) < 1e15 && v == std::trunc(v) ? std::to_chars(out, end, static_cast<long long>(v))
                                                           : std::to_chars(out, end, v, std::chars_format::fixed);
  return std::string_view(out, static_cast<std::size_t>(p - out));
}

CellTimestamp excel_serial_time(double serial, bool date1904) {
  using namespace std::chrono;
  // Excel counts a 29 February 1900 that did not exist, so starting from 30 December 1899 gives
  // the right date from serial 61 (1 March 1900) on. 45292.5 is noon on 1 January 2024.
  const sys_days epoch = date1904 ? sys_days(year(1904) / January / 1) : sys_days(year(1899) / December / 30);
  // To the millisecond, as Excel keeps it.
  auto ms = static_cast<long long>(std::llround(serial * 86400000.0));
  // Summed in milliseconds: the offset from 1899 alone can pass what a
  // nanosecond count holds while the date itself does not.
  return std::chrono::time_point_cast<nanoseconds>(sys_time<milliseconds>(epoch) + milliseconds(ms));
}

WorkbookKind sniff_workbook(std::string_view bytes) {
  // The signature of the compound file container that old .xls workbooks use.
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return WorkbookKind::xls;
  if (!bytes.starts_with("PK\x03\x04")) return WorkbookKind::none;
  // The names of the archive's parts stand in its local headers.
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 4096));
  // An OpenDocument file begins with an uncompressed "mimetype" entry, so its name and content
  // stand side by side near the start.
  if (head.find("mimetypeapplication/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos)
    return WorkbookKind::zip_ods;
  // The more telling names are looked for first; content.xml comes last, as a fallback for an
  // OpenDocument sheet without the leading mimetype entry.
  if (bytes.find("xl/workbook.bin") != std::string_view::npos) return WorkbookKind::zip_xlsb;
  if (bytes.find("xl/workbook.xml") != std::string_view::npos) return WorkbookKind::zip_xlsx;
  if (bytes.find("content.xml") != std::string_view::npos) return WorkbookKind::zip_ods;
  return WorkbookKind::none;
}

std::unique_ptr<Workbook> open_xlsx(std::string_view bytes) { return std::make_unique<Xlsx>(bytes); }
std::unique_ptr<Workbook> open_ods(std::string_view bytes) { return std::make_unique<Ods>(bytes); }

// Opens the book by its content, picks the sheet, finds the header row, bounds the text shown and
// then cuts the sheet down to the rows below the header. Failures in opening or reading become bad
// requests with the cause in the message.
ParsedTable read_workbook_table(std::string_view bytes, const ParseOptions& options) {
  std::unique_ptr<Workbook> book;
  try {
    switch (sniff_workbook(bytes)) {
      case WorkbookKind::xls:
        book = open_xls(bytes);
        break;
      case WorkbookKind::zip_xlsx:
        book = open_xlsx(bytes);
        break;
      case WorkbookKind::zip_ods:
        book = open_ods(bytes);
        break;
      case WorkbookKind::zip_xlsb:
        throw ApiError::bad_request("Excel binary workbooks (.xlsb) cannot be read. Save the sheet as .xlsx or CSV.");
      case WorkbookKind::none:
        throw std::runtime_error("Cannot detect file format");
    }
  } catch (const std::runtime_error& e) {
    throw ApiError::bad_request(std::string("Could not read Excel file: ") + e.what());
  }
  ParsedTable out;
  out.encoding = "utf-8";
  out.sheet_names = book->sheet_names();
  if (out.sheet_names->empty()) throw ApiError::bad_request("Excel workbook has no sheets");
  std::size_t index = 0;
  if (options.sheet_name) {
    // An unknown name falls back to the first sheet; active_sheet tells the caller which one was
    // read. Of two equal names the first is taken.
    auto it = std::find(out.sheet_names->begin(), out.sheet_names->end(), *options.sheet_name);
    if (it != out.sheet_names->end()) index = static_cast<std::size_t>(it - out.sheet_names->begin());
  }
  out.active_sheet = (*out.sheet_names)[index];
  Sheet sheet;
  try {
    sheet = book->read_sheet(index);
  } catch (const std::exception& e) {
    throw ApiError::bad_request("Could not read sheet " + *out.active_sheet + ": " + e.what());
  }
  // A skiprows given by the caller fixes the header row, and no search is made. Past the end it is
  // cut to the row count, which leads to the early return below.
  std::size_t at = std::min<std::size_t>(options.skiprows, sheet.rows.size());
  if (options.skiprows == 0 && !sheet.rows.empty()) {
    // The header: the first row holding at least the table's width less one
    // non-empty cells, over the first 100 non-empty rows.
    std::vector<std::size_t> rows, counts;
    for (std::size_t r = 0; r < sheet.rows.size() && counts.size() < 100; ++r) {
      if (sheet.filled[r] == 0) continue;
      rows.push_back(r);
      counts.push_back(sheet.filled[r]);
    }
    std::size_t mode = table_width(counts);
    // For a width of 5 and rows with 1, 5 and 5 filled cells, the title row fails (1 + 1 < 5) and
    // the second becomes the header. A header with 4 cells would pass too, so one unnamed column
    // does no harm.
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (counts[i] + 1 >= mode) {
        at = rows[i];
        break;
      }
    if (at > 0) out.warnings.push_back(skipped_lines_warning(at));
  }
  // An empty sheet or too large a skip gives a table with its sheet names but no headers or rows.
  if (at >= sheet.rows.size()) return out;
  // Cells that share one stored text each show it in full to the readers of
  // the table (a preview, an import, a message): the texts as they are seen
  // are bounded, not only the stored ones.
  std::size_t seen = 0;
  for (std::size_t r = at; r < sheet.rows.size(); ++r) {
    const TableRows::Row row = sheet.rows[r];
    // Here seen holds the header's text alone, so the header gets its own check before the rows
    // add to the sum.
    if (r == at) {
      for (std::string_view c : row) seen += c.size();
      refuse_long_header(seen);
      continue;
    }
    for (std::string_view c : row) seen += c.size();
    if (seen > k_max_table_text)
      throw ApiError::bad_request("The sheet " + shown_name(*out.active_sheet) + " shows more than " +
                                  grouped(k_max_table_text / (1024 * 1024)) +
                                  " MB of text in its cells (the limit), counting each cell that repeats a text. "
                                  "Save the part of the sheet you need as CSV and import that.");
  }
  // Must come before the filter, which removes the header row along with those above it.
  out.headers = name_headers(sheet.rows[at].strings());
  // The rows below the header that show some text, in place.
  sheet.rows.filter_rows([&](std::size_t r, const TableRows::Row& row) {
    // r is the row's number in the sheet before filtering, so it can be compared with at.
    return r > at && std::any_of(row.begin(), row.end(), [](std::string_view c) { return !c.empty(); });
  });
  out.rows = std::move(sheet.rows);
  return out;
}

}  // namespace qm::tabular::detail

namespace qm::tabular {

// --- a cell's text --------------------------------------------------------------------------------

std::string workbook_cell_text(const WorkbookCell& cell) {
  using K = WorkbookCell::Kind;
  switch (cell.kind) {
    case K::Empty:
      return {};
    case K::Integer:
      return std::to_string(cell.integer);
    case K::Float: {
      // The size float_chars requires; the text is copied into a string before the buffer goes.
      char buf[512];
      return std::string(detail::float_chars(cell.number, buf));
    }
    case K::Text:
    case K::Display:
      return cell.text;
    case K::Bool:
      return cell.boolean ? "true" : "false";
    case K::DateTime:
      // Without a timestamp the text stands in, as for an OpenDocument date that could not be
      // parsed.
      return cell.when ? format_timestamp(*cell.when) : cell.text;
  }
  return {};
}

}  // namespace qm::tabular
