// The compact rows of a table: one block of cell texts, a stretch per cell.
#include <algorithm>
#include <limits>
#include <ostream>

#include "error.hpp"
#include "services/tabular.hpp"

namespace qm::tabular {

TableRows::TableRows(std::initializer_list<std::vector<std::string>> rows) {
  for (const auto& r : rows) push_back(r);
}

TableRows::TableRows(const std::vector<std::vector<std::string>>& rows) {
  for (const auto& r : rows) push_back(r);
}

bool TableRows::Row::operator==(const std::vector<std::string>& other) const {
  if (other.size() != count_) return false;
  for (std::size_t c = 0; c < count_; ++c)
    if ((*this)[c] != other[c]) return false;
  return true;
}

bool TableRows::operator==(const std::vector<std::vector<std::string>>& other) const {
  if (other.size() != size()) return false;
  for (std::size_t r = 0; r < size(); ++r)
    if (!((*this)[r] == other[r])) return false;
  return true;
}

TableRows::Span TableRows::append(std::string_view text) {
  // Stretches are counted in 32 bits: the readers' own limits keep a table
  // far below 4 GB of text, and anything past it is refused, not wrapped.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() - text_.size())
    throw ApiError::bad_request("The table holds more than 4 GB of text.");
  Span s{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())};
  text_.append(text);
  return s;
}

TableRows::Span TableRows::keep(std::string_view text) {
  Span s = append(text);
  // Text kept outside a row stays when a later row is dropped.
  if (cell_count() == closed_cells()) text_mark_ = text_.size();
  return s;
}

void TableRows::add_cell(std::string_view text) {
  if (cell_count() == closed_cells()) text_mark_ = text_.size();
  add_span(append(text));
}

void TableRows::add_span_slow(Span s) {
  if (spans_) {
    cells_.push_back(s);
  } else if (ends_.empty()) {
    // An empty first cell needs only a place inside the block.
    first_ = s.size == 0 ? std::min(s.offset, static_cast<std::uint32_t>(text_.size())) : s.offset;
    ends_.push_back(first_ + s.size);
  } else if (s.size == 0) {
    // An empty text is the same wherever it stands.
    ends_.push_back(ends_.back());
  } else if (ends_.back() == first_) {
    // All the cells so far are empty: they stand where this text begins.
    first_ = s.offset;
    std::fill(ends_.begin(), ends_.end(), s.offset);
    ends_.push_back(s.offset + s.size);
  } else {
    to_spans();
    cells_.push_back(s);
  }
}

void TableRows::to_spans() {
  std::vector<Span> cells;
  cells.reserve(std::max(ends_.capacity(), ends_.size() + 1));
  for (std::size_t i = 0; i < ends_.size(); ++i) cells.push_back(span_of(i));
  cells_ = std::move(cells);
  ends_ = {};
  spans_ = true;
}

void TableRows::adopt_text(std::string text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max())
    throw ApiError::bad_request("The table holds more than 4 GB of text.");
  text_ = std::move(text);
  cells_.clear();
  ends_.clear();
  spans_ = false;
  first_ = 0;
  row_end_.clear();
  text_mark_ = text_.size();
}

void TableRows::end_row() {
  row_end_.push_back(static_cast<std::uint32_t>(cell_count()));
  text_mark_ = text_.size();
}

void TableRows::drop_row() {
  if (spans_)
    cells_.resize(closed_cells());
  else
    ends_.resize(closed_cells());
  text_.resize(text_mark_);
}

void TableRows::push_back(const std::vector<std::string>& row) {
  for (const auto& c : row) add_cell(c);
  end_row();
}

void TableRows::reserve(std::size_t rows, std::size_t cells, std::size_t bytes) {
  row_end_.reserve(rows);
  if (spans_)
    cells_.reserve(cells);
  else
    ends_.reserve(cells);
  text_.reserve(bytes);
}

std::ostream& operator<<(std::ostream& out, const TableRows::Row& row) {
  out << '{';
  bool first = true;
  for (auto c : row) {
    out << (first ? "\"" : ", \"") << c << '"';
    first = false;
  }
  return out << '}';
}

std::ostream& operator<<(std::ostream& out, const TableRows& rows) {
  out << '{';
  for (std::size_t r = 0; r < rows.size(); ++r) out << (r ? ", " : "") << rows[r];
  return out << '}';
}

}  // namespace qm::tabular
