// The table reader and the rules by which its cell texts are read: the
// bytes of a delimited text file or a workbook become a table of trimmed
// cell texts; numbers, date-times and the timestamp and value columns are
// read from those texts by the functions below, the same way everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::tabular {

// The largest file the reader takes (20 MiB).
inline constexpr std::size_t k_max_table_bytes = 20 * 1024 * 1024;
// The widest table read: a sheet's columns end at XFD.
inline constexpr std::size_t k_max_table_columns = 16384;
// The rows of a sheet (Excel's last row).
inline constexpr std::size_t k_max_sheet_rows = 1048576;
// The cells of a workbook sheet's used rectangle that are made into texts.
inline constexpr std::size_t k_max_sheet_cells = 4'000'000;
// The largest part of a workbook archive that is unpacked.
inline constexpr std::size_t k_max_unpacked_bytes = 256 * 1024 * 1024;
// The longest text of one workbook cell (Excel's limit).
inline constexpr std::size_t k_max_cell_chars = 32767;
// The bytes of a workbook's header row: the names travel in every answer and
// message that lists the columns, and a sheet's cells, unlike a text file's,
// can show far more text than the file holds.
inline constexpr std::size_t k_max_header_bytes = 512 * 1024;
// The bytes of text a workbook sheet's cells show, each cell counted with its
// own text: cells may share one stored text, but every reader of the table
// sees each cell's text in full.
inline constexpr std::size_t k_max_table_text = 64 * 1024 * 1024;

// How a table is read (from the upload form's fields).
struct ParseOptions {
  std::optional<std::string> sheet_name;
  std::uint64_t skiprows = 0;
  std::optional<std::string> encoding;
  std::optional<std::string> delimiter;
};

// The rows of a table kept compactly: the texts of all cells in one block,
// each cell a stretch of it, each row the end of its cells. While the cells'
// texts follow one another in the block (as a reader that appends or packs
// them gives them) a cell is only the end of its text (4 bytes); the first
// cell given out of that order turns every cell into a stretch of its own
// (8 bytes), so that several cells may share one stretch (a workbook's
// shared strings, a repeated cell). Rows are ragged; a cell reads as a
// string_view into the block, valid as long as the table lives and is not
// changed.
class TableRows {
 public:
  struct Span {
    std::uint32_t offset = 0, size = 0;
  };

  class Row {
   public:
    class const_iterator {
     public:
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using reference = std::string_view;
      using pointer = void;
      using iterator_category = std::forward_iterator_tag;
      const_iterator() = default;
      const_iterator(const TableRows* t, std::size_t i) : t_(t), i_(i) {}
      std::string_view operator*() const { return t_->cell_text(i_); }
      const_iterator& operator++() {
        ++i_;
        return *this;
      }
      const_iterator operator++(int) {
        auto old = *this;
        ++i_;
        return old;
      }
      bool operator==(const const_iterator& o) const { return i_ == o.i_; }

     private:
      const TableRows* t_ = nullptr;
      std::size_t i_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;

    Row(const TableRows* t, std::size_t first, std::size_t count) : t_(t), first_(first), count_(count) {}
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t c) const { return t_->cell_text(first_ + c); }
    std::string_view back() const { return (*this)[count_ - 1]; }
    const_iterator begin() const { return {t_, first_}; }
    const_iterator end() const { return {t_, first_ + count_}; }
    std::vector<std::string> strings() const { return {begin(), end()}; }
    bool operator==(const std::vector<std::string>& other) const;

   private:
    const TableRows* t_;
    std::size_t first_, count_;
  };

  class const_iterator {
   public:
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using reference = Row;
    using pointer = void;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    const_iterator(const TableRows* t, std::size_t r) : t_(t), r_(r) {}
    Row operator*() const { return (*t_)[r_]; }
    const_iterator& operator++() {
      ++r_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++r_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return r_ == o.r_; }

   private:
    const TableRows* t_ = nullptr;
    std::size_t r_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Row;

  TableRows() = default;
  TableRows(std::initializer_list<std::vector<std::string>> rows);
  explicit TableRows(const std::vector<std::vector<std::string>>& rows);

  std::size_t size() const { return row_end_.size(); }
  bool empty() const { return row_end_.empty(); }
  // The bytes of the block of texts.
  std::size_t text_size() const { return text_.size(); }
  Row operator[](std::size_t r) const {
    std::size_t first = r == 0 ? 0 : row_end_[r - 1];
    return Row(this, first, row_end_[r] - first);
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  bool operator==(const std::vector<std::vector<std::string>>& other) const;

  // --- building: cells go to the open row, which end_row() closes ---
  // Keeps `text` in the block without making it a cell; the stretch can
  // then be given to any number of cells.
  Span keep(std::string_view text);
  void add_cell(std::string_view text);
  void add_span(Span s) {
    // The common case inline: the text right after the last cell's.
    if (!spans_ && !ends_.empty() && s.offset == ends_.back())
      ends_.push_back(s.offset + s.size);
    else
      add_span_slow(s);
  }
  // The stretch of the table's cell `i`, counted over all rows.
  Span span_of(std::size_t i) const {
    if (spans_) return cells_[i];
    const std::uint32_t begin = i == 0 ? first_ : ends_[i - 1];
    return {begin, ends_[i] - begin};
  }
  // Takes `text` as the block of an empty table, so that a reader can make
  // its cells stretches of the text it reads instead of copies (add_span).
  void adopt_text(std::string text);
  // The block itself, for a reader that rewrites a cell's text in place
  // before making it a stretch; valid until the block next grows.
  char* text_data() { return text_.data(); }
  // The cells added since the last closed row.
  Row open_row() const { return Row(this, closed_cells(), cell_count() - closed_cells()); }
  void end_row();
  // Forgets the open row's cells and the text its add_cell calls added.
  void drop_row();
  void push_back(const std::vector<std::string>& row);
  // Appends `rows` rows of `cells` cells in all whose texts follow one
  // another in the block from `begin`, where the last cell's text ends (for
  // the first cell of the table, anywhere in the block): fill(ends,
  // row_ends, before) writes each cell's text end and each row's end (its
  // cells' count over the table, `before` of them before these) into the
  // room given, every entry of it (the room is not written before), from
  // any thread. The table is as the cells added one by one
  // would make it. False, with nothing added, unless the cells so far are
  // packed and the open row is empty.
  template <class Fill>
  bool append_packed_rows(std::uint32_t begin, std::size_t cells, std::size_t rows, Fill&& fill) {
    if (spans_ || cell_count() != closed_cells() || (!ends_.empty() && ends_.back() != begin) || begin > text_.size())
      return false;
    if (ends_.empty()) first_ = begin;
    const std::size_t before = ends_.size(), rows_before = row_end_.size();
    ends_.resize(before + cells);
    row_end_.resize(rows_before + rows);
    fill(ends_.data() + before, row_end_.data() + rows_before, before);
    text_mark_ = text_.size();
    return true;
  }
  void reserve(std::size_t rows, std::size_t cells, std::size_t bytes);
  // Keeps only the rows for which keep(index, row) holds; the texts stay.
  // With the cells' texts in order, the kept rows' texts move up to follow
  // one another again.
  template <class Keep>
  void filter_rows(Keep&& keep_row) {
    std::size_t out_cell = 0, out_row = 0, first = 0;
    // The packed texts: where the next kept row's text goes, and where the
    // row being looked at begins (its own end, not yet moved).
    std::uint32_t out_text = first_, row_begin = first_;
    for (std::size_t r = 0; r < row_end_.size(); ++r) {
      const std::size_t end = row_end_[r];
      // Read before the row's entries move: a kept row's cells are looked
      // at while the ones before it keep their places or lie below them.
      const bool kept = keep_row(r, Row(this, first, end - first));
      if (spans_) {
        if (kept)
          for (std::size_t c = first; c < end; ++c) cells_[out_cell++] = cells_[c];
      } else {
        const std::uint32_t row_end_text = end == first ? row_begin : ends_[end - 1];
        if (kept) {
          const std::uint32_t shift = row_begin - out_text;
          if (shift != 0) std::memmove(text_.data() + out_text, text_.data() + row_begin, row_end_text - row_begin);
          for (std::size_t c = first; c < end; ++c) ends_[out_cell++] = ends_[c] - shift;
          out_text += row_end_text - row_begin;
        }
        row_begin = row_end_text;
      }
      if (kept) row_end_[out_row++] = static_cast<std::uint32_t>(out_cell);
      first = end;
    }
    if (spans_)
      cells_.resize(out_cell);
    else
      ends_.resize(out_cell);
    row_end_.resize(out_row);
    text_mark_ = text_.size();
  }

 private:
  Span append(std::string_view text);
  void add_span_slow(Span s);
  // Every cell becomes a stretch of its own.
  void to_spans();
  std::string_view cell_text(std::size_t i) const {
    const Span s = span_of(i);
    return std::string_view(text_.data() + s.offset, s.size);
  }
  std::size_t cell_count() const { return spans_ ? cells_.size() : ends_.size(); }
  std::size_t closed_cells() const { return row_end_.empty() ? 0 : row_end_.back(); }

  // Grows without writing the new ends (a reader writes them, on the
  // threads that read them, which also take the new memory's first touch).
  template <class T>
  struct Unwritten : std::allocator<T> {
    template <class U>
    void construct(U* at) noexcept {
      ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  };
  using Ends = std::vector<std::uint32_t, Unwritten<std::uint32_t>>;

  std::string text_;
  // Packed (spans_ false): cell i's text runs from the end of cell i - 1's
  // (from first_ for cell 0) to ends_[i]. Otherwise each cell's stretch.
  Ends ends_;
  std::vector<Span> cells_;
  bool spans_ = false;
  std::uint32_t first_ = 0;
  Ends row_end_;
  std::size_t text_mark_ = 0;  // the block's size when the open row began
};

std::ostream& operator<<(std::ostream& out, const TableRows::Row& row);
std::ostream& operator<<(std::ostream& out, const TableRows& rows);

struct DataTable {
  std::vector<std::string> headers;
  // Ragged rows: a missing cell reads as empty, cells past the last header
  // are ignored by every reader of the table. No row is all empty.
  TableRows rows;
};

struct ParsedTable : DataTable {
  std::string encoding;  // "utf-8", "latin-1", or the name of the encoding the caller named
  std::vector<std::string> warnings;
  std::optional<std::string> delimiter;  // one character; none for a workbook
  std::optional<std::vector<std::string>> sheet_names;
  std::optional<std::string> active_sheet;
};

// Reads `bytes` as delimited text or, by the name's extension, a workbook.
// Throws ApiError (BadRequest) with the user's message.
ParsedTable parse_table(std::string_view bytes, std::string_view file_name, const ParseOptions& options = {});
// The same reading of bytes the caller gives away: delimited text keeps
// them as the table's block of texts (its cells are stretches of them, the
// few unquoted ones rewritten in place), so that a large upload is not
// held twice.
ParsedTable parse_table(std::string&& bytes, std::string_view file_name, const ParseOptions& options = {});
// Reads a file of the project with the default options; a file that cannot
// be read is ApiError::io.
DataTable read_table_file(const std::filesystem::path& path);

// Column names: empty ones become "Unnamed: <i>", repeats "<name>.<n>".
std::vector<std::string> name_headers(std::vector<std::string> texts);

// --- cell values ----------------------------------------------------------------------------------

// A calendar date with a time of day, no zone (UTC arithmetic).
using CellTimestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// How slash dates with the year last are read: 01/02/2020 is 2 January
// (month first) or 1 February (day first).
enum class SlashDates { month_first, day_first };

// Trims, removes surrounding double quotes and trailing "Z"s, reads the first
// "T" as a blank, drops a "+hh:mm"/"-hh:mm" offset, then tries in order:
// "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M", "%Y/%m/%d %H:%M:%S%.f",
// "%Y/%m/%d %H:%M", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M", then the dates
// "%Y-%m-%d", "%Y/%m/%d", "%m/%d/%Y", "%Y%m%d", "%d-%b-%Y" (midnight).
// Nothing when none fits, and nothing for a day a timestamp cannot hold
// (before 1677-09-22 or after 2262-04-10).
std::optional<CellTimestamp> parse_cell_timestamp(std::string_view text, SlashDates slash = SlashDates::month_first);
// Day first when some cell of the column is a slash date whose first field
// exceeds 12.
SlashDates detect_slash_dates(const std::vector<std::string_view>& cells);
// The same for one column of a table (a missing cell counts as empty).
SlashDates detect_slash_dates(const DataTable& table, std::size_t column);

// "%Y-%m-%d %H:%M:%S" when there is a time of day, else "%Y-%m-%d".
std::string format_timestamp(CellTimestamp ts);

// The calendar date of a timestamp.
std::chrono::year_month_day calendar_date(CellTimestamp ts);
// "YYYY-MM-DD" (years outside 0..9999 with a sign and at least four digits).
std::string format_date(std::chrono::year_month_day date);

// The decimal mark of a column of numbers.
enum class DecimalMark { point, comma };
// Comma when some cell has a comma followed by other than three digits,
// begins "0," or "-0,", or has a full stop before its comma.
DecimalMark detect_decimal_mark(const std::vector<std::string_view>& cells);

// A finite number, or nothing (also for Raven's blank value -1.2345). With
// no mark given the cell alone decides, as detect_decimal_mark does; the
// separator that is not the mark is a thousands separator and dropped.
std::optional<double> parse_cell_number(std::string_view text, std::optional<DecimalMark> mark = std::nullopt);

// --- columns --------------------------------------------------------------------------------------

// "Total Precip (mm)" -> "total_precip_mm".
std::string column_key(std::string_view name);
// The timestamp column by its name: a key equal to date, time, datetime,
// date_time or timestamp; else a key holding one of the date words as a
// word; else a name containing one; else "t" or "ts".
std::optional<std::string> find_timestamp_column(const std::vector<std::string>& headers);
// Whether a column's name marks an identifier or a coordinate.
bool is_identifier_column(std::string_view name);
// The first column (not `excluded`) whose first rows mostly read as numbers,
// identifiers and coordinates passed over while another column qualifies.
std::optional<std::string> first_numeric_column(const DataTable& table,
                                                std::optional<std::string_view> excluded = std::nullopt);
// The position of the header equal to `name`, else equal without ASCII case.
std::optional<std::size_t> find_column(const std::vector<std::string>& headers, std::string_view name);

// The columns for a message: "a, b, c", at most about 2,000 bytes (a long
// name cut, the rest counted: "... and 1,995 more").
std::string header_list(const std::vector<std::string>& headers);
// A name the user gave or the file holds, for a message: cut past 200 bytes.
std::string shown_name(std::string_view name);

// The cells of one column (empty where a row is short).
std::vector<std::string_view> column_cells(const DataTable& table, std::size_t column);

// Where the date of each row comes from: one column, or the Year, Month and
// Day columns (and Hour) when no column reads as dates.
struct DateSource {
  std::optional<std::size_t> column;
  std::optional<std::size_t> year, month, day, hour;
  SlashDates slash = SlashDates::month_first;
  // The header that names the source ("Year-Month-Day" for the split form).
  std::string label;
};
// The date source of a table, preferring `wanted` (a header) when given and
// present; nothing when no column reads as dates and there are no Year,
// Month and Day columns.
std::optional<DateSource> find_date_source(const DataTable& table,
                                           std::optional<std::string_view> wanted = std::nullopt);
// The date of one row.
std::optional<CellTimestamp> row_timestamp(const DataTable& table, std::size_t row, const DateSource& source);

}  // namespace qm::tabular
