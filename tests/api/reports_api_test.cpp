// The report routes on a real Salmon_GR4J run: preview, Markdown generation,
// the report files and the quick summaries.
#include <gtest/gtest.h>

#include <regex>

#include "services/project_store.hpp"
#include "test_support.hpp"
#include "util/time.hpp"

using namespace qm;
using namespace qm::test;

namespace {

// Report dates come from this clock: 5 March 2026.
struct FixedDate {
  Clock saved = qm::clock();
  FixedDate() {
    qm::clock() = [] { return Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5)) + std::chrono::hours(9); };
  }
  ~FixedDate() { qm::clock() = saved; }
};

// A project opened from a copy of Salmon_GR4J with the output Raven 4.12 wrote for it.
struct Salmon {
  FixedDate date;
  ApiHarness api;
  TempDir ws;
  std::string id;
  explicit Salmon(const std::string& name = "Salmon River") {
    copy_fixture("raven/models/Salmon_GR4J", ws.path());
    copy_fixture("raven/outputs/Salmon_GR4J", ws / "output");
    for (auto& e : fs::recursive_directory_iterator(ws.path()))
      fs::permissions(e.path(), fs::perms::owner_write | fs::perms::owner_read, fs::perm_options::add);
    id = open_folder_as_project(*api.state().projects, ws.path().string()).id;
    change_project(*api.state().projects, id, [&](Project& p) {
      p.name = name;
      p.model_type = "GR4J";
      return true;
    });
  }
  HttpResponse generate(Json body) {
    body["project_id"] = id;
    return api.post_json("/api/reporting/generate", body);
  }
  fs::path reports_dir() { return api.data_dir() / "registry" / id / "reports"; }
};

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ReportsApi, TemplatesAnswerTheThreeKinds) {
  ApiHarness api;
  auto r = api.get("/api/reporting/templates");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"success":true,"templates":{"technical":{"name":"Technical report","sections":["overview","data",)"
            R"("performance","water_balance","calibration","sensitivity","scenarios","warnings"]},"calibration":)"
            R"({"name":"Calibration report","sections":["overview","performance","calibration","sensitivity",)"
            R"("warnings"]},"executive":{"name":"Executive summary","sections":["overview","performance","water_balance"]}}})");
}

TEST(ReportsApi, TechnicalPreviewOfSalmon) {
  QM_NEEDS_SHARED();
  Salmon p;
  auto r = p.api.post_json("/api/reporting/preview", {{"project_id", p.id}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = r.json();
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "document", "sections"}));

  std::string availability;
  for (const auto& s : answer["sections"])
    availability += s["id"].get<std::string>() + "=" + (s["available"].get<bool>() ? "yes" : s["reason"].get<std::string>()) + "\n";
  EXPECT_EQ(availability,
            "overview=yes\ndata=yes\nperformance=yes\nwater_balance=yes\n"
            "calibration=No finished calibration yet.\nsensitivity=Run a sensitivity analysis first.\n"
            "scenarios=No scenarios yet.\nwarnings=yes\n");

  Json doc = answer["document"];
  EXPECT_EQ(doc["title"], "Technical report");
  EXPECT_EQ(doc["subtitle"], "Salmon River \u00B7 GR4J \u00B7 generated 2026-03-05");
  std::string layout;
  for (const auto& s : doc["sections"]) {
    layout += s["heading"].get<std::string>() + ":";
    for (const auto& b : s["blocks"]) layout += " " + b["type"].get<std::string>();
    layout += "\n";
  }
  EXPECT_EQ(layout,
            "Project and model: facts table\nData: table\nPerformance: text table chart chart\n"
            "Water balance: text facts\nModel warnings: facts table\n");

  // The hydrograph of 20,819 days is thinned to the point budget, ends kept.
  const Json& hydrograph = doc["sections"][2]["blocks"][2]["chart"];
  EXPECT_EQ(hydrograph["title"], "Hydrograph");
  EXPECT_LE(hydrograph["x"].size(), 601u);
  EXPECT_EQ(hydrograph["x"].front(), "1954-01-01");
  EXPECT_EQ(hydrograph["x"].back(), "2011-01-01");
  ASSERT_EQ(hydrograph["series"].size(), 2u);
  EXPECT_EQ(hydrograph["series"][0]["label"], "gr4j-salmon (observed) [m3/s] (observed)");
  EXPECT_EQ(hydrograph["series"][0]["values"].size(), hydrograph["x"].size());

  // Sections asked for come in catalogue order; options turn off charts
  // and the optional process table only.
  r = p.api.post_json("/api/reporting/preview", {{"project_id", p.id},
                                                 {"sections", {"warnings", "overview", "Overview", "foo", "warnings"}},
                                                 {"title", "  Spring review "},
                                                 {"options", {{"include_charts", false}, {"include_tables", false}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  doc = r.json()["document"];
  EXPECT_EQ(doc["title"], "Spring review");
  ASSERT_EQ(doc["sections"].size(), 2u);
  EXPECT_EQ(doc["sections"][0]["id"], "overview");
  EXPECT_EQ(doc["sections"][0]["blocks"].size(), 1u);
  EXPECT_EQ(doc["sections"][1]["id"], "warnings");
  EXPECT_EQ(r.json()["sections"].size(), 8u);
}
