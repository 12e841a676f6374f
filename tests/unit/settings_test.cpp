// The settings store, executable resolution, the Raven probe and the
// executable checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "error.hpp"
#include "platform/process.hpp"
#include "services/ostrich.hpp"
#include "services/settings.hpp"
#include "services/settings_encoding.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

using test::EnvGuard;

fs::path write_script(const fs::path& path, const std::string& body) {
  test::write_text(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Clears the variable before loading so that the store uses settings.json inside dir, whatever the
// caller's environment says. Tests that need another file set the variable themselves and call
// load_settings_store directly, because this helper would discard their value.
std::shared_ptr<SettingsStore> fresh_store(const test::TempDir& dir) {
  EnvGuard env;
  env.set("TARNLIGHT_SETTINGS_FILE", std::nullopt);
  return load_settings_store(dir.path());
}

// Returns the names in iteration order, so a comparison with a vector checks the order of the keys
// as well as their presence.
std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// ---------------------------------------------------------------------------
// Defaults and loading

TEST(SettingsDefaults, DocumentShapeAndNumberKinds) {
  Json d = default_settings_document();
  EXPECT_EQ(keys(d), (std::vector<std::string>{"raven", "ostrich", "preferences"}));
  const Json& p = d["preferences"];
  EXPECT_EQ(keys(p), (std::vector<std::string>{"theme", "default_model_type", "simulation", "visualization",
                                               "data_formats", "editor", "notifications"}));
  // Sums the entries of the five nested sections without naming them. Adding or removing a default
  // inside one of these sections changes the total, so the 30 below has to move with it.
  std::size_t inner = 0;
  for (auto s : {"simulation", "visualization", "data_formats", "editor", "notifications"}) inner += p[s].size();
  EXPECT_EQ(inner, 30u);
  // The number's kind is checked apart from its text, since a signed 1 would dump as the same
  // character and pass the comparison below.
  EXPECT_TRUE(p["simulation"]["max_parallel_runs"].is_number_unsigned());
  EXPECT_EQ(json::dump(p["simulation"]),
            R"({"auto_open_results":false,"max_parallel_runs":1,"run_time_limit_minutes":0,"calendar":"gregorian"})");
  EXPECT_EQ(json::dump(p["editor"]["syntax_colors"]), "{}");
  Json copy = default_settings_document();
  // False means that nothing was removed: the defaults must not contain a key that the cleanup
  // regards as obsolete.
  EXPECT_FALSE(remove_obsolete_settings(copy));
  // Each call builds a new object.
  Json a = default_preferences();
  a["theme"] = "dark";
  EXPECT_EQ(default_preferences()["theme"], "system");
}

TEST(SettingsStoreLoad, MissingFileIsCreatedWithTheDefaults) {
  test::TempDir dir;
  EnvGuard env;
  // Neither nested nor folder exists yet, so loading has to create both parents before it can
  // write the file.
  auto target = dir / "nested" / "folder" / "settings.json";
  env.set("TARNLIGHT_SETTINGS_FILE", target.string());
  auto store = load_settings_store(dir.path());
  EXPECT_EQ(store->path(), target);
  // The raw text is compared here, so indentation and key order count too, not just the values.
  EXPECT_EQ(test::read_text(target), json::dump_pretty(default_settings_document()));
  EXPECT_EQ(store->snapshot(), default_settings_document());
}

TEST(SettingsStoreLoad, UnreadableFileIsKeptUntilTheFirstSaveThenMovedAside) {
  test::TempDir dir;
  test::write_text(dir / "settings.json", "{not json");
  // Loading text that doesn't parse must not throw. The store starts from the defaults, and the
  // bad file stays as it was, so a user can still repair it by hand before anything is saved.
  auto store = fresh_store(dir);
  EXPECT_EQ(current_preferences(*store), default_preferences());
  EXPECT_EQ(test::read_text(dir / "settings.json"), "{not json");

  // This is the first save, the moment at which the unparsable file has to give up its place. The
  // new settings.json must parse, and the old text must survive under another name.
  set_raven_executable_path(*store, std::string("/opt/raven/Raven"));
  Json written = json::parse(test::read_text(dir / "settings.json"));
  EXPECT_EQ(written["raven"]["executable_path"], "/opt/raven/Raven");
  int aside = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    auto name = e.path().filename().string();
    // A match at position 0 means the name starts with the prefix. What follows the prefix isn't
    // checked, so the test doesn't depend on how the suffix is formed.
    if (name.rfind("settings.json.invalid-", 0) == 0) {
      ++aside;
      EXPECT_EQ(test::read_text(e.path()), "{not json");
    }
  }
  // Exactly one copy is expected: zero would mean that the user's text was lost, two that a single
  // save moved something aside twice.
  EXPECT_EQ(aside, 1);
}

TEST(SettingsStoreLoad, ObsoleteKeysAreRemovedAndTheFileRewritten) {
  test::TempDir dir;
  test::write_text(dir / "settings.json", R"({"raven":{"executable_path":"/x"},"preferences":{
    "editor":{"auto_save":true,"font_size":14,"tab_size":4,"word_wrap":true},
    "notifications":{"run_complete":true,"enabled":false,"sound":true}},"extra":1})");
  auto store = fresh_store(dir);
  Json d = store->snapshot();
  // The section's last key moves into the removed key's place.
  EXPECT_EQ(keys(d["preferences"]["editor"]), (std::vector<std::string>{"word_wrap", "font_size", "tab_size"}));
  EXPECT_EQ(keys(d["preferences"]["notifications"]), (std::vector<std::string>{"sound", "enabled"}));
  // Cleanup removes known obsolete keys and nothing else, so a top-level key that the store
  // doesn't know survives.
  EXPECT_EQ(d["extra"], 1);
  // No setter has run in this test, so a file that matches the cleaned snapshot shows that loading
  // itself wrote the result back.
  EXPECT_EQ(json::parse(test::read_text(dir / "settings.json")), d);
}

// ---------------------------------------------------------------------------
// Changes

TEST(SettingsMerge, PatchRules) {
  // An object patch merges key by key at every depth, and anything else replaces the target. In
  // the first case y becomes 3 while x stays 1. Arrays are replaced whole, so [1,2] patched with
  // [3] gives [3]. A null is stored as a value and doesn't delete the key, unlike in JSON Merge
  // Patch. A target that isn't an object, such as 5, gives way to the patch's object.
  struct Case {
    const char* target;
    const char* patch;
    const char* expected;
  } cases[] = {
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":3}})", R"({"a":{"x":1,"y":3}})"},
      {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":5})"},
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"a":1})", R"({"b":{"c":true}})", R"({"a":1,"b":{"c":true}})"},
      {R"(5)", R"({"a":1})", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    Json t = json::parse(c.target);
    merge_json(t, json::parse(c.patch));
    EXPECT_EQ(json::dump(t), c.expected) << c.target << " + " << c.patch;
  }
}

TEST(SettingsStoreChanges, PreferenceUpdatesMergeAndSave) {
  test::TempDir dir;
  auto store = fresh_store(dir);
  // One patch covers two rules: a nested change must leave its sibling calendar alone, and a null
  // theme must be kept as a null instead of removing the key or restoring the default.
  update_preferences(*store, json::parse(R"({"simulation":{"max_parallel_runs":4},"theme":null})"));
  Json p = current_preferences(*store);
  EXPECT_EQ(p["simulation"]["max_parallel_runs"], 4);
  EXPECT_EQ(p["simulation"]["calendar"], "gregorian");
  EXPECT_TRUE(p.contains("theme") && p["theme"].is_null());
  EXPECT_EQ(json::parse(test::read_text(dir / "settings.json"))["preferences"], p);
  // A patch that is not an object would replace every preference: refused.
  try {
    update_preferences(*store, Json(5));
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 400);
  }
  EXPECT_EQ(current_preferences(*store), p);
}

TEST(SettingsStoreChanges, ExecutablePathSetters) {
  test::TempDir dir;
  auto store = fresh_store(dir);
  // The two setters treat blank text differently. Three spaces become null for Ostrich, while
  // Raven keeps them as they are and reads them back as a configured path. An empty Raven path, in
  // contrast, reads back as no path at all.
  set_ostrich_executable_path(*store, std::string("   "));
  EXPECT_TRUE(store->snapshot()["ostrich"]["executable_path"].is_null());
  set_raven_executable_path(*store, std::string("   "));
  EXPECT_EQ(store->snapshot()["raven"]["executable_path"], "   ");
  EXPECT_EQ(configured_executable_path(*store, "/raven/executable_path"), "   ");
  set_raven_executable_path(*store, std::string(""));
  EXPECT_EQ(configured_executable_path(*store, "/raven/executable_path"), std::nullopt);
  set_raven_executable_path(*store, std::nullopt);
  EXPECT_TRUE(store->snapshot()["raven"]["executable_path"].is_null());
}

TEST(SettingsStoreChanges, ImportMergesAndKeepsUnknownKeys) {
  test::TempDir dir;
  auto store = fresh_store(dir);
  // Set beforehand because the import below has no "ostrich" section: a section that is absent
  // must leave the stored value alone.
  set_ostrich_executable_path(*store, std::string("/o/Ostrich"));
  Json result = settings_import_json(import_settings(*store, json::parse(R"({"raven":{"executable_path":"/r/Raven"},
      "preferences":{"editor":{"auto_save":true,"font_size":16},"custom":{"k":1}},"appearance":{"x":1}})")));
  EXPECT_EQ(keys(result), (std::vector<std::string>{"success", "preferences"}));
  EXPECT_EQ(result["success"], true);
  Json d = export_settings(*store).document;
  EXPECT_EQ(d["raven"]["executable_path"], "/r/Raven");
  EXPECT_EQ(d["ostrich"]["executable_path"], "/o/Ostrich");
  EXPECT_EQ(d["preferences"]["editor"]["font_size"], 16);
  // The imported auto_save is obsolete and is dropped here as it is on loading, whereas the
  // unknown keys custom and appearance are kept.
  EXPECT_FALSE(d["preferences"]["editor"].contains("auto_save"));
  EXPECT_EQ(d["preferences"]["custom"]["k"], 1);
  EXPECT_EQ(d["appearance"]["x"], 1);
  EXPECT_EQ(result["preferences"], d["preferences"]);
  // An explicit null clears the stored path. That differs from leaving the section out, which kept
  // the Ostrich path above.
  import_settings(*store, json::parse(R"({"raven":{"executable_path":null}})"));
  EXPECT_TRUE(store->snapshot()["raven"]["executable_path"].is_null());
}

TEST(SettingsStoreChanges, ImportOfTheWrongShapeIsRefusedAndChangesNothing) {
  test::TempDir dir;
  auto store = fresh_store(dir);
  // Moves the store away from its defaults and saves it, so that a refused import which reset the
  // settings or rewrote the file would show up against the copies taken next.
  set_raven_executable_path(*store, std::string("/r/Raven"));
  const Json before = store->snapshot();
  const std::string file_before = test::read_text(dir / "settings.json");
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"([1,2])", "A settings file must hold a JSON object with \"raven\", \"ostrich\" and \"preferences\""},
      {R"("text")", "A settings file must hold a JSON object with \"raven\", \"ostrich\" and \"preferences\""},
      {R"({"raven":"/r/Raven"})", "\"raven\" must be an object with \"executable_path\" (a text or null)"},
      {R"({"ostrich":{"executable_path":5}})", "\"ostrich.executable_path\" must be a text or null"},
      {R"({"raven":{"executable_path":"/new"},"preferences":[1]})", "\"preferences\" must be an object"},
  };
  // The last case matters most for the order of work: its Raven path is valid and only its
  // preferences are wrong. If sections were applied as they were checked, "/new" would already be
  // in the snapshot when the error came, so the whole document has to pass before any part of it
  // takes effect.
  for (const auto& c : cases) {
    try {
      import_settings(*store, json::parse(c.body));
      // Records the failure without leaving the test, so the remaining bodies are still tried.
      // FAIL would return at the first one.
      ADD_FAILURE() << c.body;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 400) << c.body;
      EXPECT_EQ(e.text(), c.message) << c.body;
    }
    EXPECT_EQ(store->snapshot(), before) << c.body;
    EXPECT_EQ(test::read_text(dir / "settings.json"), file_before) << c.body;
  }
}

TEST(SettingsStoreChanges, FailedSaveReportsIoAndChangesNothing) {
  test::TempDir dir;
  fs::create_directories(dir / "blocked");
  test::write_text(dir / "plain-file", "x");
  // Paths that cannot be written, also by root: a folder in the file's
  // place, a parent that is a plain file.
  const fs::path unwritable[] = {dir / "blocked", dir / "plain-file" / "settings.json"};
  using Change = std::function<void(SettingsStore&)>;
  // Lists the four ways of changing the store that are exercised here, so that each meets the same
  // failing write. A new kind of change belongs in this table too.
  const std::pair<const char*, Change> changes[] = {
      {"raven path", [](SettingsStore& s) { set_raven_executable_path(s, std::string("/new/Raven")); }},
      {"ostrich path", [](SettingsStore& s) { set_ostrich_executable_path(s, std::string("/new/Ostrich")); }},
      {"preferences", [](SettingsStore& s) { update_preferences(s, json::parse(R"({"theme":"dark"})")); }},
      {"import", [](SettingsStore& s) { import_settings(s, json::parse(R"({"raven":{"executable_path":"/i"}})")); }},
  };
  for (const auto& path : unwritable) {
    EnvGuard env;
    env.set("TARNLIGHT_SETTINGS_FILE", path.string());
    // This call stands outside the try block: loading must yield a usable store even when the path
    // can't be written. Only a later change reports the failure, as status 500.
    auto store = load_settings_store(dir.path());
    const Json before = store->snapshot();
    for (const auto& [name, change] : changes) {
      try {
        change(*store);
        ADD_FAILURE() << name << " at " << path;
      } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 500) << name << " at " << path;
      }
      // Memory must not run ahead of the file. The same store serves all four changes, so a value
      // that leaked from one failed save would also upset the comparisons after it.
      EXPECT_EQ(store->snapshot(), before) << name << " at " << path;
      EXPECT_EQ(configured_executable_path(*store, "/raven/executable_path"), std::nullopt) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// Resolution

class Resolution : public ::testing::Test {
 protected:
  // Cuts the search off from the machine's own setup: the override variables are removed, and PATH
  // and HOME point at empty folders, so a Raven reached through the developer's own PATH or HOME
  // can't decide a result. Tests then add the scripts and variables they need.
  void SetUp() override {
    env.set("RAVEN_EXECUTABLE", std::nullopt);
    env.set("RAVEN_EXECUTABLE_PATH", std::nullopt);
    env.set("OSTRICH_EXECUTABLE", std::nullopt);
    env.set("HOME", (dir / "home").string());
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "home");
    env.set("PATH", (dir / "bin").string());
    store = fresh_store(dir);
  }
  // Members are destroyed in reverse order of declaration, so the store goes first and the folder
  // that holds its file and the search directories goes last.
  test::TempDir dir;
  EnvGuard env;
  std::shared_ptr<SettingsStore> store;
};

// Sources are added from the weakest to the strongest, and the earlier ones stay in place. Each
// new answer therefore shows precedence, not merely that the source is read.
TEST_F(Resolution, SettingsThenEnvironmentThenSearch) {
  EXPECT_EQ(resolve_raven_executable(*store), std::nullopt);
  write_script(dir / "bin" / "raven", "echo 4.12");
  EXPECT_EQ(resolve_raven_executable(*store), dir / "bin" / "raven");
  env.set("RAVEN_EXECUTABLE_PATH", "/from/path-variable");
  EXPECT_EQ(resolve_raven_executable(*store), fs::path("/from/path-variable"));
  env.set("RAVEN_EXECUTABLE", "");  // set but empty: still wins, unchecked
  // The result is an optional that holds an empty path, which is not the same as nullopt.
  // RAVEN_EXECUTABLE_PATH is still set at this point, so the empty variable has beaten a filled
  // one.
  EXPECT_EQ(resolve_raven_executable(*store), fs::path(""));
  set_raven_executable_path(*store, std::string(""));  // empty counts as none
  EXPECT_EQ(resolve_raven_executable(*store), fs::path(""));
  // The configured path comes back although no such file exists. Resolution decides which path
  // applies; whether it can run is left to the executable checks.
  set_raven_executable_path(*store, std::string("/does/not/exist"));
  EXPECT_EQ(resolve_raven_executable(*store), fs::path("/does/not/exist"));
}

TEST_F(Resolution, SearchSkipsFoldersAndFilesWithoutExecutePermission) {
  // Both entries in bin have names that the search accepts, but one is a folder and the other
  // lacks the execute permission. The search must go on to .local/bin under HOME, where the name
  // Raven.exe is accepted as well.
  fs::create_directories(dir / "bin" / "Raven");
  test::write_text(dir / "bin" / "raven", "not a program");
  fs::create_directories(dir / "home" / ".local" / "bin");
  write_script(dir / "home" / ".local" / "bin" / "Raven.exe", "echo 4.12");
  EXPECT_EQ(resolve_raven_executable(*store), dir / "home" / ".local" / "bin" / "Raven.exe");
}

TEST_F(Resolution, OstrichSettingsThenEnvironmentThenBesideRaven) {
  auto raven = write_script(dir / "bin" / "Raven", "echo 4.12");
  EXPECT_EQ(resolve_ostrich_executable(*store), std::nullopt);
  fs::create_directories(dir / "tools");
  auto ostrich = write_script(dir / "tools" / "Ostrich", "echo x");
  // No Raven file exists in tools. The configured path still directs the search to its folder, and
  // Ostrich is found there. Before this, Raven resolved to bin, which has no Ostrich beside it.
  set_raven_executable_path(*store, (dir / "tools" / "Raven").string());
  EXPECT_EQ(resolve_ostrich_executable(*store), ostrich);
  env.set("OSTRICH_EXECUTABLE", "");  // empty is skipped
  EXPECT_EQ(resolve_ostrich_executable(*store), ostrich);
  env.set("OSTRICH_EXECUTABLE", "/env/Ostrich");
  EXPECT_EQ(resolve_ostrich_executable(*store), fs::path("/env/Ostrich"));
  set_ostrich_executable_path(*store, std::string("/set/Ostrich"));
  EXPECT_EQ(resolve_ostrich_executable(*store), fs::path("/set/Ostrich"));
}

TEST_F(Resolution, OstrichIsSearchedOnThePathAsRavenIs) {
  fs::create_directories(dir / "other");
  fs::create_directories(dir / "later");
  // The order matters: bin is empty, other holds raven and the lower-case ostrich, and later holds
  // Ostrich. The Ostrich search has to pass over other, the folder of the Raven in use, and carry
  // on to later.
  env.set("PATH", (dir / "bin").string() + ":" + (dir / "other").string() + ":" + (dir / "later").string());
  auto raven = write_script(dir / "other" / "raven", "echo 4.12");
  write_script(dir / "other" / "ostrich", "echo x");  // only the name Ostrich counts
  auto ostrich = write_script(dir / "later" / "Ostrich", "echo x");
  EXPECT_EQ(resolve_raven_executable(*store), raven);
  auto found = ostrich::find_ostrich_executable(std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, ostrich.string());
  EXPECT_FALSE(found->needs_saved_path);
  env.set("PATH", std::nullopt);
  EXPECT_FALSE(ostrich::find_ostrich_executable(std::nullopt));
}

// ---------------------------------------------------------------------------
// The probe

TEST(RavenRecognition, RealAndOlderAnswers) {
  QM_NEEDS_SHARED();
  // The first line that isn't blank decides, so leading empty lines are skipped but "hello" before
  // 4.12 is refused. A bare number needs digits after the dot, which rules out "4.". Punctuation
  // after a version is cut, so "3.7," gives 3.7. A Raven line without a number is reported whole
  // as the version, while the early exit text counts as Raven with no version.
  struct Case {
    const char* output;
    ProbeOutcome::Kind kind;
    std::optional<std::string> version;
  } cases[] = {
      {"4.12\n", ProbeOutcome::Kind::IsRaven, "4.12"},
      {"4.12 w/ netCDF\n", ProbeOutcome::Kind::IsRaven, "4.12"},
      {"\n  3.8.1\n", ProbeOutcome::Kind::IsRaven, "3.8.1"},
      {" Raven v4.12 w/ netCDF Build date: Dec 15 2026\n", ProbeOutcome::Kind::IsRaven, "4.12"},
      {"RAVEN hydrological framework version 3.7, build x\n", ProbeOutcome::Kind::IsRaven, "3.7"},
      {"Raven hydrological framework\n", ProbeOutcome::Kind::IsRaven, "Raven hydrological framework"},
      {"Early Gracefully Exit\n", ProbeOutcome::Kind::IsRaven, std::nullopt},
      {"Python 3.11.2\n", ProbeOutcome::Kind::NotRaven, std::nullopt},
      {"hello\n4.12\n", ProbeOutcome::Kind::NotRaven, std::nullopt},
      {"4.\n", ProbeOutcome::Kind::NotRaven, std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = recognise_raven_output(c.output);
    EXPECT_EQ(o.kind, c.kind) << c.output;
    EXPECT_EQ(o.version, c.version) << c.output;
  }
  // The banner line Raven 4.12 writes at the top of Raven_errors.txt.
  auto banner = test::read_text(test::fixtures_dir() / "raven" / "outputs" / "Irondequoit" / "Raven_errors.txt");
  // Without a newline, find returns npos and substr then takes the whole text, so a banner file of
  // one unterminated line works as well.
  auto first_line = banner.substr(0, banner.find('\n'));
  auto o = recognise_raven_output(first_line);
  EXPECT_EQ(o.kind, ProbeOutcome::Kind::IsRaven);
  EXPECT_EQ(o.version, "4.12");
}

TEST(RavenProbe, OutcomesOfSmallPrograms) {
  test::TempDir dir;
  // The stderr case shows that both output streams are read. The script named second prints
  // nothing unless its first argument is --version, so the probe has to ask in that form before it
  // gives up. An empty message is expected wherever the program gave an answer, even a wrong one.
  struct Case {
    const char* name;
    const char* body;
    ProbeOutcome::Kind kind;
    std::optional<std::string> version;
    std::string message;
  } cases[] = {
      {"plain", "echo 4.12", ProbeOutcome::Kind::IsRaven, "4.12", ""},
      {"netcdf", "echo '4.12 w/ netCDF'", ProbeOutcome::Kind::IsRaven, "4.12", ""},
      {"stderr", "echo 'Raven v3.8.1' >&2", ProbeOutcome::Kind::IsRaven, "3.8.1", ""},
      {"second", "[ \"$1\" = --version ] && echo 'Raven version 3.7,'", ProbeOutcome::Kind::IsRaven, "3.7", ""},
      {"silent", "exit 0", ProbeOutcome::Kind::Failed, std::nullopt, "no output"},
      {"other", "echo 'GNU coreutils 9.1'", ProbeOutcome::Kind::NotRaven, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Every case gets a file of its own, because outcomes are cached by path and a shared name
    // could bring back an earlier answer.
    auto path = write_script(dir / c.name, c.body).string();
    auto o = probe_raven_version(path);
    EXPECT_EQ(o.kind, c.kind) << c.name;
    EXPECT_EQ(o.version, c.version) << c.name;
    EXPECT_EQ(o.message, c.message) << c.name;
  }
  // A file that cannot be started: the system's error text, one attempt.
  test::write_text(dir / "garbage",
                   "\x7f"
                   "ELF not really");
  fs::permissions(dir / "garbage", fs::perms::owner_all);
  // The counter covers the whole process and earlier probes have already raised it, so tests
  // compare differences and not absolute values.
  auto before = probe_runs_started();
  auto o = probe_raven_version((dir / "garbage").string());
  EXPECT_EQ(o.kind, ProbeOutcome::Kind::Failed);
  EXPECT_EQ(o.message, std::make_error_code(std::errc::executable_format_error).message());
  EXPECT_EQ(probe_runs_started() - before, 1u);
}

TEST(RavenProbe, AProgramThatHangsIsStoppedAtTheBoundOnBothAttempts) {
  test::TempDir dir;
  auto marker = dir / "children";
  // Each attempt leaves a grandchild in the group; both must be gone.
  auto path = write_script(dir / "hang", "sleep 60 & echo $! >> '" + marker.string() + "'; sleep 60").string();
  auto o = probe_raven_version(path);
  EXPECT_EQ(o.kind, ProbeOutcome::Kind::Failed);
  EXPECT_EQ(o.message, "it didn't finish within 5 seconds");
  std::istringstream pids(test::read_text(marker));
  int count = 0;
  for (pid_t pid; pids >> pid; ++count) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      // Signal 0 delivers nothing and merely asks whether the process exists. A killed process
      // still exists until it has been reaped, hence the polling, for up to 500 times 10 ms, or 5
      // seconds.
      gone = ::kill(pid, 0) != 0;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << pid;
  }
  // Without this count, an empty marker file would skip the loop and let the test pass with
  // nothing checked.
  EXPECT_EQ(count, 2);
}

TEST(RavenProbe, OutcomesAreCachedByPathSizeAndWriteTime) {
  test::TempDir dir;
  auto path = write_script(dir / "Raven", "echo 4.12").string();
  auto before = probe_runs_started();
  EXPECT_EQ(probe_raven_version(path).version, "4.12");
  EXPECT_EQ(probe_raven_version(path).version, "4.12");
  EXPECT_EQ(probe_runs_started() - before, 1u);
  EXPECT_EQ(cached_raven_version(path), "4.12");
  EXPECT_EQ(probe_runs_started() - before, 1u);

  // The new version text is two characters longer than 4.12, so the size changes even if both
  // writes fall within one tick of the file system's clock.
  write_script(dir / "Raven", "echo 4.13.1");  // new size and time
  EXPECT_EQ(probe_raven_version(path).version, "4.13.1");
  EXPECT_EQ(probe_runs_started() - before, 2u);

  // Two callers on a new file: one run, the second waits for its outcome.
  auto other = write_script(dir / "Other", "echo 4.12").string();
  auto mid = probe_runs_started();
  ProbeOutcome a, b;
  std::thread t1([&] { a = probe_raven_version(other); });
  std::thread t2([&] { b = probe_raven_version(other); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.version, "4.12");
  EXPECT_EQ(b.version, "4.12");
  // Holds for either timing: if the threads overlap, the second waits for the first one's run, and
  // if they don't, it gets the cached outcome.
  EXPECT_EQ(probe_runs_started() - mid, 1u);
}

TEST(RavenProbe, ASlowProgramHoldsUpNoOtherPathAndNoView) {
  test::TempDir dir;
  const auto started = dir / "started", release = dir / "release";
  // Answers once released, or after 4 s (within the probe's bound).
  auto slow =
      write_script(dir / "Slow", "echo x >> '" + started.string() + "'\ni=0\nwhile [ ! -e '" + release.string() +
                                     "' ] && [ $i -lt 80 ]; do /bin/sleep 0.05; i=$((i+1)); done\n"
                                     "echo 'Raven v4.12'")
          .string();
  auto known = write_script(dir / "Known", "echo 4.12").string();
  // Probed in advance so that its outcome is already cached when the slow probe begins. Fresh is
  // left unprobed on purpose, since it has to start a run of its own in the meantime.
  ASSERT_EQ(probe_raven_version(known).kind, ProbeOutcome::Kind::IsRaven);
  auto fresh = write_script(dir / "Fresh", "echo 'Raven v3.8.1'").string();

  std::atomic<bool> slow_done{false};
  ProbeOutcome slow_outcome;
  std::thread probing([&] {
    slow_outcome = probe_raven_version(slow);
    slow_done = true;
  });
  // The script creates this file as its first act, so its appearance proves that the slow program
  // is running and the answers below really overlap with it.
  for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(started));
  // All answered while the slow program still runs: a known outcome, a
  // probe of another path, and the details of the very path being probed.
  EXPECT_EQ(probe_raven_version(known).version, "4.12");
  EXPECT_EQ(probe_raven_version(fresh).version, "3.8.1");
  ExecutableDetails details = executable_details(slow, "Raven");
  EXPECT_TRUE(details.available);
  // The program is reported as available with no version yet, because the details must not wait
  // for the probe in progress. The same call after the join returns 4.12.
  EXPECT_EQ(details.version, std::nullopt);
  // Checked before the release file is written. If any call above had waited for the slow probe,
  // the flag would be true by now.
  EXPECT_FALSE(slow_done);
  test::write_text(release, "");
  probing.join();
  EXPECT_EQ(slow_outcome.version, "4.12");
  EXPECT_EQ(executable_details(slow, "Raven").version, "4.12");
}

// ---------------------------------------------------------------------------
// Checks and tests

TEST(ExecutableChecks, FileCheckMessages) {
  test::TempDir dir;
  fs::create_directories(dir / "folder");
  test::write_text(dir / "Raven.exe", "no execute permission");
  auto ok = write_script(dir / "Raven", "echo 4.12");
  EXPECT_EQ(platform::check_executable_file(ok.string(), "Raven"), std::nullopt);
  // A folder gets the same "not found" message as a missing file. A regular file without execute
  // permission is reported differently, with its path at the front.
  EXPECT_EQ(platform::check_executable_file((dir / "folder").string(), "Raven"),
            "Raven executable not found at " + (dir / "folder").string());
  EXPECT_EQ(platform::check_executable_file((dir / "none").string(), "Ostrich"),
            "Ostrich executable not found at " + (dir / "none").string());
  EXPECT_EQ(platform::check_executable_file((dir / "Raven.exe").string(), "Raven"),
            (dir / "Raven.exe").string() + " is not an executable program");
}

TEST(ExecutableChecks, TestAnswersAndValidation) {
  test::TempDir dir;
  EXPECT_EQ(json::dump(executable_test_json(test_raven_executable("   ", "Raven"))),
            R"({"success":false,"message":"No Raven path provided"})");
  auto good = write_script(dir / "good", "echo 4.12").string();
  EXPECT_EQ(json::dump(executable_test_json(test_raven_executable(good, "Raven"))),
            R"({"success":true,"message":"Valid Raven executable","version":"4.12","path":")" + good + "\"}");
  auto other = write_script(dir / "other", "echo hello").string();
  ExecutableTest t = test_raven_executable(other, "Raven");
  EXPECT_FALSE(t.success);
  EXPECT_EQ(t.message, k_not_raven_message);
  EXPECT_EQ(validate_raven_executable(other), std::string(k_not_raven_message));
  // Asked after the probes of this path have finished, so the negative outcome is known and the
  // details turn unavailable although the file exists and can be executed.
  ExecutableDetails details = executable_details(other, "Raven");
  EXPECT_FALSE(details.available);
  EXPECT_EQ(details.message, k_not_raven_message);

  // Silence is treated more mildly than a wrong answer. The explicit test fails and explains why,
  // but validation raises no objection, and the details still call the program available with a
  // null version.
  auto silent = write_script(dir / "silent", "true").string();
  EXPECT_EQ(test_raven_executable(silent, "Raven").message,
            "Raven didn't answer when asked for its version (no output). Check that this is the Raven executable and "
            "that it can run on this computer.");
  EXPECT_EQ(validate_raven_executable(silent), std::nullopt);
  Json sd = executable_details_json(executable_details(silent, "Raven"));
  EXPECT_EQ(json::dump(sd),
            R"({"available":true,"path":")" + silent + R"(","version":null,"message":"Raven executable found"})");

  Json none = executable_details_json(executable_details(std::nullopt, "Ostrich"));
  // With no path at all, the path and version keys are left out instead of being null, and
  // download_info takes their place.
  EXPECT_EQ(keys(none), (std::vector<std::string>{"available", "message", "download_info"}));
  EXPECT_EQ(none["message"], "Ostrich executable not found");
  EXPECT_EQ(none["download_info"]["expected_location"], "Ostrich.exe (Windows) or Ostrich (macOS, Linux)");
  ExecutableDetails od = executable_details(good, "Ostrich");  // version known from the Raven probe of this path
  EXPECT_EQ(od.version, "4.12");
}

TEST(ExecutableChecks, HealthObject) {
  // The argument stands for the Raven check: false makes it the one critical failure, and the
  // other of the two checks still counts as healthy, giving 1 out of 2.
  Json bad = executables_health_json(executables_health(false));
  EXPECT_EQ(keys(bad), (std::vector<std::string>{"status", "timestamp", "summary"}));
  EXPECT_EQ(bad["status"], "unhealthy");
  EXPECT_EQ(json::dump(bad["summary"]),
            R"({"total":2,"healthy":1,"critical_failed":["raven_executable"],"warning_failed":[]})");
  EXPECT_NE(bad["timestamp"].get<std::string>().find("+00:00"), std::string::npos);
  Json good = executables_health_json(executables_health(true));
  EXPECT_EQ(json::dump(good["summary"]), R"({"total":2,"healthy":2,"critical_failed":[],"warning_failed":[]})");
}

}  // namespace
}  // namespace qm
