// Raven's tokenizer and number reading (see model_text.hpp for the rules).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/model_text.hpp"

namespace qm::model_text {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

}  // namespace

void words_into(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_separator(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    std::string_view word = line.substr(start, i - start);
    // After the first word, a word that begins with "#" ends the line.
    if (!out.empty() && word.front() == '#') break;
    out.push_back(word);
  }
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  words_into(line, out);
  return out;
}

bool is_comment(const std::vector<std::string_view>& words) {
  return words.empty() || words[0].front() == '#' || words[0].front() == '*';
}

bool has_lone_cr_line_ends(std::string_view text) {
  // Raven reads a line up to its LF and takes a CR for a blank, so a CR ends
  // a line of its own only when a word follows it before the next LF: CRLF,
  // CR CR LF (a CRLF file written again with CRLF ends) or a CR closing the
  // text read as Raven reads them.
  for (std::size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i)) {
    while (i < text.size() && (text[i] == '\r' || text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
    if (i < text.size() && text[i] != '\n') return true;
  }
  return false;
}

LoneCrLine lone_cr_line(std::string_view text) {
  LoneCrLine out;
  if (!has_lone_cr_line_ends(text)) return out;  // one pass over a text without them, as most are
  std::vector<std::string_view> w;
  const auto words_in = [&](std::string_view part) {
    words_into(part, w);
    return !is_comment(w);
  };
  for_each_line(text, [&](std::size_t no, std::string_view line) {
    if (out.line) {
      // Past a line too long for Raven: every later line is lost as well.
      if (words_in(line)) out.loses_words = true;
      return !out.loses_words;
    }
    if (!has_lone_cr_line_ends(line)) return true;
    out.line = no;
    out.length = line.size();
    out.too_long = line.size() >= k_raven_line_limit;
    words_into(line, w);
    if (!w.empty()) out.first_word = std::string(w.front());
    // The parts between its CRs, each as it would read as a line of its own
    // (the first too when Raven reads none of it).
    std::size_t start = out.too_long ? 0 : line.find('\r') + 1;
    while (!out.loses_words) {
      const std::size_t next = line.find('\r', start);
      if (words_in(line.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start)))
        out.loses_words = true;
      if (next == std::string_view::npos) break;
      start = next + 1;
    }
    return out.too_long && !out.loses_words;
  });
  return out;
}

LongLine long_line(std::string_view text) {
  LongLine out;
  if (text.size() < k_raven_line_limit) return out;
  std::vector<std::string_view> w;
  for_each_line(text, [&](std::size_t no, std::string_view line) {
    if (!out.line) {
      if (line.size() < k_raven_line_limit) return true;
      out.line = no;
      out.length = line.size();
    }
    words_into(line, w);
    out.loses_words = !is_comment(w);
    return !out.loses_words;
  });
  return out;
}

NumberReading read_number(std::string_view word) {
  NumberReading out;
  // strtod needs a terminated text: short words (all real numbers) go through a buffer on the stack.
  char buf[128];
  std::string long_copy;
  const char* begin = buf;
  if (word.size() < sizeof buf) {
    std::memcpy(buf, word.data(), word.size());
    buf[word.size()] = '\0';
  } else {
    long_copy.assign(word);
    begin = long_copy.c_str();
  }
  char* end = nullptr;
  out.value = std::strtod(begin, &end);
  if (end == begin) {
    out.value = 0;
    return out;
  }
  out.whole = static_cast<std::size_t>(end - begin) == word.size();
  return out;
}

bool is_glued_number(std::string_view word) {
  std::string copy(word);
  const char* begin = copy.c_str();
  char* end = nullptr;
  std::strtod(begin, &end);
  if (end == begin || *end == '\0') return false;
  std::string_view rest(end);
  if (rest.empty() ||
      !(std::isdigit(static_cast<unsigned char>(rest[0])) || rest[0] == '.' || rest[0] == '+' || rest[0] == '-'))
    return false;
  return read_number(rest).whole;
}

std::optional<double> read_time_of_day(std::string_view word) {
  // Raven takes "h:mm:ss" as "0h:mm:ss", then hours, minutes and seconds by place.
  std::string t(word);
  if (t.size() > 1 && t[1] == ':') t = "0" + t;
  if (t.size() < 8 || t[2] != ':' || t[5] != ':') return std::nullopt;
  for (std::size_t i : {0u, 1u, 3u, 4u})
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  const auto seconds = read_number(std::string_view(t).substr(6));
  if (!seconds.whole) return std::nullopt;
  const double hours = (t[0] - '0') * 10 + (t[1] - '0'), minutes = (t[3] - '0') * 10 + (t[4] - '0');
  return (hours * 3600.0 + minutes * 60.0 + seconds.value) / 86400.0;
}

std::optional<double> read_time_step(std::string_view word) {
  if (word.size() >= 2 && (word[1] == ':' || (word.size() > 2 && word[2] == ':'))) return read_time_of_day(word);
  return read_number(word).value;
}

std::optional<StepFix> fix_time_step(double days) {
  if (!(days > 0) || !std::isfinite(days)) return std::nullopt;
  const double n = std::round(1.0 / days);
  StepFix f;
  f.refused = std::fabs(days * n - 1.0) > 0.1;
  if (f.refused || !(n < 1e15)) {
    f.refused = true;
    return f;
  }
  f.per_day = static_cast<long long>(n);
  // A difference below a hundredth of a second is the writing's, not Raven's.
  f.rounded = std::fabs(1.0 / n - days) * 86400.0 >= 0.005;
  return f;
}

std::string clock_text(double days) {
  const double total = days * 86400.0;
  const long long centis = std::llround(total * 100.0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%02lld", centis / 360000, centis / 6000 % 60, centis / 100 % 60,
                centis % 100);
  return buf;
}

bool is_date_word(std::string_view word) {
  return word.size() == 10 && (word[4] == '-' || word[4] == '/') && (word[7] == '-' || word[7] == '/');
}

std::optional<SeriesHeader> read_series_header(const std::vector<std::string_view>& words) {
  if (words.size() < 4) return std::nullopt;
  SeriesHeader h;
  h.date = std::string(words[0]);
  h.time = std::string(words[1]);
  h.dated = is_date_word(words[0]);
  // A step with ":" at its second or third place is a time of day.
  const std::string_view step = words[2];
  if (step.size() >= 2 && (step[1] == ':' || (step.size() > 2 && step[2] == ':'))) {
    if (auto days = read_time_of_day(step)) {
      h.step_days = *days;
      h.step_read = true;
    }
  } else {
    const auto n = read_number(step);
    h.step_days = n.value;
    h.step_read = n.whole;
  }
  const std::string_view count = words[3];
  h.count = std::atoll(std::string(count).c_str());
  std::size_t i = (!count.empty() && (count[0] == '+' || count[0] == '-')) ? 1 : 0;
  h.count_whole = i < count.size();
  for (; i < count.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(count[i]))) h.count_whole = false;
  return h;
}

bool read_flag(std::string_view word) { return static_cast<long long>(read_number(word).value) != 0; }

bool is_redirect(std::string_view first_word) { return first_word == k_redirect_command; }

std::optional<std::string> redirect_target(const std::vector<std::string_view>& words) {
  if (words.empty() || !is_redirect(words[0])) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) out += ' ';
    out += words[i];
  }
  return out;
}

std::vector<std::pair<std::size_t, std::string>> redirects_in(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> out;
  std::vector<std::string_view> w;
  for_each_line(text, [&](std::size_t no, std::string_view line) {
    words_into(line, w);
    if (auto t = redirect_target(w); t && !t->empty()) out.emplace_back(no, std::move(*t));
    return true;
  });
  return out;
}

std::string redirect_line(std::string_view name) { return std::string(k_redirect_command) + " " + std::string(name); }

const char* kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::rvi:
      return "rvi";
    case FileKind::rvh:
      return "rvh";
    case FileKind::rvp:
      return "rvp";
    case FileKind::rvt:
      return "rvt";
    case FileKind::rvc:
      return "rvc";
  }
  return "";
}

const char* status_name(RefStatus status) {
  switch (status) {
    case RefStatus::ok:
      return "ok";
    case RefStatus::missing:
      return "missing";
    case RefStatus::outside:
      return "outside";
    case RefStatus::too_deep:
      return "too_deep";
  }
  return "";
}

}  // namespace qm::model_text
