// What the parts of the table reader share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/tabular.hpp"
#include "services/tabular/workbook_cell.hpp"

namespace qm::tabular::detail {

// The UTF-8 byte order mark.
inline constexpr std::string_view k_bom = "\xEF\xBB\xBF";

// A table file's text as UTF-8 and the encoding it was read in.
struct Decoded {
  std::string owned;      // when the bytes had to be converted
  std::string_view text;  // the text (into `owned` or the input)
  bool borrowed = false;  // whether `text` lies in the input
  std::string label;
  std::vector<std::string> warnings;
};

// Decodes a table file's bytes (after any byte order mark): in `encoding`
// when one is named (an unknown name is refused), else as the bytes read
// (see decoding.cpp); refuses bytes that are no text. With `given`, the
// caller's bytes (of which `bytes` is a part) are taken into `owned` when they
// are the text themselves, so that the text always lies in `owned`.
Decoded decode_table_text(std::string_view bytes, const std::optional<std::string>& encoding,
                          std::string* given = nullptr);

// One sheet of a workbook: its name and the used rectangle of its cells,
// from the first to the last non-empty row and column, as the texts the
// table shows (Text cells trimmed). A row without a cell has no cells; the
// others are as wide as the rectangle. `filled` counts each row's non-empty
// cells as the sheet gave them (a cell of blanks counts).
struct Sheet {
  std::string name;
  TableRows rows;
  std::vector<std::uint32_t> filled;
};

// A workbook opened from bytes: every sheet's name in workbook order; the
// cells are read only for the sheet asked for. Throws ApiError with the
// user's message.
class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual std::vector<std::string> sheet_names() const = 0;
  // Throws std::runtime_error with the reader's description.
  virtual Sheet read_sheet(std::size_t index) const = 0;
};

// The non-empty cells of a sheet as they are read, bounded: a cell past
// column XFD or row 1,048,576, or more than k_max_sheet_cells cells, refuse
// the sheet (std::runtime_error naming the limit). Each cell's text is kept
// once, as the table shows it; cells that repeat a text (shared strings,
// repeated runs) refer to the one copy.
class SparseSheet {
 public:
  SparseSheet() = default;
  // Starts with `texts` kept (a workbook's shared strings), so that cells
  // can refer to stretches of it.
  explicit SparseSheet(TableRows texts) : texts_(std::move(texts)) {}
  // The text the table shows for a non-empty cell, kept; nothing for an
  // empty one.
  std::optional<TableRows::Span> keep(const WorkbookCell& cell);
  void put(std::size_t row, std::size_t col, const WorkbookCell& cell);
  // A non-empty cell that shows `text` (as keep would make it).
  void put_text(std::size_t row, std::size_t col, std::string_view text);
  // A cell whose text is already kept.
  void put_kept(std::size_t row, std::size_t col, TableRows::Span text);
  // Room for about this many cells and bytes of their texts (a hint from
  // the part's declared size).
  void expect(std::size_t cells, std::size_t text_bytes);
  // Whether `count` more cells would pass the limit (checked before a
  // repeated run is expanded).
  void reserve_cells(std::size_t count) const;
  // The used rectangle, from the first to the last non-empty row and column;
  // a later cell at the same place replaces an earlier one. Rows without a
  // cell stay empty, so a sheet with two far-apart rows stays small.
  Sheet finish(std::string name) &&;

 private:
  struct Entry {
    std::uint32_t row, col;
    TableRows::Span text;
  };
  // Cells given row by row, each row's from left to right without a gap
  // (as sheets list them) go straight into the rows of `texts_`, with each
  // row's first column in `first_cols_`; the first cell out of that order
  // moves them all to `entries_`, which are sorted at the end.
  void to_entries();
  // A cell at a checked place, within the limit.
  void place(std::size_t row, std::size_t col, TableRows::Span text);
  std::size_t cells() const { return in_order_ ? in_order_cells_ : entries_.size(); }

  TableRows texts_;
  std::vector<Entry> entries_;
  bool in_order_ = true;
  bool row_open_ = false;
  std::uint32_t first_row_ = 0, row_ = 0;  // the first row given and the open one
  std::uint32_t last_col_ = 0;             // the open row's last cell
  std::size_t in_order_cells_ = 0, expected_cells_ = 0;
  // The first column of each row of `texts_` and of the open one (any
  // value for a row without cells).
  std::vector<std::uint32_t> first_cols_;
};

enum class WorkbookKind { none, zip_xlsx, zip_xlsb, zip_ods, xls };
// The kind of workbook `bytes` hold, by their content.
WorkbookKind sniff_workbook(std::string_view bytes);

std::unique_ptr<Workbook> open_xlsx(std::string_view bytes);
std::unique_ptr<Workbook> open_ods(std::string_view bytes);
std::unique_ptr<Workbook> open_xls(std::string_view bytes);
// Runs `work` in a child process of its own, with a memory limit (not
// under AddressSanitizer) and a time limit, and gives back what it returned.
// What it threw, and a child that dies (a memory fault), passes a limit or
// gives a broken answer, is a std::runtime_error with the reason.
std::string read_isolated(const std::function<std::string()>& work);

// The table of one workbook sheet; `warnings` gets the skipped rows' note.
ParsedTable read_workbook_table(std::string_view bytes, const ParseOptions& options);

// The width of a table from the number of its separators (or cells) per
// line over a sample: the most common non-zero number among the lower half
// of the sample (a preamble can be longer than the table itself), ties to
// the larger; 0 when no line has any.
std::size_t table_width(const std::vector<std::size_t>& counts);

// Refuses a header row whose names hold more than k_max_header_bytes.
void refuse_long_header(std::size_t bytes);

// The parts a table of `rows` rows is cut into for a pass over every row on
// the blocking pool: one for a table of fewer than 65,536 rows, at most 64.
std::size_t row_parts(std::size_t rows);

// 16384 as "16,384".
std::string grouped(std::size_t n);

// Whether `cell` is a slash date whose first field exceeds 12 (one cell of
// detect_slash_dates).
bool slash_day_first(std::string_view cell);

// find_date_source(table) for a reader that goes through every row's date
// anyway: when the column found reads as dates the same way whichever the
// slash dates' order (none of the cells it was judged by holds a slash),
// its slash order is left to the caller (`unscanned` set, `slash` month
// first), which tells it from the same rows as detect_slash_dates would.
std::optional<DateSource> find_date_source_unscanned(const DataTable& table, bool& unscanned);

// The first line of a header found below other lines ("Skipped N lines ...").
std::string skipped_lines_warning(std::size_t n);

// Excel's day numbers (days since 1899-12-30, or 1904-01-01) as date-times.
CellTimestamp excel_serial_time(double serial, bool date1904);

// format_timestamp's text in `out` (room for 64 characters); its length.
std::size_t timestamp_chars(CellTimestamp ts, char* out);
// The text of a Float cell in `out` (room for 512 characters).
std::string_view float_chars(double v, char* out);

}  // namespace qm::tabular::detail
