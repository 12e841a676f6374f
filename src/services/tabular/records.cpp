// Delimited text: the lines above the header, the delimiter, and the
// records; the entry points of the table reader (decoding.cpp turns the
// bytes into text).
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

#include "error.hpp"
#include "services/tabular/internal.hpp"
#include "util/files.hpp"
#include "util/parallel.hpp"
#include "util/text.hpp"

namespace qm::tabular {

namespace {

// Walks the lines of `text` from byte `pos`: gives each line and the offset
// just past it.
struct LineCursor {
  std::string_view text;
  std::size_t pos = 0;
  bool next(std::string_view& line) {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return true;
  }
};

bool blank_or_comment(std::string_view line) {
  auto t = text::trim_white_space(line);
  return t.empty() || t.front() == '#';
}

// The offset of the line after `skiprows` lines and the blank and comment
// lines that follow them.
std::size_t skip_leading_lines(std::string_view text, std::uint64_t skiprows) {
  LineCursor c{text};
  std::string_view line;
  for (std::uint64_t i = 0; i < skiprows; ++i)
    if (!c.next(line)) return text.size();
  for (;;) {
    std::size_t at = c.pos;
    if (!c.next(line)) return text.size();
    if (!blank_or_comment(line)) return at;
  }
}

// Excel's "sep=;" line, which names the delimiter of the lines below it:
// the delimiter, and `start` moved past the line.
std::optional<char> excel_separator_line(std::string_view text, std::size_t& start) {
  LineCursor c{text, start};
  std::string_view line;
  if (!c.next(line)) return std::nullopt;
  auto t = text::trim_white_space(line);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  if (t.size() != 5 || !text::lower_ascii(t.substr(0, 4)).starts_with("sep=")) return std::nullopt;
  const char ch = t[4];
  if (static_cast<unsigned char>(ch) >= 0x80 || ch == '"' || std::isalnum(static_cast<unsigned char>(ch)))
    return std::nullopt;
  start = skip_leading_lines(text.substr(c.pos), 0) + c.pos;
  return ch;
}

struct Candidate {
  char ch;
  std::size_t count = 0;      // the number of its character a line holds
  std::size_t agreement = 0;  // the lines holding that number
};

struct Layout {
  char delimiter = ',';
  std::size_t header_offset = 0;  // where the header line starts
  std::size_t lines_above = 0;    // non-blank lines passed over above it
  std::optional<std::string> warning;
};

// The delimiters of a line outside double quotes (a quote left open runs
// to the end of the line).
std::size_t count_char(std::string_view line, char c) {
  std::size_t n = 0;
  bool quoted = false;
  for (char x : line) {
    if (x == '"')
      quoted = !quoted;
    else
      n += !quoted && x == c;
  }
  return n;
}

// The fields of a line that hold more than blanks, outside quotes.
std::size_t filled_fields(std::string_view line, char c) {
  std::size_t n = 0;
  bool quoted = false, filled = false;
  for (char x : line) {
    if (x == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && x == c) {
      n += filled;
      filled = false;
    } else if (x != ' ' && x != '\t') {
      filled = true;
    }
  }
  return n + filled;
}

// The delimiter and the header line. With `search` the count of a candidate
// is the most common non-zero number of its character per line over the
// first 100 non-blank lines and the header is the first line holding at
// least that number less one; without it, the first of 20 lines sets the
// count and is the header. `named` fixes the delimiter.
Layout find_layout(std::string_view text, std::size_t start, bool search, std::optional<char> named) {
  struct SampleLine {
    std::string_view text;
    std::size_t offset;
  };
  std::vector<SampleLine> sample;
  LineCursor c{text, start};
  std::string_view line;
  const std::size_t limit = search ? 100 : 20;
  for (std::size_t at = c.pos; sample.size() < limit && c.next(line); at = c.pos)
    if (!text::trim_white_space(line).empty()) sample.push_back({line, at});
  Layout out;
  out.header_offset = sample.empty() ? text.size() : sample[0].offset;
  if (named && *named == ' ') {
    out.delimiter = ' ';
    return out;
  }
  std::vector<Candidate> candidates;
  if (named)
    candidates.push_back({*named});
  else
    candidates = {{','}, {';'}, {'\t'}, {'|'}};
  std::optional<Candidate> best;
  for (auto& cand : candidates) {
    if (sample.empty()) break;
    if (search) {
      std::vector<std::size_t> counts;
      for (const auto& s : sample) counts.push_back(count_char(s.text, cand.ch));
      cand.count = detail::table_width(counts);
      for (auto n : counts) cand.agreement += n == cand.count;
    } else {
      cand.count = count_char(sample[0].text, cand.ch);
      if (cand.count)
        for (const auto& s : sample) cand.agreement += count_char(s.text, cand.ch) == cand.count;
    }
    if (cand.count == 0) continue;
    if (!best || cand.agreement > best->agreement || (cand.agreement == best->agreement && cand.count > best->count))
      best = cand;
  }
  if (named) {
    out.delimiter = *named;
  } else if (best) {
    out.delimiter = best->ch;
  } else if (!sample.empty() && text::split_words(sample[0].text, text::Separators::white_space).size() >= 2) {
    out.delimiter = ' ';
    return out;
  } else {
    out.delimiter = ',';
    out.warning = "Could not detect a delimiter; using comma";
    return out;
  }
  if (search && best) {
    // The header holds the table's width and names most of its fields: a
    // title or a "key,value" line padded with delimiters does not. It may
    // miss the last field's delimiter, but it holds one at least: a title
    // without any stands above a table of two columns too.
    for (std::size_t i = 0; i < sample.size(); ++i) {
      std::size_t fields = count_char(sample[i].text, best->ch) + 1;
      if (fields >= std::max<std::size_t>(best->count, 2) && filled_fields(sample[i].text, best->ch) * 2 >= fields) {
        out.header_offset = sample[i].offset;
        out.lines_above = count_char(text.substr(start, sample[i].offset - start), '\n');
        break;
      }
    }
  }
  return out;
}

std::optional<char> delimiter_option(const std::optional<std::string>& option) {
  if (!option) return std::nullopt;
  std::string t = text::lower_ascii(text::trim_white_space(*option));
  if (t.empty()) return std::nullopt;
  static const std::array<std::pair<std::string_view, char>, 7> k_names = {{{"comma", ','},
                                                                            {"semicolon", ';'},
                                                                            {"tab", '\t'},
                                                                            {"\\t", '\t'},
                                                                            {"pipe", '|'},
                                                                            {"space", ' '},
                                                                            {"colon", ':'}}};
  for (auto [name, ch] : k_names)
    if (t == name) return ch;
  if (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80) return t[0];
  throw ApiError::bad_request("Unknown delimiter " + *option + ".");
}

bool all_blank(const TableRows::Row& row) {
  for (auto c : row)
    if (!c.empty()) return false;
  return true;
}

[[noreturn]] void refuse_columns() {
  throw ApiError::bad_request("The table has more than " + detail::grouped(k_max_table_columns) +
                              " columns (the limit, column XFD).");
}

// The first byte from `p` that may end an unquoted field (`delim`, CR or
// LF), looked for eight bytes at a time; `last` when none is among the
// whole words before it (the caller reads the few bytes left one by one).
const char* find_field_end(const char* p, const char* last, char delim) {
  if constexpr (std::endian::native != std::endian::little) return p;
  constexpr std::uint64_t k_ones = 0x0101010101010101ULL, k_highs = 0x8080808080808080ULL;
  // The high bit of each byte of `w` equal to `b`'s; exact up to the first
  // one, which is all that is read of it.
  auto equal = [](std::uint64_t w, std::uint64_t b) {
    const std::uint64_t x = w ^ b;
    return (x - k_ones) & ~x & k_highs;
  };
  const std::uint64_t d = k_ones * static_cast<unsigned char>(delim), lf = k_ones * '\n', cr = k_ones * '\r';
  while (last - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (const std::uint64_t m = equal(w, d) | equal(w, lf) | equal(w, cr)) return p + (std::countr_zero(m) >> 3);
    p += 8;
  }
  return p;
}

// Where the cells of a reading go. With a `block` (the table adopted the
// text being read) the cells' texts are packed at the block's start as they
// are read, one after another: a cell is never longer than the text it was
// read from, so the packed texts never reach the text still to be read.
// Without one, each cell's text is copied into the table's block.
struct CellSink {
  TableRows& rows;
  char* block = nullptr;
  const char* block_end = nullptr;
  std::size_t packed = 0;     // the packed texts' end
  std::size_t row_start = 0;  // and where the open row's texts begin

  void put(std::string_view cell) {
    if (!block) return rows.add_cell(cell);
    char* to = block + packed;
    const char* from = cell.data();
    // A short cell whose text lies 16 bytes or more past where it goes
    // (nearly every cell past the first row) moves as two words: what they
    // write past the cell lies before its text, which is read already.
    const auto at = reinterpret_cast<std::uintptr_t>(from), dest = reinterpret_cast<std::uintptr_t>(to),
               end = reinterpret_cast<std::uintptr_t>(block_end);
    if (cell.size() <= 16 && at >= dest + 16 && at + 16 <= end) {
      std::uint64_t w[2];
      std::memcpy(w, from, 16);
      std::memcpy(to, w, 16);
    } else if (from != to) {
      std::memmove(to, from, cell.size());
    }
    rows.add_span({static_cast<std::uint32_t>(packed), static_cast<std::uint32_t>(cell.size())});
    packed += cell.size();
  }
  void end_row() {
    rows.end_row();
    row_start = packed;
  }
  void drop_row() {
    rows.drop_row();
    packed = row_start;
  }
};

// The records below the header of a large text without double quotes, read
// in chunks on the blocking pool. Without quotes a record is one line and
// every line feed ends one, so each chunk that begins after a line feed
// begins a record and is read as the one reading from the start would read
// it. Each chunk packs its cells' texts at its own start (the first at the
// block's start); the chunks' texts then move down to follow one another.
struct PlainChunk {
  std::size_t begin = 0, end = 0;  // in the block
  std::size_t dest = 0;            // where its texts are packed
  std::size_t packed = 0;          // their bytes
  std::vector<std::uint32_t> ends, row_cells;
  std::size_t line_feeds = 0;    // the chunk's line feeds
  std::size_t repeated = 0;      // rows equal to the header
  std::size_t first_repeat = 0;  // the line feeds before the first of them
};

// Texts this large are read in chunks; below it one thread reads faster.
constexpr std::size_t k_parallel_from = 1024 * 1024;
constexpr std::size_t k_chunk_bytes = 1024 * 1024;

void read_plain_chunk(char* block, char delim, const std::array<bool, 256>& ends,
                      const std::vector<std::string>& header_fields, PlainChunk& c) {
  const char* p = block + c.begin;
  const char* const e = block + c.end;
  char* const out = block + c.dest;
  std::size_t packed = 0;
  auto trimmed = [](std::string_view raw) {
    auto inner = [](char ch) { return static_cast<unsigned char>(ch) > 0x20 && static_cast<unsigned char>(ch) < 0x80; };
    return !raw.empty() && inner(raw.front()) && inner(raw.back()) ? raw : text::trim_white_space(raw);
  };
  auto put = [&](std::string_view cell) {
    char* to = out + packed;
    const char* from = cell.data();
    // As CellSink::put, the two words read only within the chunk.
    if (cell.size() <= 16 && from >= to + 16 && from + 16 <= e) {
      std::uint64_t w[2];
      std::memcpy(w, from, 16);
      std::memcpy(to, w, 16);
    } else if (from != to) {
      std::memmove(to, from, cell.size());
    }
    packed += cell.size();
    c.ends.push_back(static_cast<std::uint32_t>(packed));
  };
  const std::size_t bytes = c.end - c.begin;
  c.ends.reserve(std::min((bytes / 2 + 1) * std::max<std::size_t>(header_fields.size(), 1), bytes + 1));
  c.row_cells.reserve(bytes / 2 + 1);
  while (p < e) {
    // A byte-order mark at a record's start (files joined one after
    // another); it cannot run past the chunk, which ends in a line feed.
    if (e - p >= 3 && p[0] == '\xEF' && p[1] == '\xBB' && p[2] == '\xBF') p += 3;
    const std::size_t first_cell = c.ends.size(), row_text = packed;
    const std::size_t record_line_feeds = c.line_feeds;
    std::size_t fields = 0;
    for (;;) {
      const char* s = p;
      p = find_field_end(p, e, delim);
      while (p != e && !ends[static_cast<unsigned char>(*p)]) ++p;
      put(trimmed(std::string_view(s, static_cast<std::size_t>(p - s))));
      if (++fields > k_max_table_columns) refuse_columns();
      if (p >= e) break;
      if (*p == delim) {
        ++p;
        if (p >= e) {
          put(std::string_view(e, 0));
          break;
        }
        continue;
      }
      if (*p == '\r' && p + 1 < e && p[1] == '\n') ++p;
      c.line_feeds += *p == '\n';
      ++p;
      break;
    }
    // The record's cells: a line break alone, a row of blanks and a repeat
    // of the header are left out.
    auto cell = [&](std::size_t k) {
      const std::size_t b = k == first_cell ? row_text : c.ends[k - 1];
      return std::string_view(out + b, c.ends[k] - b);
    };
    const std::size_t count = c.ends.size() - first_cell;
    bool blank = true;
    for (std::size_t k = first_cell; k < c.ends.size() && blank; ++k) blank = cell(k).empty();
    bool header = !blank && count == header_fields.size();
    for (std::size_t k = 0; k < count && header; ++k) header = cell(first_cell + k) == header_fields[k];
    if (header && c.repeated++ == 0) c.first_repeat = record_line_feeds;
    if (blank || header) {
      c.ends.resize(first_cell);
      packed = row_text;
      continue;
    }
    c.row_cells.push_back(static_cast<std::uint32_t>(c.ends.size()));
  }
  c.packed = packed;
}

// Reads the records of text[from, end) of the block when the text is large
// and holds no double quote; false, with nothing read, otherwise. `line`
// is the line of `from`; the repeated headers are counted as read_csv
// counts them.
bool read_plain_in_parallel(std::string_view text, std::size_t from, char delim, const std::array<bool, 256>& ends,
                            const std::vector<std::string>& header_fields, std::size_t line, CellSink& sink,
                            std::size_t& repeated_headers, std::size_t& first_repeat) {
  const std::size_t n = text.size();
  if (!sink.block || n - from < k_parallel_from || sink.packed != 0 || delim == '"' ||
      std::memchr(text.data() + from, '"', n - from) != nullptr)
    return false;
  char* const block = sink.block;
  const std::size_t base = static_cast<std::size_t>(text.data() - block);
  // Chunks of about k_chunk_bytes, each ending just past a line feed (the
  // last at the text's end).
  std::vector<PlainChunk> chunks;
  for (std::size_t at = from; at < n;) {
    std::size_t cut = std::min(n, at + k_chunk_bytes);
    if (cut < n) {
      const void* nl = std::memchr(text.data() + cut, '\n', n - cut);
      cut = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : n;
    }
    PlainChunk c;
    c.begin = base + at;
    c.end = base + cut;
    c.dest = chunks.empty() ? 0 : c.begin;
    chunks.push_back(std::move(c));
    at = cut;
  }
  rt::for_each_index(chunks.size(), std::min(rt::spare_cores(), chunks.size() - 1),
                     [&](std::size_t k) { read_plain_chunk(block, delim, ends, header_fields, chunks[k]); });
  std::size_t rows = 0, cells = 0;
  for (const auto& c : chunks) {
    rows += c.row_cells.size();
    cells += c.ends.size();
  }
  // Where each chunk's cells, rows and texts go in the table; the texts
  // move down in order (a chunk's place may overlap the texts of the one
  // before), the cells' and rows' ends are written at once.
  std::vector<std::size_t> cell_at(chunks.size()), row_at(chunks.size()), text_at(chunks.size());
  std::size_t packed = 0;
  for (std::size_t k = 0, cell = 0, row = 0; k < chunks.size(); ++k) {
    auto& c = chunks[k];
    if (c.packed > std::numeric_limits<std::uint32_t>::max() - packed)
      throw ApiError::bad_request("The table holds more than 4 GB of text.");
    if (c.dest != packed && c.packed > 0) std::memmove(block + packed, block + c.dest, c.packed);
    cell_at[k] = cell;
    row_at[k] = row;
    text_at[k] = packed;
    cell += c.ends.size();
    row += c.row_cells.size();
    if (c.repeated > 0 && repeated_headers == 0) first_repeat = line + c.first_repeat;
    repeated_headers += c.repeated;
    line += c.line_feeds;
    packed += c.packed;
  }
  const bool written = sink.rows.append_packed_rows(
      0, cells, rows, [&](std::uint32_t* cell_ends, std::uint32_t* row_ends, std::size_t before) {
        rt::for_each_index(chunks.size(), std::min(rt::spare_cores(), chunks.size() - 1), [&](std::size_t k) {
          auto& c = chunks[k];
          const auto shift = static_cast<std::uint32_t>(text_at[k]);
          std::uint32_t* out = cell_ends + cell_at[k];
          for (const std::uint32_t end : c.ends) *out++ = shift + end;
          const auto first = static_cast<std::uint32_t>(before + cell_at[k]);
          std::uint32_t* rows_out = row_ends + row_at[k];
          for (const std::uint32_t row_end : c.row_cells) *rows_out++ = first + row_end;
          // The chunk's own lists go as soon as they are in the table.
          std::vector<std::uint32_t>().swap(c.ends);
          std::vector<std::uint32_t>().swap(c.row_cells);
        });
      });
  if (!written) {
    sink.rows.reserve(rows, cells, 0);
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      auto& c = chunks[k];
      // Each cell's text follows the one before, as the reading on one
      // thread adds them.
      const auto shift = static_cast<std::uint32_t>(text_at[k]);
      std::uint32_t begin = 0;
      std::size_t cell = 0;
      for (const std::uint32_t row_end : c.row_cells) {
        for (; cell < row_end; ++cell) {
          sink.rows.add_span({shift + begin, c.ends[cell] - begin});
          begin = c.ends[cell];
        }
        sink.rows.end_row();
      }
      std::vector<std::uint32_t>().swap(c.ends);
      std::vector<std::uint32_t>().swap(c.row_cells);
    }
  }
  sink.packed = sink.row_start = packed;
  return true;
}

// RFC 4180 records from `text`; the first is the header. `first_line` is the
// line number of the text's first line in the file, for the warnings. A quote
// that opens a field and is never closed, or whose closing quote on a later
// line is followed by more text (it was the opening quote of another field),
// is read as a plain character of its line, so that one stray quote does not
// swallow the rows below it. Rows that repeat the header (files joined one
// after another) are left out.
void read_csv(std::string_view text, char delim, DataTable& table, std::size_t first_line,
              std::vector<std::string>& warnings, CellSink& sink) {
  // Each record goes straight into the table's block of texts; the header
  // and the records left out are taken back from it.
  TableRows& rows = table.rows;
  std::vector<std::string> header_fields;
  std::string field;
  bool first = true;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // The line of the byte being read: the line feeds read so far are counted
  // as they are passed (the text behind is overwritten by packed cells).
  std::size_t line_no = first_line;
  std::vector<std::size_t> stray_quotes;
  std::size_t repeated_headers = 0, first_repeat = 0;
  // The bytes that end an unquoted field, looked up rather than compared.
  std::array<bool, 256> ends{};
  ends[static_cast<unsigned char>(delim)] = ends['\n'] = ends['\r'] = true;
  auto is_end = [&](std::size_t p) { return p >= n || ends[static_cast<unsigned char>(text[p])]; };
  // A field that starts and ends with a printable ASCII byte has no white
  // space to trim (Unicode's other blanks are bytes of 0x80 and above).
  auto trimmed = [](std::string_view raw) {
    auto inner = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    return !raw.empty() && inner(raw.front()) && inner(raw.back()) ? raw : text::trim_white_space(raw);
  };
  std::vector<std::size_t> misquoted;
  // Whether the text between two quotes holds a line as wide as a record of
  // the table: then the first quote was a stray one (a second stray quote,
  // "12\"" for inches, closed it), not the start of a cell over several lines.
  auto holds_records = [&](std::string_view inside) {
    if (first || header_fields.size() < 2) return false;
    for (std::size_t nl = inside.find('\n'); nl != std::string_view::npos;) {
      const std::size_t next = inside.find('\n', nl + 1);
      const std::string_view line = inside.substr(nl + 1, next == std::string_view::npos ? next : next - nl - 1);
      if (static_cast<std::size_t>(std::count(line.begin(), line.end(), delim)) + 1 >= header_fields.size())
        return true;
      nl = next;
    }
    return false;
  };
  while (i < n) {
    // Files joined one after another bring their byte-order marks along, to
    // the start of the header lines that follow.
    if (text.substr(i, detail::k_bom.size()) == detail::k_bom) i += detail::k_bom.size();
    std::size_t fields = 0;
    const std::size_t record_line = line_no;
    bool malformed = false;
    bool stray_text = false;
    bool end_of_record = false;
    while (!end_of_record) {
      field.clear();
      bool plain = true;
      if (i < n && text[i] == '"') {
        const std::size_t open = i;
        std::size_t q = text.find('"', open + 1);
        // Whether the quoted text runs past its line (looked for only up to
        // the next quote, so a line of quoted fields is read once).
        std::string_view inside =
            text.substr(open + 1, q == std::string_view::npos ? std::string_view::npos : q - open - 1);
        bool stray = false;
        if (q == std::string_view::npos || inside.find_first_of("\r\n") != std::string_view::npos) {
          // Past the line: find the real closing quote (doubled quotes skipped).
          std::size_t c = q;
          while (c != std::string_view::npos && c + 1 < n && text[c + 1] == '"') c = text.find('"', c + 2);
          stray = c == std::string_view::npos || !is_end(c + 1) || holds_records(text.substr(open + 1, c - open - 1));
        }
        if (stray) {
          stray_quotes.push_back(line_no);
        } else {
          plain = false;
          ++i;
          for (;;) {
            std::size_t e = text.find('"', i);
            if (e == std::string_view::npos) {
              malformed = true;
              field.append(text.substr(i));
              i = n;
              break;
            }
            field.append(text.substr(i, e - i));
            i = e + 1;
            if (i < n && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          // Text between the closing quote and the delimiter stays with the
          // field; a quote out of place that may have shifted the row's cells.
          stray_text = stray_text || !is_end(i);
          while (!is_end(i)) field += text[i++];
          line_no += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(open),
                                                         text.begin() + static_cast<std::ptrdiff_t>(i), '\n'));
          // Line breaks inside quotes read as line feeds.
          for (std::size_t p; (p = field.find("\r\n")) != std::string::npos;) field.erase(p, 1);
          sink.put(text::trim_white_space(field));
        }
      }
      if (plain) {
        std::size_t s = i;
        const char* p = text.data() + i;
        const char* const last = text.data() + n;
        p = find_field_end(p, last, delim);
        while (p != last && !ends[static_cast<unsigned char>(*p)]) ++p;
        i = static_cast<std::size_t>(p - text.data());
        std::string_view raw = text.substr(s, i - s);
        // A stray quote is not part of the value.
        if (raw.starts_with('"')) raw.remove_prefix(1);
        sink.put(trimmed(raw));
      }
      if (++fields > k_max_table_columns) refuse_columns();
      if (i >= n) {
        end_of_record = true;
      } else if (text[i] == delim) {
        ++i;
        if (i >= n) {
          sink.put(text.substr(n));
          end_of_record = true;
        }
      } else {
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        line_no += text[i] == '\n';
        ++i;
        end_of_record = true;
      }
    }
    const TableRows::Row record = rows.open_row();
    // A line break alone is no record.
    if (record.size() == 1 && record[0].empty() && !malformed) {
      sink.drop_row();
      continue;
    }
    if (first) {
      header_fields = record.strings();
      sink.drop_row();
      table.headers = name_headers(header_fields);
      // Room for every row at once, which only takes address space until
      // the rows fill it: a kept row has a character and its line's end at
      // least, and each cell (4 bytes for its end) its delimiter or line
      // end; the texts take no more than the file.
      const std::size_t left = n - i;
      first = false;
      if (read_plain_in_parallel(text, i, delim, ends, header_fields, line_no, sink, repeated_headers, first_repeat))
        break;
      rows.reserve(left / 2 + 1, std::min((left / 2 + 1) * table.headers.size(), left + 1), sink.block ? 0 : left);
      continue;
    }
    if (malformed || all_blank(record)) {
      sink.drop_row();
      continue;
    }
    if (record == header_fields) {
      if (repeated_headers++ == 0) first_repeat = record_line;
      sink.drop_row();
      continue;
    }
    if (stray_text) misquoted.push_back(record_line);
    sink.end_row();
  }
  if (!misquoted.empty()) {
    std::string lines;
    for (std::size_t k = 0; k < misquoted.size() && k < 5; ++k) lines += (k ? ", " : "") + std::to_string(misquoted[k]);
    if (misquoted.size() > 5) lines += ", ...";
    warnings.push_back(std::to_string(misquoted.size()) + (misquoted.size() == 1 ? " row has" : " rows have") +
                       " text after a closing quote (line " + lines + "), so " +
                       (misquoted.size() == 1 ? "its" : "their") + " cells may be out of place: check " +
                       (misquoted.size() == 1 ? "it." : "them."));
  }
  if (!stray_quotes.empty()) {
    std::string lines;
    for (std::size_t k = 0; k < stray_quotes.size() && k < 5; ++k)
      lines += (k ? ", " : "") + std::to_string(stray_quotes[k]);
    if (stray_quotes.size() > 5) lines += ", ...";
    warnings.push_back(std::to_string(stray_quotes.size()) + " unbalanced quote" +
                       (stray_quotes.size() == 1 ? "" : "s") + " (line " + lines +
                       ") read as plain text; no rows were lost to " + (stray_quotes.size() == 1 ? "it." : "them."));
  }
  if (repeated_headers > 0)
    warnings.push_back("Left out " + std::to_string(repeated_headers) + " repeated header row" +
                       (repeated_headers == 1 ? "" : "s") + " (the first on line " + std::to_string(first_repeat) +
                       ").");
}

void read_words(std::string_view text, DataTable& table, CellSink& sink) {
  bool first = true;
  text::for_each_line(
      text,
      [&](std::string_view line) {
        auto words = text::split_words(line, text::Separators::white_space);
        if (words.empty()) return;
        if (words.size() > k_max_table_columns) refuse_columns();
        if (first) {
          table.headers.assign(words.begin(), words.end());
          first = false;
        } else {
          for (auto w : words) sink.put(w);
          sink.end_row();
        }
      },
      text::EmptyLastLine::dropped);
}

bool is_rdb_format_row(const TableRows::Row& row, std::size_t columns) {
  if (row.size() != columns) return false;
  for (auto cell : row) {
    if (cell.size() < 2) return false;
    const char type = cell.back();
    if (type != 's' && type != 'd' && type != 'n') return false;
    if (!std::all_of(cell.begin(), cell.end() - 1, [](char c) { return c >= '0' && c <= '9'; })) return false;
  }
  return true;
}

bool has_workbook_name(std::string_view file_name) {
  std::string lowered = text::lower_ascii(file_name);
  return lowered.ends_with(".xlsx") || lowered.ends_with(".xlsm") || lowered.ends_with(".xls") ||
         lowered.ends_with(".ods");
}

[[noreturn]] void refuse_xlsb() {
  throw ApiError::bad_request("Excel binary workbooks (.xlsb) cannot be read. Save the sheet as .xlsx or CSV.");
}

}  // namespace

std::size_t detail::table_width(const std::vector<std::size_t>& counts) {
  auto mode_of = [&](std::size_t from) {
    std::map<std::size_t, std::size_t> freq;
    for (std::size_t i = from; i < counts.size(); ++i)
      if (counts[i]) ++freq[counts[i]];
    std::size_t width = 0, best = 0;
    for (auto [n, f] : freq)
      if (f >= best) {
        best = f;
        width = n;
      }
    return width;
  };
  std::size_t w = mode_of(counts.size() / 2);
  return w ? w : mode_of(0);
}

std::size_t detail::row_parts(std::size_t rows) { return std::clamp<std::size_t>(rows / 32768, 1, 64); }

std::string detail::grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string detail::skipped_lines_warning(std::size_t n) {
  return "Skipped " + std::to_string(n) + " lines above the header row.";
}

void detail::refuse_long_header(std::size_t bytes) {
  if (bytes > k_max_header_bytes)
    throw ApiError::bad_request("The header row holds " + grouped(bytes) + " bytes of text, more than the limit of " +
                                grouped(k_max_header_bytes) +
                                ": it is not a row of column names. Set the rows to skip so that the row naming "
                                "the columns comes first.");
}

std::vector<std::string> name_headers(std::vector<std::string> texts) {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) texts[i] = "Unnamed: " + std::to_string(i);
    std::size_t& earlier = seen[texts[i]];
    if (earlier > 0) {
      std::string renamed = texts[i] + "." + std::to_string(earlier);
      ++earlier;
      texts[i] = std::move(renamed);
    } else {
      ++earlier;
    }
  }
  return texts;
}

namespace {

// `given`, when there, holds `bytes` and is the caller's to take.
ParsedTable read_table(std::string_view bytes, std::string_view file_name, const ParseOptions& options,
                       std::string* given = nullptr) {
  if (bytes.size() > k_max_table_bytes) throw ApiError::bad_request("File exceeds maximum size of 20 MB");
  if (text::lower_ascii(file_name).ends_with(".xlsb") ||
      detail::sniff_workbook(bytes) == detail::WorkbookKind::zip_xlsb)
    refuse_xlsb();
  if (has_workbook_name(file_name)) return detail::read_workbook_table(bytes, options);

  ParsedTable out;
  std::optional<char> named = delimiter_option(options.delimiter);
  detail::Decoded d = detail::decode_table_text(bytes, options.encoding, given);
  out.encoding = d.label;
  out.warnings = std::move(d.warnings);
  std::size_t start = skip_leading_lines(d.text, options.skiprows);
  if (options.skiprows == 0)
    if (auto said = excel_separator_line(d.text, start); said && !named) named = said;
  Layout layout = find_layout(d.text, start, options.skiprows == 0, named);
  if (layout.warning) out.warnings.push_back(*layout.warning);
  if (layout.lines_above > 0) out.warnings.push_back(detail::skipped_lines_warning(layout.lines_above));
  const std::size_t first_line =
      1 + static_cast<std::size_t>(
              std::count(d.text.begin(), d.text.begin() + static_cast<std::ptrdiff_t>(layout.header_offset), '\n'));
  std::string_view body = d.text.substr(layout.header_offset);
  CellSink sink{out.rows};
  if (given) {
    // The text lies in d.owned: the table takes it, and the cells are read
    // from the table's own copy.
    const auto at = static_cast<std::size_t>(body.data() - d.owned.data());
    out.rows.adopt_text(std::move(d.owned));
    sink.block = out.rows.text_data();
    sink.block_end = sink.block + out.rows.text_size();
    body = std::string_view(sink.block + at, body.size());
  }
  if (layout.delimiter == ' ')
    read_words(body, out, sink);
  else
    read_csv(body, layout.delimiter, out, first_line, out.warnings, sink);
  if (out.headers.empty()) throw ApiError::bad_request("The file has no header row.");
  // The line below a USGS table's header gives each column's width and
  // type ("5s", "15s", "20d", "14n"): it is no data.
  if (layout.delimiter == '\t' && !out.rows.empty() && is_rdb_format_row(out.rows[0], out.headers.size()))
    out.rows.filter_rows([](std::size_t r, const TableRows::Row&) { return r != 0; });
  out.delimiter = std::string(1, layout.delimiter);
  return out;
}

// The rows that a reader of the table's dates would leave out, and the
// first of them (0-based).
std::pair<std::size_t, std::size_t> undated_rows(const DataTable& table) {
  // The order of slash dates, when the finding leaves it, is told in the
  // same pass: the rows are counted for either order, and a cell that
  // reads otherwise in the other order holds a slash.
  bool unscanned = false;
  auto source = detail::find_date_source_unscanned(table, unscanned);
  if (!source) return {0, 0};
  // Each part of the rows counts its own, on the blocking pool when they
  // are many.
  struct Count {
    std::size_t n = 0, first = 0;
    void add(std::size_t r) {
      if (n++ == 0) first = r;
    }
  };
  struct Part {
    // The undated rows in the source's order of slash dates, and in the
    // day-first order when the finding left the order to this pass.
    Count as_found, day_first;
    bool day_first_seen = false;  // a slash date whose first field exceeds 12
  };
  std::vector<Part> parts(detail::row_parts(table.rows.size()));
  const std::size_t per = (table.rows.size() + parts.size() - 1) / parts.size();
  rt::for_each_index(parts.size(), std::min(rt::spare_cores(), parts.size() - 1), [&](std::size_t k) {
    const std::size_t end = std::min(table.rows.size(), (k + 1) * per);
    Part& part = parts[k];
    if (source->column) {
      // Whether a row has a date is whether its date cell reads as one (an
      // hour beside it only adds to the date); rows of the same day, as an
      // hourly file has them, repeat the cell of the row before.
      const std::size_t c = *source->column;
      std::string_view last;
      bool last_dated = false, last_dated_day_first = false, seen = false;
      for (std::size_t r = k * per; r < end; ++r) {
        const auto row = table.rows[r];
        const std::string_view cell = c < row.size() ? row[c] : std::string_view();
        if (!seen || cell != last) {
          last = cell;
          last_dated = parse_cell_timestamp(cell, source->slash).has_value();
          last_dated_day_first = last_dated;
          if (unscanned && cell.find('/') != std::string_view::npos) {
            part.day_first_seen = part.day_first_seen || detail::slash_day_first(cell);
            last_dated_day_first = parse_cell_timestamp(cell, SlashDates::day_first).has_value();
          }
          seen = true;
        }
        if (!last_dated) part.as_found.add(r);
        if (!last_dated_day_first) part.day_first.add(r);
      }
      return;
    }
    for (std::size_t r = k * per; r < end; ++r)
      if (!row_timestamp(table, r, *source)) part.as_found.add(r);
  });
  const bool day_first =
      unscanned && std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.day_first_seen; });
  std::size_t n = 0, first = 0;
  for (const auto& p : parts) {
    const Count& count = day_first ? p.day_first : p.as_found;
    if (count.n > 0 && n == 0) first = count.first;
    n += count.n;
  }
  return {n, first};
}

}  // namespace

ParsedTable parse_table(std::string_view bytes, std::string_view file_name, const ParseOptions& options) {
  ParsedTable out = read_table(bytes, file_name, options);
  if (auto [n, first] = undated_rows(out); n > 0)
    out.warnings.push_back(std::to_string(n) + " rows without a readable date were left out (the first is data row " +
                           std::to_string(first + 1) + ").");
  return out;
}

ParsedTable parse_table(std::string&& bytes, std::string_view file_name, const ParseOptions& options) {
  // Taken now: the caller's string is empty once this returns, whatever the reading.
  std::string given = std::move(bytes);
  ParsedTable out = read_table(given, file_name, options, &given);
  if (auto [n, first] = undated_rows(out); n > 0)
    out.warnings.push_back(std::to_string(n) + " rows without a readable date were left out (the first is data row " +
                           std::to_string(first + 1) + ").");
  return out;
}

DataTable read_table_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) throw ApiError::io(ec);
  if (size > k_max_table_bytes) throw ApiError::bad_request("File exceeds maximum size of 20 MB");
  std::string bytes;
  try {
    bytes = files::read_file(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
  std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "data.csv";
  ParsedTable t = read_table(bytes, name, {});
  return DataTable{std::move(t.headers), std::move(t.rows)};
}

}  // namespace qm::tabular
