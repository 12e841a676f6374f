// The cells of an xlsx worksheet part (sheetData > row > c), read with expat
// as the part unpacks.
#pragma once

#include <string>
#include <vector>

#include "services/tabular.hpp"

namespace qm::tabular::detail {

class SparseSheet;
class ZipArchive;

// What a sheet's cells are read with: the workbook's shared strings (their
// texts kept in the sheet's block), the cell styles that show dates, and
// the date system.
struct XlsxBook {
  const std::vector<TableRows::Span>& shared;
  const std::vector<bool>& date_styles;
  bool date1904 = false;
};

// A shared string that was empty: its cells are empty, not blank text.
inline constexpr TableRows::Span k_empty_shared{~0u, 0};

// Reads the cells of part `name` into `sheet`; false when the part is
// missing. Throws std::runtime_error with the reader's description: the
// first failure in the part's order, of the XML or of a cell.
bool read_xlsx_sheet(const ZipArchive& zip, const std::string& name, const XlsxBook& book, SparseSheet& sheet);

}  // namespace qm::tabular::detail
