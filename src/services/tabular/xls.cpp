// Legacy Excel workbooks (xls) read with libfreexl, which opens files by
// path: the bytes go to a private temporary file for the time of the read.
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <freexl.h>
#include <unistd.h>

#include "services/tabular/internal.hpp"

namespace qm::tabular::detail {

namespace {

using tabular::WorkbookCell;

class Xls final : public Workbook {
 public:
  explicit Xls(std::string_view bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-xls-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    path_ = tmpl;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        ::close(fd);
        cleanup();
        throw std::runtime_error("cannot write a temporary file");
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    int rc = freexl_open(path_.c_str(), &handle_);
    if (rc != FREEXL_OK) {
      cleanup();
      throw std::runtime_error("not a readable Excel 97-2003 workbook (error " + std::to_string(rc) + ")");
    }
    unsigned count = 0;
    freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
    for (unsigned i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) == FREEXL_OK && name)
        names_.emplace_back(name);
      else
        names_.push_back("Sheet" + std::to_string(i + 1));
    }
  }
  ~Xls() override { cleanup(); }
  Xls(const Xls&) = delete;
  Xls& operator=(const Xls&) = delete;

  std::vector<std::string> sheet_names() const override { return names_; }

  Sheet read_sheet(std::size_t index) const override {
    if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)) != FREEXL_OK)
      throw std::runtime_error("cannot select the sheet");
    unsigned rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle_, &rows, &cols) != FREEXL_OK)
      throw std::runtime_error("cannot read the sheet's size");
    if (rows > k_max_sheet_rows || cols > k_max_table_columns)
      throw std::runtime_error("the sheet is larger than " + grouped(k_max_sheet_rows) + " rows or " +
                               grouped(k_max_table_columns) + " columns (the limit)");
    // Only the filled cells are kept: the size a file declares costs nothing.
    SparseSheet sparse;
    for (unsigned r = 0; r < rows; ++r)
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if (freexl_get_cell_value(handle_, r, c, &v) != FREEXL_OK) continue;
        WorkbookCell cell;
        switch (v.type) {
          case FREEXL_CELL_INT:
            cell.kind = WorkbookCell::Kind::Integer;
            cell.integer = v.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE:
            cell.kind = WorkbookCell::Kind::Float;
            cell.number = v.value.double_value;
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cell.kind = WorkbookCell::Kind::Text;
            cell.text = v.value.text_value ? v.value.text_value : "";
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
            cell.kind = WorkbookCell::Kind::DateTime;
            cell.text = v.value.text_value ? v.value.text_value : "";
            cell.when = parse_cell_timestamp(cell.text);
            break;
          case FREEXL_CELL_TIME:
            cell.kind = WorkbookCell::Kind::Display;
            cell.text = v.value.text_value ? v.value.text_value : "";
            break;
          default:
            continue;
        }
        sparse.put(r, c, cell);
      }
    return std::move(sparse).finish(names_.at(index));
  }

 private:
  void cleanup() {
    if (handle_) freexl_close(handle_);
    handle_ = nullptr;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }
  const void* handle_ = nullptr;
  std::string path_;
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<Workbook> open_xls(std::string_view bytes) { return std::make_unique<Xls>(bytes); }

}  // namespace qm::tabular::detail
