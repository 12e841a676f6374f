// Reading Raven's CSV time-series output into series: number cells, the
// CSV dialect, the columns of a header and the rows (a long text's rows
// read in parts on a few threads; a very large file a block at a time).
#include "services/results/hydrographs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <system_error>

#include "error.hpp"
#include "services/results/answer_buffers.hpp"
#include "services/results/internal.hpp"
#include "services/results/parallel.hpp"
#include "services/results/plain_decimal.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"

namespace qm::results {

using detail::read_leading_decimal;
using detail::read_plain_decimal;

namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A cell read as a number: NaN when missing or unreadable.
double parse_cell(std::string_view cell) {
  // Fast path: plain ASCII blanks around the number.
  while (!cell.empty() && static_cast<unsigned char>(cell.front()) <= ' ') {
    if (!is_ascii_space(static_cast<unsigned char>(cell.front()))) break;
    cell.remove_prefix(1);
  }
  while (!cell.empty() && static_cast<unsigned char>(cell.back()) <= ' ') {
    if (!is_ascii_space(static_cast<unsigned char>(cell.back()))) break;
    cell.remove_suffix(1);
  }
  if (!cell.empty() &&
      (static_cast<unsigned char>(cell.front()) >= 0x80 || static_cast<unsigned char>(cell.back()) >= 0x80))
    cell = text::trim_white_space(cell);
  if (cell.empty()) return k_nan;
  const char* first = cell.data();
  const char* last = first + cell.size();
  if (*first == '+') {
    ++first;
    if (first == last || *first == '-' || *first == '+') return k_nan;
  }
  double v = 0;
  if (read_plain_decimal(first, last, v)) return v;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is infinite (missing); underflow reads as zero.
    double probe = 0;
    std::string tmp(first, last);
    probe = std::strtod(tmp.c_str(), nullptr);
    return std::isfinite(probe) ? probe : k_nan;
  }
  if (ec != std::errc() || ptr != last) return k_nan;
  return std::isfinite(v) ? v : k_nan;
}

// The CSV dialect of Raven output: comma, double quotes with "" inside,
// records end at LF, CR or CRLF, empty lines and lines starting with "#"
// skipped, ragged rows allowed, BOM ignored.
class CsvCursor {
 public:
  // `at_file_start`: the text opens the file (a BOM there is skipped).
  explicit CsvCursor(std::string_view text, bool at_file_start = true) : s_(text) {
    if (at_file_start && starts_with(s_, "\xEF\xBB\xBF")) p_ = 3;
  }

  // Reads the next record into `fields`; false at the end of the text.
  bool next(std::vector<std::string_view>& fields) {
    fields.clear();
    scratch_used_ = 0;
    // Skip empty lines and comments.
    for (;;) {
      if (p_ >= s_.size()) return false;
      char c = s_[p_];
      if (c == '\n' || c == '\r') {
        ++p_;
        continue;
      }
      if (c == '#') {
        skip_line();
        continue;
      }
      break;
    }
    const char* data = s_.data();
    const std::size_t n = s_.size();
    for (;;) {
      if (p_ < n && data[p_] == '"') {
        fields.push_back(quoted_field());
      } else {
        std::size_t start = p_;
        while (p_ < n) {
          char c = data[p_];
          if (c == ',' || c == '\n' || c == '\r') break;
          ++p_;
        }
        fields.emplace_back(data + start, p_ - start);
      }
      if (p_ >= n) return true;
      char c = data[p_];
      if (c == ',') {
        ++p_;
        if (p_ >= n) {  // a trailing comma at the end of the text
          fields.emplace_back();
          return true;
        }
        continue;
      }
      // End of record.
      ++p_;
      if (c == '\r' && p_ < n && data[p_] == '\n') ++p_;
      return true;
    }
  }

 private:
  void skip_line() {
    while (p_ < s_.size() && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
  }

  std::string_view quoted_field() {
    ++p_;  // opening quote
    std::size_t start = p_;
    std::size_t close = s_.find('"', p_);
    // The common case: no doubled quote and nothing after the closing one.
    if (close != std::string_view::npos &&
        (close + 1 >= s_.size() || s_[close + 1] == ',' || s_[close + 1] == '\n' || s_[close + 1] == '\r')) {
      p_ = close + 1;
      return s_.substr(start, close - start);
    }
    std::string& buf = scratch();
    for (;;) {
      if (p_ >= s_.size()) break;  // unclosed quote: the field runs to the end
      char c = s_[p_];
      if (c == '"') {
        if (p_ + 1 < s_.size() && s_[p_ + 1] == '"') {
          buf.push_back('"');
          p_ += 2;
          continue;
        }
        ++p_;
        // Anything after the closing quote up to the delimiter is kept.
        while (p_ < s_.size() && s_[p_] != ',' && s_[p_] != '\n' && s_[p_] != '\r') buf.push_back(s_[p_++]);
        break;
      }
      buf.push_back(c);
      ++p_;
    }
    return buf;
  }

  std::string& scratch() {
    if (scratch_used_ == scratch_.size()) scratch_.emplace_back(std::make_unique<std::string>());
    std::string& s = *scratch_[scratch_used_++];
    s.clear();
    return s;
  }

 public:
  // Where the next record starts, and moving there (for a record read
  // without the cursor).
  std::size_t pos() const { return p_; }
  void seek(std::size_t p) { p_ = p; }

 private:
  std::string_view s_;
  std::size_t p_ = 0;
  std::vector<std::unique_ptr<std::string>> scratch_;
  std::size_t scratch_used_ = 0;
};

bool is_time_header(const std::string& lower) {
  return lower == "time" || lower == "date" || lower == "hour" || lower == "timestamp" || lower == "datetime" ||
         starts_with(lower, "time [");
}

}  // namespace

std::string detail::csv_source_label(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "Hydrographs.csv";
  return name;
}

double parse_number_cell(std::string_view cell) { return parse_cell(cell); }

const Timestamps& HydrographSeries::times() const {
  static const Timestamps k_empty;
  return timestamps ? *timestamps : k_empty;
}

std::optional<std::string> header_unit(std::string_view header) {
  auto open = header.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  auto close = header.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view unit = text::trim_white_space(header.substr(open + 1, close - open - 1));
  if (unit.empty()) return std::nullopt;
  std::string lower = text::lower_ascii(unit);
  if (lower == "m3/s" || lower == "cms") return std::string("m\u00B3/s");
  if (lower == "mm/d" || lower == "mm/day") return std::string("mm/d");
  return std::string(unit);
}

void name_repeated_observed_columns(std::vector<std::string>& headers) {
  constexpr std::string_view mark = " (observed)";
  std::map<std::string, int, std::less<>> seen;
  for (auto& h : headers) {
    const auto at = h.find(mark);
    if (at == std::string::npos) continue;
    const int n = ++seen[h];
    if (n > 1) h.insert(at + mark.size() - 1, " #" + std::to_string(n));
  }
}

UnrepeatedObservedColumn unrepeated_observed_column(std::string_view header) {
  constexpr std::string_view mark = " (observed #";
  if (const auto at = header.find(mark); at != std::string_view::npos) {
    const std::size_t digits = at + mark.size();
    std::size_t end = digits;
    while (end < header.size() && header[end] >= '0' && header[end] <= '9') ++end;
    if (end > digits && end < header.size() && header[end] == ')') {
      // " (observed" stays; " #<digits>" goes.
      std::string unrepeated(header.substr(0, digits - 2));
      unrepeated.append(header.substr(end));
      return {std::move(unrepeated), std::string(header.substr(digits, end - digits))};
    }
  }
  return {std::string(header), {}};
}

std::string series_role(std::string_view header) {
  std::string lower = text::lower_ascii(header);
  if (contains(lower, "observed") || starts_with(lower, "obs")) return "observed";
  // Raven's observed reservoir inflow column: "<name> (obs. res. inflow) [m3/s]".
  if (contains(lower, "(obs.") || contains(lower, "(obs ")) return "observed";
  // A flow column is never forcing, whatever the subbasin is called.
  if (header_unit(header) == std::optional<std::string>("m\u00B3/s")) return "simulated";
  if (contains(lower, "precip") || contains(lower, "rainfall") || contains(lower, "snowfall") ||
      contains(lower, "temp") || starts_with(lower, "pet"))
    return "forcing";
  return "simulated";
}

namespace {

// The series of a hydrograph CSV, read from the whole text at once or from
// pieces that each end at the end of a record (the file read a block at a
// time, its text never held whole).
class HydrographTable {
 public:
  explicit HydrographTable(std::string source) : source_(std::move(source)) { fields_.reserve(64); }

  // Nothing more to read: the header gave no series.
  bool done() const { return no_series_; }

  // Reads the records of `piece` (the header first, while it has not been
  // read). `file_start`: the piece opens the file. `bytes_after`: about how
  // many bytes of the file follow the piece, for sizing the lists once.
  void feed(std::string_view piece, bool file_start, std::uint64_t bytes_after) {
    if (no_series_) return;
    CsvCursor csv(piece, file_start);
    if (!header_read_) {
      if (!csv.next(fields_)) return;  // only blank and comment lines so far
      header_read_ = true;
      if (fields_.empty() || !read_header()) {
        no_series_ = true;
        return;
      }
      reserve_rows(piece, csv.pos(), bytes_after);
    }
    read_rows(piece, csv);
  }

  // Reads the header record at the start of the file's `text`; where its
  // rows start, or the text's size when there is nothing more to read.
  std::size_t read_header_of(std::string_view text) {
    CsvCursor csv(text, true);
    header_read_ = true;
    if (!csv.next(fields_) || fields_.empty() || !read_header()) {
      no_series_ = true;
      return text.size();
    }
    return csv.pos();
  }

  // The rows of `rows` (whole records after the header).
  void read_rest(std::string_view rows) {
    if (no_series_ || !header_read_) return;
    CsvCursor csv(rows, false);
    reserve_rows(rows, 0, 0);
    read_rows(rows, csv);
  }

  // Room for `rows` rows in every list, each a part's rows to be read into
  // its place (place_part); the lists' sizes are then final.
  void make_room(std::size_t rows, std::size_t workers) {
    detail::for_each_parallel(out_.size() + 1, workers, [&](std::size_t item, std::size_t) {
      if (item == 0)
        times_->resize(rows);
      else
        out_[item - 1].values.resize(rows);
    });
  }

  // A reader of the `rows` rows from row `first` on, which it writes into
  // this table's lists in place (their room made), not into lists of its own.
  HydrographTable place_part(std::size_t first, std::size_t rows) {
    HydrographTable t = part();
    t.place_ = true;
    t.place_rows_ = rows;
    t.place_times_ = times_->data() + first;
    t.place_values_.resize(out_.size());
    for (std::size_t k = 0; k < out_.size(); ++k) t.place_values_[k] = out_[k].values.data() + first;
    return t;
  }

  // The rows of `rows` read into the place this reader was given; false
  // when they are not the number of rows it was given room for.
  bool read_in_place(std::string_view rows) {
    if (no_series_ || !header_read_) return false;
    CsvCursor csv(rows, false);
    read_rows(rows, csv);
    return !place_overflow_ && placed_ == place_rows_;
  }

  // A reader of a part of the rows, with this table's columns (its header read).
  HydrographTable part() const {
    HydrographTable t(source_);
    t.header_read_ = header_read_;
    t.no_series_ = no_series_;
    t.headers_ = headers_;
    t.date_col_ = date_col_;
    t.hour_col_ = hour_col_;
    t.append_hour_ = append_hour_;
    t.value_index_ = value_index_;
    t.out_.resize(out_.size());
    t.row_.resize(row_.size());
    return t;
  }

  SeriesList finish() {
    if (no_series_ || !header_read_) return {};
    std::shared_ptr<const Timestamps> shared = std::move(times_);
    for (auto& s : out_) s.timestamps = shared;
    return std::move(out_);
  }

 private:
  // The columns of the header record in fields_; false when none holds a series.
  bool read_header() {
    headers_.reserve(fields_.size());
    for (auto f : fields_) headers_.emplace_back(text::trim_white_space(f));
    auto find_named = [&](std::string_view name) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < headers_.size(); ++i)
        if (text::lower_ascii(headers_[i]) == name) return i;
      return std::nullopt;
    };
    std::optional<std::size_t> date_named = find_named("date");
    if (!date_named) date_named = find_named("datetime");
    if (!date_named) date_named = find_named("timestamp");
    date_col_ = date_named.value_or(0);
    hour_col_ = find_named("hour");
    append_hour_ = date_named.has_value() && hour_col_.has_value();
    name_repeated_observed_columns(headers_);
    // Column index -> value column number (-1 for none).
    value_index_.assign(headers_.size(), -1);
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (i == date_col_ || is_time_header(text::lower_ascii(headers_[i]))) continue;
      value_index_[i] = static_cast<int>(out_.size());
      HydrographSeries s;
      s.variable = headers_[i];
      s.role = series_role(headers_[i]);
      s.unit = header_unit(headers_[i]).value_or(s.role == "forcing" ? "mm/d" : "m\u00B3/s");
      s.source = source_;
      out_.push_back(std::move(s));
    }
    row_.resize(out_.size());
    return !out_.empty();
  }

  // The rows, at most the number of line ends after the header (scaled to
  // the rest of the file when it comes in pieces): no regrowth of the lists.
  void reserve_rows(std::string_view piece, std::size_t rows_start, std::uint64_t bytes_after) {
    const std::string_view rest = piece.substr(rows_start);
    std::size_t guess = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) + 1;
    if (bytes_after > 0 && !rest.empty()) {
      const double per_byte = static_cast<double>(guess) / static_cast<double>(rest.size());
      guess += static_cast<std::size_t>(per_byte * static_cast<double>(bytes_after) * 1.0625) + 16;
    }
    for (auto& s : out_) s.values.reserve(guess);
    times_->reserve(guess);
  }

  void keep_row(std::string_view date, std::string_view hour) {
    if (append_hour_) {
      hour = text::trim_white_space(hour);
      auto dot = hour.find('.');
      if (dot != std::string_view::npos) hour = hour.substr(0, dot);
      if (hour == "0" || hour == "00:00:00") hour = {};
    } else {
      hour = {};
    }
    date = text::trim_white_space(date);
    if (place_) {
      if (placed_ == place_rows_) {
        place_overflow_ = true;
        return;
      }
      std::string& ts = place_times_[placed_];
      ts.reserve(date.size() + (hour.empty() ? 0 : 1 + hour.size()));
      ts.append(date);
      if (!hour.empty()) ts.append(" ").append(hour);
      for (std::size_t k = 0; k < row_.size(); ++k) place_values_[k][placed_] = row_[k];
      ++placed_;
      return;
    }
    if (!hour.empty()) {
      std::string ts;
      ts.reserve(date.size() + 1 + hour.size());
      ts.append(date).push_back(' ');
      ts.append(hour);
      times_->push_back(std::move(ts));
    } else {
      times_->emplace_back(date);
    }
    for (std::size_t k = 0; k < row_.size(); ++k) out_[k].values.push_back(row_[k]);
  }

  // A plain record (no quote, not empty, no comment) at the cursor, read in
  // one pass, the numbers as they are scanned; false (nothing taken) for
  // any other.
  bool plain_row(std::string_view piece, CsvCursor& csv, std::string_view& date, std::string_view& hour) {
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    const std::size_t ncols = headers_.size();
    const char* p = begin + csv.pos();
    if (p == end || *p == '\n' || *p == '\r' || *p == '#') return false;
    date = {};
    hour = {};
    std::size_t i = 0;
    for (;; ++i) {
      if (p != end && *p == '"') return false;
      const int vi = i < ncols ? value_index_[i] : -1;
      const char* start = p;
      double v = k_nan;
      bool read = false;
      if (vi >= 0) {
        const char* stop = nullptr;
        double n = 0;
        if (read_leading_decimal(p, end, stop, n) && (stop == end || *stop == ',' || *stop == '\n' || *stop == '\r')) {
          v = n;
          p = stop;
          read = true;
        }
      }
      if (!read) {
        while (p != end && *p != ',' && *p != '\n' && *p != '\r') ++p;
        std::string_view field(start, static_cast<std::size_t>(p - start));
        if (vi >= 0) v = parse_cell(field);
        if (i == date_col_) date = field;
        if (append_hour_ && i == *hour_col_) hour = field;
      }
      if (vi >= 0) row_[static_cast<std::size_t>(vi)] = v;
      if (p == end) break;
      if (*p == ',') {
        ++p;
        continue;
      }
      ++p;  // the record's end
      if (p[-1] == '\r' && p != end && *p == '\n') ++p;
      break;
    }
    // A short row: its missing cells are missing values.
    for (std::size_t k = i + 1; k < ncols; ++k)
      if (value_index_[k] >= 0) row_[static_cast<std::size_t>(value_index_[k])] = k_nan;
    csv.seek(static_cast<std::size_t>(p - begin));
    return true;
  }

  void read_rows(std::string_view piece, CsvCursor& csv) {
    const std::size_t ncols = headers_.size();
    std::string_view date, hour;
    for (;;) {
      if (!plain_row(piece, csv, date, hour)) {
        if (!csv.next(fields_)) break;
        const std::size_t nf = fields_.size();
        date = date_col_ < nf ? fields_[date_col_] : std::string_view();
        hour = append_hour_ && *hour_col_ < nf ? fields_[*hour_col_] : std::string_view();
        for (std::size_t i = 0; i < ncols; ++i) {
          int vi = value_index_[i];
          if (vi < 0) continue;
          // Blanks, "---" and text that is no number are missing.
          row_[static_cast<std::size_t>(vi)] = i < nf ? parse_cell(fields_[i]) : k_nan;
        }
      }
      keep_row(date, hour);
    }
  }

  std::string source_;
  std::vector<std::string_view> fields_;
  bool header_read_ = false;
  bool no_series_ = false;
  std::vector<std::string> headers_;
  std::size_t date_col_ = 0;
  std::optional<std::size_t> hour_col_;
  bool append_hour_ = false;
  std::vector<int> value_index_;
  SeriesList out_;
  std::vector<double> row_;
  std::shared_ptr<Timestamps> times_ = std::make_shared<Timestamps>();
  // A part read into its place in another table's lists (place_part).
  bool place_ = false;
  std::size_t place_rows_ = 0, placed_ = 0;
  bool place_overflow_ = false;
  std::string* place_times_ = nullptr;
  std::vector<double*> place_values_;
};

// The records read_rows finds in `rows` (text without quotes): the lines
// (ended by LF, CR or CRLF) that are neither empty nor comments.
std::size_t count_records(std::string_view rows) {
  const char* p = rows.data();
  const char* const end = p + rows.size();
  auto next = [&](const char* from, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  };
  // The next LF and CR, each looked for again only once passed: one scan
  // of the text for each, whichever ends its lines.
  const char* lf = next(p, '\n');
  const char* cr = next(p, '\r');
  std::size_t n = 0;
  while (p != end) {
    if (*p == '\n' || *p == '\r') {
      ++p;
      continue;
    }
    if (*p != '#') ++n;
    if (lf < p) lf = next(p, '\n');
    if (cr < p) cr = next(p, '\r');
    p = std::min(lf, cr);
  }
  return n;
}

// Where the last whole record of `text` ends: just after its last line feed
// that is not inside a quoted field (read as CsvCursor reads them); 0 when
// there is none.
std::size_t last_record_end(std::string_view text) {
  const std::size_t last_nl = text.rfind('\n');
  if (last_nl == std::string_view::npos) return 0;
  if (!std::memchr(text.data(), '"', last_nl)) return last_nl + 1;
  std::size_t cut = 0;
  bool record_start = true, field_start = true, quoted = false, comment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') continue;
      if (i + 1 < text.size() && text[i + 1] == '"') {
        ++i;
        continue;
      }
      quoted = false;  // what follows up to the delimiter is plain text
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\n') cut = i + 1;
      record_start = field_start = true;
      comment = false;
      continue;
    }
    if (comment) continue;
    if (record_start && c == '#') {
      comment = true;
      continue;
    }
    record_start = false;
    if (c == ',') {
      field_start = true;
      continue;
    }
    if (field_start && c == '"') quoted = true;
    field_start = false;
  }
  return cut;
}

// A descriptor closed when the reading ends.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// From this size on, a text's rows are read in parts on a few threads.
constexpr std::size_t k_parallel_parse_bytes = std::size_t{2} << 20;
// The least a part holds.
constexpr std::size_t k_part_bytes = std::size_t{1} << 20;
// Up to this size a file's text is read whole (and its rows, read in
// parts, are held twice for a moment); a larger one a block at a time.
constexpr std::uintmax_t k_whole_read_bytes = std::uintmax_t{32} << 20;

namespace {

// The series of the CSV text; with `check_utf8`, nothing when the text is
// not UTF-8 (told in the parts the rows are read in: a line feed never
// lies inside a UTF-8 sequence, so the text is UTF-8 when every part is).
std::optional<SeriesList> parse_csv_text(std::string_view text, const std::string& source, bool check_utf8) {
  HydrographTable table(source);
  if (text.size() < k_parallel_parse_bytes) {
    if (check_utf8 && !is_valid_utf8(text)) return std::nullopt;
    table.feed(text, true, 0);
    return table.finish();
  }
  const std::size_t rows_start = table.read_header_of(text);
  const std::string_view rows = text.substr(rows_start);
  const std::size_t workers = detail::parallel_workers(rows.size() / k_part_bytes);
  // A quote may hold a line end: such a text is read in one pass. Without
  // one, every line feed ends a record, and a part starts after one.
  if (table.done() || workers < 2 || std::memchr(rows.data(), '"', rows.size())) {
    if (check_utf8 && !is_valid_utf8(text)) return std::nullopt;
    table.read_rest(rows);
    return table.finish();
  }
  if (check_utf8 && !is_valid_utf8(text.substr(0, rows_start))) return std::nullopt;
  const std::vector<std::string_view> pieces = detail::cut_at_line_ends(rows, workers * 4);
  // Each part's records counted first, then read straight into their place
  // in the lists, every list made its full size once.
  std::vector<std::size_t> counts(pieces.size());
  std::atomic<bool> not_utf8{false};
  detail::for_each_parallel(pieces.size(), workers, [&](std::size_t k, std::size_t) {
    if (check_utf8 && !is_valid_utf8(pieces[k])) {
      not_utf8 = true;
      return;
    }
    counts[k] = count_records(pieces[k]);
  });
  if (not_utf8) return std::nullopt;
  std::size_t total = 0;
  std::vector<HydrographTable> parts;
  parts.reserve(pieces.size());
  table.make_room(std::accumulate(counts.begin(), counts.end(), std::size_t{0}), workers);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    parts.push_back(table.place_part(total, counts[k]));
    total += counts[k];
  }
  std::atomic<bool> misplaced{false};
  detail::for_each_parallel(pieces.size(), workers, [&](std::size_t k, std::size_t) {
    if (!parts[k].read_in_place(pieces[k])) misplaced = true;
  });
  if (misplaced) {
    // A part held other rows than were counted: the text read in one pass.
    HydrographTable whole(source);
    whole.feed(text, true, 0);
    return whole.finish();
  }
  return table.finish();
}

}  // namespace

SeriesList parse_hydrograph_csv(std::string_view text, const std::string& source) {
  return *parse_csv_text(text, source, false);
}

std::string read_csv_text(const fs::path& path) {
  std::string text = read_file_or_io_error(path);
  if (!is_valid_utf8(text)) text = latin1_to_utf8(text);
  return text;
}

SeriesList read_hydrograph_csv(const fs::path& path) {
  // A large file is read whole into a buffer kept across reads, and its
  // rows in parts at once; a very large one a block at a time.
  std::error_code size_error;
  const std::uintmax_t file_size = fs::file_size(path, size_error);
  if (!size_error && file_size >= k_parallel_parse_bytes && file_size <= k_whole_read_bytes) {
    buffers::Scratch bytes(static_cast<std::size_t>(file_size) + 1);
    if (buffers::read_file_into(path, bytes.text)) {
      const std::string source = detail::csv_source_label(path);
      if (auto series = parse_csv_text(bytes.text, source, true)) return std::move(*series);
      return parse_hydrograph_csv(latin1_to_utf8(bytes.text), source);
    }
  }
  return detail::read_hydrograph_csv_in_blocks(path);
}

SeriesList detail::read_hydrograph_csv_in_blocks(const fs::path& path) {
  const std::string source = detail::csv_source_label(path);
  // The whole text at once: for what cannot be read (its error) and for
  // files that are not UTF-8 (read as Latin-1 as a whole).
  auto whole = [&] { return parse_hydrograph_csv(read_csv_text(path), source); };
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return whole();
  struct stat st {};
  const std::uint64_t size = ::fstat(file.fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A block at a time, each record read once it is whole: the file's text
  // is never held (nor its memory cleared and touched) as a whole.
  constexpr std::size_t k_block = 1 << 20;
  std::size_t capacity = k_block;
  auto buf = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t held = 0;
  std::uint64_t taken = 0;
  HydrographTable table(source);
  for (bool first = true;;) {
    if (held == capacity) {  // one record longer than the block
      auto bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(bigger.get(), buf.get(), held);
      buf = std::move(bigger);
      capacity *= 2;
    }
    ssize_t n = ::read(file.fd, buf.get() + held, capacity - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return whole();
    }
    const bool at_end = n == 0;
    held += static_cast<std::size_t>(n);
    const std::size_t cut = at_end ? held : last_record_end(std::string_view(buf.get(), held));
    if (cut == 0 && !at_end) continue;
    const std::string_view piece(buf.get(), cut);
    if (!is_valid_utf8(piece)) return whole();
    taken += cut;
    table.feed(piece, first, size > taken ? size - taken : 0);
    first = false;
    std::memmove(buf.get(), buf.get() + cut, held - cut);
    held -= cut;
    if (at_end || table.done()) break;
  }
  return table.finish();
}

}  // namespace qm::results
