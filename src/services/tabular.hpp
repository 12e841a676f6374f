// The table reader and the rules by which its cell texts are read: the
// bytes of a delimited text file or a workbook become a table of trimmed
// cell texts; numbers, date-times and the timestamp and value columns are
// read from those texts by the functions below, the same way everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// How a table is read (from the upload form's fields).
struct ParseOptions {
  std::optional<std::string> sheet_name;
  std::uint64_t skiprows = 0;
  std::optional<std::string> encoding;
  std::optional<std::string> delimiter;
};

struct DataTable {
  std::vector<std::string> headers;
  // Ragged rows: a missing cell reads as empty, cells past the last header
  // are ignored by every reader of the table. No row is all empty.
  std::vector<std::vector<std::string>> rows;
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
std::optional<std::string> first_numeric_column(const DataTable& table, std::optional<std::string_view> excluded = std::nullopt);
// The position of the header equal to `name`, else equal without ASCII case.
std::optional<std::size_t> find_column(const std::vector<std::string>& headers, std::string_view name);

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
std::optional<DateSource> find_date_source(const DataTable& table, std::optional<std::string_view> wanted = std::nullopt);
// The date of one row.
std::optional<CellTimestamp> row_timestamp(const DataTable& table, std::size_t row, const DateSource& source);

}  // namespace qm::tabular
