#include "services/model_files.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "services/rvp_params.hpp"

namespace qm {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !ascii_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string_view before_dot(std::string_view s) { return s.substr(0, s.find('.')); }

bool valid_time_step(std::string_view arg) {
  auto w = words(arg);
  std::string_view word = w.empty() ? std::string_view() : w.front();
  if (word.find(':') != std::string_view::npos) {
    auto pieces = split_on(word, ':');
    if (pieces.size() != 3) return false;
    for (auto p : pieces)
      if (!all_digits(before_dot(p))) return false;
    return true;
  }
  auto n = parse_leading_number(word);
  return n && *n > 0;
}

bool valid_date(std::string_view arg) {
  auto w = words(arg);
  if (w.empty()) return false;
  auto d = split_on(w[0], '-');
  if (d.size() != 3 || d[0].size() != 4 || !all_digits(d[0])) return false;
  for (int k = 1; k < 3; ++k)
    if (d[k].empty() || d[k].size() > 2 || !all_digits(d[k])) return false;
  if (w.size() >= 2) {
    for (auto p : split_on(w[1], ':')) {
      auto h = before_dot(p);
      if (h.empty() || h.size() > 2 || !all_digits(h)) return false;
    }
  }
  return true;
}

Json make_issue(const std::string& file, std::size_t line, std::string message) {
  Json e = Json::object();
  e["severity"] = "error";
  e["category"] = "syntax";
  e["message"] = std::move(message);
  e["file"] = file;
  e["line"] = line;
  e["suggestion"] = nullptr;
  return e;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_model_command(std::string_view line) {
  std::string_view t = trim_ws(line.substr(0, comment_start(line)));
  if (t.empty() || t[0] != ':') return std::nullopt;
  std::size_t e = 1;
  while (e < t.size() && !ascii_space(t[e])) ++e;
  std::string name(t.substr(1, e - 1));
  std::string_view arg = trim_ws(t.substr(e));
  auto strip = [](char c) { return c == '"' || c == '\'' || c == ','; };
  while (!arg.empty() && strip(arg.front())) arg.remove_prefix(1);
  while (!arg.empty() && strip(arg.back())) arg.remove_suffix(1);
  return std::pair{name, std::string(trim_ws(arg))};
}

std::optional<double> parse_leading_number(std::string_view text) {
  auto w = words(text);
  if (w.empty()) return std::nullopt;
  std::string_view word = w.front();
  char c0 = word[0];
  if (!((c0 >= '0' && c0 <= '9') || c0 == '.' || c0 == '+' || c0 == '-')) return std::nullopt;
  std::size_t n = 1;
  while (n < word.size() && ((word[n] >= '0' && word[n] <= '9') || word[n] == '.')) ++n;
  std::string_view prefix = word.substr(0, n);
  std::string_view body = prefix;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  std::size_t dots = 0, digits = 0;
  for (char c : body) (c == '.' ? dots : digits)++;
  if (digits == 0 || dots > 1) return std::nullopt;
  std::string_view num = prefix[0] == '+' ? prefix.substr(1) : prefix;
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != num.data() + num.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void check_model_file_syntax(const std::string& file_label, std::string_view text, Json& errors) {
  RvpDocument doc = rvp_document_from_text({}, text);
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    auto cmd = parse_model_command(doc.lines[i]);
    if (!cmd) continue;
    const auto& [name, arg] = *cmd;
    std::string low = lower(name);
    if (low == "duration") {
      auto n = parse_leading_number(arg);
      if (!n || !(*n > 0))
        errors.push_back(make_issue(file_label, i + 1, ":Duration \"" + arg + "\" is not a positive number of days"));
    } else if (low == "timestep") {
      if (!valid_time_step(arg))
        errors.push_back(make_issue(file_label, i + 1,
                                    ":TimeStep \"" + arg + "\" is not a time step (days, e.g. 1.0, or hh:mm:ss)"));
    } else if (low == "startdate" || low == "enddate") {
      if (!valid_date(arg))
        errors.push_back(make_issue(file_label, i + 1,
                                    ":" + name + " \"" + arg +
                                        "\" is not a date (expected YYYY-MM-DD, optionally with hh:mm:ss)"));
    }
  }
}

Json validate_model_file_text(const std::string& filename, std::string_view text) {
  Json errors = Json::array();
  check_model_file_syntax(filename, text, errors);
  Json warnings = Json::array();
  bool blank = true;
  for (char c : text)
    if (!ascii_space(c)) blank = false;
  if (blank) warnings.push_back("File is empty");
  Json out = Json::object();
  out["filename"] = filename;
  out["valid"] = errors.empty();
  out["warnings"] = std::move(warnings);
  out["errors"] = std::move(errors);
  return out;
}

}  // namespace qm
