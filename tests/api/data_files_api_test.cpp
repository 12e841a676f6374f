// The project's data files through the API: the table import, the preview,
// the series and its quality checks, with the files they write and read.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/tabular.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm::data_files_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;

// Sends data-file requests to the API and checks the answers together with the files they leave in
// a project. Each test makes a temporary project, puts a table into it by upload or by writing it
// directly, and then asks for previews, series, quality checks or model files made from it.
// Refusals are checked twice over: by status and reason, and by the absence of files that a
// refused request must not make. The harness is created once and shared, so tests stay apart
// through their own project ids and folders, while the model file lock is common to them.
ApiHarness& api() {
  static ApiHarness* h = new ApiHarness();
  return *h;
}

// A temporary folder opened as a project, with helpers for its routes and its data files. The
// constructor doesn't make the data folder, and tests rely on that: a refused import must not
// create it, and the link tests put a link in its place.
struct DataProject {
  test::TempDir dir;
  fs::path workspace;
  std::string id;
  DataProject() {
    workspace = dir / "model";
    fs::create_directories(workspace);
    test::write_text(workspace / "m.rvi", ":StartDate 2020-01-01 00:00:00\n");
    id = project_store::open_folder_as_project(*api().state().projects, workspace.string()).id;
  }
  std::string url(const std::string& rest) const { return "/api/data/" + id + rest; }
  fs::path data(const std::string& name) const { return workspace / "data" / name; }
};

struct Field {
  std::string name, value;
};

// A multipart form with the file first, then the text fields.
test::HttpResponse post_import(const std::string& url, const std::string& file_name, const std::string& bytes,
                               const std::vector<Field>& fields) {
  // Lines of a multipart body end in CR LF, and an empty line parts the headers from the content.
  // The text is put together without escaping, so neither the file nor a field may contain the
  // boundary "--XyZ".
  std::string b =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name + "\"\r\n\r\n" + bytes + "\r\n";
  for (const auto& f : fields)
    b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + f.name + "\"\r\n\r\n" + f.value + "\r\n";
  // The two dashes after the boundary mark the end of the form; without them the body would be
  // incomplete.
  b += "--XyZ--\r\n";
  test::HttpRequestOptions o;
  o.content_type = "multipart/form-data; boundary=XyZ";
  return api().request("POST", url, b, o);
}

// Gives the reason in a JSON error answer, or the raw body when there is no "detail". The body
// must be JSON, so plain-text refusals have to be compared through r.body instead.
std::string detail(const test::HttpResponse& r) {
  auto j = r.json();
  return j.contains("detail") ? j["detail"].get<std::string>() : r.body;
}

// Lists the keys in the order the object holds them. The expected lists aren't alphabetical, so
// these checks pin the order in which the fields are written as well as their names.
std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// Each row has a purpose: the first two are out of order and one is negative, the third has no
// readable date, and the last has a time but no value. Three of the four can be kept.
const std::string k_rain = "date,rain\n2020-01-02,-1\n2020-01-01,3.0\nnot a date,4\n2020-01-01 06:00,\n";

TEST(TableImport, WritesTheSeriesAndItsRecordThenEveryRouteFindsIt) {
  DataProject p;
  // The name carries a folder and two extensions. The folder must be dropped, and only the last
  // extension gives way in the record's name: "Rain Gauge.xlsx.csv" gets "Rain
  // Gauge.xlsx.provenance.json". The short "precip" must come back as "precipitation".
  auto r = post_import(p.url("/import"), "exports/Rain Gauge.xlsx.csv", k_rain,
                       {{"timestamp_col", "date"}, {"value_col", "rain"}, {"semantic_type", "precip"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json a = r.json();
  EXPECT_EQ(keys_of(a),
            (std::vector<std::string>{"project_id", "status", "message", "records_imported", "saved_filename",
                                      "semantic_type", "raven_column", "provenance_path", "quality_report"}));
  EXPECT_EQ(a["project_id"], p.id);
  EXPECT_EQ(a["message"], "Data imported successfully");
  // Of the four rows only "not a date" is dropped. The row without a value is kept and counted as
  // missing, so the gap in the measurements stays visible.
  EXPECT_EQ(a["records_imported"], 3);
  EXPECT_EQ(a["saved_filename"], "data/Rain Gauge.xlsx.csv");
  EXPECT_EQ(a["semantic_type"], "precipitation");
  EXPECT_EQ(a["raven_column"], "PRECIP");
  EXPECT_EQ(a["provenance_path"], "data/Rain Gauge.xlsx.provenance.json");
  // Precipitation is flagged only below zero.
  EXPECT_EQ(a["quality_report"]["outlier_records"], 1);
  EXPECT_EQ(a["quality_report"]["missing_records"], 1);

  // The saved table is sorted by time and has fixed column names. 3.0 becomes 3, midnight is
  // written as a bare date, 06:00 gains its seconds, and the missing value stays an empty cell.
  EXPECT_EQ(test::read_text(p.data("Rain Gauge.xlsx.csv")),
            "timestamp,value\n2020-01-01,3\n2020-01-01 06:00:00,\n2020-01-02,-1\n");
  Json record = json::parse(test::read_text(p.data("Rain Gauge.xlsx.provenance.json")));
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"source", "semantic_type", "raven_column", "attach_role",
                                                       "units", "imported_at", "record_count", "file"}));
  EXPECT_EQ(record["source"], "wizard");
  EXPECT_EQ(record["attach_role"], "forcing");
  EXPECT_EQ(record["units"], "mm/d");
  EXPECT_EQ(record["record_count"], 3);
  EXPECT_EQ(record["file"], "data/Rain Gauge.xlsx.csv");

  // The imported file by its name: previewed, read as a series, checked.
  auto preview = api().get(p.url("/preview?file_name=Rain+Gauge.xlsx.csv"));
  // The file name is sent with "+" for the space here and with "%20" in the next request; both
  // must lead to the same file.
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json(), json::parse(R"([{"timestamp":"2020-01-01","value":3},
      {"timestamp":"2020-01-01 06:00:00","value":null},{"timestamp":"2020-01-02","value":-1}])"));

  auto ts = api().get(p.url("/timeseries?file_name=Rain%20Gauge.xlsx.csv"));
  ASSERT_EQ(ts.status, 200) << ts.body;
  EXPECT_EQ(ts.json(), json::parse(R"({"timestamps":["2020-01-01","2020-01-01 06:00:00","2020-01-02"],
      "values":[3,null,-1],"variable":"value"})"));

  // The record says precipitation although the column is just "value".
  auto check = api().post_json(p.url("/quality-check"), {{"data_file", "Rain Gauge.xlsx.csv"}});
  ASSERT_EQ(check.status, 200) << check.body;
  Json c = check.json();
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"project_id", "status", "message", "report"}));
  EXPECT_EQ(c["message"], "Quality check complete");
  // Only the negative value is listed as an issue. The missing value at 06:00 shows in the counts
  // but has no entry here.
  EXPECT_EQ(c["report"]["issues"], json::parse(R"([{"flag":"outlier","timestamp":"2020-01-02","value":-1,
      "message":"Value is below zero or above 1,000 mm/d.","severity":"warning"}])"));

  auto metrics = api().get(p.url("/quality/metrics?file_name=Rain+Gauge.xlsx.csv&timestamp_col=timestamp"));
  ASSERT_EQ(metrics.status, 200) << metrics.body;
  Json m = metrics.json();
  EXPECT_EQ(keys_of(m),
            (std::vector<std::string>{"file_name", "total_records", "missing_count", "missing_percent", "outliers",
                                      "outlier_count", "gaps", "statistics", "recommendations"}));
  EXPECT_EQ(m["file_name"], "Rain Gauge.xlsx.csv");
  // Outliers are given as zero-based row positions: 2 is the third row of the sorted file, the one
  // holding -1.
  EXPECT_EQ(m["outliers"], Json::array({2}));
  // One of three records has no value, which gives 33.33 percent; the share isn't rounded.
  EXPECT_DOUBLE_EQ(m["missing_percent"].get<double>(), 100.0 / 3.0);

  // The same upload again gives the same file.
  auto again = post_import(p.url("/import"), "Rain Gauge.xlsx.csv", k_rain,
                           {{"timestamp_col", "date"}, {"value_col", "rain"}, {"semantic_type", "precip"}});
  // An import under the same name replaces the file instead of adding rows or picking a new name.
  // The folder in the first upload's name made no difference.
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(test::read_text(p.data("Rain Gauge.xlsx.csv")),
            "timestamp,value\n2020-01-01,3\n2020-01-01 06:00:00,\n2020-01-02,-1\n");
}

TEST(TableImport, RefusedUploadsWriteNothing) {
  DataProject p;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Field> fields;
    int status;
    std::string detail;
  };
  // The first case shows the default name "value" for a column that isn't given. The bad skip
  // count comes with a bad column map, which fixes the order of the checks: skiprows is reported
  // first.
  const Case cases[] = {
      {"missing value column",
       k_rain,
       {{"timestamp_col", "date"}},
       400,
       "Column 'value' not found. Available columns: date, rain."},
      {"missing timestamp column",
       k_rain,
       {{"value_col", "rain"}, {"timestamp_col", "when"}},
       400,
       "Column 'when' not found. Available columns: date, rain."},
      {"no dates",
       "date,rain\nsoon,1\n",
       {{"timestamp_col", "date"}, {"value_col", "rain"}},
       400,
       "No rows with a readable timestamp."},
      {"bad skip count", k_rain, {{"skiprows", "-1"}, {"column_map_json", "[]"}}, 400, "Invalid skiprows"},
      {"bad column map", k_rain, {{"column_map_json", "[]"}}, 400, "Invalid column_map_json: "},
      {"no header", "", {}, 400, "The file has no header row."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = post_import(p.url("/import"), "rain.csv", c.bytes, c.fields);
    EXPECT_EQ(r.status, c.status);
    // Only the start of the reason is compared, because the column map message goes on with
    // details that aren't fixed here.
    EXPECT_EQ(detail(r).substr(0, c.detail.size()), c.detail);
  }
  // Checked after the whole list: not even an empty data folder may be left by a refused upload.
  EXPECT_FALSE(fs::exists(p.workspace / "data"));
  auto unknown = post_import("/api/data/00000000-0000-4000-8000-000000000000/import", "rain.csv", k_rain, {});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(detail(unknown), "Project not found");
  // The import route exists but takes no GET, so the answer is 405 and not 404.
  EXPECT_EQ(api().get(p.url("/import")).status, 405);
}

TEST(TableImport, WaitsForTheModelFileLock) {
  DataProject p;
  // Declared outside the block that holds the lock. The destructor of a future from std::async
  // waits for its task, so if it ran with the lock still held, the import and the test would wait
  // for each other.
  std::future<test::HttpResponse> answer;
  {
    std::unique_lock held(api().state().model_file_lock->mutex);
    answer = std::async(std::launch::async, [&] {
      return post_import(p.url("/import"), "rain.csv", k_rain, {{"timestamp_col", "date"}, {"value_col", "rain"}});
    });
    // Gives the import time to reach its write. If it didn't wait for the lock, the file would
    // most likely be there by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(p.data("rain.csv")));
  }
  // The lock was released at the end of the block above, so the waiting import can finish.
  EXPECT_EQ(answer.get().status, 200);
  EXPECT_TRUE(fs::exists(p.data("rain.csv")));
}

TEST(DataFilePreview, RowsAndCells) {
  DataProject p;
  fs::create_directories(p.workspace / "data");
  // The four odd rows cover spaces round a number, the text NaN, a cell of spaces only and a row
  // that is too short. With the 24 and 150 rows added below, the file has 178, more than the
  // largest page, so the upper limit can be seen.
  std::string text = "date,value,note\n2020-01-01,  1.5  ,NaN\n2020-01-02,-1.2345,abc\n2020-01-03,   ,\n2020-01-04\n";
  for (int i = 5; i <= 28; ++i) text += "2020-01-" + std::to_string(i) + ",1,\n";
  for (int i = 0; i < 150; ++i) text += "2020-02-01,2,\n";
  test::write_text(p.data("cells.csv"), text);
  auto rows = [&](const std::string& query) {
    auto r = api().get(p.url("/preview?file_name=cells.csv" + query));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  };
  Json ten = rows("");
  ASSERT_EQ(ten.size(), 10u);
  // Spaces round 1.5 are dropped and it becomes a number, while "NaN" stays text, as JSON has no
  // such number.
  EXPECT_EQ(ten[0], json::parse(R"({"date":"2020-01-01","value":1.5,"note":"NaN"})"));
  // A negative number with four decimals is returned as text, unlike 1.5 above; clients have to
  // expect both kinds in one column.
  EXPECT_EQ(ten[1], json::parse(R"({"date":"2020-01-02","value":"-1.2345","note":"abc"})"));
  // A blank cell and a cell the row doesn't have are both null, so a short row still has the full
  // set of keys.
  EXPECT_EQ(ten[2], json::parse(R"({"date":"2020-01-03","value":null,"note":null})"));
  EXPECT_EQ(ten[3], json::parse(R"({"date":"2020-01-04","value":null,"note":null})"));
  // The row count is held between 1 and 100, with 10 as the default: 0 gives 1 and 500 gives 100.
  // The largest unsigned 64-bit number is still read as a number and then cut to 100, not refused.
  EXPECT_EQ(rows("&rows=0").size(), 1u);
  // "%2B25" is "+25", a sign that is accepted. The extra "page" field doesn't lead to a refusal.
  EXPECT_EQ(rows("&rows=%2B25&page=2").size(), 25u);
  EXPECT_EQ(rows("&rows=500").size(), 100u);
  EXPECT_EQ(rows("&rows=18446744073709551615").size(), 100u);

  // A data file is found in the model folder too, after the data folder.
  test::write_text(p.workspace / "beside.csv", "date,value\n2020-01-01,4\n");
  EXPECT_EQ(api().get(p.url("/preview?file_name=beside.csv")).json()[0]["value"], 4);
}

TEST(DataFileRoutes, Refusals) {
  DataProject p;
  fs::create_directories(p.workspace / "data");
  test::write_text(p.data("f.csv"), "timestamp,value\n2020-01-01,1\n");
  const std::string unknown = "/api/data/00000000-0000-4000-8000-000000000000";
  struct Case {
    std::string method, target;
    Json body;
    int status;
    std::string detail;
  };
  const std::string bad_name = "Invalid filename: directory components are not allowed.";
  // Faults in the query string answer 400 and faults in a JSON body 422. Names count as bad when
  // they are empty or hold a separator or a colon, even escaped ("a%3Ab.csv" is "a:b.csv"). Field
  // names are case-sensitive, so "Data_file" leaves data_file missing, and a null timestamp_col is
  // refused instead of meaning the default.
  const Case cases[] = {
      {"GET", p.url("/preview?file_name=..%2Fm.rvi"), nullptr, 400, bad_name},
      {"GET", p.url("/preview?file_name="), nullptr, 400, bad_name},
      {"GET", p.url("/preview?file_name=none.csv"), nullptr, 404, "Data file none.csv not found"},
      {"GET", p.url("/preview?file_name=f.csv&rows=-1"), nullptr, 400, "Failed to deserialize query string: "},
      {"GET", p.url("/preview?file_name=f.csv&rows="), nullptr, 400, "Failed to deserialize query string: "},
      {"GET", p.url("/preview?file_name=f.csv&rows=x"), nullptr, 400, "Failed to deserialize query string: "},
      {"GET", p.url("/preview?rows=1"), nullptr, 400, "Failed to deserialize query string: missing field `file_name`"},
      {"GET", p.url("/preview?file_name=f.csv&file_name=f.csv"), nullptr, 400, "Failed to deserialize query string: "},
      {"GET", unknown + "/preview?file_name=f.csv", nullptr, 404, "Project not found"},
      {"GET", p.url("/timeseries?file_name=f.csv&value_col=flow"), nullptr, 400,
       "Column 'flow' not found. Available columns: timestamp, value."},
      {"GET", p.url("/timeseries?file_name=a%3Ab.csv"), nullptr, 400, bad_name},
      {"GET", unknown + "/timeseries?file_name=f.csv", nullptr, 404, "Project not found"},
      {"GET", p.url("/quality/metrics?file_name=f.csv&timestamp_col=Date"), nullptr, 400,
       "Column 'Date' not found. Available columns: timestamp, value."},
      {"GET", unknown + "/quality/metrics?file_name=f.csv", nullptr, 404, "Project not found"},
      {"POST",
       p.url("/quality-check"),
       {{"data_file", "f.csv"}, {"timestamp_col", nullptr}},
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"POST", p.url("/quality-check"), Json::array({"f.csv"}), 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"POST",
       p.url("/quality-check"),
       {{"Data_file", "f.csv"}},
       422,
       "Failed to deserialize the JSON body into the target type: missing field `data_file`"},
      {"POST", p.url("/quality-check"), {{"data_file", "x/f.csv"}}, 400, bad_name},
      {"POST", unknown + "/quality-check", {{"data_file", "f.csv"}}, 404, "Project not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = c.method == "GET" ? api().get(c.target) : api().post_json(c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    // Refusals about the form of a request are plain text that detail() can't parse, so the raw
    // body is used for them; the others carry a JSON "detail". The comparison covers only the
    // start, since parser messages go on with more.
    std::string d = r.status >= 500 || r.status == 422 || c.detail.starts_with("Failed") ? r.body : detail(r);
    EXPECT_EQ(d.substr(0, c.detail.size()), c.detail);
  }
}

// Every data route holds each file and folder it reads or writes, links
// followed, inside the project: a data file linked from outside is neither
// read, listed nor copied into the model; a data folder that is a link away
// takes no import; a linked output folder is neither listed nor served.
TEST(DataFileRoutes, NothingOutsideTheProjectThroughLinks) {
  test::TempDir outside;
  const std::string series = "timestamp,value\n2020-01-01,1\n2020-01-02,2\n";
  test::write_text(outside / "secret.csv", series);
  DataProject p;
  fs::create_directories(p.workspace / "data");
  test::write_text(p.data("own.csv"), series);
  // A relative link target is resolved from the folder the link lies in, so "own.csv" means the
  // file beside it in data.
  fs::create_symlink("own.csv", p.data("alias.csv"));  // stays inside: served
  fs::create_symlink(outside / "secret.csv", p.data("leak.csv"));
  const std::string away = "Data file leak.csv lies outside the project.";
  struct Case {
    std::string method, target;
    Json body;
    int status;
    std::string detail;
  };
  // The link inside the project is served while the one leading out is refused with the same
  // reason on each route, including the two that would copy its rows into model files.
  const Case cases[] = {
      {"GET", p.url("/preview?file_name=alias.csv"), nullptr, 200, ""},
      {"GET", p.url("/preview?file_name=leak.csv"), nullptr, 400, away},
      {"GET", p.url("/timeseries?file_name=leak.csv"), nullptr, 400, away},
      {"GET", p.url("/quality/metrics?file_name=leak.csv"), nullptr, 400, away},
      {"POST", p.url("/quality-check"), {{"data_file", "leak.csv"}}, 400, away},
      {"POST", p.url("/attach-to-model"), {{"source_file", "leak.csv"}, {"role", "observation"}}, 400, away},
      {"POST", p.url("/merge-forcing"), {{"precip_file", "leak.csv"}}, 400, away},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = c.method == "GET" ? api().get(c.target) : api().post_json(c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(detail(r), c.detail);
    }
  }
  Json listed = api().get(p.url("/files")).json()["files"];
  // The listing leaves out leak.csv without an error, so one bad link doesn't hide the other
  // files. The names come in alphabetical order.
  EXPECT_EQ(json::dump(listed), R"(["alias.csv","own.csv"])");
  // The project began with a single .rvi file, so any .rvt here would have been made by one of the
  // refused attach or merge requests.
  for (const auto& e : fs::directory_iterator(p.workspace)) EXPECT_NE(e.path().extension(), ".rvt") << e.path();

  // The data folder itself a link away: no route reads or writes through it.
  DataProject q;
  // Here the folder and not the file is the link, so the check must cover the parent of a file
  // that doesn't exist yet, as in an import.
  fs::create_directory_symlink(outside.path(), q.workspace / "data");
  const std::string folder_away = "The project's data folder leads outside the project.";
  auto import = post_import(q.url("/import"), "flow.csv", series, {{"semantic_type", "flow"}});
  EXPECT_EQ(import.status, 400) << import.body;
  EXPECT_EQ(detail(import), folder_away);
  EXPECT_EQ(detail(api().get(q.url("/files"))), folder_away);
  // Checked at the link's target, where a write through the link would have landed.
  EXPECT_FALSE(fs::exists(outside / "flow.csv"));

  // A linked output folder is neither listed nor served.
  DataProject o;
  fs::create_directory_symlink(outside.path(), o.workspace / "output");
  const std::string output_away = "The project's output folder leads outside the project.";
  for (const std::string target :
       {"/files", "/files/secret.csv", "/files/secret.csv?download=true", "/integrity", "/metrics", "/hydrographs"}) {
    auto r = api().get("/api/results/" + o.id + target);
    EXPECT_EQ(r.status, 400) << target << " " << r.body;
    EXPECT_EQ(detail(r), output_away) << target;
  }
  // Nor does a run write into it, forced or not.
  for (const bool force : {false, true}) {
    auto run = api().post_json("/api/execution", {{"project_id", o.id}, {"force", force}});
    EXPECT_EQ(run.status, 400) << run.body;
    EXPECT_EQ(detail(run), output_away);
  }
  EXPECT_FALSE(fs::exists(outside / "Hydrographs.csv"));
}

// Names a client gives the files an import makes are capped in bytes: 96 CJK
// letters are within the 100 characters but are 288 bytes.
TEST(DataFileRoutes, OverlongNamesAreRefusedWithTheReason) {
  DataProject p;
  std::string cjk;
  // Three bytes for each letter make 96 × 3 = 288, and ".csv" adds 4: the 292 bytes named in the
  // message. A check that counted characters would see only 100 and let the name through.
  for (int i = 0; i < 96; ++i) cjk += "\xE6\xB0\xB4";  // U+6C34
  const std::string series = "timestamp,value\n2020-01-01,1\n";
  auto import = post_import(p.url("/import"), cjk + ".csv", series, {});
  EXPECT_EQ(import.status, 400) << import.body;
  EXPECT_EQ(detail(import), "The file name is too long: 292 bytes, more than the limit of 200.");
  fs::create_directories(p.workspace / "data");
  test::write_text(p.data("f.csv"), series);
  // The two routes name their source file differently but share target_name and its limit of 200
  // bytes. The source exists, so the long name is the only reason to refuse.
  for (const char* route : {"/attach-to-model", "/merge-forcing"}) {
    Json body =
        std::string(route) == "/attach-to-model" ? Json{{"source_file", "f.csv"}} : Json{{"precip_file", "f.csv"}};
    body["target_name"] = std::string(300, 'a');
    auto r = api().post_json(p.url(route), body);
    EXPECT_EQ(r.status, 400) << route << " " << r.body;
    EXPECT_EQ(detail(r), "target_name is too long: 300 bytes, more than the limit of 200.") << route;
  }
  for (const auto& e : fs::directory_iterator(p.workspace)) EXPECT_NE(e.path().extension(), ".rvt") << e.path();
}

// Long lists are cut in the answers, not in the counts.
TEST(DataFileRoutes, IssuesAndPositionsAreCut) {
  DataProject p;
  // 260 days of negative flow, with three missing days.
  std::string text = "Date,Flow (m3/s)\n";
  auto day = std::chrono::sys_days(std::chrono::year(2020) / 1 / 1);
  // Days 10, 100 and 200 are left out, so 263 days give 260 rows and three gaps of one missing day
  // each. Every value is -1, which makes each row an outlier.
  for (int i = 0; i < 263; ++i) {
    if (i == 10 || i == 100 || i == 200) continue;
    text += tabular::format_date(std::chrono::year_month_day(day + std::chrono::days(i))) + ",-1\n";
  }
  test::write_text(p.data("flow.csv"), text);
  auto check = api().post_json(p.url("/quality-check"),
                               {{"data_file", "flow.csv"}, {"timestamp_col", "Date"}, {"value_col", "Flow (m3/s)"}});
  ASSERT_EQ(check.status, 200) << check.body;
  Json report = check.json()["report"];
  EXPECT_EQ(report["outlier_records"], 260);
  EXPECT_EQ(report["gap_records"], 3);
  // The list of issues stops at 200 entries while the counts above still give the full 260 and 3.
  // Clients must take totals from the counts, not from the length of the list.
  ASSERT_EQ(report["issues"].size(), 200u);
  EXPECT_EQ(report["issues"][199]["flag"], "outlier");
  // The column name holds a space, written here as "+", along with brackets and a slash that need
  // no escaping in the query.
  auto metrics = api().get(p.url("/quality/metrics?file_name=flow.csv&timestamp_col=Date&value_col=Flow+(m3/s)"));
  ASSERT_EQ(metrics.status, 200) << metrics.body;
  Json m = metrics.json();
  EXPECT_EQ(m["outlier_count"], 260);
  // The positions have a lower limit of their own, 100, while outlier_count still gives 260.
  EXPECT_EQ(m["outliers"].size(), 100u);
  // A gap is described by the days present on either side, not by the missing ones. With January
  // 11 left out it runs from the 10th to the 12th, 2.0 days for one missing day.
  EXPECT_EQ(m["gaps"][0], json::parse(R"({"start":"2020-01-10","end":"2020-01-12","days":2.0})"));
  EXPECT_EQ(m["gaps"].size(), 3u);
}

// A real download put into the project as the user would: imported, then
// checked by name; and a daily climate file checked where it lies.
TEST(DataFileRoutes, RealDownloads) {
  QM_NEEDS_SHARED();
  DataProject p;
  auto data = test::fixtures_dir() / "data";
  auto wsc = files::read_file(data / "wsc" / "Daily__Oct-1-2020_08_20_52PM.csv");
  // The columns are called Date and Value in the download, so they have to be named; the saved
  // file then has the usual timestamp and value, as the preview below shows.
  auto r = post_import(p.url("/import"), "Daily__Oct-1-2020_08_20_52PM.csv", wsc,
                       {{"timestamp_col", "Date"}, {"value_col", "Value"}, {"semantic_type", "flow"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["records_imported"], 198);
  EXPECT_EQ(r.json()["raven_column"], "HYDROGRAPH");
  EXPECT_EQ(r.json()["quality_report"]["outlier_records"], 0);
  auto first = api().get(p.url("/preview?file_name=Daily__Oct-1-2020_08_20_52PM.csv&rows=1"));
  EXPECT_EQ(first.json(), json::parse(R"([{"timestamp":"1913-07-08","value":15.3}])"));

  // Copied beside the model files and not into data, so the check also covers the search in the
  // model folder for a file that wasn't imported.
  fs::copy_file(data / "eccc" / "en_climate_daily_BC_1163781_2018_P1D.csv",
                p.workspace / "en_climate_daily_BC_1163781_2018_P1D.csv");
  auto check = api().post_json(p.url("/quality-check"), {{"data_file", "en_climate_daily_BC_1163781_2018_P1D.csv"},
                                                         {"timestamp_col", "Date/Time"},
                                                         {"value_col", "Total Precip (mm)"}});
  ASSERT_EQ(check.status, 200) << check.body;
  Json report = check.json()["report"];
  EXPECT_EQ(report["total_records"], 365);
  EXPECT_EQ(report["outlier_records"], 0);
  // One day has a row but no precipitation value. That counts as missing and not as a gap, since a
  // gap is a day without a row; 365 rows leave no day of 2018 out.
  EXPECT_EQ(report["missing_records"], 1);
  EXPECT_EQ(report["gap_records"], 0);
}

// The upload is read without the process-wide model file lock, which only
// its writes take: a refused table answers while another project's writer
// holds the lock, and a good one writes once the lock is free.
TEST(TableImport, ReadsTheUploadOutsideTheModelFileLock) {
  DataProject p;
  // Held by the test itself in the role of another project's writer. The lock is one for the whole
  // process, so it affects this project's requests too.
  std::unique_lock held(api().state().model_file_lock->mutex);
  auto refused = std::async(std::launch::async, [&] {
    return post_import(p.url("/import"), "rain.csv", k_rain, {{"value_col", "rain"}, {"timestamp_col", "when"}});
  });
  auto good = std::async(std::launch::async, [&] {
    return post_import(p.url("/import"), "rain.csv", k_rain, {{"timestamp_col", "date"}, {"value_col", "rain"}});
  });
  // Whatever fails below, the lock is given back before the requests are waited for.
  struct Release {
    // A reference to the test's own lock, not a second one. This object is declared after the two
    // futures and so destroyed before them; their destructors wait for the requests, and the good
    // one can't end while the lock is held.
    std::unique_lock<std::mutex>& lock;
    ~Release() {
      // On the normal path the lock has already been released below, and unlocking a unique_lock
      // that doesn't own its mutex throws, hence the check.
      if (lock.owns_lock()) lock.unlock();
    }
  } release{held};
  // Being ready while the lock is still held is the point of this check: the missing column is
  // found from the upload alone. The 20 seconds are only an upper limit, and ASSERT keeps the
  // get() below from waiting without end.
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read waited for the lock";
  EXPECT_EQ(refused.get().status, 400);
  // The good import must still be waiting after 300 ms. Together with the missing file, this shows
  // that it stops at the lock before writing, not after.
  EXPECT_EQ(good.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(p.data("rain.csv")));  // its writes wait for the lock
  // From here the good import can write; its answer is waited for before the file is looked for.
  held.unlock();
  EXPECT_EQ(good.get().status, 200);
  EXPECT_TRUE(fs::exists(p.data("rain.csv")));
}

}  // namespace
}  // namespace qm::data_files_api_test
