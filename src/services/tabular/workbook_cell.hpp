// A cell of a workbook sheet, as the xlsx, ods and xls readers give it, and
// the text it reads as.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qm::tabular {

struct WorkbookCell {
  enum class Kind { Empty, Integer, Float, Text, Bool, DateTime, Display } kind = Kind::Empty;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;  // Text, or the display text (Display, unconvertible DateTime)
  bool boolean = false;
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> when;
};
std::string workbook_cell_text(const WorkbookCell& cell);

}  // namespace qm::tabular
