// The report routes on a real Salmon_GR4J run: preview, Markdown generation,
// the report files and the quick summaries.
#include <gtest/gtest.h>

#include <regex>
#include <tuple>

#include "services/calibration/records.hpp"
#include "services/calibration/store.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/sensitivity.hpp"
#include "test_support.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

using namespace qm;
using namespace qm::test;

namespace {

// Report dates come from this clock: 5 March 2026.
struct FixedDate {
  // The member initialiser copies the current clock before the constructor body replaces it. Taken
  // any later, this would be the fixed clock itself and the destructor would restore nothing.
  Clock saved = qm::clock();
  FixedDate() {
    qm::clock() = [] {
      // Nine in the morning UTC. The subtitle prints this as "generated 2026-03-05", which the
      // preview checks and the stored Markdown report rely on to stay the same from day to day.
      return Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5)) + std::chrono::hours(9);
    };
  }
  // The clock is shared by the whole test process, so leaving it fixed would carry into the tests
  // that run afterwards.
  ~FixedDate() { qm::clock() = saved; }
};

// A project opened from a copy of Salmon_GR4J with the output Raven 4.12 wrote for it.
struct Salmon {
  // Members are built in this order and destroyed in reverse, so the date is fixed before the
  // harness starts and stays fixed until the harness and the temporary folder are gone. Keep it
  // first.
  FixedDate date;
  ApiHarness api;
  TempDir ws;
  std::string id;
  explicit Salmon(const std::string& name = "Salmon River") {
    copy_fixture("raven/models/Salmon_GR4J", ws.path());
    copy_fixture("raven/outputs/Salmon_GR4J", ws / "output");
    // The copies must be writable whatever modes they arrive with, because a later test rewrites
    // Raven_errors.txt in the output folder. The add option keeps the permissions already set and
    // puts owner read and write on top.
    for (auto& e : fs::recursive_directory_iterator(ws.path()))
      fs::permissions(e.path(), fs::perms::owner_write | fs::perms::owner_read, fs::perm_options::add);
    id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
    // A folder opened as a project starts with the model type "custom", so the name and type are
    // set here. The headings, the subtitle and the first part of each report's file name come from
    // them, and the tests spell those out.
    project_store::change_project(*api.state().projects, id, [&](project_store::Project& p) {
      p.name = name;
      p.model_type = "GR4J";
      return true;
    });
  }
  // Takes the body by value because it adds the project id before posting. An id the caller put
  // there would be overwritten, so tests for a wrong id call the route directly.
  HttpResponse generate(Json body) {
    body["project_id"] = id;
    return api.post_json("/api/reporting/generate", body);
  }
  // Reports are kept in the application's data folder under the project id, not in the model
  // folder. Tests look here to compare what a route answered with what is really on disk.
  fs::path reports_dir() { return api.data_dir() / "registry" / id / "reports"; }
};

// Lists a folder's entries by name. With the error code, a folder that does not exist gives an
// empty list instead of an exception. Directory order is unspecified, hence the sort, which goes
// by byte value: capitals come first, so "Report.pdf" stands before "folder.pdf".
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The body is compared as one string, so the order of the kinds and of the sections within them is
// part of what is checked, not just their presence. No project is needed for this route.
TEST(ReportsApi, TemplatesAnswerTheThreeKinds) {
  ApiHarness api;
  auto r = api.get("/api/reporting/templates");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      R"({"success":true,"templates":{"technical":{"name":"Technical report","sections":["overview","data",)"
      R"("performance","water_balance","calibration","sensitivity","scenarios","warnings"]},"calibration":)"
      R"({"name":"Calibration report","sections":["overview","performance","calibration","sensitivity",)"
      R"("warnings"]},"executive":{"name":"Executive summary","sections":["overview","performance","water_balance"]}}})");
}

// Three previews of one project: the default one, one with chosen sections, a title and options,
// and one that brings its own sensitivity analysis. A preview answers with the document and with a
// catalogue saying which sections could be had.
TEST(ReportsApi, TechnicalPreviewOfSalmon) {
  QM_NEEDS_SHARED();
  Salmon p;
  auto r = p.api.post_json("/api/reporting/preview", {{"project_id", p.id}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = r.json();
  // Iterating gives the keys in the order they were written, and that order is asserted: sorted by
  // name, "document" would come before "success".
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "document", "sections"}));

  // One line per catalogue entry, holding "yes" or the reason it is missing. Joined into a single
  // string, a failure shows the state of the whole catalogue at once.
  std::string availability;
  for (const auto& s : answer["sections"])
    availability +=
        s["id"].get<std::string>() + "=" + (s["available"].get<bool>() ? "yes" : s["reason"].get<std::string>()) + "\n";
  EXPECT_EQ(availability,
            "overview=yes\ndata=yes\nperformance=yes\nwater_balance=yes\n"
            "calibration=No finished calibration yet.\nsensitivity=Run a sensitivity analysis first.\n"
            "scenarios=No scenarios yet.\nwarnings=yes\n");

  Json doc = answer["document"];
  EXPECT_EQ(doc["title"], "Technical report");
  EXPECT_EQ(doc["subtitle"], "Salmon River \u00B7 GR4J \u00B7 generated 2026-03-05");
  // Each section becomes a line with its heading and the types of its blocks. Calibration,
  // sensitivity and scenarios have nothing to show yet, so five of the eight catalogue entries
  // reach the document.
  std::string layout;
  for (const auto& s : doc["sections"]) {
    layout += s["heading"].get<std::string>() + ":";
    for (const auto& b : s["blocks"]) layout += " " + b["type"].get<std::string>();
    layout += "\n";
  }
  EXPECT_EQ(layout,
            "Project and model: facts table\nData: facts table\nPerformance: text table chart chart\n"
            "Water balance: text facts\nModel warnings: facts table\n");

  // The hydrograph of 20,819 days is thinned to the point budget, ends kept.
  const Json& hydrograph = doc["sections"][2]["blocks"][2]["chart"];
  EXPECT_EQ(hydrograph["title"], "Hydrograph");
  EXPECT_LE(hydrograph["x"].size(), 601u);
  EXPECT_EQ(hydrograph["x"].front(), "1954-01-01");
  // 1954-01-01 plus 20,819 days is 2011-01-01. A plain "every n-th row" thinning could miss this
  // last row, which is why both ends are checked.
  EXPECT_EQ(hydrograph["x"].back(), "2011-01-01");
  ASSERT_EQ(hydrograph["series"].size(), 2u);
  // Raven's column name already says "(observed)"; the label does not repeat it.
  EXPECT_EQ(hydrograph["series"][0]["label"], "gr4j-salmon (observed) [m3/s]");
  EXPECT_EQ(hydrograph["series"][1]["label"], "gr4j-salmon [m3/s] (simulated)");
  // The series share the one list of dates, so values and dates must be equally many or the points
  // would shift against the axis.
  EXPECT_EQ(hydrograph["series"][0]["values"].size(), hydrograph["x"].size());

  // Sections asked for come in catalogue order; options turn off charts
  // and the optional process table only.
  r = p.api.post_json("/api/reporting/preview", {{"project_id", p.id},
                                                 {"sections", {"warnings", "overview", "Overview", "foo", "warnings"}},
                                                 {"title", "  Spring review "},
                                                 {"options", {{"include_charts", false}, {"include_tables", false}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  doc = r.json()["document"];
  // White space around the given title is trimmed.
  EXPECT_EQ(doc["title"], "Spring review");
  // Five ids were sent and two sections come back: "warnings" counts once although given twice,
  // while "Overview" with a capital and "foo" match no section and are dropped without an error.
  ASSERT_EQ(doc["sections"].size(), 2u);
  EXPECT_EQ(doc["sections"][0]["id"], "overview");
  // The default preview had facts and a table here. With tables turned off the process table goes
  // and the facts stay, whereas the warnings section keeps its content.
  EXPECT_EQ(doc["sections"][0]["blocks"].size(), 1u);
  EXPECT_EQ(doc["sections"][1]["id"], "warnings");
  // The catalogue does not follow the selection: it still lists all eight sections, so a page can
  // offer the ones left out.
  EXPECT_EQ(r.json()["sections"].size(), 8u);

  // The request's own sensitivity analysis is reported.
  Json analysis = json::parse(R"({"results":{"method":"Morris","n_samples":40,"parameter_names":["X1","X2"],
      "rankings":{"X2":2,"X1":1},"indices":{"mu_star":[0.25,1500.5]}}})");
  // The rows follow the given rankings, not the size of the index: X1 has rank 1 with 0.25
  // although X2 has 1500.5. The values of mu_star pair with parameter_names by position. Small
  // numbers print with three decimals (0.250) and large ones with one (1500.5).
  r = p.api.post_json("/api/reporting/preview",
                      {{"project_id", p.id}, {"sections", {"sensitivity"}}, {"sensitivity", analysis}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::dump(r.json()["document"]["sections"][0]["blocks"]),
            R"([{"type":"facts","items":[{"label":"Analysis","value":"Morris"},{"label":"Model runs","value":"40"}]},)"
            R"({"type":"table","columns":["Rank","Parameter","μ*"],"rows":[["1","X1","0.250"],["2","X2","1500.5"]]}])");
}

// Follows one report through its life: generated, compared with the stored text, listed next to a
// second one, downloaded, deleted, and then deleted again. The steps build on each other, since
// the file name from the first answer is used to the end.
TEST(ReportsApi, MarkdownReportOfSalmonListedServedAndDeleted) {
  QM_NEEDS_SHARED();
  Salmon p;
  auto r = p.generate({{"format", "md"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = r.json();
  const std::string name = answer["filename"];
  // The name is made of the project name, the title and eight hexadecimal digits. No title was
  // sent, so the kind's own name, "Technical report", supplies the middle part.
  EXPECT_TRUE(std::regex_match(name, std::regex("salmon-river-technical-report-[0-9a-f]{8}\\.md"))) << name;
  EXPECT_EQ(answer["format"], "md");
  const fs::path file = p.reports_dir() / name;
  EXPECT_EQ(answer["size"].get<std::uint64_t>(), fs::file_size(file));
  // The stored text is read before the next line may rewrite it. A run with QM_WRITE_GOLDEN set
  // therefore still compares with the previous text and fails if the report changed; the run after
  // that compares with the new one.
  const std::string golden = read_text(source_dir() / "tests/data/reports/salmon_technical.md");
  if (getenv("QM_WRITE_GOLDEN")) write_text(source_dir() / "tests/data/reports/salmon_technical.md", read_text(file));
  EXPECT_EQ(read_text(file), golden);
  EXPECT_EQ(folder_names(p.reports_dir()), std::vector<std::string>{name});  // no temporary left

  // "markdown" is the same format; a second report gets its own name.
  r = p.generate({{"format", "markdown"}, {"report_type", "executive"}, {"title", "!!!"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string second = r.json()["filename"];
  // The title "!!!" has no letter or digit that could go into a file name, so the kind's id
  // "executive" takes its place.
  EXPECT_TRUE(std::regex_match(second, std::regex("salmon-river-executive-[0-9a-f]{8}\\.md"))) << second;

  r = p.api.get("/api/reporting/list?project_id=" + p.id);
  ASSERT_EQ(r.status, 200) << r.body;
  Json list = r.json();
  EXPECT_EQ(list["count"], 2);
  for (const auto& e : list["reports"]) {
    // The list shows the format in capitals, while the answer to generate gave it as "md".
    EXPECT_EQ(e["format"], "MD");
    EXPECT_TRUE(e["modified"].get<std::string>().ends_with("+00:00"));
    EXPECT_TRUE(e["created"].get<std::string>().ends_with("+00:00"));
  }
  // Newest first. Equal times are allowed because two files written in quick succession may carry
  // the same one.
  EXPECT_GE(list["reports"][0]["modified"].get<std::string>(), list["reports"][1]["modified"].get<std::string>());

  // A download is addressed by file name alone, without a project id.
  r = p.api.get("/api/reporting/download/" + name);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, golden);
  EXPECT_EQ(r.header("content-type"), "text/markdown; charset=utf-8");
  // The name is given in the plain form and in the UTF-8 form of the header. They read the same
  // here because a generated name has only ASCII characters that need no encoding.
  EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name);

  r = p.api.del("/api/reporting/delete/" + name);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"success":true,"message":"Deleted )" + name + R"(."})");
  EXPECT_FALSE(fs::exists(file));
  // Deleting again must answer 404 with the name in the message, not report a second success.
  r = p.api.del("/api/reporting/delete/" + name);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["detail"], "Report " + name + " not found.");
}

// Puts three entries into the reports folder by hand, sends each bad request, and then checks that
// the folder holds the same three. A refusal that had already written or deleted something would
// show up there.
TEST(ReportsApi, BadInputIsRefusedAndWritesNothing) {
  QM_NEEDS_SHARED();
  Salmon p;
  write_text(p.reports_dir() / "x.txt", "not a report");
  // The one entry that counts as a report. Its capital R also serves the case for "report.pdf",
  // which must be 404: names are matched exactly.
  write_text(p.reports_dir() / "Report.pdf", "by hand");
  // A directory with a report's extension. It must be neither listed nor served, so it tells a
  // check of the file type from a check of the name alone.
  fs::create_directories(p.reports_dir() / "folder.pdf");
  // A well-formed id that belongs to no project, so the answer is 404 from the lookup and not a
  // complaint about the id's form.
  const std::string unknown = "6f1c1f2e-2b7a-4a59-9a57-3f1d2c9b8e71";
  // One request and its expected refusal. A null body means that nothing is sent, which differs
  // from an empty object: that one is sent as "{}" and is refused for its missing project_id.
  struct Case {
    std::string method, target;
    Json body;
    int status;
    std::string detail;  // {"detail"} text, or a part of the plain-text refusal
  };
  // The percent codes stand for a slash (%2F), a backslash (%5C), a colon (%3A) and a line feed
  // (%0A), each refused as part of a name. "Report.PDF" fails on its format, as extensions are
  // matched in lower case. An empty selection and one of only "calibration", which this project
  // has not run, get the same 400, because both leave nothing to write.
  const std::vector<Case> cases = {
      {"POST", "/api/reporting/preview", {{"project_id", unknown}}, 404, "Project not found"},
      {"POST", "/api/reporting/generate", {{"project_id", unknown}, {"format", "md"}}, 404, "Project not found"},
      {"POST",
       "/api/reporting/generate",
       {{"project_id", p.id}, {"format", "md"}, {"sections", Json::array()}},
       400,
       "Choose at least one section that has content."},
      {"POST",
       "/api/reporting/generate",
       {{"project_id", p.id}, {"format", "md"}, {"sections", {"calibration"}}},
       400,
       "Choose at least one section that has content."},
      {"POST",
       "/api/reporting/generate",
       {{"project_id", p.id}, {"format", "PDF"}},
       422,
       "format: unknown variant \"PDF\", expected one of `pdf`, `docx`, `pptx`, `markdown`, `md`"},
      {"POST", "/api/reporting/generate", {{"project_id", p.id}}, 422, "missing field `format`"},
      {"POST",
       "/api/reporting/preview",
       {{"project_id", p.id}, {"report_type", nullptr}},
       422,
       "report_type: invalid type: null"},
      {"POST",
       "/api/reporting/preview",
       {{"project_id", p.id}, {"report_type", "summary"}},
       422,
       "expected one of `technical`, `calibration`, `executive`"},
      {"POST",
       "/api/reporting/preview",
       {{"project_id", p.id}, {"sections", {1}}},
       422,
       "sections: invalid type: integer `1`"},
      {"POST",
       "/api/reporting/preview",
       {{"project_id", p.id}, {"options", {{"include_charts", "yes"}}}},
       422,
       "options.include_charts: invalid type: string \"yes\""},
      {"POST", "/api/reporting/preview", Json::object(), 422, "missing field `project_id`"},
      {"GET", "/api/reporting/download/x.txt", nullptr, 400, "Invalid report format."},
      {"GET", "/api/reporting/download/Report.PDF", nullptr, 400, "Invalid report format."},
      {"GET", "/api/reporting/download/report.pdf", nullptr, 404, "Report report.pdf not found."},
      {"GET", "/api/reporting/download/folder.pdf", nullptr, 404, "Report folder.pdf not found."},
      {"GET", "/api/reporting/download/.pdf", nullptr, 400, "Invalid report filename."},
      {"GET", "/api/reporting/download/..", nullptr, 400, "Invalid report filename."},
      {"GET", "/api/reporting/download/reports%2FReport.pdf", nullptr, 400, "Invalid report filename."},
      {"GET", "/api/reporting/download/a%5Cb.md", nullptr, 400, "Invalid report filename."},
      {"GET", "/api/reporting/download/a%3Ab.md", nullptr, 400, "Invalid report filename."},
      {"GET", "/api/reporting/download/Report%0A.pdf", nullptr, 400, "Invalid report filename."},
      {"DELETE", "/api/reporting/delete/x.txt", nullptr, 400, "Invalid report format."},
      {"DELETE", "/api/reporting/delete/..", nullptr, 400, "Invalid report filename."},
      {"GET", "/api/reporting/list?project_id=", nullptr, 404, "Project not found"},
      {"POST", "/api/reporting/" + unknown + "/text", nullptr, 404, "Project not found"},
      {"POST", "/api/reporting/" + unknown + "/markdown", nullptr, 404, "Project not found"},
  };
  for (const auto& c : cases) {
    auto r = p.api.request(c.method, c.target, c.body.is_null() ? "" : json::dump(c.body));
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body << " " << r.body;
    // A 422 comes as plain text from the body reader, so a part of it is searched for. The other
    // refusals are JSON and their detail is compared whole.
    if (c.status == 422)
      EXPECT_NE(r.body.find(c.detail), std::string::npos) << r.body;
    else
      EXPECT_EQ(r.json()["detail"], c.detail) << c.target << " " << c.body;
  }
  EXPECT_EQ(folder_names(p.reports_dir()), (std::vector<std::string>{"Report.pdf", "folder.pdf", "x.txt"}));
  // Only a regular file with a lower-case report extension is a report.
  auto list = p.api.get("/api/reporting/list").json();
  // Without a project id the list is not tied to one project. The text file fails on its extension
  // and the folder on not being a regular file.
  ASSERT_EQ(list["count"], 1);
  EXPECT_EQ(list["reports"][0]["filename"], "Report.pdf");
}

// A field the start and report bodies read as a whole (a list, an object of
// settings) given twice is refused with the reader's words, before the
// project is looked up.
TEST(ReportsApi, StartAndReportBodiesRefuseARepeatedField) {
  // No project exists in this harness, so an answer of 404 would mean that the lookup came first.
  // The expected 422 shows the body is refused before it.
  ApiHarness api;
  struct Case {
    // The key is the field written twice. The text in "before" goes ahead of it for a route that
    // needs another field: generate requires a format and would otherwise be refused for that
    // instead.
    std::string target, key, before;
  };
  const std::vector<Case> cases = {
      {"/api/calibration/start", "parameters", ""},
      {"/api/calibration/start", "algorithm_settings", ""},
      {"/api/calibration/sensitivity", "parameters", ""},
      {"/api/calibration/sensitivity", "method_settings", ""},
      {"/api/reporting/preview", "options", ""},
      {"/api/reporting/generate", "sensitivity", R"("format":"md",)"},
  };
  for (const auto& c : cases) {
    const std::string value = c.key == "parameters" ? "[]" : "{}";
    // The body is put together as text because a JSON object in memory cannot hold the same key
    // twice. For "options" it ends in "options":{},"options":{}} after the project id.
    const std::string body = R"({"project_id":"6f1c1f2e-2b7a-4a59-9a57-3f1d2c9b8e71",)" + c.before + "\"" + c.key +
                             "\":" + value + ",\"" + c.key + "\":" + value + "}";
    auto r = api.request("POST", c.target, body);
    EXPECT_EQ(r.status, 422) << c.target << " " << body << " -> " << r.body;
    EXPECT_NE(r.body.find("duplicate field `" + c.key + "`"), std::string::npos) << c.target << " -> " << r.body;
  }
}

// Sends characters that could upset HTML, a Markdown table or a file name through the whole path,
// from the project name and Raven's messages to the downloaded file.
TEST(ReportsApi, OddProjectNameAndControlCharacterThroughMarkdown) {
  QM_NEEDS_SHARED();
  const std::string odd = "Rivi\u00E8re (Nord) & <Sud> \"x\" \\ \u2014 \u03BC \u2026 \u20AC";
  Salmon p(odd);
  const fs::path errors = p.ws / "output" / "Raven_errors.txt";
  std::string text = read_text(errors);
  // The new line goes in before the first warning and ends with its own line break, so the
  // original messages stay whole. The text must contain "WARNING", or insert throws for a position
  // out of range. In C++ a \x escape takes in all hexadecimal digits after it: the "n" of "name"
  // ends it, but a word starting with a to f would be swallowed.
  text.insert(text.find("WARNING"), "WARNING  : Gauge \x07name | odd\n");
  write_text(errors, text);

  auto r = p.generate({{"format", "md"}, {"sections", {"overview", "warnings"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string name = r.json()["filename"];
  // Whatever the project is called, the file name keeps to lower-case ASCII letters, digits and
  // single hyphens, and does not start with a hyphen.
  EXPECT_TRUE(std::regex_match(name, std::regex("[a-z0-9]+(-[a-z0-9]+)*-technical-report-[0-9a-f]{8}\\.md"))) << name;
  const std::string md = read_text(p.reports_dir() / name);
  // Only what HTML would act on is written as a character reference in
  // Markdown text ("<S" opens a tag; "&" alone does not begin a reference).
  const std::string shown = "Rivi\u00E8re (Nord) & &lt;Sud> \"x\" \\ \u2014 \u03BC \u2026 \u20AC";
  EXPECT_NE(md.find("_" + shown + " \u00B7 GR4J \u00B7 generated 2026-03-05_\n"), std::string::npos);
  EXPECT_NE(md.find("- **Project:** " + shown + "\n"), std::string::npos);
  // Inside a table a bare "|" would begin a new cell, so it has to be written as "\|". The control
  // character passes through unchanged. The " +" parts allow for the spaces that pad the columns
  // to equal width.
  EXPECT_TRUE(std::regex_search(md, std::regex("\n\\| Warning +\\| Gauge \x07name \\\\\\| odd +\\|\n"))) << md;
  // The total includes the warning inserted above, so this changes if the fixture's own messages
  // do.
  EXPECT_NE(md.find("- **Warnings:** 29\n"), std::string::npos);

  r = p.api.get("/api/reporting/download/" + name);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, md);
}

// Requests from a foreign origin come first, while neither file exists, so their absence
// afterwards proves that nothing was written. Then each summary is made, and its answer is
// compared with the file it leaves in the output folder.
TEST(ReportsApi, QuickSummariesLandInTheOutputFolderFromOurOwnPagesOnly) {
  QM_NEEDS_SHARED();
  Salmon p;
  const fs::path txt = p.ws / "output" / "quillmoor_report.txt", md = p.ws / "output" / "quillmoor_report.md";
  HttpRequestOptions foreign;
  foreign.headers = {{"Origin", "http://evil.example"}};
  // Both kinds are tried because each has its own route and its own file.
  for (const char* kind : {"text", "markdown"})
    EXPECT_EQ(p.api.request("POST", "/api/reporting/" + p.id + "/" + kind, "", foreign).status, 403) << kind;
  EXPECT_FALSE(fs::exists(txt));
  EXPECT_FALSE(fs::exists(md));

  Json metrics = p.api.get("/api/results/" + p.id + "/metrics").json();
  // The scores are turned to text by the same writer that prints JSON, so the summaries must show
  // them in full, digit for digit, without rounding.
  const std::string nse = json::dump(metrics["nash_sutcliffe"]), rmse = json::dump(metrics["rmse"]);
  // A missing score would turn into the text "null" and might still match a summary that prints
  // the same, so a real number is required first.
  ASSERT_TRUE(metrics["nash_sutcliffe"].is_number());

  auto r = p.api.request("POST", "/api/reporting/" + p.id + "/text");
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = r.json();
  const std::string expected_text =
      "Quillmoor Report\n================\nProject: Salmon River\nModel type: GR4J\nSeries: 3\nNSE: " + nse +
      "\nRMSE: " + rmse + "\n";
  EXPECT_EQ(answer["content"], expected_text);
  EXPECT_EQ(answer["path"], txt.string());
  EXPECT_EQ(json::dump(answer["formats_available"]), R"(["text","markdown","pdf","docx","pptx"])");
  EXPECT_EQ(read_text(txt), expected_text);

  r = p.api.request("POST", "/api/reporting/" + p.id + "/markdown");
  ASSERT_EQ(r.status, 200) << r.body;
  answer = r.json();
  const std::string expected_md =
      "# Quillmoor Report\n\n- **Project:** Salmon River\n- **Model type:** GR4J\n- **NSE:** " + nse +
      "\n- **RMSE:** " + rmse + "\n";
  EXPECT_EQ(answer["content"], expected_md);
  // The list of formats belongs to the text answer only.
  EXPECT_FALSE(answer.contains("formats_available"));
  EXPECT_EQ(read_text(md), expected_md);
  // Writing the Markdown summary must leave the text summary as it was.
  EXPECT_EQ(read_text(txt), expected_text);
}

// The three-gauge model of tests/data (Upstream second, with
// :ObservationWeights): both quick summaries name every gauge with its own
// scores. NSE from Raven's own Diagnostics.csv of that run
// (tests/data/multigauge/README.md); RMSE by awk over mg_Hydrographs.csv,
// Upstream from the 60th row on, as its weights say.
TEST(ReportsApi, QuickSummariesOfASeveralGaugeModelNameEachGauge) {
  ApiHarness api;
  TempDir ws;
  const fs::path data = source_dir() / "tests" / "data";
  fs::copy(data / "multigauge", ws.path(), fs::copy_options::recursive);
  // The run's output goes into the "output" folder of the opened project, separate from the model
  // files copied just before.
  fs::copy(data / "multigauge-output", ws / "output", fs::copy_options::recursive);
  const std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  // The subbasin is kept as text because it goes straight into the regular expression below.
  struct Gauge {
    const char* name;
    const char* subbasin;
    double nse, rmse;
  };
  // The order matters: the summary is read from top to bottom in this order, and the first gauge
  // is the one whose scores stand above the list.
  const Gauge gauges[] = {{"Irondequoit", "1", 0.605536, 2.76378},
                          {"Upstream", "2", 0.647505, 1.03223},
                          {"Headwater", "3", 0.587326, 0.350635}};
  // One captured number, with an optional sign and exponent. It appears twice in each line, so the
  // first group is the NSE and the second the RMSE.
  const char* number = "(-?[0-9.eE+-]+)";
  // The text summary indents its gauge lines by two spaces, the Markdown one nests them as list
  // items. The asterisks are escaped because the heading is used as a regular expression.
  for (const auto& [kind, head, bullet] :
       {std::tuple{"text", std::string("Scores by gauge"), std::string("  ")},
        std::tuple{"markdown", std::string("- \\*\\*Scores by gauge\\*\\*"), std::string("  - ")}}) {
    auto r = api.request("POST", "/api/reporting/" + id + "/" + kind);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string content = r.json()["content"];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(content, m, std::regex(head + " \\(the scores above are Irondequoit's\\):\n")))
        << content;
    // What follows the heading is copied and then used up gauge by gauge, so a gauge that is
    // missing or out of order makes the next search fail.
    std::string rest = m.suffix();
    for (const auto& g : gauges) {
      const std::regex line("^" + bullet + g.name + " \\(subbasin " + g.subbasin + "\\): NSE " + number + ", RMSE " +
                            number + "\n");
      ASSERT_TRUE(std::regex_search(rest, m, line)) << kind << " " << g.name << "\n" << content;
      // Both references are printed to 6 digits.
      EXPECT_NEAR(std::stod(m[1]), g.nse, 5e-6) << kind << " " << g.name;
      // The tolerance scales with the value, since six printed digits reach further down for a
      // small number: about 0.000028 for 2.76378 but 0.0000035 for 0.350635.
      EXPECT_NEAR(std::stod(m[2]), g.rmse, 1e-5 * g.rmse) << kind << " " << g.name;
      rest = m.suffix();
    }
    // Nothing may follow the last gauge, so an extra line, such as one for a gauge without
    // observations, would fail here.
    EXPECT_EQ(rest, "") << kind;
  }
}

// Saves two sessions as files, without running a calibration, and checks that the report picks the
// completed one although the stopped one is newer and has the better score.
TEST(ReportsApi, CalibrationSectionReportsTheCompletedSessionOverANewerStoppedOne) {
  QM_NEEDS_SHARED();
  Salmon p;
  // Writes one session where the calibration service keeps them. The status, best value and start
  // time vary; the rest is the same for both, so these three tell which session was reported. The
  // minutes count from midnight UTC on 14 March 2025.
  auto save = [&](const std::string& status, double best, int minutes) {
    calibration::CalibrationSession s;
    s.calibration_id = new_uuid_v4();
    s.project_id = p.id;
    s.status = status;
    s.algorithm = "dds";
    s.objective_function = "NSE";
    // The report's "37 of 100" model runs come from these two fields, not from the history, which
    // has three entries.
    s.current_iteration = 37;
    s.max_iterations = 100;
    s.best_objective = best;
    // X1 has an initial value of 700, X2 has none. That gap makes the report look for X2's
    // starting value elsewhere.
    s.parameters = {{"GR4J_X1", 0.1, 2000, 700.0, std::nullopt}, {"GR4J_X2", -5, 5, std::nullopt, std::nullopt}};
    // X2 is left out on purpose: a parameter without a best value must show a dash in its row, not
    // a zero. X1's 512.25 is printed as "512.2".
    s.best_parameters = {{"GR4J_X1", 512.25}};
    // The first run was the model as it stood (X2 at 1.5): the baseline.
    s.baseline_objective = 0.25;
    for (std::uint32_t i = 1; i <= 3; ++i) {
      calibration::HistoryEntry e;
      e.iteration = i;
      e.objective_value = 0.1 * i;
      e.best_objective = 0.1 * i;
      // X2 is 1.5 in the first run and 2.5 in the others, so the expected "1.500" can only have
      // come from the first entry.
      e.parameters = {{"GR4J_X1", 700.0}, {"GR4J_X2", i == 1 ? 1.5 : 2.5}};
      s.history.push_back(e);
    }
    s.created_at = Timestamp(std::chrono::sys_days(std::chrono::year(2025) / 3 / 14)) + std::chrono::minutes(minutes);
    s.updated_at = s.created_at;
    write_text(calibration::calibration_sessions_folder(*p.api.state().projects, p.id) / (s.calibration_id + ".json"),
               calibration::write_calibration_session(s));
  };
  // 9 × 60 + 26 minutes after midnight is the "09:26 UTC" the report gives as the start.
  save("completed", 0.61, 9 * 60 + 26);
  // Later, at 10:00, and better, at 0.7. A choice by date or by score would take this one, and the
  // expected 0.610 would fail.
  save("stopped", 0.7, 10 * 60);

  auto r = p.api.post_json("/api/reporting/preview", {{"project_id", p.id}, {"sections", {"calibration"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json blocks = r.json()["document"]["sections"][0]["blocks"];
  EXPECT_EQ(json::dump(blocks[0]),
            R"({"type":"facts","items":[{"label":"Algorithm","value":"dds"},{"label":"Objective","value":"NSE"},)"
            R"({"label":"Status","value":"Completed"},{"label":"Model runs","value":"37 of 100"},)"
            R"({"label":"Baseline objective","value":"0.250"},)"
            R"({"label":"Best objective","value":"0.610"},{"label":"Started","value":"2025-03-14 09:26 UTC"},)"
            R"({"label":"Applied to the model","value":"No"}]})");
  // The initial values: X1's as given, X2's from the first run.
  EXPECT_EQ(json::dump(blocks[1]["rows"]),
            "[[\"GR4J_X1\",\"0.100\",\"2000.0\",\"700.0\",\"512.2\"],[\"GR4J_X2\",\"-5.000\",\"5.000\",\"1.500\","
            "\"\u2014\"]]");
  // The convergence chart takes its axis label from the session's objective function.
  EXPECT_EQ(blocks[2]["chart"]["title"], "Convergence");
  EXPECT_EQ(blocks[2]["chart"]["y_label"], "NSE");
  EXPECT_EQ(blocks.size(), 3u);
}

// The sections that read other services: the scenario store and its batches,
// the stored sensitivity analysis and the forcing period check.
TEST(ReportsApi, ScenariosStoredSensitivityAndPeriodFactsReachTheReport) {
  QM_NEEDS_SHARED();
  Salmon p;
  // The test saves through the same store that the running API reads, so what it adds shows up in
  // the next request.
  auto& scenarios = *p.api.state().scenarios;
  // A scenario without a last run has the status "draft" and no last run status. The day in
  // February 2026 sets its age, which decides its place in the report's table.
  auto scenario = [&](const std::string& name, const std::string& type, std::optional<std::string> last_run, int day) {
    scenarios::Scenario s;
    s.id = new_uuid_v4();
    s.name = name;
    s.scenario_type = type;
    s.parameters = Json::object();
    s.base_project_id = p.id;
    s.created_at = Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 2 / day));
    s.updated_at = s.created_at;
    s.status = last_run ? *last_run : "draft";
    s.last_run_status = last_run;
    scenarios.save_scenario(s);
    return s;
  };
  auto none = p.api.post_json("/api/reporting/preview", {{"project_id", p.id}, {"sections", {"scenarios"}}}).json();
  // Entry 6 is "scenarios" in catalogue order. This is asked before anything is saved, so the
  // reason is seen going away later.
  EXPECT_EQ(none["sections"][6]["reason"], "No scenarios yet.");

  const scenarios::Scenario warm = scenario("Warm +2", "climate_change", "completed", 1);
  // Created on the third, two days after "Warm +2", so it heads the table. Never having run, it
  // shows "draft" under last run.
  const scenarios::Scenario dry = scenario("Dry years", "land_use", std::nullopt, 3);
  // The batch status is set directly and not worked out from the jobs, so the report must show
  // "complete_with_errors" as stored, while it counts "2 of 4 (1 failed)" from the job statuses.
  auto batch = [&](const std::string& name, int day, std::vector<std::string> statuses) {
    scenarios::Batch b;
    b.batch_id = new_uuid_v4();
    b.project_id = p.id;
    b.name = name;
    b.status = "complete_with_errors";
    b.created_at = Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 2 / day));
    for (const auto& status : statuses) {
      scenarios::BatchJob job;
      job.job_id = new_uuid_v4();
      job.scenario_id = warm.id;
      job.scenario_name = warm.name;
      job.project_id = p.id;
      job.status = status;
      b.jobs.push_back(job);
    }
    scenarios.save_batch(b);
  };
  // An older batch with one complete job. If the report took the first batch or added batches
  // together, its name or its count would appear.
  batch("Older batch", 2, {"complete"});
  batch("Spring batch", 4, {"complete", "complete", "failed", "cancelled"});

  // Stored by an earlier analysis; the request brings none (null counts as none).
  write_text(sensitivity::sensitivity_result_path(*p.api.state().projects, p.id),
             R"({"summary":"Morris · NSE · 2 parameters","results":{"method":"morris","n_samples":30,)"
             R"("parameter_names":["X1","X2"],"rankings":{"X1":2,"X2":1},"indices":{"mu_star":[0.125,0.5]}}})");

  auto r = p.api.post_json(
      "/api/reporting/preview",
      {{"project_id", p.id}, {"sensitivity", nullptr}, {"sections", {"overview", "data", "sensitivity", "scenarios"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The document has the four chosen sections in catalogue order: overview, data, sensitivity,
  // scenarios. The indexes below rely on it.
  const Json sections = r.json()["document"]["sections"];
  ASSERT_EQ(sections.size(), 4u);
  // Newest scenario first; the newest batch: 2 complete of 4 jobs, 1 failed
  // (a cancelled job is neither).
  EXPECT_EQ(
      json::dump(sections[3]["blocks"]),
      R"([{"type":"table","columns":["Scenario","Type","Last run"],"rows":[["Dry years","land use","draft"],)"
      R"(["Warm +2","climate change","completed"]]},{"type":"facts","items":[{"label":"Latest batch","value":"Spring batch"},)"
      R"x({"label":"Status","value":"complete_with_errors"},{"label":"Scenarios run","value":"2 of 4 (1 failed)"}]}])x");
  EXPECT_EQ(
      json::dump(sections[2]["blocks"]),
      R"([{"type":"facts","items":[{"label":"Analysis","value":"Morris · NSE · 2 parameters"},{"label":"Model runs","value":"30"}]},)"
      R"({"type":"table","columns":["Rank","Parameter","μ*"],"rows":[["1","X2","0.500"],["2","X1","0.125"]]}])");

  // The .rvi starts on 1954-01-01 and runs 20819 days; the forcing .rvt holds
  // 20819 daily records from 1954-01-01, which cover the days up to
  // 1954-01-01 + 20819 days = 2011-01-01 (Python's datetime), the end the
  // period check states.
  std::string overview;
  // The facts are joined as "label=value" lines so that one search covers several at once and also
  // checks that they stand next to each other in this order.
  for (const auto& item : sections[0]["blocks"][0]["items"])
    overview += item["label"].get<std::string>() + "=" + item["value"].get<std::string>() + "\n";
  EXPECT_NE(overview.find("Main input file=raven-gr4j-salmon.rvi\nSimulation period=1954-01-01 to 2011-01-01\n"
                          "Duration=20819.0 days\nTime step=1 day\n"),
            std::string::npos)
      << overview;
  EXPECT_EQ(
      json::dump(sections[1]["blocks"][0]),
      R"({"type":"facts","items":[{"label":"Forcing file","value":"data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt"},)"
      R"({"label":"Forcing period","value":"1954-01-01 to 2011-01-01"},{"label":"Forcing records","value":"20819"}]})");

  // A generated report of the scenarios alone is no longer refused.
  r = p.generate({{"format", "md"}, {"sections", {"scenarios"}}});
  EXPECT_EQ(r.status, 200) << r.body;

  // The request's own analysis wins over the stored one.
  r = p.api.post_json("/api/reporting/preview",
                      {{"project_id", p.id},
                       {"sections", {"sensitivity"}},
                       {"sensitivity", {{"results", {{"method", "sobol"}, {"rankings", {{"X9", 1}}}}}}}});
  // This analysis has a ranking but no indices, and a row is still made from it. Column 1 is the
  // parameter's name; the stored analysis would give X2 there.
  EXPECT_EQ(r.json()["document"]["sections"][0]["blocks"][1]["rows"][0][1], "X9");
}

// Salmon's observations have gaps (19,122 of 20,819 days): each flow-duration
// curve runs over its own values to 100 %. Minima and maxima from the CSV
// (awk over Hydrographs.csv, rows after the initial state): observed 383 to
// 1.4, simulated 636.077 to 0.165788.
TEST(ReportsApi, FlowDurationCurvesEachReachFullExceedance) {
  // Checks both curves at their ends and in the middle against values worked out from the CSV
  // outside the program.
  QM_NEEDS_SHARED();
  Salmon p;
  auto r = p.api.post_json("/api/reporting/preview", {{"project_id", p.id}, {"sections", {"performance"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json blocks = r.json()["document"]["sections"][0]["blocks"];
  // The flow-duration chart is the last block of the section, after the text, the table and the
  // hydrograph.
  const Json& chart = blocks[blocks.size() - 1]["chart"];
  ASSERT_EQ(chart["title"], "Flow duration");
  // One point per whole percentage, each label once: 0%, 1%, ..., 100%.
  ASSERT_EQ(chart["x"].size(), 101u);
  for (std::size_t i = 0; i < chart["x"].size(); ++i) ASSERT_EQ(chart["x"][i], std::to_string(i) + "%");
  ASSERT_EQ(chart["series"].size(), 2u);
  EXPECT_EQ(chart["series"][0]["label"], "Observed");
  EXPECT_DOUBLE_EQ(chart["series"][0]["values"].front().get<double>(), 383);
  // If the days without an observation counted as places on the curve, the observed values would
  // run out near 92 % (19,122 of 20,819) and the smallest flow would not stand at 100 %.
  EXPECT_DOUBLE_EQ(chart["series"][0]["values"].back().get<double>(), 1.4);
  EXPECT_DOUBLE_EQ(chart["series"][1]["values"].front().get<double>(), 636.077);
  EXPECT_DOUBLE_EQ(chart["series"][1]["values"].back().get<double>(), 0.165788);
  // At 50 %: the 9,561st of 19,122 observed flows from the largest (sort -g -r
  // over the same column), and half-way between the 10,409th and 10,410th of
  // 20,819 simulated ones (15.9112 and 15.9081).
  EXPECT_DOUBLE_EQ(chart["series"][0]["values"][50].get<double>(), 10);
  // The place on the curve is the percentage times the number of values. For the simulated flows
  // 0.5 × 20,819 = 10,409.5, so the result is (15.9112 + 15.9081) / 2 = 15.90965; for the observed
  // ones 0.5 × 19,122 = 9,561 is whole and needs no averaging.
  EXPECT_NEAR(chart["series"][1]["values"][50].get<double>(), 15.90965, 1e-9);
  for (const auto& s : chart["series"])
    for (const auto& v : s["values"]) ASSERT_TRUE(v.is_number()) << s["label"];
}

// A project whose output folder no run has written to yet.
TEST(ReportsApi, NeverRunProjectAsksForARun) {
  // Opens the model without a run and without the Salmon helper, because that helper copies
  // Raven's output and sets the model type, and this test is about having neither.
  QM_NEEDS_SHARED();
  ApiHarness api;
  TempDir ws;
  copy_fixture("raven/models/Salmon_GR4J", ws.path());
  fs::create_directories(ws / "output");
  const std::string id = project_store::open_folder_as_project(*api.state().projects, ws.path().string()).id;
  auto r = api.post_json("/api/reporting/preview", {{"project_id", id}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json catalog = r.json()["sections"];
  EXPECT_EQ(catalog[7]["id"], "warnings");
  EXPECT_EQ(catalog[7]["reason"], "Run the model first.");
  // The data section still shows the forcing the model reads.
  EXPECT_EQ(catalog[1]["available"], true);
  // Section 1 is the data section, and item 2 of its facts is the number of forcing records. It is
  // read from the model's input, so it needs no run.
  EXPECT_EQ(r.json()["document"]["sections"][1]["blocks"][0]["items"][2]["value"], "20819");
  // The sections of results say that there are none instead of vanishing;
  // the others without content are left out.
  const Json document = r.json()["document"];
  // Keyed by section id so the checks do not depend on positions. A section that is missing reads
  // as null through the brackets and fails the comparison, and "contains" is used where absence is
  // what is expected.
  std::map<std::string, Json> shown;
  for (const auto& s : document["sections"]) shown[s["id"]] = s["blocks"];
  EXPECT_EQ(
      shown["performance"],
      json::parse(R"([{"type":"note","text":"No results: Run the model with observed flow to compute scores."}])"));
  EXPECT_EQ(shown["warnings"], json::parse(R"([{"type":"note","text":"No results: Run the model first."}])"));
  EXPECT_FALSE(shown.contains("calibration"));
  // The project was opened as "custom": the model is named from the .rvi's
  // processes (INF_GR4J, SOILEVAP_GR4J, PERC_GR4J... in Salmon's file).
  EXPECT_EQ(document["sections"][0]["blocks"][0]["items"][1], json::parse(R"({"label":"Model","value":"GR4J"})"));
  // The clock is not fixed here, so the subtitle's date changes from day to day and only the part
  // around the model name is checked.
  EXPECT_NE(document["subtitle"].get<std::string>().find(" \u00B7 GR4J \u00B7 "), std::string::npos);
}

// A project name and a title of well over 200 bytes each: the file name's
// parts are cut to 100 bytes at a word's end, the title stays whole inside.
TEST(ReportsApi, LongNameAndTitleGiveAShortFileNameInEveryFormat) {
  QM_NEEDS_SHARED();
  std::string name;
  while (name.size() < 230) name += "Upper Salmon ";
  // Eighteen repeats of 13 bytes give 234, and these two characters take three bytes each, so the
  // name has 240 bytes in 236 characters. Sizes here are bytes, not characters.
  name += "\u6CB3\u5DDD";  // 河川
  Salmon p(name);
  std::string title;
  while (title.size() < 225) title += "Spring review of the gauges ";
  for (const char* format : {"md", "pdf", "docx", "pptx"}) {
    auto r = p.generate({{"format", format}, {"title", title}, {"sections", {"overview"}}});
    ASSERT_EQ(r.status, 200) << format << " " << r.body;
    const std::string file = r.json()["filename"];
    // The usual limit for one file name, in bytes. With both parts at their full 100, two hyphens,
    // eight digits and ".docx" the name has at most 215.
    EXPECT_LE(file.size(), 255u);
    // "upper-salmon-" is 13 bytes: 7 of them, "upper-" and "sal" make 100, so
    // the cut falls back to the end of that "upper". "spring-review-of-the-
    // gauges-" is 28: three and "spring-review-of" are exactly 100.
    std::string project_part, title_part;
    // Seven repeats less the last hyphen make 96 bytes, under the 100 allowed because a word is
    // not cut in two.
    for (int i = 0; i < 7; ++i) project_part += "upper-salmon-";
    project_part += "upper";
    title_part = "spring-review-of-the-gauges-spring-review-of-the-gauges-spring-review-of-the-gauges-spring-review-of";
    EXPECT_TRUE(std::regex_match(file, std::regex(project_part + "-" + title_part + "-[0-9a-f]{8}\\." + format)))
        << file;
    if (std::string(format) == "md") {
      const std::string md = read_text(p.reports_dir() / file);
      // The loop that built the title leaves a space at its end, which the report trims as it does
      // for any given title, so the expected heading is trimmed as well.
      EXPECT_TRUE(md.starts_with("# " + std::string(qm::text::trim_white_space(title)) + "\n")) << md.substr(0, 300);
      // The project name stands uncut in the report, including the two characters at its end that
      // the file name does not reach.
      EXPECT_NE(md.find("- **Project:** " + name + "\n"), std::string::npos);
    }
  }
}

namespace {

// Runs a shell command and returns what it prints. The exit status is not looked at, so the caller
// has to judge by the text; a command that cannot be started gives an empty string.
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

}  // namespace

// The view's "One-page summary" asks for the executive kind: Salmon's
// overview, performance (two charts) and water balance take one PDF page,
// where the same sections as a technical report take more. Every section and
// both charts are on that page.
TEST(ReportsApi, OnePageSummaryOfSalmonIsOnePage) {
  QM_NEEDS_SHARED();
  Salmon p;
  // Both kinds get the same sections and title, so a difference in page count comes from the kind
  // alone.
  const Json sections = {"overview", "performance", "water_balance"};
  // Generates a PDF of the given kind and returns its number of pages. The page text is read out
  // only when the caller passes a string for it.
  auto pages = [&](const char* kind, std::string* text) {
    auto r = p.generate({{"format", "pdf"}, {"report_type", kind}, {"title", "Model summary"}, {"sections", sections}});
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string file = (p.reports_dir() / r.json()["filename"].get<std::string>()).string();
    // The "-" sends the text to standard output, and 2>&1 adds error messages, so a missing tool
    // shows up in the failure text. The quotes keep a path with spaces as one argument.
    if (text) *text = command_output("pdftotext -enc UTF-8 '" + file + "' - 2>&1");
    const std::string info = command_output("pdfinfo '" + file + "' 2>&1");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(info, m, std::regex("Pages: +([0-9]+)"))) << info;
    // With no page count found this gives 0, which fails both the "equal to 1" and the "more than
    // 1" check, so an unreadable PDF cannot pass for a short one.
    return m.size() > 1 ? std::stoi(m[1]) : 0;
  };
  std::string text;
  EXPECT_EQ(pages("executive", &text), 1);
  EXPECT_GT(pages("technical", nullptr), 1);
  // The page count alone would also be met by a summary that lost content, so the title, the three
  // section headings and both chart titles must be found in its text.
  for (const char* expected :
       {"Model summary", "Project and model", "Performance", "Water balance", "Hydrograph", "Flow duration"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}
