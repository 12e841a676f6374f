// Reading the date and time written in a table cell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qm::tabular {

// A calendar date with a time of day, no zone (UTC arithmetic).
using CellTimestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// Trims, removes surrounding double quotes and a trailing "Z", reads "T" as a
// blank, then tries in order: "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M",
// "%Y/%m/%d %H:%M:%S%.f", "%Y/%m/%d %H:%M", "%m/%d/%Y %H:%M:%S",
// "%m/%d/%Y %H:%M", then the dates "%Y-%m-%d", "%Y/%m/%d", "%m/%d/%Y",
// "%Y%m%d", "%d-%b-%Y" (midnight). Nothing when none fits, and nothing for a
// day a timestamp cannot hold (before 1677-09-22 or after 2262-04-10).
std::optional<CellTimestamp> parse_cell_timestamp(std::string_view text);

// "%Y-%m-%d %H:%M:%S" when there is a time of day, else "%Y-%m-%d".
std::string format_timestamp(CellTimestamp ts);

// The calendar date of a timestamp.
std::chrono::year_month_day calendar_date(CellTimestamp ts);
// "YYYY-MM-DD" (years outside 0..9999 with a sign and at least four digits).
std::string format_date(std::chrono::year_month_day date);

}  // namespace qm::tabular
