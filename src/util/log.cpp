/*
 * Turns a filter text into spdlog levels and hands out loggers that share one stdout sink.
 * parse_filter splits the text into entries and level_for picks the entry that fits a target. The
 * current filter and the sink sit in one shared state behind a mutex. Calling get before init
 * works: it creates the sink itself and uses the default filter, and a later init resets the
 * levels of loggers already registered.
 */
#include "util/log.hpp"
#include "util/env_names.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace qm::log {

namespace {
struct Entry {
  std::string prefix;  // empty: the default level
  spdlog::level::level_enum level;
};

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  static const std::pair<const char*, spdlog::level::level_enum> k[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},       {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn},      {"error", spdlog::level::err},
      {"err", spdlog::level::err},     {"critical", spdlog::level::critical}, {"off", spdlog::level::off}};
  std::string lower;
  // The cast matters because tolower is undefined for negative char values.
  for (char c : s) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (auto& [name, lvl] : k)
    if (lower == name) return lvl;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty items are skipped, but one bad `target=level` entry rejects the whole filter. A bare word
// that is no level is not an error: "inof" becomes a target prefix at trace.
std::optional<std::vector<Entry>> parse_filter(std::string_view filter) {
  std::vector<Entry> out;
  std::size_t start = 0;
  while (start <= filter.size()) {
    auto end = filter.find(',', start);
    if (end == std::string_view::npos) end = filter.size();
    auto item = trim(filter.substr(start, end - start));
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto lvl = parse_level(item);
        if (lvl) {
          out.push_back({"", *lvl});
        } else {
          // A bare target name enables everything for it.
          out.push_back({std::string(item), spdlog::level::trace});
        }
      } else {
        auto lvl = parse_level(trim(item.substr(eq + 1)));
        auto target = trim(item.substr(0, eq));
        if (!lvl || target.empty()) return std::nullopt;
        out.push_back({std::string(target), *lvl});
      }
    }
    start = end + 1;
  }
  return out;
}

struct State {
  std::mutex mu;
  std::string filter = k_default_filter;
  spdlog::sink_ptr sink;
};
State& state() {
  // Never deleted, so loggers can still be fetched while static objects are being destroyed at
  // exit.
  static State* s = new State();
  return *s;
}
}  // namespace

bool filter_is_valid(std::string_view filter) { return parse_filter(filter).has_value(); }

spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
  auto entries = parse_filter(filter);
  if (!entries) entries = parse_filter(k_default_filter);
  // Stays in force when no entry matches and the filter has no bare level.
  spdlog::level::level_enum level = spdlog::level::err;
  std::size_t best = 0;
  bool have_default = false;
  for (const auto& e : *entries) {
    if (e.prefix.empty()) {
      // A bare level must not override a prefix that already matched, whatever the entry order.
      if (best == 0) level = e.level;
      // Prefixes are compared as plain text, not by `::` parts. With "info,quillmoor=debug",
      // "quillmoor_lib" matches 9 characters and gets debug, while "other" gets info. On equal
      // lengths the later entry wins.
      have_default = true;
    } else if (target.substr(0, e.prefix.size()) == e.prefix && e.prefix.size() >= best) {
      best = e.prefix.size();
      level = e.level;
    }
  }
  (void)have_default;
  return level;
}

void init_with_filter(std::string_view filter) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.filter = filter_is_valid(filter) ? std::string(filter) : std::string(k_default_filter);
  // Repeated calls keep the first sink, so existing loggers and new ones write through the same
  // one.
  if (!s.sink) {
    s.sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %5l %n: %v",
                                                                      spdlog::pattern_time_type::utc));
  }
  auto def = std::make_shared<spdlog::logger>("quillmoor", s.sink);
  def->set_level(level_for(s.filter, "quillmoor"));
  def->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(def);
  // Loggers made under an earlier filter would otherwise keep their old level.
  spdlog::apply_all([&](std::shared_ptr<spdlog::logger> l) { l->set_level(level_for(s.filter, l->name())); });
}

void init() {
  const char* env = env::get(env::k_spdlog_level);
  init_with_filter(env ? env : k_default_filter);
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  if (auto l = spdlog::get(target)) return l;
  auto& s = state();
  std::lock_guard lock(s.mu);
  // Another thread may have registered the target while this one waited for the lock, and
  // register_logger throws on a name already taken.
  if (auto l = spdlog::get(target)) return l;
  if (!s.sink) {
    s.sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %5l %n: %v",
                                                                      spdlog::pattern_time_type::utc));
  }
  auto l = std::make_shared<spdlog::logger>(target, s.sink);
  l->set_level(level_for(s.filter, target));
  l->flush_on(spdlog::level::trace);
  spdlog::register_logger(l);
  return l;
}

}  // namespace qm::log
