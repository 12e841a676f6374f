/*
 * Turns instants into text and RFC 3339 text back into instants, and supplies the current time.
 * Parsing goes in two stages: the fields are read and checked as whole seconds plus nanoseconds,
 * then timestamp_at joins them only if a Timestamp can hold the result. Refused input gives an
 * empty optional. The one piece of shared state is the Clock object that clock() hands out.
 */
#include "util/time.hpp"

#include <cctype>
#include <cstdio>

#include <date/date.h>

namespace qm {

std::string format_rfc3339(Timestamp ts, ZoneStyle zone) {
  auto secs = std::chrono::floor<std::chrono::seconds>(ts);
  // The part of a second from the count itself: `ts - secs` would pass what
  // a Timestamp holds in the first second it reaches.
  auto nanos = ts.time_since_epoch().count() % 1'000'000'000;
  // The remainder is negative before 1970, while secs was rounded down, so a second is added back:
  // half a second before the epoch prints as 1969-12-31T23:59:59.500.
  if (nanos < 0) nanos += 1'000'000'000;
  std::string out = date::format("%Y-%m-%dT%H:%M:%S", secs);
  if (nanos != 0) {
    char buf[16];
    // Picks the shortest of three, six or nine digits that loses nothing: 120 ms prints as ".120".
    if (nanos % 1000000 == 0)
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    out += buf;
  }
  out += zone == ZoneStyle::Z ? "Z" : "+00:00";
  return out;
}

namespace {
// Reads exactly n digits, with no sign or blank, and leaves out untouched on failure.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}
}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test must precede the direct reads of s[4], s[7] and the later fixed places.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  char t = s[10];
  if (t != 'T' && t != 't' && t != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  std::size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long frac = 0;
    int count = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are read but dropped, not rounded; the loop below pads shorter
      // fractions, so ".5" becomes 500000000.
      if (count < 9) {
        frac = frac * 10 + (s[pos] - '0');
        ++count;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    while (count < 9) {
      frac *= 10;
      ++count;
    }
    nanos = frac;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is later subtracted to reach UTC: 12:00 at +02:30 is 150 minutes, giving 09:30.
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  auto ymd = date::year{y} / date::month{static_cast<unsigned>(mo)} / date::day{static_cast<unsigned>(d)};
  // Refuses dates the calendar lacks, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  if (se == 60) se = 59;  // leap second: clamp
  // Whole seconds first (they hold any four-digit year), then the instant
  // only when a Timestamp can hold it.
  const std::chrono::sys_seconds secs = date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} +
                                        std::chrono::seconds{se} - std::chrono::minutes{offset_minutes};
  return timestamp_at(secs, nanos);
}

std::optional<Timestamp> timestamp_at(std::chrono::sys_seconds secs, long long nanos) {
  using std::chrono::floor;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // The first and last second that a Timestamp reaches, each only in part.
  constexpr std::chrono::sys_seconds first = floor<seconds>(Timestamp::min());
  constexpr std::chrono::sys_seconds last = floor<seconds>(Timestamp::max());
  // (The first second itself lies before what a Timestamp holds: counted
  // from the second after it.)
  constexpr long long first_nanos = (Timestamp::min() - (first + seconds{1})).count() + 1'000'000'000;
  constexpr long long last_nanos = (Timestamp::max() - last).count();
  // Checked before anything is converted to nanoseconds, which could overflow for a far year.
  if (nanos < 0 || nanos > 999'999'999 || secs < first || secs > last) return std::nullopt;
  if (secs == first) {
    if (nanos < first_nanos) return std::nullopt;
    // Counted up from the minimum because the start of this second cannot be represented. With a
    // 64-bit count first_nanos is 145224192, and exactly that value gives Timestamp::min().
    return Timestamp::min() + nanoseconds{nanos - first_nanos};
  }
  if (secs == last) {
    if (nanos > last_nanos) return std::nullopt;
    return Timestamp::max() - nanoseconds{last_nanos - nanos};
  }
  return Timestamp{secs} + nanoseconds{nanos};
}

std::string format_utc(Timestamp ts, const char* format) {
  return date::format(format, std::chrono::floor<std::chrono::seconds>(ts));
}

Timestamp system_now() {
  // The system clock's own tick differs between platforms, hence the cast.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Clock& clock() {
  // Made on the first call and shared afterwards, so a Clock assigned through the reference serves
  // later callers too.
  static Clock c = system_now;
  return c;
}

}  // namespace qm
