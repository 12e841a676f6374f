// The data folder, the Project record and the register of projects.
#include "services/project_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <system_error>

#include <date/date.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "error.hpp"
#include "platform/platform.hpp"
#include "services/project_store/record.hpp"
#include "services/text_files.hpp"
#include "util/env_names.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::project_store {

namespace fs = std::filesystem;

namespace {

using files::path_text;

// A fit error of the record reader, positioned like the reader's own.
[[noreturn]] void throw_fit(std::string message, const json::Parsed* parsed) {
  // Without a parsed text there is no position to give, and line and column are 0. syntax = false
  // marks JSON that is well formed but does not fit the record.
  JsonError e(std::move(message), parsed ? parsed->end_line : 0, parsed ? parsed->end_column : 0);
  e.syntax = false;
  throw e;
}

Timestamp read_timestamp_field(json::RecordReader& r, std::string_view key, const json::Parsed* parsed, bool& present) {
  const Json& v = r.required_value(key);
  present = r.present(key);
  // An absent key returns an empty Timestamp without an error raised here; project_from_value does
  // not look at `present` and leaves the missing key to the reader.
  if (!present) return {};
  if (!v.is_string()) r.fail(key, json::RecordReader::invalid_type(v, "a string"));
  auto ts = try_parse_timestamp(v.get_ref<const std::string&>());
  if (!ts) throw_fit("unrecognized datetime: " + v.get<std::string>(), parsed);
  return *ts;
}

std::optional<Timestamp> parse_naive(std::string_view text, const char* format) {
  std::istringstream in{std::string(text)};
  // Read as fields and made an instant only when a Timestamp holds it
  // (date's own reader into a Timestamp overflows past 2262).
  date::fields<std::chrono::nanoseconds> f{};
  date::from_stream(in, format, f);
  if (in.fail()) return std::nullopt;
  // The whole text has to be used up: in "2024-01-02 03:04:05Z" the "Z" is left over, so the text
  // is refused.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // Refuses dates and times that do not exist, such as 30 February or hour 24.
  if (!f.ymd.ok() || !f.tod.in_conventional_range()) return std::nullopt;
  // Whole seconds and the fraction are passed separately: a time ending in 05.25 gives second 5
  // and 250000000 nanoseconds.
  return timestamp_at(date::sys_days(f.ymd) + f.tod.hours() + f.tod.minutes() + f.tod.seconds(),
                      f.tod.subseconds().count());
}

// ---------------------------------------------------------------------------
// SipHash-1-3 with a zero key, over a byte stream.

struct SipHash13 {
  // The state starts from these values when the object is made, and hash() does not reset it. Use
  // a new object for each text, as run_folder_hash does; a second call would go on from the first
  // one's state and give a different result.
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  // `b` must lie between 1 and 63, since a shift by 64 is undefined for a 64-bit value.
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  // The order of the steps and the rotation counts are part of the result. A change here gives
  // run_folder_hash other names, and existing run folders would no longer be found.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  std::uint64_t hash(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t len = bytes.size();
    // The length rounded down to a multiple of 8: 13 bytes give full = 8 and leave 5 for the last
    // word.
    std::size_t full = len - len % 8;
    for (std::size_t i = 0; i < full; i += 8) {
      std::uint64_t m = 0;
      // Goes from the highest byte down, so the first byte ends up lowest whatever the machine's
      // byte order: bytes 01 02 followed by six zeros give 0x0201.
      for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
      v3 ^= m;
      round();
      v0 ^= m;
    }
    // The last word carries the low byte of the length on top and the 0 to 7 leftover bytes below
    // it. For 13 bytes the top byte is 0x0d. The word is mixed in even when nothing is left over.
    std::uint64_t b = static_cast<std::uint64_t>(len & 0xff) << 56;
    for (std::size_t k = 0; k < len % 8; ++k) b |= static_cast<std::uint64_t>(p[full + k]) << (8 * k);
    v3 ^= b;
    round();
    v0 ^= b;
    // Marks the end of the input before the three finishing rounds, the 3 in SipHash-1-3.
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// ---------------------------------------------------------------------------
// Transliteration for slugs.

class SlugTransliterator {
 public:
  SlugTransliterator() {
    UErrorCode status = U_ZERO_ERROR;
    tr_.reset(icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    // If ICU cannot build the rules, tr_ stays null and ascii() returns nullopt; project_slug then
    // writes a separator for a non-ASCII character instead of failing.
    if (U_FAILURE(status)) tr_.reset();
  }
  // The ASCII form of one code point; nullopt when there is none.
  std::optional<std::string> ascii(UChar32 c) {
    if (!tr_) return std::nullopt;
    icu::UnicodeString s(c);
    {
      // One instance serves the whole process, so the lock lets one thread at a time use it. Only
      // the shared object needs it; `s` is local.
      std::lock_guard lock(mutex_);
      tr_->transliterate(s);
    }
    std::string out;
    s.toUTF8String(out);
    // Ideographs are syllables: keep them apart from what follows.
    UErrorCode status = U_ZERO_ERROR;
    // The script of the original character is asked for, because the converted text is Latin by
    // now. The added space turns into a hyphen in project_slug, so "北京" gives "bei-jing" and not
    // "beijing".
    UScriptCode script = uscript_getScript(c, &status);
    if (U_SUCCESS(status) &&
        (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_HANGUL))
      out += ' ';
    return out;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<icu::Transliterator> tr_;
};

// Built on first use and then shared; C++ makes the initialisation of a local static run once even
// when several threads arrive together.
SlugTransliterator& slug_transliterator() {
  static SlugTransliterator t;
  return t;
}

fs::path metadata_path(const ProjectStore& store, const std::string& id) {
  return store.registry() / id / "metadata.json";
}

// An id becomes a folder name under the registry, so this runs before the path is built. A
// malformed id gets the same answer as an unknown one.
void check_id(const std::string& id) {
  if (!is_valid_project_id(id)) throw ApiError::not_found("Project not found");
}

// Follows links. A broken link, or a path whose status cannot be read, counts as missing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// fs::canonical needs the path to exist, so a folder that was moved or deleted gives nullopt.
std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Compares whole components, so "/a/projects2" does not lie under "/a/projects" as a plain text
// prefix would have it. Equal paths give true, which is why is_managed_under tests for equality
// itself.
bool starts_with_components(const fs::path& path, const fs::path& base) {
  auto bi = base.begin(), pi = path.begin();
  for (; bi != base.end(); ++bi, ++pi) {
    // A trailing slash shows up as an empty last component of `base` and must not count as a
    // difference.
    if (bi->empty()) continue;
    if (pi == path.end() || *bi != *pi) return false;
  }
  return true;
}

// The last component of a path text, as the folder-name rule reads it:
// "." segments are skipped, a final ".." (or no component at all) gives none.
std::vector<std::string> path_segments(const std::string& text) {
  // "/data/./basin//" gives "data" and "basin". A ".." is kept as a segment so that
  // name_from_folder can recognise it.
  std::vector<std::string> segments;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty() && cur != ".") segments.push_back(cur);
    cur.clear();
  };
  for (char c : text) {
    if (c == '/')
      flush();
    else
      cur += c;
  }
  flush();
  return segments;
}

// Uses the last folder name, or its parent's when the last one says nothing about the project:
// "/data/Grand River/model" gives "Grand River". It goes up one step only, so "/x/model/input"
// gives "model". Without a usable last segment, as for "/", the name is "Project".
std::string name_from_folder(const std::string& path) {
  auto segments = path_segments(path);
  if (segments.empty() || segments.back() == "..") return "Project";
  std::string name = text::to_valid_utf8(segments.back());
  const std::string lower = text::lower_ascii(name);
  static const char* generic[] = {"src", "model", "models", "input", "inputs", "raven"};
  if (std::find(std::begin(generic), std::end(generic), lower) != std::end(generic)) {
    // With no parent to turn to, as in "/model", the generic name itself is used.
    if (segments.size() >= 2 && segments[segments.size() - 2] != "..")
      return text::to_valid_utf8(segments[segments.size() - 2]);
  }
  return name;
}

// A relative name that cannot leave the folder it is joined to: not
// absolute, no ".." component, no NUL or ':'.
bool is_relative_inside_name(const std::string& name) {
  if (name.find('\0') != std::string::npos || name.find(':') != std::string::npos) return false;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return false;
  std::string part;
  // Runs one step past the last character so that the final part is tested as well; otherwise the
  // ".." in "a/.." would slip through, as no separator follows it.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..") return false;
      part.clear();
    } else {
      part += name[i];
    }
  }
  return true;
}

// Stricter than is_relative_inside_name: separators are refused too, so the name can only mean an
// entry directly in the folder it is joined to.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Store.

ProjectStore::ProjectStore(fs::path root)
    : root_(std::move(root)), registry_(root_ / "registry"), projects_(root_ / "projects") {}

// Gives the lock of one record, with one mutex per id within this process. The table holds weak
// pointers and the returned lock owns the mutex, so an entry in use cannot expire during the
// clean-up. A std::mutex cannot be taken twice by one thread: code that holds this lock must not
// call change_project for the same id.
ProjectRecordLock ProjectStore::lock_record(const std::string& project_id) const {
  std::shared_ptr<std::mutex> mutex;
  {
    std::lock_guard guard(record_locks_->mutex);
    auto& table = record_locks_->by_id;
    // Entries of records nobody holds any more are dropped now and then, so
    // the table stays as small as the number of projects being changed.
    if (table.size() >= 64) std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = table[project_id];
    // Empty when the id is new or its last holder has gone; a new mutex is made then.
    mutex = slot.lock();
    if (!mutex) {
      mutex = std::make_shared<std::mutex>();
      slot = mutex;
    }
  }
  // Built after the table's guard is released, so waiting for one busy project does not hold up
  // the others.
  return ProjectRecordLock(std::move(mutex));
}

fs::path resolve_store_root() {
  if (const char* v = env::get(env::k_project_store_dir)) {
    std::string value(v);
    // A value that is not valid UTF-8 is passed over and the default folder is used.
    if (text::to_valid_utf8(value) == value) return fs::path(value);
  }
  fs::path base = platform::user_data_dir().value_or(fs::path("."));
  fs::path current = base / "quillmoor";
  fs::path legacy = base / "tarnlight";
  // The second folder is used only while the first does not exist; once both exist, `current`
  // wins.
  if (!path_exists(current) && path_exists(legacy)) return legacy;
  return current;
}

// Folders that cannot be made raise no error here. save_project makes its folders again and
// reports the failure then.
std::shared_ptr<ProjectStore> open_project_store(const fs::path& root) {
  auto store = std::make_shared<ProjectStore>(root);
  std::error_code ec;
  fs::create_directories(store->registry(), ec);
  fs::create_directories(store->projects(), ec);
  return store;
}

void clear_run_folders(const ProjectStore& store) {
  std::error_code ec;
  fs::directory_iterator it(store.root() / "runs", ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // Removes the folders directly under "runs". Links are not followed, so a link and the folder
    // it points to both stay.
    if (it->symlink_status(sec).type() == fs::file_type::directory) files::remove_tree(it->path());
  }
}

std::string run_folder_hash(std::string_view text) {
  std::string bytes(text);
  // The extra byte is part of what gets hashed; without it the same text would lead to a different
  // folder.
  bytes.push_back(static_cast<char>(0xFF));
  SipHash13 h;
  std::uint64_t v = h.hash(bytes);
  char buf[9];
  // Keeps the low 32 bits as eight hex digits, padded with zeros: 0x1234abcd00000a5f gives
  // "00000a5f". The buffer holds these eight and the closing NUL.
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v & 0xffffffffULL));
  return buf;
}

// The same two texts lead to the same path, so a run folder can be found again without storing
// where it is. Paths that share `first` share a parent folder.
fs::path run_folder_path(const ProjectStore& store, std::string_view first, std::string_view second) {
  return store.root() / "runs" / run_folder_hash(first) / run_folder_hash(second);
}

bool is_valid_project_id(std::string_view id) { return is_canonical_uuid_v4(id); }

// ---------------------------------------------------------------------------
// Record.

std::string default_project_status() { return "idle"; }
std::string default_model_type() { return "custom"; }

Json project_timestamp_value(Timestamp ts) { return Json(format_rfc3339(ts, ZoneStyle::Offset)); }

Json serialize_project(const Project& p) {
  Json o = Json::object();
  o["id"] = p.id;
  o["name"] = p.name;
  // An absent field is left out and not written as null; optional_string gives it back as absent
  // when the record is read.
  if (p.description) o["description"] = *p.description;
  o["model_type"] = p.model_type;
  o["created_at"] = project_timestamp_value(p.created_at);
  o["updated_at"] = project_timestamp_value(p.updated_at);
  o["status"] = p.status;
  if (p.workspace_path) o["workspace_path"] = *p.workspace_path;
  if (p.managed_workspace) o["managed_workspace"] = *p.managed_workspace;
  if (p.primary_rvi) o["primary_rvi"] = *p.primary_rvi;
  // An empty list is written as [], which stays distinct from a record without the field.
  if (p.open_warnings) {
    Json list = Json::array();
    for (const auto& w : *p.open_warnings) list.push_back(w);
    o["open_warnings"] = std::move(list);
  }
  return o;
}

// Tries RFC 3339 first, then a date and time without a zone, separated by a space or a "T". Times
// without a zone are counted as UTC. Outer white space is ignored.
std::optional<Timestamp> try_parse_timestamp(std::string_view text) {
  std::string_view s = text::trim_white_space(text);
  if (auto ts = parse_rfc3339(s)) return ts;
  // A point must be followed by at least one digit of fraction.
  if (!s.empty() && s.back() == '.') return std::nullopt;
  // date's %S reads an optional fraction, so one pattern serves both the
  // fractional and the whole-second forms.
  if (auto ts = parse_naive(s, "%Y-%m-%d %H:%M:%S")) return ts;
  if (auto ts = parse_naive(s, "%Y-%m-%dT%H:%M:%S")) return ts;
  return std::nullopt;
}

// The throwing form of try_parse_timestamp, for callers without a record reader; the error has no
// position in a larger text.
Timestamp parse_timestamp(std::string_view text) {
  if (auto ts = try_parse_timestamp(text)) return *ts;
  JsonError e("unrecognized datetime: " + std::string(text));
  e.syntax = false;
  throw e;
}

// `parsed` serves to place errors in the source text and may be null when there is no such text.
Project project_from_value(const Json& value, const json::Parsed* parsed) {
  json::RecordReader r(value, "Project", parsed);
  Project p;
  p.id = r.required_string("id");
  p.name = r.required_string("name");
  p.description = r.optional_string("description");
  p.model_type = r.required_string("model_type");
  bool present = false;
  p.created_at = read_timestamp_field(r, "created_at", parsed, present);
  p.updated_at = read_timestamp_field(r, "updated_at", parsed, present);
  // A record without a status is read as "idle" and not refused.
  p.status = r.string_or("status", default_project_status());
  p.workspace_path = r.optional_string("workspace_path");
  p.managed_workspace = r.optional_bool("managed_workspace");
  p.primary_rvi = r.optional_string("primary_rvi");
  p.open_warnings = r.optional_string_list("open_warnings");
  r.finish();
  return p;
}

Project project_from_json(std::string_view bytes) {
  json::Parsed parsed = json::parse_strict(bytes);
  return project_from_value(parsed.value, &parsed);
}

// A request carries these four fields; the id, the status and the times are set by
// create_managed_project.
ProjectCreate project_create_from_json(const json::Parsed& parsed) {
  json::RecordReader r(parsed.value, "ProjectCreate", &parsed);
  ProjectCreate c;
  c.name = r.required_string("name");
  c.description = r.optional_string("description");
  c.model_type = r.string_or("model_type", default_model_type());
  c.workspace_path = r.optional_string("workspace_path");
  r.finish();
  return c;
}

// ---------------------------------------------------------------------------
// Records on disk.

Project load_project(const ProjectStore& store, const std::string& project_id) {
  // Has to come before metadata_path, which joins the id to the registry path unchecked.
  check_id(project_id);
  fs::path path = metadata_path(store, project_id);
  if (!path_exists(path)) throw ApiError::not_found("Project not found");
  std::string text = read_file_or_io_error(path);
  require_utf8(text);
  try {
    return project_from_json(text);
  } catch (const JsonError& e) {
    // Turned into an ApiError so that callers catching only that type, such as list_projects, also
    // get past a damaged record.
    throw ApiError::json(e);
  }
}

// Writes the record to the registry and, for some workspaces, a second copy into the project
// folder. The function takes no lock: a caller changing an existing project should hold
// lock_record, as change_project does.
void save_project(const ProjectStore& store, const Project& project) {
  check_id(project.id);
  fs::path dir = store.registry() / project.id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ApiError::io(ec);
  Json record = serialize_project(project);
  const std::string record_text = json::dump_pretty(record);
  std::optional<fs::path> workspace_file;
  if (project.workspace_path) {
    fs::path ws(*project.workspace_path);
    fs::path file = ws / "tarnlight-project.json";
    // An existing folder gets the file when it is managed or already has one, so a user's own
    // folder without it is left untouched.
    if (files::is_directory(ws) && (project.managed_workspace == true || path_exists(file))) workspace_file = file;
  }
  const fs::path metadata = dir / "metadata.json";
  if (!workspace_file) {
    write_file_or_io_error(metadata, record_text);
    return;
  }
  Json doc = Json::object();
  doc["schema_version"] = 1;
  // The record is nested under "project", where open_folder_as_project looks for it.
  doc["project"] = std::move(record);
  const std::string workspace_text = json::dump_pretty(doc);
  // What metadata.json held, to put back when the workspace file fails.
  const bool had_record = path_exists(metadata);
  // Stays empty in two cases that had_record tells apart. If there was no record, the new one is
  // removed on failure; if there was one that could not be read, the new one is left in place,
  // since there is nothing to put back.
  std::optional<std::string> previous = had_record ? files::try_read_file(metadata) : std::nullopt;
  write_file_or_io_error(metadata, record_text);
  try {
    write_file_or_io_error(*workspace_file, workspace_text);
  } catch (const ApiError&) {
    try {
      if (previous)
        files::write_file_atomically(metadata, *previous);
      else if (!had_record)
        fs::remove(metadata, ec);
    } catch (const std::exception& e) {
      log::get("quillmoor_lib::services::project_store")
          ->warn("could not restore the record of project {}: {}", project.id, e.what());
    }
    // The caller gets the error of the workspace file, even when putting the record back failed
    // too and was logged.
    throw;
  }
}

// Reads the record under its lock, lets `change` edit it and saves it when `change` returns true,
// so two changes cannot overwrite each other. The callback runs with the lock held and must not
// change the same project through this function. The record is returned whether or not it was
// saved; an exception from the callback leaves the disk as it was.
Project change_project(const ProjectStore& store, const std::string& project_id,
                       const std::function<bool(Project&)>& change) {
  check_id(project_id);
  auto lock = store.lock_record(project_id);
  Project p = load_project(store, project_id);
  if (change(p)) save_project(store, p);
  return p;
}

std::vector<Project> list_projects(const ProjectStore& store) {
  std::vector<Project> out;
  // A store without a registry folder has no projects; that is not an error.
  if (!path_exists(store.registry())) return out;
  std::error_code ec;
  fs::directory_iterator it(store.registry(), ec), end;
  if (ec) throw ApiError::io(ec);
  auto logger = log::get("quillmoor_lib::services::project_store");
  for (; it != end; it.increment(ec)) {
    if (ec) {
      // An entry that cannot be read is skipped, not the whole list.
      logger->warn("skip project {}: {}", "?", ec.message());
      break;
    }
    std::error_code sec;
    // Plain files and links in the registry are not taken for records.
    if (it->symlink_status(sec).type() != fs::file_type::directory) continue;
    std::string name = text::to_valid_utf8(it->path().filename().string());
    try {
      out.push_back(load_project(store, name));
    } catch (const ApiError& e) {
      logger->warn("skip project {}: {}", name, e.text());
    }
  }
  // The latest change comes first. find_project_by_workspace returns the first match, so for lists
  // from here this order also decides which of two records for one folder is found.
  std::stable_sort(out.begin(), out.end(),
                   [](const Project& a, const Project& b) { return a.updated_at > b.updated_at; });
  return out;
}

namespace {
bool is_managed_under(const std::optional<fs::path>& projects, const Project& project);
}  // namespace

std::vector<ProjectListEntry> project_list(const ProjectStore& store, const std::vector<Project>& projects) {
  std::vector<ProjectListEntry> list;
  list.reserve(projects.size());
  // Resolved once for the whole list instead of once per project.
  const auto canonical_projects = canonical_of(store.projects());
  for (const auto& p : projects) list.push_back({p, is_managed_under(canonical_projects, p)});
  return list;
}

// `folder` should already be canonical, as the caller in open_folder_as_project tries to make it.
// A recorded workspace that no longer exists cannot be resolved and is compared as written.
std::optional<Project> find_project_by_workspace(const std::vector<Project>& projects, const fs::path& folder) {
  for (const auto& p : projects) {
    if (!p.workspace_path) continue;
    fs::path ws(*p.workspace_path);
    fs::path cmp = canonical_of(ws).value_or(ws);
    if (cmp == folder) return p;
  }
  return std::nullopt;
}

// Gives lower-case ASCII letters and digits with single hyphens between them: "Grand  River
// (2020)" gives "grand-river-2020". The result is empty when the name has nothing to keep, as with
// "!!!".
std::string project_slug(std::string_view name) {
  std::string out;
  // Together with separator() this prevents a leading hyphen and merges runs of other characters
  // into one.
  bool last_hyphen = true;  // as if a hyphen had just been written
  auto separator = [&] {
    if (!last_hyphen) {
      out += '-';
      last_hyphen = true;
    }
  };
  auto ascii_char = [&](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      last_hyphen = false;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      last_hyphen = false;
    } else {
      separator();
    }
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  int32_t i = 0, n = static_cast<int32_t>(name.size());
  while (i < n) {
    UChar32 c;
    // Moves `i` past one character and sets `c` negative for malformed UTF-8, so bad bytes end up
    // as a separator.
    U8_NEXT(bytes, i, n, c);
    if (c < 0) {
      separator();
    } else if (c < 0x80) {
      ascii_char(static_cast<char>(c));
    } else if (auto t = slug_transliterator().ascii(c)) {
      // One character may become several: "ß" gives "ss". What is still not ASCII after the
      // conversion counts as a separator.
      for (char tc : *t) {
        if (static_cast<unsigned char>(tc) < 0x80)
          ascii_char(tc);
        else
          separator();
      }
    } else {
      separator();
    }
  }
  // One removal is enough, as two hyphens are never written in a row.
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

namespace {

// The longest folder name most file systems take, in bytes.
constexpr std::size_t k_max_folder_name = 255;
// A project's name is kept whole in its record; this cap only refuses text
// no one types as a name (a pasted file, say).
constexpr std::size_t k_max_project_name_bytes = 1000;

// Counts bytes, so a name in a non-Latin script reaches the limit with fewer characters. Exactly
// 1000 bytes still pass.
void require_reasonable_project_name(const std::string& name) {
  if (name.size() > k_max_project_name_bytes)
    throw ApiError::bad_request("Project name is too long: " + std::to_string(name.size()) +
                                " bytes, more than the limit of " + std::to_string(k_max_project_name_bytes) +
                                ". Choose a shorter name.");
}

// The folder made for a project: the name's slug and the short id. A long
// name (or a CJK one, whose transliteration is several letters a character)
// has its slug cut so the folder name fits the file system, at a word break
// when there is one near the cut.
std::string managed_folder_name(const std::string& name, const std::string& short_id) {
  std::string slug = project_slug(name);
  // One byte is for the hyphen before the id. With the 8-character id used here the slug gets 255
  // - 1 - 8 = 246 bytes.
  const std::size_t room = k_max_folder_name - 1 - short_id.size();
  if (slug.size() > room) {
    // slug[room] is the first character to be cut off. If it is a hyphen, the cut falls at the end
    // of a word and nothing more has to go.
    const bool at_break = slug[room] == '-';
    slug.resize(room);
    if (!at_break) {
      const std::size_t hyphen = slug.rfind('-');
      // Drops the broken last word, but only if at least half of the room stays in use: with 246
      // the hyphen must be at position 123 or later. Otherwise one very long word would cost most
      // of the name, so it is cut in the middle instead.
      if (hyphen != std::string::npos && hyphen >= room / 2) slug.resize(hyphen);
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  return slug + "-" + short_id;
}

}  // namespace

// Makes the project folder first and the record last, and undoes its own work when a step fails.
// No lock is needed, because the id is new and no one else knows it yet.
Project create_managed_project(const ProjectStore& store, const ProjectCreate& request) {
  require_reasonable_project_name(request.name);
  std::string id = new_uuid_v4();
  // The first 8 characters of the id keep two projects of the same name in separate folders.
  const std::string folder_name = managed_folder_name(request.name, id.substr(0, 8));
  fs::path folder;
  if (request.workspace_path) {
    const std::string& chosen_text = *request.workspace_path;
    fs::path chosen(chosen_text);
    if (!chosen_text.empty() && !chosen.is_absolute())
      throw ApiError::bad_request("Chosen folder must be an absolute path: " + chosen_text);
    if (chosen_text.empty() || !files::is_directory(chosen))
      throw ApiError::bad_request("Chosen folder is not a directory or does not exist");
    folder = chosen / folder_name;
  } else {
    folder = store.projects() / folder_name;
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  // The path goes into the record, so it is made absolute; a relative one would point elsewhere
  // when the program is started from another folder.
  if (!ec) folder = absolute.lexically_normal();
  // Has to be read before the loop makes anything. The clean-up removes the folder only if this
  // call created it, so files that were there before are kept.
  const bool existed = path_exists(folder);
  // model_dir_for_workspace and project_output_dir look for "input" and "output" by these names.
  for (const char* sub : {"input", "output", "data"}) {
    fs::create_directories(folder / sub, ec);
    // The rest of the loop body is the failure path.
    if (!ec) continue;
    if (!existed) files::remove_tree(folder);
    // A chosen folder where nothing can be made is the client's mistake.
    if (request.workspace_path)
      throw ApiError::bad_request("Cannot create the project folder in " + *request.workspace_path + ": " +
                                  ec.message());
    throw ApiError::io(ec);
  }
  Project p;
  p.id = id;
  p.name = request.name;
  p.description = request.description;
  p.model_type = request.model_type;
  p.status = default_project_status();
  p.workspace_path = path_text(folder);
  // Read once so that both times of a new record are equal.
  Timestamp t = now();
  p.created_at = t;
  p.updated_at = t;
  p.managed_workspace = true;
  try {
    save_project(store, p);
  } catch (...) {
    // A record that could not be written (a full disk, say) leaves no
    // folders behind that the register would meet as a broken project.
    files::remove_tree(store.registry() / id);
    if (!existed) files::remove_tree(folder);
    throw;
  }
  return p;
}

// The description is replaced as well: a request without one clears it. The request's
// workspace_path is not used, so an update does not move the project.
Project update_project(const ProjectStore& store, const std::string& project_id, const ProjectCreate& request) {
  require_reasonable_project_name(request.name);
  return change_project(store, project_id, [&](Project& p) {
    p.name = request.name;
    p.model_type = request.model_type;
    p.description = request.description;
    p.updated_at = now();
    return true;
  });
}

// Returns true when the project's files were removed along with the record. The lock is held
// throughout, so a change_project running at the same time cannot write the record back in
// between.
bool delete_project(const ProjectStore& store, const std::string& project_id, bool delete_files) {
  check_id(project_id);
  auto lock = store.lock_record(project_id);
  Project p = load_project(store, project_id);
  // A folder that is_managed_workspace does not accept stays on disk even when delete_files is
  // true.
  bool files = delete_files && is_managed_workspace(store, p);
  fs::path record_dir = store.registry() / project_id;
  // A disk that refuses the removal (full, read-only, or not the user's) is
  // the user's to mend: a conflict that says what to do.
  auto remove = [](const fs::path& folder) {
    std::error_code ec;
    // remove_tree can fail without setting `ec`; the plain message below covers that case.
    if (files::remove_tree(folder, ec)) return;
    if (ec) throw ApiError::io(ec, "The project was not removed", path_text(folder));
    throw ApiError::io("Could not remove the folder " + path_text(folder));
  };
  // The record goes first: if it cannot be removed, the error is thrown before a project file is
  // touched.
  remove(record_dir);
  if (files && p.workspace_path) {
    remove(fs::path(*p.workspace_path));
    return true;
  }
  return false;
}

Project set_project_status(const ProjectStore& store, const std::string& project_id, const std::string& status) {
  return change_project(store, project_id, [&](Project& p) {
    p.status = status;
    p.updated_at = now();
    return true;
  });
}

Project set_primary_rvi(const ProjectStore& store, const std::string& project_id, const std::string& primary_rvi) {
  // The name is checked inside the callback, after the record is loaded, so an unknown project is
  // reported as not found even when the name is bad too. Whether the file exists is not checked.
  return change_project(store, project_id, [&](Project& p) {
    // The name is later joined to the model folder: it must stay inside it.
    if (!is_relative_inside_name(primary_rvi)) throw ApiError::bad_request("Invalid filename");
    p.primary_rvi = primary_rvi;
    p.updated_at = now();
    return true;
  });
}

namespace {
// The flag alone is not enough, since open_folder_as_project takes it from a file in the folder;
// the real location has to lie below the projects folder too. Links are resolved first, so a link
// that leads elsewhere does not pass. The projects folder itself is excluded, because
// delete_project would otherwise remove the other projects with it.
bool is_managed_under(const std::optional<fs::path>& projects, const Project& project) {
  if (project.managed_workspace != true || !project.workspace_path || !projects) return false;
  auto ws = canonical_of(fs::path(*project.workspace_path));
  if (!ws || *ws == *projects) return false;
  return starts_with_components(*ws, *projects);
}
}  // namespace

bool is_managed_workspace(const ProjectStore& store, const Project& project) {
  // Settles the plain cases before the projects folder has to be resolved on disk.
  if (project.managed_workspace != true || !project.workspace_path) return false;
  return is_managed_under(canonical_of(store.projects()), project);
}

// Loads the record just to make sure that the project exists, and returns the path without
// creating anything.
fs::path project_data_path(const ProjectStore& store, const std::string& project_id) {
  load_project(store, project_id);
  return store.registry() / project_id;
}

namespace {
// A folder that already exists is not an error for create_directories.
fs::path made_data_dir(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ApiError::io(ec);
  return dir;
}
}  // namespace

fs::path project_data_dir(const ProjectStore& store, const std::string& project_id) {
  return made_data_dir(project_data_path(store, project_id));
}

// For callers that already hold the record: checks the id but does not read the record from disk
// again.
fs::path project_data_dir(const ProjectStore& store, const Project& project) {
  check_id(project.id);
  return made_data_dir(store.registry() / project.id);
}

// ---------------------------------------------------------------------------
// Opening a folder as a project.

namespace {

// True when `id` is the record of another folder that still exists, as when
// a project folder was copied together with its workspace file.
bool registered_to_other_folder(const ProjectStore& store, const std::string& id, const fs::path& folder) {
  Project other;
  try {
    other = load_project(store, id);
  } catch (const ApiError&) {
    // With no readable record under this id, nothing stands in the way of using it for the folder
    // being opened.
    return false;
  }
  if (!other.workspace_path) return false;
  fs::path theirs(*other.workspace_path);
  if (!files::is_directory(theirs)) return false;  // moved away: the record follows the folder
  auto a = canonical_of(theirs);
  auto b = canonical_of(folder);
  // Resolved paths are compared so that a link to the same folder does not look like a copy.
  if (a && b) return *a != *b;
  // If either path cannot be resolved, the texts are compared after "." and ".." are worked out.
  return theirs.lexically_normal() != folder.lexically_normal();
}

}  // namespace

// Registers an existing folder. The project's details come from its workspace file, or else from a
// registered record with the same folder, or else from defaults. Then the id is locked and checked
// again, the primary .rvi is chosen, and the record is saved. A folder without an .rvi file is
// refused before anything is written.
Project open_folder_as_project(const ProjectStore& store, const std::string& path) {
  fs::path folder(path);
  if (!path.empty() && !folder.is_absolute()) throw ApiError::bad_request("Path must be an absolute path: " + path);
  if (path.empty() || !files::is_directory(folder)) throw ApiError::bad_request("Path is not a directory");

  Project p;
  // These are defaults for a new project; what is found in the workspace file or in a registered
  // record replaces them below.
  p.id = new_uuid_v4();
  p.model_type = default_model_type();
  p.created_at = now();
  p.status = default_project_status();
  p.name = name_from_folder(path);
  // A proposed primary .rvi; it is used only after it has been found on disk.
  std::optional<std::string> candidate;
  bool managed = false;
  bool id_from_file = false;
  // Set only when there is no workspace file, so it and id_from_file are not both in force.
  std::optional<std::string> matched_id;

  fs::path ws_file = folder / "tarnlight-project.json";
  bool has_ws_file = path_exists(ws_file);
  if (has_ws_file) {
    if (auto text = files::try_read_file(ws_file)) {
      try {
        Json doc = json::parse(*text);
        if (doc.is_object() && doc.contains("project") && doc["project"].is_object()) {
          const Json& o = doc["project"];
          // A value of the wrong type is treated as missing, so one bad field does not discard the
          // others.
          auto str = [&](const char* key) -> std::optional<std::string> {
            auto it = o.find(key);
            if (it != o.end() && it->is_string()) return it->get<std::string>();
            return std::nullopt;
          };
          // The id will name a folder in the registry, so one that is not valid is ignored and the
          // new id stays; the file's other fields are still used.
          if (auto v = str("id"); v && is_valid_project_id(*v)) {
            p.id = *v;
            id_from_file = true;
          }
          if (auto v = str("name")) p.name = *v;
          if (auto v = str("description")) p.description = *v;
          if (auto v = str("model_type")) p.model_type = *v;
          if (auto it = o.find("managed_workspace"); it != o.end() && it->is_boolean()) managed = it->get<bool>();
          if (auto v = str("primary_rvi")) candidate = *v;
          if (auto v = str("created_at"))
            if (auto ts = parse_rfc3339(*v)) p.created_at = *ts;
        }
      } catch (const JsonError&) {
        // A damaged workspace file is ignored; the folder becomes a new project.
      }
    }
  } else {
    // find_project_by_workspace compares resolved paths, so the folder is resolved in the same
    // way.
    fs::path wanted = canonical_of(folder).value_or(folder);
    std::vector<Project> all;
    try {
      all = list_projects(store);
    } catch (const ApiError&) {
      // An unreadable register matches no project: the folder is treated as new.
    }
    if (auto m = find_project_by_workspace(all, wanted)) matched_id = m->id;
  }

  if (matched_id) p.id = *matched_id;
  // Taken before the checks below, so the record cannot change between them and the save. Where a
  // new id is chosen further down, no other caller knows it yet.
  auto lock = store.lock_record(p.id);
  if (id_from_file && registered_to_other_folder(store, p.id, folder)) {
    // A copy of a registered folder: the original keeps its record.
    p.id = new_uuid_v4();
    p.created_at = now();
  }
  // The list was read without a lock, so its copy may be out of date by now.
  if (matched_id) {
    // The registered record, read again under its lock.
    try {
      Project m = load_project(store, p.id);
      p.name = m.name;
      p.description = m.description;
      p.model_type = m.model_type;
      p.status = m.status;
      candidate = m.primary_rvi;
      p.created_at = m.created_at;
    } catch (const ApiError&) {
      p.id = new_uuid_v4();  // removed meanwhile: the folder becomes a new project
    }
  }

  fs::path model_dir = model_dir_for_workspace(folder, managed);
  // The name comes from a file or an older record, so it has to be a plain name of a file that
  // exists in the model folder. Otherwise default_rvi_file picks one.
  if (candidate && is_plain_file_name(*candidate)) {
    std::error_code ec;
    if (fs::is_regular_file(model_dir / *candidate, ec)) p.primary_rvi = candidate;
  }
  if (!p.primary_rvi) p.primary_rvi = default_rvi_file(model_dir);

  if (keep_rvi_names(list_model_input_files(model_dir)).empty())
    throw ApiError::bad_request("No Raven model (.rvi file) found in " + path_text(model_dir) +
                                ". Choose the folder that contains your .rvi file.");

  p.updated_at = now();
  // Stored as the caller gave it; links are resolved later, when folders are compared.
  p.workspace_path = path;
  p.managed_workspace = managed;
  p.open_warnings.reset();
  save_project(store, p);
  return p;
}

}  // namespace qm::project_store
