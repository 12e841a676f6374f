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

// The elements a part may hold before it is parsed: the parsed tree takes
// some 60 bytes an element, so a part of tiny elements is refused unread.
constexpr std::size_t k_max_xml_elements = 24'000'000;

pugi::xml_document parse_xml(const std::string& text, const std::string& what) {
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) > k_max_xml_elements)
    throw std::runtime_error(what + " holds more than " + grouped(k_max_xml_elements) + " XML elements (the limit)");
  pugi::xml_document doc;
  auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!r) throw std::runtime_error(what + ": " + r.description());
  return doc;
}

// Element names without their namespace prefix.
std::string_view local(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
  for (auto c : n.children())
    if (local(c) == name) return c;
  return {};
}
pugi::xml_attribute attr(const pugi::xml_node& n, std::string_view name) {
  for (auto a : n.attributes()) {
    std::string_view an = a.name();
    auto colon = an.find(':');
    if ((colon == std::string_view::npos ? an : an.substr(colon + 1)) == name) return a;
  }
  return {};
}

bool is_empty(const WorkbookCell& c) {
  return c.kind == WorkbookCell::Kind::Empty || (c.kind == WorkbookCell::Kind::Text && c.text.empty());
}

// --- xlsx -------------------------------------------------------------------------------------------

bool builtin_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Whether a number format code shows a date or a time.
bool date_format_code(std::string_view code) {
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
      ++i;
    } else if (c == '[') {
      auto close = code.find(']', i);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == ';') {
      return false;  // the first section decides
    } else {
      char l = static_cast<char>(c | 0x20);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

class Xlsx final : public Workbook {
 public:
  explicit Xlsx(std::string_view bytes) : zip_(bytes) {
    auto wb = zip_.read("xl/workbook.xml");
    if (!wb) throw std::runtime_error("xl/workbook.xml is missing");
    auto doc = parse_xml(*wb, "xl/workbook.xml");
    auto root = doc.document_element();
    if (auto pr = child(root, "workbookPr")) {
      std::string_view v = attr(pr, "date1904").value();
      date1904_ = v == "1" || v == "true";
    }
    std::map<std::string, std::string> targets;
    if (auto rels = zip_.read("xl/_rels/workbook.xml.rels")) {
      auto rdoc = parse_xml(*rels, "xl/_rels/workbook.xml.rels");
      for (auto r : rdoc.document_element().children()) {
        std::string target = attr(r, "Target").value();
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
      paths_.push_back(targets[attr(s, "id").value()]);
    }
  }

  std::vector<std::string> sheet_names() const override { return names_; }

  Sheet read_sheet(std::size_t index) const override {
    load_shared();
    // The shared strings' texts move into the sheet; another sheet loads them again.
    SparseSheet sparse(std::move(shared_text_));
    loaded_ = false;
    if (!read_xlsx_sheet(zip_, paths_.at(index), XlsxBook{shared_, date_styles_, date1904_}, sparse))
      throw std::runtime_error("the sheet's part " + paths_.at(index) + " is missing");
    shared_.clear();
    return std::move(sparse).finish(names_.at(index));
  }

 private:
  // The shared strings: sst > si, each the text of its <t> and <r><t>.
  class SharedEvents final : public XmlEvents {
   public:
    SharedEvents(TableRows& texts, std::vector<TableRows::Span>& spans) : texts_(texts), spans_(spans) {}
    void start(std::string_view name, std::size_t depth, const XML_Char**) override {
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
      stack_.push_back(tag);
    }
    void end() override {
      const Tag tag = stack_.back();
      stack_.pop_back();
      if (tag != Tag::item) return;
      if (spans_.size() >= k_max_sheet_cells)
        throw std::runtime_error("xl/sharedStrings.xml holds more than " + grouped(k_max_sheet_cells) +
                                 " strings (the limit)");
      // Every cell that shows one is text: trimmed once here.
      spans_.push_back(current_.empty() ? k_empty_shared : texts_.keep(text::trim_white_space(current_)));
    }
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

  void load_shared() const {
    if (loaded_) return;
    loaded_ = true;
    shared_text_ = {};
    shared_.clear();
    SharedEvents shared(shared_text_, shared_);
    stream_xml(zip_, "xl/sharedStrings.xml", shared);
    if (date_styles_.empty()) {
      if (auto styles = zip_.read("xl/styles.xml")) {
        auto doc = parse_xml(*styles, "xl/styles.xml");
        auto root = doc.document_element();
        std::map<unsigned, bool> custom;
        for (auto f : child(root, "numFmts").children())
          custom[attr(f, "numFmtId").as_uint()] = date_format_code(attr(f, "formatCode").value());
        for (auto xf : child(root, "cellXfs").children()) {
          unsigned id = attr(xf, "numFmtId").as_uint();
          auto it = custom.find(id);
          date_styles_.push_back(it != custom.end() ? it->second : builtin_date_format(id));
        }
      }
    }
  }

  ZipArchive zip_;
  bool date1904_ = false;
  std::vector<std::string> names_, paths_;
  mutable bool loaded_ = false;
  mutable TableRows shared_text_;
  mutable std::vector<TableRows::Span> shared_;
  mutable std::vector<bool> date_styles_;
};

// --- ods --------------------------------------------------------------------------------------------

[[noreturn]] void refuse_long_cell() {
  throw std::runtime_error("a cell holds more than " + grouped(k_max_cell_chars) + " characters (the limit)");
}

// The text of a cell's paragraphs: "text:s" stands for blanks, "text:tab" a tab.
void paragraph_text(const pugi::xml_node& n, std::string& out) {
  for (auto c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
    } else if (local(c) == "s") {
      auto blanks = static_cast<std::size_t>(std::max(1u, attr(c, "c").as_uint(1)));
      if (blanks > k_max_cell_chars - std::min(out.size(), k_max_cell_chars)) refuse_long_cell();
      out.append(blanks, ' ');
    } else if (local(c) == "tab") {
      out += '\t';
    } else if (local(c) == "line-break") {
      out += '\n';
    } else {
      paragraph_text(c, out);
    }
    if (out.size() > k_max_cell_chars) refuse_long_cell();
  }
}

class Ods final : public Workbook {
 public:
  explicit Ods(std::string_view bytes) {
    ZipArchive zip(bytes);
    auto content = zip.read("content.xml");
    if (!content) throw std::runtime_error("content.xml is missing");
    doc_ = parse_xml(*content, "content.xml");
    auto body = child(child(doc_.document_element(), "body"), "spreadsheet");
    for (auto t : body.children())
      if (local(t) == "table") tables_.push_back(t);
  }

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> out;
    for (auto t : tables_) out.emplace_back(attr(t, "name").value());
    return out;
  }

  Sheet read_sheet(std::size_t index) const override {
    SparseSheet sparse;
    std::size_t r = 0;
    auto read_rows = [&](const pugi::xml_node& parent, auto& self) -> void {
      for (auto row : parent.children()) {
        std::string_view name = local(row);
        if (name == "table-row-group" || name == "table-header-rows" || name == "table-rows") {
          self(row, self);
          continue;
        }
        if (name != "table-row") continue;
        std::size_t repeat = std::clamp<unsigned long long>(attr(row, "number-rows-repeated").as_ullong(1), 1,
                                                            k_max_sheet_rows);
        std::vector<std::pair<std::size_t, TableRows::Span>> cells;
        std::size_t c = 0;
        for (auto cell : row.children()) {
          std::string_view cn = local(cell);
          if (cn != "table-cell" && cn != "covered-table-cell") continue;
          std::size_t span = std::clamp<unsigned long long>(attr(cell, "number-columns-repeated").as_ullong(1), 1,
                                                            k_max_table_columns);
          WorkbookCell value = read_cell(cell);
          if (!is_empty(value)) {
            // Empty runs pad rows to the sheet's edge; a filled one past it is refused.
            if (c + span > k_max_table_columns) sparse.put(r, k_max_table_columns, value);
            sparse.reserve_cells(cells.size() + span);
            // The text is kept once for every cell of the run.
            const TableRows::Span kept = *sparse.keep(value);
            for (std::size_t k = 0; k < span; ++k) cells.emplace_back(c + k, kept);
          }
          c = std::min(c + span, k_max_table_columns);
        }
        // Rows repeated without content only move the position.
        if (!cells.empty()) {
          sparse.reserve_cells(cells.size() * std::min(repeat, k_max_sheet_cells + 1));
          for (std::size_t k = 0; k < repeat; ++k)
            for (const auto& [col, kept] : cells) sparse.put_kept(r + k, col, kept);
        }
        r = std::min(r + repeat, k_max_sheet_rows);
      }
    };
    read_rows(tables_.at(index), read_rows);
    return std::move(sparse).finish(sheet_names().at(index));
  }

 private:
  static WorkbookCell read_cell(const pugi::xml_node& cell) {
    WorkbookCell out;
    std::string_view type = attr(cell, "value-type").value();
    std::string shown;
    for (auto p : cell.children())
      if (local(p) == "p") {
        if (!shown.empty()) shown += '\n';
        paragraph_text(p, shown);
      }
    if (type == "float" || type == "percentage" || type == "currency") {
      auto v = parse_cell_number(attr(cell, "value").value(), DecimalMark::point);
      if (v) {
        out.kind = WorkbookCell::Kind::Float;
        out.number = *v;
      } else {
        out.kind = WorkbookCell::Kind::Display;
        out.text = shown;
      }
    } else if (type == "date") {
      out.kind = WorkbookCell::Kind::DateTime;
      out.text = attr(cell, "date-value").value();
      out.when = parse_cell_timestamp(out.text);
      if (!out.when) out.text = shown;
    } else if (type == "boolean") {
      out.kind = WorkbookCell::Kind::Bool;
      out.boolean = std::string_view(attr(cell, "boolean-value").value()) == "true";
    } else if (!type.empty() || !shown.empty()) {
      out.kind = type == "time" ? WorkbookCell::Kind::Display : WorkbookCell::Kind::Text;
      out.text = shown;
    }
    return out;
  }

  pugi::xml_document doc_;
  std::vector<pugi::xml_node> tables_;
};

}  // namespace

void SparseSheet::expect(std::size_t cells, std::size_t text_bytes) {
  cells = std::min(cells, k_max_sheet_cells);
  expected_cells_ = cells;
  if (in_order_) {
    texts_.reserve(0, cells, texts_.text_size() + text_bytes);
  } else {
    entries_.reserve(cells);
    texts_.reserve(0, 0, texts_.text_size() + text_bytes);
  }
}

void SparseSheet::reserve_cells(std::size_t count) const {
  if (count > k_max_sheet_cells || cells() + count > k_max_sheet_cells)
    throw std::runtime_error("the sheet holds more than " + grouped(k_max_sheet_cells) + " cells (the limit)");
}

namespace {

void check_place(std::size_t row, std::size_t col) {
  if (col >= k_max_table_columns)
    throw std::runtime_error("a cell lies past column XFD (the limit of " + grouped(k_max_table_columns) +
                             " columns)");
  if (row >= k_max_sheet_rows)
    throw std::runtime_error("a cell lies past row " + grouped(k_max_sheet_rows) + " (the limit)");
}

}  // namespace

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

void SparseSheet::put_text(std::size_t row, std::size_t col, std::string_view text) {
  check_place(row, col);
  reserve_cells(1);
  place(row, col, texts_.keep(text));
}

void SparseSheet::put_kept(std::size_t row, std::size_t col, TableRows::Span text) {
  check_place(row, col);
  reserve_cells(1);
  place(row, col, text);
}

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
  if (in_order_) {
    texts_.add_span(text);
    last_col_ = c;
    ++in_order_cells_;
    return;
  }
  entries_.push_back({r, c, text});
}

void SparseSheet::to_entries() {
  if (row_open_) texts_.end_row();
  std::vector<Entry> entries;
  entries.reserve(std::max(expected_cells_, in_order_cells_ + 1));
  std::size_t cell = 0;
  for (std::size_t r = 0; r < texts_.size(); ++r) {
    const std::size_t n = texts_[r].size();
    for (std::size_t k = 0; k < n; ++k, ++cell)
      entries.push_back({first_row_ + static_cast<std::uint32_t>(r), first_cols_[r] + static_cast<std::uint32_t>(k),
                         texts_.span_of(cell)});
  }
  texts_.filter_rows([](std::size_t, const TableRows::Row&) { return false; });
  entries_ = std::move(entries);
  first_cols_ = {};
  in_order_cells_ = 0;
  in_order_ = row_open_ = false;
}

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
    for (std::size_t r = 0; r < texts_.size() && full; ++r) {
      const std::size_t n = texts_[r].size();
      full = n == 0 || (first_cols_[r] == c0 && n == c1 - c0 + 1);
    }
    const std::size_t width = c1 - c0 + 1;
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
    filled_rows += i == 0 || entries_[i].row != entries_[i - 1].row;
  }
  const std::size_t width = c1 - c0 + 1;
  if (filled_rows > k_max_sheet_cells / width)
    throw std::runtime_error("the sheet's used area holds more than " + grouped(k_max_sheet_cells) +
                             " cells (the limit)");
  const std::size_t r0 = entries_.front().row, rows = entries_.back().row - r0 + 1;
  texts_.reserve(rows, filled_rows * width, 0);
  out.filled.reserve(rows);
  std::size_t e = 0;
  for (std::size_t r = r0; r < r0 + rows; ++r) {
    std::uint32_t n = 0;
    if (e < entries_.size() && entries_[e].row == r) {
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

std::string_view float_chars(double v, char* out) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char* end = out + 512;
  auto [p, ec] = std::fabs(v) < 1e15 && v == std::trunc(v) ? std::to_chars(out, end, static_cast<long long>(v))
                                                             : std::to_chars(out, end, v, std::chars_format::fixed);
  return std::string_view(out, static_cast<std::size_t>(p - out));
}

CellTimestamp excel_serial_time(double serial, bool date1904) {
  using namespace std::chrono;
  const sys_days epoch = date1904 ? sys_days(year(1904) / January / 1) : sys_days(year(1899) / December / 30);
  // To the millisecond, as Excel keeps it.
  auto ms = static_cast<long long>(std::llround(serial * 86400000.0));
  // Summed in milliseconds: the offset from 1899 alone can pass what a
  // nanosecond count holds while the date itself does not.
  return std::chrono::time_point_cast<nanoseconds>(sys_time<milliseconds>(epoch) + milliseconds(ms));
}

WorkbookKind sniff_workbook(std::string_view bytes) {
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return WorkbookKind::xls;
  if (!bytes.starts_with("PK\x03\x04")) return WorkbookKind::none;
  // The names of the archive's parts stand in its local headers.
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 4096));
  if (head.find("mimetypeapplication/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos)
    return WorkbookKind::zip_ods;
  if (bytes.find("xl/workbook.bin") != std::string_view::npos) return WorkbookKind::zip_xlsb;
  if (bytes.find("xl/workbook.xml") != std::string_view::npos) return WorkbookKind::zip_xlsx;
  if (bytes.find("content.xml") != std::string_view::npos) return WorkbookKind::zip_ods;
  return WorkbookKind::none;
}

std::unique_ptr<Workbook> open_xlsx(std::string_view bytes) { return std::make_unique<Xlsx>(bytes); }
std::unique_ptr<Workbook> open_ods(std::string_view bytes) { return std::make_unique<Ods>(bytes); }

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
        throw ApiError::bad_request(
            "Excel binary workbooks (.xlsb) cannot be read. Save the sheet as .xlsx or CSV.");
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
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (counts[i] + 1 >= mode) {
        at = rows[i];
        break;
      }
    if (at > 0) out.warnings.push_back(skipped_lines_warning(at));
  }
  if (at >= sheet.rows.size()) return out;
  out.headers = name_headers(sheet.rows[at].strings());
  // The rows below the header that show some text, in place.
  sheet.rows.filter_rows([&](std::size_t r, const TableRows::Row& row) {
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
      char buf[512];
      return std::string(detail::float_chars(cell.number, buf));
    }
    case K::Text:
    case K::Display:
      return cell.text;
    case K::Bool:
      return cell.boolean ? "true" : "false";
    case K::DateTime:
      return cell.when ? format_timestamp(*cell.when) : cell.text;
  }
  return {};
}

}  // namespace qm::tabular
