// Reading the .rvp's parameters: its tables, single-value commands and
// numbers as Raven reads them, and the keys and number texts of parameters.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "services/rvp_params.hpp"
#include "services/rvp_params/internal.hpp"
#include "util/text.hpp"

namespace qm::rvp_params {

using namespace detail;

namespace {

using text::iequals;
using text::istarts_with;
using text::upper_ascii;

bool contains_ci(std::string_view s, std::string_view needle) {
  // Written as a sum because s.size() - needle.size() would wrap when the text is shorter than the
  // needle.
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (istarts_with(s.substr(i), needle)) return true;
  return false;
}

}  // namespace

// The words are views into `text`, so subtracting pointers gives their offsets: "a, bc" yields
// (0,1) and (3,5). The word list is kept per thread and reuses its storage from line to line.
void detail::split_fields_into(std::string_view text, Spans& out) {
  thread_local std::vector<std::string_view> words;
  text::split_words_into(text, words, text::Separators::white_space_and_commas);
  out.clear();
  for (auto w : words) {
    auto start = static_cast<std::size_t>(w.data() - text.data());
    out.emplace_back(start, start + w.size());
  }
}

namespace {

struct SingleValueCommand {
  std::string_view upper_command;
  std::string_view names[2];
};

constexpr SingleValueCommand k_single_value_commands[] = {
    {":RAINSNOWTRANSITION", {"RAINSNOW_TEMP", "RAINSNOW_DELTA"}},
    {":ADIABATICLAPSERATE", {"ADIABATIC_LAPSE", {}}},
    {":PRECIPITATIONLAPSERATE", {"PRECIP_LAPSE", {}}},
    {":IRREDUCIBLESNOWSATURATION", {"SNOW_SWI", {}}},
    {":AIRSNOWCOEFF", {"AIRSNOW_COEFF", {}}},
    {":AVGANNUALSNOW", {"AVG_ANNUAL_SNOW", {}}},
    {":AVGANNUALRUNOFF", {"AVG_ANNUAL_RUNOFF", {}}},
};

constexpr std::string_view k_global_table = "GlobalParameter";

// Marks a parameter the caller did not ask for. As 4294967295 it stays distinct from the -1 of a
// column not looked up yet when both are held as 64-bit integers.
constexpr std::uint32_t k_skip = 0xFFFFFFFFu;

}  // namespace

// Walks the lines with one piece of state, the open table. While none is open, global and
// single-value commands are read; inside one, a :Parameters row names the columns and each later
// row gives one class its values. Results from an earlier call are cleared first.
void detail::parse_into(const std::vector<std::string>& lines, ParseResult& r, bool want_by_line,
                        const std::unordered_set<std::string>* only) {
  r.params.clear();
  r.index.clear();
  r.by_line.clear();
  // One slot for each line, also for lines without cells, so a line number can index it directly.
  if (want_by_line) r.by_line.resize(lines.size());

  std::optional<std::string> table;
  std::vector<std::string> columns;
  std::vector<std::int64_t> column_param;  // parameter index per column, -1 until first cell
  Spans fields;

  // Finds or creates the parameter. The first mention fixes its table name and its place in the
  // list; later mentions, even in another table, add cells to the same entry.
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
  auto add_cell = [&](std::uint32_t pidx, std::string_view line, std::size_t li,
                      std::pair<std::size_t, std::size_t> span, std::optional<std::string> cls) {
    if (pidx == k_skip) return;
    RvpCell cell;
    // Text that is not a number still makes a cell, with no value, so its place in the line is
    // known and it can be overwritten.
    cell.value = parse_rvp_number(line.substr(span.first, span.second - span.first));
    cell.class_name = std::move(cls);
    cell.line = li;
    cell.start = span.first;
    cell.end = span.second;
    auto& cells = r.params[pidx].cells;
    // Taken before the push, when the size is the index the new cell will get.
    if (want_by_line) r.by_line[li].emplace_back(pidx, static_cast<std::uint32_t>(cells.size()));
    cells.push_back(std::move(cell));
  };

  for (std::size_t li = 0; li < lines.size(); ++li) {
    std::string_view line = lines[li];
    // The body starts at the line's first character, so offsets found in it hold for the full line
    // too. The trimmed `t` serves only for tests, as its offsets would be off by the indent.
    std::string_view body = line.substr(0, comment_start(line));
    std::string_view t = text::trim_white_space(body);
    if (t.empty()) continue;

    if (!table) {
      if (istarts_with(t, ":GLOBALPARAMETER")) {
        split_fields_into(body, fields);
        // Needs the command, a name and a value; a shorter line is ignored.
        if (fields.size() < 3) continue;
        auto name = upper_ascii(body.substr(fields[1].first, fields[1].second - fields[1].first));
        add_cell(param_for(std::move(name), k_global_table), line, li, fields[2], std::nullopt);
        continue;
      }
      if (t[0] == ':' && !istarts_with(t, ":END")) {
        bool handled = false;
        split_fields_into(body, fields);
        std::string_view first = body.substr(fields[0].first, fields[0].second - fields[0].first);
        for (const auto& cmd : k_single_value_commands) {
          if (!iequals(first, cmd.upper_command)) continue;
          handled = true;
          for (std::size_t k = 0; k < 2 && !cmd.names[k].empty(); ++k) {
            // A command given fewer values than it has names yields cells for those present.
            if (fields.size() < k + 2) break;
            add_cell(param_for(std::string(cmd.names[k]), k_global_table), line, li, fields[k + 1], std::nullopt);
          }
          break;
        }
        if (handled) continue;
      }
    }

    // Table boundaries. An open table closes at the first line whose first
    // word begins with ":End", as Raven reads it.
    if (table && istarts_with(t, ":END")) {
      table.reset();
      columns.clear();
      column_param.clear();
      continue;
    }
    // Also applies while another table is open: the new one takes over and the old columns are
    // dropped.
    if (t[0] == ':' && contains_ci(t, "PARAMETERLIST")) {
      columns.clear();
      column_param.clear();
      // Reached only with no table open, since an open one was closed above. It keeps a stray
      // ":EndSoilParameterList", which also contains the word, from opening a table.
      if (istarts_with(t, ":END")) {
        table.reset();
        continue;
      }
      // The leading colon is dropped, so ":SoilParameterList" becomes "SoilParameterList".
      table = std::string(text::first_word(t, text::Separators::white_space_and_commas).substr(1));
      continue;
    }
    if (!table) continue;

    split_fields_into(body, fields);
    if (fields.empty()) continue;
    std::string_view first = body.substr(fields[0].first, fields[0].second - fields[0].first);
    if (iequals(first, ":PARAMETERS")) {
      columns.clear();
      for (std::size_t k = 1; k < fields.size(); ++k)
        columns.push_back(upper_ascii(body.substr(fields[k].first, fields[k].second - fields[k].first)));
      // One entry per column. Rows ahead of any :Parameters line find no columns and give no
      // cells.
      column_param.assign(columns.size(), -1);
      continue;
    }
    // Other command rows inside a table, such as :Units, hold no class values.
    if (first[0] == ':') continue;
    std::string_view cls = first;
    while (!cls.empty() && (cls.front() == '[' || cls.front() == ']')) cls.remove_prefix(1);
    while (!cls.empty() && (cls.back() == '[' || cls.back() == ']')) cls.remove_suffix(1);
    // Brackets around the class are gone by now, so "[default]" is stored as DEFAULT, the form
    // parse_parameter_key gives for a key.
    std::string cls_upper = upper_ascii(cls);
    // The first field is the class, hence the minus one, and `fields` is not empty here. Values
    // beyond the last column are ignored, and a short row fills just its leading columns.
    std::size_t count = std::min(columns.size(), fields.size() - 1);
    for (std::size_t k = 0; k < count; ++k) {
      // Looked up at the first value and then kept for the rest of the table. A column that never
      // gets a value therefore creates no parameter, and an unwanted one is remembered as k_skip.
      if (column_param[k] < 0) column_param[k] = param_for(std::string(columns[k]), *table);
      if (static_cast<std::uint32_t>(column_param[k]) == k_skip) continue;
      add_cell(static_cast<std::uint32_t>(column_param[k]), line, li, fields[k + 1], cls_upper);
    }
  }
}

std::vector<RvpParameter> parse_rvp_parameters(const std::vector<std::string>& lines) {
  ParseResult r;
  parse_into(lines, r, false);
  return std::move(r.params);
}

std::vector<std::pair<std::size_t, std::size_t>> split_value_fields(std::string_view text) {
  Spans out;
  split_fields_into(text, out);
  return out;
}

std::size_t comment_start(std::string_view text) {
  auto p = text.find('#');
  // With no comment this is the full length, so substr(0, comment_start(text)) works for either
  // case.
  return p == std::string_view::npos ? text.size() : p;
}

// The whole text must be a number; anything left over gives no value. An optional sign is followed
// by a word for infinity or NaN, or by digits with at most one dot and an optional exponent.
std::optional<double> parse_rvp_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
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
  // Refuses "." and "1.2.3", while "5." and ".5" pass.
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
    // Refuses an exponent without digits, as in "1e", and trailing characters, as in "1e5x".
    if (exp_digits == 0 || j != rest.size()) return std::nullopt;
  }
  // Short plain decimals ("0.25", "-3.396", "407.29"): the digits as an
  // integer below 2^53 divided by an exact power of ten is one correctly
  // rounded operation, the same value from_chars gives.
  if (plain && digits <= 15) {
    static constexpr double k_pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // For "-3.396" the digits make 3396 with three after the dot, and 3396 / 1000 gives 3.396
    // before the sign goes back on. At most 15 digits also means `frac` stays inside the table.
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

// Splits at the first "::" and puts both parts in upper case, as the parser stores them: "sat_k ::
// top" gives SAT_K and TOP. A key that ends in "::" has no class and so means all of them.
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

// Middle-sized values get fixed notation with trailing zeros cut: 0.25 goes from "0.250000000" to
// "0.25", and 120 also loses its dot. Others get an exponent without plus sign or leading zeros,
// so 12345678 goes from "1.234567800e+07" to "1.2345678e7".
std::string format_parameter_value(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Zero lies below the fixed range and would otherwise come out in exponent form. Negative zero
  // is written as "0" too.
  if (x == 0) return "0";
  char buf[512];
  double ax = std::fabs(x);
  // At the lower bound, nine decimals still leave six significant digits; smaller values would
  // lose more, so they take the exponent form.
  if (ax >= 0.0001 && ax < 10000000.0) {
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 9);
    std::string s(buf, res.ptr);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  // Ten significant digits, as the fixed form's nine decimals give a value
  // of order one.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 9);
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

// A NaN is not blank, since comparing with it is false.
bool is_rvp_blank_value(double value) { return std::fabs(value - k_rvp_blank_value) <= 1e-9; }

// For "1.5E+03" the style is the letter E, a plus sign and two digits. The part before the letter
// is not checked, so callers that need a real number must test that themselves.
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

// Expects the lower-case e that format_parameter_value writes; other text comes back unchanged.
// With the letter E, a plus sign and two digits, "2e8" becomes "2E+08" and "1.5e-5" becomes
// "1.5E-05". Short exponents are padded with zeros and long ones are never cut.
std::string with_exponent_style(std::string text, const ExponentStyle& style) {
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string exp = text.substr(e + 1);
  const bool negative = !exp.empty() && exp[0] == '-';
  if (negative) exp.erase(0, 1);
  while (exp.size() < style.digits) exp.insert(exp.begin(), '0');
  return text.substr(0, e) + style.letter + (negative ? "-" : style.plus ? "+" : "") + exp;
}

}  // namespace qm::rvp_params
