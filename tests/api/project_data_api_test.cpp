// The upload form of the data import routes, through the API with raw
// multipart bodies made here.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "api/project_data_form.hpp"
#include "error.hpp"
#include "services/project_store.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "workbook_bombs.hpp"

namespace qm::project_data_api_test {
namespace {

using namespace std::string_literals;
using test::ApiHarness;
using test::HttpRequestOptions;

// One harness serves the whole file. It is built on the first call and is never deleted, so no
// teardown runs at exit. Projects opened by one test are still registered when the next one runs,
// so tests here must not count projects or expect an empty register.
ApiHarness& api() {
  static ApiHarness* h = new ApiHarness();
  return *h;
}

// Gives each test a project of its own in the shared harness. The .rvi file must be written before
// the folder is opened, because a folder without one is refused as a project. Nothing here takes
// the project off the register again.
struct DataProject {
  test::TempDir dir;
  std::string id;
  DataProject() {
    auto folder = dir / "model";
    std::filesystem::create_directories(folder);
    test::write_text(folder / "m.rvi", ":StartDate 2020-01-01 00:00:00\n");
    // Goes straight to the store instead of the open-folder route, but with the harness's own
    // register, so the routes under test find the id.
    id = project_store::open_folder_as_project(*api().state().projects, folder.string()).id;
  }
  std::string url(const std::string& rest) const { return "/api/data/" + id + rest; }
};

// The tests fill this by position, so the order of the fields matters. A filename of nullopt
// leaves the parameter out, as for a plain text field, and an empty content_type leaves out that
// header.
struct Part {
  std::string name;  // empty: no name parameter
  std::optional<std::string> filename;
  std::string data;
  std::string content_type;
};

// Joins the parts without escaping, so a name holding a quote or data holding the boundary line
// would break the form. The boundary XyZ has to match the default content type of post_form. The
// part {"skiprows", nullopt, "-1", ""} becomes the boundary line, a disposition with
// name="skiprows", a blank line and -1.
std::string body_of(const std::vector<Part>& parts) {
  std::string b;
  for (const auto& p : parts) {
    b += "--XyZ\r\nContent-Disposition: form-data";
    if (!p.name.empty()) b += "; name=\"" + p.name + "\"";
    if (p.filename) b += "; filename=\"" + *p.filename + "\"";
    b += "\r\n";
    if (!p.content_type.empty()) b += "Content-Type: " + p.content_type + "\r\n";
    // The first line break makes the blank line that ends the headers. The last one belongs to the
    // next boundary, not to the data, so n bytes of data arrive as exactly n bytes, which the size
    // limit test relies on.
    b += "\r\n" + p.data + "\r\n";
  }
  return b + "--XyZ--\r\n";
}

test::HttpResponse post_form(const std::string& url, const std::string& body,
                             std::string content_type = "multipart/form-data; boundary=XyZ") {
  HttpRequestOptions o;
  o.content_type = content_type;
  return api().request("POST", url, body, o);
}

// Works only on answers with a JSON body that has a text detail. It throws on others, so callers
// that may meet a different answer check the status first.
std::string detail(const test::HttpResponse& r) { return r.json()["detail"].get<std::string>(); }

// The flow of the second row is empty, and the preview must show it as null rather than as 0 or as
// an empty text.
const std::string k_csv = "date,flow\n2020-01-01,1.5\n2020-01-02,\n";

TEST(ProjectDataUpload, ParsePreviewAnswersTheTable) {
  DataProject p;
  auto r = post_form(p.url("/parse-preview"), body_of({{"file", "flow.csv", k_csv, "text/csv"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["columns"], Json::array({"date", "flow"}));
  EXPECT_EQ(j["row_count"], 2);
  EXPECT_EQ(j["sample_rows"][0]["flow"], 1.5);
  EXPECT_TRUE(j["sample_rows"][1]["flow"].is_null());
  EXPECT_EQ(j["detected_delimiter"], ",");
  EXPECT_TRUE(j["sheet_names"].is_null());
  EXPECT_EQ(j["suggested_timestamp_col"], "date");
  EXPECT_EQ(j["suggested_value_col"], "flow");
  // The expected names are not in alphabetical order, so this comparison pins the order in which
  // the answer writes its keys as well as the set of them. Adding, renaming or moving a key fails
  // here.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"columns", "sample_rows", "row_count", "detected_encoding",
                                            "detected_delimiter", "sheet_names", "active_sheet",
                                            "suggested_timestamp_col", "suggested_value_col", "warnings"}));
}

TEST(ProjectDataUpload, RealDownloadsThroughTheApi) {
  QM_NEEDS_SHARED();
  DataProject p;
  struct Case {
    std::string file, timestamp, value;
  };
  for (const auto& c : std::vector<Case>{{"wsc/Daily__Oct-1-2020_08_20_52PM.csv", "Date", "Value"},
                                         {"eccc/eng-daily-01012014-12312014.csv", "Date/Time", "Max Temp (°C)"},
                                         {"xlsx/water_level_datafile.xlsx", "Date", "WL(mbgs)"}}) {
    SCOPED_TRACE(c.file);
    auto path = test::fixtures_dir() / "data" / c.file;
    auto r =
        post_form(p.url("/parse-preview"), body_of({{"file", path.filename().string(), files::read_file(path), ""}}));
    // A failed ASSERT leaves the whole test, not just this turn of the loop, so the files after
    // the failing one are not tried.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["suggested_timestamp_col"], c.timestamp);
    EXPECT_EQ(r.json()["suggested_value_col"], c.value);
  }
}

// A line of /proc/self/status in KiB.
std::size_t status_kib(const char* key) {
  // The key must include the colon, since lines are matched by their start and the number is read
  // from just behind it. stoul skips the blanks and stops at the unit, so "VmRSS:   5120 kB" gives
  // 5120. The result is 0 when no line matches.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return static_cast<std::size_t>(std::stoul(line.substr(std::strlen(key))));
  return 0;
}

// The small workbooks that show gigabytes on every upload route: a short
// 400 that says what the file holds, the server still answering, and the
// memory of the request a few megabytes.
TEST(ProjectDataUpload, WorkbookBombsAreShortRefusalsOnEveryRoute) {
  DataProject p;
  struct Bomb {
    const char* what;
    std::string bytes, name, starts;
  };
  const std::vector<Bomb> bombs = {
      {"repeated ods text", bombs::ods_repeated_text(), "bomb.ods", "The header row holds 64,000,000 bytes of text"},
      {"shared xlsx text", bombs::xlsx_shared_text(), "bomb.xlsx", "The sheet Sheet1 shows more than 64 MB of text"},
      {"empty elements", bombs::ods_empty_elements(), "tree.ods", "Could not read Excel file: content.xml unpacks"},
  };
  // The fields each route gets besides the file. The columns a and b need not exist in the
  // workbooks, as the expected refusal is about reading the file itself.
  const std::vector<std::pair<std::string, std::vector<Part>>> routes = {
      {"/parse-preview", {}},
      {"/detect-source", {}},
      {"/normalize-preview", {{"timestamp_col", std::nullopt, "a", ""}, {"value_col", std::nullopt, "b", ""}}},
      {"/prepare-raven-input", {{"timestamp_col", std::nullopt, "a", ""}, {"value_col", std::nullopt, "b", ""}}},
      {"/import", {{"timestamp_col", std::nullopt, "a", ""}, {"value_col", std::nullopt, "b", ""}}},
  };
  for (const auto& b : bombs)
    for (const auto& [route, fields] : routes) {
      SCOPED_TRACE(std::string(b.what) + " " + route);
      std::vector<Part> parts = fields;
      parts.push_back({"file", b.name, b.bytes, ""});
      // Built before the first memory reading, so the form's own bytes are part of the baseline
      // and not of the growth.
      const std::string body = body_of(parts);
      { std::ofstream("/proc/self/clear_refs") << "5"; }
      // On Linux, the 5 written to clear_refs just above resets the peak VmHWM to the current
      // resident size, so the peak read later belongs to this request and not to an earlier one.
      // The braces around the stream close it, and so flush the write, before this reading.
      const std::size_t before = status_kib("VmRSS:");
      auto r = post_form(p.url(route), body);
      // The min keeps the unsigned subtraction from wrapping when the peak is below the first
      // reading, and the growth is then 0. With 50,000 KiB before and a peak of 58,000 KiB, it is
      // 8,000 * 1024 = 8,192,000 bytes.
      const std::size_t grew = (status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"))) * 1024;
      EXPECT_EQ(r.status, 400) << r.body.substr(0, 300);
      EXPECT_LT(r.body.size(), 1000u);
      // Without this check an unexpected answer could make detail() throw and end the test,
      // instead of recording a failure and going on to the next route. The rfind from position 0
      // is a test for a prefix.
      if (r.status == 400) {
        EXPECT_EQ(detail(r).rfind(b.starts, 0), 0u) << detail(r);
      }
      std::printf("%s %s: %zu-byte upload, status %d, memory grew %.1f MB\n", b.what, route.c_str(), b.bytes.size(),
                  r.status, static_cast<double>(grew) / 1e6);
      EXPECT_LT(grew, 96u * 1024 * 1024);
    }
  EXPECT_EQ(post_form(p.url("/parse-preview"), body_of({{"file", "flow.csv", k_csv, "text/csv"}})).status, 200);
}

// A preview of long texts stays within its bound (8 MiB): each text is cut
// to its share, with a note, and all 50 sample rows are shown.
TEST(ProjectDataUpload, PreviewOfLongTextsIsBounded) {
  DataProject p;
  // 60 rows of 40 columns, every cell one shared text of 20,000 characters:
  // 48 MB as the cells show it, within the reader's limit.
  std::string rows = "<row>";
  // The header row points into the shared texts by index. Index 0 is the long text used by the
  // data cells, so the names h0 to h39 sit at 1 to 40, hence c + 1.
  for (int c = 0; c < 40; ++c) rows += "<c t=\"s\"><v>" + std::to_string(c + 1) + "</v></c>";
  rows += "</row>";
  std::string shared = "<sst><si><t>" + std::string(20000, 'x') + "</t></si>";
  for (int c = 0; c < 40; ++c) shared += "<si><t>h" + std::to_string(c) + "</t></si>";
  shared += "</sst>";
  for (int r = 0; r < 60; ++r) {
    rows += "<row>";
    for (int c = 0; c < 40; ++c) rows += "<c t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  auto r = post_form(p.url("/parse-preview"),
                     body_of({{"file", "long.xlsx", bombs::xlsx_of(rows, shared, "<styleSheet/>"), ""}}));
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  // The 8 MiB are for the sample rows, and the extra 64 KiB leave room for the other keys of the
  // answer.
  EXPECT_LT(r.body.size(), 8u * 1024 * 1024 + 64 * 1024);
  auto j = r.json();
  EXPECT_EQ(j["row_count"], 60);
  ASSERT_EQ(j["sample_rows"].size(), 50u);
  // The names of a row: 10 with one digit, 30 with two, plus 8 each: 430
  // bytes. (8,388,608 / 50 - 430) / 40 - 3 = 4,180 bytes a text.
  EXPECT_EQ(j["sample_rows"][49]["h39"], std::string(4180, 'x') + "\u2026");
  EXPECT_EQ(j["warnings"], Json::array({"Texts longer than 4180 bytes are cut short in the preview."}));
}

TEST(ProjectDataUpload, RefusedForms) {
  DataProject p;
  const std::string url = p.url("/parse-preview");
  struct Case {
    std::string what, body;
    int status;
    std::string detail;
  };
  // The part name must match "file" exactly, case included, and a file name alone does not make a
  // part the upload. The truncated form is written out by hand because body_of always adds the
  // closing boundary.
  const std::vector<Case> cases = {
      {"no file part", body_of({{"delimiter", std::nullopt, ",", ""}}), 400, "Expected a file upload."},
      {"File is not file", body_of({{"File", "a.csv", k_csv, ""}}), 400, "Expected a file upload."},
      {"nameless part carrying a file", body_of({{"", "a.csv", k_csv, ""}}), 400, "Expected a file upload."},
      {"two file parts", body_of({{"file", "a.csv", k_csv, ""}, {"file", "b.csv", k_csv, ""}}), 400,
       "Select one file to import."},
      {"bad skiprows", body_of({{"file", "a.csv", k_csv, ""}, {"skiprows", std::nullopt, "-1", ""}}), 400,
       "Invalid skiprows"},
      {"unknown delimiter", body_of({{"file", "a.csv", k_csv, ""}, {"delimiter", std::nullopt, "dash", ""}}), 400,
       "Unknown delimiter dash."},
      {"truncated", "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc", 400,
       "the multipart form ends early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = post_form(url, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(detail(r), c.detail);
  }
  // No boundary: refused in plain text before the handler.
  auto no_boundary = post_form(url, body_of({{"file", "a.csv", k_csv, ""}}), "multipart/form-data");
  EXPECT_EQ(no_boundary.status, 400);
  // Compares the raw body, since this answer is not JSON and detail() could not read it.
  EXPECT_EQ(no_boundary.body, "Invalid `boundary` for `multipart/form-data` request");
  // An unknown project answers 404 whatever the body.
  auto missing = post_form("/api/data/00000000-0000-4000-8000-000000000000/parse-preview", "garbage");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(detail(missing), "Project not found");
  EXPECT_EQ(api().request("GET", url).status, 405);
}

TEST(ProjectDataUpload, FileAndBodyLimits) {
  DataProject p;
  const std::string url = p.url("/parse-preview");
  const std::string line = "date,flow\n";
  auto file_of = [&](std::size_t n) {
    std::string f = line;
    // Pads the header line with the digit 1 up to exactly n bytes, so the file stays a readable
    // table whose second line is one long cell. A size below the 10 bytes of the header would cut
    // the header instead.
    f.resize(n, '1');
    return f;
  };
  // The limit is inclusive: a file of exactly k_max_upload_file bytes passes and one byte more is
  // refused. The body around it is longer than the file, so the body limit must lie somewhat above
  // the file limit.
  auto at_limit = post_form(url, body_of({{"file", "a.csv", file_of(http::k_max_upload_file), ""}}));
  EXPECT_EQ(at_limit.status, 200) << at_limit.body.substr(0, 200);
  auto over = post_form(url, body_of({{"file", "a.csv", file_of(http::k_max_upload_file + 1), ""}}));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(detail(over), "File exceeds 20 MB.");
  // A body over its limit although the file alone fits.
  auto body = body_of({{"file", "a.csv", file_of(http::k_max_upload_file - 10), ""},
                       {"note", std::nullopt, std::string(70'000, 'x'), ""}});
  auto too_big = post_form(url, body);
  EXPECT_EQ(too_big.status, 413);
  EXPECT_EQ(detail(too_big), "Upload exceeds 20 MB.");
}

TEST(UploadForm, TextPartsAndOptions) {
  // Calls the form reader directly on a request that holds just a content type and a body, so no
  // route or project is involved.
  auto read = [](const std::vector<Part>& parts) {
    http::Request req;
    req.headers.push_back({"Content-Type", "multipart/form-data; boundary=XyZ"});
    req.body = body_of(parts);
    return http::read_upload_form(req);
  };
  // The first literal is split after \xE9 because the b of "bit" is a hex digit and would be read
  // as part of the escape. The s suffix on the next one keeps the zero bytes, at which a plain
  // literal would end.
  auto form = read({{"file", std::nullopt, "", ""},
                    {"timestamp_col", std::nullopt,
                     "Station d\xE9"
                     "bit \x80",
                     "text/plain; charset=windows-1252"},
                    {"value_col", std::nullopt, "\xFF\xFEQ\0\xE9\0"s, "text/plain; charset=utf-8"},
                    {"source_kind", std::nullopt, "bad \xC3", ""},
                    {"delimiter", std::nullopt, ",", ""},
                    {"delimiter", std::nullopt, ";", ""}});
  EXPECT_EQ(form.file_name, "upload.csv");
  EXPECT_TRUE(form.bytes.empty());
  EXPECT_EQ(form.fields["timestamp_col"], "Station débit €");
  // The byte order mark FF FE wins over the declared utf-8, so the text is read as UTF-16 little
  // endian.
  EXPECT_EQ(form.fields["value_col"], "Qé");
  // A lone C3 starts a UTF-8 sequence that never ends. It is replaced by U+FFFD and the form is
  // still accepted.
  EXPECT_EQ(form.fields["source_kind"], "bad \xEF\xBF\xBD");
  // When a field is sent twice, the last value counts.
  EXPECT_EQ(form.fields["delimiter"], ";");

  struct SkipCase {
    std::string text;
    std::optional<std::uint64_t> value;  // nothing: refused
  };
  // Digits with an optional plus sign are accepted, and an empty text means 0. The largest 64-bit
  // value passes, while one more is refused instead of wrapping to 0. Blanks on either side are
  // refused, not trimmed.
  for (const auto& c : std::vector<SkipCase>{{"", 0},
                                             {"+3", 3},
                                             {"007", 7},
                                             {"18446744073709551615", 18446744073709551615ull},
                                             {"18446744073709551616", std::nullopt},
                                             {"-1", std::nullopt},
                                             {" 3", std::nullopt},
                                             {"3 ", std::nullopt},
                                             {"+", std::nullopt},
                                             {"-", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    std::map<std::string, std::string> fields{{"skiprows", c.text}};
    if (c.value)
      EXPECT_EQ(http::parse_options_from_form(fields).skiprows, *c.value);
    else
      test::expect_api_error([&] { http::parse_options_from_form(fields); }, 400, "Invalid skiprows");
  }

  // A field sent empty counts as not sent, so timestamp_col falls back to its default just as the
  // absent value_col does.
  auto defaults =
      http::column_mapping_from_form({{"timestamp_col", ""}, {"source_kind", ""}, {"column_map_json", "{}"}});
  EXPECT_EQ(defaults.timestamp_col, "timestamp");
  EXPECT_EQ(defaults.value_col, "value");
  EXPECT_EQ(defaults.semantic_type, "other");
  EXPECT_EQ(defaults.source_kind, "");
  EXPECT_TRUE(defaults.column_map.empty());
  EXPECT_EQ(http::column_mapping_from_form({{"column_map_json", "{\"a\": \"b\"}"}}).column_map.at("a"), "b");
  // In turn: not an object, a value that is not text, an unfinished object, and text left over
  // after a complete one.
  for (const char* bad : {"[]", "{\"a\": 1}", "{", "{} x"})
    test::expect_api_error(
        [&] {
          http::column_mapping_from_form({{"column_map_json", bad}});
        },
        400, "Invalid column_map_json: ");
  // Both fields are bad and the answer names skiprows, which pins the order of the checks: the
  // options are read before the column map.
  test::expect_api_error(
      [&] {
        http::column_mapping_from_form({{"column_map_json", "[]"}, {"skiprows", "x"}});
      },
      400, "Invalid skiprows");
}

}  // namespace
}  // namespace qm::project_data_api_test
