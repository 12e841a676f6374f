// Scans of Raven's CSV output: cells that are not finite numbers and the
// stores of WatershedStorage.csv (negative storage, the balance error).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/answer_buffers.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/encoding.hpp"
#include "services/results/internal.hpp"
#include "services/results/parallel.hpp"
#include "services/results/water_balance.hpp"
#include "services/statistics.hpp"
#include "services/tabular.hpp"
#include "util/downsample.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/time.hpp"

namespace qm::results {

using namespace detail;

// Formats with a fixed number of decimals: 1.23456 with 3 digits gives "1.235". The text is
// limited to the buffer, 63 characters.
std::string fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

namespace {

// One CSV record split at commas, with double quotes.
std::vector<std::string> split_record(std::string_view line) {
  // A quote opens a quoted cell only at the cell's start; later in a cell it is an ordinary
  // character. The record "a, b",c gives the cells "a, b" and "c", because the comma inside the
  // quotes doesn't split.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes a doubled quote stands for one literal quote; the extra step of i skips
        // the second, which would otherwise close the cell.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cur.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur.push_back(c);
      }
    } else if (c == '"' && cur.empty()) {
      quoted = true;
    } else if (c == ',') {
      out.push_back(std::move(cur));
      // The string was just moved from, so it is cleared to return it to a known empty state
      // before the next cell.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last cell has no comma after it and is added here. A record that ends with a comma
  // therefore gets a final empty cell: "a," gives two.
  out.push_back(std::move(cur));
  return out;
}

// Calls f(fields) for the header and each data record (comments and blank lines skipped).
template <class F>
bool for_each_record(const fs::path& file, F&& f) {
  // The result is false both for a file that can't be read and for one without records. A header
  // by itself counts as a record, so callers see true for a file with no data rows, and they have
  // to tell the header from the data themselves.
  auto text = files::try_read_file(file);
  if (!text) return false;
  bool any = false;
  for_each_line(*text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    any = true;
    f(split_record(line));
  });
  return any;
}

// Reads a cell that is a number from its first to its last character: "12abc" and the empty cell
// give nothing. The copy is needed because strtod wants a terminated string. The result may be
// infinite or NaN, since strtod accepts "inf" and "nan" and overflows "1e999" to infinity.
std::optional<double> std_number(std::string_view t) {
  std::string s(t);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  // strtod reads hex; the standard decimal syntax does not.
  if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
  return v;
}

// Tells whether a cell holds an infinite or not-a-number value in one of the spellings C libraries
// print. Ordinary text and blanks are not counted.
bool is_non_finite_cell(std::string cell) {
  cell = lower_ascii(text::trim_white_space(cell));
  // A cell that strtod reads whole is settled here, which covers "inf", "nan" and overflowing
  // numbers. What follows catches spellings it leaves unread, such as "1.#IND", where it stops at
  // the "#".
  if (auto v = std_number(cell)) return !std::isfinite(*v);
  std::string s = cell;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Without its signs and bracketed suffix, a form such as "-nan(ind)" is compared as plain "nan".
  s = s.substr(i);
  s = s.substr(0, s.find('('));
  if (s == "infinity" || s == "nan" || s == "inf" || s == "ind") return true;
  for (const char* m : {"#inf", "#ind", "#qnan", "#snan"})
    if (cell.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace

// Finds the storage file by the end of its name, in any case, so a run-name prefix is allowed.
// With several matches the first by path is taken, so repeated calls agree. A folder that can't be
// opened gives nothing, not an exception.
std::optional<fs::path> find_watershed_storage_file(const fs::path& output_dir) {
  std::vector<fs::path> kept;
  std::error_code ec;
  fs::directory_iterator it(output_dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (is_valid_utf8(name) && lower_ascii(name).ends_with("watershedstorage.csv")) kept.push_back(it->path());
  }
  if (kept.empty()) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  return kept.front();
}

// Counts the non-finite cells per column in one pass and words one message for each column that
// has some, in header order, as in "x.csv: 2 infinite or not-a-number values in flow". An
// unreadable or empty file gives no messages.
std::vector<std::string> scan_non_finite_cells(const fs::path& file) {
  std::string label = file.filename().string();
  if (!is_valid_utf8(label)) label = "output";
  std::vector<std::string> headers;
  std::vector<std::size_t> counts;
  bool first = true;
  bool ok = for_each_record(file, [&](const std::vector<std::string>& f) {
    if (first) {
      for (const auto& h : f) headers.emplace_back(text::trim_white_space(h));
      counts.assign(headers.size(), 0);
      first = false;
      return;
    }
    // Rows may be shorter or longer than the header; the smaller length keeps the index inside
    // counts, and cells beyond the header are ignored.
    for (std::size_t i = 0; i < std::min(f.size(), headers.size()); ++i)
      if (is_non_finite_cell(f[i])) ++counts[i];
  });
  std::vector<std::string> out;
  if (!ok) return out;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (counts[i] > 0)
      out.push_back(label + ": " + std::to_string(counts[i]) + " infinite or not-a-number " +
                    (counts[i] == 1 ? "value" : "values") + " in " + headers[i]);
  return out;
}

// Despite its name this also tests the value: it is true for a storage column whose minimum is
// below zero and which is not expected to go there. The unit has to be exactly "[mm]" at the end,
// so rates such as "[mm/d]" are left out, as are running sums, the total and the balance error.
bool is_store_column(std::string_view header, double minimum) {
  std::string l = lower_ascii(header);
  if (!l.ends_with("[mm]") || l.starts_with("cum.") || l.find("mb error") != std::string::npos || l == "total [mm]")
    return false;
  // Stores Raven lets go below zero: the atmosphere columns, the GR4J
  // exchange store and glacier ice.
  if (l.starts_with("atmosphere") || l.starts_with("atmos") || l.find("gr4j") != std::string::npos ||
      l.find("exchange") != std::string::npos || l.starts_with("glacier_ice") || l.starts_with("glacier ice"))
    return false;
  // The small margin lets rounding noise through: a minimum of -5e-7 is accepted, -0.001 is
  // reported.
  return minimum < -1e-6;
}

// Reads the model's .rvi text for the soil stores that GR4J exchange percolation flows into and
// returns their storage column names in lower case. ":Percolation PERC_GR4JEXCH SOIL[0] SOIL[1]"
// gives "soil water[1] [mm]", the form scan_watershed_storage compares with.
std::vector<std::string> gr4j_exchange_stores(std::string_view rvi) {
  std::map<std::string, std::string> alias;
  std::vector<std::string> targets;
  for_each_line(rvi, [&](std::string_view raw) {
    std::string_view line = raw.substr(0, raw.find('#'));
    std::vector<std::string> tok;
    for (auto word : text::split_words(line)) tok.emplace_back(word);
    if (tok.size() >= 3 && lower_ascii(tok[0]) == ":alias") alias[tok[1]] = tok[2];
    if (tok.size() >= 4 && lower_ascii(tok[0]) == ":percolation" && upper_ascii(tok[1]).starts_with("PERC_GR4JEXCH"))
      targets.push_back(tok[3]);
  });
  std::vector<std::string> out;
  // Aliases are resolved after the whole text is read, so an alias may be defined below its use.
  // One level is followed, and a target that is not a SOIL store is dropped.
  for (auto t : targets) {
    if (auto a = alias.find(t); a != alias.end()) t = a->second;
    std::string u = upper_ascii(t);
    if (u.starts_with("SOIL[")) out.push_back("soil water" + lower_ascii(t.substr(4)) + " [mm]");
  }
  return out;
}

// Gathers the column minima, the totals and the balance error in a single pass, then turns them
// into warnings. The entries of may_go_negative have to be in lower case, because the headers are
// lowered before the comparison. No result means the file was unreadable or had no record.
std::optional<StorageScan> scan_watershed_storage(const fs::path& file,
                                                  const std::vector<std::string>& may_go_negative) {
  std::vector<std::string> headers;
  std::vector<double> minimum;
  std::optional<std::size_t> total_col, mb_col;
  std::vector<double> totals;
  std::optional<double> balance;
  bool first = true;
  bool ok = for_each_record(file, [&](const std::vector<std::string>& f) {
    if (first) {
      for (const auto& h : f) headers.emplace_back(text::trim_white_space(h));
      // Starting at infinity means a column without any number, such as a date column, can't look
      // negative later.
      minimum.assign(headers.size(), std::numeric_limits<double>::infinity());
      for (std::size_t i = 0; i < headers.size(); ++i) {
        std::string l = lower_ascii(headers[i]);
        if (!total_col && l == "total [mm]") total_col = i;
        if (!mb_col && l.starts_with("mb error")) mb_col = i;
      }
      first = false;
      return;
    }
    for (std::size_t p = 0; p < f.size(); ++p) {
      auto v = std_number(text::trim_white_space(f[p]));
      if (!v || !std::isfinite(*v)) continue;
      if (p < headers.size()) minimum[p] = std::min(minimum[p], *v);
      if (total_col && p == *total_col) totals.push_back(*v);
      // Keeps the largest size of the error whatever its sign: -0.4, 1.5 and -2 give 2. It stays
      // unset when the column is absent or has no numbers.
      if (mb_col && p == *mb_col) balance = std::max(balance.value_or(0.0), std::fabs(*v));
    }
  });
  if (!ok) return std::nullopt;
  StorageScan out;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (is_store_column(headers[i], minimum[i]) &&
        std::find(may_go_negative.begin(), may_go_negative.end(), lower_ascii(headers[i])) == may_go_negative.end()) {
      out.warnings.push_back("Negative storage in " + headers[i] + " (minimum " + fixed(minimum[i], 3) + " mm)");
      out.has_negative_storage = true;
    }
  // With no totals there is no minimum to point at and the mean would divide by zero, so the
  // summary stays unset.
  if (!totals.empty()) {
    double sum = 0;
    for (double t : totals) sum += t;
    out.storage_summary = std::array<double, 3>{*std::min_element(totals.begin(), totals.end()),
                                                *std::max_element(totals.begin(), totals.end()),
                                                sum / static_cast<double>(totals.size())};
  }
  if (balance) {
    out.balance_error = balance;
    // The error is stored whatever its size; the warning needs more than 1 mm.
    if (*balance > 1.0) out.warnings.push_back("Mass-balance error reaches " + fixed(*balance, 3) + " mm");
  }
  return out;
}

}  // namespace qm::results
