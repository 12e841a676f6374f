// Opening folders as projects, the model folder rules, the model-file
// operations, copies of model trees and per-project preferences.
#include <gtest/gtest.h>

#include <functional>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/project_store/encoding.hpp"
#include "test_support.hpp"
#include "util/json.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::copy_fixture;
using test::expect_api_error;
using test::read_text;
using test::TempDir;
using test::write_text;

// Calls the project store against real folders in a temporary directory and checks both the
// returned records and the files left on disk. Tests open or create a project, let the store work
// out its model folder, and then read, write, copy or delete files by a name relative to that
// folder. The store keeps its data under data/, beside the model folders that the tests build.
// Each test gets a new directory and store, so no record carries over; dir must be declared before
// store, because the store's path is built from it.
struct ModelFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<project_store::ProjectStore> store = project_store::open_project_store(dir.path() / "data");
  const project_store::ProjectStore& s() { return *store; }
  // Makes a project whose workspace the store creates itself, so callers can dereference
  // workspace_path without a check. Its model folder is the input/ folder inside that workspace.
  project_store::Project managed(const std::string& name = "M") {
    project_store::ProjectCreate c;
    c.name = name;
    return project_store::create_managed_project(s(), c);
  }
};

TEST_F(ModelFixture, RealModelsOpenWithTheirPrimaryRviAndStem) {
  QM_NEEDS_SHARED();
  struct Case {
    std::string fixture, rvi, stem;
  };
  for (const Case& c : {Case{"Irondequoit", "Irondequoit.rvi", "Irondequoit"},
                        Case{"Salmon_GR4J", "raven-gr4j-salmon.rvi", "raven-gr4j-salmon"}}) {
    fs::path folder = dir.path() / "models" / c.fixture;
    // The test works on a copy because it later overwrites one of the Salmon files.
    copy_fixture("raven/models/" + c.fixture, folder);
    project_store::Project p = project_store::open_folder_as_project(s(), folder.string());
    EXPECT_EQ(p.name, c.fixture);
    // The project name comes from the folder and the stem from the .rvi file. Salmon_GR4J shows
    // that they can differ: its stem is raven-gr4j-salmon.
    EXPECT_EQ(p.primary_rvi, c.rvi);
    EXPECT_EQ(p.status, "idle");
    EXPECT_EQ(p.managed_workspace, false);
    EXPECT_EQ(p.model_type, "custom");
    EXPECT_FALSE(p.open_warnings);
    EXPECT_EQ(project_store::project_model_stem(s(), p.id), c.stem);
    EXPECT_EQ(project_store::project_model_dir(s(), p.id), folder);
    // For a folder opened in place, model files and output share the opened folder itself.
    EXPECT_EQ(project_store::project_output_dir(s(), p.id), folder);
    // Opening never adds a workspace file to a folder that had none.
    EXPECT_FALSE(fs::exists(folder / "tarnlight-project.json"));
    // The CRLF text comes back byte for byte.
    project_store::ModelFile rvi = project_store::read_model_file(s(), p.id, c.rvi);
    EXPECT_EQ(rvi.content, read_text(folder / c.rvi));
    EXPECT_EQ(rvi.file_type, "rvi");
  }
  // The redirected files of the Salmon model live in data_obs/.
  fs::path salmon = dir.path() / "models" / "Salmon_GR4J";
  auto list = project_store::list_projects(s());
  ASSERT_EQ(list.size(), 2u);
  // Picks the Salmon project by name, so the test does not depend on the order of the list.
  std::string id = list[0].name == "Salmon_GR4J" ? list[0].id : list[1].id;
  const std::string obs = "data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt";
  project_store::ModelFile f = project_store::read_model_file(s(), id, obs);
  EXPECT_EQ(f.content, read_text(salmon / obs));
  // The returned name keeps its sub-folder part, so it can be passed straight back to
  // write_model_file, as happens next.
  EXPECT_EQ(f.filename, obs);
  // Saving it writes the file Raven reads, not a stray top-level copy.
  project_store::write_model_file(s(), id, obs, "changed");
  EXPECT_EQ(read_text(salmon / obs), "changed");
  EXPECT_FALSE(fs::exists(salmon / fs::path(obs).filename()));
}

TEST_F(ModelFixture, OpeningTheSameFolderAgainReturnsTheSameProject) {
  // The project is not named after the folder model itself. Salmon, the expected name, is carried
  // by both the parent folder and the .rvi file.
  fs::path folder = dir.path() / "Salmon" / "model";
  write_text(folder / "Salmon.rvi", ":RunName x");
  write_text(folder / "Salmon.rvp", "");
  project_store::Project first = project_store::open_folder_as_project(s(), folder.string());
  EXPECT_EQ(first.name, "Salmon");
  // Gives the record a value that a newly made one would not have, so the check below can tell a
  // reused record from a rebuilt one.
  project_store::set_project_status(s(), first.id, "failed");
  // Through a link to the same folder.
  fs::create_directory_symlink(folder, dir.path() / "alias");
  project_store::Project second = project_store::open_folder_as_project(s(), (dir.path() / "alias").string());
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.status, "failed");
  EXPECT_EQ(second.created_at, first.created_at);
  // The match is made on the real folder behind the link, but the record takes over the path as it
  // was given last.
  EXPECT_EQ(second.workspace_path, (dir.path() / "alias").string());
  EXPECT_EQ(project_store::list_projects(s()).size(), 1u);
}

TEST_F(ModelFixture, ManagedProjectFolderReopensThroughItsWorkspaceFile) {
  project_store::Project m = managed("Bow");
  // Writing the first .rvi also makes it the primary file, which the reopened project must still
  // report.
  project_store::write_model_file(s(), m.id, "Bow.rvi", "x");
  project_store::set_project_status(s(), m.id, "completed");
  // The status set above was completed, yet reopening gives idle. This differs from a plain folder
  // opened twice, where the status failed is kept.
  project_store::Project again = project_store::open_folder_as_project(s(), *m.workspace_path);
  EXPECT_EQ(again.id, m.id);
  EXPECT_EQ(again.name, "Bow");
  EXPECT_EQ(again.status, "idle");  // never taken from the workspace file
  EXPECT_EQ(again.managed_workspace, true);
  EXPECT_EQ(again.primary_rvi, "Bow.rvi");
}

TEST_F(ModelFixture, WorkspaceFileFaultsGiveANewProject) {
  fs::path folder = dir.path() / "w";
  write_text(folder / "b.rvi", "");
  write_text(folder / "a.rvi", "");
  struct Case {
    std::string file;
    bool same_id;
  };
  // A well-formed id, which the store accepts from a workspace file. The id ".." in the table is
  // refused; ids also serve as folder names under the registry.
  std::string id = "0b7e9a52-7c1e-4a3b-9a61-3f0c2d1e4b5a";
  // The first three files yield no usable id. The last has a good id with a bad name, date and
  // primary file: the id is kept, while the name falls back to the folder's, w, and the primary
  // file to a.rvi, since gone.rvi does not exist.
  for (const Case& c :
       {Case{"not json", false}, Case{R"({"project":{"id":".."}})", false}, Case{R"({"project":[]})", false},
        Case{R"({"schema_version":1,"project":{"id":")" + id +
                 R"(","name":7,"primary_rvi":"gone.rvi","created_at":"bad"}})",
             true}}) {
    // The rounds share one folder, so each overwrites what the round before left there. The id
    // check therefore says only whether the id in the file was adopted, not that the round made a
    // further project.
    write_text(folder / "tarnlight-project.json", c.file);
    project_store::Project p = project_store::open_folder_as_project(s(), folder.string());
    EXPECT_EQ(p.id == id, c.same_id) << c.file;
    EXPECT_EQ(p.name, "w");
    EXPECT_EQ(p.primary_rvi, "a.rvi");
    // The file is rewritten with the record.
    EXPECT_EQ(json::parse(read_text(folder / "tarnlight-project.json"))["project"]["id"], p.id);
  }
}

TEST_F(ModelFixture, ACopiedProjectFolderBecomesAProjectOfItsOwn) {
  project_store::Project original = managed("Bow");
  project_store::write_model_file(s(), original.id, "Bow.rvi", ":RunName bow");
  const fs::path copy = dir.path() / "Bow copy";
  // The copy includes the workspace file, so two existing folders now claim the same id.
  fs::copy(*original.workspace_path, copy, fs::copy_options::recursive);

  project_store::Project opened = project_store::open_folder_as_project(s(), copy.string());
  EXPECT_NE(opened.id, original.id);
  EXPECT_EQ(opened.name, "Bow");
  EXPECT_EQ(opened.primary_rvi, "Bow.rvi");
  // Opening the copy must not repoint the original's record to the new folder.
  EXPECT_EQ(project_store::load_project(s(), original.id).workspace_path, original.workspace_path);
  EXPECT_EQ(project_store::list_projects(s()).size(), 2u);
  // The copy's workspace file now names its own record, so it opens again as itself.
  EXPECT_EQ(json::parse(read_text(copy / "tarnlight-project.json"))["project"]["id"], opened.id);
  // Both folders can be opened again in turn without either taking over the other's record or
  // adding a third.
  EXPECT_EQ(project_store::open_folder_as_project(s(), copy.string()).id, opened.id);
  EXPECT_EQ(project_store::open_folder_as_project(s(), *original.workspace_path).id, original.id);
  EXPECT_EQ(project_store::list_projects(s()).size(), 2u);

  // A folder that was moved (its registered folder is gone) keeps its record.
  const fs::path moved = dir.path() / "Bow moved";
  // The folder still carries the original id, but now the registered path no longer exists. That
  // is what separates a move, which keeps the record and updates its path, from a copy, which gets
  // a new one.
  fs::rename(*original.workspace_path, moved);
  project_store::Project reopened = project_store::open_folder_as_project(s(), moved.string());
  EXPECT_EQ(reopened.id, original.id);
  EXPECT_EQ(project_store::load_project(s(), original.id).workspace_path, moved.string());
  EXPECT_EQ(project_store::list_projects(s()).size(), 2u);
}

TEST_F(ModelFixture, OpenFolderRefusals) {
  write_text(dir.path() / "file.rvi", "");
  expect_api_error([&] { project_store::open_folder_as_project(s(), ""); }, 400, "Path is not a directory");
  expect_api_error([&] { project_store::open_folder_as_project(s(), (dir.path() / "nope").string()); }, 400,
                   "Path is not a directory");
  expect_api_error([&] { project_store::open_folder_as_project(s(), (dir.path() / "file.rvi").string()); }, 400,
                   "Path is not a directory");
  // The only .rvi lies two folders down, in a/b. The search for a model does not go that deep, so
  // the folder is refused.
  fs::path deep = dir.path() / "deep";
  write_text(deep / "a" / "b" / "x.rvi", "");
  expect_api_error(
      [&] { project_store::open_folder_as_project(s(), deep.string()); }, 400,
      "No Raven model (.rvi file) found in " + deep.string() + ". Choose the folder that contains your .rvi file.");
  // A refused open leaves nothing behind in the registry.
  EXPECT_TRUE(fs::is_empty(s().registry()));
}

TEST_F(ModelFixture, InputSubFolderCountsOnlyWithAnRvi) {
  // Forcing kept in input/ with the .rvi at the top: the top is the model folder.
  fs::path a = dir.path() / "a";
  write_text(a / "m.rvi", "");
  write_text(a / "input" / "forcing.rvt", "");
  // The second argument says whether the project is managed. For an unmanaged one, input/ is
  // chosen only if it holds a .rvi, and here it has just forcing data.
  EXPECT_EQ(project_store::model_dir_for_workspace(a, false), a);
  project_store::Project pa = project_store::open_folder_as_project(s(), a.string());
  EXPECT_EQ(pa.primary_rvi, "m.rvi");
  // A .rvi in input/: that is the model folder.
  fs::path b = dir.path() / "b";
  write_text(b / "input" / "Model.RVI", "");
  write_text(b / "input" / "alpha.rvi", "");
  EXPECT_EQ(project_store::model_dir_for_workspace(b, false), b / "input");
  project_store::Project pb = project_store::open_folder_as_project(s(), b.string());
  // The extension is matched without regard to case, so Model.RVI counts and is chosen ahead of
  // alpha.rvi.
  EXPECT_EQ(pb.primary_rvi, "Model.RVI");
  project_store::ModelPathView where = project_store::describe_model_path(s(), pb.id);
  // The relative path is taken from the workspace, so it is empty when the model folder is the
  // workspace itself, as for the first project below.
  EXPECT_EQ(where.model_dir_relative, "input");
  EXPECT_EQ(where.rvi_files, (std::vector<std::string>{"Model.RVI", "alpha.rvi"}));
  project_store::ModelPathView top = project_store::describe_model_path(s(), pa.id);
  EXPECT_EQ(top.model_dir_relative, "");
  EXPECT_EQ(top.model_dir, top.workspace_path);
  // A managed project works in input/ even while it is empty.
  fs::create_directories(dir.path() / "c" / "input");
  // Both calls see the same empty input/ folder; only the managed flag changes the answer.
  EXPECT_EQ(project_store::model_dir_for_workspace(dir.path() / "c", true), dir.path() / "c" / "input");
  EXPECT_EQ(project_store::model_dir_for_workspace(dir.path() / "c", false), dir.path() / "c");
}

TEST(ModelFolder, ListingAndDefaultRvi) {
  TempDir dir;
  // Besides the eight model extensions, the list has names that must be left out: notes.txt, and
  // rvi and .rvi, which have no extension in the filesystem sense because a leading dot belongs to
  // the name.
  for (const char* n :
       {"Model.rvi", "basin.rvh", "x.RVP", "w.rvm", "f.rvt", "c.rvc", "e.rve", "d.rvd", "notes.txt", "rvi", ".rvi"})
    write_text(dir / n, "");
  // A folder is not a model file even with a matching name, and the listing does not enter
  // sub-folders.
  fs::create_directories(dir / "old.rvi");
  write_text(dir / "sub" / "deep.rvi", "");
  // The order is by byte value, so upper case comes before lower case: Model.rvi (M is 77) stands
  // before basin.rvh (b is 98).
  EXPECT_EQ(project_store::list_model_input_files(dir.path()),
            (std::vector<std::string>{"Model.rvi", "basin.rvh", "c.rvc", "d.rvd", "e.rve", "f.rvt", "w.rvm", "x.RVP"}));
  // A missing folder gives an empty list and does not throw.
  EXPECT_TRUE(project_store::list_model_input_files(dir / "missing").empty());
  EXPECT_EQ(project_store::keep_rvi_names({"a.RVI", "b.rvh", "c.rvi"}), (std::vector<std::string>{"a.RVI", "c.rvi"}));

  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> expected;
  };
  // The expected picks agree with byte order: M (77) before a (97), A (65) before b (98), and a
  // before b. A folder with no .rvi gives nullopt and not an error.
  const std::vector<Case> cases = {{{"Model.RVI", "a.rvi"}, "Model.RVI"},
                                   {{"b.rvi", "A.rvi"}, "A.rvi"},
                                   {{"b.rvi", "a.rvi"}, "a.rvi"},
                                   {{"b.rvh"}, std::nullopt}};
  for (const auto& c : cases) {
    // A new folder for each case, so files of an earlier case cannot be picked.
    TempDir d;
    for (const auto& f : c.files) write_text(d / f, "");
    EXPECT_EQ(project_store::default_rvi_file(d.path()), c.expected);
  }
}

TEST_F(ModelFixture, ModelFileReadWriteDelete) {
  project_store::Project p = managed();
  fs::path input = fs::path(*p.workspace_path) / "input";
  // A new managed project has no .rvi and no recorded primary file, so there is nothing to take a
  // stem from.
  expect_api_error([&] { project_store::project_model_stem(s(), p.id); }, 400, "No .rvi file found for this project");
  // The line ending must survive: a, CR, LF and b make the size of 4 checked here and again in the
  // listing below.
  project_store::ModelFile w = project_store::write_model_file(s(), p.id, "Basin.RVI", "a\r\nb");
  EXPECT_EQ(json::dump(project_store::model_file_json(w)),
            R"({"file_type":"rvi","filename":"Basin.RVI","content":"a\r\nb","size":4})");
  // The same answer is produced in two ways, as text directly and through a JSON value. They must
  // match byte for byte, so a change to one needs the same change in the other.
  EXPECT_EQ(project_store::model_file_json_text(w), json::dump(project_store::model_file_json(w)));
  // These values exercise the escaping: quotes and a space in the name; a tab, a newline, a
  // control byte and a two-byte UTF-8 character in the text; then an empty file.
  for (const project_store::ModelFile& f : {project_store::ModelFile{"rvt", "sub dir/\"q\".rvt", "a\tb\n\x01\xC3\xA9"},
                                            project_store::ModelFile{"rvh", "", ""}})
    EXPECT_EQ(project_store::model_file_json_text(f), json::dump(project_store::model_file_json(f)));
  EXPECT_EQ(project_store::load_project(s(), p.id).primary_rvi, "Basin.RVI");
  // The first .rvi written became the primary file. A second one is stored beside it but does not
  // take its place.
  project_store::write_model_file(s(), p.id, "other.rvi", "");
  EXPECT_EQ(project_store::load_project(s(), p.id).primary_rvi, "Basin.RVI");
  EXPECT_EQ(project_store::project_model_stem(s(), p.id), "Basin");
  // Sub-folders of the model folder are reachable.
  project_store::write_model_file(s(), p.id, "res/lake.rvh", "lake");
  EXPECT_EQ(read_text(input / "res" / "lake.rvh"), "lake");
  // A backslash in the name is taken as a folder separator, so this reads the file written as
  // res/lake.rvh.
  EXPECT_EQ(project_store::read_model_file(s(), p.id, "res\\lake.rvh").content, "lake");

  expect_api_error([&] { project_store::read_model_file(s(), p.id, "missing.rvh"); }, 404,
                   "File not found: missing.rvh");
  // These two bytes can never occur in UTF-8. The read is refused as a whole rather than returning
  // altered text, which a later save would write over the file.
  write_text(input / "bad.rvt", "\xff\xfe");
  expect_api_error([&] { project_store::read_model_file(s(), p.id, "bad.rvt"); }, 500,
                   "stream did not contain valid UTF-8");

  // Names that would leave the model folder.
  write_text(dir.path() / "secret.rvi", "s");
  // The link lies inside the model folder but leads out of it. A check of the name alone would
  // pass escape/secret.rvi, so the real location has to count.
  fs::create_directory_symlink(dir.path(), input / "escape");
  // The explicit length of 3 keeps the zero byte in the string; a plain literal would end at a.
  // The last name starts in the real folder res, climbs back to the model folder and then out of
  // it.
  const std::vector<std::string> refused = {"",
                                            "..",
                                            "../secret.rvi",
                                            "../../basin.rvi",
                                            "/etc/passwd",
                                            std::string("a\0b", 3),
                                            "c:x.rvi",
                                            "escape/secret.rvi",
                                            "res/../../x.rvi"};
  // Reading, writing and deleting must refuse the same names, so each name goes through all three.
  for (const std::string& bad : refused) {
    expect_api_error([&] { project_store::read_model_file(s(), p.id, bad); }, 400, "Invalid filename");
    expect_api_error([&] { project_store::write_model_file(s(), p.id, bad, "x"); }, 400, "Invalid filename");
    expect_api_error([&] { project_store::delete_model_file(s(), p.id, bad); }, 400, "Invalid filename");
  }
  // Two of the refused names lead towards a file called secret.rvi. This one lies where the escape
  // link points, and the refused writes and deletes left it as it was.
  EXPECT_EQ(read_text(dir.path() / "secret.rvi"), "s");

  std::vector<project_store::WorkspaceFile> files = project_store::list_workspace_files(s(), p.id);
  // Basin.RVI bad.rvt other.rvi, then the sub-folder's res/lake.rvh; the link that leads out is not entered.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[3].filename, "res/lake.rvh");
  EXPECT_EQ(files[0].filename, "Basin.RVI");
  EXPECT_EQ(files[0].file_type, "rvi");
  // The size is counted in bytes on disk, from the CRLF text written at the start.
  EXPECT_EQ(files[0].size, 4u);
  ASSERT_TRUE(files[0].modified_at);
  // The time is written with an explicit UTC offset.
  EXPECT_NE(project_store::workspace_files_json(files)[0]["modified_at"].get<std::string>().find("+00:00"),
            std::string::npos);

  project_store::ProjectModelInventory inv = project_store::describe_project_model(s(), p.id);
  EXPECT_EQ(inv.project_stem, "Basin");
  // bad.rvt is the only .rvt in the folder. It is still named here although its text cannot be
  // read, and it causes no warning.
  EXPECT_EQ(inv.primary_rvt, "bad.rvt");
  EXPECT_EQ(json::dump(project_store::project_model_inventory_json(inv)["warnings"]), "[]");
  EXPECT_TRUE(inv.has_existing_model);

  project_store::delete_model_file(s(), p.id, "Basin.RVI");
  EXPECT_FALSE(fs::exists(input / "Basin.RVI"));
  project_store::delete_model_file(s(), p.id, "Basin.RVI");  // already gone: fine
  // Deleting the primary file does not clear its name from the record or promote other.rvi. The
  // stem comes from the recorded name, so it stays Basin as well.
  EXPECT_EQ(project_store::load_project(s(), p.id).primary_rvi, "Basin.RVI");
  EXPECT_EQ(project_store::project_model_stem(s(), p.id), "Basin");
  // A sub-folder is refused with a message of its own, so its contents cannot be removed by naming
  // it.
  expect_api_error([&] { project_store::delete_model_file(s(), p.id, "res"); }, 400,
                   "res is a folder, not a model file.");
}

TEST_F(ModelFixture, StemsOfUnusualNames) {
  project_store::Project p = managed();
  struct Case {
    std::string primary, stem, project_stem;
  };
  // The two stems follow different rules. project_model_stem removes one extension in any case:
  // x.rvi.rvi gives x.rvi and x.Rvi gives x. The inventory's stem reduces x.rvi.rvi to x but
  // leaves x.Rvi whole. Code that compares the two must allow for this.
  for (const Case& c : {Case{"x.rvi.rvi", "x.rvi", "x"}, Case{"x.Rvi", "x", "x.Rvi"},
                        Case{"upper.basin.rvi", "upper.basin", "upper.basin"}, Case{"A.RVI", "A", "A"}}) {
    // No file with this name is written, so both stems are worked out from the recorded name
    // alone.
    project_store::set_primary_rvi(s(), p.id, c.primary);
    EXPECT_EQ(project_store::project_model_stem(s(), p.id), c.stem) << c.primary;
    EXPECT_EQ(project_store::describe_project_model(s(), p.id).project_stem, c.project_stem) << c.primary;
  }
}

TEST_F(ModelFixture, NoWorkspaceIsABadRequest) {
  project_store::Project p;
  p.id = "0b7e9a52-7c1e-4a3b-9a61-3f0c2d1e4b5a";
  p.name = "bare";
  // Saving a record directly is how the test gets a project without a workspace; the id has to be
  // set by hand for the later lookups.
  project_store::save_project(s(), p);
  for (auto fn : std::vector<std::function<void()>>{[&] { project_store::project_model_dir(s(), p.id); },
                                                    [&] { project_store::project_output_dir(s(), p.id); },
                                                    [&] { project_store::describe_model_path(s(), p.id); },
                                                    [&] { project_store::read_model_file(s(), p.id, "a.rvi"); }})
    expect_api_error(fn, 400, "Project has no workspace path");
  // A missing workspace is answered with 500 here and not with 400 as in the calls above, so this
  // path has a check of its own.
  expect_api_error([&] { project_store::copy_model_into_workspace(s(), dir.path(), p); }, 500, "Missing workspace");
}

TEST_F(ModelFixture, CopyingModelTrees) {
  fs::path src = dir.path() / "example";
  write_text(src / "input" / "hbv.rvi", "i");
  write_text(src / "input" / "data" / "f.rvt", "f");
  write_text(src / "README.txt", "r");
  write_text(src / "Output" / "old.csv", "o");
  // A file, not a folder, whose name is like that of the skipped one. It must be copied, because
  // the skip list applies to folders only.
  write_text(src / "input" / "output", "a file named output");
  write_text(dir.path() / "outside.rvt", "secret");
  // The link points outside the source tree. Following it would bring a foreign file into the
  // copy.
  fs::create_symlink(dir.path() / "outside.rvt", src / "input" / "link.rvt");

  fs::path scratch = dir.path() / "scratch";
  project_store::copy_model_tree(src, scratch, project_store::scratch_copy_skipped_folders());
  EXPECT_EQ(read_text(scratch / "input" / "data" / "f.rvt"), "f");
  EXPECT_TRUE(fs::exists(scratch / "input" / "output"));
  EXPECT_FALSE(fs::exists(scratch / "Output"));
  // symlink_status looks at the entry itself, so this proves that neither the target's content nor
  // the link was copied; a dangling link would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "input" / "link.rvt")));

  project_store::Project p = managed("Example");
  project_store::copy_model_into_workspace(s(), src, p);
  // Loaded again so that the checks see the saved record and not the local p.
  project_store::Project q = project_store::load_project(s(), p.id);
  EXPECT_EQ(q.primary_rvi, "hbv.rvi");
  EXPECT_EQ(read_text(fs::path(*q.workspace_path) / "README.txt"), "r");
  // Unlike the scratch copy above, a copy into a workspace keeps the Output folder and its old
  // results.
  EXPECT_TRUE(fs::exists(fs::path(*q.workspace_path) / "Output" / "old.csv"));
}

// The text is parsed, so "null" gives an update that does hold a value, namely JSON null. That is
// not the same as an update without preferences, which changes nothing.
project_store::ProjectPreferencesUpdate storing(const std::string& preferences) {
  project_store::ProjectPreferencesUpdate u;
  u.preferences = json::parse(preferences);
  return u;
}

// Leaves preferences unset, so clear alone decides the outcome.
project_store::ProjectPreferencesUpdate clearing() {
  project_store::ProjectPreferencesUpdate u;
  u.clear = true;
  return u;
}

TEST_F(ModelFixture, ProjectPreferences) {
  project_store::Project p = managed();
  // Compares the whole answer as text, so a missing, extra or reordered key also fails the test.
  auto answer = [](const project_store::ProjectPreferences& prefs) {
    return json::dump(project_store::project_preferences_json(prefs));
  };
  const std::string empty = R"({"preferences":{},"uses_project_overrides":false,"effective_preferences":{}})";
  EXPECT_EQ(answer(project_store::get_project_preferences(s(), p.id)), empty);
  // Storing an empty object counts as having overrides. Only the flag sets this state apart from a
  // project that never stored anything.
  EXPECT_EQ(answer(project_store::set_project_preferences(s(), p.id, storing("{}"))),
            R"({"preferences":{},"uses_project_overrides":true,"effective_preferences":{}})");
  const project_store::ProjectPreferencesUpdate stored = storing(R"({"simulation":{"max_parallel_runs":2},"a":1})");
  // The keys come back in the order they were given, with simulation before a, and not sorted.
  EXPECT_EQ(answer(project_store::set_project_preferences(s(), p.id, stored)),
            R"({"preferences":{"simulation":{"max_parallel_runs":2},"a":1},"uses_project_overrides":true,)"
            R"("effective_preferences":{"simulation":{"max_parallel_runs":2},"a":1}})");
  // The preferences are kept with the project's record in the registry, not in the workspace
  // folder the user works in.
  fs::path file = s().registry() / p.id / "preferences.json";
  EXPECT_EQ(read_text(file), json::dump_pretty(*stored.preferences));
  // Not a clear, and nothing to store: unchanged.
  EXPECT_TRUE(project_store::set_project_preferences(s(), p.id, project_store::ProjectPreferencesUpdate{})
                  .uses_project_overrides);
  for (const char* refused : {"[1]", "null", "\"x\""})
    expect_api_error([&] { project_store::set_project_preferences(s(), p.id, storing(refused)); }, 400,
                     "preferences must be a JSON object");
  // The refused values did not touch the file, which still holds the last accepted object.
  EXPECT_EQ(read_text(file), json::dump_pretty(*stored.preferences));
  // Clear wins over preferences; clearing twice is fine.
  project_store::ProjectPreferencesUpdate both = storing(R"({"t":1})");
  both.clear = true;
  // The answer is the same as before anything was stored: the uses_project_overrides flag is false
  // again, and the t sent along with the clear is not kept.
  EXPECT_EQ(answer(project_store::set_project_preferences(s(), p.id, both)), empty);
  EXPECT_EQ(answer(project_store::set_project_preferences(s(), p.id, clearing())), empty);
  // A damaged file fails reading and can be replaced.
  write_text(file, "{");
  expect_api_error([&] { project_store::get_project_preferences(s(), p.id); }, 500, "");
  // Storing must work without first reading the old file successfully; otherwise a damaged file
  // would block its own replacement.
  project_store::set_project_preferences(s(), p.id, stored);
  EXPECT_TRUE(project_store::get_project_preferences(s(), p.id).uses_project_overrides);
  // The id is well formed but belongs to no record, so the answer is 404 and not the empty
  // preferences of an existing project.
  expect_api_error([&] { project_store::get_project_preferences(s(), "0b7e9a52-7c1e-4a3b-9a61-3f0c2d1e4b5a"); }, 404,
                   "Project not found");
}

}  // namespace
}  // namespace qm
