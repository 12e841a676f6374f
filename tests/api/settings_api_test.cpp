// The settings and per-project preference rows as the interface uses them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "services/settings.hpp"
#include "services/settings_encoding.hpp"
#include "test_support.hpp"

using qm::Json;
using qm::test::ApiHarness;
using qm::test::TempDir;
namespace fs = std::filesystem;

namespace settings_api_test {
namespace {

// No Raven or Ostrich anywhere the search looks.
TempDir& search_dir() {
  // Checks the settings routes and the per-project preference routes by the exact answers the
  // interface reads, and by what the export and settings.json hold afterwards. One server and one
  // temporary folder serve the whole file: search_dir() empties the environment of Raven and
  // Ostrich, api() starts the server after that, and script() writes small shell programs into the
  // folder that answer the probes like the real ones, or unlike them. Settings stored by one test
  // are seen by the next, so the tests that store an executable path set it back to null at their
  // end.
  static TempDir* d = [] {
    // Kept on the heap and not deleted, so the folder and the scripts in it outlast the tests and
    // the server, whatever the order of shutdown.
    auto* t = new TempDir();
    // PATH names a folder that exists but is empty, so a search finds nothing and a script run by
    // the server has just the shell's builtins and programs given by full path.
    fs::create_directories(t->path() / "bin");
    ::setenv("PATH", (t->path() / "bin").c_str(), 1);
    ::setenv("HOME", t->path().c_str(), 1);
    ::unsetenv("RAVEN_EXECUTABLE");
    ::unsetenv("RAVEN_EXECUTABLE_PATH");
    ::unsetenv("OSTRICH_EXECUTABLE");
    return t;
  }();
  return *d;
}

// The environment has to be changed before the server is made: a search by the server must not see
// the machine's own programs, and setenv must not run while server threads may be reading the
// environment.
ApiHarness& api() {
  search_dir();
  static ApiHarness* h = new ApiHarness();
  return *h;
}

// The interpreter is given by full path, so the script starts with the empty PATH. A newly written
// file is not executable, hence the permissions. Using a name again replaces the earlier script.
std::string script(const std::string& name, const std::string& body) {
  auto p = search_dir().path() / name;
  qm::test::write_text(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p.string();
}

// Encodes byte by byte and leaves the slash as it is, which a query allows: "/a b" becomes
// "/a%20b". The loop takes unsigned char because a negative char is not allowed in isalnum and
// would print as more than two hex digits.
std::string urlencode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the closing zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Relies on no Raven path being stored and on the empty search path; the machine's own Raven would
// change the health status.
TEST(SettingsApi, DefaultsAndSystem) {
  auto d = api().get("/api/settings/defaults");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.body, qm::json::dump(qm::default_settings_view_json(qm::default_settings_view())));
  auto s = api().get("/api/settings/system");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.json()["status"], "unhealthy");
}

TEST(SettingsApi, RavenPathRowsWithTheirTexts) {
  // A missing key is not the same as null: null clears the path, while leaving the key out is
  // refused with 400 and a value of the wrong type with 422.
  auto missing = api().put_json("/api/settings/raven", Json::object());
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"detail":"executable_path is required (null clears it)."})");
  auto wrong = api().put_json("/api/settings/raven", qm::json::parse(R"({"executable_path":5})"));
  EXPECT_EQ(wrong.status, 422);

  // A path to nothing is still stored and answered with 200; the raven part says that the file is
  // not there. So a user can set the path before installing the program.
  const std::string nowhere = (search_dir().path() / "nowhere" / "Raven").string();
  auto r = api().put_json("/api/settings/raven", Json{{"executable_path", nowhere}});
  ASSERT_EQ(r.status, 200);
  Json raven = r.json()["raven"];
  EXPECT_EQ(raven["available"], false);
  EXPECT_EQ(raven["message"], "Raven executable not found at " + nowhere);
  EXPECT_EQ(raven["configured_path"], nowhere);
  EXPECT_EQ(raven["detected"], false);
  EXPECT_EQ(r.json()["system"]["status"], "unhealthy");

  // The version is read from the program's output, here a bare number followed by other text:
  // "4.12 w/ netCDF" gives 4.12.
  auto good = script("Raven412", "echo '4.12 w/ netCDF'");
  r = api().put_json("/api/settings/raven", Json{{"executable_path", good}});
  raven = r.json()["raven"];
  EXPECT_EQ(qm::json::dump(raven), R"({"available":true,"path":")" + good +
                                       R"(","version":"4.12","message":"Raven executable found","configured_path":")" +
                                       good + R"(","detected":false})");
  EXPECT_EQ(r.json()["system"]["summary"]["healthy"], 2);

  // A test of another file leaves the stored path alone.
  auto other = script("NotRaven", "echo hello");
  // The test route answers 200 for a program that is not Raven as well; success in the body
  // carries the verdict.
  auto t = api().request("POST", "/api/settings/raven/test?path=" + urlencode(other));
  EXPECT_EQ(t.status, 200);
  const std::string not_raven = R"({"success":false,"message":"This program ran but doesn't look like Raven; )"
                                R"x(choose the Raven executable (Raven.exe on Windows)","path":")x" +
                                other + "\"}";
  EXPECT_EQ(t.body, not_raven);
  EXPECT_EQ(api().get("/api/settings").json()["raven"]["path"], good);

  auto cleared = api().put_json("/api/settings/raven", Json{{"executable_path", nullptr}});
  EXPECT_EQ(cleared.status, 200);
  // With the stored path gone the server falls back to its search, which finds nothing here, so
  // the message names no path.
  EXPECT_EQ(cleared.json()["raven"]["available"], false);
  EXPECT_EQ(cleared.json()["raven"]["message"], "Raven executable not found");
  EXPECT_TRUE(api().get("/api/settings/export").json()["raven"]["executable_path"].is_null());
}

// An empty path is an answerable question, 200 with success false, but a missing or repeated path
// is a bad request, since it is unclear which file is meant.
TEST(SettingsApi, RavenTestQuery) {
  auto blank = api().request("POST", "/api/settings/raven/test?path=");
  EXPECT_EQ(blank.status, 200);
  EXPECT_EQ(blank.body, R"({"success":false,"message":"No Raven path provided"})");
  EXPECT_EQ(api().request("POST", "/api/settings/raven/test").status, 400);
  EXPECT_EQ(api().request("POST", "/api/settings/raven/test?path=a&path=b").status, 400);
  auto folder = search_dir().path().string();
  // A folder exists on disk but is reported like a missing file, as it cannot be run. The extra
  // query key is ignored.
  auto f = api().request("POST", "/api/settings/raven/test?path=" + urlencode(folder) + "&other=1");
  const std::string expected =
      R"({"success":false,"message":"Raven executable not found at )" + folder + R"(","path":")" + folder + "\"}";
  EXPECT_EQ(f.body, expected);
  auto good = script("Raven381", "echo 'Raven v3.8.1'");
  auto g = api().request("POST", "/api/settings/raven/test?path=" + urlencode(good));
  EXPECT_EQ(g.body, R"({"success":true,"message":"Valid Raven executable","version":"3.8.1","path":")" + good + "\"}");
}

TEST(SettingsApi, OstrichRows) {
  // A path of blanks counts as no path and is stored as null, not as three spaces.
  auto r = api().put_json("/api/settings/ostrich", Json{{"executable_path", "   "}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(api().get("/api/settings/export").json()["ostrich"]["executable_path"].is_null());
  // A plus sign in a query stands for a space, so this is the blank path again.
  EXPECT_EQ(api().request("POST", "/api/settings/ostrich/test?path=+++").body,
            R"({"success":false,"message":"No Ostrich path provided"})");
  // This script complains on stderr about a missing ostIn.txt and exits with 1, and is still
  // accepted: started without its input file, a usable Ostrich is not expected to succeed.
  auto fake = script("Ostrich", "echo 'Error: unable to open file |ostIn.txt|' >&2; exit 1");
  auto ok = api().request("POST", "/api/settings/ostrich/test?path=" + urlencode(fake));
  EXPECT_EQ(ok.body, R"({"success":true,"message":"Ostrich is ready for calibration","path":")" + fake + "\"}");
  // The opposite case: it exits with 0 but says nothing Ostrich would say, so the output decides
  // and not the exit code.
  auto other = script("NotOstrich", "echo hi");
  EXPECT_EQ(api().request("POST", "/api/settings/ostrich/test?path=" + urlencode(other)).json()["message"],
            other +
                " ran but didn't answer like Ostrich. Choose the Ostrich program (Ostrich.exe on Windows), "
                "not IsoFit.");
  auto set = api().put_json("/api/settings/ostrich", Json{{"executable_path", fake}});
  Json o = set.json()["ostrich"];
  EXPECT_EQ(o["available"], true);
  EXPECT_EQ(o["message"], "Ostrich executable found");
  EXPECT_EQ(o["detected"], false);
  api().put_json("/api/settings/ostrich", Json{{"executable_path", nullptr}});
}

// Checks that a partial save is laid over the defaults, that a refused import leaves the settings
// as they were, and that an accepted one reaches the file.
TEST(SettingsApi, PreferencesExportAndImport) {
  auto r = api().put_json("/api/settings/preferences", qm::json::parse(R"({"simulation":{"max_parallel_runs":4}})"));
  ASSERT_EQ(r.status, 200);
  Json prefs = r.json()["preferences"];
  EXPECT_EQ(prefs["simulation"]["max_parallel_runs"], 4);
  // Neither the calendar nor the font size was sent: the answer fills them in beside the one value
  // that was.
  EXPECT_EQ(prefs["simulation"]["calendar"], "gregorian");
  EXPECT_EQ(prefs["editor"]["font_size"], 13);

  Json exported = api().get("/api/settings/export").json();
  auto bad = api().request("PUT", "/api/settings/import", R"({"preferences":[1,2]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"detail":"\"preferences\" must be an object"})");
  // The whole export is compared, so a refused import that had stored part of its body would show.
  EXPECT_EQ(api().get("/api/settings/export").json(), exported);
  EXPECT_EQ(api().request("PUT", "/api/settings/import", "{").status, 400);

  Json patch = qm::json::parse(R"({"raven":{"executable_path":"/r/Raven"},"preferences":{"theme":"dark"},"extra":1})");
  auto put = api().put_json("/api/settings/import", patch);
  // The same body by POST after the PUT: both methods are served alike, and importing twice gives
  // the same result as once.
  auto post = api().post_json("/api/settings/import", patch);
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body, post.body);
  EXPECT_EQ(put.json()["success"], true);
  EXPECT_EQ(put.json()["preferences"]["theme"], "dark");
  Json after = api().get("/api/settings/export").json();
  // A key the server does not know is kept and comes out again, and the Raven path is stored
  // though no such file exists.
  EXPECT_EQ(after["extra"], 1);
  EXPECT_EQ(after["raven"]["executable_path"], "/r/Raven");
  // What the file holds is what was exported.
  EXPECT_EQ(qm::json::parse(qm::test::read_text(api().data_dir() / "settings.json")), after);
  api().put_json("/api/settings/raven", Json{{"executable_path", nullptr}});
}

// The four routes that write settings must fail as a whole: a 500 with a detail, and the values
// served afterwards equal to those from before. A route that changed its values in memory before
// the write failed would be caught by the export.
TEST(SettingsApi, ASaveThatFailsOnDiskChangesNothing) {
  const fs::path file = api().data_dir() / "settings.json";
  const std::string kept = qm::test::read_text(file);
  Json before = api().get("/api/settings/export").json();
  // A folder in the file's place: the write fails, also for root.
  fs::remove(file);
  // The inner folder keeps settings.json from being an empty folder, which could simply be removed
  // to make room for the new file.
  fs::create_directories(file / "in-the-way");
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  };
  for (const auto& c : {Case{"PUT", "/api/settings/raven", R"({"executable_path":"/unsaved/Raven"})"},
                        Case{"PUT", "/api/settings/ostrich", R"({"executable_path":"/unsaved/Ostrich"})"},
                        Case{"PUT", "/api/settings/preferences", R"({"theme":"dark"})"},
                        Case{"PUT", "/api/settings/import", R"({"raven":{"executable_path":"/unsaved/Raven"}})"}}) {
    auto r = api().request(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 500) << c.target;
    EXPECT_TRUE(r.json().contains("detail")) << c.target;
    // Compared after each request, so that the message names the route that let a value through.
    EXPECT_EQ(api().get("/api/settings/export").json(), before) << c.target;
  }
  EXPECT_NE(api().get("/api/settings").json()["raven"].value("configured_path", ""), "/unsaved/Raven");
  // The later tests share this server and its file, so the folder is removed with its content and
  // the old text written back.
  fs::remove_all(file);
  qm::test::write_text(file, kept);
}

// One thread tests a program that does not finish until told to, while this one reads the
// settings. If a probe held a lock that the settings also need, the read would return only after
// the slow program had ended.
TEST(SettingsApi, SettingsAnswerWhileAnotherProgramIsProbed) {
  const fs::path started = search_dir().path() / "slow-started", release = search_dir().path() / "slow-release";
  // The script first leaves a file to show that it runs, then waits for the release file, at most
  // 80 x 0.05 s = 4 s, so that a failing test cannot leave it running for good. The sleep is named
  // by its full path because PATH is empty here.
  auto slow = script("SlowRaven", "echo x >> '" + started.string() + "'\ni=0\nwhile [ ! -e '" + release.string() +
                                      "' ] && [ $i -lt 80 ]; do /bin/sleep 0.05; i=$((i+1)); done\necho 'Raven v4.12'");
  auto configured = script("ConfiguredRaven", "echo 4.12");
  ASSERT_EQ(api().put_json("/api/settings/raven", Json{{"executable_path", configured}}).status, 200);

  // The flag is set after the answer has been assigned, so once it reads true the answer can be
  // read from this thread too.
  std::atomic<bool> tested{false};
  qm::test::HttpResponse test_answer;
  std::thread tester([&] {
    test_answer = api().request("POST", "/api/settings/raven/test?path=" + urlencode(slow));
    tested = true;
  });
  // Waits up to 500 x 10 ms = 5 s for the probe to be really under way; reading the settings
  // earlier would prove nothing.
  for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(started));
  auto settings = api().get("/api/settings");
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(settings.json()["raven"]["version"], "4.12");
  // The release file does not exist yet, so a finished test at this point means that the settings
  // read was held up until the script gave up waiting.
  EXPECT_FALSE(tested) << "the settings waited for the other program's probe: " << test_answer.body;
  // Lets the script end. The join must come before the answer is read and before the variables the
  // thread refers to go away.
  qm::test::write_text(release, "");
  tester.join();
  EXPECT_EQ(test_answer.json()["success"], true);
  api().put_json("/api/settings/raven", Json{{"executable_path", nullptr}});
}

// Two clients saving a project's preferences at once: each answer is the
// value that client saved (its write and read-back are one step), and the
// file ends with one of the two whole.
TEST(ProjectPreferencesApi, ConcurrentSavesEachAnswerTheirOwnValue) {
  auto created = api().post_json("/api/projects", Json{{"name", "Prefs race"}});
  ASSERT_EQ(created.status, 201);
  const std::string base = "/api/projects/" + created.json()["id"].get<std::string>() + "/preferences";
  std::atomic<int> mismatches{0};
  // Both threads write to the same project, and the theme tells whose value came back. Mismatches
  // are counted in an atomic and checked after the joins, so the loops run to their end even after
  // one.
  auto saver = [&](int who) {
    for (int i = 0; i < 40; ++i) {
      const Json mine = {{"theme", who == 0 ? "dark" : "light"}, {"round", i}};
      auto r = api().put_json(base, Json{{"preferences", mine}});
      if (r.status != 200 || r.json()["preferences"] != mine) ++mismatches;
    }
  };
  std::thread a(saver, 0), b(saver, 1);
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Both savers end with round 39 and send their rounds in order, so whichever save came last, the
  // file must hold 39. A lower number would mean that an older save had overwritten a newer one.
  EXPECT_EQ(api().get(base).json()["preferences"]["round"], 39);
}

// Takes one project through its states in order; later steps compare with the answer of the last
// accepted save, so the order of the requests matters.
TEST(ProjectPreferencesApi, ReadWriteClear) {
  EXPECT_EQ(api().get("/api/projects/3f2a1c3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b/preferences").body,
            R"({"detail":"Project not found"})");
  auto created = api().post_json("/api/projects", Json{{"name", "Prefs"}});
  ASSERT_EQ(created.status, 201);
  std::string id = created.json()["id"];
  std::string base = "/api/projects/" + id + "/preferences";
  EXPECT_EQ(api().get(base).body, R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})");
  // Storing an empty object is not the same as storing nothing: the project then has overrides of
  // its own, though the preferences look the same as before.
  EXPECT_EQ(api().put_json(base, qm::json::parse(R"({"preferences":{}})")).body,
            R"({"preferences":{},"uses_project_overrides":true,"effective_preferences":{}})");
  auto stored = api().put_json(base, qm::json::parse(R"({"preferences":{"simulation":{"max_parallel_runs":2}}})"));
  EXPECT_EQ(stored.body, R"({"preferences":{"simulation":{"max_parallel_runs":2}},"uses_project_overrides":true,)"
                         R"("effective_preferences":{"simulation":{"max_parallel_runs":2}}})");
  // Just the boolean true clears. The text "true" is ignored, and the answer shows the stored
  // preferences unchanged.
  EXPECT_EQ(api().put_json(base, qm::json::parse(R"({"clear":"true"})")).body, stored.body);
  // Bodies that neither clear nor store change nothing; stored preferences
  // that are no object are refused and leave the file as it was.
  for (const char* body :
       {"[1]", "{}", "null", "3", R"("x")", R"({"clear":false,"other":1})", R"({"clear":1})", R"({"clear":null})"})
    EXPECT_EQ(api().request("PUT", base, body).body, stored.body) << body;
  // In the last body the 1 does not count as a clear, so the request is judged by its preferences
  // and refused for them.
  for (const char* body : {R"({"preferences":[1]})", R"({"preferences":null})", R"({"clear":1,"preferences":"x"})"}) {
    auto refused = api().request("PUT", base, body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"detail":"preferences must be a JSON object"})") << body;
  }
  EXPECT_EQ(api().get(base).body, stored.body);
  // When a body asks for both, the clear wins and the preferences sent with it are dropped.
  auto cleared = api().put_json(base, qm::json::parse(R"({"clear":true,"preferences":{"theme":"dark"}})"));
  EXPECT_EQ(cleared.body, R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})");
  // Clearing when nothing is stored succeeds too.
  EXPECT_EQ(api().put_json(base, qm::json::parse(R"({"clear":true})")).status, 200);
  // A repeated key is not refused: the body reads as the parser keeps it,
  // with the first of the repeated values.
  EXPECT_EQ(api().request("PUT", base, R"({"preferences":{"a":1},"preferences":{"b":2}})").body,
            R"({"preferences":{"a":1},"uses_project_overrides":true,"effective_preferences":{"a":1}})");
  // The first value, true, counts, so this clears what the request before it stored.
  EXPECT_EQ(api().request("PUT", base, R"({"clear":true,"clear":false})").body,
            R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})");
}

}  // namespace
}  // namespace settings_api_test
