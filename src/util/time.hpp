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
std::optional<Timestamp> parse_rfc3339(std::string_view text);
// strftime-style formatting of a UTC instant ("%Y%m%d-%H%M%S" and the like).
std::string format_utc(Timestamp ts, const char* format);

// The clock used where behaviour depends on time; tests may replace it.
using Clock = std::function<Timestamp()>;
Timestamp system_now();
Clock& clock();
inline Timestamp now() { return clock()(); }

}  // namespace qm
