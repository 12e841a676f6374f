// Writing parameter values into a .rvp document cell by cell, each number
// in the style the file writes.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "error.hpp"
#include "services/rvp_params.hpp"
#include "services/rvp_params/internal.hpp"
#include "util/text.hpp"

namespace qm::rvp_params {

using namespace detail;
using text::upper_ascii;

namespace {
// The tolerance is relative for large values and absolute below one: an old value of 2000 allows
// 2e-9, one of 0.5 allows 1e-12. A NaN on either side compares as different.
bool same_within_tolerance(double old_value, double new_value) {
  return std::fabs(old_value - new_value) <= std::max(std::fabs(old_value), 1.0) * 1e-12;
}
}  // namespace

// An empty name list reads every parameter; otherwise cells are built just for the names given,
// compared in upper case. The cells hold line numbers and offsets into the document, so its lines
// must not be changed elsewhere while the editor is in use.
RvpEditor::RvpEditor(RvpDocument& doc, const std::vector<std::string>& only_names) : doc_(doc) {
  ParseResult r;
  std::unordered_set<std::string> only;
  for (const auto& n : only_names) only.insert(upper_ascii(text::trim_white_space(n)));
  parse_into(doc.lines, r, true, only_names.empty() ? nullptr : &only);
  params_ = std::move(r.params);
  by_line_ = std::move(r.by_line);
}

// The comparison is exact, so the name must already be in upper case, as parse_parameter_key gives
// it.
const RvpParameter* RvpEditor::find(std::string_view upper_name) const {
  for (const auto& p : params_)
    if (p.name == upper_name) return &p;
  return nullptr;
}

// A key without a class yields the numeric cells of all classes, one with a class just those of
// that class. An unknown name gives an empty list.
std::vector<std::pair<std::optional<std::string>, double>> RvpEditor::read_values(std::string_view key) const {
  std::vector<std::pair<std::optional<std::string>, double>> out;
  ParameterKey k = parse_parameter_key(key);
  const RvpParameter* p = find(k.name);
  if (!p) return out;
  for (const auto& c : p->cells) {
    if (!c.numeric()) continue;
    if (k.class_name && c.class_name != k.class_name) continue;
    out.emplace_back(c.class_name, *c.value);
  }
  return out;
}

std::string_view RvpEditor::cell_text(const RvpCell& c) const {
  return std::string_view(doc_.lines[c.line]).substr(c.start, c.end - c.start);
}

std::optional<ExponentStyle> RvpEditor::file_exponent_style() {
  if (!exponent_style_read_) {
    // Set before the scan, so a file with no exponent in it is searched once and not again for
    // each cell.
    exponent_style_read_ = true;
    for (const auto& line : doc_.lines) {
      const std::string_view text = std::string_view(line).substr(0, comment_start(line));
      for (auto [a, b] : split_value_fields(text)) {
        const std::string_view field = text.substr(a, b - a);
        // The style test looks only at what follows the first e, so a name such as SNOWE2 would
        // pass for an exponent. Requiring a readable number first keeps names out.
        if (!parse_rvp_number(field)) continue;
        if (auto s = exponent_style_of(field)) {
          file_exponent_style_ = s;
          return s;
        }
      }
    }
  }
  return file_exponent_style_;
}

// Overwrites the cell's span in the line, then moves the cells to its right. With "0.5" at 10 to
// 13 replaced by "0.25", the cell ends at 14 and a neighbour starting at 15 moves to 16. Without
// that move, later reads and writes on the line would hit the wrong characters.
void RvpEditor::replace_cell(std::size_t param, std::size_t cell, const std::string& text, double read_back) {
  RvpCell& c = params_[param].cells[cell];
  std::string& line = doc_.lines[c.line];
  std::size_t old_len = c.end - c.start;
  line.replace(c.start, old_len, text);
  // Signed, because a shorter text moves the neighbours left.
  auto delta = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old_len);
  std::size_t at = c.start;
  c.end = c.start + text.size();
  // Keeps the value the new text reads as, so a later scale or shift starts from what the file
  // says.
  c.value = read_back;
  if (delta == 0) return;
  for (auto [pi, ci] : by_line_[c.line]) {
    RvpCell& other = params_[pi].cells[ci];
    // Cells to the left keep their place, and the rewritten cell, whose start equals `at`, has its
    // new end already.
    if (other.start > at) {
      other.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(other.start) + delta);
      other.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(other.end) + delta);
    }
  }
}

RvpWriteCount RvpEditor::apply(std::string_view key, Op op, double operand) {
  RvpWriteCount count;
  ParameterKey k = parse_parameter_key(key);
  std::size_t pidx = params_.size();
  for (std::size_t i = 0; i < params_.size(); ++i)
    if (params_[i].name == k.name) {
      pidx = i;
      break;
    }
  if (pidx == params_.size()) return count;
  auto& cells = params_[pidx].cells;
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const RvpCell& c = cells[i];
    // Naming a class also selects a cell whose text is not a number, so Set can replace it.
    // Without a class just the numeric cells are taken.
    if (k.class_name) {
      if (c.class_name == k.class_name) selected.push_back(i);
    } else if (c.numeric()) {
      selected.push_back(i);
    }
  }
  // Counted before any cell is passed over, so a parameter that is found but left unchanged still
  // reports matches. write_values relies on this to tell it from a missing one.
  count.matches = selected.size();
  if (op == Op::Set && !std::isfinite(operand)) return count;
  // Works from the end of the document back, so a rewrite does not move the cells still to be
  // written.
  std::sort(selected.begin(), selected.end(), [&](std::size_t a, std::size_t b) {
    if (cells[a].line != cells[b].line) return cells[a].line > cells[b].line;
    return cells[a].start > cells[b].start;
  });
  for (std::size_t ci : selected) {
    const RvpCell& c = cells[ci];
    double next;
    // Raven's blank marker stands for "no value" (the class has none there):
    // no write gives it one.
    if (c.numeric() && is_rvp_blank_value(*c.value)) continue;
    if (op == Op::Set) {
      next = operand;
    } else {
      // Scale and shift need an old value to start from.
      if (!c.numeric()) continue;
      next = op == Op::Scale ? *c.value * operand : *c.value + operand;
      // A product or sum that overflows leaves the cell as it is, such as 1e308 scaled by 10.
      if (!std::isfinite(next)) continue;
    }
    // A number in exponent form takes the form the file writes its
    // exponents in (this cell's, else the file's first).
    std::string text = format_parameter_value(next);
    if (text.find('e') != std::string::npos) {
      std::optional<ExponentStyle> style = exponent_style_of(cell_text(c));
      if (!style) style = file_exponent_style();
      if (style) text = with_exponent_style(std::move(text), *style);
    }
    // Compares what the text will read as, not the raw result, since formatting rounds. Setting
    // 0.1234567894 writes 0.123456789, so a cell that already reads so keeps its text and is not
    // counted as a change.
    double read_back = parse_rvp_number(text).value_or(next);
    if (c.numeric() && same_within_tolerance(*c.value, read_back)) continue;
    replace_cell(pidx, ci, text, read_back);
    ++count.changes;
  }
  return count;
}

RvpWriteCount RvpEditor::set(std::string_view key, double value) { return apply(key, Op::Set, value); }
RvpWriteCount RvpEditor::scale(std::string_view key, double factor) { return apply(key, Op::Scale, factor); }
RvpWriteCount RvpEditor::shift(std::string_view key, double amount) { return apply(key, Op::Shift, amount); }

// Entries that are not numbers are passed over. Keys without a match are gathered and reported
// together after the loop, so when the error is thrown the other values are already in the
// document in memory.
std::size_t RvpEditor::write_values(const Json& values) {
  std::size_t total = 0;
  std::vector<std::string> missing;
  if (values.is_object()) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (!it.value().is_number()) continue;
      auto r = set(it.key(), it.value().get<double>());
      if (r.matches == 0) missing.push_back(it.key());
      total += r.changes;
    }
  }
  if (!missing.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i) joined += ", ";
      joined += missing[i];
    }
    throw ApiError::bad_request("Parameter(s) not found in " + file_label(doc_) + ": " + joined);
  }
  return total;
}

// Parses the whole document on each call; an editor's read_values answers from cells it has
// already read.
std::vector<std::pair<std::optional<std::string>, double>> read_rvp_parameter_values(const RvpDocument& doc,
                                                                                     std::string_view key) {
  ParameterKey k = parse_parameter_key(key);
  std::vector<std::pair<std::optional<std::string>, double>> out;
  for (const auto& p : parse_rvp_parameters(doc.lines)) {
    if (p.name != k.name) continue;
    for (const auto& c : p.cells) {
      if (!c.numeric()) continue;
      if (k.class_name && c.class_name != k.class_name) continue;
      out.emplace_back(c.class_name, *c.value);
    }
  }
  return out;
}

std::optional<double> read_rvp_parameter_value(const RvpDocument& doc, std::string_view key) {
  auto values = read_rvp_parameter_values(doc, key);
  if (values.empty()) return std::nullopt;
  // With several classes, the first numeric cell in file order stands for the parameter.
  return values.front().second;
}

// The class part is dropped for the editor's filter, which goes by parameter name, while the full
// key still picks the cells to write.
RvpWriteCount set_rvp_parameter(RvpDocument& doc, std::string_view key, double value) {
  return RvpEditor(doc, {parse_parameter_key(key).name}).set(key, value);
}
RvpWriteCount scale_rvp_parameter(RvpDocument& doc, std::string_view key, double factor) {
  return RvpEditor(doc, {parse_parameter_key(key).name}).scale(key, factor);
}
RvpWriteCount shift_rvp_parameter(RvpDocument& doc, std::string_view key, double amount) {
  return RvpEditor(doc, {parse_parameter_key(key).name}).shift(key, amount);
}
// Reads the document once for all the keys. Keys such as "k::top" and "k::low" both ask for K, and
// the editor's set folds the repeats.
std::size_t write_parameter_values(RvpDocument& doc, const Json& values) {
  std::vector<std::string> names;
  if (values.is_object())
    for (auto it = values.begin(); it != values.end(); ++it) names.push_back(parse_parameter_key(it.key()).name);
  if (names.empty()) names.push_back("");  // parse nothing at all
  return RvpEditor(doc, names).write_values(values);
}

}  // namespace qm::rvp_params
