// Small text helpers of the Raven stand-in: tokenising Raven input lines,
// Raven's number reading, dates and the number format of Raven's output.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Splits a Raven input line into tokens at blanks, tabs and commas; a token
// starting with '#' ends the line (comment).
inline std::vector<std::string> tokenize(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == ',' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i >= n) break;
    if (line[i] == '#') break;
    size_t j = i;
    while (j < n && line[j] != ' ' && line[j] != '\t' && line[j] != ',' && line[j] != '\r' && line[j] != '\n') ++j;
    out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

inline std::string upper_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Raven reads numbers the way atof does: the longest numeric prefix, 0 when none.
inline double atof_like(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// A number when the whole token reads as one.
inline std::optional<double> number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return std::nullopt;
  return v;
}

// The default stream format of a double (precision 6, like %g).
inline void append_g(std::string& out, double v) {
  char buf[40];
  if (v == 0.0) v = 0.0;  // no "-0"
  int len = std::snprintf(buf, sizeof buf, "%g", v);
  out.append(buf, static_cast<size_t>(len));
}
inline std::string fmt_g(double v) {
  std::string s;
  append_g(s, v);
  return s;
}

// ---- calendar (proleptic Gregorian), time as days since 1970-01-01 ----
inline long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}
struct Civil {
  long y;
  unsigned m, d;
};
inline Civil civil_from_days(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  return {y + (m <= 2), m, d};
}
inline bool is_leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
inline unsigned days_in_month(long y, unsigned m) {
  static const unsigned k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : k[m - 1];
}

// Rounds a time in days to the nearest second to keep dates stable.
inline double snap(double t) { return std::round(t * 86400.0) / 86400.0; }

inline std::string date_text(double t) {
  t = snap(t);
  const long day = static_cast<long>(std::floor(t + 1e-9));
  const Civil c = civil_from_days(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04ld-%02u-%02u", c.y, c.m, c.d);
  return buf;
}
inline std::string hour_text(double t) {
  t = snap(t);
  double frac = t - std::floor(t + 1e-9);
  if (frac < 0) frac = 0;
  long secs = std::lround(frac * 86400.0);
  if (secs >= 86400) secs = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%05.2f", secs / 3600, (secs / 60) % 60, static_cast<double>(secs % 60));
  return buf;
}
inline unsigned day_of_month(double t) { return civil_from_days(static_cast<long>(std::floor(snap(t) + 1e-9))).d; }
inline Civil civil_of(double t) { return civil_from_days(static_cast<long>(std::floor(snap(t) + 1e-9))); }

// A time of day "H:MM:SS[.ss]" in days; nullopt when it does not read.
inline std::optional<double> parse_time_of_day(const std::string& s) {
  int h = 0, m = 0;
  double sec = 0;
  int got = std::sscanf(s.c_str(), "%d:%d:%lf", &h, &m, &sec);
  if (got < 2) return std::nullopt;
  return (h * 3600.0 + m * 60.0 + sec) / 86400.0;
}

// An interval: days as a number, or "HH:MM:SS".
inline double parse_interval(const std::string& s) {
  if (s.find(':') != std::string::npos) {
    auto t = parse_time_of_day(s);
    return t ? *t : 0.0;
  }
  return atof_like(s);
}

}  // namespace standin
