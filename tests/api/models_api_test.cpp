// The model-file, repair and output-option rows as a client uses them, on
// copies of the real Raven models.
#include <chrono>
#include <functional>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "model_text_corpus.hpp"
#include "services/project_store.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm::models_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::HttpRequestOptions;
using test::read_text;
using test::write_text;

// One harness serves the tests below. It is built at the first call and never deleted, so it stays
// up until the process ends; tests keep apart by opening their own folders and asking by their own
// project ids.
ApiHarness& api() {
  static ApiHarness* h = new ApiHarness();
  return *h;
}

// A project opened on a fresh copy of a fixture model (or an empty folder).
struct ModelProject {
  // Held as a member so that the temporary folder lasts as long as this object; `folder` and the
  // opened project both point into it.
  test::TempDir dir;
  fs::path folder;
  std::string id;
  explicit ModelProject(const std::string& fixture) {
    folder = dir / "model";
    if (!fixture.empty()) {
      // The fixture is copied, so a test may overwrite and delete model files without changing
      // what the next test starts from.
      test::copy_fixture("raven/models/" + fixture, folder);
      id = project_store::open_folder_as_project(*api().state().projects, folder.string()).id;
      return;
    }
    // A project whose model folder holds nothing yet.
    fs::create_directories(folder);
    // The folder is opened with an empty .rvi in it, which is taken away again once the project
    // exists.
    write_text(folder / "placeholder.rvi", "");
    auto& store = *api().state().projects;
    project_store::Project p = project_store::open_folder_as_project(store, folder.string());
    fs::remove(folder / "placeholder.rvi");
    // `p` is a local value, so clearing the field counts only after save_project writes the record
    // back. Without both steps the project could go on naming the removed placeholder, and the
    // upload tests, which look at whether primary_rvi gets set, would not start from an unset one.
    p.primary_rvi.reset();
    project_store::save_project(store, p);
    id = p.id;
  }
  // `rest` starts with its own slash and is already percent-encoded: "/data_obs%2Fflow.rvt" stays
  // one segment after "/files", while a plain slash would make two. With no argument this is the
  // address of the list.
  std::string files(const std::string& rest = "") const { return "/api/models/" + id + "/files" + rest; }
  std::string url(const std::string& rest) const { return "/api/models/" + id + rest; }
  std::string options() const { return "/api/projects/" + id + "/output-options"; }
};

// Throws when the body is not JSON or has no text under "detail", so it suits only JSON refusals;
// an answer in plain text has to be compared through `body`.
std::string detail(const test::HttpResponse& r) { return r.json()["detail"].get<std::string>(); }

// Takes one model through list, read, save, validate and delete. The order matters: the list is
// compared whole, so it is read before latin.rvt, extra.rvi and empty.rvt are added to the folder.
TEST(ModelFilesApi, ListReadSaveValidateDeleteOnARealModel) {
  QM_NEEDS_SHARED();
  ModelProject m("Salmon_GR4J");
  auto list = api().get(m.files());
  ASSERT_EQ(list.status, 200) << list.body;
  std::vector<std::string> names;
  for (const auto& f : list.json()) names.push_back(f["filename"]);
  // The folder's own files first, then those of its sub-folders by their paths.
  EXPECT_EQ(names, (std::vector<std::string>{"raven-gr4j-salmon.rvc", "raven-gr4j-salmon.rvh", "raven-gr4j-salmon.rvi",
                                             "raven-gr4j-salmon.rvp", "raven-gr4j-salmon.rvt",
                                             "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt",
                                             "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt"}));
  // Index 3 is the .rvp in the order just checked: .rvc, .rvh, .rvi, .rvp.
  EXPECT_EQ(list.json()[3]["file_type"], "rvp");
  EXPECT_EQ(list.json()[3]["size"], fs::file_size(m.folder / "raven-gr4j-salmon.rvp"));

  // Read gives the bytes exactly (CRLF, no final newline).
  auto read = api().get(m.files("/raven-gr4j-salmon.rvp"));
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.json()["content"], read_text(m.folder / "raven-gr4j-salmon.rvp"));
  // A relative path inside the model folder is a file of the model.
  auto nested = api().get(m.files("/data_obs%2FSalmon-River-Near-Prince-George_Qobs_daily.rvt"));
  EXPECT_EQ(nested.status, 200);

  // A name inside the folder that is not there is a 404, while a path that leaves the folder is a
  // 400 whether or not it leads to a file: the second row names nothing that exists, the third a
  // file found on any usual Linux system, and both get the same words.
  struct Refusal {
    std::string path;
    int status;
    std::string detail;
  } refusals[] = {
      {"/missing.rvt", 404, "File not found: missing.rvt"},
      {"/..%2Fraven-gr4j-salmon.rvi", 400, "Invalid filename"},
      {"/%2Fetc%2Fpasswd", 400, "Invalid filename"},
  };
  for (const auto& r : refusals) {
    auto got = api().get(m.files(r.path));
    EXPECT_EQ(got.status, r.status) << r.path;
    EXPECT_EQ(detail(got), r.detail) << r.path;
  }
  // Byte E9 is an accented e in Latin-1, but in UTF-8 it opens a three-byte sequence that a line
  // end cannot continue. Reading and validating both answer 500 for such a file.
  write_text(m.folder / "latin.rvt", "caf\xe9\n");
  auto latin = api().get(m.files("/latin.rvt"));
  EXPECT_EQ(latin.status, 500);
  EXPECT_EQ(detail(latin), "stream did not contain valid UTF-8");
  EXPECT_EQ(api().request("POST", m.url("/validate/latin.rvt")).status, 500);

  // Save writes the text whole; the answer shows the file as stored.
  Json body = {{"content", ":Duration 0\r\n:StartDate 2001-01-01"}, {"file_type", "rvi"}};
  auto saved = api().post_json(m.files("/extra.rvi"), body);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(read_text(m.folder / "extra.rvi"), ":Duration 0\r\n:StartDate 2001-01-01");
  // 34 bytes: 11 for ":Duration 0", 2 for the CRLF and 21 for ":StartDate 2001-01-01". A line end
  // turned into LF would give 33, and an added final newline more than 34.
  EXPECT_EQ(saved.json()["size"], 34);
  // A body without "content" is refused for its shape with 422, and is not taken as an empty text
  // that would wipe the file.
  EXPECT_EQ(api().post_json(m.files("/extra.rvi"), Json{{"text", "x"}}).status, 422);

  // The request itself succeeds with 200 although the file is wrong; the verdict is in the body.
  // The value is quoted as "0", without the carriage return that follows it in the file.
  auto invalid = api().request("POST", m.url("/validate/extra.rvi"));
  ASSERT_EQ(invalid.status, 200);
  EXPECT_EQ(invalid.json()["valid"], false);
  ASSERT_EQ(invalid.json()["errors"].size(), 1u);
  EXPECT_EQ(invalid.json()["errors"][0]["line"], 1);
  EXPECT_EQ(invalid.json()["errors"][0]["message"], ":Duration \"0\" is not a positive number of days");
  auto real = api().request("POST", m.url("/validate/raven-gr4j-salmon.rvi"));
  EXPECT_EQ(real.json()["valid"], true);
  // Two spaces and a newline count as empty, and an empty file is still valid: it earns a warning,
  // not an error.
  api().post_json(m.files("/empty.rvt"), Json{{"content", "  \n"}});
  auto empty = api().request("POST", m.url("/validate/empty.rvt"));
  EXPECT_EQ(empty.json()["valid"], true);
  EXPECT_EQ(empty.json()["warnings"], Json::array({"File is empty"}));

  EXPECT_EQ(api().del(m.files("/extra.rvi")).status, 204);
  EXPECT_FALSE(fs::exists(m.folder / "extra.rvi"));
  // Deleting the same name again also answers 204, so a client may repeat the request.
  EXPECT_EQ(api().del(m.files("/extra.rvi")).status, 204);
  // The id is well formed but belongs to no project.
  EXPECT_EQ(api().get("/api/models/00000000-0000-4000-8000-000000000000/files").status, 404);
}

TEST(ModelFilesApi, SubFolderFilesAreListedOpenedAndSavedAndLargeFilesSave) {
  test::TempDir dir;
  const fs::path folder = dir / "model";
  files::copy_tree(test::source_dir() / "tests/data/models/hbv-crlf", folder);
  // Folders the list does not enter: hidden, Raven's output, and a link that leads outside.
  write_text(folder / ".git/x.rvt", "");
  write_text(folder / "output/solution.rvc", "");
  write_text(dir / "elsewhere/secret.rvt", "");
  fs::create_directory_symlink(dir / "elsewhere", folder / "linked");
  const std::string id = project_store::open_folder_as_project(*api().state().projects, folder.string()).id;
  const std::string base = "/api/models/" + id + "/files";
  auto list = api().get(base);
  ASSERT_EQ(list.status, 200) << list.body;
  std::vector<std::string> names;
  for (const auto& f : list.json()) names.push_back(f["filename"]);
  EXPECT_EQ(names, (std::vector<std::string>{"model.rvc", "model.rvh", "model.rvi", "model.rvp", "model.rvt",
                                             "data_obs/flow_1.rvt", "data_obs/flow_2.rvt", "data_obs/met_1.rvt",
                                             "res/lower_reservoir.rvh"}));
  // Index 5 is the first sub-folder file, after the five files of the folder itself.
  EXPECT_EQ(list.json()[5]["file_type"], "rvt");
  EXPECT_EQ(list.json()[5]["size"], fs::file_size(folder / "data_obs/flow_1.rvt"));

  // Each listed name opens and saves back under the same path, bytes kept.
  auto read = api().get(base + "/data_obs%2Fflow_1.rvt");
  ASSERT_EQ(read.status, 200) << read.body;
  const std::string crlf = read_text(folder / "data_obs/flow_1.rvt");
  EXPECT_EQ(read.json()["content"], crlf);
  // Swaps the first "1.4" for "1.5", skipping its 3 characters in the remainder. The length and
  // every line end stay as they were, so the comparison after the save would show a CRLF lost on
  // the way. The fixture has to contain "1.4".
  const std::string edited = crlf.substr(0, crlf.find("1.4")) + "1.5" + crlf.substr(crlf.find("1.4") + 3);
  auto saved = api().post_json(base + "/data_obs%2Fflow_1.rvt", Json{{"content", edited}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(read_text(folder / "data_obs/flow_1.rvt"), edited);
  // secret.rvt does exist behind the link, yet it is refused by name as well as left out of the
  // list, because the path ends outside the model folder.
  EXPECT_EQ(api().get(base + "/linked%2Fsecret.rvt").status, 400);

  // A file larger than the default body limit (2 MiB), with CRLF line ends, saves whole.
  std::string big;
  while (big.size() < 3 * 1024 * 1024) big += "  0.3, 4.1, -2.0\r\n";
  // A row is 18 bytes, so the loop stops at 174763 rows, or 3145734 bytes, just over 3 MiB. The
  // request is larger still, since JSON writes each CR and LF as two characters. On failure only
  // the start of the answer is printed.
  auto large = api().post_json(base + "/data_obs%2Fbig.rvt", Json{{"content", big}});
  ASSERT_EQ(large.status, 200) << large.body.substr(0, 200);
  EXPECT_EQ(fs::file_size(folder / "data_obs/big.rvt"), big.size());
}

// Builds the form body by hand with the boundary XyZ, which must match the content type the
// callers set. Data goes in byte for byte, so text that is not UTF-8 can be sent, but it must not
// hold a boundary line itself. A part whose name is nullopt gets no filename attribute, unlike one
// with an empty name.
std::string multipart(const std::vector<std::pair<std::optional<std::string>, std::string>>& parts) {
  std::string body;
  for (const auto& [name, data] : parts) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"file\"";
    if (name) body += "; filename=\"" + *name + "\"";
    body += "\r\n\r\n" + data + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

TEST(ModelFilesApi, UploadChecksEveryPartBeforeWritingAny) {
  ModelProject m("");
  HttpRequestOptions form;
  form.content_type = "multipart/form-data; boundary=XyZ";

  // The good part comes first on purpose: had parts been written as they were read, a.rvt would
  // exist by the time b.rvt is refused. The next request repeats this with a bad name in place of
  // bad bytes.
  auto refused = api().request("POST", m.url("/upload"), multipart({{"a.rvt", "ok\n"}, {"b.rvt", "caf\xe9"}}), form);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["detail"], "b.rvt is not UTF-8 text; model files are text.");
  EXPECT_FALSE(fs::exists(m.folder / "a.rvt"));
  auto bad_name = api().request("POST", m.url("/upload"), multipart({{"a.rvt", "ok"}, {"../b.rvt", "x"}}), form);
  EXPECT_EQ(bad_name.status, 400);
  EXPECT_FALSE(fs::exists(m.folder / "a.rvt"));

  // The part without a filename is stored as upload.bin and counted like the other.
  auto ok =
      api().request("POST", m.url("/upload"), multipart({{"a.rvi", ":RunName x\n"}, {std::nullopt, "plain"}}), form);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["uploaded"], 2);
  EXPECT_EQ(ok.json()["files"][1]["filename"], "upload.bin");
  EXPECT_EQ(read_text(m.folder / "a.rvi"), ":RunName x\n");
  // The project started without a primary .rvi, so the uploaded one becomes it.
  EXPECT_EQ(api().get("/api/projects/" + m.id).json().value("primary_rvi", ""), "a.rvi");

  // Only the closing boundary: a well-formed form with no parts, which gets its own message,
  // unlike the body below that breaks off before its end.
  auto none = api().request("POST", m.url("/upload"), "--XyZ--\r\n", form);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(detail(none), "No files found in upload");
  auto broken = api().request("POST", m.url("/upload"), "--XyZ\r\nno end", form);
  EXPECT_EQ(detail(broken), "Error parsing `multipart/form-data` request");
  HttpRequestOptions plain;
  plain.content_type = "text/plain";
  auto not_form = api().request("POST", m.url("/upload"), "x", plain);
  EXPECT_EQ(not_form.status, 400);
  // This refusal is plain text, not JSON, so the whole body is compared and detail() is not used.
  EXPECT_EQ(not_form.body, "Invalid `boundary` for `multipart/form-data` request");
}

// A folder named where a model file is meant, and names longer than the
// system takes, are the client's mistakes: 400 with the reason.
TEST(ModelFilesApi, FoldersAndOverlongNamesAreRefusedWithTheReason) {
  ModelProject m("");
  fs::create_directories(m.folder / "forcing");
  const std::string folder = "forcing is a folder, not a model file.";
  // With ".rvt" the name is 234 bytes: over the 200 that the answer states, but under the 255 that
  // common Linux file systems take, so the refusal does not depend on the system failing to create
  // the file.
  const std::string long_name(230, 'a');
  struct Case {
    std::string method, target, body, detail;
  };
  // Read, save and delete of a folder give the same words. The two saves carry a valid body, so
  // the name is the only thing wrong with them.
  const Case cases[] = {
      {"GET", m.files("/forcing"), "", folder},
      {"POST", m.files("/forcing"), R"({"content":"x"})", folder},
      {"DELETE", m.files("/forcing"), "", folder},
      {"POST", m.files("/" + long_name + ".rvt"), R"({"content":"x"})",
       "File name is too long: at most 200 bytes for each name in the path."},
  };
  for (const auto& c : cases) {
    auto r = api().request(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.target << " " << r.body;
    EXPECT_EQ(detail(r), c.detail) << c.method << " " << c.target;
  }
  // The refused DELETE must not have removed the folder, even though it is empty.
  EXPECT_TRUE(fs::is_directory(m.folder / "forcing"));
  EXPECT_FALSE(fs::exists(m.folder / (long_name + ".rvt")));
}

TEST(ModelFilesApi, UploadWritesAllPartsOrNone) {
  ModelProject m("");
  HttpRequestOptions form;
  form.content_type = "multipart/form-data; boundary=XyZ";
  // Sets up an existing file to be overwritten, a folder that bears a model file's name, and a
  // file that a later part will try to use as a folder.
  write_text(m.folder / "keep.rvt", "old\n");
  fs::create_directories(m.folder / "forcing.rvt");
  write_text(m.folder / "plain.rvh", "x");

  // Parts that cannot be written are refused before anything is written.
  struct Refusal {
    std::string name, detail_part;
  };
  // The first name is taken by a folder; the second needs plain.rvh to be a folder, but it is a
  // file. The bad part is sent last, so a write made too early would show as a changed keep.rvt or
  // a new fresh.rvi.
  for (const Refusal& c :
       {Refusal{"forcing.rvt", "forcing.rvt"}, Refusal{"plain.rvh/inner.rvt", "plain.rvh/inner.rvt"}}) {
    auto r = api().request("POST", m.url("/upload"),
                           multipart({{"keep.rvt", "new\n"}, {"fresh.rvi", ":RunName f\n"}, {c.name, "y"}}), form);
    EXPECT_EQ(r.status, 400) << c.name << " -> " << r.body;
    EXPECT_NE(r.body.find(c.detail_part), std::string::npos) << r.body;
    EXPECT_EQ(read_text(m.folder / "keep.rvt"), "old\n");
    EXPECT_FALSE(fs::exists(m.folder / "fresh.rvi"));
  }

  // A write that fails midway (the third part passes the file-size limit
  // set for this process) restores what the earlier parts changed.
  const std::string long_name = std::string(150, 'x') + ".rvt";
  // The limit applies to the whole process, and the harness's server shares it. By default SIGXFSZ
  // ends the process, so it is ignored, which makes an oversized write fail with an error instead.
  // Doing this in a lambda puts the old limit back before the first check runs.
  auto failed = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered; the hard one stays, so the process may raise the soft limit
    // again afterwards without special rights.
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The first two parts are a few bytes each and fit under 64 KiB; the third is 100 KiB and does
    // not. Its name is 154 bytes, below the 200-byte rule, so the request gets past the name check
    // and fails while writing.
    auto r = api().request(
        "POST", m.url("/upload"),
        multipart({{"keep.rvt", "new\n"}, {"fresh.rvi", ":RunName f\n"}, {long_name, std::string(100 * 1024, 'y')}}),
        form);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    return r;
  }();
  // A failed write is the server's trouble, hence 500 where the refusals above were 400. The
  // checks cover both kinds of undoing: an overwritten file gets its old text back, and new files
  // are gone.
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(read_text(m.folder / "keep.rvt"), "old\n");
  EXPECT_FALSE(fs::exists(m.folder / "fresh.rvi"));
  EXPECT_FALSE(fs::exists(m.folder / long_name));
  // The project must not be left naming fresh.rvi, which was taken back.
  EXPECT_FALSE(api().get("/api/projects/" + m.id).json().contains("primary_rvi"));
  EXPECT_TRUE(fs::is_directory(m.folder / "forcing.rvt"));
}

TEST(OutputOptionsApi, PresetOnAndOffGivesTheRviBackByteForByte) {
  QM_NEEDS_SHARED();
  ModelProject m("Irondequoit");
  const fs::path rvi = m.folder / "Irondequoit.rvi";
  const std::string original = read_text(rvi);

  auto before = api().get(m.options());
  ASSERT_EQ(before.status, 200) << before.body;
  Json b = before.json();
  EXPECT_EQ(b["rvi_filename"], "Irondequoit.rvi");
  EXPECT_EQ(b["options"].size(), 11u);
  EXPECT_EQ(b["coverage"]["explore"], "needs_run");
  EXPECT_EQ(b["capabilities"]["has_observations"], true);

  auto on = api().post_json(m.options() + "/apply-preset", Json{{"preset_id", "snowpack_storage"}});
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.json()["saved_rvi"], "Irondequoit.rvi");
  EXPECT_EQ(on.json()["applied_preset"], "snowpack_storage");
  std::string with_block = read_text(rvi);
  // The model's own "# Output Options" section after the processes takes the lines.
  auto snow = with_block.find(
      "\r\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\r\n"
      ":CustomOutput DAILY AVERAGE SOIL[0] ENTIRE_WATERSHED\r\n");
  // An ASSERT, because npos is the largest size_t and the position checks below would pass against
  // it. If one of the two markers were missing, its own npos would not be less than `snow`, and
  // that check would fail.
  ASSERT_NE(snow, std::string::npos);
  EXPECT_LT(with_block.find(":EndHydrologicProcesses"), snow);
  EXPECT_LT(with_block.find("# Output Options"), snow);
  // The old file was copied to the project's backups first.
  fs::path backups = project_store::project_data_dir(*api().state().projects, m.id) / "backups";
  ASSERT_TRUE(fs::is_directory(backups));
  // Exactly one entry means that the preset made a single copy, and it makes the first entry of
  // the new iterator in the next check the right file to read.
  ASSERT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1);
  EXPECT_EQ(read_text(fs::directory_iterator(backups)->path()), original);

  // The first call left "enabled" out and that switched the preset on; false takes the same lines
  // out again. Comparing with `original` also catches a leftover blank line or a changed line end.
  auto off =
      api().post_json(m.options() + "/apply-preset", Json{{"preset_id", "snowpack_storage"}, {"enabled", false}});
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(read_text(rvi), original);
  EXPECT_EQ(off.json()["coverage"]["explore"], "needs_run");
}

TEST(OutputOptionsApi, FactsOfARealModelAndRefusals) {
  QM_NEEDS_SHARED();
  ModelProject salmon("Salmon_GR4J");
  Json s = api().get(salmon.options()).json();
  EXPECT_EQ(s["capabilities"]["has_observations"], true);  // found through :RedirectToFile
  EXPECT_EQ(s["capabilities"]["has_forcing_input_csv"], true);
  // Looks an option up by id. An unknown id gives a null value, whose fields are null too, so a
  // renamed option fails the comparison instead of stopping the test with an exception.
  auto option = [&](const std::string& id) {
    for (const auto& o : s["options"])
      if (o["id"] == id) return o;
    return Json();
  };
  EXPECT_EQ(option("custom_snow")["available"], true);  // SnowBalance keeps a SNOW store
  EXPECT_EQ(option("flag_write_forcing_functions")["enabled"], true);
  EXPECT_EQ(option("flag_write_netcdf")["available"], false);
  EXPECT_EQ(s["coverage"]["snowpack"], "ready");
  EXPECT_EQ(s["coverage"]["explore"], "ready");

  // Both the project and the preset are unknown. The 400 about the preset shows that its name is
  // checked before the project is looked up, which would have been a 404.
  auto unknown = api().post_json("/api/projects/00000000-0000-4000-8000-000000000000/output-options/apply-preset",
                                 Json{{"preset_id", "nope"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(detail(unknown), "Unknown output preset: nope");

  // Without an .rvi the options still answer, with a null filename and three options counted as
  // enabled. Applying a known preset is a 404, as there is no file to put its lines in.
  ModelProject empty("");
  Json e = api().get(empty.options()).json();
  EXPECT_TRUE(e["rvi_filename"].is_null());
  EXPECT_EQ(e["enabled_option_ids"].size(), 3u);
  auto none = api().post_json(empty.options() + "/apply-preset", Json{{"preset_id", "results_essentials"}});
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(detail(none), "No RVI file found for this project");
}

// The model's facts as Raven reads its files: the subbasins of the stem's
// .rvh, the reservoirs of the second .rvh it redirects to, and a redirect
// outside the project named as not read.
TEST(ModelFactsApi, FactsComeFromEveryRvhTheModelReads) {
  test::TempDir tmp;
  auto lakes = test::corpus::open_case("second-rvh-reservoirs", tmp.path());
  auto id = project_store::open_folder_as_project(*api().state().projects, lakes.model_dir.string()).id;
  auto r = api().get("/api/models/" + id + "/facts");
  ASSERT_EQ(r.status, 200) << r.body;
  Json facts = r.json();
  // The sizes are asserted before the entries are indexed, so a short list ends the test here.
  ASSERT_EQ(facts["subbasins"].size(), 2u);
  EXPECT_EQ(facts["subbasins"][1]["name"], "Lower");
  EXPECT_EQ(facts["subbasins"][1]["gauged"], true);
  ASSERT_EQ(facts["reservoirs"].size(), 1u);
  EXPECT_EQ(facts["reservoirs"][0]["file"], "Lakes.rvh");
  EXPECT_EQ(facts["reservoirs"][0]["subbasin_id"], "2");
  EXPECT_EQ(facts["hrus"].size(), 3u);
  EXPECT_TRUE(facts["not_read"].empty());

  auto outside = test::corpus::open_case("redirect-parent-folder", tmp.path());
  // `id` and `facts` are used again for the second model, which is opened from another folder and
  // so is a project of its own.
  id = project_store::open_folder_as_project(*api().state().projects, outside.model_dir.string()).id;
  facts = api().get("/api/models/" + id + "/facts").json();
  ASSERT_EQ(facts["not_read"].size(), 2u);
  EXPECT_EQ(facts["not_read"][0]["target"], "../shared/obs.rvt");
  EXPECT_EQ(facts["not_read"][0]["reason"], "outside");
  EXPECT_EQ(facts["not_read"][0]["line"], 22);
  EXPECT_EQ(api().get("/api/models/nope/facts").status, 404);
}

// Goes through the outcomes of the repair in turn: nothing to do, converted, already converted,
// refused, and no file. The refused and the nothing-to-do cases must leave the file's bytes alone.
TEST(RepairApi, LegacyFileIsConvertedWithABackupAndTablesAreLeftAlone) {
  QM_NEEDS_SHARED();
  ModelProject tables("Salmon_GR4J");
  const std::string rvp = read_text(tables.folder / "raven-gr4j-salmon.rvp");
  auto untouched = api().request("POST", tables.url("/repair-rvp-visual-format"));
  ASSERT_EQ(untouched.status, 200) << untouched.body;
  EXPECT_EQ(untouched.json()["repaired"], false);
  EXPECT_EQ(untouched.json()["message"], "The RVP already uses parameter tables.");
  EXPECT_EQ(read_text(tables.folder / "raven-gr4j-salmon.rvp"), rvp);

  ModelProject legacy("");
  write_text(legacy.folder / "model.rvi", ":StartDate 2000-01-01 00:00:00\n");
  // One name that the repair can place and one that it cannot: POROSITY is listed as applied and
  // MY_PARAM as unmapped, and preserved_count is 2 because it takes in both.
  const std::string old = ":Parameters\n  POROSITY 0.42\n  MY_PARAM 7\n:EndParameters\n";
  write_text(legacy.folder / "model.rvp", old);
  auto repaired = api().request("POST", legacy.url("/repair-rvp-visual-format"));
  ASSERT_EQ(repaired.status, 200) << repaired.body;
  Json r = repaired.json();
  EXPECT_EQ(r["repaired"], true);
  EXPECT_EQ(r["preserved_count"], 2);
  EXPECT_EQ(r["applied"], Json::array({"POROSITY"}));
  EXPECT_EQ(r["unmapped"], Json::array({"MY_PARAM"}));
  // The answer's "content" must be what is on disk, so a client can show it without reading the
  // file again.
  EXPECT_EQ(read_text(legacy.folder / "model.rvp"), r["content"].get<std::string>());
  EXPECT_EQ(read_text(r["backup_path"].get<std::string>()), old);
  EXPECT_TRUE(r["backup_path"].get<std::string>().ends_with(".rvp.bak"));
  // A second repair sees the tables.
  EXPECT_EQ(api().request("POST", legacy.url("/repair-rvp-visual-format")).json()["repaired"], false);

  // A file with neither the old block nor tables is refused with 400 and stays as it was.
  write_text(legacy.folder / "model.rvp", ":RedirectToFile x\n");
  auto refused = api().request("POST", legacy.url("/repair-rvp-visual-format"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(read_text(legacy.folder / "model.rvp"), ":RedirectToFile x\n");
  fs::remove(legacy.folder / "model.rvp");
  EXPECT_EQ(detail(api().request("POST", legacy.url("/repair-rvp-visual-format"))), "No RVP file to repair.");
}

// The test takes the lock itself through the harness's state and sends the request from a second
// thread. A writer added to the server belongs in this list, or nothing here shows that it waits.
TEST(ModelFileLock, EveryWriterOfAModelFileWaitsForIt) {
  QM_NEEDS_SHARED();
  using Call = std::function<test::HttpResponse(const ModelProject&)>;
  HttpRequestOptions form;
  form.content_type = "multipart/form-data; boundary=XyZ";
  // The last two calls make projects of their own and do not use the one passed in. They wait all
  // the same, so the lock is one for the whole server and not one for each model.
  const std::vector<std::pair<const char*, Call>> writers = {
      {"save",
       [](const ModelProject& m) {
         return api().post_json(m.files("/Irondequoit.rvc"), Json{{"content", "# x\n"}});
       }},
      {"upload",
       [&](const ModelProject& m) {
         return api().request("POST", m.url("/upload"), multipart({{"extra.rvt", "x\n"}}), form);
       }},
      {"delete", [](const ModelProject& m) { return api().del(m.files("/Irondequoit.rvc")); }},
      {"template",
       [](const ModelProject& m) {
         return api().post_json("/api/templates/apply", Json{{"project_id", m.id}, {"template_id", "hbv_ec"}});
       }},
      {"template by id",
       [](const ModelProject& m) { return api().request("POST", "/api/templates/hbv_ec/apply/" + m.id); }},
      {"output preset",
       [](const ModelProject& m) {
         return api().post_json(m.options() + "/apply-preset", Json{{"preset_id", "snowpack_storage"}});
       }},
      {"legacy parameter repair",
       [](const ModelProject& m) { return api().request("POST", m.url("/repair-rvp-visual-format")); }},
      {"new project from a template",
       [](const ModelProject&) {
         return api().post_json("/api/projects", Json{{"name", "L"}, {"model_type", "HBV"}});
       }},
      {"example project",
       [](const ModelProject&) { return api().request("POST", "/api/projects/examples/simple-lumped-hbv/open"); }},
  };
  for (const auto& [name, call] : writers) {
    SCOPED_TRACE(name);
    ModelProject m("Irondequoit");
    std::unique_lock held(api().state().model_file_lock->mutex);
    // launch::async starts the call on its own thread at once; a deferred call would run only at
    // get() and never meet the lock. `call` is copied into the lambda by name because it is a
    // structured binding. With nine writers, the waits below add up to at least 2.7 seconds.
    auto reply = std::async(std::launch::async, [&, call = call] { return call(m); });
    // While another writer holds the lock, this one does not get through.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Must come before get(), which waits for a request that is itself waiting for this lock.
    held.unlock();
    auto r = reply.get();
    // Any 2xx will do, as the writers answer with different success codes; the delete, for one,
    // gives 204.
    EXPECT_LT(r.status, 300) << r.body;
  }
}

}  // namespace
}  // namespace qm::models_api_test
