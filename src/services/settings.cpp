/*
 * Keeps the user's settings as one JSON document mirrored in a file, works out which Raven and
 * Ostrich programs to use, and runs Raven briefly to learn whether it is Raven and which version.
 * A change goes through SettingsStore::change, which edits a copy, and commit, which writes that
 * copy before readers see it. Executable lookups read the document first, then the environment,
 * then search. Probe results live in process-wide caches with locks of their own, separate from
 * the store's. The settings view brings these together: lookup, file check and, for Raven, the
 * probe.
 */
#include "services/settings.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include <re2/re2.h>

#include "error.hpp"
#include "platform/process.hpp"
#include "services/ostrich.hpp"
#include "services/text_files.hpp"
#include "util/env_names.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qm {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("quillmoor_lib::services::settings"); }

using files::path_text;

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(env::Name name) {
  const char* v = env::get(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (text::to_valid_utf8(s) != s) return std::nullopt;
  return s;
}

bool is_blank(std::string_view s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Defaults

Json default_preferences() {
  Json p = Json::object();
  p["theme"] = "system";
  p["default_model_type"] = "custom";
  Json sim = Json::object();
  sim["auto_open_results"] = false;
  sim["max_parallel_runs"] = 1u;
  sim["run_time_limit_minutes"] = 0u;
  sim["calendar"] = "gregorian";
  p["simulation"] = sim;
  Json vis = Json::object();
  vis["default_chart_type"] = "hydrograph";
  vis["line_stroke_width"] = 2u;
  p["visualization"] = vis;
  Json df = Json::object();
  df["date_format"] = "YYYY-MM-DD";
  df["number_precision"] = 4u;
  df["csv_delimiter"] = "comma";
  df["timestamp_format"] = "24h";
  p["data_formats"] = df;
  Json ed = Json::object();
  ed["show_line_numbers"] = true;
  ed["word_wrap"] = false;
  ed["font_size"] = 13u;
  ed["tab_size"] = 2u;
  ed["highlight_active_line"] = true;
  ed["syntax_theme"] = "default";
  ed["syntax_colors"] = Json::object();
  ed["font_family"] = "default";
  ed["custom_font"] = "";
  ed["line_height"] = "default";
  ed["ligatures"] = true;
  ed["italic_comments"] = false;
  ed["bold_commands"] = false;
  ed["show_whitespace"] = false;
  p["editor"] = ed;
  Json no = Json::object();
  no["enabled"] = true;
  no["simulation_complete"] = true;
  no["simulation_error"] = true;
  no["calibration_update"] = true;
  no["sound"] = false;
  no["desktop"] = false;
  p["notifications"] = no;
  return p;
}

Json default_settings_document() {
  Json d = Json::object();
  Json raven = Json::object();
  raven["executable_path"] = nullptr;
  d["raven"] = raven;
  Json ostrich = Json::object();
  ostrich["executable_path"] = nullptr;
  d["ostrich"] = ostrich;
  d["preferences"] = default_preferences();
  return d;
}

// ---------------------------------------------------------------------------
// The store

SettingsStore::SettingsStore(fs::path path, Json document, bool file_unreadable)
    : path_(std::move(path)), doc_(std::move(document)), file_unreadable_(file_unreadable) {}

Json SettingsStore::snapshot() const {
  std::shared_lock lock(mu_);
  return doc_;
}

// Merges recursively: objects are merged member by member, and everything else, arrays included,
// is replaced whole. {"a": {"x": 1, "y": 2}} patched with {"a": {"y": 3}} becomes {"a": {"x": 1,
// "y": 3}}. A null in the patch is stored as null and removes nothing.
void merge_json(Json& target, const Json& patch) {
  if (target.is_object() && patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      if (!target.contains(it.key())) target[it.key()] = nullptr;
      merge_json(target[it.key()], it.value());
    }
    return;
  }
  target = patch;
}

// Drops retired keys from the preferences and tells whether one was there, which lets the load
// rewrite the file only when something changed. A section that is missing or not an object is
// passed over.
bool remove_obsolete_settings(Json& document) {
  static const std::pair<const char*, const char*> k_obsolete[] = {
      {"simulation", "execution_timeout"},       {"editor", "auto_save"},
      {"editor", "auto_save_interval"},          {"visualization", "chart_theme"},
      {"visualization", "export_format"},        {"notifications", "run_complete"},
      {"notifications", "calibration_complete"},
  };
  if (!document.is_object()) return false;
  auto prefs = document.find("preferences");
  if (prefs == document.end() || !prefs->is_object()) return false;
  bool removed = false;
  for (auto [section, key] : k_obsolete) {
    auto s = prefs->find(section);
    if (s == prefs->end() || !s->is_object()) continue;
    if (json::swap_remove(*s, key)) removed = true;
  }
  return removed;
}

namespace {

std::string serialise_settings(const Json& doc) {
  try {
    return json::dump_pretty(doc);
  } catch (const JsonError& e) {
    throw ApiError::json(e);
  } catch (const std::exception& e) {
    throw ApiError::json(JsonError(e.what()));
  }
}

// Writes without raising (the load-time writes ignore failures).
void try_write_settings(const fs::path& path, const Json& doc) {
  try {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    files::write_file_atomically(path, json::dump_pretty(doc));
  } catch (const std::exception& e) {
    logger()->warn("Could not write {}: {}", path_text(path), e.what());
  }
}

// Moves an unreadable settings file aside so nothing the user wrote is lost.
void move_aside(const fs::path& path) {
  std::error_code ec;
  // The link itself is looked at, not its target, so only a plain file is renamed; a symbolic
  // link, a folder or a missing path stays as it is.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  fs::path aside = path;
  aside += ".invalid-" + format_utc(now(), "%Y%m%d-%H%M%S");
  // Two files set aside within the same second would get the same name, and a rename can replace
  // an existing file, so -1, -2 and so on are added until the name is free.
  for (int i = 1; fs::exists(aside, ec); ++i) {
    aside = path;
    aside += ".invalid-" + format_utc(now(), "%Y%m%d-%H%M%S") + "-" + std::to_string(i);
  }
  fs::rename(path, aside, ec);
  if (ec)
    logger()->warn("settings.json could not be read and could not be moved aside ({}); it will be replaced",
                   ec.message());
  else
    logger()->warn("settings.json could not be read; it was moved to {}", path_text(aside));
}

}  // namespace

// A missing file is created from the defaults. An unreadable one gives defaults in memory, while
// the file stays untouched until the first save. A readable object is kept as it is apart from
// obsolete keys; members it lacks are not filled in from the defaults here.
std::shared_ptr<SettingsStore> load_settings_store(const fs::path& store_root) {
  fs::path path = store_root / "settings.json";
  if (auto f = env_text(env::k_settings_file)) path = *f;

  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    Json doc = default_settings_document();
    try_write_settings(path, doc);
    return std::make_shared<SettingsStore>(path, std::move(doc));
  }

  std::optional<Json> parsed;
  if (auto text = files::try_read_file(path)) {
    std::string_view body = *text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    if (text::to_valid_utf8(body) == body) {
      try {
        parsed = json::parse(body);
      } catch (const std::exception&) {
        // A damaged settings file is kept aside below and the defaults are used.
      }
    }
  }
  // Valid JSON that is not an object, such as [] or 3, is treated like a damaged file. The true
  // passed below is what makes commit move the file aside.
  if (!parsed || !parsed->is_object()) {
    logger()->warn("settings.json at {} could not be read as a settings object; using the defaults", path_text(path));
    return std::make_shared<SettingsStore>(path, default_settings_document(), true);
  }
  if (remove_obsolete_settings(*parsed)) try_write_settings(path, *parsed);
  return std::make_shared<SettingsStore>(path, std::move(*parsed));
}

// Takes mu_ only for the final swap, so readers go on using the old document while the file is
// written. The steps that can throw come before doc_ is replaced, which is what keeps memory
// unchanged after a failed save.
void SettingsStore::commit(Json next) {
  if (path_.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) throw ApiError::io(ec);
  }
  // Turned into text before the old file is moved aside, so a document that cannot be serialised
  // leaves that file in its place.
  std::string bytes = serialise_settings(next);
  if (file_unreadable_) {
    move_aside(path_);
    file_unreadable_ = false;
  }
  write_file_or_io_error(path_, bytes);
  std::unique_lock lock(mu_);
  doc_ = std::move(next);
}

Json current_preferences(const SettingsStore& store) {
  return store.read([](const Json& d) -> Json {
    if (d.is_object())
      if (auto it = d.find("preferences"); it != d.end()) return *it;
    return default_preferences();
  });
}

std::optional<std::string> configured_executable_path(const SettingsStore& store, const std::string& pointer) {
  return store.read([&](const Json& d) -> std::optional<std::string> {
    try {
      // A pointer that is not empty must start with a slash: "/raven/executable_path" works, while
      // "raven/executable_path" throws and ends as no path. A null or an empty text also counts as
      // not configured, which sends the lookups on to their next source.
      Json::json_pointer ptr(pointer);
      if (!d.contains(ptr)) return std::nullopt;
      const Json& v = d.at(ptr);
      if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
    } catch (const std::exception&) {
      // A malformed pointer names no configured path.
    }
    return std::nullopt;
  });
}

namespace {

// Sets the path inside the tool's object, first making that object when it is missing or when an
// import has left null there. Other members of an existing object stay.
void set_executable_path(SettingsStore& store, const char* tool, Json value) {
  store.change([&](Json& d) {
    if (!d.is_object()) d = default_settings_document();
    auto it = d.find(tool);
    if (it == d.end()) {
      d[tool] = Json::object();
    } else if (!it->is_object()) {
      *it = Json::object();
    }
    d[tool]["executable_path"] = std::move(value);
  });
}

}  // namespace

void set_raven_executable_path(SettingsStore& store, const std::optional<std::string>& path) {
  set_executable_path(store, "raven", path ? Json(*path) : Json(nullptr));
}

void set_ostrich_executable_path(SettingsStore& store, const std::optional<std::string>& path) {
  set_executable_path(store, "ostrich", path && !is_blank(*path) ? Json(*path) : Json(nullptr));
}

void update_preferences(SettingsStore& store, const Json& patch) {
  if (!patch.is_object()) throw ApiError::bad_request("Preferences must be a JSON object");
  store.change([&](Json& d) {
    if (!d.is_object()) d = default_settings_document();
    if (!d.contains("preferences")) d["preferences"] = default_preferences();
    merge_json(d["preferences"], patch);
    // Comes after the merge, so that a retired key in the patch is not stored.
    remove_obsolete_settings(d);
  });
}

namespace {

// The reason a settings document cannot be imported, or none.
std::optional<std::string> import_shape_problem(const Json& patch) {
  if (!patch.is_object())
    return "A settings file must hold a JSON object with \"raven\", \"ostrich\" and \"preferences\"";
  for (const char* tool : {"raven", "ostrich"}) {
    auto it = patch.find(tool);
    // Null is accepted for a tool, but not for "preferences" below. Merging it replaces the tool's
    // whole object with null, which the lookups read as no path and set_executable_path later
    // turns back into an object.
    if (it == patch.end() || it->is_null()) continue;
    if (!it->is_object())
      return std::string("\"") + tool + "\" must be an object with \"executable_path\" (a text or null)";
    auto p = it->find("executable_path");
    if (p != it->end() && !p->is_null() && !p->is_string())
      return std::string("\"") + tool + ".executable_path\" must be a text or null";
  }
  if (auto it = patch.find("preferences"); it != patch.end() && !it->is_object())
    return "\"preferences\" must be an object";
  return std::nullopt;
}

}  // namespace

SettingsImportResult import_settings(SettingsStore& store, const Json& patch) {
  if (auto problem = import_shape_problem(patch)) throw ApiError::bad_request(*problem);
  store.change([&](Json& d) {
    if (!d.is_object()) d = default_settings_document();
    // The document is merged, not swapped in: an import holding only "preferences" leaves both
    // saved paths as they are.
    merge_json(d, patch);
    remove_obsolete_settings(d);
  });
  return {current_preferences(store)};
}

SettingsExport export_settings(const SettingsStore& store) { return {store.snapshot()}; }

DefaultSettingsView default_settings_view() { return {default_preferences()}; }

// ---------------------------------------------------------------------------
// Finding the executables

namespace {

std::optional<std::string> nonempty_string_at(const Json& d, const char* tool) {
  if (!d.is_object()) return std::nullopt;
  auto t = d.find(tool);
  if (t == d.end() || !t->is_object()) return std::nullopt;
  auto p = t->find("executable_path");
  if (p == t->end() || !p->is_string() || p->get_ref<const std::string&>().empty()) return std::nullopt;
  return p->get<std::string>();
}

}  // namespace

std::optional<fs::path> resolve_raven_executable(const SettingsStore& settings) {
  // The shared lock is held for the whole search, so a change of the
  // settings waits for a running search.
  return settings.read([](const Json& d) -> std::optional<fs::path> {
    // The document passed in is read directly. Calling configured_executable_path here would lock
    // the store's shared mutex a second time on the same thread, which std::shared_mutex does not
    // allow.
    if (auto configured = nonempty_string_at(d, "raven")) return fs::path(*configured);
    if (auto v = env_text(env::k_raven_executable)) return fs::path(*v);
    if (auto v = env_text(env::k_raven_executable_path)) return fs::path(*v);
    return platform::first_existing_executable(platform::raven_search_folders(), platform::raven_executable_names());
  });
}

namespace {

// The settings, then OSTRICH_EXECUTABLE, then the search (which alone can
// come back with needs_saved_path).
std::optional<ostrich::FoundOstrich> locate_ostrich(const SettingsStore& settings) {
  if (auto configured = configured_executable_path(settings, "/ostrich/executable_path"))
    return ostrich::FoundOstrich{*configured, false};
  if (auto v = env_text(env::k_ostrich_executable); v && !v->empty()) return ostrich::FoundOstrich{*v, false};
  // Raven's path only gives the search a place to start; without one the search still runs. Each
  // lookup takes and releases the store's lock by itself, so the Ostrich search runs without
  // holding it.
  auto raven = resolve_raven_executable(settings);
  std::optional<std::string> raven_text;
  if (raven) raven_text = path_text(*raven);
  return ostrich::find_ostrich_executable(raven_text);
}

}  // namespace

std::optional<fs::path> resolve_ostrich_executable(const SettingsStore& settings) {
  if (auto found = locate_ostrich(settings)) return fs::path(found->path);
  return std::nullopt;
}

std::optional<fs::path> resolve_ostrich_for_run(const SettingsStore& settings) {
  auto found = locate_ostrich(settings);
  if (!found) return std::nullopt;
  if (found->needs_saved_path) throw ApiError::bad_request(ostrich::unsaved_ostrich_message(found->path));
  return fs::path(found->path);
}

// ---------------------------------------------------------------------------
// The probe

namespace {

constexpr auto k_probe_timeout = std::chrono::seconds(5);

// Identifies one state of a program file. Replacing the program in place normally changes its size
// or write time, so the new file gets a new key and is probed afresh.
struct ProbeKey {
  std::string path;
  std::uintmax_t size = 0;
  std::optional<fs::file_time_type> mtime;
  bool operator<(const ProbeKey& o) const { return std::tie(path, size, mtime) < std::tie(o.path, o.size, o.mtime); }
};

ProbeKey probe_key(const std::string& path) {
  ProbeKey key{path, 0, std::nullopt};
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec) key.size = size;
  auto t = fs::last_write_time(path, ec);
  if (!ec) key.mtime = t;
  return key;
}

// What the probes of the whole process share. mu and version_mu are held just for map access and
// never together, while a path lock may be held for seconds. Either of the two may be taken inside
// a path lock; waiting for a path lock while holding one of them would block callers whose outcome
// is already known.
struct ProbeCaches {
  // Guards the two maps below; never held while a program runs.
  std::mutex mu;
  std::map<ProbeKey, ProbeOutcome> probe_cache;
  // The probe lock of each path text, held for a whole probe of that path.
  std::map<std::string, std::shared_ptr<std::mutex>> path_locks;
  std::shared_mutex version_mu;
  std::map<std::string, std::string> version_cache;
  std::atomic<std::size_t> runs{0};
  // Numbers the probe folders, so that probes running side by side never
  // share one.
  std::atomic<std::size_t> folders{0};
};

ProbeCaches& caches() {
  static ProbeCaches c;
  return c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string strip_trailing_punct(std::string_view w) {
  while (!w.empty() && (w.back() == ',' || w.back() == ';')) w.remove_suffix(1);
  return std::string(w);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The version number a line starts with (digits "." digits, more ".digits"
// allowed), or none.
std::optional<std::string> leading_version_number(std::string_view line) {
  // i moves past what has been accepted so far. "4.12.3-x" gives "4.12.3", and "4.12." gives
  // "4.12" because a further dot counts only with a digit after it; "4" and "v4.1" give none.
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    return i > start;
  };
  if (!digits()) return std::nullopt;
  if (i >= line.size() || line[i] != '.') return std::nullopt;
  ++i;
  if (!digits()) return std::nullopt;
  while (i + 1 < line.size() && line[i] == '.' && is_digit(line[i + 1])) {
    ++i;
    digits();
  }
  return std::string(line.substr(0, i));
}

// Standard output comes first, so its lines are judged before those of standard error. The newline
// keeps the last line of one from running into the first line of the other. It also means the
// result is never empty, which is why run_probe trims it before testing for output.
std::string decode_output(const platform::CaptureResult& r) {
  std::string out = text::to_valid_utf8(r.out);
  std::string err = text::to_valid_utf8(r.err);
  return out + "\n" + err;
}

}  // namespace

std::optional<std::string> extract_raven_version(std::string_view output) {
  // Two passes are made over the lines, so a clear version number on a late line wins over a vague
  // match on an early one. In this first pass "v3.7," and "Version 3.7;" both give "3.7"; "v4" is
  // passed over for want of a dot, but "version 4" is accepted.
  auto lines = text::split_lines(output);
  for (auto line : lines) {
    auto words = text::split_words(line, text::Separators::white_space);
    for (std::size_t i = 0; i < words.size(); ++i) {
      auto w = words[i];
      if (w.size() >= 2 && (w[0] == 'v' || w[0] == 'V') && is_digit(w[1]) && w.find('.', 1) != std::string_view::npos)
        return strip_trailing_punct(w.substr(1));
      if ((w == "v" || w == "V" || text::lower_ascii(w) == "version") && i + 1 < words.size() &&
          !words[i + 1].empty() && is_digit(words[i + 1][0]))
        return strip_trailing_punct(words[i + 1]);
    }
  }
  for (auto line : lines) {
    auto t = trim(line);
    if (t.empty()) continue;
    auto lower = text::lower_ascii(t);
    bool has_digit = std::any_of(t.begin(), t.end(), [](char c) { return is_digit(c); });
    if (lower.find("raven") != std::string::npos || lower.find("version") != std::string::npos || has_digit) {
      // Cut at 120 characters, never inside a UTF-8 sequence.
      std::size_t n = 0, count = 0;
      while (n < t.size() && count < 120) {
        unsigned char c = static_cast<unsigned char>(t[n]);
        // The lead byte tells the length of a sequence: below 0x80 one byte, 110xxxxx two,
        // 1110xxxx three, otherwise four. A line of 119 ASCII letters followed by é and more text
        // is cut at 121 bytes, after 120 characters. The min below covers text that ends inside a
        // sequence.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        n += len;
        ++count;
      }
      return std::string(t.substr(0, std::min(n, t.size())));
    }
  }
  return std::nullopt;
}

ProbeOutcome recognise_raven_output(std::string_view output) {
  auto upper = text::upper_ascii(output);
  if (upper.find("RAVEN") != std::string::npos || upper.find("GRACEFULLY EXIT") != std::string::npos)
    return ProbeOutcome::is_raven(extract_raven_version(output));
  // Raven 4.12 answers -v with the bare version ("4.12" or "4.12 w/ netCDF").
  for (auto line : text::split_lines(output)) {
    auto t = trim(line);
    if (t.empty()) continue;
    if (auto v = leading_version_number(t)) return ProbeOutcome::is_raven(*v);
    // Only the first non-blank line may be a bare version. A number further down the output of
    // some other program does not make it Raven.
    break;
  }
  return ProbeOutcome::not_raven();
}

std::size_t probe_runs_started() { return caches().runs.load(); }

namespace {

std::optional<ProbeOutcome> known_outcome(ProbeCaches& c, const ProbeKey& key) {
  std::lock_guard lock(c.mu);
  if (auto it = c.probe_cache.find(key); it != c.probe_cache.end()) return it->second;
  return std::nullopt;
}

// Creates the lock on the first request and keeps it for the life of the process, so callers
// asking for the same path text get the same mutex. mu is released on return, before the caller
// locks the path.
std::shared_ptr<std::mutex> path_lock(ProbeCaches& c, const std::string& path) {
  std::lock_guard lock(c.mu);
  auto& slot = c.path_locks[path];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// Runs the probe proper; the caller holds the path's probe lock.
ProbeOutcome run_probe(ProbeCaches& c, const std::string& path, const ProbeKey& key) {
  // Probed while this caller waited for the lock.
  if (auto known = known_outcome(c, key)) return *known;

  // Stores each result reached below, failures included, so the same unchanged file is not run
  // again. The version is recorded before the outcome: whoever finds a new outcome in the cache
  // can also read its version, as executable_details does.
  auto finish = [&](ProbeOutcome outcome) {
    if (outcome.kind == ProbeOutcome::Kind::IsRaven && outcome.version) {
      std::unique_lock vlock(c.version_mu);
      c.version_cache[path] = *outcome.version;
    }
    std::lock_guard lock(c.mu);
    c.probe_cache[key] = outcome;
    return outcome;
  };

  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  // The program runs inside a folder of its own, so files it leaves in its working directory go
  // when the folder is removed. The process id keeps two running processes from choosing the same
  // name.
  folder /= "quillmoor-probe-" + std::to_string(platform::current_process_id()) + "-" +
            std::to_string(c.folders.fetch_add(1));
  fs::create_directories(folder, ec);
  if (ec) return finish(ProbeOutcome::failed(ec.message()));

  platform::CaptureOptions opts;
  opts.cwd = folder;
  opts.timeout = k_probe_timeout;
  opts.max_output_bytes = 1u << 20;
  opts.env = platform::child_env_overrides();

  // Stays the reason unless a try times out. If -v hangs and --version then prints nothing, the
  // timeout is what gets reported; two timeouts together take about ten seconds.
  std::string message = "no output";
  std::optional<std::string> usable;
  for (const char* arg : {"-v", "--version"}) {
    c.runs.fetch_add(1);
    auto r = platform::run_capture(fs::path(path), {arg}, opts);
    if (!r.started()) {
      files::remove_tree(folder);
      return finish(ProbeOutcome::failed(r.start_error.message()));
    }
    if (r.timed_out) {
      message = "it didn't finish within 5 seconds";
      continue;
    }
    std::string output = decode_output(r);
    // The exit status plays no part: the first try that ends in time and prints something visible
    // decides, and its output is then judged as a whole.
    if (trim(output).empty()) continue;
    usable = std::move(output);
    break;
  }
  files::remove_tree(folder);
  if (!usable) return finish(ProbeOutcome::failed(message));
  return finish(recognise_raven_output(*usable));
}

}  // namespace

ProbeOutcome probe_raven_version(const std::string& path) {
  auto& c = caches();
  ProbeKey key = probe_key(path);
  if (auto known = known_outcome(c, key)) return *known;
  // The key was taken before waiting here. Callers queueing for the same unchanged file hold equal
  // keys, so once the first has finished, the others find its outcome in run_probe and start no
  // program.
  auto lock_of_path = path_lock(c, path);
  std::lock_guard probing(*lock_of_path);
  return run_probe(c, path, key);
}

std::optional<ProbeOutcome> probe_raven_version_unless_running(const std::string& path) {
  auto& c = caches();
  ProbeKey key = probe_key(path);
  if (auto known = known_outcome(c, key)) return known;
  auto lock_of_path = path_lock(c, path);
  // When no one else is probing this path, the caller gets the lock and runs the probe itself, so
  // the call can still last as long as a probe. It is another caller's probe that it does not wait
  // for.
  std::unique_lock probing(*lock_of_path, std::try_to_lock);
  if (!probing.owns_lock()) return std::nullopt;
  return run_probe(c, path, key);
}

std::optional<std::string> recorded_raven_version(const std::string& path) {
  auto& c = caches();
  std::shared_lock lock(c.version_mu);
  if (auto it = c.version_cache.find(path); it != c.version_cache.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> cached_raven_version(const std::string& path) {
  if (auto v = recorded_raven_version(path)) return v;
  // Checked first, so that a file with a known problem is neither run nor entered in the probe
  // cache as a failure.
  if (platform::check_executable_file(path, "Raven")) return std::nullopt;
  auto outcome = probe_raven_version(path);
  if (outcome.kind == ProbeOutcome::Kind::IsRaven) return outcome.version;
  return std::nullopt;
}

void prewarm_raven_version(const SettingsStore& settings) {
  try {
    if (auto raven = resolve_raven_executable(settings)) cached_raven_version(path_text(*raven));
  } catch (const std::exception& e) {
    logger()->warn("Raven probe at start-up failed: {}", e.what());
  }
}

// ---------------------------------------------------------------------------
// Checks, tests and status

std::optional<std::string> validate_raven_executable(const std::string& path) {
  if (auto problem = platform::check_executable_file(path, "Raven")) return problem;
  // Only a program that answered as something else is refused. A Failed outcome, such as a
  // timeout, lets the run go ahead, whereas test_raven_executable reports it as unsuccessful.
  if (probe_raven_version(path).kind == ProbeOutcome::Kind::NotRaven) return std::string(k_not_raven_message);
  return std::nullopt;
}

ExecutableTest test_raven_executable(const std::string& path, std::string_view tool) {
  ExecutableTest r;
  if (is_blank(path)) {
    r.success = false;
    r.message = "No " + std::string(tool) + " path provided";
    return r;
  }
  if (auto problem = platform::check_executable_file(path, tool)) {
    r.success = false;
    r.message = *problem;
    r.path = path;
    return r;
  }
  auto outcome = probe_raven_version(path);
  // The tool name only changes the wording of the messages: whatever it says, the program is
  // probed and judged as Raven.
  switch (outcome.kind) {
    case ProbeOutcome::Kind::IsRaven:
      r.success = true;
      r.message = "Valid " + std::string(tool) + " executable";
      r.reports_version = true;
      r.version = outcome.version;
      break;
    case ProbeOutcome::Kind::NotRaven:
      r.success = false;
      r.message = k_not_raven_message;
      break;
    case ProbeOutcome::Kind::Failed:
      r.success = false;
      r.message = std::string(tool) + " didn't answer when asked for its version (" + outcome.message +
                  "). Check that this is the Raven executable and that it can run on this computer.";
      break;
  }
  r.path = path;
  return r;
}

ExecutableHelp executable_help(std::string_view tool) {
  ExecutableHelp h;
  if (tool == "Ostrich") {
    h.url = "https://www.civil.uwaterloo.ca/envmodelling/Ostrich.html";
    h.instructions = {
        "1. Download Ostrich from its University of Waterloo page (the zip has Windows and Linux programs; on macOS, "
        "build it from the DOI-BOR source)",
        "2. Unzip it, for example into your Downloads folder or next to Raven",
        "3. Reopen Settings: Quillmoor finds Ostrich in those places. Otherwise browse to Ostrich.exe "
        "(Ostrich/Windows in the zip) and save"};
    h.platform = "linux";
    h.expected_location = "Ostrich.exe (Windows) or Ostrich (macOS, Linux)";
  } else {
    h.url = "https://raven.uwaterloo.ca/Downloads.html";
    h.instructions = {"1. Download Raven from the official Downloads page",
                      "2. Extract or build the executable for your platform",
                      "3. In Settings, browse to the executable and save the path"};
    h.platform = "linux";
    h.expected_location = "Raven.exe (Windows) or Raven (Unix)";
  }
  return h;
}

ExecutableDetails executable_details(const std::optional<std::string>& path, std::string_view tool) {
  ExecutableDetails d;
  if (!path) {
    d.available = false;
    d.message = std::string(tool) + " executable not found";
    d.download_info = executable_help(tool);
    return d;
  }
  auto problem = platform::check_executable_file(*path, tool);
  // The details never wait for a probe another request is running: until
  // it ends, the program is shown by the file check alone.
  if (!problem && tool == "Raven") {
    auto outcome = probe_raven_version_unless_running(*path);
    // No outcome (another probe is running) and Failed both leave the problem unset: the program
    // is shown as available, with no version unless one was recorded earlier. Only NotRaven makes
    // it unavailable.
    if (outcome && outcome->kind == ProbeOutcome::Kind::NotRaven) problem = std::string(k_not_raven_message);
  }
  if (problem) {
    d.available = false;
    d.path = *path;
    d.message = *problem;
    d.download_info = executable_help(tool);
    return d;
  }
  // For Raven the probe above has recorded the version when it found one.
  d.available = true;
  d.path = *path;
  d.version = recorded_raven_version(*path);
  d.message = std::string(tool) + " executable found";
  return d;
}

ExecutablesHealth executables_health(bool raven_ok) { return {raven_ok, format_rfc3339(now(), ZoneStyle::Offset)}; }

SettingsView settings_view(const SettingsStore& store) {
  // Works on a copy, so no store lock is held while executable_details runs a probe that may last
  // seconds.
  Json doc = store.snapshot();
  std::optional<std::string> raven = nonempty_string_at(doc, "raven");
  if (!raven)
    if (auto r = resolve_raven_executable(store)) raven = path_text(*r);
  ExecutableDetails R = executable_details(raven, "Raven");
  if (raven) R.configured_path = *raven;
  // True when a path is in use but none is saved, so it came from the environment or the search.
  // configured_path is set in both cases, also for a path that turned out to be unusable.
  R.detected = !configured_executable_path(store, "/raven/executable_path") && raven.has_value();

  std::optional<std::string> ostrich;
  // Uses the lookup without the saved-path rule, so an Ostrich that a calibration would still
  // refuse is shown here with its path.
  if (auto o = resolve_ostrich_executable(store)) ostrich = path_text(*o);
  ExecutableDetails O = executable_details(ostrich, "Ostrich");
  if (ostrich) O.configured_path = *ostrich;
  O.detected = !configured_executable_path(store, "/ostrich/executable_path") && ostrich.has_value();

  ExecutablesHealth S = executables_health(R.available);
  Json P = default_preferences();
  if (doc.is_object())
    if (auto it = doc.find("preferences"); it != doc.end()) P = *it;

  return {std::move(R), std::move(O), std::move(S), std::move(P)};
}

ExecutablesHealth system_info(const SettingsStore& store) {
  bool ok = false;
  if (auto raven = resolve_raven_executable(store)) {
    std::error_code ec;
    // Looks at the file system only and starts no program, so a true here does not say that the
    // file is Raven. settings_view fills the same field from the file check and the probe.
    ok = fs::exists(fs::status(*raven, ec)) && !ec;
  }
  return executables_health(ok);
}

}  // namespace qm
