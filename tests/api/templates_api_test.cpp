// The template rows: catalogue, climate zones, regional parameters and
// applying a template to a project (with the backup of the files replaced).
#include <gtest/gtest.h>

#include "test_support.hpp"

using qm::Json;
using qm::test::ApiHarness;
namespace fs = std::filesystem;

namespace templates_api_test {
namespace {

// Checks the template routes over HTTP and then looks at the files they leave on disk. The first
// call builds one harness that the tests share and that is never deleted, so projects made by one
// test stay registered for the next. Tests that need a project create their own and work with its
// id, which keeps them independent of order.
ApiHarness& api() {
  static ApiHarness* h = new ApiHarness();
  return *h;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and would not compile in a
// function that returns a string.
std::string new_project(const std::string& model_type) {
  auto r = api().post_json("/api/projects", Json{{"name", "T " + model_type}, {"model_type", model_type}});
  EXPECT_EQ(r.status, 201);
  return r.json()["id"];
}

TEST(TemplatesApi, CatalogueRows) {
  auto a = api().get("/api/templates");
  auto b = api().get("/api/models/templates");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, b.body);
  Json list = a.json();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "hbv_ec");
  // The list route wraps the same catalogue with a count, and the unused query string does not
  // change the answer.
  EXPECT_EQ(api().get("/api/templates/list?x=1").body, R"({"templates":)" + a.body + R"(,"count":3})");
  EXPECT_EQ(api().get("/api/templates/climate-zones").body,
            R"({"zones":["temperate","continental","arid","tropical"]})");
  EXPECT_EQ(api().get("/api/templates/regional-params?lat=4").body,
            R"({"parameters":{},"message":"Regional parameter lookup is not enabled in this build"})");
  // A single template is served exactly as its catalogue entry; ids are case-sensitive, so HMETS
  // is unknown.
  EXPECT_EQ(api().get("/api/templates/hmets").body, qm::json::dump(list[2]));
  auto caps = api().get("/api/templates/HMETS");
  EXPECT_EQ(caps.status, 404);
  EXPECT_EQ(caps.body, R"({"detail":"Unknown template: HMETS"})");
}

TEST(TemplatesApi, ApplyChecksTheProjectFirstThenTheTemplate) {
  // Both ids are unknown here, and the answer names the project, which shows that it is looked up
  // first.
  auto r = api().post_json("/api/templates/apply",
                           Json{{"project_id", "3f2a1c3e-5b7d-4e8f-9a0b-1c2d3e4f5a6b"}, {"template_id", "nope"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"detail":"Project not found"})");
  EXPECT_EQ(api().post_json("/api/templates/apply", Json::object()).status, 422);
  std::string id = new_project("custom");
  auto unknown = api().post_json("/api/templates/apply", Json{{"project_id", id}, {"template_id", "HBV_EC"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"detail":"Unknown template: HBV_EC"})");
}

TEST(TemplatesApi, ApplyWritesTheFiveFilesAndBacksUpWhatItReplaces) {
  std::string id = new_project("GR4J");  // created from the gr4j template
  fs::path input = fs::path(api().get("/api/projects/" + id).json()["workspace_path"].get<std::string>()) / "input";
  ASSERT_TRUE(fs::is_regular_file(input / "model.rvi"));
  // Two marks to follow: model.rvp is one of the five names a template writes, while other.rvi is
  // not and must be left alone.
  qm::test::write_text(input / "model.rvp", "# my edits\n");
  qm::test::write_text(input / "other.rvi", "# kept\n");

  auto a = api().post_json("/api/templates/apply", Json{{"project_id", id}, {"template_id", "hmets"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            R"({"written":["model.rvi","model.rvp","model.rvh","model.rvt","model.rvc"],"template_id":"hmets"})");
  EXPECT_NE(qm::test::read_text(input / "model.rvi").find("SNOBAL_HMETS"), std::string::npos);
  EXPECT_EQ(qm::test::read_text(input / "other.rvi"), "# kept\n");
  EXPECT_EQ(api().get("/api/projects/" + id).json()["primary_rvi"], "model.rvi");

  // Backups go under the project's registry entry, not into the input folder.
  fs::path backups = api().data_dir() / "registry" / id / "backups";
  ASSERT_TRUE(fs::is_directory(backups));
  std::vector<fs::path> stamps;
  for (auto& e : fs::directory_iterator(backups)) stamps.push_back(e.path());
  // One apply makes one stamped folder for all the files it replaces.
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps[0].filename().string().size(), 15u);  // %Y%m%d-%H%M%S
  EXPECT_EQ(qm::test::read_text(stamps[0] / "model.rvp"), "# my edits\n");
  // The backup must hold the earlier GR4J model, so the copy has to be taken before the new files
  // are written.
  EXPECT_NE(qm::test::read_text(stamps[0] / "model.rvi").find("INF_GR4J"), std::string::npos);
  EXPECT_FALSE(fs::exists(stamps[0] / "other.rvi"));

  // The second route takes both ids from the path and needs no body. It runs after the backups are
  // counted because it applies the template to the same project again.
  auto b = api().request("POST", "/api/templates/hmets/apply/" + id);
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, a.body);
}

TEST(TemplatesApi, ExampleProjectHoldsTheInstalledModel) {
  auto r = api().request("POST", "/api/projects/examples/simple-lumped-hbv/open");
  ASSERT_EQ(r.status, 201) << r.body;
  fs::path input = fs::path(r.json()["workspace_path"].get<std::string>()) / "input";
  // Compares the opened project's file with the one in the source tree, so the example must be
  // copied unchanged.
  EXPECT_EQ(qm::test::read_text(input / "model.rvt"),
            qm::test::read_text(qm::test::source_dir() / "resources/examples/simple_lumped_hbv/input/model.rvt"));
  EXPECT_EQ(r.json()["primary_rvi"], "model.rvi");
}

}  // namespace
}  // namespace templates_api_test
