// Which columns of a table hold the dates and the values.
#include <algorithm>
#include <array>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "services/tabular.hpp"
#include "services/tabular/internal.hpp"
#include "util/text.hpp"

namespace qm::tabular {

namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string column_key(std::string_view name) {
  name = text::trim_white_space(name);
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  std::string out;
  bool pending = false;
  for (char c : lowered) {
    if (is_alnum(c)) {
      if (pending && !out.empty()) out += '_';
      pending = false;
      out += c;
    } else {
      pending = true;
    }
  }
  return out;
}

std::optional<std::string> find_timestamp_column(const std::vector<std::string>& headers) {
  static constexpr std::array<std::string_view, 5> k_exact = {"date", "time", "datetime", "date_time", "timestamp"};
  static constexpr std::array<std::string_view, 7> k_words = {"date",   "time", "timestamp", "datetime",
                                                              "period", "day",  "year"};
  std::vector<std::string> keys;
  keys.reserve(headers.size());
  for (const auto& h : headers) keys.push_back(column_key(h));
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (std::find(k_exact.begin(), k_exact.end(), keys[i]) != k_exact.end()) return headers[i];
  for (std::size_t i = 0; i < headers.size(); ++i)
    for (auto word : text::split_at(keys[i], '_'))
      if (std::find(k_words.begin(), k_words.end(), word) != k_words.end()) return headers[i];
  for (const auto& h : headers) {
    std::string lowered = text::lower_ascii(h);
    for (auto w : k_words)
      if (lowered.find(w) != std::string::npos) return h;
  }
  for (const auto& h : headers) {
    std::string lowered = text::lower_ascii(h);
    if (lowered == "t" || lowered == "ts") return h;
  }
  return std::nullopt;
}

bool is_identifier_column(std::string_view name) {
  // French downloads name the parts of the date "Année" (é splits the
  // key), "Mois", "Jour" and "Heure (HNL)".
  static constexpr std::array<std::string_view, 18> k_keys = {
      "id",  "param",     "sym", "year", "month", "day",   "hour", "lat",  "latitude",
      "lon", "longitude", "x",   "y",    "ann_e", "annee", "mois", "jour", "heure"};
  std::string key = column_key(name);
  if (std::find(k_keys.begin(), k_keys.end(), key) != k_keys.end()) return true;
  // "Longitude (x)" and "Latitude (y)" lead with the word.
  auto words = text::split_at(key, '_');
  if (!words.empty() && (words[0] == "longitude" || words[0] == "latitude" || words[0] == "heure")) return true;
  // "LOCAL_YEAR", "LOCAL_MONTH": parts of a date under another name.
  if (words.size() > 1 &&
      (words.back() == "year" || words.back() == "month" || words.back() == "day" || words.back() == "hour"))
    return true;
  // "site_no", "STATION_NUMBER", "ID climatologique", "agency_cd".
  if (key == "site_no" || key == "no" || key.ends_with("_no") || key.ends_with("_number") || key.starts_with("id_") ||
      key.starts_with("site_") || key.starts_with("agency_") || key.starts_with("nom_") || key == "station")
    return true;
  return key.ends_with("_id") || key.starts_with("climate_") || key.starts_with("station_");
}

std::vector<std::string_view> column_cells(const DataTable& table, std::size_t column) {
  std::vector<std::string_view> out;
  out.reserve(table.rows.size());
  for (const auto& r : table.rows) out.push_back(column < r.size() ? std::string_view(r[column]) : std::string_view());
  return out;
}

std::optional<std::string> first_numeric_column(const DataTable& table, std::optional<std::string_view> excluded) {
  if (table.headers.empty()) return std::nullopt;
  auto is_excluded = [&](const std::string& h) { return excluded && h == *excluded; };
  // An identifier is never the value: a column named like one, or one whose
  // numbers are one value over the whole file (a station number).
  auto constant_over_file = [&](std::size_t c, DecimalMark mark) {
    std::optional<double> seen;
    std::size_t count = 0;
    for (const auto& row : table.rows) {
      if (c >= row.size()) continue;
      auto v = parse_cell_number(row[c], mark);
      if (!v) continue;
      if (seen && *v != *seen) return false;
      seen = v;
      ++count;
    }
    return count > 1;
  };
  if (!table.rows.empty()) {
    std::size_t n = std::min<std::size_t>(table.rows.size(), 50);
    std::size_t need = std::max<std::size_t>(n / 2, 1);
    for (std::size_t c = 0; c < table.headers.size(); ++c) {
      const auto& h = table.headers[c];
      if (is_excluded(h) || is_identifier_column(h)) continue;
      std::vector<std::string_view> cells;
      for (std::size_t r = 0; r < n; ++r)
        if (c < table.rows[r].size()) cells.push_back(table.rows[r][c]);
      DecimalMark mark = detect_decimal_mark(cells);
      std::size_t count = 0;
      std::optional<double> first;
      bool varies = false;
      for (auto cell : cells)
        if (auto v = parse_cell_number(cell, mark)) {
          ++count;
          if (first && *v != *first) varies = true;
          if (!first) first = v;
        }
      if (count < need) continue;
      if (!varies && constant_over_file(c, mark)) continue;
      return h;
    }
  }
  for (const auto& h : table.headers)
    if (!is_excluded(h) && !is_identifier_column(h)) return h;
  return std::nullopt;
}

std::optional<std::size_t> find_column(const std::vector<std::string>& headers, std::string_view name) {
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (headers[i] == name) return i;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (text::iequals(headers[i], name)) return i;
  return std::nullopt;
}

namespace {

// Whether most of a column's first non-empty cells read as dates; with
// `slashes`, whether any of those cells holds a slash (without one, a
// cell reads the same in either order of slash dates).
bool reads_as_dates(const DataTable& table, std::size_t column, SlashDates slash, bool* slashes = nullptr) {
  std::size_t seen = 0, dates = 0;
  for (const auto& r : table.rows) {
    if (column >= r.size() || text::trim_white_space(r[column]).empty()) continue;
    if (parse_cell_timestamp(r[column], slash)) ++dates;
    if (slashes && r[column].find('/') != std::string_view::npos) *slashes = true;
    if (++seen == 50) break;
  }
  return seen > 0 && dates * 2 >= seen;
}

// The first column whose key is one of `keys` (a name and its usual
// abbreviations: "Mnth", "Mo", "Dy", "Hr").
std::optional<std::size_t> key_column(const DataTable& table, std::initializer_list<std::string_view> keys) {
  for (std::size_t i = 0; i < table.headers.size(); ++i)
    if (std::find(keys.begin(), keys.end(), column_key(table.headers[i])) != keys.end()) return i;
  return std::nullopt;
}

}  // namespace

namespace {

// find_date_source; with `unscanned`, detail::find_date_source_unscanned.
std::optional<DateSource> date_source(const DataTable& table, std::optional<std::string_view> wanted, bool* unscanned) {
  // The column as a date source when it reads as dates.
  auto single = [&](std::size_t c) -> std::optional<DateSource> {
    // Judged first without the pass over every row for the order of slash
    // dates: the order matters to the judgement only when a cell judged
    // holds a slash.
    SlashDates slash = SlashDates::month_first;
    bool slashes = false;
    const bool dates = reads_as_dates(table, c, slash, &slashes);
    if (!slashes && !dates) return std::nullopt;
    if (unscanned) *unscanned = !slashes;
    if (!unscanned || slashes) {
      slash = detect_slash_dates(table, c);
      if (slashes && !reads_as_dates(table, c, slash)) return std::nullopt;
    }
    DateSource s;
    s.column = c;
    s.slash = slash;
    s.label = table.headers[c];
    // Dates with the hour in a column of its own.
    s.hour = key_column(table, {"hour", "hr", "hh"});
    return s;
  };
  std::optional<std::size_t> named;
  if (wanted) named = find_column(table.headers, *wanted);
  if (!named) {
    if (auto h = find_timestamp_column(table.headers)) named = find_column(table.headers, *h);
  }
  if (named)
    if (auto s = single(*named)) return s;
  for (std::size_t c = 0; c < table.headers.size(); ++c)
    if (auto s = single(c)) return s;
  DateSource s;
  s.year = key_column(table, {"year", "yr", "yyyy"});
  s.month = key_column(table, {"month", "mnth", "mon", "mo"});
  s.day = key_column(table, {"day", "dy", "dd"});
  s.hour = key_column(table, {"hour", "hr", "hh"});
  if (!s.year || !s.month || !s.day) return std::nullopt;
  s.label = "Year-Month-Day";
  if (unscanned) *unscanned = false;
  return s;
}

}  // namespace

std::optional<DateSource> find_date_source(const DataTable& table, std::optional<std::string_view> wanted) {
  return date_source(table, wanted, nullptr);
}

std::optional<DateSource> detail::find_date_source_unscanned(const DataTable& table, bool& unscanned) {
  unscanned = false;
  return date_source(table, std::nullopt, &unscanned);
}

std::optional<CellTimestamp> row_timestamp(const DataTable& table, std::size_t row, const DateSource& source) {
  const auto& r = table.rows[row];
  auto cell = [&](std::size_t c) { return c < r.size() ? std::string_view(r[c]) : std::string_view(); };
  if (source.column) {
    auto ts = parse_cell_timestamp(cell(*source.column), source.slash);
    if (ts && source.hour && *ts == std::chrono::floor<std::chrono::days>(*ts)) {
      // One or two digits, read here: a number read for each row of a large
      // table costs as much as its date.
      std::string_view t = text::trim_white_space(cell(*source.hour));
      std::optional<double> h;
      if (!t.empty() && t.size() <= 2 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        h = t.size() == 1 ? t[0] - '0' : (t[0] - '0') * 10 + (t[1] - '0');
      else
        h = parse_cell_number(t, DecimalMark::point);
      if (h && *h >= 0 && *h <= 24 && *h == std::floor(*h)) *ts += std::chrono::hours(static_cast<int>(*h));
    }
    return ts;
  }
  auto whole = [&](std::size_t c) -> std::optional<long long> {
    auto v = parse_cell_number(cell(c), DecimalMark::point);
    // Only a number a long long holds is converted (any other is no part of
    // a date either); 2^63 is the first past it.
    if (!v || !(*v >= -0x1p63 && *v < 0x1p63) || *v != static_cast<double>(static_cast<long long>(*v)))
      return std::nullopt;
    return static_cast<long long>(*v);
  };
  auto y = whole(*source.year), m = whole(*source.month), d = whole(*source.day);
  if (!y || !m || !d || *y < 1678 || *y > 2261 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                  std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  CellTimestamp ts{std::chrono::sys_days(ymd)};
  if (source.hour) {
    auto h = whole(*source.hour);
    if (h && *h >= 0 && *h <= 24) ts += std::chrono::hours(*h);
  }
  return ts;
}

}  // namespace qm::tabular

namespace qm::tabular {

namespace {

// `s` cut to at most `limit` bytes at a character's start, "…" marking the cut.
std::string cut_text(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "\u2026";
}

}  // namespace

std::string shown_name(std::string_view name) { return cut_text(name, 200); }

std::string header_list(const std::vector<std::string>& headers) {
  constexpr std::size_t k_budget = 2000;
  std::string out;
  std::size_t i = 0;
  for (; i < headers.size(); ++i) {
    std::string name = cut_text(headers[i], 80);
    if (i > 0 && out.size() + name.size() + 2 > k_budget) break;
    if (i > 0) out += ", ";
    out += name;
  }
  if (i < headers.size()) out += " \u2026 and " + std::to_string(headers.size() - i) + " more";
  return out;
}

}  // namespace qm::tabular
