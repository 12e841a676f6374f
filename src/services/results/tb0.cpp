// Raven's EnSim hydrograph table (Hydrographs.tb0, written with
// :WriteEnsimFormat), read as the Hydrographs.csv of the same run reads.
//
// The table holds less than the CSV: its columns are "precip" and "Q_<id>"
// for every subbasin (while its rows hold only the gauged ones), and it
// carries no observations. The first row of a run that writes its initial
// conditions is the start of the model (" 0.0" for the precipitation, as
// "---" in the CSV); ":StartTime" names that row, except in a period-ending
// table (negative ":ColumnFormat"), where it names the end of the first
// step. With the model's subbasins and flow observations the columns take
// the CSV's names and the observed columns are added where the CSV has them.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>

#include "services/model_text.hpp"
#include "services/results.hpp"
#include "services/results/internal.hpp"
#include "services/results/kept_dates.hpp"
#include "services/results/parallel.hpp"
#include "services/results/phase_marks.hpp"
#include "services/results/plain_decimal.hpp"
#include "services/results/tb0.hpp"
#include "services/tabular.hpp"
#include "util/json.hpp"

namespace qm::results {

using namespace detail;

namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// "H:MM:SS[.ff]" or a number of days; nothing unless positive and at most
// 1,000 days.
std::optional<std::chrono::nanoseconds> read_delta(std::string_view t) {
  using namespace std::chrono;
  double secs = 0;
  if (t.find(':') == std::string_view::npos) {
    double days = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), days);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    secs = days * 86400;
  } else {
    double fields[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
      std::size_t c = t.find(':', pos);
      std::string_view segment = t.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos);
      auto [p, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), fields[k]);
      if (ec != std::errc() || p != segment.data() + segment.size()) return std::nullopt;
      if (c == std::string_view::npos) break;
      pos = c + 1;
      if (k == 2) return std::nullopt;  // a fourth field
    }
    secs = fields[0] * 3600 + fields[1] * 60 + fields[2];
  }
  if (!(secs > 0) || secs > 1000.0 * 86400) return std::nullopt;
  return duration_cast<nanoseconds>(duration<double>(secs));
}

// The subbasin id of a "Q_<id>" column.
std::optional<std::string> flow_column_id(std::string_view name) {
  if (name.size() < 3 || (name[0] != 'Q' && name[0] != 'q') || name[1] != '_') return std::nullopt;
  return std::string(name.substr(2));
}

struct Column {
  std::string header;
  std::size_t token = 0;                   // position in a row
  const ObservedFlow* observed = nullptr;  // the observed column that follows it
  std::string observed_header;
};

// The words of a line of the table, as every line of it is split: its
// Unicode White_Space trimmed, Raven's separators, quotes grouping words.
// False for a line that holds no row (blank, a comment, separators alone).
bool row_words(std::string_view raw, std::vector<std::string_view>& words) {
  const std::string_view line = text::trim_white_space(raw);
  if (line.empty() || line.front() == '#') return false;
  text::split_words_into(line, words, text::Separators::raven, text::Quotes::group);
  return !words.empty();
}

// The room a part of the rows is read into: each column's numbers and
// JSON text, and the block the text is written through. A few rooms of a
// bounded size are kept for the next table's parts, so that a new table is
// read into memory already touched, not into fresh pages the kernel must
// clear first.
struct RowsRoom {
  std::vector<std::vector<double>> values;
  std::vector<std::string> texts;
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t bytes() const {
    std::size_t n = blocks.size() * k_text_block;
    for (const auto& v : values) n += v.capacity() * sizeof(double);
    for (const auto& t : texts) n += t.capacity();
    return n;
  }
  static constexpr std::size_t k_text_block = 8192;
};

class RowsRooms {
 public:
  std::unique_ptr<RowsRoom> take() {
    std::lock_guard lock(mu_);
    if (kept_.empty()) return std::make_unique<RowsRoom>();
    auto room = std::move(kept_.back());
    kept_.pop_back();
    bytes_ -= room->bytes();
    return room;
  }
  void give_back(std::unique_ptr<RowsRoom> room) {
    if (!room) return;
    const std::size_t bytes = room->bytes();
    if (bytes > k_max_room_bytes) return;
    std::lock_guard lock(mu_);
    if (kept_.size() >= k_max_rooms || bytes_ + bytes > k_max_bytes) return;
    bytes_ += bytes;
    kept_.push_back(std::move(room));
  }

 private:
  static constexpr std::size_t k_max_rooms = 32;
  static constexpr std::size_t k_max_room_bytes = std::size_t{1} << 20;
  static constexpr std::size_t k_max_bytes = std::size_t{16} << 20;
  std::mutex mu_;
  std::vector<std::unique_ptr<RowsRoom>> kept_;
  std::size_t bytes_ = 0;
};

RowsRooms& rows_rooms() {
  static RowsRooms* rooms = new RowsRooms();  // never destroyed: readers may run at static teardown
  return *rooms;
}

struct GiveRoomBack {
  void operator()(RowsRoom* room) const { rows_rooms().give_back(std::unique_ptr<RowsRoom>(room)); }
};

// The numbers of the rows of one part of the table, a list a column (its
// first `rows` written), in a room given back when the part is dropped.
struct RowsPart {
  std::string_view text;
  std::unique_ptr<RowsRoom, GiveRoomBack> room;
  std::size_t rows = 0;
  const double* values(std::size_t k) const { return room->values[k].data(); }
  // When asked for, the JSON text of each column's numbers ("[...]").
  std::string& text_of(std::size_t k) const { return room->texts[k]; }
};

// A word of a row read as a number, as parse_number_cell reads it: Raven's
// plain decimals straight away.
double row_number(std::string_view word) {
  double v = 0;
  if (detail::read_plain_decimal(word.data(), word.data() + word.size(), v)) return v;
  return parse_number_cell(word);
}

bool row_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

bool plain_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

// What a line of the table gave.
enum class LineRead { row, none, other };

// The numbers of the line at `p` (up to its '\n' or `end`) when it is made
// only of the characters of plain numbers and of Raven's blanks and commas,
// its words split as row_words splits them (such a line has nothing to trim
// but separators, no quote, no comment) and read as row_number reads them,
// in one pass: the first `columns` into `values`, with their decimal's parts
// and words when a plain decimal gave them (`plain`). A line of separators
// alone holds no row; any other line is left to row_words. `words` gets the
// line's count of words and `line_end` its end.
LineRead read_plain_row(const char* p, const char* const end, std::size_t columns, double* values,
                        detail::DecimalParts* parts, std::string_view* spans, bool* plain, std::size_t& words,
                        const char*& line_end) {
  std::size_t n = 0;
  for (;;) {
    while (p != end && row_separator(*p)) ++p;
    if (p == end || *p == '\n') break;
    const char* const word = p;
    double v = 0;
    detail::DecimalParts d;
    const char* stop = nullptr;
    const bool decimal =
        detail::read_leading_decimal(p, end, stop, v, d) && (stop == end || row_separator(*stop) || *stop == '\n');
    if (decimal) {
      p = stop;
    } else {
      for (; p != end && *p != '\n' && !row_separator(*p); ++p)
        if (!plain_number_char(*p)) return LineRead::other;
      v = parse_number_cell(std::string_view(word, static_cast<std::size_t>(p - word)));
    }
    if (n < columns) {
      values[n] = v;
      parts[n] = d;
      spans[n] = std::string_view(word, static_cast<std::size_t>(p - word));
      plain[n] = decimal;
    }
    ++n;
  }
  words = n;
  line_end = p;
  return n ? LineRead::row : LineRead::none;
}

// A column's JSON text, its numbers written into a block of their own and
// put on the text a block at a time.
class ColumnText {
 public:
  ColumnText(std::string& text, char* block, std::size_t room) : text_(text), block_(block) {
    text_.clear();
    text_.reserve(room);
    text_.push_back('[');
  }
  // The next number: "null" when `null`, else the text TextWriter::numbers
  // writes for `v`, read from the decimal `d` when `plain`.
  void add(double v, const detail::DecimalParts& d, std::string_view word, bool plain, bool null) {
    if (used_ > k_block - 64) flush();
    char* p = block_ + used_;
    if (count_++) *p++ = ',';
    char* end = nullptr;
    if (null || !std::isfinite(v)) {
      std::memcpy(p, "null", 4);
      end = p + 4;
    } else if (plain) {
      end = detail::decimal_json_text(p, d, v, word);
    }
    if (end) {
      used_ = static_cast<std::size_t>(end - block_);
      return;
    }
    // The writer's own text, after what the block holds.
    used_ = static_cast<std::size_t>(p - block_);
    flush();
    json::TextWriter(text_).number(v);
  }
  void finish() {
    flush();
    text_.push_back(']');
  }

 private:
  static constexpr std::size_t k_block = RowsRoom::k_text_block;
  void flush() {
    text_.append(block_, used_);
    used_ = 0;
  }
  std::string& text_;
  char* block_;
  std::size_t used_ = 0;
  std::size_t count_ = 0;
};

// Reads the rows of the part; with `texts`, each column's JSON text beside
// its numbers, the first row's first number "null" when `null_first`.
void read_rows_part(RowsPart& part, std::size_t columns, bool texts, bool null_first) {
  // A row a line at most; each number written where it goes, through a
  // cursor held in a register.
  const auto lines = static_cast<std::size_t>(std::count(part.text.begin(), part.text.end(), '\n')) + 1;
  part.room.reset(rows_rooms().take().release());
  RowsRoom& room = *part.room;
  if (room.values.size() < columns) room.values.resize(columns);
  std::vector<double*> at;
  for (std::size_t k = 0; k < columns; ++k) {
    room.values[k].resize(lines);
    at.push_back(room.values[k].data());
  }
  std::vector<ColumnText> column_texts;
  if (texts) {
    if (room.texts.size() < columns) room.texts.resize(columns);
    while (room.blocks.size() < columns)
      room.blocks.push_back(std::make_unique_for_overwrite<char[]>(RowsRoom::k_text_block));
    // Most numbers Raven writes take under 12 characters with their comma.
    const std::size_t text_room = lines * 12 + 64;
    column_texts.reserve(columns);
    for (std::size_t k = 0; k < columns; ++k) {
      // A text handed on with the series gives its place to a warm one.
      if (room.texts[k].capacity() < text_room) room.texts[k] = detail::take_text_room(text_room);
      column_texts.emplace_back(room.texts[k], room.blocks[k].get(), text_room);
    }
  }
  std::size_t rows = 0;
  std::vector<std::string_view> words;
  std::vector<double> values(columns);
  std::vector<detail::DecimalParts> parts(columns);
  std::vector<std::string_view> spans(columns);
  std::unique_ptr<bool[]> plain(new bool[columns]());
  // The lines as for_each_line walks them, each read as it is scanned.
  const char* p = part.text.data();
  const char* const text_end = p + part.text.size();
  while (p != text_end) {
    std::size_t count = 0;
    const char* line_end = nullptr;
    const LineRead line =
        read_plain_row(p, text_end, columns, values.data(), parts.data(), spans.data(), plain.get(), count, line_end);
    if (line == LineRead::other) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(text_end - p));
      line_end = nl ? static_cast<const char*>(nl) : text_end;
      std::string_view raw(p, static_cast<std::size_t>(line_end - p));
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      if (row_words(raw, words)) {
        count = words.size();
        for (std::size_t k = 0; k < columns && k < count; ++k) {
          values[k] = row_number(words[k]);
          plain[k] = false;
        }
      } else {
        count = 0;
      }
    }
    p = line_end == text_end ? text_end : line_end + 1;
    if (!count) continue;
    for (std::size_t k = count; k < columns; ++k) {
      values[k] = k_nan;
      plain[k] = false;
    }
    for (std::size_t k = 0; k < columns; ++k) at[k][rows] = values[k];
    if (texts) {
      const bool null = null_first && rows == 0;
      for (std::size_t k = 0; k < columns; ++k)
        column_texts[k].add(values[k], parts[k], spans[k], plain[k], null && k == 0);
    }
    ++rows;
  }
  part.rows = rows;
  for (auto& t : column_texts) t.finish();
}

// The JSON text of a column from its parts' texts, the first number made
// "null" when `first_null` (the start row's precipitation).
std::string column_json(std::vector<RowsPart>& parts, std::size_t k, bool first_null) {
  if (parts.size() == 1 && !first_null) return std::move(parts.front().text_of(k));
  std::size_t size = 2;
  for (const auto& p : parts) size += p.text_of(k).size();
  std::string out = detail::take_text_room(size + 8);
  out.push_back('[');
  for (const auto& p : parts) {
    if (!p.rows) continue;
    std::string_view piece = std::string_view(p.text_of(k)).substr(1, p.text_of(k).size() - 2);
    if (out.size() > 1) {
      out.push_back(',');
    } else if (first_null) {
      const std::size_t comma = piece.find(',');
      out += "null";
      piece = comma == std::string_view::npos ? std::string_view() : piece.substr(comma);
    }
    out += piece;
  }
  out.push_back(']');
  return out;
}

// From this size on the rows are read in parts on a few threads, each part
// at least this large.
constexpr std::size_t k_parallel_rows_bytes = std::size_t{256} << 10;
constexpr std::size_t k_rows_part_bytes = std::size_t{64} << 10;
constexpr std::size_t k_rows_with_text_bytes = std::size_t{8} << 20;

}  // namespace

HydrographModel HydrographModel::read(const fs::path& model_dir, std::string_view stem, const fs::path& root) {
  if (stem.empty()) return {};
  return of(*model_text::read_model(model_dir, stem, root.empty() ? model_dir : root));
}

HydrographModel HydrographModel::of(const model_text::Model& model) {
  HydrographModel m;
  m.subbasins = subbasins_of(model);
  m.observations = flow_observations_of(model);
  return m;
}

SeriesList parse_tb0(std::string_view text, const std::string& source, const HydrographModel* model) {
  return read_tb0(text, source, model, false).series;
}

Tb0Reading read_tb0(std::string_view text, const std::string& source, const HydrographModel* model, bool texts) {
  std::vector<std::string> names, units;
  std::optional<tabular::CellTimestamp> start;
  std::chrono::nanoseconds delta = std::chrono::hours(24);
  bool period_ending = false;
  bool in_header = true;
  std::size_t rows_from = text.size();  // where the rows start
  std::vector<std::string_view> tok;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = text::trim_white_space(raw);
    if (line.empty() || line.front() == '#') return true;
    text::split_words_into(line, tok, text::Separators::raven, text::Quotes::group);
    if (tok.empty()) return true;
    std::string cmd = lower_ascii(tok[0]);
    if (cmd == ":columnname") names.assign(tok.begin() + 1, tok.end());
    if (cmd == ":columnunits") units.assign(tok.begin() + 1, tok.end());
    if (cmd == ":columnformat" && tok.size() >= 2) period_ending = tok[1].starts_with('-');
    if (cmd == ":starttime" && tok.size() >= 2) {
      std::string when(tok[1]);
      if (tok.size() >= 3) when += " " + std::string(tok[2]);
      start = tabular::parse_cell_timestamp(when);
      if (!start) start = tabular::parse_cell_timestamp(tok[1]);
    }
    if (cmd == ":deltat" && tok.size() >= 2) {
      if (auto d = read_delta(tok[1])) delta = *d;
    }
    if (cmd == ":endheader") {
      in_header = false;
      rows_from = static_cast<std::size_t>(raw.data() + raw.size() - text.data());
    }
    return in_header;
  });
  if (in_header || names.empty()) return {};
  phase_marks::mark("tb0 header read");
  const std::string_view rows_text = text.substr(rows_from);
  // The first row tells the rows' width and whether it is the model's start.
  std::vector<std::string_view> first;
  for_each_line(rows_text, [&](std::string_view raw) { return !row_words(raw, first); });
  const bool has_rows = !first.empty();

  // Raven streams numbers in the shortest form, so a first row whose
  // precipitation reads "0.0" is the row it writes for the model's start.
  const bool start_row = has_rows && first.front() == "0.0" && !names.empty() && lower_ascii(names.front()) == "precip";

  // The columns a row holds: the first, then the flow columns of gauged
  // subbasins when the model says which and the rows are that short.
  std::vector<std::size_t> present;
  const std::size_t row_width = has_rows ? first.size() : names.size();
  for (std::size_t i = 0; i < names.size(); ++i) present.push_back(i);
  auto subbasin = [&](std::string_view id) -> const Subbasin* {
    if (!model) return nullptr;
    for (const auto& s : model->subbasins)
      if (s.id == id) return &s;
    return nullptr;
  };
  if (model && row_width < names.size()) {
    std::vector<std::size_t> gauged;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto id = flow_column_id(names[i]);
      const Subbasin* sb = id ? subbasin(*id) : nullptr;
      if (!id || !sb || sb->gauged) gauged.push_back(i);
    }
    if (gauged.size() == row_width) present = std::move(gauged);
  }

  std::vector<Column> columns;
  for (std::size_t k = 0; k < present.size(); ++k) {
    const std::size_t i = present[k];
    Column c;
    c.token = k;
    const std::string& name = names[i];
    std::string unit = i < units.size() ? units[i] : std::string();
    if (lower_ascii(name) == "precip" && (unit.empty() || lower_ascii(unit) == "mm/d")) {
      c.header = "precip [mm/day]";  // the CSV's header
    } else if (auto id = flow_column_id(name); id && model) {
      const Subbasin* sb = subbasin(*id);
      std::string label = sb && !sb->name.empty() ? sb->name : "ID=" + *id;
      c.header = label + " [" + (unit.empty() ? std::string("m3/s") : unit) + "]";
      if (auto o = model->observations.find(*id); o != model->observations.end()) {
        c.observed = &o->second;
        c.observed_header = label + " (observed) [m3/s]";
      }
    } else {
      c.header = name;
      if (name.find('[') == std::string::npos && !unit.empty()) c.header += " [" + unit + "]";
    }
    columns.push_back(std::move(c));
  }

  SeriesList out;
  std::vector<std::size_t> series_of(columns.size());
  std::vector<std::size_t> observed_of(columns.size(), std::numeric_limits<std::size_t>::max());
  auto add_series = [&](const std::string& header) {
    HydrographSeries s;
    s.variable = header;
    s.role = series_role(header);
    s.unit = header_unit(header).value_or(s.role == "forcing" ? "mm/d" : "m\u00B3/s");
    s.source = source;
    out.push_back(std::move(s));
    return out.size() - 1;
  };
  for (std::size_t k = 0; k < columns.size(); ++k) {
    series_of[k] = add_series(columns[k].header);
    if (columns[k].observed) observed_of[k] = add_series(columns[k].observed_header);
  }

  // The rows' numbers, in parts on a few threads when there are many.
  const std::size_t workers =
      rows_text.size() >= k_parallel_rows_bytes ? detail::parallel_workers(rows_text.size() / k_rows_part_bytes) : 1;
  // The numbers' text is written beside them for a table of a size whose
  // series are kept (more would be held twice for nothing).
  texts = texts && rows_text.size() <= k_rows_with_text_bytes;
  std::vector<RowsPart> parts;
  for (std::string_view rows_of_part :
       workers > 1 ? detail::cut_at_line_ends(rows_text, workers * 2) : std::vector{rows_text})
    parts.push_back({rows_of_part, nullptr, 0});
  // A table read in one part writes its start row's "null" at once.
  const bool null_first = parts.size() == 1 && start_row;
  detail::for_each_parallel(parts.size(), workers, [&](std::size_t k, std::size_t) {
    read_rows_part(parts[k], columns.size(), texts, null_first);
  });
  phase_marks::mark("tb0 rows parsed");
  std::vector<std::size_t> first_row(parts.size() + 1, 0);
  for (std::size_t k = 0; k < parts.size(); ++k) first_row[k + 1] = first_row[k] + parts[k].rows;
  const std::size_t rows = first_row.back();

  // Row dates: the start row is the model's start, one step before the
  // ":StartTime" of a period-ending table.
  const long long shift = start_row && period_ending ? -1 : 0;
  const double step_days = std::chrono::duration<double, std::ratio<86400>>(delta).count();
  auto row_date = [&](std::size_t r) -> std::optional<tabular::CellTimestamp> {
    if (!start) return std::nullopt;
    // Dates the clock cannot hold (some 290 years from 1970) leave the row
    // numbered instead.
    const long long steps = static_cast<long long>(r) + shift;
    const double span_s = step_days * 86400.0 * static_cast<double>(steps);
    const double at_s = static_cast<double>(start->time_since_epoch().count()) / 1e9 + span_s;
    if (std::fabs(span_s) < 9e9 && std::fabs(at_s) < 9e9) return *start + delta * steps;
    return std::nullopt;
  };
  // The same dates as every table of this start, step and length.
  detail::SteppedDates dates{start ? std::optional(start->time_since_epoch().count()) : std::nullopt, delta.count(),
                             shift, rows};
  std::shared_ptr<const Timestamps> shared = detail::kept_stepped_dates(dates, [&] {
    Timestamps times(rows);
    detail::for_each_parallel(parts.size(), workers, [&](std::size_t part, std::size_t) {
      for (std::size_t i = 0; i < parts[part].rows; ++i) {
        const std::size_t r = first_row[part] + i;
        const auto when = row_date(r);
        times[r] = when ? tabular::format_timestamp(*when) : std::to_string(r);
      }
    });
    return times;
  });
  phase_marks::mark("tb0 dates");
  // The observed flow over the rows, as every table of these dates has it.
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!columns[k].observed) continue;
    const ObservedFlow& flow = *columns[k].observed;
    const auto kept = detail::kept_observed_over(dates, start_row, flow, [&] {
      // As in the CSV: the observation of the step the row ends, none on
      // the start row.
      std::vector<double> over(rows, k_nan);
      detail::for_each_parallel(parts.size(), workers, [&](std::size_t part, std::size_t) {
        for (std::size_t i = 0; i < parts[part].rows; ++i) {
          const std::size_t r = first_row[part] + i;
          if (r == 0 && start_row) continue;
          if (const auto when = row_date(r)) over[r] = flow.over(*when - delta, step_days);
        }
      });
      return over;
    });
    std::vector<double>& values = out[observed_of[k]].values;
    values = detail::take_values_room(kept->size());
    values.assign(kept->begin(), kept->end());
  }
  phase_marks::mark("tb0 observed");
  // Each column's parts put end to end (a copy of memory: on this thread).
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::vector<double>& values = out[series_of[k]].values;
    values = detail::take_values_room(rows);
    for (const RowsPart& p : parts) values.insert(values.end(), p.values(k), p.values(k) + p.rows);
  }
  if (rows && start_row) out[series_of[0]].values[0] = k_nan;
  for (auto& s : out) s.timestamps = shared;
  phase_marks::mark("tb0 columns joined");
  Tb0Reading reading{std::move(out), {}};
  if (texts) {
    reading.texts.resize(reading.series.size());
    for (std::size_t k = 0; k < columns.size(); ++k)
      reading.texts[series_of[k]] = column_json(parts, k, k == 0 && start_row && !null_first);
  }
  phase_marks::mark("tb0 texts joined");
  return reading;
}

}  // namespace qm::results
