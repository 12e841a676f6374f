// What the parts of the table reader share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/results/workbook.hpp"
#include "services/tabular.hpp"

namespace qm::tabular::detail {

// One sheet of a workbook: its name and the used rectangle of its cells,
// from the first to the last non-empty row and column.
struct Sheet {
  std::string name;
  std::vector<std::vector<results::WorkbookCell>> cells;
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
// the sheet (std::runtime_error naming the limit).
class SparseSheet {
 public:
  void put(std::size_t row, std::size_t col, results::WorkbookCell cell);
  // Whether `count` more cells would pass the limit (checked before a
  // repeated run is expanded).
  void reserve_cells(std::size_t count) const;
  // The used rectangle, from the first to the last non-empty row and column;
  // a later cell at the same place replaces an earlier one. Rows without a
  // cell stay empty vectors, so a sheet with two far-apart rows stays small.
  std::vector<std::vector<results::WorkbookCell>> rectangle() &&;

 private:
  struct Entry {
    std::size_t row, col, order;
    results::WorkbookCell cell;
  };
  std::vector<Entry> entries_;
};

enum class WorkbookKind { none, zip_xlsx, zip_xlsb, zip_ods, xls };
// The kind of workbook `bytes` hold, by their content.
WorkbookKind sniff_workbook(std::string_view bytes);

std::unique_ptr<Workbook> open_xlsx(std::string_view bytes);
std::unique_ptr<Workbook> open_ods(std::string_view bytes);
std::unique_ptr<Workbook> open_xls(std::string_view bytes);

// The table of one workbook sheet; `warnings` gets the skipped rows' note.
ParsedTable read_workbook_table(std::string_view bytes, const ParseOptions& options);

// The width of a table from the number of its separators (or cells) per
// line over a sample: the most common non-zero number among the lower half
// of the sample (a preamble can be longer than the table itself), ties to
// the larger; 0 when no line has any.
std::size_t table_width(const std::vector<std::size_t>& counts);

// 16384 as "16,384".
std::string grouped(std::size_t n);

// The first line of a header found below other lines ("Skipped N lines ...").
std::string skipped_lines_warning(std::size_t n);

// Excel's day numbers (days since 1899-12-30, or 1904-01-01) as date-times.
CellTimestamp excel_serial_time(double serial, bool date1904);

}  // namespace qm::tabular::detail
