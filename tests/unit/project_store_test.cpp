// The project store: data folder, records and their timestamps, listing,
// managed folders, slugs and scratch run folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/project_store/encoding.hpp"
#include "services/project_store/record.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::expect_api_error;
using test::read_text;
using test::TempDir;
using test::write_text;

// The parse result is dereferenced without a check, so pass only well-formed literals; every call
// in these tests ends in Z.
Timestamp at(const std::string& text) { return *parse_rfc3339(text); }

// A fixed clock for the scope of one test.
struct FixedClock {
  // The old clock is saved in the initializer list, before the body replaces it. The lambda reads
  // current on every call, so a test moves time on by assigning to current. It captures this, so
  // the object has to stay where it was built.
  explicit FixedClock(Timestamp t) : saved(clock()) {
    clock() = [this] { return current; };
    current = t;
  }
  // Without this restore, clock() would keep a lambda pointing at a destroyed object, and later
  // tests would call it.
  ~FixedClock() { clock() = saved; }
  Clock saved;
  Timestamp current;
};

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own folder and an
// empty registry. Members are initialised in declaration order and destroyed in reverse, so dir
// has to stay above store: the store's path is derived from it, and the folder outlives the store.
struct StoreFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<project_store::ProjectStore> store = project_store::open_project_store(dir.path() / "data");
  const project_store::ProjectStore& s() { return *store; }
  // Only the name is filled in, so the other fields take their defaults and the workspace lands in
  // the store's own projects folder. Tests that need a chosen folder or a description build a
  // ProjectCreate themselves.
  project_store::Project create(const std::string& name) {
    project_store::ProjectCreate c;
    c.name = name;
    return project_store::create_managed_project(s(), c);
  }
};

// ---------------------------------------------------------------------------

TEST(RunFolders, HashIsStableAndPathIsTwoLevels) {
  // The hash is pinned to a literal because run folder names are built from it: a changed hash
  // would send the same key to a different folder.
  EXPECT_EQ(project_store::run_folder_hash("abc"), "895a251d");
  EXPECT_EQ(project_store::run_folder_hash(""), "23c53def");
  // Longer than one 8-byte block: still eight hex digits, same every time.
  std::string a = project_store::run_folder_hash("a-calibration-identity-longer-than-a-block");
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(a, project_store::run_folder_hash("a-calibration-identity-longer-than-a-block"));
  project_store::ProjectStore st("/data");
  // Each key is hashed on its own into one path level: "abc" gives 895a251d, as pinned above, and
  // the second key names the folder inside it.
  EXPECT_EQ(project_store::run_folder_path(st, "abc", ""), fs::path("/data/runs/895a251d/23c53def"));
}

TEST(Timestamps, LenientReaderAndOffsetWriter) {
  struct Case {
    std::string text;
    std::string written;  // "" = refused
  };
  // Output is UTC: 14:07:09+02:00 is written as 12:07:09+00:00, and a text without a zone is read
  // as UTC. Fractions are padded to three, six or nine digits, so .25 becomes .250 and .1234567
  // becomes .123456700. \xC2\xA0 is a no-break space, trimmed like the blank and the tab. Its
  // literal is split because a hex escape would otherwise swallow the digits of 2024.
  const std::vector<Case> cases = {
      {"2024-03-05 14:07:09", "2024-03-05T14:07:09+00:00"},
      {"2024-03-05T14:07:09+02:00", "2024-03-05T12:07:09+00:00"},
      {"2024-03-05T14:07:09", "2024-03-05T14:07:09+00:00"},
      {" 2024-03-05T14:07:09Z\t", "2024-03-05T14:07:09+00:00"},
      {"\xC2\xA0"
       "2024-03-05t14:07:09.25z",
       "2024-03-05T14:07:09.250+00:00"},
      {"2024-03-05 14:07:09.1234567", "2024-03-05T14:07:09.123456700+00:00"},
      {"2024-03-05T14:07:09.000123", "2024-03-05T14:07:09.000123+00:00"},
      {"2024-03-05", ""},
      {"05/03/2024 14:07", ""},
      {"2024-03-05 14:07:09.", ""},
      {"2024-03-05 14:07:09 extra", ""},
      {"", ""},
      // Past what a timestamp holds (2262-04-11T23:47:16.854775807Z).
      {"4048-01-01T00:00:00Z", ""},
      {"4048-01-01 00:00:00", ""},
      {"2262-04-11T23:47:17", ""},
  };
  for (const auto& c : cases) {
    // Both readers have to agree on each text: where this one returns an empty result,
    // parse_timestamp throws a JsonError that quotes the input unchanged.
    auto ts = project_store::try_parse_timestamp(c.text);
    if (c.written.empty()) {
      EXPECT_FALSE(ts) << c.text;
      try {
        project_store::parse_timestamp(c.text);
        // Reached only when parse_timestamp returns normally; without it, a text wrongly accepted
        // would pass unnoticed.
        ADD_FAILURE() << c.text;
      } catch (const JsonError& e) {
        EXPECT_EQ(e.message(), "unrecognized datetime: " + c.text);
      }
    } else {
      // ASSERT rather than EXPECT, because the next check dereferences ts.
      ASSERT_TRUE(ts) << c.text;
      EXPECT_EQ(project_store::project_timestamp_value(*ts).get<std::string>(), c.written) << c.text;
    }
  }
  EXPECT_EQ(project_store::project_timestamp_value(at("2024-03-05T14:07:09.5Z")).get<std::string>(),
            "2024-03-05T14:07:09.500+00:00");
}

TEST(ProjectRecord, WrittenFormKeepsFieldOrderAndLeavesOutAbsentFields) {
  project_store::Project p;
  p.id = "0b7e9a52-7c1e-4a3b-9a61-3f0c2d1e4b5a";
  p.name = "Bow";
  p.model_type = "HBV";
  p.created_at = at("2024-03-05T14:07:09Z");
  p.updated_at = at("2024-03-05T14:07:09.250Z");
  // The whole text is compared, which pins field order as well as values. The status was never set
  // above, so "idle" is the default, and the unset optional fields leave no key behind, not even a
  // null.
  EXPECT_EQ(
      json::dump(project_store::serialize_project(p)),
      R"({"id":"0b7e9a52-7c1e-4a3b-9a61-3f0c2d1e4b5a","name":"Bow","model_type":"HBV",)"
      R"("created_at":"2024-03-05T14:07:09+00:00","updated_at":"2024-03-05T14:07:09.250+00:00","status":"idle"})");
  p.description = "d";
  p.workspace_path = "/w";
  // An explicit false still counts as present, so its key is expected in the list below.
  p.managed_workspace = false;
  p.primary_rvi = "m.rvi";
  // An empty list differs from no list: it is written as [], while an unset one leaves the key
  // out.
  p.open_warnings = std::vector<std::string>{};
  Json j = project_store::serialize_project(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order comes from the serializer, not from the order of assignment: description was set
  // after model_type but is written before it.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "description", "model_type", "created_at", "updated_at", "status",
                                      "workspace_path", "managed_workspace", "primary_rvi", "open_warnings"}));
  EXPECT_EQ(json::dump(j["open_warnings"]), "[]");
  // Round trip.
  project_store::Project back = project_store::project_from_json(json::dump_pretty(j));
  // Comparing the serialized texts covers each written field at once, including that the optional
  // ones come back as present.
  EXPECT_EQ(json::dump(project_store::serialize_project(back)), json::dump(j));
}

TEST(ProjectRecord, ReadingRules) {
  // The head ends in a comma and the tail closes the object, so a case can put extra fields
  // between them. The created_at here uses the blank-separated form, so each use also passes
  // through the lenient timestamp reader.
  const std::string base_head = R"({"id":"x","name":"n","model_type":"m","created_at":"2024-03-05 14:07:09",)";
  const std::string ok_tail = R"("updated_at":"2024-03-05T14:07:09+02:00"})";
  // Defaults and tolerated keys.
  project_store::Project p = project_store::project_from_json(
      base_head + R"("description":null,"performance_pair_overrides":{"a":[1]},)" + ok_tail);
  EXPECT_EQ(p.status, "idle");
  EXPECT_FALSE(p.description);
  EXPECT_EQ(project_store::project_timestamp_value(p.updated_at).get<std::string>(), "2024-03-05T12:07:09+00:00");

  struct Bad {
    std::string text;
    std::string message;
  };
  // Each message is a fragment looked for in the error text. A null status is refused although a
  // null description is accepted above. The third record lacks both model_type and updated_at, and
  // the error names model_type.
  const std::vector<Bad> bad = {
      {base_head + R"("status":null,)" + ok_tail, "invalid type: null"},
      {R"({"name":"n","model_type":"m","created_at":"2024-03-05T14:07:09Z","updated_at":"2024-03-05T14:07:09Z"})",
       "missing field `id`"},
      {R"({"id":"x","name":"n","created_at":"2024-03-05T14:07:09Z"})", "missing field `model_type`"},
      {R"({"id":"x","name":"n","name":"o","model_type":"m","created_at":"2024-03-05T14:07:09Z","updated_at":"2024-03-05T14:07:09Z"})",
       "duplicate field `name`"},
      {base_head + R"("updated_at":"2024-03-05"})", "unrecognized datetime: 2024-03-05"},
      {R"({"id":"x","name":"n","model_type":"m","created_at":"4048-01-01T00:00:00Z",)" + ok_tail,
       "unrecognized datetime: 4048-01-01T00:00:00Z"},
      {base_head + R"("updated_at":5})", "invalid type"},
      {base_head + R"("managed_workspace":"yes",)" + ok_tail, "invalid type"},
      {base_head + R"("open_warnings":[1],)" + ok_tail, "invalid type"},
      {"[1]", "expected struct Project"},
      {base_head + ok_tail + " x", ""},
  };
  for (const auto& b : bad) {
    try {
      project_store::project_from_json(b.text);
      ADD_FAILURE() << b.text;
    } catch (const JsonError& e) {
      EXPECT_NE(e.message().find(b.message), std::string::npos) << e.message() << " for " << b.text;
    }
  }
}

TEST(Slugs, TransliteratedAscii) {
  struct Case {
    std::string name, slug;
  };
  // Letters are transliterated and lowercased, so the sharp s becomes ss and each Chinese
  // character becomes a syllable of its own. Each run of other characters turns into one hyphen,
  // and none is kept at the ends: "Bow River (2024)" gives bow-river-2024. Some literals are split
  // because a following e or d would be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"Bow River (2024)", "bow-river-2024"},
      {"\xC3\x89lan Stra\xC3\x9F"
       "e",
       "elan-strasse"},
      {"  Hello--World  ", "hello-world"},
      {"Model_2.1", "model-2-1"},
      {"\xE5\x8C\x97\xE4\xBA\xAC model", "bei-jing-model"},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "lodz"},
      {"!!!", ""},
      {"\xF0\x9F\x98\x80 smile", "smile"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_store::project_slug(c.name), c.slug) << c.name;
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
struct EnvVar {
  // The old value is copied into a std::string before the variable changes, since the pointer from
  // getenv may not stay valid after setenv or unsetenv.
  EnvVar(const char* name, std::optional<std::string> value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // A variable that was unset is unset again rather than left empty, because the code under test
  // can tell the two apart.
  ~EnvVar() {
    if (saved)
      setenv(name, saved->c_str(), 1);
    else
      unsetenv(name);
  }
  // Only the pointer is kept, so the name has to outlive this object; the tests pass string
  // literals.
  const char* name;
  std::optional<std::string> saved;
};

TEST(DataFolder, RootFromEnvironmentAndRunFoldersCleared) {
  TempDir dir;
  fs::path root;
  {
    // The override is needed only while the root is resolved, so the inner block puts the
    // environment back before the store is opened.
    EnvVar env("TARNLIGHT_PROJECT_STORE_DIR", (dir.path() / "new" / "root").string());
    root = project_store::resolve_store_root();
  }
  EXPECT_EQ(root, dir.path() / "new" / "root");

  // Neither "new" nor "root" exists yet, so opening has to create the whole chain of folders.
  auto store = project_store::open_project_store(root);
  EXPECT_TRUE(fs::is_directory(root / "registry"));
  EXPECT_TRUE(fs::is_directory(root / "projects"));

  write_text(root / "runs" / "a" / "b" / "f.txt", "x");
  fs::create_directories(root / "runs" / "c");
  write_text(root / "runs" / "keep.txt", "x");
  // A link to a folder outside: the link goes, never the target's content.
  write_text(dir.path() / "outside" / "precious.txt", "x");
  fs::create_directories(root / "runs" / "d");
  fs::create_directory_symlink(dir.path() / "outside", root / "runs" / "d" / "link");
  // Folders directly under runs are removed, whether filled or empty, while a plain file at that
  // level stays.
  project_store::clear_run_folders(*store);
  EXPECT_FALSE(fs::exists(root / "runs" / "a"));
  EXPECT_FALSE(fs::exists(root / "runs" / "c"));
  EXPECT_FALSE(fs::exists(root / "runs" / "d"));
  EXPECT_TRUE(fs::exists(root / "runs" / "keep.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside" / "precious.txt"));
}

TEST(DataFolder, PerUserFolderWithLegacyFallback) {
  TempDir dir;
  // The override has to be unset here, since it would win over the per-user folder if the
  // developer's environment defines it.
  EnvVar store_dir("TARNLIGHT_PROJECT_STORE_DIR", std::nullopt);
  EnvVar data_home("XDG_DATA_HOME", dir.path().string());
  EXPECT_EQ(project_store::resolve_store_root(), dir / "quillmoor");
  fs::create_directories(dir / "tarnlight");
  // The older folder is used only while the newer one is absent; once both exist, the newer wins.
  // This result also shows that resolving creates nothing: had the first call made quillmoor, it
  // would be returned here.
  EXPECT_EQ(project_store::resolve_store_root(), dir / "tarnlight");
  fs::create_directories(dir / "quillmoor");
  EXPECT_EQ(project_store::resolve_store_root(), dir / "quillmoor");
  // Set but empty: taken unchanged.
  EnvVar empty("TARNLIGHT_PROJECT_STORE_DIR", std::string());
  EXPECT_EQ(project_store::resolve_store_root(), fs::path());
}

TEST_F(StoreFixture, CreateWritesRecordFoldersAndWorkspaceFile) {
  FixedClock fc(at("2024-03-05T14:07:09.250Z"));
  project_store::ProjectCreate c;
  c.name =
      "\xC3\x89lan Stra\xC3\x9F"
      "e";
  c.description = "about";
  c.model_type = "HBV";
  project_store::Project p = project_store::create_managed_project(s(), c);
  EXPECT_TRUE(project_store::is_valid_project_id(p.id));
  fs::path folder = fs::path(*p.workspace_path);
  // The folder name is the slug, a hyphen and the first eight characters of the id, which keeps
  // projects with equal names apart.
  EXPECT_EQ(folder.filename().string(), "elan-strasse-" + p.id.substr(0, 8));
  EXPECT_EQ(folder.parent_path(), fs::absolute(s().projects()));
  for (const char* sub : {"input", "output", "data"}) EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
  EXPECT_EQ(p.status, "idle");
  EXPECT_EQ(p.managed_workspace, true);
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_TRUE(project_store::is_managed_workspace(s(), p));

  std::string meta = read_text(s().registry() / p.id / "metadata.json");
  // The record on disk is exactly the pretty-printed serialization, indented by two spaces and
  // without a final newline.
  EXPECT_EQ(meta, json::dump_pretty(project_store::serialize_project(p)));
  EXPECT_NE(meta.back(), '\n');
  EXPECT_NE(meta.find("\n  \"name\": "), std::string::npos);
  std::string ws = read_text(folder / "tarnlight-project.json");
  Json doc = json::parse(ws);
  EXPECT_EQ(doc.begin().key(), "schema_version");
  EXPECT_EQ(doc["schema_version"], 1);
  // The workspace file holds the same record one level down, under "project", hence the four-space
  // indent checked below.
  EXPECT_EQ(json::dump(doc["project"]), json::dump(project_store::serialize_project(p)));
  EXPECT_NE(ws.find("\n    \"id\": "), std::string::npos);
  // No temporary files are left beside the records.
  for (const auto& e : fs::directory_iterator(s().registry() / p.id)) EXPECT_EQ(e.path().filename(), "metadata.json");

  project_store::Project loaded = project_store::load_project(s(), p.id);
  EXPECT_EQ(json::dump(project_store::serialize_project(loaded)), json::dump(project_store::serialize_project(p)));

  project_store::Project bang = create("!!!");
  // A name with nothing to transliterate gives an empty slug, so the folder name starts with the
  // hyphen.
  EXPECT_EQ(fs::path(*bang.workspace_path).filename().string(), "-" + bang.id.substr(0, 8));
}

TEST_F(StoreFixture, ChosenFolderProjectIsNotAnAppCopy) {
  project_store::ProjectCreate c;
  c.name = "Out";
  c.workspace_path = (dir.path() / "missing").string();
  expect_api_error([&] { project_store::create_managed_project(s(), c); }, 400,
                   "Chosen folder is not a directory or does not exist");
  // The folder is checked before anything is registered, so a refused create leaves no record
  // behind.
  EXPECT_TRUE(fs::is_empty(s().registry()));
  fs::create_directories(dir.path() / "chosen");
  c.workspace_path = (dir.path() / "chosen").string();
  project_store::Project p = project_store::create_managed_project(s(), c);
  // The project gets a new folder inside the chosen one; the chosen folder itself is not used as
  // the workspace.
  EXPECT_EQ(fs::path(*p.workspace_path).parent_path(), dir.path() / "chosen");
  EXPECT_EQ(p.managed_workspace, true);
  // The flag in the record is true here, yet the answer is false: the workspace lies outside the
  // store's projects folder. Deletion and app_copy below follow this answer, not the flag.
  EXPECT_FALSE(project_store::is_managed_workspace(s(), p));
  Json list = project_store::project_list_json(project_store::project_list(s(), project_store::list_projects(s())));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["app_copy"], false);
  EXPECT_EQ(list[0].back(), false);  // appended last
  // The result tells whether the workspace folder was removed. Even when asked to, the store
  // leaves a folder outside its own area alone and drops only the record.
  EXPECT_FALSE(project_store::delete_project(s(), p.id, true));
  EXPECT_TRUE(fs::is_directory(*p.workspace_path));
  EXPECT_FALSE(fs::exists(s().registry() / p.id));
}

TEST_F(StoreFixture, ListingOrdersNewestFirstAndSkipsBadEntries) {
  FixedClock fc(at("2024-01-01T00:00:00Z"));
  project_store::Project a = create("A");
  project_store::Project b = create("B");  // same updated_at as A
  fc.current = at("2024-01-02T00:00:00Z");
  project_store::Project c = create("C");
  // A malformed record, a folder without a record, a plain file, a
  // folder whose name is no project id: none of them hides the others.
  std::string bad_id = "6f1c8d2e-3b4a-4c5d-8e9f-0a1b2c3d4e5f";
  write_text(s().registry() / bad_id / "metadata.json", "{\"id\":");
  fs::create_directories(s().registry() / "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f");
  write_text(s().registry() / "stray.json", "{}");
  fs::create_directories(s().registry() / "not-an-id");

  auto list = project_store::list_projects(s());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, c.id);
  // A and B tie: they keep the order in which the folder listing gave them.
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(s().registry()))
    if (e.path().filename() == a.id || e.path().filename() == b.id) listing.push_back(e.path().filename());
  // The registry is read again to get the expected order, so nothing may be added or removed
  // between the listing and this loop.
  EXPECT_EQ((std::vector<std::string>{list[1].id, list[2].id}), listing);
  // Listing passes over the broken record, but loading it by id reports a server error rather than
  // "not found", because its folder does exist.
  expect_api_error([&] { project_store::load_project(s(), bad_id); }, 500, "");

  Json items = project_store::project_list_json(project_store::project_list(s(), list));
  for (const auto& item : items) EXPECT_EQ(item["app_copy"], true);
}

TEST_F(StoreFixture, CraftedIdsAreNotFoundAndTouchNothing) {
  // A decoy: with the id "..", a path joined without a check would lead from the registry to this
  // very file.
  write_text(dir.path() / "data" / "metadata.json", R"({"id":"x"})");
  // The last two look like real ids but are refused: one is in upper case, the other has 1 instead
  // of 4 as its UUID version digit. Each id goes through load, data folder, delete and save, since
  // each of them builds a path from it.
  for (std::string id : {"", ".", "..", "../data", "a/b", "a\\b", "c:", "0B7E9A52-7C1E-4A3B-9A61-3F0C2D1E4B5A",
                         "0b7e9a52-7c1e-1a3b-9a61-3f0c2d1e4b5a"}) {
    expect_api_error([&] { project_store::load_project(s(), id); }, 404, "Project not found");
    expect_api_error([&] { project_store::project_data_dir(s(), id); }, 404, "Project not found");
    expect_api_error([&] { project_store::delete_project(s(), id, true); }, 404, "Project not found");
    project_store::Project p;
    p.id = id;
    expect_api_error([&] { project_store::save_project(s(), p); }, 404, "Project not found");
  }
  EXPECT_TRUE(fs::is_empty(s().registry()));
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "metadata.json"));
}

TEST_F(StoreFixture, UpdateStatusPrimaryAndDataDir) {
  FixedClock fc(at("2024-01-01T00:00:00Z"));
  project_store::ProjectCreate c;
  c.name = "A";
  c.description = "old";
  c.model_type = "HBV";
  project_store::Project p = project_store::create_managed_project(s(), c);
  fc.current = at("2024-01-02T00:00:00Z");
  project_store::ProjectCreate u;
  u.name = "B";
  u.workspace_path = "/elsewhere";
  // An update replaces the editable fields as a whole: the description left out of u is cleared
  // and the model type falls back to "custom". The workspace path in u is ignored, because the
  // project's folder does not move.
  project_store::Project q = project_store::update_project(s(), p.id, u);
  EXPECT_EQ(q.name, "B");
  EXPECT_FALSE(q.description);
  EXPECT_EQ(q.model_type, "custom");
  EXPECT_EQ(q.workspace_path, p.workspace_path);
  EXPECT_EQ(q.created_at, p.created_at);
  EXPECT_EQ(q.updated_at, at("2024-01-02T00:00:00Z"));
  // The workspace file follows the record.
  Json doc = json::parse(read_text(fs::path(*p.workspace_path) / "tarnlight-project.json"));
  EXPECT_EQ(doc["project"]["name"], "B");

  fc.current = at("2024-01-03T00:00:00Z");
  EXPECT_EQ(project_store::set_project_status(s(), p.id, "completed").status, "completed");
  EXPECT_EQ(project_store::load_project(s(), p.id).status, "completed");
  // The file need not exist; only the form of the name is checked. Parent steps, absolute paths
  // and drive prefixes are refused below.
  EXPECT_EQ(project_store::set_primary_rvi(s(), p.id, "not-there.rvi").primary_rvi, "not-there.rvi");
  for (std::string bad : {"../x.rvi", "/etc/x.rvi", "a/../../x.rvi", "c:x.rvi"})
    expect_api_error([&] { project_store::set_primary_rvi(s(), p.id, bad); }, 400, "Invalid filename");
  EXPECT_EQ(project_store::project_data_dir(s(), p.id), s().registry() / p.id);
}

TEST_F(StoreFixture, DeleteRemovesAppCopyOnlyWhenAsked) {
  project_store::Project p = create("A");
  fs::path folder(*p.workspace_path);
  write_text(s().registry() / p.id / "runs.json", "[]");
  // With false, only the registry folder goes, together with other files in it such as runs.json,
  // and the user's workspace stays.
  EXPECT_FALSE(project_store::delete_project(s(), p.id, false));
  EXPECT_FALSE(fs::exists(s().registry() / p.id));
  EXPECT_TRUE(fs::is_directory(folder));
  expect_api_error([&] { project_store::delete_project(s(), p.id, true); }, 404, "Project not found");

  project_store::Project q = create("B");
  fs::path qf(*q.workspace_path);
  // A link inside the project folder to something outside: removed as a
  // link, the target survives.
  write_text(dir.path() / "outside" / "keep.txt", "x");
  fs::create_directory_symlink(dir.path() / "outside", qf / "data" / "linked");
  EXPECT_TRUE(project_store::delete_project(s(), q.id, true));
  EXPECT_FALSE(fs::exists(qf));
  EXPECT_TRUE(fs::exists(dir.path() / "outside" / "keep.txt"));
}

TEST_F(StoreFixture, SavingAnOpenedFolderRefreshesOnlyAnExistingWorkspaceFile) {
  fs::path ws = dir.path() / "opened";
  fs::create_directories(ws);
  project_store::Project p;
  p.id = "0b7e9a52-7c1e-4a3b-9a61-3f0c2d1e4b5a";
  p.name = "Opened";
  p.created_at = p.updated_at = at("2024-01-01T00:00:00Z");
  p.workspace_path = ws.string();
  p.managed_workspace = false;
  project_store::save_project(s(), p);
  // For a folder that was opened rather than created by the store, saving adds no file of its own.
  EXPECT_FALSE(fs::exists(ws / "tarnlight-project.json"));
  // The old content is not JSON, so the refresh has to replace the file without parsing it.
  write_text(ws / "tarnlight-project.json", "old");
  project_store::save_project(s(), p);
  EXPECT_EQ(json::parse(read_text(ws / "tarnlight-project.json"))["project"]["name"], "Opened");
  EXPECT_FALSE(project_store::is_managed_workspace(s(), p));
}

TEST_F(StoreFixture, AFailedWorkspaceFileWriteLeavesTheRecordAsItWas) {
  fs::path ws = dir.path() / "opened";
  fs::create_directories(ws);
  project_store::Project p;
  p.id = "0b7e9a52-7c1e-4a3b-9a61-3f0c2d1e4b5a";
  p.name = "Before";
  p.created_at = p.updated_at = at("2024-01-01T00:00:00Z");
  p.workspace_path = ws.string();
  p.managed_workspace = false;
  // This first save succeeds because the folder has no workspace file yet, so there is nothing to
  // refresh.
  project_store::save_project(s(), p);
  const std::string before = read_text(s().registry() / p.id / "metadata.json");
  // The workspace file cannot be replaced (a folder holds its name).
  fs::create_directories(ws / "tarnlight-project.json" / "blocker");
  project_store::ProjectCreate u;
  u.name = "After";
  expect_api_error([&] { project_store::update_project(s(), p.id, u); }, 500, "");
  expect_api_error([&] { project_store::set_primary_rvi(s(), p.id, "x.rvi"); }, 500, "");
  // Equal bytes mean that the failed calls left no half-finished change: neither the new name nor
  // a new updated_at reached the record.
  EXPECT_EQ(read_text(s().registry() / p.id / "metadata.json"), before);
  EXPECT_EQ(project_store::load_project(s(), p.id).name, "Before");
}

TEST(FindByWorkspace, ComparesCanonicalPaths) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  project_store::Project a;
  a.id = "a";
  project_store::Project b;
  b.id = "b";
  b.workspace_path = (dir / "link").string();
  project_store::Project c;
  c.id = "c";
  c.workspace_path = (dir / "real").string();
  // Project a has no workspace and is passed over. The link in b resolves to the same folder as c,
  // so both match and the earlier one in the list is returned.
  auto found = project_store::find_project_by_workspace({a, b, c}, fs::canonical(dir / "real"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "b");
  EXPECT_FALSE(project_store::find_project_by_workspace({a}, dir / "real"));
}

}  // namespace
}  // namespace qm
