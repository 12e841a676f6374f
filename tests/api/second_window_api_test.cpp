// Two windows (two clients) on one project: a save made on a version of a
// model file that another save has since replaced is refused, saying so, and
// the other's change is kept; a run, a rename or a removal in one window
// leaves the other's saves whole or refused, never half done.
#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "raven_standin.hpp"
#include "services/project_store.hpp"
#include "test_support.hpp"

namespace qm::second_window_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::HttpRequestOptions;
using test::read_text;
using test::write_text;

ApiHarness& api() {
  static ApiHarness* h = new ApiHarness(test::standin_settings(2));
  return *h;
}

// A copy of the Irondequoit model opened as a project.
struct Project {
  fs::path dir;
  std::string id;
  explicit Project(const std::string& name, const Json& control = Json::object()) {
    id = test::copy_model_as_project(api(), "Irondequoit", name, control).project_id;
    dir = api().data_dir() / "models" / name;
  }
  std::string file(const std::string& name) const { return "/api/models/" + id + "/files/" + name; }
};

// A save as a window makes it: with the version its read answered, or none.
test::HttpResponse save(const std::string& url, const std::string& content, const std::string& version = "") {
  HttpRequestOptions o;
  if (!version.empty()) o.headers.emplace_back("If-Match", version);
  return api().request("POST", url, json::dump(Json{{"content", content}}), o);
}

std::string detail_of(const test::HttpResponse& r) {
  try {
    return r.json().value("detail", "");
  } catch (const std::exception&) {
    return "";
  }
}

TEST(SecondWindowApi, ASaveOnAReplacedVersionIsRefusedAndKeepsTheOtherChange) {
  QM_NEEDS_SHARED();
  Project p("two-editors");
  const std::string url = p.file("Irondequoit.rvh");
  const std::string original = read_text(p.dir / "Irondequoit.rvh");

  // Both windows open the file: one version.
  auto a = api().get(url), b = api().get(url);
  ASSERT_EQ(a.status, 200);
  const std::string opened = a.header("etag");
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(b.header("etag"), opened);

  // The first saves; its answer carries the new version, which a read gives too.
  auto first = save(url, original + "# from window A\n", opened);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string after_first = first.header("etag");
  EXPECT_NE(after_first, opened);
  EXPECT_EQ(api().get(url).header("etag"), after_first);

  // The second, made on the version both opened: refused, A's change kept.
  auto second = save(url, original + "# from window B\n", opened);
  EXPECT_EQ(second.status, 409) << second.body;
  // It says the edit is kept, and the two choices the interface offers beside it.
  EXPECT_NE(detail_of(second).find("Irondequoit.rvh was changed since you opened it"), std::string::npos)
      << second.body;
  EXPECT_NE(detail_of(second).find("Your edit is kept as a draft: reload the text on disk, or overwrite the file "
                                   "with your draft."),
            std::string::npos)
      << second.body;
  EXPECT_EQ(read_text(p.dir / "Irondequoit.rvh"), original + "# from window A\n");

  // A's further save on its own version goes; so does one on the newest version.
  auto again = save(url, original + "# A again\n", after_first);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(save(url, original + "# B, reloaded\n", again.header("etag")).status, 200);

  // Another program's change is a change too, and a removed file is gone.
  const std::string now = api().get(url).header("etag");
  write_text(p.dir / "Irondequoit.rvh", original + "# from a text editor\n");
  auto over_editor = save(url, original, now);
  EXPECT_EQ(over_editor.status, 409) << over_editor.body;
  EXPECT_EQ(read_text(p.dir / "Irondequoit.rvh"), original + "# from a text editor\n");
  const std::string before_removal = api().get(url).header("etag");
  ASSERT_EQ(api().del(url).status, 204);
  auto over_removal = save(url, original, before_removal);
  EXPECT_EQ(over_removal.status, 409) << over_removal.body;
  EXPECT_NE(detail_of(over_removal).find("was removed since you opened it"), std::string::npos) << over_removal.body;
  EXPECT_FALSE(fs::exists(p.dir / "Irondequoit.rvh"));

  // A save that names no version (a new file, a client of its own) writes as before.
  EXPECT_EQ(save(url, original).status, 200);
  EXPECT_EQ(read_text(p.dir / "Irondequoit.rvh"), original);
  EXPECT_EQ(save(url, original, "*").status, 200);
}

// A file's version is a digest of its text that every build gives alike, so
// that an editor left open across a restart onto a newer build saves without
// a conflict: pinned here to the text's size in hex and its SHA-256, as
// sha256sum gives it.
TEST(SecondWindowApi, AFilesVersionIsTheSameInEveryBuild) {
  QM_NEEDS_SHARED();
  Project p("pinned-versions");
  const std::string url = p.file("pinned.rvh");
  struct Case {
    std::string text;
    const char* version;
  };
  const std::vector<Case> cases = {
      {"# Quillmoor\n", R"("c-21fda75ef54da5459f7ddabd98921b2404c6368d872e63c103e6c0e0ded56ea1")"},
      {"", R"("0-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")"},
      {":SubBasins\n  1, outlet\n:EndSubBasins\n\xC3\xA9t\xC3\xA9\n",
       R"("2b-9a4b3a443a1f9a8cce22acf043d91fd63076d822d5582e4887077625234f1881")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    write_text(p.dir / "pinned.rvh", c.text);
    auto r = api().get(url);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("etag"), c.version);
    // A save on that version, read by an earlier start, is taken; its answer
    // names the new text's version as a read of it does.
    auto saved = save(url, c.text + "# kept\n", c.version);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.header("etag"), api().get(url).header("etag"));
    EXPECT_NE(saved.header("etag"), c.version);
    // The old version no longer matches: refused, the saved text kept.
    EXPECT_EQ(save(url, c.text, c.version).status, 409);
    EXPECT_EQ(read_text(p.dir / "pinned.rvh"), c.text + "# kept\n");
  }
}

// Saves racing on one version: exactly one is taken, the others are refused.
TEST(SecondWindowApi, RacingSavesOnOneVersionTakeOne) {
  QM_NEEDS_SHARED();
  Project p("racing-editors");
  const std::string url = p.file("Irondequoit.rvh");
  const std::string opened = api().get(url).header("etag");
  constexpr int k_windows = 6;
  std::vector<int> status(k_windows);
  std::vector<std::thread> windows;
  for (int i = 0; i < k_windows; ++i)
    windows.emplace_back([&, i] { status[i] = save(url, "# window " + std::to_string(i) + "\n", opened).status; });
  for (auto& t : windows) t.join();
  EXPECT_EQ(std::count(status.begin(), status.end(), 200), 1);
  EXPECT_EQ(std::count(status.begin(), status.end(), 409), k_windows - 1);
  const int taken = static_cast<int>(std::find(status.begin(), status.end(), 200) - status.begin());
  EXPECT_EQ(read_text(p.dir / "Irondequoit.rvh"), "# window " + std::to_string(taken) + "\n");
}

// One window runs the model while the other saves a file of it and renames
// the project: the run ends as it would alone, and the save is kept.
TEST(SecondWindowApi, ASaveAndARenameDuringARunAreKept) {
  QM_NEEDS_SHARED();
  Project p("run-and-save", Json{{"delay_ms", 1500}});
  const std::string url = p.file("Irondequoit.rvh");
  const std::string text = read_text(p.dir / "Irondequoit.rvh") + "# saved during the run\n";
  auto run = api().post_json("/api/execution", Json{{"project_id", p.id}});
  ASSERT_EQ(run.status, 200) << run.body;
  const std::string run_id = run.json()["execution_id"];
  ASSERT_TRUE(test::wait_until(
      [&] { return api().get("/api/execution/" + run_id).json().value("status", "") == "running"; }, 30));
  auto saved = save(url, text, api().get(url).header("etag"));
  EXPECT_EQ(saved.status, 200) << saved.body;
  auto renamed = api().put_json("/api/projects/" + p.id, Json{{"name", "renamed during the run"}});
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  ASSERT_TRUE(test::wait_until(
      [&] { return api().get("/api/execution/" + run_id).json().value("status", "") == "completed"; }, 60));
  EXPECT_EQ(read_text(p.dir / "Irondequoit.rvh"), text);
  EXPECT_EQ(api().get("/api/projects/" + p.id).json()["name"], "renamed during the run");
}

// One window removes the project while the other still shows it: the
// other's save and run are refused as not found, and nothing comes back.
TEST(SecondWindowApi, AfterARemovalTheOtherWindowsWritesAreNotFound) {
  QM_NEEDS_SHARED();
  Project p("removed-meanwhile");
  const std::string url = p.file("Irondequoit.rvh");
  const std::string version = api().get(url).header("etag");
  ASSERT_EQ(api().del("/api/projects/" + p.id).status, 200);
  const fs::path record = api().data_dir() / "registry" / p.id;
  struct Case {
    const char* what;
    std::function<test::HttpResponse()> call;
  };
  const std::vector<Case> cases = {
      {"save", [&] { return save(url, "# late\n", version); }},
      {"save without a version", [&] { return save(url, "# late\n"); }},
      {"run",
       [&] {
         return api().post_json("/api/execution", Json{{"project_id", p.id}});
       }},
      {"rename",
       [&] {
         return api().put_json("/api/projects/" + p.id, Json{{"name", "late"}});
       }},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    EXPECT_EQ(r.status, 404) << c.what << ": " << r.body;
    EXPECT_FALSE(detail_of(r).empty()) << c.what;
    EXPECT_FALSE(fs::exists(record)) << c.what << " made the removed project's record again";
  }
  EXPECT_EQ(api().get("/api/projects").body.find(p.id), std::string::npos);
}

}  // namespace
}  // namespace qm::second_window_api_test
