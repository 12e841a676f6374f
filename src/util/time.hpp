// UTC timestamps. Records write RFC 3339 with "Z"; the project record writes
// the offset "+00:00". A fraction of a second is written only when there is
// one: 3 digits for whole milliseconds, 6 for whole microseconds, else 9.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class ZoneStyle { Z, Offset };

std::string format_rfc3339(Timestamp ts, ZoneStyle zone = ZoneStyle::Z);
// Strict RFC 3339: date, "T"/"t"/" ", time with optional fraction, then
// "Z"/"z" or +hh:mm/-hh:mm. The offset is applied.
// Nothing for an instant a Timestamp cannot hold (64-bit nanoseconds since
// 1970: 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z).
std::optional<Timestamp> parse_rfc3339(std::string_view text);
// The instant `nanos` (0 to 999,999,999) after `secs`, or nothing when a
// Timestamp cannot hold it.
std::optional<Timestamp> timestamp_at(std::chrono::sys_seconds secs, long long nanos);
// strftime-style formatting of a UTC instant ("%Y%m%d-%H%M%S" and the like).
std::string format_utc(Timestamp ts, const char* format);

// The clock used where behaviour depends on time; tests may replace it.
using Clock = std::function<Timestamp()>;
Timestamp system_now();
Clock& clock();
inline Timestamp now() { return clock()(); }

}  // namespace qm
