#include "services/results/hydrographs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "error.hpp"
#include "services/results.hpp"
#include "services/results/internal.hpp"
#include "services/results/tb0.hpp"
#include "services/tabular.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"

namespace qm::results {

namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Exact powers of ten as doubles (10^22 is the largest).
constexpr double k_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The plain decimals Raven writes ("-12.5", "0.00336989", "6.69798e-05"),
// when their digits fit a double exactly and the power of ten is exact
// too: then one multiplication or division rounds as a full reading would
// (the same value as from_chars). Nothing for anything else. The number
// starts at `p`; its end goes to `stop`.
std::optional<double> read_leading_decimal(const char* p, const char* end, const char*& stop) {
  bool negative = false;
  if (p != end && *p == '-') {
    negative = true;
    ++p;
  }
  // All digits, before and after the point, as one integer (at most 19
  // digits: no overflow); exact as a double up to 2^53.
  std::uint64_t digits = 0;
  int count = 0;
  int scale = 0;  // digits after the point
  while (p != end && static_cast<unsigned>(*p - '0') < 10) {
    digits = digits * 10 + static_cast<unsigned>(*p - '0');
    ++count;
    ++p;
  }
  if (p != end && *p == '.') {
    ++p;
    const char* fraction = p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10) {
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    scale = static_cast<int>(p - fraction);
    count += scale;
  }
  if (count == 0 || count > 19 || digits > (std::uint64_t{1} << 53)) return std::nullopt;
  int exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exp_negative = false;
    if (p != end && (*p == '-' || *p == '+')) exp_negative = *p++ == '-';
    const char* digits_start = p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10) {
      exponent = exponent * 10 + (*p - '0');
      if (exponent > 1000) return std::nullopt;
      ++p;
    }
    if (p == digits_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  const int power = exponent - scale;
  if (power < -22 || power > 22) return std::nullopt;
  double v = static_cast<double>(digits);  // exact
  v = power < 0 ? v / k_pow10[-power] : v * k_pow10[power];
  stop = p;
  return negative ? -v : v;
}

// The same for a whole cell.
std::optional<double> read_plain_decimal(const char* p, const char* end) {
  const char* stop = nullptr;
  auto v = read_leading_decimal(p, end, stop);
  if (!v || stop != end) return std::nullopt;
  return v;
}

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
  if (auto plain = read_plain_decimal(first, last)) return *plain;
  double v = 0;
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

std::string source_label(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "Hydrographs.csv";
  return name;
}

}  // namespace

double parse_number_cell(std::string_view cell) { return parse_cell(cell); }

const Timestamps& HydrographSeries::times() const {
  static const Timestamps k_empty;
  return timestamps ? *timestamps : k_empty;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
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
        if (auto n = read_leading_decimal(p, end, stop);
            n && (stop == end || *stop == ',' || *stop == '\n' || *stop == '\r')) {
          v = *n;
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
};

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

SeriesList parse_hydrograph_csv(std::string_view text, const std::string& source) {
  HydrographTable table(source);
  table.feed(text, true, 0);
  return table.finish();
}

std::string read_csv_text(const fs::path& path) {
  std::string text = read_file_or_io_error(path);
  if (!is_valid_utf8(text)) text = latin1_to_utf8(text);
  return text;
}

SeriesList read_hydrograph_csv(const fs::path& path) {
  const std::string source = source_label(path);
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

namespace {

// The memory a series list holds: its values, its names and each distinct
// timestamp list once.
std::size_t series_list_bytes(const SeriesList& list) {
  std::size_t bytes = sizeof(SeriesList) + list.capacity() * sizeof(HydrographSeries);
  std::vector<const Timestamps*> counted;
  for (const auto& s : list) {
    bytes += s.values.capacity() * sizeof(double) + s.variable.capacity() + s.unit.capacity() + s.role.capacity() +
             s.source.capacity();
    if (!s.timestamps || std::find(counted.begin(), counted.end(), s.timestamps.get()) != counted.end()) continue;
    counted.push_back(s.timestamps.get());
    bytes += s.timestamps->capacity() * sizeof(std::string);
    for (const auto& t : *s.timestamps)
      if (t.capacity() > std::string().capacity()) bytes += t.capacity() + 1;
  }
  return bytes;
}

// A run's hydrograph file and the user's observed CSV are read by every
// results request and by the scoring after each run: their series are kept
// while the file is unchanged (a new run writes the output again). A few
// files, a bounded size: what long hourly records take is read at each
// request instead.
files::StampedCache<SeriesList>& series_files() {
  static files::StampedCache<SeriesList> cache(8, std::size_t{32} << 20, &series_list_bytes);
  return cache;
}

// A digest of a file's bytes (four lanes of multiply and rotate over 8-byte
// words, then the tail and the length): tells whether the bytes read now are
// the ones read before, at several GB/s.
std::uint64_t bytes_digest(std::string_view bytes) {
  constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ULL, k2 = 0xC2B2AE3D27D4EB4FULL;
  std::uint64_t h[4] = {k1, k2, k1 ^ k2, ~k1};
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      h[k] = std::rotl(h[k] ^ (w * k2), 31) * k1;
    }
  std::uint64_t out = n * k1;
  for (int k = 0; k < 4; ++k) out = std::rotl(out ^ (h[k] * k2), 27) * k1;
  for (; i < n; ++i) out = (out ^ static_cast<unsigned char>(p[i])) * k1;
  return out ^ (out >> 29);
}

// What was read of a hydrograph file written only just now (a run's output
// as the run ends), whose time cannot yet tell a later write in the same
// tick and so is not kept by its stamp alone: kept with a digest of its
// bytes, so that the next read of the file (the Results page's first
// request after the run) costs one plain read of the bytes instead of the
// parse, and the answer text built once serves until the file changes.
struct FreshRead {
  files::FileStamp stamp;
  std::uint64_t digest = 0;
  std::shared_ptr<const SeriesList> series;
  std::shared_ptr<const std::string> answer;
};

class FreshReads {
 public:
  std::optional<FreshRead> find(const fs::path& path) {
    std::lock_guard lock(mu_);
    for (const auto& [p, r] : entries_)
      if (p == path) return r;
    return std::nullopt;
  }
  void keep(const fs::path& path, FreshRead read) {
    if (series_list_bytes(*read.series) > k_max_bytes) return;
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const auto& e) { return e.first == path; });
    if (entries_.size() >= k_max_entries) entries_.erase(entries_.begin());
    entries_.emplace_back(path, std::move(read));
  }
  // The answer text of the kept series, when they are still the ones kept.
  void keep_answer(const fs::path& path, const SeriesList* series, std::shared_ptr<const std::string> answer) {
    std::lock_guard lock(mu_);
    for (auto& [p, r] : entries_)
      if (p == path && r.series.get() == series) r.answer = std::move(answer);
  }

 private:
  static constexpr std::size_t k_max_entries = 2;
  static constexpr std::size_t k_max_bytes = std::size_t{32} << 20;
  std::mutex mu_;
  std::vector<std::pair<fs::path, FreshRead>> entries_;  // the oldest first
};

FreshReads& fresh_reads() {
  static FreshReads reads;
  return reads;
}

// The series of the file read by its bytes: those kept with the same stamp
// and digest, else parsed from the bytes (and kept while the file stood
// still during the read). Nothing when the file cannot be read or changed
// while it was read.
std::shared_ptr<const SeriesList> read_by_digest(const fs::path& path, const files::FileStamp& stamp) {
  auto bytes = files::try_read_file(path);
  if (!bytes || files::file_stamp(path) != stamp) return nullptr;
  const std::uint64_t digest = bytes_digest(*bytes);
  if (auto kept = fresh_reads().find(path); kept && kept->stamp == stamp && kept->digest == digest) {
    // Once the stamp tells every later change, the series are kept by it.
    if (files::stamp_settled(stamp)) series_files().keep(path, "hydrographs", stamp, kept->series);
    return kept->series;
  }
  if (!is_valid_utf8(*bytes)) bytes = latin1_to_utf8(*bytes);
  auto series = std::make_shared<const SeriesList>(parse_hydrograph_csv(*bytes, source_label(path)));
  if (files::file_stamp(path) == stamp) fresh_reads().keep(path, {stamp, digest, series, nullptr});
  return series;
}

}  // namespace

std::shared_ptr<const SeriesList> kept_hydrograph_csv(const fs::path& path) {
  if (auto stamp = files::file_stamp(path)) {
    if (auto kept = series_files().find(path, "hydrographs", *stamp)) return kept;
    // A file that has just changed, or was read while it had: its bytes tell.
    if (!files::stamp_settled(*stamp)) {
      if (auto series = read_by_digest(path, *stamp)) return series;
    } else if (auto fresh = fresh_reads().find(path); fresh && fresh->stamp == *stamp) {
      if (auto series = read_by_digest(path, *stamp)) return series;
    }
  }
  return series_files().get(path, "hydrographs", [](const fs::path& file) {
    return std::make_shared<const SeriesList>(read_hydrograph_csv(file));
  });
}

namespace {

// The series of a Hydrographs.tb0 read with the model's facts, kept while
// the file is unchanged and the facts are the same (told by their digest).
files::StampedCache<SeriesList>& tb0_files() {
  static files::StampedCache<SeriesList> cache(4, std::size_t{32} << 20, &series_list_bytes);
  return cache;
}

std::string facts_label(const HydrographModel* model) {
  if (!model) return "tb0";
  std::string key;
  auto add = [&](std::string_view text) {
    key += std::to_string(text.size());
    key += ':';
    key += text;
  };
  for (const auto& s : model->subbasins) {
    add(s.id);
    add(s.name);
    key += s.gauged ? 'g' : 'u';
  }
  std::uint64_t values = 0;
  for (const auto& [id, flow] : model->observations) {
    add(id);
    key += std::to_string(flow.start.time_since_epoch().count());
    key += ',';
    key += std::to_string(flow.interval_days);
    values = std::rotl(values, 7) ^ bytes_digest(std::string_view(reinterpret_cast<const char*>(flow.values.data()),
                                                                  flow.values.size() * sizeof(double)));
  }
  return "tb0:" + std::to_string(bytes_digest(key)) + ":" + std::to_string(values);
}

}  // namespace

std::shared_ptr<const SeriesList> kept_tb0(const fs::path& path, const HydrographModel* model, std::string* label) {
  std::string facts = facts_label(model);
  if (label) *label = facts;
  return tb0_files().get(path, facts, [model](const fs::path& file) {
    return std::make_shared<const SeriesList>(parse_tb0(read_csv_text(file), file.filename().string(), model));
  });
}

namespace {

// The Results page's answer for a kept hydrograph file (its series' JSON
// text, over twice the file's size), kept while the file is unchanged: each
// request sends the one copy.
files::StampedCache<std::string>& answer_texts() {
  static files::StampedCache<std::string> cache(4, std::size_t{64} << 20,
                                                [](const std::string& text) { return text.capacity(); });
  return cache;
}

std::shared_ptr<const std::string> answer_text(const SeriesList& list) {
  return std::make_shared<const std::string>(series_list_json_text(list));
}

}  // namespace

std::shared_ptr<const std::string> project_hydrographs_answer(const ModelLocation& model) {
  std::string tb0_label;
  auto series = detail::project_series(model, &tb0_label);
  auto file = find_hydrograph_file(detail::run_output_dir(model));
  if (!file) return answer_text(*series);
  auto stamp = files::file_stamp(*file);
  if (!stamp) return answer_text(*series);
  if (text::lower_ascii(file->extension().string()) == ".tb0") {
    // Kept as the series are: for the file as it stands and the facts of the
    // model read with it.
    if (tb0_label.empty() || tb0_files().find(*file, tb0_label, *stamp) != series) return answer_text(*series);
    const std::string label = "answer:" + tb0_label;
    if (auto kept = answer_texts().find(*file, label, *stamp)) return kept;
    auto answer = answer_text(*series);
    answer_texts().keep(*file, label, *stamp, answer);
    return answer;
  }
  // The answer is kept only when it is the text of the file's kept series as
  // the file stands now: not of a list with the observed CSV in front, nor of
  // a file too large to keep, nor of one that has just changed (whose series
  // were told by their bytes: then it is kept beside them).
  if (series_files().find(*file, "hydrographs", *stamp) != series) {
    auto fresh = fresh_reads().find(*file);
    if (!fresh || fresh->series != series || fresh->stamp != *stamp) return answer_text(*series);
    if (fresh->answer) return fresh->answer;
    auto answer = answer_text(*series);
    fresh_reads().keep_answer(*file, series.get(), answer);
    return answer;
  }
  if (auto kept = answer_texts().find(*file, "answer", *stamp)) return kept;
  // The text built while the file was fresh serves on.
  if (auto fresh = fresh_reads().find(*file); fresh && fresh->series == series && fresh->answer) {
    answer_texts().keep(*file, "answer", *stamp, fresh->answer);
    return fresh->answer;
  }
  // Kept as built: cutting its room to its size would copy the whole text
  // again, and most of the room past the text is never touched (the cache
  // counts the room all the same).
  auto answer = std::make_shared<const std::string>(series_list_json_text(*series));
  answer_texts().keep(*file, "answer", *stamp, answer);
  return answer;
}

std::optional<std::pair<HydrographSeries, std::string>> read_observed_csv(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    std::string lower = text::lower_ascii(name);
    if (lower.size() >= 4 && lower.ends_with(".csv") && (contains(lower, "observed") || starts_with(lower, "obs")))
      candidates.push_back(it->path());
  }
  if (candidates.empty()) return std::nullopt;
  std::sort(candidates.begin(), candidates.end());
  const fs::path& chosen = candidates.front();
  auto kept = series_files().get(chosen, "observed", [](const fs::path& file) -> std::shared_ptr<const SeriesList> {
    auto text = files::try_read_file(file);
    if (!text || !is_valid_utf8(*text)) return nullptr;
    try {
      return std::make_shared<const SeriesList>(parse_hydrograph_csv(*text, "project_input"));
    } catch (const ApiError&) {
      return nullptr;
    }
  });
  if (!kept) return std::nullopt;
  const SeriesList& list = *kept;
  const HydrographSeries* pick = nullptr;
  for (const auto& s : list)
    if (s.role == "observed") {
      pick = &s;
      break;
    }
  if (!pick)
    for (const auto& s : list)
      if (s.role != "forcing") {
        pick = &s;
        break;
      }
  if (!pick) return std::nullopt;
  std::string file_name = chosen.filename().string();
  return std::make_pair(*pick, std::move(file_name));
}

HydrographSeries observed_series_object(const HydrographSeries& series, const std::string& file_name,
                                        std::shared_ptr<const Timestamps> timestamps, std::vector<double> values) {
  HydrographSeries out;
  out.variable = series.variable.empty() ? "Observed [m3/s]" : series.variable;
  out.unit = series.unit.empty() ? "m\u00B3/s" : series.unit;
  out.role = "observed";
  out.source = "project_input";
  out.file = file_name;
  out.timestamps = std::move(timestamps);
  out.values = std::move(values);
  return out;
}

std::optional<HydrographSeries> observed_input_series(const fs::path& folder) {
  auto found = read_observed_csv(folder);
  if (!found) return std::nullopt;
  const auto& [series, name] = *found;
  bool any = std::any_of(series.values.begin(), series.values.end(), [](double v) { return !std::isnan(v); });
  if (!any) return std::nullopt;
  auto ts = series.timestamps ? series.timestamps : std::make_shared<const Timestamps>();
  return observed_series_object(series, name, ts, series.values);
}

namespace {
// A lookup key for a timestamp text: the instant when it reads as a date,
// else the text itself (prefixed so the two kinds never collide).
std::string time_key(const std::string& text) {
  if (auto t = tabular::parse_cell_timestamp(text)) return "t" + std::to_string(t->time_since_epoch().count());
  return "s" + text;
}
}  // namespace

std::optional<HydrographSeries> observed_flow_series(const fs::path& folder, std::shared_ptr<const Timestamps> target) {
  auto found = read_observed_csv(folder);
  if (!found || !target) return std::nullopt;
  const auto& [series, name] = *found;
  const Timestamps& own = series.times();
  std::unordered_map<std::string, double> lookup;
  std::size_t n = std::min(own.size(), series.values.size());
  lookup.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(series.values[i])) continue;
    lookup[time_key(own[i])] = series.values[i];
  }
  std::vector<double> values(target->size(), k_nan);
  bool any = false;
  // Row i averages the step that starts at row i-1's time.
  std::string prev_key;
  for (std::size_t i = 0; i < target->size(); ++i) {
    std::string key = time_key((*target)[i]);
    if (i > 0) {
      auto it = lookup.find(prev_key);
      if (it != lookup.end()) {
        values[i] = it->second;
        any = true;
      }
    }
    prev_key = std::move(key);
  }
  if (!any) return std::nullopt;
  return observed_series_object(series, name, target, std::move(values));
}

std::vector<std::string> json_str_array(const Json* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& v : *value)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

AlignedSeries align_series_pair(const HydrographSeries& first, const HydrographSeries& second) {
  AlignedSeries out;
  out.timestamps = second.timestamps ? second.timestamps : std::make_shared<const Timestamps>();
  std::size_t n = std::min({out.timestamps->size(), first.values.size(), second.values.size()});
  out.rows.reserve(n);
  out.first.reserve(n);
  out.second.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double a = first.values[i], b = second.values[i];
    if (std::isnan(a) || std::isnan(b)) continue;
    out.rows.push_back(i);
    out.first.push_back(a);
    out.second.push_back(b);
  }
  return out;
}

namespace {

// The JSON array of a timestamp list, written once for every series that shares it.
std::string timestamps_json_text(const Timestamps& ts) {
  std::size_t size = 2;
  for (const auto& t : ts) size += t.size() + 3;
  std::string out;
  out.reserve(size);
  json::TextWriter w(out);
  out.push_back('[');
  for (std::size_t k = 0; k < ts.size(); ++k) {
    if (k) out.push_back(',');
    w.string(ts[k]);
  }
  out.push_back(']');
  return out;
}

}  // namespace

// Below this many values in all, the numbers are written on one thread.
constexpr std::size_t k_parallel_numbers = 100000;

std::string series_list_json_text(const SeriesList& list) {
  // The text of each distinct timestamp list, written once.
  std::vector<std::pair<const Timestamps*, std::string>> stamps;
  auto stamps_text = [&](const Timestamps& ts) -> const std::string& {
    for (const auto& [key, text] : stamps)
      if (key == &ts) return text;
    return stamps.emplace_back(&ts, timestamps_json_text(ts)).second;
  };
  // Most numbers Raven writes take under 13 characters with their comma;
  // the longest series' room for the longest ones comes on top.
  std::size_t size = 2, longest = 0;
  for (const auto& s : list) longest = std::max(longest, s.values.size());
  size += longest * 32;
  for (const auto& s : list)
    size += 160 + s.variable.size() + s.source.size() + (s.file ? s.file->size() : 0) + stamps_text(s.times()).size() +
            s.values.size() * 13;
  // The numbers take most of the time: a long list writes its series'
  // values on a few threads at once, each series' text then put in its place.
  std::vector<std::string> values_texts;
  std::size_t total = 0;
  for (const auto& s : list) total += s.values.size();
  const std::size_t workers =
      std::min<std::size_t>({list.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
  if (total >= k_parallel_numbers && workers > 1) {
    values_texts.resize(list.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k; (k = next++) < list.size();) {
        std::string& text = values_texts[k];
        text.reserve(list[k].values.size() * 13 + 2);
        json::TextWriter(text).numbers(list[k].values);
      }
    };
    std::vector<std::thread> helpers;
    try {
      for (std::size_t t = 1; t < workers; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to spare: this one writes the rest.
    }
    work();
    for (auto& t : helpers) t.join();
  }
  std::string out;
  out.reserve(size);
  json::TextWriter w(out);
  w.raw("[");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const HydrographSeries& s = list[i];
    if (i) w.raw(",");
    w.raw("{").key("variable").string(s.variable);
    w.raw(",").key("unit").string(s.unit);
    w.raw(",").key("role").string(s.role);
    w.raw(",").key("source").string(s.source);
    if (s.file) w.raw(",").key("file").string(*s.file);
    w.raw(",").key("timestamps").raw(stamps_text(s.times()));
    w.raw(",").key("values");
    if (values_texts.empty()) {
      w.numbers(s.values);
    } else {
      w.raw(values_texts[i]);
      std::string().swap(values_texts[i]);
    }
    w.raw("}");
  }
  w.raw("]");
  return out;
}

}  // namespace qm::results
