/*
 * Turns the text of Raven's error file into a summary with counts, a severity and the messages
 * themselves, and tells whether the run reached its end. The parser walks the trimmed lines, drops
 * rules, banners and repeats, sorts the rest by their first word and then builds one phrase from
 * the counts. The completion check is separate and goes by the last line that isn't blank.
 */
#include <array>
#include <string>
#include <unordered_set>

#include "services/results.hpp"
#include "services/results/hydrographs.hpp"
#include "util/text.hpp"

namespace qm::results {

namespace {

bool is_rule(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '*' && c != '-' && c != '=') return false;
  return true;
}

// Raven's note that the previous warning was repeated (not a message of its own).
bool is_repeat_note(std::string_view upper) {
  return upper.starts_with("**[PREVIOUS") || upper.starts_with("[PREVIOUS WARNING REPEATED") ||
         upper.starts_with("*[PREVIOUS");
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<RavenErrorsSummary> parse_raven_errors(std::string_view text, const std::string& file_label) {
  // The values index both `counts` and `k_words`, so all three must keep the same order.
  enum Cls { Error, Warning, Advisory, Debug, Untagged };
  std::array<std::size_t, 5> counts{};
  RavenErrorsSummary out;
  // Raven writes a warning again each time it comes back after another one;
  // each message counts and is listed once, however often it was written.
  std::unordered_set<std::string> seen;
  qm::text::for_each_line(
      text,
      [&](std::string_view raw) {
        std::string_view line = text::trim_white_space(raw);
        if (line.empty() || is_rule(line)) return;
        std::string upper = text::upper_ascii(line);
        if (upper.starts_with("RAVEN V") || upper.starts_with("SIMULATION COMPLETE") || is_repeat_note(upper)) return;
        // Compares the trimmed line in its own case, so two messages that differ only in case
        // count as two.
        if (!seen.emplace(line).second) return;
        Cls cls = Untagged;
        if (upper.starts_with("ERROR"))
          cls = Error;
        else if (upper.starts_with("WARNING"))
          cls = Warning;
        else if (upper.starts_with("ADVISORY"))
          cls = Advisory;
        else if (upper.starts_with("DEBUG"))
          cls = Debug;
        ++counts[cls];
        if (cls == Debug) return;
        static constexpr const char* k_words[] = {"error", "warning", "advisory", "debug", "unknown"};
        // The caps limit the lists, not the counts: 1200 different warnings give a count of 1200,
        // 1000 entries and a preview of 5.
        if (out.preview.size() < 5 || out.entries.size() < 1000) {
          RavenMessage e{k_words[cls], std::string(line)};
          if (out.preview.size() < 5) out.preview.push_back(e);
          if (out.entries.size() < 1000) out.entries.push_back(std::move(e));
        }
      },
      qm::text::EmptyLastLine::dropped);
  // Debug lines are left out of the sum, so a file with nothing else gives no summary, like an
  // empty one.
  if (counts[Error] + counts[Warning] + counts[Advisory] + counts[Untagged] == 0) return std::nullopt;
  std::string phrase;
  // Skips empty classes: 2 errors and 1 advisory give "2 errors, 1 advisory".
  auto add = [&](std::size_t n, const char* one, const char* many) {
    if (n == 0) return;
    if (!phrase.empty()) phrase += ", ";
    phrase += plural(n, one, many);
  };
  add(counts[Error], "error", "errors");
  add(counts[Warning], "warning", "warnings");
  add(counts[Advisory], "advisory", "advisories");
  add(counts[Untagged], "message", "messages");
  out.severity = counts[Error] ? "error" : counts[Warning] ? "warning" : "info";
  out.message = file_label + ": " + phrase;
  out.file = file_label;
  out.errors = counts[Error];
  out.warnings = counts[Warning];
  out.advisories = counts[Advisory];
  out.debug = counts[Debug];
  return out;
}

bool raven_errors_complete(std::string_view text) {
  std::string_view last;
  qm::text::for_each_line(
      text,
      [&](std::string_view raw) {
        std::string_view line = text::trim_white_space(raw);
        if (!line.empty()) last = line;
      },
      qm::text::EmptyLastLine::dropped);
  // A text without any message line leaves `last` empty, which reads as not complete.
  return text::upper_ascii(last).starts_with("SIMULATION COMPLETE");
}

}  // namespace qm::results
