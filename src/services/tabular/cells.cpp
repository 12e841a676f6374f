// Numbers and date-times in table cells.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "services/tabular/internal.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"

namespace qm::tabular {

namespace {

using namespace std::chrono;

// Month and day start at 1 and the time at zero, so a form without a time of day gives midnight.
struct Fields {
  long long year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long long nanos = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between `min` and `max` digits.
bool read_number(std::string_view s, std::size_t& i, int min, int max, long long& out) {
  std::size_t start = i;
  long long v = 0;
  // Stops after `max` digits even if more follow, leaving them for the next field. With the
  // maximum of 6 used below, `v` cannot overflow.
  while (i < s.size() && is_digit(s[i]) && static_cast<int>(i - start) < max) {
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  int n = static_cast<int>(i - start);
  // On failure `out` is untouched, but `i` has already moved past the digits read.
  if (n < min) return false;
  out = v;
  return true;
}

// Lower case, because match_format lowers the cell's letters before comparing. The index plus one
// is the month number.
constexpr std::array<const char*, 12> k_months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Walks the form and the cell side by side. A literal must match exactly, and a field takes as
// many digits as its limits allow. Month and day are not range-checked here: the caller may still
// swap them, and then checks the whole date. On false, `f` may be partly filled.
bool match_format(std::string_view s, std::string_view fmt, Fields& f) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < fmt.size(); ++k) {
    char c = fmt[k];
    if (c != '%') {
      if (i >= s.size() || s[i] != c) return false;
      ++i;
      continue;
    }
    // Steps to the letter after the '%', so a form must never end in a bare '%'.
    ++k;
    long long v = 0;
    switch (fmt[k]) {
      case 'Y': {
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
          neg = s[i] == '-';
          ++i;
        }
        // In the compact form the year is exactly four digits.
        int max = fmt == "%Y%m%d" ? 4 : 6;
        // With no separators only fixed widths can split the fields: "20240315" gives 2024, 03 and
        // 15, while a limit of six would let the year take "202403".
        if (!read_number(s, i, fmt == "%Y%m%d" ? 4 : 1, max, v)) return false;
        f.year = neg ? -v : v;
        break;
      }
      case 'm':
        if (!read_number(s, i, fmt == "%Y%m%d" ? 2 : 1, 2, v)) return false;
        f.month = static_cast<int>(v);
        break;
      case 'd':
        if (!read_number(s, i, fmt == "%Y%m%d" ? 2 : 1, 2, v)) return false;
        f.day = static_cast<int>(v);
        break;
      case 'H':
        if (!read_number(s, i, 1, 2, v) || v > 23) return false;
        f.hour = static_cast<int>(v);
        break;
      case 'M':
        if (!read_number(s, i, 1, 2, v) || v > 59) return false;
        f.minute = static_cast<int>(v);
        break;
      case 'S':
        // Lets 60 through; parse_cell_timestamp then refuses a cell with that second.
        if (!read_number(s, i, 1, 2, v) || v > 60) return false;
        f.second = static_cast<int>(v);
        break;
      case '.':  // "%.f": an optional fraction
        ++k;
        // Without a point the field matches nothing and succeeds, leaving the nanoseconds at zero.
        if (i < s.size() && s[i] == '.') {
          ++i;
          std::size_t start = i;
          long long frac = 0;
          int digits = 0;
          while (i < s.size() && is_digit(s[i])) {
            // Digits after the ninth are consumed but dropped, so the fraction is cut, not
            // rounded.
            if (digits < 9) {
              frac = frac * 10 + (s[i] - '0');
              ++digits;
            }
            ++i;
          }
          if (i == start) return false;
          // Scales to nanoseconds: ".25" is read as 25 with two digits, and seven more zeros make
          // it 250000000.
          while (digits < 9) {
            frac *= 10;
            ++digits;
          }
          f.nanos = frac;
        }
        break;
      case 'b': {
        // Exactly three letters are taken, so a full name such as "March" fails at the literal
        // that follows.
        if (i + 3 > s.size()) return false;
        int found = -1;
        for (int m = 0; m < 12; ++m) {
          if (lower(s[i]) == k_months[m][0] && lower(s[i + 1]) == k_months[m][1] && lower(s[i + 2]) == k_months[m][2])
            found = m;
        }
        if (found < 0) return false;
        f.month = found + 1;
        i += 3;
        break;
      }
      default:
        return false;
    }
  }
  // Text left over is a failure, which is how a form ending in minutes refuses a cell that also
  // has seconds.
  return i == s.size();
}

// Trims white space, then every double quote at either end.
std::string_view strip_cell(std::string_view text) {
  // White space goes first so that quotes behind it are reached; blanks inside the quotes stay.
  text = text::trim_white_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// "d/m/Y..." or "m/d/Y...": the first field and whether the year comes last.
std::optional<int> slash_first_field(std::string_view s) {
  s = strip_cell(s);
  std::size_t a = s.find('/');
  // A first field of one or two characters keeps year-first dates such as "2024/01/02" out.
  if (a == 0 || a == std::string_view::npos || a > 2) return std::nullopt;
  std::size_t b = s.find('/', a + 1);
  if (b == std::string_view::npos || b - a - 1 == 0 || b - a - 1 > 2) return std::nullopt;
  std::size_t y = b + 1;
  std::size_t n = 0;
  while (y + n < s.size() && is_digit(s[y + n])) ++n;
  // Just the run of digits after the second slash is counted, so a time may follow: "25/12/2024
  // 10:00" still gives 25.
  if (n != 4) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < a; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

// One first field above 12 settles the order for the whole column, since it cannot be a month.
// "03/04/2024" fits both orders and proves nothing, so a column with only such cells, or none, is
// month first.
SlashDates detect_slash_dates(const std::vector<std::string_view>& cells) {
  for (auto c : cells)
    if (auto f = slash_first_field(c); f && *f > 12) return SlashDates::day_first;
  return SlashDates::month_first;
}

bool detail::slash_day_first(std::string_view cell) {
  if (cell.find('/') == std::string_view::npos) return false;
  const auto f = slash_first_field(cell);
  return f && *f > 12;
}

SlashDates detect_slash_dates(const DataTable& table, std::size_t column) {
  // Each part of a large table's rows looked through on the blocking pool.
  const std::size_t parts = detail::row_parts(table.rows.size());
  // Rounded up so that the parts cover every row: 10 rows in 4 parts gives 3 per part, the last
  // taking one. `parts` must be at least 1, for this division and for `parts - 1` below.
  const std::size_t per = (table.rows.size() + parts - 1) / parts;
  // Only ever goes from false to true, so the parts may finish in any order. The relaxed read in
  // the loop just stops the others early; seeing the change late costs extra rows, not a different
  // answer.
  std::atomic<bool> day_first = false;
  rt::for_each_index(parts, std::min(rt::spare_cores(), parts - 1), [&](std::size_t k) {
    // Rounding up can put a late part wholly past the end: 5 rows in 4 parts gives 2 per part, so
    // the last would start at row 6 and its loop does not run.
    const std::size_t end = std::min(table.rows.size(), (k + 1) * per);
    for (std::size_t r = k * per; r < end && !day_first.load(std::memory_order_relaxed); ++r) {
      const auto row = table.rows[r];
      if (column >= row.size()) continue;
      // Only a cell with a slash is a slash date.
      const std::string_view cell = row[column];
      if (cell.find('/') == std::string_view::npos) continue;
      if (auto f = slash_first_field(cell); f && *f > 12) day_first = true;
    }
  });
  return day_first ? SlashDates::day_first : SlashDates::month_first;
}

namespace {

// Whether `s` is "YYYY-MM-DD" exactly, the most common cell of a date
// column, and its eight digits.
bool iso_date_shape(std::string_view s, int (&v)[8]) {
  // The length is tested first, which keeps the fixed indexes in range.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (int k = 0, i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) continue;
    if (!is_digit(s[static_cast<std::size_t>(i)])) return false;
    v[k++] = s[static_cast<std::size_t>(i)] - '0';
  }
  return true;
}

// Such a cell read as the general reading below reads it: only "%Y-%m-%d"
// fits it (the other forms fail on its third or fifth character), so
// nothing when it is not a day or not one a timestamp holds.
std::optional<CellTimestamp> iso_date(const int (&v)[8]) {
  const year_month_day ymd{year(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3]),
                           month(static_cast<unsigned>(v[4] * 10 + v[5])),
                           day(static_cast<unsigned>(v[6] * 10 + v[7]))};
  // Refuses days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  // One day inside each limit, as the first and last days are only partly covered by the 64-bit
  // count.
  static constexpr sys_days k_first = floor<days>(CellTimestamp::min()) + days(1);
  static constexpr sys_days k_last = floor<days>(CellTimestamp::max()) - days(1);
  const sys_days d(ymd);
  // Compared as days, before the conversion to nanoseconds, which could overflow for a far year.
  if (d < k_first || d > k_last) return std::nullopt;
  return CellTimestamp(d);
}

}  // namespace

std::optional<CellTimestamp> parse_cell_timestamp(std::string_view text, SlashDates slash) {
  // Tried on the raw cell, before any trimming or copying. A cell of this shape is decided here
  // even when its date is invalid; a quoted or padded one takes the longer way below.
  if (int v[8]; iso_date_shape(text, v)) return iso_date(v);
  // Digits alone fit only "%Y%m%d", which takes exactly eight of them.
  if (text.size() != 8 && !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c); }))
    return std::nullopt;
  text = strip_cell(text);
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  // The limit is the size of `buf`, so the copy below cannot run past it.
  if (text.empty() || text.size() > 64) return std::nullopt;
  char buf[64];
  for (std::size_t i = 0; i < text.size(); ++i) buf[i] = text[i];
  // "T" between a date and a time: the first T after a digit.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    // Digits are required on both sides, so the T of a month name such as "OCT" is left alone.
    if (buf[i] == 'T' && is_digit(buf[i - 1]) && is_digit(buf[i + 1])) {
      buf[i] = ' ';
      break;
    }
  }
  std::string_view s(buf, text.size());
  // A zone offset "+hh:mm" after the date is dropped: the wall-clock time stays.
  if (std::size_t sign = s.find_last_of("+-");
      sign != std::string_view::npos && sign > 10 && s.size() - sign == 6 && s[sign + 3] == ':')
    s = s.substr(0, sign);
  static constexpr std::array<std::string_view, 11> k_forms = {"%Y-%m-%d %H:%M:%S%.f",
                                                               "%Y-%m-%d %H:%M",
                                                               "%Y/%m/%d %H:%M:%S%.f",
                                                               "%Y/%m/%d %H:%M",
                                                               "%m/%d/%Y %H:%M:%S",
                                                               "%m/%d/%Y %H:%M",
                                                               "%Y-%m-%d",
                                                               "%Y/%m/%d",
                                                               "%m/%d/%Y",
                                                               "%Y%m%d",
                                                               "%d-%b-%Y"};
  // The forms with a time of day (the first six) need the blank before it.
  static_assert(k_forms[5].find(' ') != std::string_view::npos && k_forms[6].find(' ') == std::string_view::npos);
  const bool has_blank = s.find(' ') != std::string_view::npos;
  // Starts at the first date-only form when there is no blank, so the order of `k_forms` matters.
  // The first form that gives a valid date wins.
  for (std::size_t k = has_blank ? 0 : 6; k < k_forms.size(); ++k) {
    const std::string_view form = k_forms[k];
    // Fresh for each form, since a failed match can leave fields behind.
    Fields f;
    if (!match_format(s, form, f)) continue;
    // For "25/12/2024" the form puts 25 in the month and 12 in the day; the swap makes it 25
    // December. Year-first and named-month forms have one order only.
    if (slash == SlashDates::day_first && form.starts_with("%m/")) std::swap(f.month, f.day);
    if (f.year < -262000 || f.year > 262000) continue;
    year_month_day ymd{year(static_cast<int>(f.year)), month(static_cast<unsigned>(f.month)),
                       day(static_cast<unsigned>(f.day))};
    if (!ymd.ok()) continue;
    if (f.second == 60) continue;
    // A timestamp counts nanoseconds in 64 bits: days outside 1677-09-22 ..
    // 2262-04-10 cannot be held and are not dates here.
    static constexpr sys_days k_first = floor<days>(CellTimestamp::min()) + days(1);
    static constexpr sys_days k_last = floor<days>(CellTimestamp::max()) - days(1);
    const sys_days d(ymd);
    if (d < k_first || d > k_last) continue;
    // Cannot overflow, because the day lies at least one full day inside both limits.
    return CellTimestamp(d) + hours(f.hour) + minutes(f.minute) + seconds(f.second) + nanoseconds(f.nanos);
  }
  return std::nullopt;
}

namespace {

// Whether one cell asks for a decimal comma.
bool wants_decimal_comma(std::string_view s) {
  s = strip_cell(s);
  // Needed for cells such as "0,125", whose three digits after the comma would otherwise pass for
  // a thousands group.
  if (s.starts_with("0,") || s.starts_with("-0,")) return true;
  std::size_t comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  // A point before the first comma means points group the thousands, as in "1.234,56".
  if (s.substr(0, comma).find('.') != std::string_view::npos) return true;
  for (std::size_t i = comma; i != std::string_view::npos; i = s.find(',', i + 1)) {
    std::size_t n = 0;
    while (i + 1 + n < s.size() && is_digit(s[i + 1 + n])) ++n;
    // A grouping comma has exactly three digits after it. "1,234,567" passes as grouped, "1,5"
    // does not. "12,345" alone therefore reads as 12345.
    if (n != 3) return true;
  }
  return false;
}

}  // namespace

// One telling cell decides for all: beside "1,5", a cell "12,345" is read as 12.345.
DecimalMark detect_decimal_mark(const std::vector<std::string_view>& cells) {
  for (auto c : cells)
    if (wants_decimal_comma(c)) return DecimalMark::comma;
  return DecimalMark::point;
}

std::optional<double> parse_cell_number(std::string_view text, std::optional<DecimalMark> mark) {
  text = strip_cell(text);
  // A cell of nothing but hyphens counts as empty.
  if (text.empty() || text.find_first_not_of('-') == std::string_view::npos) return std::nullopt;
  if (text.size() > 256) return std::nullopt;
  // Without a given mark the cell is judged alone, so cells of one column could be read
  // differently; pass the column's mark to avoid that.
  DecimalMark m = mark ? *mark : (wants_decimal_comma(text) ? DecimalMark::comma : DecimalMark::point);
  char buf[256];
  std::size_t n = 0;
  // Drops the grouping mark and writes the decimal one as a point: both "1.234,56" with a comma
  // mark and "1,234.56" with a point mark become "1234.56".
  for (char c : text) {
    if (m == DecimalMark::point) {
      if (c != ',') buf[n++] = c;
    } else if (c == ',') {
      buf[n++] = '.';
    } else if (c != '.') {
      buf[n++] = c;
    }
  }
  const char* first = buf;
  const char* last = buf + n;
  // from_chars takes no leading plus, so it is skipped here. A second sign is refused, or "+-5"
  // would read as -5.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '-' || *first == '+')) return std::nullopt;
  }
  double v = 0;
  auto [p, ec] = std::from_chars(first, last, v, std::chars_format::general);
  // The whole text must be used, which refuses "12 kg" and "1.2.3"; from_chars also accepts "inf"
  // and "nan", hence the finite test.
  if (ec != std::errc() || p != last || !std::isfinite(v)) return std::nullopt;
  if (std::fabs(v - -1.2345) < 1e-9) return std::nullopt;
  return v;
}

// Floor, not truncation: 1969-12-31 23:00 would otherwise round towards 1970-01-01.
year_month_day calendar_date(CellTimestamp ts) { return year_month_day(floor<days>(ts)); }

namespace {

void two_digits(char* out, unsigned v) {
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// format_date's text in `out` (room for 40), its length returned.
std::size_t date_chars(year_month_day date, char* out) {
  int y = static_cast<int>(date.year());
  const auto m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
  // Writes the usual date by hand, without a terminating zero, so callers must use the returned
  // length.
  if (y >= 0 && y <= 9999 && m < 100 && d < 100) {
    two_digits(out, static_cast<unsigned>(y) / 100);
    two_digits(out + 2, static_cast<unsigned>(y) % 100);
    out[4] = '-';
    two_digits(out + 5, m);
    out[7] = '-';
    two_digits(out + 8, d);
    return 10;
  }
  if (y >= 0 && y <= 9999) return static_cast<std::size_t>(std::snprintf(out, 40, "%04d-%02u-%02u", y, m, d));
  // Years outside 0 to 9999 carry a sign and at least four digits: -5 gives "-0005" and 12024
  // gives "+12024".
  return static_cast<std::size_t>(std::snprintf(out, 40, "%+05d-%02u-%02u", y, m, d));
}

}  // namespace

std::string format_date(year_month_day date) {
  char buf[40];
  return std::string(buf, date_chars(date, buf));
}

std::size_t detail::timestamp_chars(CellTimestamp ts, char* out) {
  // Floor keeps the time of day from being negative for moments before 1970.
  auto day_start = floor<days>(ts);
  auto tod = ts - day_start;
  std::size_t n = date_chars(year_month_day(day_start), out);
  // Midnight is written as the date alone, so a reader cannot tell it from a cell without a time.
  if (tod.count() == 0) return n;
  hh_mm_ss<nanoseconds> hms(tod);
  out[n] = ' ';
  two_digits(out + n + 1, static_cast<unsigned>(hms.hours().count()));
  out[n + 3] = ':';
  two_digits(out + n + 4, static_cast<unsigned>(hms.minutes().count()));
  out[n + 6] = ':';
  // The fraction of a second is not written: half a second past midnight gives "00:00:00" after
  // the date.
  two_digits(out + n + 7, static_cast<unsigned>(hms.seconds().count()));
  return n + 9;
}

std::string format_timestamp(CellTimestamp ts) {
  char buf[64];
  return std::string(buf, detail::timestamp_chars(ts, buf));
}

}  // namespace qm::tabular
