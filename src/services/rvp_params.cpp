/*
 * Turns the text of a Raven .rvp file into named parameters and writes new values back into the
 * same text. A document is a list of lines with their own line endings; parse_into walks it once
 * and records for each value its line and byte offsets, and RvpEditor replaces just those bytes,
 * so layout and comments around a number stay. The offsets hold only while the lines change
 * through the editor that parsed them. Further down, parsed values become suggested ranges for
 * calibration, and files in the old single-block layout are converted by setting their values in a
 * template. Edits stay in memory until save_rvp_document or the repair at the end writes them.
 */
#include "services/rvp_params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/templates.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace qm::rvp_params {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Text helpers

using text::iequals;
using text::istarts_with;
using text::upper_ascii;

// The bound is written as a sum because s.size() - needle.size() would wrap round for a needle
// longer than the text.
bool contains_ci(std::string_view s, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (istarts_with(s.substr(i), needle)) return true;
  return false;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The cells of a parameter table line as offsets into it.
void split_fields_into(std::string_view text, Spans& out) {
  // Kept between calls so that its memory is reused from line to line. The words are views into
  // `text`, which is what makes the pointer difference below an offset; after the call they may
  // dangle, so they are read only once refilled.
  thread_local std::vector<std::string_view> words;
  text::split_words_into(text, words, text::Separators::white_space_and_commas);
  out.clear();
  for (auto w : words) {
    auto start = static_cast<std::size_t>(w.data() - text.data());
    out.emplace_back(start, start + w.size());
  }
}

// std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double x) { return std::round(x); }

// ---------------------------------------------------------------------------
// Parsing

struct SingleValueCommand {
  std::string_view upper_command;
  // The parameter names of the command's first and second value; an empty second name marks a
  // command with one value.
  std::string_view names[2];
};

// Commands that carry their values on their own line instead of in a table. ":RainSnowTransition
// 0.15 2" reads as RAINSNOW_TEMP = 0.15 and RAINSNOW_DELTA = 2.
constexpr SingleValueCommand k_single_value_commands[] = {
    {":RAINSNOWTRANSITION", {"RAINSNOW_TEMP", "RAINSNOW_DELTA"}},
    {":ADIABATICLAPSERATE", {"ADIABATIC_LAPSE", {}}},
    {":PRECIPITATIONLAPSERATE", {"PRECIP_LAPSE", {}}},
    {":IRREDUCIBLESNOWSATURATION", {"SNOW_SWI", {}}},
    {":AIRSNOWCOEFF", {"AIRSNOW_COEFF", {}}},
    {":AVGANNUALSNOW", {"AVG_ANNUAL_SNOW", {}}},
    {":AVGANNUALRUNOFF", {"AVG_ANNUAL_RUNOFF", {}}},
};

// The table name given to parameters that stand outside a table, from :GlobalParameter lines and
// from the commands above.
constexpr std::string_view k_global_table = "GlobalParameter";

// The maps hold positions in `params` and its `cells`, not pointers, because both vectors grow
// while the file is read.
struct ParseResult {
  std::vector<RvpParameter> params;
  std::unordered_map<std::string, std::uint32_t> index;
  // For each line, the (parameter, cell) positions found on it; filled only on request.
  // RvpEditor::replace_cell uses it to find the neighbours whose offsets an edit moves.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> by_line;
};

// Stands in place of a parameter position for a name that `only` leaves out. In the 64-bit
// column_param it stays distinct from -1, which means "not looked up yet".
constexpr std::uint32_t k_skip = 0xFFFFFFFFu;

// `only`: when given, the upper-case names whose cells are wanted; the cells
// of other parameters are not built.
void parse_into(const std::vector<std::string>& lines, ParseResult& r, bool want_by_line,
                const std::unordered_set<std::string>* only = nullptr) {
  r.params.clear();
  r.index.clear();
  r.by_line.clear();
  if (want_by_line) r.by_line.resize(lines.size());

  // Empty outside a table, else the name of the open one. A line is read differently in the two
  // states, so it must be reset wherever a table ends.
  std::optional<std::string> table;
  std::vector<std::string> columns;
  std::vector<std::int64_t> column_param;  // parameter index per column, -1 until first cell
  Spans fields;

  // Finds the parameter or creates it. A name met again, in this table or a later one, adds its
  // cells to the same parameter, which keeps the table name it was first seen with.
  auto param_for = [&](std::string&& name, std::string_view table_name) -> std::uint32_t {
    auto it = r.index.find(name);
    if (it != r.index.end()) return it->second;
    if (only && !only->count(name)) return k_skip;
    auto idx = static_cast<std::uint32_t>(r.params.size());
    RvpParameter p;
    p.name = name;
    p.table = std::string(table_name);
    r.params.push_back(std::move(p));
    r.index.emplace(std::move(name), idx);
    return idx;
  };
  // A cell whose text is not a number is kept with an empty value, so that a write naming its
  // class can still fill it in.
  auto add_cell = [&](std::uint32_t pidx, std::string_view line, std::size_t li,
                      std::pair<std::size_t, std::size_t> span, std::optional<std::string> cls) {
    if (pidx == k_skip) return;
    RvpCell cell;
    cell.value = parse_rvp_number(line.substr(span.first, span.second - span.first));
    cell.class_name = std::move(cls);
    cell.line = li;
    cell.start = span.first;
    cell.end = span.second;
    auto& cells = r.params[pidx].cells;
    // The size before push_back is the position the new cell is about to take.
    if (want_by_line) r.by_line[li].emplace_back(pidx, static_cast<std::uint32_t>(cells.size()));
    cells.push_back(std::move(cell));
  };

  for (std::size_t li = 0; li < lines.size(); ++li) {
    std::string_view line = lines[li];
    // `body` begins where `line` begins, so offsets taken in it hold in the whole line as well.
    // The trimmed `t` is only for tests; offsets taken from it would be wrong on an indented line.
    std::string_view body = line.substr(0, comment_start(line));
    std::string_view t = text::trim_white_space(body);
    if (t.empty()) continue;

    if (!table) {
      if (istarts_with(t, ":GLOBALPARAMETER")) {
        split_fields_into(body, fields);
        // Command, name and value are needed; a line with less gives no parameter.
        if (fields.size() < 3) continue;
        auto name = upper_ascii(body.substr(fields[1].first, fields[1].second - fields[1].first));
        add_cell(param_for(std::move(name), k_global_table), line, li, fields[2], std::nullopt);
        continue;
      }
      if (t[0] == ':' && !istarts_with(t, ":END")) {
        bool handled = false;
        split_fields_into(body, fields);
        // There is a field 0 here, since the line begins with ":" after trimming.
        std::string_view first = body.substr(fields[0].first, fields[0].second - fields[0].first);
        for (const auto& cmd : k_single_value_commands) {
          if (!iequals(first, cmd.upper_command)) continue;
          handled = true;
          for (std::size_t k = 0; k < 2 && !cmd.names[k].empty(); ++k) {
            // A line that gives fewer values than the command has names yields only the parameters
            // it has values for.
            if (fields.size() < k + 2) break;
            add_cell(param_for(std::string(cmd.names[k]), k_global_table), line, li, fields[k + 1], std::nullopt);
          }
          break;
        }
        // A command that is not in the list goes on to the checks below, as it may open a table.
        if (handled) continue;
      }
    }

    // Table boundaries. An open table closes at the first line whose first
    // word begins with ":End", as Raven reads it.
    if (table && istarts_with(t, ":END")) {
      // The columns go with the table, so that they can't be applied to the rows of the next one.
      table.reset();
      columns.clear();
      column_param.clear();
      continue;
    }
    // A list command also takes over from a table that was never closed. With the columns cleared,
    // its rows give no cells until its own :Parameters line has been read.
    if (t[0] == ':' && contains_ci(t, "PARAMETERLIST")) {
      columns.clear();
      column_param.clear();
      // Reached only with no table open: a stray ":EndSoilParameterList" contains the searched
      // word too and must not open a table.
      if (istarts_with(t, ":END")) {
        table.reset();
        continue;
      }
      // The first word without its colon: ":SoilParameterList" gives "SoilParameterList".
      table = std::string(text::first_word(t, text::Separators::white_space_and_commas).substr(1));
      continue;
    }
    if (!table) continue;

    split_fields_into(body, fields);
    if (fields.empty()) continue;
    std::string_view first = body.substr(fields[0].first, fields[0].second - fields[0].first);
    // The header row. Its first field is the command itself, so column k - 1 is named by field k,
    // just as field k of a data row holds that column's value after the class name.
    if (iequals(first, ":PARAMETERS")) {
      columns.clear();
      for (std::size_t k = 1; k < fields.size(); ++k)
        columns.push_back(upper_ascii(body.substr(fields[k].first, fields[k].second - fields[k].first)));
      column_param.assign(columns.size(), -1);
      continue;
    }
    // Other commands within a table, such as a :Units row, hold no values.
    if (first[0] == ':') continue;
    // Brackets round a class name are not part of it: "[DEFAULT]" becomes "DEFAULT".
    std::string_view cls = first;
    while (!cls.empty() && (cls.front() == '[' || cls.front() == ']')) cls.remove_prefix(1);
    while (!cls.empty() && (cls.back() == '[' || cls.back() == ']')) cls.remove_suffix(1);
    // Upper case, as parse_parameter_key makes the class of a key, so that the two compare equal.
    std::string cls_upper = upper_ascii(cls);
    // A short row fills only its leading columns and surplus fields are ignored: with three
    // columns and a row of a class and two values, min(3, 2) = 2 cells are read.
    std::size_t count = std::min(columns.size(), fields.size() - 1);
    for (std::size_t k = 0; k < count; ++k) {
      // Looked up at the first row that reaches the column and then remembered. A column without a
      // value in any row therefore makes no parameter.
      if (column_param[k] < 0) column_param[k] = param_for(std::string(columns[k]), *table);
      if (static_cast<std::uint32_t>(column_param[k]) == k_skip) continue;
      add_cell(static_cast<std::uint32_t>(column_param[k]), line, li, fields[k + 1], cls_upper);
    }
  }
}

// A file name fit for an error message: one that is empty or not valid UTF-8 is replaced by a
// plain word.
std::string file_label(const RvpDocument& doc) {
  auto name = doc.path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return "rvp";
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Document

RvpDocument rvp_document_from_text(fs::path path, std::string_view text) {
  RvpDocument doc;
  doc.path = std::move(path);
  // The ending for lines added later: one "\r\n" anywhere is enough to choose it. Existing lines
  // keep their own ending, so a file with mixed endings stays mixed.
  doc.line_ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      // A last line without a newline gets an empty ending. A text that does end in a newline gets
      // no extra empty line, as the loop stops at its end.
      doc.lines.emplace_back(text.substr(pos));
      doc.endings.emplace_back();
      break;
    }
    // The "\r" goes to the ending, not to the line: "a\r\nb" gives the lines "a" and "b" with the
    // endings "\r\n" and "".
    std::size_t end = nl;
    bool cr = end > pos && text[end - 1] == '\r';
    if (cr) --end;
    doc.lines.emplace_back(text.substr(pos, end - pos));
    doc.endings.emplace_back(cr ? "\r\n" : "\n");
    pos = nl + 1;
  }
  return doc;
}

// Read failures of whatever kind leave here as API errors, and text that is not UTF-8 is refused
// before it is split.
RvpDocument load_rvp_document(const fs::path& path) {
  std::string text;
  try {
    text = files::read_file(path);
  } catch (...) {
    throw to_api_error(std::current_exception());
  }
  require_utf8(text);
  return rvp_document_from_text(path, text);
}

// The inverse of rvp_document_from_text: a document that was not edited renders to the bytes it
// was made from. A line without a recorded ending gets the document's usual one.
std::string render_rvp_document(const RvpDocument& doc) {
  std::size_t total = 0;
  for (const auto& l : doc.lines) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    out += doc.lines[i];
    out += i < doc.endings.size() ? doc.endings[i] : doc.line_ending;
  }
  return out;
}

void save_rvp_document(const RvpDocument& doc) {
  try {
    files::write_file_atomically(doc.path, render_rvp_document(doc));
  } catch (...) {
    throw to_api_error(std::current_exception());
  }
}

void insert_rvp_lines(RvpDocument& doc, std::size_t at, const std::vector<std::string>& new_lines) {
  if (new_lines.empty()) return;
  // Give every existing line an explicit ending first.
  while (doc.endings.size() < doc.lines.size()) doc.endings.push_back(doc.line_ending);
  // From here on lines and endings are equally long, which the two inserts at the end rely on to
  // keep them paired.
  doc.endings.resize(doc.lines.size());
  at = std::min(at, doc.lines.size());
  std::vector<std::string> endings(new_lines.size(), doc.line_ending);
  // Appending after a last line without a newline: that line gets an ending, and the last new line
  // goes without, so the file still ends as it did. "a" with "b" and "c" appended renders as
  // "a\nb\nc".
  if (at == doc.lines.size() && at > 0 && doc.endings[at - 1].empty()) {
    doc.endings[at - 1] = doc.line_ending;
    endings.back().clear();
  }
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), new_lines.begin(), new_lines.end());
  doc.endings.insert(doc.endings.begin() + static_cast<std::ptrdiff_t>(at), endings.begin(), endings.end());
}

// The .rvp that shares its stem with the given name wins: "basin.rvi" leads to "basin.rvp".
// Without one, the first .rvp in the folder by file name is taken, and nothing when there is none
// or the folder can't be read.
std::optional<fs::path> find_rvp_file(const fs::path& model_dir, std::optional<std::string_view> stem) {
  std::error_code ec;
  if (stem && !stem->empty()) {
    // Only the last part of the name counts, so a folder in it is dropped.
    fs::path name = fs::path(std::string(*stem)).filename();
    name.replace_extension("rvp");
    if (auto candidate = files::join_inside(model_dir, name.string())) {
      if (fs::is_regular_file(*candidate, ec) && files::is_inside(model_dir, *candidate)) return candidate;
    }
  }
  std::vector<fs::path> found;
  fs::directory_iterator it(model_dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    // An error midway ends the listing; what was found up to then still counts.
    if (ec) break;
    const fs::path& p = it->path();
    std::string ext = p.extension().string();
    // Four characters are the dot and the three letters, which may be in either case.
    if (ext.size() != 4 || !iequals(std::string_view(ext).substr(1), "RVP")) continue;
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || !files::is_inside(model_dir, p)) continue;
    found.push_back(p);
  }
  if (found.empty()) return std::nullopt;
  // A directory listing comes in no fixed order; sorting makes the choice the same each time.
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return found.front();
}

// ---------------------------------------------------------------------------
// Fields, numbers, keys

std::vector<RvpParameter> parse_rvp_parameters(const std::vector<std::string>& lines) {
  // Reading alone needs no record of which cells share a line, so it is not built.
  ParseResult r;
  parse_into(lines, r, false);
  return std::move(r.params);
}

std::vector<std::pair<std::size_t, std::size_t>> split_value_fields(std::string_view text) {
  Spans out;
  split_fields_into(text, out);
  return out;
}

// Gives the text's length when there is no "#", so that substr(0, comment_start(s)) works with and
// without a comment.
std::size_t comment_start(std::string_view text) {
  auto p = text.find('#');
  return p == std::string_view::npos ? text.size() : p;
}

// The whole text must be one number, else the result is empty. "1.", ".5", "+2" and "1e-3" are
// read; ".", "1e", "1.2.3" and "5mm" are not. The words inf, infinity and nan count as numbers, so
// callers that need a finite value must test for it.
std::optional<double> parse_rvp_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  // Words are settled here, so that the scan below meets only text starting with a digit or a dot.
  if (!rest.empty() && rest[0] != '.' && (rest[0] < '0' || rest[0] > '9')) {
    if (iequals(rest, "INF") || iequals(rest, "INFINITY")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals(rest, "NAN")) return std::nan("");
    return std::nullopt;
  }
  std::size_t digits = 0, dots = 0, j = 0;
  while (j < rest.size() && ((rest[j] >= '0' && rest[j] <= '9') || rest[j] == '.')) {
    if (rest[j] == '.')
      ++dots;
    else
      ++digits;
    ++j;
  }
  if (digits == 0 || dots > 1) return std::nullopt;
  const bool plain = j == rest.size();
  if (!plain) {
    if (rest[j] != 'e' && rest[j] != 'E') return std::nullopt;
    ++j;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') {
      ++j;
      ++exp_digits;
    }
    // An exponent needs at least one digit and nothing may follow it.
    if (exp_digits == 0 || j != rest.size()) return std::nullopt;
  }
  // Short plain decimals ("0.25", "-3.396", "407.29"): the digits as an
  // integer below 2^53 divided by an exact power of ten is one correctly
  // rounded operation, the same value from_chars gives.
  if (plain && digits <= 15) {
    static constexpr double k_pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // "-3.396" gives the mantissa 3396 with frac = 3, so 3396 / 1000 = 3.396, negated at the end.
    // With at most 15 digits the mantissa can't overflow, and frac never exceeds the last index of
    // the table.
    std::uint64_t mantissa = 0;
    std::size_t frac = 0;
    bool after_dot = false;
    for (char ch : rest) {
      if (ch == '.') {
        after_dot = true;
        continue;
      }
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(ch - '0');
      if (after_dot) ++frac;
    }
    double v = static_cast<double>(mantissa) / k_pow10[frac];
    return negative ? -v : v;
  }
  // from_chars takes no "+" and reads "-" itself.
  std::string_view num = text[0] == '+' ? text.substr(1) : text;
  double v = 0;
  auto res = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity, underflow as zero, like strtod.
    bool big = false;
    // The error code does not say in which direction the number left the range, so the exponent's
    // sign decides: "1e400" becomes an infinity and "1e-400" zero.
    auto epos = num.find_first_of("eE");
    if (epos != std::string_view::npos)
      big = num.substr(epos + 1).find('-') == std::string_view::npos;
    else
      big = true;
    return big ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
  }
  if (res.ec != std::errc() || res.ptr != num.data() + num.size()) return std::nullopt;
  return v;
}

// Splits "name::class" at the first "::" and puts both parts in upper case: "porosity::top" gives
// POROSITY and TOP. Without a class, or with an empty one as in "POROSITY::", the key stands for
// the parameter in all its classes.
ParameterKey parse_parameter_key(std::string_view key) {
  ParameterKey out;
  auto sep = key.find("::");
  if (sep == std::string_view::npos) {
    out.name = upper_ascii(text::trim_white_space(key));
    return out;
  }
  out.name = upper_ascii(text::trim_white_space(key.substr(0, sep)));
  auto cls = upper_ascii(text::trim_white_space(key.substr(sep + 2)));
  if (!cls.empty()) out.class_name = std::move(cls);
  return out;
}

// The text may hold fewer digits than the number: in the fixed form 0.000123456789 becomes
// "0.000123457". Code that must know the stored value has to read the text back, as
// RvpEditor::apply does.
std::string format_parameter_value(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Catches negative zero too, which would otherwise be written with a sign.
  if (x == 0) return "0";
  char buf[512];
  double ax = std::fabs(x);
  if (ax >= 0.0001 && ax < 10000000.0) {
    // Nine decimals, then the trailing zeros and a bare dot go: 0.25 is first "0.250000000", then
    // "0.25".
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 9);
    std::string s(buf, res.ptr);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  // Ten significant digits, as the fixed form's nine decimals give a value
  // of order one.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 9);
  // 12345678 is "1.234567800e+07" here. The mantissa is cut to "1.2345678", the exponent loses its
  // plus and leading zero, and the result is "1.2345678e7".
  std::string s(buf, res.ptr);
  auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  std::string_view exp = std::string_view(s).substr(e + 1);
  bool neg = false;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    neg = exp[0] == '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  return mantissa + "e" + (neg ? "-" : "") + std::string(exp);
}

// Compared with a small tolerance, so that a marker that went through arithmetic or text is still
// recognised.
bool is_rvp_blank_value(double value) { return std::fabs(value - k_rvp_blank_value) <= 1e-9; }

// Describes how an exponent is written: "1.5E-05" gives the letter E, no plus and two digits. Only
// the part after the letter is checked, so the caller must know that the text is a number.
std::optional<ExponentStyle> exponent_style_of(std::string_view number) {
  const auto e = number.find_first_of("eE");
  if (e == std::string_view::npos || e == 0) return std::nullopt;
  ExponentStyle s;
  s.letter = number[e];
  std::string_view exp = number.substr(e + 1);
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    s.plus = exp[0] == '+';
    exp.remove_prefix(1);
  }
  if (exp.empty() || exp.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  s.digits = exp.size();
  return s;
}

// Takes a number as format_parameter_value writes it, with a small "e" and no plus. "1.5e-5" in
// the style of "2.0E-03" becomes "1.5E-05". The digit count is a minimum, so a longer exponent is
// kept whole, and text without an "e" comes back unchanged.
std::string with_exponent_style(std::string text, const ExponentStyle& style) {
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string exp = text.substr(e + 1);
  const bool negative = !exp.empty() && exp[0] == '-';
  if (negative) exp.erase(0, 1);
  while (exp.size() < style.digits) exp.insert(exp.begin(), '0');
  return text.substr(0, e) + style.letter + (negative ? "-" : style.plus ? "+" : "") + exp;
}

// ---------------------------------------------------------------------------
// Editor

namespace {
// A relative tolerance for values above one in size and a fixed 1e-12 for smaller ones, so that
// old values near zero don't demand an exact match.
bool same_within_tolerance(double old_value, double new_value) {
  return std::fabs(old_value - new_value) <= std::max(std::fabs(old_value), 1.0) * 1e-12;
}
}  // namespace

// Edits the caller's document in place, so the document must outlive the editor, and lines must
// not be added or removed meanwhile. An empty `only_names` means all parameters; otherwise only
// cells of the listed names are known, and other names look as if the file lacked them.
RvpEditor::RvpEditor(RvpDocument& doc, const std::vector<std::string>& only_names) : doc_(doc) {
  ParseResult r;
  std::unordered_set<std::string> only;
  for (const auto& n : only_names) only.insert(upper_ascii(text::trim_white_space(n)));
  parse_into(doc.lines, r, true, only_names.empty() ? nullptr : &only);
  params_ = std::move(r.params);
  by_line_ = std::move(r.by_line);
}

// The comparison is exact, so the name must already be in upper case, as parse_parameter_key
// returns it.
const RvpParameter* RvpEditor::find(std::string_view upper_name) const {
  for (const auto& p : params_)
    if (p.name == upper_name) return &p;
  return nullptr;
}

// One pair per numeric cell, in file order. A key with a class never matches a global parameter,
// whose cells have no class. Cells with Raven's blank marker are included.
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

// A view into the document's line: it is no longer valid once replace_cell has changed that line.
std::string_view RvpEditor::cell_text(const RvpCell& c) const {
  return std::string_view(doc_.lines[c.line]).substr(c.start, c.end - c.start);
}

std::optional<ExponentStyle> RvpEditor::file_exponent_style() {
  // The flag is set before the search, so a file without exponents is searched only once too.
  if (!exponent_style_read_) {
    exponent_style_read_ = true;
    for (const auto& line : doc_.lines) {
      const std::string_view text = std::string_view(line).substr(0, comment_start(line));
      for (auto [a, b] : split_value_fields(text)) {
        const std::string_view field = text.substr(a, b - a);
        // The test is needed because a class name such as "core5" also has an "e" followed by a
        // digit and would pass for an exponent.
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

// Swaps the cell's bytes and keeps the offsets on that line true. In "TOP, 0.25, 1.3", writing
// "0.4" over the cell at 5 to 9 gives delta = -1, so the cell that began at 11 now begins at 10.
// Without this the next edit on the line would cut into the wrong characters.
void RvpEditor::replace_cell(std::size_t param, std::size_t cell, const std::string& text, double read_back) {
  RvpCell& c = params_[param].cells[cell];
  std::string& line = doc_.lines[c.line];
  std::size_t old_len = c.end - c.start;
  line.replace(c.start, old_len, text);
  // Signed, because the new text may be shorter than the old.
  auto delta = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old_len);
  std::size_t at = c.start;
  c.end = c.start + text.size();
  c.value = read_back;
  if (delta == 0) return;
  for (auto [pi, ci] : by_line_[c.line]) {
    RvpCell& other = params_[pi].cells[ci];
    // Only cells to the right have moved; the edited cell itself starts where it did.
    if (other.start > at) {
      other.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(other.start) + delta);
      other.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(other.end) + delta);
    }
  }
}

// The one path behind set, scale and shift. `matches` counts the cells the key selects and
// `changes` those whose text was rewritten, so a caller can tell an unknown key (no matches) from
// one whose value was already there (no changes).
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
    // A key with a class selects that cell even when its text is not a number, which lets Set
    // replace it. A key for the whole parameter leaves such cells alone.
    if (k.class_name) {
      if (c.class_name == k.class_name) selected.push_back(i);
    } else if (c.numeric()) {
      selected.push_back(i);
    }
  }
  count.matches = selected.size();
  // Infinity and NaN are not written, but the matches are still reported, so the key does not look
  // unknown.
  if (op == Op::Set && !std::isfinite(operand)) return count;
  // From the last cell to the first: an edit moves only text to its right, so the cells still to
  // be edited stay where they are.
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
      // Scaling and shifting need a number to start from, and a result that overflows leaves the
      // cell as it was.
      if (!c.numeric()) continue;
      next = op == Op::Scale ? *c.value * operand : *c.value + operand;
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
    // What the file will really hold after rounding, and so what is compared and remembered.
    // Setting 0.1234567891 on a cell with 0.123456789 formats to the same digits and changes
    // nothing; likewise "0.250" keeps its spelling when it is set to 0.25.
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

// Writes an object of key and number pairs, skipping members that are not numbers. Unknown keys
// are collected and reported together at the end, when the known ones are already in the document,
// so a caller that gets the error must not save it as a complete write.
std::size_t RvpEditor::write_values(const Json& values) {
  std::size_t total = 0;
  std::vector<std::string> missing;
  if (values.is_object()) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (!it.value().is_number()) continue;
      auto r = set(it.key(), it.value().get<double>());
      // Tests matches, not changes: a key whose cells already hold the value is not missing.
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

std::vector<std::pair<std::optional<std::string>, double>> read_rvp_parameter_values(const RvpDocument& doc,
                                                                                     std::string_view key) {
  // Selects cells as RvpEditor::read_values does, but parses the whole document on each call. For
  // many reads one editor is cheaper.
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

// The first numeric cell in file order, so for a table parameter without a class in the key it is
// the value of the first class that has a number.
std::optional<double> read_rvp_parameter_value(const RvpDocument& doc, std::string_view key) {
  auto values = read_rvp_parameter_values(doc, key);
  if (values.empty()) return std::nullopt;
  return values.front().second;
}

// Each of these calls parses the document again, though it builds cells for the one name only. The
// key's class is stripped for that filter and applied later, when the cells are selected.
RvpWriteCount set_rvp_parameter(RvpDocument& doc, std::string_view key, double value) {
  return RvpEditor(doc, {parse_parameter_key(key).name}).set(key, value);
}
RvpWriteCount scale_rvp_parameter(RvpDocument& doc, std::string_view key, double factor) {
  return RvpEditor(doc, {parse_parameter_key(key).name}).scale(key, factor);
}
RvpWriteCount shift_rvp_parameter(RvpDocument& doc, std::string_view key, double amount) {
  return RvpEditor(doc, {parse_parameter_key(key).name}).shift(key, amount);
}
std::size_t write_parameter_values(RvpDocument& doc, const Json& values) {
  std::vector<std::string> names;
  if (values.is_object())
    for (auto it = values.begin(); it != values.end(); ++it) names.push_back(parse_parameter_key(it.key()).name);
  // An empty list would tell the editor to build all parameters, while no cell in a file can have
  // an empty name.
  if (names.empty()) names.push_back("");  // parse nothing at all
  return RvpEditor(doc, names).write_values(values);
}

// ---------------------------------------------------------------------------
// Catalogue and range suggestions

namespace {
struct CatalogueEntry {
  std::string_view name;
  double min;
  double max;
};
// Names must be in upper case, since default_parameter_range compares them exactly with an
// upper-case copy of the name asked for.
constexpr CatalogueEntry k_parameter_catalogue[] = {
    {"HBV_BETA", 1.0, 6.0},        {"POROSITY", 0.2, 0.6},        {"SAT_WILT", 0.0, 0.3},
    {"PERC_COEFF", 0.0, 0.1},      {"MELT_FACTOR", 1.0, 8.0},     {"MAX_PERC_RATE", 0.0, 20.0},
    {"RAINSNOW_TEMP", -1.0, 2.0},  {"FIELD_CAPACITY", 0.05, 0.6}, {"BASEFLOW_COEFF", 0.001, 0.5},
    {"RAIN_ICEPT_PCT", 0.0, 0.3},  {"SNOW_ICEPT_PCT", 0.0, 0.3},  {"RAINSNOW_DELTA", 0.5, 4.0},
    {"MIN_MELT_FACTOR", 0.5, 4.0}, {"REFREEZE_FACTOR", 0.5, 4.0}, {"ADIABATIC_LAPSE", 4.0, 8.0},
};

// Rounds outward to three significant digits. For 0.12345, g = -1 and s = 1000, so scaled =
// 123.45: as a lower bound it gives 0.123, as an upper one 0.124. Zero is returned first because
// it has no logarithm.
double round_bound(double bound, bool lower) {
  if (!std::isfinite(bound) || bound == 0) return bound;
  double g = std::floor(std::log10(std::fabs(bound)));
  double s = std::pow(10.0, 2.0 - g);
  // Removes binary noise before floor and ceil: a product of 300.00000000000006 would otherwise be
  // raised to 301.
  double scaled = round_half_away(bound * s * 1000000.0) / 1000000.0;
  double r = (lower ? std::floor(scaled) : std::ceil(scaled)) / s;
  char buf[512];
  // Going through decimal text gives the double nearest to the short decimal, without what the
  // division by s may have added.
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 12);
  double back = r;
  std::from_chars(buf, res.ptr, back);
  return back;
}

}  // namespace

std::optional<std::pair<double, double>> default_parameter_range(std::string_view name) {
  std::string n = upper_ascii(name);
  for (const auto& e : k_parameter_catalogue)
    if (e.name == n) return std::pair{e.min, e.max};
  return std::nullopt;
}

// Values that are NaN or Raven's blank marker say nothing about a range and are left out. If none
// remain, `lo` is still infinite and the catalogue's range is returned as it stands, or 0 to 1 for
// an unlisted name.
std::pair<double, double> suggest_parameter_range(std::string_view name, const std::vector<double>& values) {
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (double v : values) {
    if (std::isnan(v) || is_rvp_blank_value(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  auto catalogue = default_parameter_range(name);
  if (!std::isfinite(lo)) return catalogue.value_or(std::pair{0.0, 1.0});
  double lower, upper_bound;
  // A catalogue range is widened only on the side a value falls outside. For POROSITY (0.2 to 0.6)
  // a value of 0.1 lowers the minimum to 0.1 - 0.05 = 0.05, and 0.8 raises the maximum to 0.8 +
  // 0.4 = 1.2.
  if (catalogue) {
    lower = catalogue->first;
    upper_bound = catalogue->second;
    if (lo < lower) {
      lower = lo - 0.5 * std::fabs(lo);
      if (lo >= 0 && lower < 0) lower = 0;
    }
    if (hi > upper_bound) upper_bound = hi == 0 ? hi + 1 : hi + 0.5 * std::fabs(hi);
  } else {
    // Half the largest size on both sides. Values 2 and 10 give a margin of 5 and a top of 15; the
    // bottom would be -3 but stops at 0, as no value is negative. If all values are 0 the margin
    // is 1, since half of nothing would leave an empty range.
    double margin = 0.5 * std::max(std::fabs(lo), std::fabs(hi));
    if (margin == 0) margin = 1;
    lower = lo - margin;
    if (lo >= 0 && lower <= 0) lower = 0;
    upper_bound = hi + margin;
  }
  return {round_bound(lower, true), round_bound(upper_bound, false)};
}

// One entry per parameter that has a real value, in file order, with a further entry for each
// class that has one. Global parameters have no class, so their class list stays empty.
std::vector<ParameterGroupEntry> build_parameter_group_entries(const std::vector<RvpParameter>& params,
                                                               const std::string& source) {
  std::vector<ParameterGroupEntry> out;
  for (const auto& p : params) {
    std::vector<const RvpCell*> numeric;
    std::vector<double> real;  // without the blank marker
    for (const auto& c : p.cells)
      if (c.numeric()) {
        numeric.push_back(&c);
        if (!is_rvp_blank_value(*c.value)) real.push_back(*c.value);
      }
    // A blank marker is no value to calibrate: a parameter with only blanks
    // is not listed, nor is a class whose cell is blank.
    if (real.empty()) continue;
    ParameterGroupEntry e;
    e.name = p.name;
    e.table = p.table;
    // The first real value stands for the group, while the range below takes in all of them.
    e.current_value = real.front();
    std::tie(e.suggested_min, e.suggested_max) = suggest_parameter_range(p.name, real);
    if (!real.empty()) {
      double first = real.front();
      bool differ = false, any_negative = false;
      for (double v : real) {
        if (std::fabs(v - first) > std::max(std::fabs(v), 1.0) * 1e-12) differ = true;
        if (!(v >= 0)) any_negative = true;
      }
      // Set only when the classes differ. A common factor keeps the ratio between values, but
      // would move negative and positive ones in opposite directions, so one negative value is
      // enough to choose a common offset.
      if (differ) e.group_mode = any_negative ? "shift" : "scale";
    }
    for (const RvpCell* c : numeric) {
      if (!c->class_name || is_rvp_blank_value(*c->value)) continue;
      ParameterClassEntry ce;
      ce.class_name = *c->class_name;
      ce.current_value = *c->value;
      // A class gets a range from its own value alone, which may be narrower than the group's.
      std::vector<double> one{*c->value};
      std::tie(ce.suggested_min, ce.suggested_max) = suggest_parameter_range(p.name, one);
      e.classes.push_back(std::move(ce));
    }
    e.source = source;
    out.push_back(std::move(e));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Legacy parameter block repair

namespace {

const char* const k_custom_directives = "The RVP contains custom directives that require editing in Source.";

// Takes a :SoilParameterList line as the sign of the table layout. Words are split at white space
// only, so a comma stuck to the command is trimmed before the comparison, and a command that is
// commented out does not count.
bool has_parameter_tables(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    auto words =
        text::split_words(std::string_view(line).substr(0, comment_start(line)), text::Separators::white_space);
    if (words.empty()) continue;
    std::string_view w = words.front();
    while (!w.empty() && w.back() == ',') w.remove_suffix(1);
    if (iequals(w, ":SOILPARAMETERLIST")) return true;
  }
  return false;
}

std::string today_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The starter .rvp of the built-in model-file catalogue.
std::string shared_rvp_template() {
  Json catalogue = templates::load_model_files_catalog();
  const Json* content = nullptr;
  if (catalogue.is_object()) {
    // The path is tested first because at() would throw its own error for a missing entry instead
    // of the one below.
    auto pointer = Json::json_pointer("/files/rvp/content");
    if (catalogue.contains(pointer)) content = &catalogue.at(pointer);
  }
  if (!content || !content->is_string()) throw ApiError::internal("Missing shared RVP template.");
  return content->get<std::string>();
}

}  // namespace

// Puts the values as ":NAME value" lines just before the last :End line. A document without one
// gets the block at its end, followed by an :End.
void append_unmapped_parameters(RvpDocument& doc, const std::vector<std::pair<std::string, double>>& pairs) {
  if (pairs.empty()) return;
  std::vector<std::string> add{"", "# Additional parameters from restored parameters"};
  for (const auto& [name, value] : pairs) add.push_back(":" + name + " " + format_parameter_value(value));
  // Counts down with the test before the decrement, so the unsigned index never goes below zero.
  for (std::size_t i = doc.lines.size(); i-- > 0;) {
    std::string_view l = doc.lines[i];
    if (iequals(text::trim_white_space(l.substr(0, comment_start(l))), ":END")) {
      insert_rvp_lines(doc, i, add);
      return;
    }
  }
  add.push_back(":End");
  insert_rvp_lines(doc, doc.lines.size(), add);
}

// Works on text alone and writes no file. Besides comments and blank lines it accepts a few header
// commands, one :Parameters block and :End. Anything else is refused, because the result is built
// from the template and a line not understood here would be lost.
LegacyRepairResult repair_legacy_rvp_text(std::string_view old_text, std::string_view template_text,
                                          const fs::path& rvp_path) {
  LegacyRepairResult result;
  RvpDocument old_doc = rvp_document_from_text(rvp_path, old_text);
  // Already in the table layout: the result is returned with nothing marked as repaired.
  if (has_parameter_tables(old_doc.lines)) return result;

  // `inside` is true between :Parameters and :EndParameters, and `complete` once that block has
  // closed. A second block fails the test on `complete` and is refused like any other unknown
  // command.
  bool inside = false, complete = false;
  std::vector<std::pair<std::string, double>> values;  // sorted by name below
  std::unordered_map<std::string, std::size_t> where;
  for (const auto& line : old_doc.lines) {
    std::string_view body = text::trim_white_space(std::string_view(line).substr(0, comment_start(line)));
    auto words = text::split_words(body, text::Separators::white_space);
    if (words.empty()) continue;
    const std::string w = text::lower_ascii(words.front());
    if (!inside) {
      if (w == ":end") continue;
      if (w == ":filetype" || w == ":writtenby" || w == ":creationdate") continue;
      if (w == ":parameters" && !complete) {
        if (words.size() > 1) throw ApiError::bad_request(k_custom_directives);
        inside = true;
        continue;
      }
      throw ApiError::bad_request(k_custom_directives);
    }
    if (w == ":endparameters") {
      inside = false;
      complete = true;
      continue;
    }
    std::optional<double> v;
    // Exactly a name and a finite number; a further word on the line is an error, not ignored.
    if (words.size() == 2) v = parse_rvp_number(words[1]);
    if (!v || !std::isfinite(*v))
      throw ApiError::bad_request("Could not read legacy RVP parameter: " + std::string(body));
    std::string name = upper_ascii(words[0]);
    auto it = where.find(name);
    // A name given twice keeps its last value and counts once.
    if (it != where.end()) {
      values[it->second].second = *v;
    } else {
      where.emplace(name, values.size());
      values.emplace_back(std::move(name), *v);
    }
  }
  // A block that was never closed may be a truncated file, so it is refused, as is an empty one.
  if (!complete || values.empty()) throw ApiError::bad_request("No complete legacy parameter block was found.");
  // After this the positions in `where` no longer fit `values` and must not be used. Sorting makes
  // the order of the result lists independent of the old file.
  std::sort(values.begin(), values.end());

  std::string tmpl(template_text);
  const std::string date = today_local();
  // 17 is the length of the placeholder. The search goes on behind the inserted date.
  for (std::size_t p = tmpl.find("{{CREATION_DATE}}"); p != std::string::npos;
       p = tmpl.find("{{CREATION_DATE}}", p + date.size()))
    tmpl.replace(p, 17, date);

  RvpDocument doc = rvp_document_from_text(rvp_path, tmpl);
  std::vector<std::pair<std::string, double>> unmapped;
  {
    // The editor lives only in this block: the lines added afterwards would make its line numbers
    // stale.
    RvpEditor editor(doc);
    for (const auto& [name, value] : values) {
      // A value the template already holds is a match without a change and still counts as
      // applied. Names the template lacks go to the appended block, so no value is dropped.
      if (editor.set(name, value).matches >= 1)
        result.applied.push_back(name);
      else
        unmapped.emplace_back(name, value);
    }
  }
  append_unmapped_parameters(doc, unmapped);
  for (const auto& u : unmapped) result.unmapped.push_back(u.first);
  result.repaired = true;
  result.preserved_count = values.size();
  result.content = render_rvp_document(doc);
  return result;
}

// Converts a project's .rvp on disk: find it, check its layout, build the new text, save the old
// one, then overwrite. A file already in the table layout returns a result not marked as repaired,
// and no backup is made.
RvpVisualRepair repair_rvp_visual_format(const project_store::ProjectStore& store, const std::string& project_id) {
  project_store::Project project = project_store::load_project(store, project_id);
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  std::optional<std::string_view> stem;
  // A view into `project`, which therefore has to stay alive until the file has been found.
  if (project.primary_rvi) stem = *project.primary_rvi;
  auto rvp = find_rvp_file(model_dir, stem);
  if (!rvp) throw ApiError::not_found("No RVP file to repair.");
  std::string old_text;
  try {
    old_text = files::read_file(*rvp);
  } catch (...) {
    throw to_api_error(std::current_exception());
  }
  require_utf8(old_text);

  // Cheap check first, so a file in the table layout needs no template.
  if (has_parameter_tables(rvp_document_from_text(*rvp, old_text).lines)) {
    return RvpVisualRepair{};
  }
  // Convert before anything is written: a refused file leaves the disk as it was.
  LegacyRepairResult r = repair_legacy_rvp_text(old_text, shared_rvp_template(), *rvp);

  fs::path backup;
  try {
    fs::path backups = project_store::project_data_dir(store, project_id) / "backups";
    fs::create_directories(backups);
    // A fresh random name, so an earlier backup is not overwritten. The backup is written before
    // the model file: if it fails, the exception leaves the original untouched.
    backup = backups / (new_uuid_v4() + ".rvp.bak");
    files::write_file_atomically(backup, old_text);
    files::write_file_atomically(*rvp, r.content);
  } catch (const ApiError&) {
    // Passed on as it is, so that the handler below does not convert an error that is already in
    // API form.
    throw;
  } catch (...) {
    throw to_api_error(std::current_exception());
  }

  RvpVisualRepair out;
  out.repaired = true;
  // Moved only now, after r.content has been written to the file.
  out.conversion = std::move(r);
  out.backup_path = backup.string();
  return out;
}

}  // namespace qm::rvp_params
