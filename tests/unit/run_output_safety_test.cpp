// A run's output across crashes, full and read-only disks and floods: the
// output folder put back at start-up after a kill, the checks of a run's
// output before and after Raven, the leftovers the start-up sweep knows,
// the kept console lines and log pages, and the errors a disk the user must
// mend gives.
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "error.hpp"
#include "platform/process.hpp"
#include "services/execution.hpp"
#include "services/execution/encoding.hpp"
#include "services/execution/output_check.hpp"
#include "services/execution/output_recovery.hpp"
#include "services/results.hpp"
#include "services/results_folder.hpp"
#include "small_disk.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// The regular files of a folder by name, our markers left out.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file() || name == results::k_unsuccessful_run_marker) continue;
    out[name] = read_text(it->path());
  }
  return out;
}

const std::map<std::string, std::string> k_good = {{"Hydrographs.csv", "good run\n"},
                                                   {"Raven_errors.txt", "good errors\n"}};

// A folder that held a completed run, and a run that moved it aside and wrote
// its own partial files before the kill.
void killed_while_raven_wrote(const fs::path& out, const std::string& id) {
  for (const auto& [name, text] : k_good) write_text(out / name, text);
  ASSERT_EQ(execution::move_previous_output(out, id), 2u);
  write_text(out / "Hydrographs.csv", "partial");
  write_text(out / "WatershedStorage.csv", "partial");
}

TEST(InterruptedRunOutput, StartUpPutsBackTheLastGoodOutputAtEveryCrashPoint) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> crash;
    bool recovered;
    std::map<std::string, std::string> shown;  // the output folder after start-up
  };
  const std::map<std::string, std::string> partial = {{"Hydrographs.csv", "partial"},
                                                      {"WatershedStorage.csv", "partial"}};
  const std::vector<Case> cases = {
      {"killed while Raven wrote", [](const fs::path& out) { killed_while_raven_wrote(out, "run-1"); }, true, k_good},
      {"a first run killed",
       [](const fs::path& out) {
         ASSERT_EQ(execution::move_previous_output(out, "run-1"), 0u);
         write_text(out / "Hydrographs.csv", "partial");
       },
       true,
       {}},
      {"killed in the first half of the swap",
       [](const fs::path& out) {
         killed_while_raven_wrote(out, "run-1");
         fs::create_directory(out / ".previous-swap");
         fs::rename(out / "Hydrographs.csv", out / ".previous-swap" / "Hydrographs.csv");
       },
       true, k_good},
      {"killed in the second half of the swap",
       [](const fs::path& out) {
         killed_while_raven_wrote(out, "run-1");
         fs::create_directory(out / ".previous-swap");
         for (const char* n : {"Hydrographs.csv", "WatershedStorage.csv"})
           fs::rename(out / n, out / ".previous-swap" / n);
         write_text(out / ".previous-swap" / ".run-files-moved", "");
         fs::rename(out / ".previous" / "Hydrographs.csv", out / "Hydrographs.csv");
       },
       true, k_good},
      {"killed after the old .previous went",
       [](const fs::path& out) {
         killed_while_raven_wrote(out, "run-1");
         fs::create_directory(out / ".previous-swap");
         for (const char* n : {"Hydrographs.csv", "WatershedStorage.csv"})
           fs::rename(out / n, out / ".previous-swap" / n);
         write_text(out / ".previous-swap" / ".run-files-moved", "");
         for (const auto& [name, text] : k_good) fs::rename(out / ".previous" / name, out / name);
         fs::remove_all(out / ".previous");
       },
       true, k_good},
      {"killed before the moves, the marker not yet in place",
       [](const fs::path& out) {
         // What a run leaves when it made the folders ready and was killed
         // before the first move: the older .previous put aside, the marker
         // under its temporary name.
         for (const auto& [name, text] : k_good) write_text(out / name, text);
         fs::create_directories(out / ".previous-old");
         write_text(out / ".previous-old" / "Hydrographs.csv", "older run\n");
         fs::create_directories(out / ".previous");
         write_text(out / ".previous" / files::temporary_name_for(k_run_in_progress_marker), "run-1\n2\n");
       },
       false, k_good},
      {"killed while Raven wrote, the older .previous not yet removed",
       [](const fs::path& out) {
         fs::create_directories(out / ".previous");
         write_text(out / ".previous" / "Hydrographs.csv", "older run\n");
         for (const auto& [name, text] : k_good) write_text(out / name, text);
         execution::PreviousOutputMove move(out, "run-1");
         ASSERT_EQ(move.finish(), 2u);
         write_text(out / "Hydrographs.csv", "partial");
         write_text(out / "WatershedStorage.csv", "partial");
       },
       true, k_good},
      {"a power cut emptied the marker (it is written unsynced)",
       [](const fs::path& out) {
         killed_while_raven_wrote(out, "run-1");
         write_text(out / ".previous" / k_run_in_progress_marker, "");
       },
       true, k_good},
      {"a power cut emptied the marker of a first run",
       [](const fs::path& out) {
         ASSERT_EQ(execution::move_previous_output(out, "run-1"), 0u);
         write_text(out / ".previous" / k_run_in_progress_marker, "");
         write_text(out / "Hydrographs.csv", "partial");
       },
       true,
       {}},
      {"the folder names another run", [](const fs::path& out) { killed_while_raven_wrote(out, "run-2"); }, false,
       partial},
      {"the run had completed",
       [](const fs::path& out) {
         killed_while_raven_wrote(out, "run-1");
         execution::clear_run_in_progress(out);
       },
       false, partial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const fs::path out = d / "output";
    fs::create_directories(out);
    c.crash(out);
    EXPECT_EQ(execution::recover_interrupted_output(out, "run-1"), c.recovered);
    EXPECT_EQ(files_in(out), c.shown);
    EXPECT_FALSE(fs::exists(out / ".previous-swap"));
    EXPECT_FALSE(fs::exists(out / ".previous" / k_run_in_progress_marker) && c.recovered);
    if (c.recovered) {
      // The cut-short run's files are kept aside, marked as not a success.
      EXPECT_TRUE(fs::exists(out / ".previous" / results::k_unsuccessful_run_marker));
      EXPECT_EQ(files_in(out / ".previous").count("Hydrographs.csv"), 1u);
      // A second start-up changes nothing.
      EXPECT_FALSE(execution::recover_interrupted_output(out, "run-1"));
      EXPECT_EQ(files_in(out), c.shown);
    }
  }
}

// The move of the last output in its two steps: between them nothing a
// reader sees has changed (the results are still read from the output
// folder, whose files are all there); after the second, the marker is in
// place and the files in .previous, and the older .previous waits aside
// until it is dropped. A run that never takes the second step leaves no
// marker.
TEST(InterruptedRunOutput, TheMoveChangesNothingReadersSeeUntilItsSecondStep) {
  TempDir d;
  const fs::path out = d / "output";
  fs::create_directories(out / ".previous");
  write_text(out / ".previous" / "Hydrographs.csv", "older run\n");
  for (const auto& [name, text] : k_good) write_text(out / name, text);
  {
    execution::PreviousOutputMove move(out, "run-1");
    EXPECT_EQ(results_folder(out), out);
    EXPECT_EQ(files_in(out), k_good);
    // .previous holds the marker under its temporary name alone.
    const auto staged = files_in(out / ".previous");
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(files::temporary_writer(staged.begin()->first));
    EXPECT_EQ(staged.begin()->second, "run-1\n2\n");
    EXPECT_EQ(files_in(out / ".previous-old"),
              (std::map<std::string, std::string>{{"Hydrographs.csv", "older run\n"}}));
    EXPECT_EQ(move.finish(), 2u);
    EXPECT_EQ(results_folder(out), out / ".previous");
    EXPECT_EQ(read_text(out / ".previous" / k_run_in_progress_marker), "run-1\n2\n");
    EXPECT_TRUE(files_in(out).empty());
  }
  std::map<std::string, std::string> moved = k_good;
  moved[k_run_in_progress_marker] = "run-1\n2\n";
  EXPECT_EQ(files_in(out / ".previous"), moved);
  EXPECT_TRUE(fs::exists(out / ".previous-old"));
  execution::drop_put_aside_output(out);
  EXPECT_FALSE(fs::exists(out / ".previous-old"));
  execution::drop_put_aside_output(out);  // nothing to drop: nothing happens

  // Made and dropped without its second step: no marker, no temporary.
  for (const auto& [name, text] : k_good) write_text(out / name, text);
  { execution::PreviousOutputMove unfinished(out, "run-2"); }
  EXPECT_EQ(files_in(out), k_good);
  EXPECT_TRUE(files_in(out / ".previous").empty());
  EXPECT_EQ(results_folder(out), out);
}

// The outputs Raven 4.12 wrote for the fixture models (fixtures/raven/outputs):
// Irondequoit simulates 366 days at one day (367 rows with the start) and
// Salmon 20,819 days (20,820 rows).
TEST(RunOutputCheck, ACutOrStaleOutputIsNeverASuccess) {
  QM_NEEDS_SHARED();
  struct Case {
    const char* model;
    const char* stem;
    std::function<void(const fs::path&)> damage;
    std::optional<std::string> problem;
  };
  auto cut_to_rows = [](const char* file, std::size_t rows) {
    return [=](const fs::path& out) {
      std::string text = read_text(out / file);
      std::size_t at = 0;
      for (std::size_t i = 0; i <= rows; ++i) at = text.find('\n', at) + 1;
      write_text(out / file, text.substr(0, at));
    };
  };
  const std::vector<Case> cases = {
      {"Irondequoit", "Irondequoit", [](const fs::path&) {}, std::nullopt},
      {"Salmon_GR4J", "raven-gr4j-salmon", [](const fs::path&) {}, std::nullopt},
      {"Salmon_GR4J", "raven-gr4j-salmon",
       [](const fs::path& out) {
         // Cut where a full disk stopped the write: at 122,880 bytes.
         write_text(out / "Hydrographs.csv", read_text(out / "Hydrographs.csv").substr(0, 122880));
       },
       "Hydrographs.csv ends in the middle of a line"},
      {"Salmon_GR4J", "raven-gr4j-salmon", cut_to_rows("Hydrographs.csv", 199),
       "Hydrographs.csv holds 199 of the 20,820 time steps of the simulated period"},
      {"Irondequoit", "Irondequoit", cut_to_rows("run1_Hydrographs.csv", 366),
       "run1_Hydrographs.csv holds 366 of the 367 time steps"},
      {"Salmon_GR4J", "raven-gr4j-salmon", [](const fs::path& out) { write_text(out / "ForcingFunctions.csv", ""); },
       "ForcingFunctions.csv is empty"},
      {"Irondequoit", "Irondequoit",
       [](const fs::path& out) {
         fs::last_write_time(out / "run1_Hydrographs.csv", fs::file_time_type::clock::now() - std::chrono::hours(1));
       },
       "run1_Hydrographs.csv is from an earlier run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.problem.value_or("whole"));
    TempDir d;
    const auto started = fs::file_time_type::clock::now();
    test::copy_fixture(std::string("raven/outputs/") + c.model, d / "out");
    c.damage(d / "out");
    const fs::path model = test::fixtures_dir() / "raven" / "models" / c.model;
    auto problem = execution::incomplete_output_problem(d / "out", model, c.stem, started);
    if (!c.problem) {
      EXPECT_FALSE(problem) << *problem;
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(*c.problem), std::string::npos) << *problem;
    EXPECT_NE(problem->find("free some space or make the folder writable"), std::string::npos) << *problem;
  }
}

TEST(RunOutputCheck, AFullOrReadOnlyDiskIsFoundBeforeTheRun) {
  TempDir d;
  EXPECT_FALSE(execution::output_folder_problem(d / "fresh" / "output"));
  test::SmallDisk disk(d / "disk", "2m");
  QM_NEEDS_SMALL_DISK(disk);
  write_text(d / "disk" / "output" / "Hydrographs.csv", "a,b\n");
  EXPECT_FALSE(execution::output_folder_problem(d / "disk" / "output"));
  disk.fill();
  auto full = execution::output_folder_problem(d / "disk" / "output");
  ASSERT_TRUE(full);
  EXPECT_NE(full->find("The disk of the output folder is full"), std::string::npos) << *full;
  EXPECT_NE(full->find("Free some space on that disk, then run again."), std::string::npos) << *full;
  // A folder still to be made on the full disk is told the same.
  auto fresh = execution::output_folder_problem(d / "disk" / "new" / "output");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->find("The disk of the output folder is full"), std::string::npos) << *fresh;
  disk.empty_filler();
  ASSERT_TRUE(disk.make_read_only());
  auto read_only = execution::output_folder_problem(d / "disk" / "output");
  ASSERT_TRUE(read_only);
  EXPECT_NE(read_only->find("The output folder cannot be written (Read-only file system)"), std::string::npos)
      << *read_only;
  EXPECT_EQ(read_text(d / "disk" / "output" / "Hydrographs.csv"), "a,b\n");
}

TEST(ApiErrorOfADisk, FullReadOnlyAndForbiddenSayWhatToDo) {
  struct Case {
    std::errc code;
    int status;
    const char* words;
  };
  const std::vector<Case> cases = {
      {std::errc::no_space_on_device, 409, "The disk is full, so this was not saved"},
      {std::errc::read_only_file_system, 409, "The disk is read-only"},
      {std::errc::permission_denied, 409, "Give your user access"},
      {std::errc::no_such_file_or_directory, 500, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    ApiError e = ApiError::io(std::make_error_code(c.code));
    EXPECT_EQ(e.status(), c.status) << e.text();
    EXPECT_NE(e.text().find(c.words), std::string::npos) << e.text();
    EXPECT_EQ(e.body()["detail"], e.text());
  }
  // An action other than a save says first what did not happen, and where,
  // with the same sorting of the disk's refusal.
  const std::vector<Case> removals = {
      {std::errc::no_space_on_device, 409, "The project was not removed: the disk that holds /p is full"},
      {std::errc::read_only_file_system, 409, "The project was not removed: the disk that holds /p is read-only"},
      {std::errc::operation_not_permitted, 409, "The project was not removed: Quillmoor may not change /p"},
      {std::errc::device_or_resource_busy, 500, "The project was not removed: /p: Device or resource busy"},
  };
  for (const auto& c : removals) {
    ApiError e = ApiError::io(std::make_error_code(c.code), "The project was not removed", "/p");
    EXPECT_EQ(e.status(), c.status) << e.text();
    EXPECT_NE(e.text().find(c.words), std::string::npos) << e.text();
    EXPECT_EQ(e.text().find("saved"), std::string::npos) << e.text();
    if (c.status == 409) EXPECT_TRUE(e.text().ends_with(", then try again.")) << e.text();
  }
  // A disk quota counts as a full disk.
  EXPECT_NE(ApiError::io(std::error_code(EDQUOT, std::generic_category())).text().find("The disk is full"),
            std::string::npos);
  // A write that fails on a full disk reaches the client the same way.
  ApiError through = to_api_error(std::make_exception_ptr(
      fs::filesystem_error("write", fs::path("/x"), std::make_error_code(std::errc::no_space_on_device))));
  EXPECT_EQ(through.status(), 409);
}

TEST(StartUpSweep, KnowsTheZipTemporaryAndABatchsSwapFolders) {
  TempDir d;
  const std::string dead = "999999";  // no process has this id here
  ASSERT_FALSE(platform::process_exists(999999));
  const fs::path reports = d / "reports";
  fs::create_directories(reports);
  const std::string ours = ".report.pptx.qm-" + dead + "-0123abcd.tmp";
  for (const std::string& name : {ours, ours + ".Ab12Cd", ours + ".Ab12C", std::string("report.pptx")})
    write_text(reports / name, "x");
  // A batch killed inside its swap: one scenario between its two renames,
  // one after them.
  const fs::path between = d / "registry" / "p" / "scenarios" / "s1";
  const fs::path after = d / "registry" / "p" / "scenarios" / "s2";
  write_text(between / "output.old-job1" / "Hydrographs.csv", "last complete");
  write_text(between / "output.new-job1" / "Hydrographs.csv", "never swapped in");
  write_text(after / "output" / "Hydrographs.csv", "new");
  write_text(after / "output.old-job2" / "Hydrographs.csv", "old");
  platform::remove_stale_temporaries(d.path(), 8, fs::file_time_type::clock::now());
  EXPECT_FALSE(fs::exists(reports / ours));
  EXPECT_FALSE(fs::exists(reports / (ours + ".Ab12Cd")));
  EXPECT_TRUE(fs::exists(reports / (ours + ".Ab12C")));  // not the library's name
  EXPECT_TRUE(fs::exists(reports / "report.pptx"));
  EXPECT_EQ(read_text(between / "output" / "Hydrographs.csv"), "last complete");
  EXPECT_FALSE(fs::exists(between / "output.old-job1"));
  EXPECT_FALSE(fs::exists(between / "output.new-job1"));
  EXPECT_EQ(read_text(after / "output" / "Hydrographs.csv"), "new");
  EXPECT_FALSE(fs::exists(after / "output.old-job2"));
}

TEST(RunConsole, AFloodKeepsBoundedLinesAndTheLogIsPaged) {
  execution::LiveRun run;
  const std::string flood(1 << 20, 'x');  // a 1 MB line, 1,000 times: 1 GB of output
  for (int i = 0; i < 1000; ++i) execution::append_output_line(run, flood);
  std::size_t kept = 0;
  for (const auto& l : run.output_lines) kept += l.size();
  EXPECT_LE(kept, execution::k_max_output_lines * (execution::k_max_kept_line_bytes + 64));
  EXPECT_EQ(run.output_lines.back().substr(0, 10), "xxxxxxxxxx");
  EXPECT_NE(run.output_lines.back().find("1046576 more bytes of this line not kept"), std::string::npos);
  // A cut never splits a character.
  const std::string wide = std::string(1999, 'a') + "\xc3\xa9" + std::string(10, 'b');
  EXPECT_EQ(execution::kept_output_line(wide).substr(0, 2000), std::string(1999, 'a') + " ");

  execution::RunLog log{"run", now(), {}};
  for (int i = 0; i < 10; ++i) log.lines.push_back("line " + std::to_string(i));
  Json page = execution::run_log_page_json(log, 4, 3);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0]["id"], "run-4");
  EXPECT_EQ(page[2]["message"], "line 6");
  EXPECT_EQ(execution::run_log_page_json(log, 8, 5).size(), 2u);
  EXPECT_EQ(execution::run_log_page_json(log, 20, std::nullopt).size(), 0u);
  EXPECT_EQ(execution::run_log_page_json(log, 0, std::nullopt), execution::run_log_json(log));
}

}  // namespace
}  // namespace qm
