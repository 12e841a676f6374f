// The project routes as the interface uses them.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "services/calibration.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/sensitivity.hpp"
#include "test_support.hpp"
#include "util/json.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::HttpRequestOptions;
using test::TempDir;
using test::write_text;

// Has the form of a real id but belongs to no project, so lookups with it get past any check of
// the form. The malformed ids are tested separately.
const std::string k_unknown = "0b7e9a52-7c1e-4a3b-9a61-3f0c2d1e4b5a";

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ProjectsApi, CreateListGetUpdateDelete) {
  // A harness of its own for this test. The exact list sizes and the empty lists below depend on
  // no other test having added projects to it.
  ApiHarness api;
  EXPECT_EQ(api.get("/api/projects").body, "[]");

  auto created = api.post_json("/api/projects", json::parse(R"({"name":"A","color":"red"})"));
  ASSERT_EQ(created.status, 201) << created.body;
  Json a = created.json();
  EXPECT_EQ(a["model_type"], "custom");
  // Optional values that are not set are left out of a project record, not written as null. The
  // model-path answer further down differs: it does write null for primary_rvi.
  EXPECT_FALSE(a.contains("description"));
  EXPECT_FALSE(a.contains("primary_rvi"));
  EXPECT_FALSE(a.contains("app_copy"));
  const std::string id = a["id"];
  fs::path input = fs::path(a["workspace_path"].get<std::string>()) / "input";
  EXPECT_TRUE(fs::is_empty(input));

  auto list = api.get("/api/projects").json();
  ASSERT_EQ(list.size(), 1u);
  // app_copy is added by the list alone. The answer to the creation lacks it, and so does the
  // single project, whose body must equal that answer byte for byte.
  EXPECT_EQ(list[0]["app_copy"], true);
  EXPECT_EQ(api.get("/api/projects/" + id).body, created.body);

  // The workspace path cannot be moved by an update: the field is accepted with status 200 and has
  // no effect.
  auto upd = api.put_json("/api/projects/" + id,
                          json::parse(R"({"name":"B","description":"d","workspace_path":"/elsewhere"})"));
  ASSERT_EQ(upd.status, 200);
  EXPECT_EQ(upd.json()["name"], "B");
  EXPECT_EQ(upd.json()["description"], "d");
  EXPECT_EQ(upd.json()["workspace_path"], a["workspace_path"]);
  // An update replaces the description instead of merging it, so a body without one clears the "d"
  // stored just before.
  upd = api.put_json("/api/projects/" + id, json::parse(R"({"name":"C"})"));
  EXPECT_FALSE(upd.json().contains("description"));

  auto where = api.get("/api/projects/" + id + "/model-path").json();
  EXPECT_EQ(where["model_dir_relative"], "input");
  EXPECT_TRUE(where["primary_rvi"].is_null());

  // The input folder is still empty here, so the name is stored without such a file having to
  // exist, and the extra project_id is ignored. The inventory then takes its stem from this name:
  // model.rvi gives model.
  auto prim = api.put_json("/api/projects/" + id + "/primary-rvi",
                           json::parse(R"({"primary_rvi":"model.rvi","project_id":"x"})"));
  EXPECT_EQ(prim.status, 200);
  EXPECT_EQ(prim.json()["primary_rvi"], "model.rvi");
  auto inventory = api.get("/api/projects/" + id + "/import-inventory");
  ASSERT_EQ(inventory.status, 200) << inventory.body;
  EXPECT_EQ(inventory.json()["project_stem"], "model");
  EXPECT_EQ(inventory.json()["warnings"], Json::array());

  // The flag takes the words true and false and nothing else. The refused request must leave the
  // project in place, since the next removal has to find it.
  auto bad_flag = api.del("/api/projects/" + id + "?delete_files=1");
  EXPECT_EQ(bad_flag.status, 400);
  EXPECT_NE(bad_flag.body.find("provided string was not `true` or `false`"), std::string::npos);
  auto removed = api.del("/api/projects/" + id + "?delete_files=true");
  ASSERT_EQ(removed.status, 200) << removed.body;
  // Compared as text, so the order of the keys counts. The path goes through json::dump to be
  // quoted and escaped as in the answer.
  EXPECT_EQ(removed.body, R"({"removed":true,"files_deleted":true,"folder":)" + json::dump(a["workspace_path"]) + "}");
  EXPECT_FALSE(fs::exists(input.parent_path()));
  EXPECT_EQ(api.get("/api/projects").body, "[]");
}

TEST(ProjectsApi, TemplatesAndTheExample) {
  ApiHarness api;
  auto hbv = api.post_json("/api/projects", json::parse(R"({"name":"H","model_type":"HBV"})"));
  ASSERT_EQ(hbv.status, 201) << hbv.body;
  Json h = hbv.json();
  fs::path input = fs::path(h["workspace_path"].get<std::string>()) / "input";
  auto files = project_store::list_model_input_files(input);
  EXPECT_EQ(files.size(), 5u);
  ASSERT_TRUE(h.contains("primary_rvi"));
  // Checked against the store's own choice of default file rather than a fixed name, so renaming a
  // template file does not break the test.
  EXPECT_EQ(h["primary_rvi"], project_store::default_rvi_file(input).value());

  auto mohyse = api.post_json("/api/projects", json::parse(R"({"name":"M","model_type":"MOHYSE"})"));
  ASSERT_EQ(mohyse.status, 201);
  EXPECT_FALSE(mohyse.json().contains("primary_rvi"));

  // Opening the example works with an empty object and with no body at all. Each call makes a new
  // project with its own id, unlike open-folder, which gives back the existing project for the
  // same folder.
  auto e1 = api.post_json("/api/projects/examples/simple-lumped-hbv/open", Json::object());
  auto e2 = api.request("POST", "/api/projects/examples/simple-lumped-hbv/open");
  ASSERT_EQ(e1.status, 201) << e1.body;
  ASSERT_EQ(e2.status, 201) << e2.body;
  EXPECT_NE(e1.json()["id"], e2.json()["id"]);
  EXPECT_EQ(e1.json()["name"], "Simple Lumped HBV Example");
  EXPECT_EQ(e1.json()["model_type"], "HBV");
  fs::path ex_input = fs::path(e1.json()["workspace_path"].get<std::string>()) / "input";
  EXPECT_FALSE(project_store::list_model_input_files(ex_input).empty());
  // The installed example is laid out like a project folder.
  EXPECT_EQ(e1.json()["primary_rvi"], project_store::default_rvi_file(ex_input).value());
  EXPECT_TRUE(fs::exists(ex_input.parent_path() / "README.md"));
  // The HBV project, the MOHYSE project and the two openings of the example.
  EXPECT_EQ(api.get("/api/projects").json().size(), 4u);
}

TEST(ProjectsApi, OpenFolderTwiceAndRefusals) {
  QM_NEEDS_SHARED();
  TempDir models;
  fs::path folder = models / "Irondequoit";
  // Works on a copy in a temporary folder, so the removal with delete_files further down could not
  // reach the shared fixture even if it did delete.
  test::copy_fixture("raven/models/Irondequoit", folder);
  ApiHarness api;
  Json body = Json::object();
  body["path"] = folder.string();
  auto first = api.post_json("/api/projects/open-folder", body);
  ASSERT_EQ(first.status, 201) << first.body;
  // The second opening also answers 201, but with the id of the first, and the list keeps a single
  // entry.
  auto second = api.post_json("/api/projects/open-folder", body);
  ASSERT_EQ(second.status, 201);
  EXPECT_EQ(first.json()["id"], second.json()["id"]);
  EXPECT_EQ(first.json()["primary_rvi"], "Irondequoit.rvi");
  auto list = api.get("/api/projects").json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["app_copy"], false);
  auto where = api.get("/api/projects/" + first.json()["id"].get<std::string>() + "/model-path").json();
  // An opened folder is itself the model folder, so the relative path is empty. Projects created
  // by the application keep their model in "input".
  EXPECT_EQ(where["model_dir"], where["workspace_path"]);
  EXPECT_EQ(where["model_dir_relative"], "");

  // Removing it with delete_files leaves the user's folder.
  const std::string id = first.json()["id"];
  auto removed = api.del("/api/projects/" + id + "?delete_files=true");
  EXPECT_EQ(removed.body,
            R"({"removed":true,"files_deleted":false,"folder":)" + json::dump(Json(folder.string())) + "}");
  EXPECT_TRUE(fs::exists(folder / "Irondequoit.rvi"));

  body["path"] = (models / "missing").string();
  auto nodir = api.post_json("/api/projects/open-folder", body);
  EXPECT_EQ(nodir.status, 400);
  EXPECT_EQ(nodir.body, R"({"detail":"Path is not a directory"})");
  // A folder that exists but holds no .rvi file gets a different refusal from a missing one. The
  // expected text stops before the path, which changes with each temporary folder.
  fs::create_directories(models / "empty");
  body["path"] = (models / "empty").string();
  auto norvi = api.post_json("/api/projects/open-folder", body);
  EXPECT_EQ(norvi.status, 400);
  EXPECT_NE(norvi.body.find("No Raven model (.rvi file) found in "), std::string::npos);
}

TEST(ProjectsApi, RefusedBodiesQueriesAndUnknownProjects) {
  ApiHarness api;
  struct Case {
    std::string method, target, body;
    int status;
    // Text that must occur somewhere in the body. An empty one matches any body, so that case
    // checks the status alone.
    std::string part;
  };
  // JSON that cannot be parsed answers 400, while valid JSON of the wrong shape answers 422. The
  // shape is checked before the project is looked up: for the same unknown id, primary-rvi answers
  // 422 to {} and 404 to a complete body.
  const std::vector<Case> cases = {
      {"POST", "/api/projects", R"({"description":"x"})", 422, "missing field `name`"},
      {"POST", "/api/projects", R"({"name":"A","name":"B"})", 422, "duplicate field `name`"},
      {"POST", "/api/projects", R"({"name":"A","model_type":null})", 422, "invalid type"},
      {"POST", "/api/projects", R"("A")", 422, "struct ProjectCreate"},
      {"POST", "/api/projects", R"({"name":)", 400, ""},
      {"POST", "/api/projects", R"({"name":"A","workspace_path":"/no/such/folder"})", 400,
       "Chosen folder is not a directory or does not exist"},
      {"POST", "/api/projects/open-folder", R"({})", 422, "missing field `path`"},
      {"PUT", "/api/projects/" + k_unknown + "/primary-rvi", R"({})", 422, "missing field `primary_rvi`"},
      {"GET", "/api/projects/" + k_unknown, "", 404, R"({"detail":"Project not found"})"},
      {"GET", "/api/projects/..", "", 404, "Project not found"},
      {"GET", "/api/projects/not-an-id/model-path", "", 404, "Project not found"},
      {"GET", "/api/projects/" + k_unknown + "/import-inventory", "", 404, "Project not found"},
      {"PUT", "/api/projects/" + k_unknown, R"({"name":"x"})", 404, "Project not found"},
      {"DELETE", "/api/projects/" + k_unknown, "", 404, "Project not found"},
      {"PUT", "/api/projects/" + k_unknown + "/primary-rvi", R"({"primary_rvi":"a.rvi"})", 404, "Project not found"},
      // Client mistakes about the project folder are refused with the reason.
      {"POST", "/api/projects", R"({"name":")" + std::string(1001, 'a') + R"("})", 400,
       "Project name is too long: 1001 bytes, more than the limit of 1000."},
      {"POST", "/api/projects", R"({"name":"A","workspace_path":"/proc"})", 400,
       "Cannot create the project folder in /proc"},
      {"POST", "/api/projects", R"({"name":"A","workspace_path":"."})", 400, "Chosen folder must be an absolute path"},
      {"POST", "/api/projects", R"({"name":"A","workspace_path":"some/relative/folder"})", 400,
       "Chosen folder must be an absolute path"},
      {"POST", "/api/projects/open-folder", R"({"path":"."})", 400, "Path must be an absolute path"},
  };
  for (const auto& c : cases) {
    auto r = api.request(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body << " -> " << r.body;
    EXPECT_NE(r.body.find(c.part), std::string::npos) << r.body;
  }
  // The same body would create a project if sent as JSON, so the 415 is due to the content type
  // alone.
  HttpRequestOptions text;
  text.content_type = "text/plain";
  EXPECT_EQ(api.request("POST", "/api/projects", R"({"name":"A"})", text).status, 415);
  // None of the refused requests above may leave a project behind, including those that failed
  // over the folder.
  EXPECT_EQ(api.get("/api/projects").body, "[]");
}

// Long names are kept whole; only the folder made from them is cut to the
// 255-byte file-name limit, at a word break near the cut.
TEST(ProjectsApi, LongAndCjkNamesAreKeptWholeAndTheirFolderFits) {
  ApiHarness api;
  // The phrase has 19 bytes, so 16 rounds give 304 and the cut to 300 ends the text in the middle
  // of the last "River". The name therefore has no trailing blank that could be trimmed, and it
  // can be compared exactly.
  const std::string words = [] {
    std::string t;
    while (t.size() < 300) t += "Upper Salmon River ";
    t.resize(300);
    return t;
  }();
  struct Case {
    std::string name;
    std::size_t max_folder;
  };
  // 230 ASCII letters make a 230-byte slug (folder 239 bytes, not cut); 300
  // letters of words and 120 CJK letters (about 600 once transliterated) are cut.
  const std::vector<Case> cases = {
      {std::string(230, 'a'), 239}, {words, 255}, {repeated("\u6c34", 120), 255}, {repeated("\u5317\u4eac", 150), 255}};
  for (const auto& c : cases) {
    auto created = api.post_json("/api/projects", Json{{"name", c.name}});
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.json()["name"], c.name);
    const fs::path ws = created.json()["workspace_path"].get<std::string>();
    const std::string folder = ws.filename().string();
    // The folder name is the slug, a hyphen and the first 8 characters of the id. For 230 letters
    // that is 230 + 1 + 8 = 239 bytes, which fits within 255 without a cut.
    EXPECT_LE(folder.size(), c.max_folder) << folder;
    EXPECT_TRUE(fs::is_directory(ws / "input")) << ws;
    const std::string id = created.json()["id"];
    EXPECT_TRUE(folder.ends_with("-" + id.substr(0, 8))) << folder;
    // A slug cut at a word break must not keep its final hyphen, or it would double with the one
    // before the id.
    EXPECT_EQ(folder.find("--"), std::string::npos) << folder;
    EXPECT_EQ(api.get("/api/projects/" + id).json()["name"], c.name);
  }
  // The 230 ASCII letters are one word: kept whole in the folder.
  auto again = api.post_json("/api/projects", Json{{"name", std::string(230, 'b')}});
  // The loop above sets only an upper bound on the folder's length, which a slug cut too short
  // would also meet. This compares the letters themselves.
  EXPECT_EQ(fs::path(again.json()["workspace_path"].get<std::string>()).filename().string().substr(0, 230),
            std::string(230, 'b'));
}

// The two routes change different fields of the same record. If each read the record, changed its
// field and wrote it back without excluding the other, the later write would restore the old value
// of the other field, although both requests had answered 200.
TEST(ProjectsApi, RacingUpdatesOfOneProjectKeepEveryAcknowledgedValue) {
  ApiHarness api;
  auto created = api.post_json("/api/projects", json::parse(R"({"name":"Race"})"));
  ASSERT_EQ(created.status, 201);
  const std::string id = created.json()["id"];
  const fs::path ws = created.json()["workspace_path"].get<std::string>();
  for (int trial = 0; trial < 40; ++trial) {
    // The values are new in each trial, so a lost update shows up as the value of an earlier trial
    // and cannot pass for the right one.
    const std::string name = "name-" + std::to_string(trial);
    const std::string rvi = "model-" + std::to_string(trial) + ".rvi";
    // Each thread writes just its own answer, and both are read only after the joins, so they need
    // no lock.
    test::HttpResponse a, b;
    std::thread ta([&] { a = api.put_json("/api/projects/" + id, Json{{"name", name}}); });
    std::thread tb([&] { b = api.put_json("/api/projects/" + id + "/primary-rvi", Json{{"primary_rvi", rvi}}); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(b.status, 200) << b.body;
    Json stored = api.get("/api/projects/" + id).json();
    EXPECT_EQ(stored["name"], name) << "trial " << trial;
    EXPECT_EQ(stored["primary_rvi"], rvi) << "trial " << trial;
    // The workspace file holds the same record as the register.
    Json doc = json::parse(test::read_text(ws / "tarnlight-project.json"));
    EXPECT_EQ(json::dump(doc["project"]), json::dump(stored)) << "trial " << trial;
    // Ends at the first trial with a failure, so one lost update is not reported up to 40 times
    // over.
    if (HasFailure()) break;
  }
}

TEST(ProjectsApi, RemovalIsRefusedWhileSomethingRuns) {
  ApiHarness api;
  const std::string id = api.post_json("/api/projects", json::parse(R"({"name":"Busy"})")).json()["id"];
  const std::string refusal = R"({"detail":"Something is running on this project. Stop it, then remove the project."})";
  // A pair that makes the project look busy and idle again. Entries are put into the live
  // registers by hand, so no calibration, batch or sensitivity run takes place.
  struct Activity {
    std::function<void()> start, stop;
  };
  auto& st = api.state();
  const std::vector<Activity> activities = {
      {[&] {
         // The calibration and the batch sit under ids of their own and are tied to the project by
         // the project_id inside them, which has to be set before the insert. The sensitivity
         // entry is keyed by the project id itself, in a register reached without the harness
         // state.
         auto session = std::make_shared<calibration::LiveSession>();
         session->record.project_id = id;
         session->record.status = "running";
         st.calibrations->live.insert("cal-1", std::make_shared<calibration::LiveCalibration>(
                                                   calibration::LiveCalibration{session, CancelHandle::create()}));
       },
       [&] { st.calibrations->live.remove("cal-1"); }},
      {[&] {
         auto batch = std::make_shared<scenarios::LiveBatch>();
         batch->state.project_id = id;
         st.scenarios->batches.insert("batch-1", batch);
       },
       [&] { st.scenarios->batches.remove("batch-1"); }},
      {[&] { sensitivity::running_sensitivity().insert(id, CancelHandle::create()); },
       [&] { sensitivity::running_sensitivity().remove(id); }},
  };
  for (const auto& a : activities) {
    a.start();
    auto r = api.del("/api/projects/" + id + "?delete_files=true");
    // Each activity is withdrawn before the next one starts, so every refusal is caused by exactly
    // one register. An entry left behind would hide a register that the removal fails to check.
    a.stop();
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, refusal);
    // The refusal comes before anything is removed, so the project is still listed even though
    // delete_files was asked for.
    EXPECT_EQ(api.get("/api/projects").json().size(), 1u);
  }
  // With all the registers cleared the same project can be removed, which shows that the
  // activities alone caused the refusals. It also shows that delete_files may be left out.
  EXPECT_EQ(api.del("/api/projects/" + id).status, 200);
}

}  // namespace
}  // namespace qm
