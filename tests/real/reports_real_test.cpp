// Reports of a Salmon_GR4J project that the real Raven 4.12 ran: its own run,
// a scenario batch and a small Morris analysis, all through the API as a
// user starts them; the report then lists the scenarios and ranks the
// parameters, and is written in every format also under a very long and a
// Chinese and Japanese project name.
#include <regex>
#include <set>

#include "real_raven_support.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace test::real;

// Checks what a report shows for one Salmon_GR4J project. The model run, the two-scenario batch
// and the Morris analysis must be finished before the preview, which draws on their stored results
// under the one project id. Two lookup helpers then pick a section's blocks, and the first block
// of a type, out of the preview. The last part renames the same project twice and generates a file
// in each format, checking the file name, the size and, for PDF and Markdown, the text.
Json post_ok(const std::string& path, const Json& body) {
  auto r = api().post_json(path, body);
  EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  return r.status == 200 ? r.json() : Json::object();
}

// Polls every 100 ms while the batch says running, then waits for the service to drop it from its
// live batches, which can come later. Both waits share one five-minute deadline, and a timeout
// returns the last view without a failure, so the caller has to check the status.
Json wait_batch(const std::string& id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  Json b = api().get("/api/scenarios/batch/" + id).json();
  while (b.value("status", "") == "running" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    b = api().get("/api/scenarios/batch/" + id).json();
  }
  while (api().state().scenarios->batches.contains(id) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return b;
}

// The blocks of one section of a preview's document; empty when it is not there.
Json section_blocks(const Json& preview, const std::string& id) {
  for (const auto& s : preview["document"]["sections"])
    if (s["id"] == id) return s["blocks"];
  return Json::array();
}

// Gives the first block of the type as a pointer into blocks, or null when there is none; blocks
// must be a named value that outlives the pointer, not a temporary.
const Json* block_of(const Json& blocks, const std::string& type) {
  for (const auto& b : blocks)
    if (b["type"] == type) return &b;
  return nullptr;
}

// Collects what the command prints to standard output until end of file. The exit status is
// dropped and a pipe that cannot be opened gives an empty string, so callers judge by the text
// alone.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(RealRavenReports, ScenariosSensitivityAndOddNamesInEveryFormat) {
  QM_NEEDS_REAL_RAVEN();
  const fs::path dir = copy_model("Salmon_GR4J", "salmon-reports");
  const std::string project = open_folder(dir);
  Json run = run_to_end(project);
  ASSERT_EQ(run["status"], "completed") << run.dump();

  Json warm =
      post_ok("/api/scenarios/create", {{"name", "Warmer and wetter"},
                                        {"scenario_type", "climate_change"},
                                        {"parameters", {{"temperature_delta", 2}, {"precipitation_factor", 1.1}}},
                                        {"base_project_id", project}});
  Json dry = post_ok("/api/scenarios/create", {{"name", "Drier"},
                                               {"scenario_type", "climate_change"},
                                               {"parameters", {{"precipitation_factor", 0.8}}},
                                               {"base_project_id", project}});
  Json batch = wait_batch(post_ok(
      "/api/scenarios/batch/create",
      {{"name", "Both climates"}, {"scenario_ids", {warm["id"], dry["id"]}}, {"max_concurrent", 2}})["batch_id"]);
  ASSERT_EQ(batch["status"], "complete") << batch.dump(2);

  // By the standard Morris design, 2 trajectories over 2 parameters take 2 x (2 + 1) = 6 model
  // runs, so the analysis stays short.
  Json analysis = json::parse(R"({"method": "morris", "objective_function": "NSE",
    "method_settings": {"n_trajectories": 2, "n_levels": 4},
    "parameters": [{"name": "GR4J_X3", "min_value": 100, "max_value": 700},
                   {"name": "GR4J_X4", "min_value": 0.5, "max_value": 3}]})");
  analysis["project_id"] = project;
  // No polling follows this call: the preview below needs the stored analysis, so it must be
  // complete by the time the answer arrives.
  ASSERT_EQ(api().post_json("/api/calibration/sensitivity", analysis).status, 200);

  // The preview finds both without being sent anything: the scenarios from
  // their records, the analysis from the stored latest one.
  auto r = api().post_json("/api/reporting/preview", {{"project_id", project}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json preview = r.json();
  for (const auto& entry : preview["sections"])
    if (entry["id"] == "scenarios" || entry["id"] == "sensitivity" || entry["id"] == "performance")
      EXPECT_TRUE(entry["available"].get<bool>()) << entry.dump();

  const Json scenarios = section_blocks(preview, "scenarios");
  const Json* table = block_of(scenarios, "table");
  ASSERT_NE(table, nullptr) << scenarios.dump(2);
  EXPECT_EQ((*table)["columns"], Json::array({"Scenario", "Type", "Last run"}));
  // Rows are compared as dumped text in a set, so the table may list the two scenarios in either
  // order.
  std::set<std::string> rows;
  for (const auto& row : (*table)["rows"]) rows.insert(row.dump());
  EXPECT_TRUE(rows.contains(Json::array({"Warmer and wetter", "climate change", "complete"}).dump())) << table->dump();
  EXPECT_TRUE(rows.contains(Json::array({"Drier", "climate change", "complete"}).dump())) << table->dump();
  const Json* batch_facts = block_of(scenarios, "facts");
  ASSERT_NE(batch_facts, nullptr);
  EXPECT_EQ((*batch_facts)["items"][0], Json({{"label", "Latest batch"}, {"value", "Both climates"}}));
  EXPECT_EQ((*batch_facts)["items"][2], Json({{"label", "Scenarios run"}, {"value", "2 of 2 (0 failed)"}}));

  const Json sensitivity = section_blocks(preview, "sensitivity");
  const Json* facts = block_of(sensitivity, "facts");
  ASSERT_NE(facts, nullptr) << sensitivity.dump(2);
  EXPECT_EQ((*facts)["items"][0], Json({{"label", "Analysis"}, {"value", "Morris \u00b7 NSE \u00b7 2 parameters"}}));
  const Json* ranking = block_of(sensitivity, "table");
  ASSERT_NE(ranking, nullptr);
  EXPECT_EQ((*ranking)["columns"], Json::array({"Rank", "Parameter", "\u03bc*"}));
  ASSERT_EQ((*ranking)["rows"].size(), 2u);
  // Which parameter ranks first depends on the model's response, so the set checks only that both
  // appear; the rank itself is text, hence "1" below.
  std::set<std::string> ranked;
  for (const auto& row : (*ranking)["rows"]) ranked.insert(row[1].get<std::string>());
  EXPECT_EQ(ranked, (std::set<std::string>{"GR4J_X3", "GR4J_X4"}));
  EXPECT_EQ((*ranking)["rows"][0][0], "1");

  // Every format under a name of 225 characters and under a CJK name.
  std::string long_name;
  while (long_name.size() < 225) long_name += "Upper Salmon ";
  // Eighteen copies of the 13-character piece make 234 characters, cut here to 225; all are ASCII,
  // so bytes and characters agree.
  long_name.resize(225);
  const std::string cjk = "\u6CB3\u5DDD\u30E2\u30C7\u30EB";  // 河川モデル
  for (const std::string& name : {long_name, cjk}) {
    project_store::change_project(*api().state().projects, project, [&](project_store::Project& p) {
      p.name = name;
      return true;
    });
    for (const char* format : {"pdf", "docx", "pptx", "md"}) {
      SCOPED_TRACE(std::string(format) + " for " + name);
      auto g = api().post_json("/api/reporting/generate", {{"project_id", project}, {"format", format}});
      ASSERT_EQ(g.status, 200) << g.body;
      const std::string file = g.json()["filename"];
      // 255 bytes is the usual limit for one file name on Linux. A 225-byte name kept whole, plus
      // 18 for -technical-report-, 8 hex digits and .pdf, comes to exactly 255, while .docx or
      // .pptx would reach 256.
      EXPECT_LE(file.size(), 255u);
      EXPECT_TRUE(std::regex_search(file, std::regex("-technical-report-[0-9a-f]{8}\\." + std::string(format) + "$")))
          << file;
      const fs::path path = api().data_dir() / "registry" / project / "reports" / file;
      ASSERT_TRUE(fs::exists(path));
      EXPECT_EQ(fs::file_size(path), g.json()["size"].get<std::uintmax_t>());
      if (std::string(format) == "pdf") {
        // The name is printed in the subtitle, whole (pdftotext may wrap it).
        std::string text = command_output("pdftotext -enc UTF-8 '" + path.string() + "' - 2>&1");
        // Both texts lose their spaces, and the PDF text its line breaks, so a name wrapped after
        // Upper still matches as UpperSalmon.
        std::erase_if(text, [](char c) { return c == '\n' || c == ' '; });
        std::string squeezed = name;
        std::erase(squeezed, ' ');
        EXPECT_NE(text.find(squeezed), std::string::npos) << text.substr(0, 600);
      }
      if (std::string(format) == "md") EXPECT_NE(read_text(path).find(name), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qm
