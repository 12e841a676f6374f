// Writes other than a model file's save on a disk that is full or read-only:
// each answers a conflict that says what to do, leaves no cut file or empty
// folder behind, and the server goes on answering.
#include <gtest/gtest.h>

#include "services/project_store.hpp"
#include "small_disk.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm::full_disk_api_test {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::HttpRequestOptions;
using test::read_text;

ApiHarness& api() {
  static ApiHarness* h = new ApiHarness();
  return *h;
}

// A copy of the Irondequoit model opened as a project.
struct ModelCopy {
  fs::path folder;
  std::string id;
  explicit ModelCopy(const std::string& name) {
    id = test::copy_model_as_project(api(), "Irondequoit", name).project_id;
    folder = api().data_dir() / "models" / name;
  }
  fs::path record() const { return api().data_dir() / "registry" / id; }
};

// Every entry below `folder` (links not followed), by relative name.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != ".filler") out.push_back(fs::relative(it->path(), folder).generic_string());
  std::erase_if(out, [](const std::string& n) { return n.starts_with(".filler"); });
  std::sort(out.begin(), out.end());
  return out;
}

std::string detail_of(const test::HttpResponse& r) {
  try {
    return r.json().value("detail", "");
  } catch (const std::exception&) {
    return "";
  }
}

void expect_says_what_to_do(const test::HttpResponse& r, const std::string& words) {
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(detail_of(r).find(words), std::string::npos) << r.body;
  EXPECT_NE(detail_of(r).find("then try again"), std::string::npos) << r.body;
}

// An import that replaces a file backs the old one up first: on a full disk
// the backup fails, and no cut (empty) backup is left to be restored later.
TEST(FullDiskApi, AnImportWhoseBackupDoesNotFitLeavesNoCutBackup) {
  QM_NEEDS_SHARED();
  ModelCopy m("import-backup");
  const std::string name = "en_climate_daily_BC_1163781_2018_P1D.csv";
  const std::string upload = files::read_file(test::fixtures_dir() / "data" / "eccc" / name);
  const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                           "\"\r\nContent-Type: text/csv\r\n\r\n" + upload + "\r\n--XyZ--\r\n";
  HttpRequestOptions o;
  o.content_type = "multipart/form-data; boundary=XyZ";
  const std::string url = "/api/data/" + m.id + "/prepare-raven-input";
  ASSERT_EQ(api().request("POST", url, body, o).status, 200);
  const std::string written = read_text(m.folder / "KAMLOOPS_A_forcing.rvt");

  test::SmallDisk disk(m.record() / "backups", "1m");
  QM_NEEDS_SMALL_DISK(disk);
  disk.fill();
  expect_says_what_to_do(api().request("POST", url, body, o), "The disk is full, so this was not saved");
  EXPECT_EQ(entries(m.record() / "backups"), std::vector<std::string>{});
  EXPECT_EQ(read_text(m.folder / "KAMLOOPS_A_forcing.rvt"), written);
  disk.empty_filler();
  EXPECT_EQ(api().request("POST", url, body, o).status, 200);
}

// A template over a project's model files backs them up first: on a full
// disk the apply is refused, with no half-made backup and the files as they were.
TEST(FullDiskApi, ATemplateWhoseBackupDoesNotFitLeavesTheFilesAndNoCutBackup) {
  QM_NEEDS_SHARED();
  auto created = api().post_json("/api/projects", Json{{"name", "template on a full disk"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json()["id"];
  const fs::path model = fs::path(created.json()["workspace_path"].get<std::string>()) / "input";
  ASSERT_EQ(api().request("POST", "/api/templates/hmets/apply/" + id).status, 200);
  test::write_text(model / "model.rvh", "# the user's own\n");
  const fs::path backups = api().data_dir() / "registry" / id / "backups";
  test::SmallDisk disk(backups, "1m");
  QM_NEEDS_SMALL_DISK(disk);
  disk.fill();
  expect_says_what_to_do(api().request("POST", "/api/templates/hmets/apply/" + id),
                         "The disk is full, so this was not saved");
  EXPECT_EQ(entries(backups), std::vector<std::string>{});
  EXPECT_EQ(read_text(model / "model.rvh"), "# the user's own\n");
}

// Reports on a read-only disk: every format is refused the same way (the
// slides are written by the zip library, whose failure was its own).
TEST(FullDiskApi, AReportOnAReadOnlyDiskSaysWhatToDo) {
  QM_NEEDS_SHARED();
  ModelCopy m("read-only-reports");
  test::SmallDisk disk(m.record() / "reports", "2m");
  QM_NEEDS_SMALL_DISK(disk);
  ASSERT_TRUE(disk.make_read_only());
  for (const char* format : {"pptx", "docx", "pdf", "md"}) {
    SCOPED_TRACE(format);
    expect_says_what_to_do(api().post_json("/api/reporting/generate", Json{{"project_id", m.id}, {"format", format}}),
                           "The disk is read-only");
  }
  disk.make_writable();
  disk.fill();
  expect_says_what_to_do(api().post_json("/api/reporting/generate", Json{{"project_id", m.id}, {"format", "pptx"}}),
                         "The disk is full");
  EXPECT_EQ(entries(m.record() / "reports"), std::vector<std::string>{});
  disk.empty_filler();
  EXPECT_EQ(api().post_json("/api/reporting/generate", Json{{"project_id", m.id}, {"format", "pptx"}}).status, 200);
}

// Removing a project whose record lies on a read-only disk: refused, saying
// what to do, and the project stays as it was.
TEST(FullDiskApi, RemovingAProjectOnAReadOnlyDiskKeepsIt) {
  QM_NEEDS_SHARED();
  ModelCopy m("read-only-record");
  auto& store = *api().state().projects;
  const project_store::Project p = project_store::load_project(store, m.id);
  test::SmallDisk disk(m.record(), "1m");
  QM_NEEDS_SMALL_DISK(disk);
  project_store::save_project(store, p);  // the record, onto the small disk
  const std::string before = api().get("/api/projects/" + m.id).body;
  ASSERT_TRUE(disk.make_read_only());
  auto r = api().del("/api/projects/" + m.id);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_NE(detail_of(r).find("The project was not removed"), std::string::npos) << r.body;
  EXPECT_NE(detail_of(r).find("then try again"), std::string::npos) << r.body;
  EXPECT_EQ(api().get("/api/projects/" + m.id).body, before);
  disk.make_writable();
}

// A new project in a chosen folder on a full disk: refused, and neither its
// folder nor an empty record is left (the register met one as a broken
// project, with a warning at every listing).
TEST(FullDiskApi, ANewProjectOnAFullDiskLeavesNothing) {
  QM_NEEDS_SHARED();
  test::TempDir holder;
  test::SmallDisk disk(holder / "disk", "1m");
  QM_NEEDS_SMALL_DISK(disk);
  const auto registry_before = entries(api().data_dir() / "registry");
  disk.fill();
  auto r = api().post_json("/api/projects", Json{{"name", "no room"}, {"workspace_path", (holder / "disk").string()}});
  expect_says_what_to_do(r, "The disk is full, so this was not saved");
  EXPECT_EQ(entries(holder / "disk"), std::vector<std::string>{});
  EXPECT_EQ(entries(api().data_dir() / "registry"), registry_before);
  EXPECT_EQ(api().get("/api/health").status, 200);
}

}  // namespace
}  // namespace qm::full_disk_api_test
