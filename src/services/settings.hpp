// settings.json with the user's preferences, finding and probing the Raven
// and Ostrich executables, and the checks, tests and status shown for them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace qm {

// ---------------------------------------------------------------------------
// Typed answers (their JSON is written by services/settings_encoding.cpp).
// The preferences and the settings document are the user's open blobs: they
// stay JSON inside these values.

// {"success": true, "preferences"}
struct SettingsImportResult {
  Json preferences;
};
// The whole settings document, as stored.
struct SettingsExport {
  Json document;
};
// {"preferences": <defaults>}
struct DefaultSettingsView {
  Json preferences;
};

// The outcome of testing a path as an executable.
struct ExecutableTest {
  bool success = false;
  std::string message;
  // Whether the answer carries a version (only a program that answered as
  // Raven); the version itself may still be unknown.
  bool reports_version = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
};

// Where to get an executable.
struct ExecutableHelp {
  std::string url;
  std::vector<std::string> instructions;
  std::string platform;
  std::string expected_location;
};

// Whether an executable can be used, with its path and version. Only an
// available one carries a version (possibly unknown); one that is not has
// the help to get it.
struct ExecutableDetails {
  bool available = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::string message;
  std::optional<ExecutableHelp> download_info;
  // Added by the settings view: the path in use, and whether it was found
  // rather than saved.
  std::optional<std::string> configured_path;
  std::optional<bool> detected;
};

// The health of the executables: Raven is the one that is critical.
struct ExecutablesHealth {
  bool raven_ok = false;
  std::string timestamp;  // RFC 3339, with its offset
};

// GET /api/settings.
struct SettingsView {
  ExecutableDetails raven, ostrich;
  ExecutablesHealth system;
  Json preferences;  // the user's preferences as stored
};

// The whole settings document (untyped) behind a reader/writer lock, and the
// file it is mirrored in.
class SettingsStore {
 public:
  SettingsStore(std::filesystem::path path, Json document, bool file_unreadable = false);
  const std::filesystem::path& path() const { return path_; }
  // A copy of the document.
  Json snapshot() const;

  // Runs `f(const Json&)` under the shared lock.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mu_);
    return f(static_cast<const Json&>(doc_));
  }
  // Applies `f(Json&)` to a copy of the document, writes that copy to the
  // file and only then makes it the document, so that a write that fails
  // (ApiError: Io, Json) leaves the settings as they were, in memory as on
  // disk. Changes are applied and written one at a time.
  template <class F>
  void change(F&& f) {
    std::lock_guard save_lock(save_mu_);
    Json next = snapshot();
    f(next);
    commit(std::move(next));
  }
  std::shared_mutex& mutex() const { return mu_; }

 private:
  // Writes `next` to the file, then makes it the document (save_mu_ held).
  void commit(Json next);
  std::filesystem::path path_;
  mutable std::shared_mutex mu_;
  Json doc_;
  // Orders saves so the file always ends with the newest document.
  std::mutex save_mu_;
  // settings.json existed at load but could not be read or was not an
  // object: it is moved aside before the first save writes over it.
  bool file_unreadable_ = false;
};

// ---------------------------------------------------------------------------
// Defaults

// A new default preferences object.
Json default_preferences();
// {"raven": {"executable_path": null}, "ostrich": {...}, "preferences": ...}
Json default_settings_document();

// ---------------------------------------------------------------------------
// The store

// TARNLIGHT_SETTINGS_FILE when set, else <root>/settings.json. Never fails.
std::shared_ptr<SettingsStore> load_settings_store(const std::filesystem::path& store_root);
// Every change below goes through SettingsStore::change: when the file
// cannot be written, the error is thrown and nothing changes.
// The "preferences" member, or the defaults when there is none.
Json current_preferences(const SettingsStore& store);
// The text at `pointer` when it is a non-empty string.
std::optional<std::string> configured_executable_path(const SettingsStore& store, const std::string& pointer);
// The setters, the preference update and the import throw ApiError.
void set_raven_executable_path(SettingsStore& store, const std::optional<std::string>& path);
void set_ostrich_executable_path(SettingsStore& store, const std::optional<std::string>& path);
// Refuses (400) a patch that is not an object.
void update_preferences(SettingsStore& store, const Json& patch);
// Refuses (400, nothing changed) a document of the wrong shape; answers
// with the preferences after the import.
SettingsImportResult import_settings(SettingsStore& store, const Json& patch);
SettingsExport export_settings(const SettingsStore& store);
DefaultSettingsView default_settings_view();
void merge_json(Json& target, const Json& patch);
bool remove_obsolete_settings(Json& document);

// ---------------------------------------------------------------------------
// Finding the executables

// The Raven executable that would be used now, or nullopt: the settings, then
// RAVEN_EXECUTABLE, then RAVEN_EXECUTABLE_PATH, then a search. Unchecked.
std::optional<std::filesystem::path> resolve_raven_executable(const SettingsStore& settings);
// The Ostrich executable: the settings, then OSTRICH_EXECUTABLE (not empty),
// then the Ostrich search starting beside Raven.
std::optional<std::filesystem::path> resolve_ostrich_executable(const SettingsStore& settings);
// The same for a calibration about to start Ostrich: an Ostrich the search
// found under the home folder is refused (ApiError::bad_request saying where
// it was found) until its path is saved in Settings.
std::optional<std::filesystem::path> resolve_ostrich_for_run(const SettingsStore& settings);

// ---------------------------------------------------------------------------
// The Raven version probe

struct ProbeOutcome {
  enum class Kind { IsRaven, NotRaven, Failed };
  Kind kind = Kind::Failed;
  std::optional<std::string> version;  // IsRaven
  std::string message;                 // Failed
  static ProbeOutcome is_raven(std::optional<std::string> v) { return {Kind::IsRaven, std::move(v), {}}; }
  static ProbeOutcome not_raven() { return {Kind::NotRaven, std::nullopt, {}}; }
  static ProbeOutcome failed(std::string m) { return {Kind::Failed, std::nullopt, std::move(m)}; }
};

// Runs the file with "-v", then "--version" when that printed nothing, each
// for at most 5 s, and judges the output. Cached for the process life by
// path, size and last-write time. A known outcome is answered at once, never
// behind a running probe; probes of different paths run side by side, and a
// caller asking for a path being probed waits for that probe's outcome.
ProbeOutcome probe_raven_version(const std::string& path);
// The same, except that while another caller probes this path it answers
// nullopt at once instead of waiting (for views that must not wait).
std::optional<ProbeOutcome> probe_raven_version_unless_running(const std::string& path);
// The judgement of one output text.
ProbeOutcome recognise_raven_output(std::string_view output);
std::optional<std::string> extract_raven_version(std::string_view output);
// The version known for the path, else a probe (after the file check).
std::optional<std::string> cached_raven_version(const std::string& path);
// The version the probe recorded for exactly this path text, without running
// anything.
std::optional<std::string> recorded_raven_version(const std::string& path);
// Probes the resolved Raven executable so the first run finds it cached.
void prewarm_raven_version(const SettingsStore& settings);
// How many probes have started a program (tests check the cache with it).
std::size_t probe_runs_started();

// ---------------------------------------------------------------------------
// Checks, tests and status

inline constexpr const char* k_not_raven_message =
    "This program ran but doesn't look like Raven; choose the Raven executable (Raven.exe on Windows)";

// What a run start applies: none, or the problem.
std::optional<std::string> validate_raven_executable(const std::string& path);
ExecutableTest test_raven_executable(const std::string& path, std::string_view tool);
ExecutableDetails executable_details(const std::optional<std::string>& path, std::string_view tool);
// The health now.
ExecutablesHealth executables_health(bool raven_ok);
ExecutableHelp executable_help(std::string_view tool);

// GET /api/settings: Raven, Ostrich, their health and the preferences.
SettingsView settings_view(const SettingsStore& store);
// GET /api/settings/system.
ExecutablesHealth system_info(const SettingsStore& store);

}  // namespace qm
