// The cells of an xlsx worksheet. The scan of the part (expat's, pugixml's
// for runs of plain rows) classifies its elements and hands the rows and cells, with their raw texts, in batches to
// the store, which makes each cell the text the table shows. For a large
// part the store runs on the pool for blocking work beside the scan, which
// then does little more than the parser's own reading; when no pool thread is
// free the scan stores each batch itself.
#include "services/tabular/xlsx_sheet.hpp"

#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "services/tabular/internal.hpp"
#include "services/tabular/xml_stream.hpp"
#include "services/tabular/zip_parts.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace qm::tabular::detail {

namespace {

using tabular::WorkbookCell;

// A whole number from the start of an attribute or a value; nothing when
// none is there, the largest value when it is too large.
std::optional<unsigned long long> leading_number(std::string_view s) {
  s = text::trim_white_space(s);
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) return ~0ULL;
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
}

// Whether a number cell's text is the one its number shows (float_chars of
// its reading): a plain decimal of at most 15 digits, such as "-12.5",
// "0.001" or "42", with no leading zero but the one before the point, no
// trailing zero after it, and not minus zero. A double keeps 15 decimal
// digits, so no two such texts read as the same double, and the shortest
// text that reads back as a double written so is that text itself.
bool shows_as_written(std::string_view s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t n = s.size();
  std::size_t i = s.starts_with('-') ? 1 : 0;
  const std::size_t whole_start = i;
  while (i < n && digit(s[i])) ++i;
  const std::size_t whole = i - whole_start;
  if (whole == 0 || (whole > 1 && s[whole_start] == '0')) return false;
  std::size_t fraction = 0;
  if (i < n && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < n && digit(s[i])) ++i;
    fraction = i - start;
    if (fraction == 0 || s[i - 1] == '0') return false;
  }
  if (i != n || whole + fraction > 15) return false;
  // "-0" is minus zero, which shows as "0".
  return !(whole_start == 1 && fraction == 0 && s[whole_start] == '0');
}

// "B12" -> (11, 1).
std::optional<std::pair<std::size_t, std::size_t>> cell_ref(std::string_view ref) {
  std::size_t col = 0, i = 0;
  // Past XFD or the last row the count stops growing: the sheet refuses it.
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z')
    col = std::min<std::size_t>(col * 26 + static_cast<std::size_t>(ref[i++] - 'A' + 1), k_max_table_columns + 1);
  std::size_t row = 0, digits = 0;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    row = std::min<std::size_t>(row * 10 + static_cast<std::size_t>(ref[i++] - '0'), k_max_sheet_rows + 1);
    ++digits;
  }
  if (col == 0 || digits == 0 || row == 0 || i != ref.size()) return std::nullopt;
  return std::pair{row - 1, col - 1};
}

// Rows and cells in the part's order, each with the raw texts its store
// reads, packed one after another: a row is its kind and its "r"; a cell its
// kind (with whether it had a value), then its "r", "t" and "s", its value
// and its inline text, each text its length (7 bits a byte) and its bytes.
struct SheetBatch {
  static constexpr unsigned char k_row = 1, k_cell = 2, k_cell_with_value = 3;
  std::string data;
  std::size_t items = 0;

  bool full() const { return items >= 4096 || data.size() >= 256 * 1024; }
  void clear() {
    data.clear();
    items = 0;
  }
  void add_row(std::string_view r) {
    data += static_cast<char>(k_row);
    add_text(r);
    ++items;
  }
  void add_cell(bool has_value, std::string_view ref, std::string_view type, std::string_view style,
                std::string_view value, std::string_view inline_text) {
    data += static_cast<char>(has_value ? k_cell_with_value : k_cell);
    for (std::string_view t : {ref, type, style, value, inline_text}) add_text(t);
    ++items;
  }

 private:
  void add_text(std::string_view t) {
    for (std::size_t n = t.size();; n >>= 7) {
      if (n < 0x80) {
        data += static_cast<char>(n);
        break;
      }
      data += static_cast<char>(0x80 | (n & 0x7F));
    }
    data.append(t);
  }
};

// Reads a batch back, item by item.
class BatchReader {
 public:
  explicit BatchReader(const SheetBatch& b) : data_(b.data) {}
  bool done() const { return at_ >= data_.size(); }
  unsigned char kind() { return static_cast<unsigned char>(data_[at_++]); }
  std::string_view text() {
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto c = static_cast<unsigned char>(data_[at_++]);
      n |= static_cast<std::size_t>(c & 0x7F) << shift;
      if (c < 0x80) break;
    }
    const std::string_view t = data_.substr(at_, n);
    at_ += n;
    return t;
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// The store: each cell made the text the table shows, at its place.
class SheetCells {
 public:
  SheetCells(const XlsxBook& book, SparseSheet& sparse) : book_(book), sparse_(sparse) {}

  // The smallest cell with a value, <c><v>1</v></c>, takes 15 bytes: room
  // for that many cells is only address space until cells fill it, and
  // saves the copies of a growing list.
  void expect(std::size_t bytes) { sparse_.expect(bytes / 15, bytes / 2); }

  void store(const SheetBatch& batch) {
    BatchReader in(batch);
    while (!in.done()) {
      const unsigned char kind = in.kind();
      if (kind == SheetBatch::k_row) {
        row(in.text());
        continue;
      }
      const std::string_view ref = in.text(), type = in.text(), style = in.text(), value = in.text(),
                             inline_text = in.text();
      cell(ref, type, style, kind == SheetBatch::k_cell_with_value, value, inline_text);
    }
  }

 private:
  // A cell's "t": a number unless it names one of the other types.
  enum class CellType : unsigned char { number, shared, inline_string, text, error, boolean, date };
  static CellType cell_type(std::string_view t) {
    if (t.size() == 1) {
      switch (t[0]) {
        case 's':
          return CellType::shared;
        case 'e':
          return CellType::error;
        case 'b':
          return CellType::boolean;
        case 'd':
          return CellType::date;
        default:
          return CellType::number;
      }
    }
    if (t == "inlineStr") return CellType::inline_string;
    if (t == "str") return CellType::text;
    return CellType::number;
  }

  void row(std::string_view r) {
    row_ = next_row_;
    if (auto n = leading_number(r); n && *n > 0)
      row_ = static_cast<std::size_t>(std::min<unsigned long long>(*n, k_max_sheet_rows + 1)) - 1;
    next_row_ = row_ + 1;
    next_col_ = 0;
  }

  void cell(std::string_view ref, std::string_view t, std::string_view s, bool has_value, std::string_view value,
            std::string_view inline_text) {
    col_ = next_col_;
    if (auto place = cell_ref(ref)) col_ = place->second;
    next_col_ = col_ + 1;
    const CellType type = cell_type(t);
    const unsigned long long style = s.empty() ? 0 : leading_number(s).value_or(0);
    WorkbookCell out;
    if (type == CellType::inline_string) {
      out.kind = WorkbookCell::Kind::Text;
      out.text = inline_text;
      sparse_.put(row_, col_, out);
      return;
    }
    if (!has_value) return;
    if (type == CellType::shared) {
      auto i = leading_number(value).value_or(~0ULL);
      if (i < book_.shared.size() && book_.shared[i].offset != k_empty_shared.offset)
        sparse_.put_kept(row_, col_, book_.shared[i]);
      return;
    }
    if (type == CellType::text || type == CellType::error) {
      out.kind = type == CellType::error ? WorkbookCell::Kind::Display : WorkbookCell::Kind::Text;
      out.text = value;
    } else if (type == CellType::boolean) {
      out.kind = WorkbookCell::Kind::Bool;
      out.boolean = value == "1";
    } else if (type == CellType::date) {
      out.kind = WorkbookCell::Kind::DateTime;
      out.text = value;
      out.when = parse_cell_timestamp(value);
    } else {
      const bool date_style = style < book_.date_styles.size() && book_.date_styles[style];
      // A number written as its own shortest text shows that text.
      if (!date_style && shows_as_written(value)) {
        sparse_.put_text(row_, col_, value);
        return;
      }
      auto num = parse_cell_number(value, DecimalMark::point);
      if (!num) {
        out.kind = WorkbookCell::Kind::Display;
        out.text = value;
      } else {
        // The text a number or a date shows, made here without a cell
        // (workbook_cell_text makes the same).
        char buf[512];
        if (date_style && *num > -1 && *num < 132320) {
          // Dates a timestamp can hold (before 2262-04-11, day 132,320); later
          // serials stay numbers.
          sparse_.put_text(row_, col_,
                           std::string_view(buf, timestamp_chars(excel_serial_time(*num, book_.date1904), buf)));
        } else {
          sparse_.put_text(row_, col_, float_chars(*num, buf));
        }
        return;
      }
    }
    sparse_.put(row_, col_, out);
  }

  const XlsxBook& book_;
  SparseSheet& sparse_;
  std::size_t next_row_ = 0, row_ = 0, next_col_ = 0, col_ = 0;
};

// The hand-off from the scan to the store, a few batches at most. Whoever
// holds the turn stores the oldest batch: the helper on the pool while it
// runs, else the scan, when the batches pile up and at the end. So batches
// are stored one at a time and in order, a busy pool only leaves the scan
// to store them itself, and the first failure of the store ends both sides.
class CellPipe {
 public:
  explicit CellPipe(SheetCells& cells) : state_(std::make_shared<State>(cells)) {}
  ~CellPipe() { state_->close(); }
  CellPipe(const CellPipe&) = delete;
  CellPipe& operator=(const CellPipe&) = delete;

  // Starts the store's helper on the pool.
  void help() {
    boost::asio::post(rt::pool(), [state = state_] { state->help(); });
  }
  // The batch the scan fills.
  SheetBatch& open() { return open_; }
  void hand_over_if_full() {
    if (open_.full()) hand_over();
  }
  // Hands over the open batch, then `batch`, filled elsewhere.
  void hand_over(SheetBatch&& batch) {
    hand_over();
    if (batch.items == 0) return;
    SheetBatch spare;
    state_->put(std::move(batch), spare);
  }
  // Stores every batch given; rethrows the store's first failure.
  void finish() {
    hand_over();
    state_->drain();
  }

 private:
  static constexpr std::size_t k_waiting = 4;

  struct State {
    // The spares' room is taken up front: the helper, which may not throw,
    // then never allocates to give a batch back.
    explicit State(SheetCells& c) : cells(c) { spare.reserve(k_waiting + 1); }
    SheetCells& cells;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SheetBatch> waiting;
    std::vector<SheetBatch> spare;
    bool storing = false;  // someone holds the turn
    bool closed = false;   // the store is done: the helper no longer touches it
    std::exception_ptr failure;

    void help() noexcept {
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return closed || failure || (!storing && !waiting.empty()); });
        if (closed || failure) return;
        store_oldest(lock);
      }
    }
    // With the turn free: takes it and stores the oldest batch.
    void store_oldest(std::unique_lock<std::mutex>& lock) {
      storing = true;
      SheetBatch batch = std::move(waiting.front());
      waiting.pop_front();
      lock.unlock();
      std::exception_ptr failed;
      try {
        cells.store(batch);
      } catch (...) {
        failed = std::current_exception();
      }
      batch.clear();
      lock.lock();
      storing = false;
      if (spare.size() < k_waiting) spare.push_back(std::move(batch));
      if (failed && !failure) {
        failure = failed;
        waiting.clear();
      }
      changed.notify_all();
    }
    void put(SheetBatch batch, SheetBatch& next) {
      std::unique_lock lock(mutex);
      for (;;) {
        if (failure) std::rethrow_exception(failure);
        if (waiting.size() < k_waiting) break;
        if (!storing)
          store_oldest(lock);
        else
          changed.wait(lock);
      }
      waiting.push_back(std::move(batch));
      if (!spare.empty()) {
        next = std::move(spare.back());
        spare.pop_back();
      }
      changed.notify_all();
    }
    void drain() {
      std::unique_lock lock(mutex);
      for (;;) {
        if (failure) std::rethrow_exception(failure);
        if (waiting.empty() && !storing) return;
        if (!storing)
          store_oldest(lock);
        else
          changed.wait(lock);
      }
    }
    void close() {
      std::unique_lock lock(mutex);
      closed = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !storing; });
    }
  };

  void hand_over() {
    if (open_.items == 0) return;
    SheetBatch full = std::move(open_);
    open_ = SheetBatch{};
    state_->put(std::move(full), open_);
  }

  std::shared_ptr<State> state_;
  SheetBatch open_;
};

// The room a run's batch takes at first: about what 4,096 cells fill.
constexpr std::size_t k_run_batch_bytes = 128 * 1024;

// Parts declaring this much or more have their runs of plain rows read
// apart (stream_xml's `rows`); below it expat alone reads faster for the
// memory it takes.
constexpr std::size_t k_rows_apart_from = 4 * 1024 * 1024;

// Parts declaring less than this are stored by the scan alone.
constexpr std::size_t k_store_beside_from = 1024 * 1024;

// The scan: sheetData > row > c, with the value in <v> or an inline string
// in <is> (its <t> and <r><t>).
class SheetScan final : public XmlEvents {
 public:
  SheetScan(SheetCells& cells, CellPipe& pipe) : cells_(cells), pipe_(&pipe) { stack_.reserve(16); }

  void expect(std::size_t bytes) override {
    cells_.expect(bytes);
    if (bytes >= k_store_beside_from) pipe_->help();
  }

  void start(std::string_view name, std::size_t depth, const XML_Char** attrs) override {
    const Tag parent = stack_.empty() ? Tag::other : stack_.back();
    Tag tag = Tag::other;
    if (depth == 1 && name == "sheetData" && !seen_data_) {
      tag = Tag::data;
      seen_data_ = true;
    } else if (parent == Tag::data && name == "row") {
      tag = Tag::row;
      batch().add_row(xml_attr(attrs, 'r'));
      hand_over_if_full();
    } else if (parent == Tag::row && name == "c") {
      tag = Tag::cell;
      // The cell's reference, type and style in one pass over its
      // attributes (the first of each name counts).
      bool have_ref = false, have_type = false, have_style = false;
      ref_.clear();
      type_.clear();
      style_.clear();
      for (std::size_t i = 0; attrs[i]; i += 2) {
        const std::string_view an = local_name(attrs[i]);
        if (an.size() != 1) continue;
        if (an[0] == 'r' && !have_ref) {
          ref_ = xml_value(attrs[i + 1]);
          have_ref = true;
        } else if (an[0] == 't' && !have_type) {
          type_ = xml_value(attrs[i + 1]);
          have_type = true;
        } else if (an[0] == 's' && !have_style) {
          style_ = xml_value(attrs[i + 1]);
          have_style = true;
        }
      }
      has_value_ = has_inline_ = false;
      value_.clear();
      inline_.clear();
    } else if (parent == Tag::cell && name == "v" && !has_value_) {
      tag = Tag::value;
      has_value_ = true;
    } else if (parent == Tag::cell && name == "is" && !has_inline_) {
      tag = Tag::inline_string;
      has_inline_ = true;
    } else if (parent == Tag::inline_string && name == "r") {
      tag = Tag::run;
    } else if ((parent == Tag::inline_string || parent == Tag::run) && name == "t") {
      tag = Tag::text;
    }
    stack_.push_back(tag);
  }

  // Inside sheetData, between its rows.
  bool at_row_level() const override { return stack_.size() == 2 && stack_.back() == Tag::data; }

  // A run's scan: at the row level, its batches kept until take_run hands
  // them over after those before.
  std::unique_ptr<XmlEvents> run_reader() override {
    std::unique_ptr<SheetScan> run(new SheetScan(cells_));
    run->open_.data.reserve(k_run_batch_bytes);
    run->stack_ = {Tag::other, Tag::data};
    run->seen_data_ = true;
    return run;
  }
  void take_run(XmlEvents& run) override {
    auto& r = static_cast<SheetScan&>(run);
    for (auto& b : r.kept_) pipe_->hand_over(std::move(b));
    pipe_->hand_over(std::move(r.open_));
  }

  void end() override {
    const Tag tag = stack_.back();
    stack_.pop_back();
    if (tag != Tag::cell) return;
    batch().add_cell(has_value_, ref_, type_, style_, value_, inline_);
    hand_over_if_full();
  }

  void text(std::string_view t) override {
    if (stack_.empty()) return;
    if (stack_.back() == Tag::value)
      value_.append(t);
    else if (stack_.back() == Tag::text)
      inline_.append(t);
  }

 private:
  enum class Tag : unsigned char { other, data, row, cell, value, inline_string, run, text };

  explicit SheetScan(SheetCells& cells) : cells_(cells) {}
  // The part's scan fills the pipe's batch; a run's, its own.
  SheetBatch& batch() { return pipe_ ? pipe_->open() : open_; }
  void hand_over_if_full() {
    if (pipe_) {
      pipe_->hand_over_if_full();
    } else if (open_.full()) {
      kept_.push_back(std::move(open_));
      open_ = SheetBatch{};
      open_.data.reserve(k_run_batch_bytes);
    }
  }

  SheetCells& cells_;
  CellPipe* pipe_ = nullptr;
  SheetBatch open_;
  std::vector<SheetBatch> kept_;
  std::vector<Tag> stack_;
  bool seen_data_ = false;
  bool has_value_ = false, has_inline_ = false;
  std::string ref_, type_, style_, value_, inline_;
};

}  // namespace

bool read_xlsx_sheet(const ZipArchive& zip, const std::string& name, const XlsxBook& book, SparseSheet& sheet) {
  SheetCells cells(book, sheet);
  CellPipe pipe(cells);
  SheetScan scan(cells, pipe);
  bool found = false;
  try {
    found = stream_xml(zip, name, scan, zip.declared_size(name) >= k_rows_apart_from);
  } catch (...) {
    // The cells handed over stand before what stopped the scan: a failure
    // among them comes first.
    pipe.finish();
    throw;
  }
  pipe.finish();
  return found;
}

}  // namespace qm::tabular::detail
