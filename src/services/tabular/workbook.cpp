// Workbooks: Office Open XML (xlsx, xlsm) and OpenDocument (ods) sheets read
// with libzip and pugixml, and the table of one sheet.
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

#include <pugixml.hpp>
#include <zip.h>

#include "error.hpp"
#include "services/tabular/internal.hpp"
#include "util/text.hpp"

namespace qm::tabular::detail {

namespace {

using results::WorkbookCell;

struct ZipArchive {
  zip_t* archive = nullptr;
  explicit ZipArchive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (src) {
      archive = zip_open_from_source(src, ZIP_RDONLY, &error);
      if (!archive) zip_source_free(src);
    }
    if (!archive) {
      std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw std::runtime_error(why);
    }
    zip_error_fini(&error);
  }
  ~ZipArchive() {
    if (archive) zip_discard(archive);
  }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has(const std::string& name) const { return zip_name_locate(archive, name.c_str(), 0) >= 0; }
  std::optional<std::string> read(const std::string& name) const {
    zip_stat_t st;
    if (zip_stat(archive, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    if (st.size > k_max_unpacked_bytes)
      throw std::runtime_error(name + " unpacks to more than " + grouped(k_max_unpacked_bytes / (1024 * 1024)) +
                               " MB (the limit)");
    zip_file_t* f = zip_fopen(archive, name.c_str(), 0);
    if (!f) throw std::runtime_error("cannot open " + name);
    std::string out(st.size, '\0');
    zip_int64_t got = zip_fread(f, out.data(), out.size());
    zip_fclose(f);
    if (got < 0 || static_cast<std::uint64_t>(got) != st.size) throw std::runtime_error("cannot read " + name);
    return out;
  }
};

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

std::string all_text(const pugi::xml_node& n) {
  std::string out;
  for (auto t : n.children()) {
    if (local(t) == "t") out += t.text().get();
    if (local(t) == "r")
      if (auto tt = child(t, "t")) out += tt.text().get();
  }
  return out;
}

// "B12" -> (11, 1).
std::optional<std::pair<std::size_t, std::size_t>> cell_ref(std::string_view ref) {
  std::size_t col = 0, i = 0;
  // Past XFD or the last row the count stops growing: the sheet refuses it.
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z')
    col = std::min<std::size_t>(col * 26 + static_cast<std::size_t>(ref[i++] - 'A' + 1), k_max_table_columns + 1);
  std::size_t row = 0, digits = 0;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    row = std::min<std::size_t>(row * 10 + static_cast<std::size_t>(ref[i++] - '0'), k_max_sheet_rows + 1);
    ++digits;
  }
  if (col == 0 || digits == 0 || row == 0 || i != ref.size()) return std::nullopt;
  return std::pair{row - 1, col - 1};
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
    auto xml = zip_.read(paths_.at(index));
    if (!xml) throw std::runtime_error("the sheet's part " + paths_.at(index) + " is missing");
    auto doc = parse_xml(*xml, paths_.at(index));
    SparseSheet sparse;
    std::size_t next_row = 0;
    for (auto row : child(doc.document_element(), "sheetData").children()) {
      if (local(row) != "row") continue;
      std::size_t r = next_row;
      if (auto ra = attr(row, "r"); ra && ra.as_ullong() > 0)
        r = static_cast<std::size_t>(std::min<unsigned long long>(ra.as_ullong(), k_max_sheet_rows + 1)) - 1;
      next_row = r + 1;
      std::size_t next_col = 0;
      for (auto c : row.children()) {
        if (local(c) != "c") continue;
        std::size_t col = next_col;
        if (auto ref = cell_ref(attr(c, "r").value())) col = ref->second;
        next_col = col + 1;
        sparse.put(r, col, cell(c));
      }
    }
    return Sheet{names_.at(index), std::move(sparse).rectangle()};
  }

 private:
  WorkbookCell cell(const pugi::xml_node& c) const {
    WorkbookCell out;
    std::string_view t = attr(c, "t").value();
    auto v = child(c, "v");
    const char* value = v.text().get();
    if (t == "inlineStr") {
      out.kind = WorkbookCell::Kind::Text;
      out.text = all_text(child(c, "is"));
      return out;
    }
    if (!v) return out;
    if (t == "s") {
      auto i = v.text().as_ullong(SIZE_MAX);
      out.kind = WorkbookCell::Kind::Text;
      if (i < shared_.size()) out.text = shared_[i];
    } else if (t == "str" || t == "e") {
      out.kind = t == "e" ? WorkbookCell::Kind::Display : WorkbookCell::Kind::Text;
      out.text = value;
    } else if (t == "b") {
      out.kind = WorkbookCell::Kind::Bool;
      out.boolean = std::string_view(value) == "1";
    } else if (t == "d") {
      out.kind = WorkbookCell::Kind::DateTime;
      out.text = value;
      out.when = parse_cell_timestamp(value);
    } else {
      auto num = parse_cell_number(value, DecimalMark::point);
      if (!num) {
        out.kind = WorkbookCell::Kind::Display;
        out.text = value;
        return out;
      }
      std::size_t style = attr(c, "s").as_ullong(0);
      // Dates a timestamp can hold (before 2262-04-11, day 132,320); later
      // serials stay numbers.
      if (style < date_styles_.size() && date_styles_[style] && *num > -1 && *num < 132320) {
        out.kind = WorkbookCell::Kind::DateTime;
        out.when = excel_serial_time(*num, date1904_);
        out.text = value;
      } else {
        out.kind = WorkbookCell::Kind::Float;
        out.number = *num;
      }
    }
    return out;
  }

  void load_shared() const {
    if (loaded_) return;
    loaded_ = true;
    if (auto sst = zip_.read("xl/sharedStrings.xml")) {
      auto doc = parse_xml(*sst, "xl/sharedStrings.xml");
      for (auto si : doc.document_element().children())
        if (local(si) == "si") shared_.push_back(all_text(si));
    }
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

  ZipArchive zip_;
  bool date1904_ = false;
  std::vector<std::string> names_, paths_;
  mutable bool loaded_ = false;
  mutable std::vector<std::string> shared_;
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
        std::vector<std::pair<std::size_t, WorkbookCell>> cells;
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
            for (std::size_t k = 0; k < span; ++k) cells.emplace_back(c + k, value);
          }
          c = std::min(c + span, k_max_table_columns);
        }
        // Rows repeated without content only move the position.
        if (!cells.empty()) {
          sparse.reserve_cells(cells.size() * std::min(repeat, k_max_sheet_cells + 1));
          for (std::size_t k = 0; k < repeat; ++k)
            for (const auto& [col, value] : cells) sparse.put(r + k, col, value);
        }
        r = std::min(r + repeat, k_max_sheet_rows);
      }
    };
    read_rows(tables_.at(index), read_rows);
    return Sheet{sheet_names().at(index), std::move(sparse).rectangle()};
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

void SparseSheet::reserve_cells(std::size_t count) const {
  if (count > k_max_sheet_cells || entries_.size() + count > k_max_sheet_cells)
    throw std::runtime_error("the sheet holds more than " + grouped(k_max_sheet_cells) + " cells (the limit)");
}

void SparseSheet::put(std::size_t row, std::size_t col, WorkbookCell cell) {
  if (is_empty(cell)) return;
  if (col >= k_max_table_columns)
    throw std::runtime_error("a cell lies past column XFD (the limit of " + grouped(k_max_table_columns) +
                             " columns)");
  if (row >= k_max_sheet_rows)
    throw std::runtime_error("a cell lies past row " + grouped(k_max_sheet_rows) + " (the limit)");
  reserve_cells(1);
  entries_.push_back({row, col, entries_.size(), std::move(cell)});
}

std::vector<std::vector<WorkbookCell>> SparseSheet::rectangle() && {
  if (entries_.empty()) return {};
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.row, a.col, a.order) < std::tie(b.row, b.col, b.order);
  });
  std::size_t c0 = SIZE_MAX, c1 = 0, filled_rows = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    c0 = std::min(c0, entries_[i].col);
    c1 = std::max(c1, entries_[i].col);
    filled_rows += i == 0 || entries_[i].row != entries_[i - 1].row;
  }
  const std::size_t width = c1 - c0 + 1;
  if (filled_rows > k_max_sheet_cells / width)
    throw std::runtime_error("the sheet's used area holds more than " + grouped(k_max_sheet_cells) +
                             " cells (the limit)");
  const std::size_t r0 = entries_.front().row;
  std::vector<std::vector<WorkbookCell>> out(entries_.back().row - r0 + 1);
  for (auto& e : entries_) {
    auto& row = out[e.row - r0];
    if (row.empty()) row.resize(width);
    row[e.col - c0] = std::move(e.cell);
  }
  entries_ = {};
  return out;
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
  auto texts = [](const std::vector<results::WorkbookCell>& row) {
    std::vector<std::string> t;
    t.reserve(row.size());
    for (const auto& c : row) {
      std::string s = results::workbook_cell_text(c);
      t.emplace_back(c.kind == results::WorkbookCell::Kind::Text ? std::string(text::trim_white_space(s)) : std::move(s));
    }
    return t;
  };
  std::size_t at = std::min<std::size_t>(options.skiprows, sheet.cells.size());
  if (options.skiprows == 0 && !sheet.cells.empty()) {
    // The header: the first row holding at least the table's width less one
    // non-empty cells, over the first 100 non-empty rows.
    std::vector<std::size_t> rows, counts;
    for (std::size_t r = 0; r < sheet.cells.size() && counts.size() < 100; ++r) {
      std::size_t n = 0;
      for (const auto& c : sheet.cells[r]) n += !is_empty(c);
      if (n == 0) continue;
      rows.push_back(r);
      counts.push_back(n);
    }
    std::size_t mode = table_width(counts);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (counts[i] + 1 >= mode) {
        at = rows[i];
        break;
      }
    if (at > 0) out.warnings.push_back(skipped_lines_warning(at));
  }
  if (at >= sheet.cells.size()) return out;
  out.headers = name_headers(texts(sheet.cells[at]));
  for (std::size_t r = at + 1; r < sheet.cells.size(); ++r) {
    auto row = texts(sheet.cells[r]);
    bool empty = std::all_of(row.begin(), row.end(), [](const std::string& s) { return s.empty(); });
    if (!empty) out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace qm::tabular::detail
