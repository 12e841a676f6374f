// Model runs through the API and the run-status socket, with the Raven
// stand-in: start, follow, finish, fail, cancel, the parallel limit, the
// pre-run refusal, the history read back by a rebuilt service and the Raven
// left running by a killed server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "raven_standin.hpp"
#include "services/execution.hpp"
#include "services/execution/encoding.hpp"
#include "services/execution/output_recovery.hpp"
#include "services/model_location.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "small_disk.hpp"
#include "test_support.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

extern char** environ;

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ApiHarness;
using test::process_alive;
using test::read_standin_invocations;
using test::read_text;
using test::write_text;
namespace standin = test::raven_standin;

constexpr int k_max_parallel = 2;

ApiHarness& api() {
  static ApiHarness* h = new ApiHarness([](const fs::path& data) {
    ::setenv("RAVEN_EXECUTABLE", standin::program().c_str(), 1);
    Json settings = Json::object();
    settings["raven"] = {{"executable_path", standin::program().string()}};
    settings["ostrich"] = {{"executable_path", nullptr}};
    settings["preferences"] = {{"simulation", {{"max_parallel_runs", k_max_parallel}}}};
    write_text(data / "settings.json", json::dump_pretty(settings));
  });
  static bool once = [] {
    h->state().executions->linger = std::chrono::milliseconds(300);
    return true;
  }();
  (void)once;
  return *h;
}

struct Model {
  fs::path dir;
  std::string project_id;
  fs::path log;
};

// A copy of the Irondequoit model opened as a project, with a stand-in
// control file.
Model make_model(const std::string& name, Json control = Json::object()) {
  Model m;
  m.dir = api().data_dir() / "models" / name;
  test::copy_fixture("raven/models/Irondequoit", m.dir);
  m.log = api().data_dir() / (name + ".jsonl");
  control["invocation_log"] = m.log.string();
  write_text(m.dir / standin::kControlFile, json::dump(control));
  m.project_id = project_store::open_folder_as_project(*api().state().projects, m.dir.string()).id;
  return m;
}

Json start(const Model& m, Json extra = Json::object()) {
  Json body = {{"project_id", m.project_id}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  auto r = api().post_json("/api/execution", body);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

bool finished(const Json& view) {
  auto s = view.value("status", "");
  return s == "completed" || s == "failed" || s == "cancelled";
}

// Follows a run over its socket until its final view; returns every frame.
std::vector<Json> follow(const std::string& id) {
  auto ws = api().websocket("/api/execution/ws/" + id);
  std::vector<Json> frames;
  while (auto text = ws->read(30000)) {
    frames.push_back(json::parse(*text));
    const Json& f = frames.back();
    if (!f.contains("type") && finished(f)) break;
  }
  return frames;
}

// Lets every run job finish (final record, project status, linger) before
// the program's statics go away.
class DrainRuns : public ::testing::Environment {
 public:
  void TearDown() override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (api().state().executions->live_count() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};
const auto* const k_drain = ::testing::AddGlobalTestEnvironment(new DrainRuns);

TEST(ExecutionApi, RunCompletesWithScoresAndIsFollowedLive) {
  QM_NEEDS_SHARED();
  auto m = make_model("ok", json::parse(R"({"mode":"slow_lines","lines":5,"line_delay_ms":20})"));
  Json queued = start(m);
  EXPECT_EQ(queued["status"], "queued");
  EXPECT_EQ(queued["message"], "Queued");
  EXPECT_TRUE(queued["queue_position"].is_number());
  std::string id = queued["execution_id"];
  auto frames = follow(id);
  ASSERT_GE(frames.size(), 3u);
  // First frame is the view; then the running status, log lines, the end.
  EXPECT_FALSE(frames[0].contains("type"));
  bool saw_running = false, saw_log = false;
  for (const auto& f : frames) {
    if (!f.contains("type") && f["status"] == "running") saw_running = true;
    if (f.value("type", "") == "log") {
      saw_log = true;
      EXPECT_TRUE(f["execution"].is_object());
    }
  }
  EXPECT_TRUE(saw_running || frames[0]["status"] == "running");
  EXPECT_TRUE(saw_log);
  const Json& last = frames.back();
  EXPECT_EQ(last["status"], "completed") << last.dump();
  EXPECT_EQ(last["message"], "Successful Simulation");
  EXPECT_TRUE(last["kge"].is_number());
  EXPECT_TRUE(last["nse"].is_number());
  EXPECT_DOUBLE_EQ(last["progress"].get<double>(), 1.0);

  auto got = api().get("/api/execution/" + id).json();
  EXPECT_EQ(got["status"], "completed");
  auto logs = api().get("/api/execution/" + id + "/logs?limit=1&offset=5").json();
  ASSERT_GT(logs.size(), 2u);
  EXPECT_NE(logs[0]["message"].get<std::string>().find(" -o "), std::string::npos);  // the command line
  // A finished run: one frame, then a close.
  auto ws = api().websocket("/api/execution/ws/" + id);
  auto first = ws->read();
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first)["status"], "completed");
  EXPECT_FALSE(ws->read());
  // A cancel of a finished run changes nothing.
  auto c = api().post_json("/api/execution/" + id + "/cancel", Json::object());
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.json()["status"], "completed");
  // The project's own status follows the run (saved just after the final
  // record is published).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (project_store::load_project(*api().state().projects, m.project_id).status != "completed" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(project_store::load_project(*api().state().projects, m.project_id).status, "completed");
}

// Lines that come faster than the socket sends them still reach it each
// in a frame of its own, every one and in the order printed, with the end
// after them; the answers to the client's Pings, sent meanwhile, cut into
// none of them.
TEST(ExecutionApi, AFloodOfLinesReachesTheSocketWholeAndInOrder) {
  QM_NEEDS_SHARED();
  auto m = make_model("flood-order");
  auto& svc = *api().state().executions;
  const execution::ExecutionRecord queued = execution::new_queued_record(new_uuid_v4(), m.project_id);
  const std::string& id = queued.execution_id;
  svc.add_live_run(queued, CancelHandle::create());
  auto ws = api().websocket("/api/execution/ws/" + id);
  // The first frame is sent once the socket follows the run's feed.
  auto first = ws->read(30000);
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first)["status"], "queued");
  // Fewer events than the feed holds: none is dropped, however slow the reader.
  constexpr int k_lines = 200;
  svc.mark_run_running(id, {}, "Irondequoit", std::nullopt, m.dir / "output", "raven");
  for (int i = 1; i <= k_lines; ++i) {
    if (i % 40 == 1) ws->ping();
    svc.record_output_line(id, "flood line " + std::to_string(i));
  }
  svc.mark_run_completed(id, {}, Json::object());
  std::vector<Json> frames;
  while (auto text = ws->read(30000)) {
    frames.push_back(json::parse(*text));
    if (!frames.back().contains("type") && finished(frames.back())) break;
  }
  ASSERT_EQ(frames.size(), std::size_t{k_lines + 2});
  EXPECT_FALSE(frames.front().contains("type"));
  EXPECT_EQ(frames.front()["status"], "running");
  for (int i = 1; i <= k_lines; ++i) {
    EXPECT_EQ(frames[i].value("type", ""), "log") << i;
    EXPECT_EQ(frames[i].value("line", ""), "flood line " + std::to_string(i));
    EXPECT_EQ(frames[i]["execution"]["status"], "running") << i;
  }
  EXPECT_EQ(frames.back()["status"], "completed");
  EXPECT_LE(ws->pongs(), 5u);
  svc.remove_live_run(id);
}

TEST(ExecutionApi, ModelErrorFailsWithRavensErrorLine) {
  QM_NEEDS_SHARED();
  auto m =
      make_model("broken", json::parse(R"({"mode":"model_error","error_message":"Cannot find or read .rvh file"})"));
  std::string id = start(m)["execution_id"];
  auto last = follow(id).back();
  EXPECT_EQ(last["status"], "failed");
  EXPECT_EQ(last["message"], "Raven run failed");
  EXPECT_EQ(last["error"], "Raven reported a simulation error: ERROR    : Cannot find or read .rvh file");
}

// The stored record of a run, as in runs.json.
Json stored_record(const std::string& project_id, const std::string& execution_id) {
  auto text = files::try_read_file(project_store::project_data_dir(*api().state().projects, project_id) / "runs.json");
  if (!text) return nullptr;
  for (const auto& r : json::parse(*text))
    if (r["execution_id"] == execution_id) return r;
  return nullptr;
}

TEST(ExecutionApi, CancelStopsRavenAndLeavesNoProcess) {
  QM_NEEDS_SHARED();
  auto m = make_model("hang", json::parse(R"({"mode":["hang","grandchild"]})"));
  std::string id = start(m)["execution_id"];
  auto ws = api().websocket("/api/execution/ws/" + id);
  // Wait until Raven is running (its first log line), then cancel.
  bool cancelled = false;
  Json last;
  while (auto text = ws->read(90000)) {
    last = json::parse(*text);
    // The stand-in logs its invocation just before this line.
    if (!cancelled && last.value("type", "") == "log" &&
        last["line"].get<std::string>().find("Generating Master Parameter List") != std::string::npos) {
      // While it runs, the stored record names the Raven process.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!stored_record(m.project_id, id).contains("raven_process") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Json running = stored_record(m.project_id, id);
      EXPECT_EQ(running["status"], "running");
      EXPECT_EQ(running["raven_process"]["pid"], read_standin_invocations(m.log).at(0)["pid"]);
      EXPECT_EQ(running["raven_process"]["executable"], standin::program().string());
      auto c = api().post_json("/api/execution/" + id + "/cancel", Json::object());
      EXPECT_EQ(c.json()["message"], "Cancelling\u2026");
      cancelled = true;
    }
    if (!last.contains("type") && finished(last)) break;
  }
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["message"], "Cancelled \u2014 Raven was stopped");
  EXPECT_FALSE(stored_record(m.project_id, id).contains("raven_process"));
  auto inv = read_standin_invocations(m.log);
  ASSERT_FALSE(inv.empty());
  EXPECT_FALSE(process_alive(inv[0]["pid"].get<int>()));
  if (inv[0].contains("grandchild_pid") && inv[0]["grandchild_pid"].is_number())
    EXPECT_FALSE(process_alive(inv[0]["grandchild_pid"].get<int>()));
}

// Runs the model with the given stand-in modes and waits for its end; a
// hanging run is cancelled once Raven is running, after `while_running`.
std::string run_to_end(const Model& m, const char* modes, const char* expected,
                       const std::function<void()>& while_running = {}) {
  Json control = json::parse(modes);
  control["invocation_log"] = m.log.string();
  // The stand-in makes this file once its output folder holds its error
  // file, so a stop is asked for only after that, however loaded the machine.
  const fs::path ready = fs::path(m.log).replace_extension(".ready");
  std::error_code ec;
  fs::remove(ready, ec);
  control["ready_file"] = ready.string();
  write_text(m.dir / standin::kControlFile, json::dump(control));
  std::string id = start(m, {{"force", true}})["execution_id"];
  if (std::string(expected) == "cancelled") {
    EXPECT_TRUE(test::wait_until([&] { return stored_record(m.project_id, id).value("status", "") == "running"; }, 30));
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(ready); }, 30));
    if (while_running) while_running();
    api().post_json("/api/execution/" + id + "/cancel", Json::object());
  }
  auto last = follow(id).back();
  EXPECT_EQ(last["status"], expected) << last.dump();
  return id;
}

// The messages of Raven's error file that the integrity report gives.
std::string raven_messages(const std::string& project_id) {
  std::string out;
  const Json report = api().get("/api/results/" + project_id + "/integrity").json();
  for (const auto& issue : report["issues"])
    if (issue["source"] == "raven_errors")
      for (const auto& e : issue["entries"]) out += e["message"].get<std::string>() + "\n";
  return out;
}

// What an output folder holds: each regular file's name and bytes.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != results::k_unsuccessful_run_marker)
      out[e.path().filename().string()] = *files::try_read_file(e.path());
  return out;
}

TEST(ExecutionApi, AStoppedOrFailedRunLeavesTheLastSuccessfulResults) {
  QM_NEEDS_SHARED();
  auto m = make_model("keeps-results");
  const fs::path out = locate_model(*api().state().projects, m.project_id).output_dir;
  run_to_end(m, R"({"mode":[]})", "completed");
  const auto good = folder_files(out);
  ASSERT_TRUE(good.count("run1_Hydrographs.csv"));
  const Json metrics = api().get("/api/results/" + m.project_id + "/metrics").json();
  ASSERT_FALSE(metrics["pair_metrics"].empty());

  // A stopped run and then a failed one: each time the folder holds the
  // completed run's files again, and .previous the unsuccessful run's own.
  for (const char* modes : {R"({"mode":"hang"})", R"({"mode":"model_error","error_message":"Bad thing"})"}) {
    const bool hang = std::string(modes).find("hang") != std::string::npos;
    run_to_end(m, modes, hang ? "cancelled" : "failed");
    EXPECT_EQ(folder_files(out), good) << modes;
    auto unsuccessful = folder_files(out / ".previous");
    ASSERT_EQ(unsuccessful.size(), 1u) << modes;  // that run wrote only its error file
    EXPECT_NE(unsuccessful.at("Raven_errors.txt").find(hang ? "" : "ERROR    : Bad thing"), std::string::npos);
    EXPECT_FALSE(fs::exists(out / ".previous-swap"));
    EXPECT_EQ(api().get("/api/results/" + m.project_id + "/metrics").json()["pair_metrics"], metrics["pair_metrics"]);
    // Raven's messages are those of the run just made.
    if (!hang) EXPECT_NE(raven_messages(m.project_id).find("Bad thing"), std::string::npos);
  }

  // The next successful run moves the completed run's files aside as usual.
  run_to_end(m, R"({"mode":[]})", "completed");
  EXPECT_EQ(folder_files(out / ".previous"), good);
  EXPECT_EQ(raven_messages(m.project_id).find("Bad thing"), std::string::npos);
}

// A first run that is stopped leaves no partial files to be read as results
// "from an earlier run": its own files go aside, as those of any run that
// did not succeed.
TEST(ExecutionApi, AStoppedFirstRunLeavesNoPartialResults) {
  QM_NEEDS_SHARED();
  auto m = make_model("first-stopped");
  const fs::path out = locate_model(*api().state().projects, m.project_id).output_dir;
  run_to_end(m, R"({"mode":"hang"})", "cancelled");
  EXPECT_TRUE(folder_files(out).empty());
  EXPECT_EQ(folder_files(out / ".previous").count("Raven_errors.txt"), 1u);
  EXPECT_TRUE(fs::exists(out / ".previous" / results::k_unsuccessful_run_marker));
  EXPECT_EQ(api().get("/api/results/" + m.project_id + "/hydrographs").json().size(), 0u);
  // The next run that completes shows its own results, and nothing of the stopped one.
  run_to_end(m, R"({"mode":[]})", "completed");
  EXPECT_TRUE(folder_files(out).count("run1_Hydrographs.csv"));
  EXPECT_FALSE(fs::exists(out / ".previous"));
}

// While a run is under way the output folder holds its partial files: every
// results route answers the last good run's, and a first run's partial
// files are never shown.
TEST(ExecutionApi, ARunUnderWayShowsTheLastGoodResultsNotItsPartialFiles) {
  QM_NEEDS_SHARED();
  auto m = make_model("under-way");
  const fs::path out = locate_model(*api().state().projects, m.project_id).output_dir;
  const std::string base = "/api/results/" + m.project_id;
  // A partial hydrograph file, as a Raven cut short leaves it: its header
  // and first rows.
  auto write_partial = [&](const std::string& whole) {
    std::size_t cut = 0;
    for (int line = 0; line < 3; ++line) cut = whole.find('\n', cut) + 1;
    write_text(out / "run1_Hydrographs.csv", whole.substr(0, cut));
  };
  run_to_end(m, R"({"mode":"hang"})", "cancelled", [&] {
    write_partial(
        "time,date,hour,precip [mm/day],Sub 1 [m3/s],Sub 1 (observed) [m3/s]\n"
        "0,2000-01-01,00:00:00,---,1.0,2.0\n1,2000-01-02,00:00:00,0.0,1.1,2.1\n2,2000-01-03,00:00:00,0.0,1.2,2.2\n");
    EXPECT_EQ(api().get(base + "/hydrographs").json().size(), 0u);
    EXPECT_EQ(api().get(base + "/files").json().dump().find("Hydrographs"), std::string::npos);
  });

  run_to_end(m, R"({"mode":[]})", "completed");
  const Json hydrographs = api().get(base + "/hydrographs").json();
  const Json metrics = api().get(base + "/metrics").json()["pair_metrics"];
  const Json listed = api().get(base + "/files").json();
  ASSERT_FALSE(metrics.empty());
  run_to_end(m, R"({"mode":"hang"})", "cancelled", [&] {
    write_partial(*files::try_read_file(out / ".previous" / "run1_Hydrographs.csv"));
    EXPECT_EQ(api().get(base + "/hydrographs").json(), hydrographs);
    EXPECT_EQ(api().get(base + "/metrics").json()["pair_metrics"], metrics);
    const Json now = api().get(base + "/files").json();
    EXPECT_EQ(now.dump().find(".run-in-progress"), std::string::npos);
    EXPECT_EQ(now.size(), listed.size());
  });
  EXPECT_EQ(api().get(base + "/metrics").json()["pair_metrics"], metrics);
}

// Raven does not check its writes: on a disk that fills during the run its
// files are cut and it still exits as a success. The run says so; a disk
// that is full or read-only before the start stops the run before Raven.
TEST(ExecutionApi, AFullOrReadOnlyDiskNeverReportsSuccess) {
  QM_NEEDS_SHARED();
  const fs::path log = api().data_dir() / "full-disk.jsonl";
  auto m = test::copy_model_as_project(api(), "Salmon_GR4J", "full-disk", Json{{"invocation_log", log.string()}});
  const fs::path out = m.dir / "output";
  test::SmallDisk disk(out, "3m");
  QM_NEEDS_SMALL_DISK(disk);
  Model model{m.dir, m.project_id, log};
  auto last_run = [&] { return api().get("/api/execution/project/" + m.project_id).json()[0]; };

  // Room to start (the stand-in's Salmon output is about 8 MB): Raven's files are cut.
  disk.fill(2 * 1024 * 1024);
  run_to_end(model, R"({"mode":[]})", "failed");
  Json cut = last_run();
  EXPECT_NE(cut["message"], "Successful Simulation");
  EXPECT_NE(cut["error"].get<std::string>().find("Raven's output is incomplete"), std::string::npos) << cut.dump();
  for (const auto& [name, text] : folder_files(out))
    ADD_FAILURE() << name << " (" << text.size() << " bytes) of the cut run is still in the output folder";
  const std::size_t invocations = read_standin_invocations(log).size();

  // A full disk: the run fails before Raven starts, saying what to do.
  files::remove_tree(out / ".previous");
  disk.empty_filler();
  disk.fill();
  run_to_end(model, R"({"mode":[]})", "failed");
  Json full = last_run();
  EXPECT_NE(full["error"].get<std::string>().find("The disk of the output folder is full"), std::string::npos)
      << full.dump();
  EXPECT_EQ(read_standin_invocations(log).size(), invocations);

  // A read-only disk holding an earlier run's file: it is not shown as this run's.
  disk.empty_filler();
  write_text(out / "Hydrographs.csv", read_text(test::fixtures_dir() / "raven/outputs/Salmon_GR4J/Hydrographs.csv"));
  ASSERT_TRUE(disk.make_read_only());
  run_to_end(model, R"({"mode":[]})", "failed");
  Json read_only = last_run();
  EXPECT_NE(read_only["error"].get<std::string>().find("The output folder cannot be written"), std::string::npos)
      << read_only.dump();
  EXPECT_EQ(read_standin_invocations(log).size(), invocations);
  disk.make_writable();
}

// A run whose record folder fills while Raven works ends as it ended (its
// results are in the output folder), and says that its record was not stored:
// the run history cannot show it after a restart.
TEST(ExecutionApi, ARunWhoseRecordDoesNotFitSaysSo) {
  QM_NEEDS_SHARED();
  auto m = make_model("record-disk-full", json::parse(R"({"mode":"slow_lines","lines":8,"line_delay_ms":100})"));
  const fs::path records = project_store::project_data_dir(*api().state().projects, m.project_id);
  // The project's record folder on a small disk of its own, holding what it held.
  test::TempDir held;
  fs::copy(records, held / "records", fs::copy_options::recursive);
  test::SmallDisk disk(records, "1m");
  QM_NEEDS_SMALL_DISK(disk);
  fs::copy(held / "records", records, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  const std::string id = start(m)["execution_id"];
  for (int i = 0; i < 500 && api().get("/api/execution/" + id).json().value("status", "") != "running"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  disk.fill();
  const std::vector<Json> frames = follow(id);
  ASSERT_FALSE(frames.empty());
  for (const Json& view : {frames.back(), api().get("/api/execution/" + id).json()}) {
    EXPECT_EQ(view.value("status", ""), "completed") << view.dump();
    const std::string warnings = view["diagnostics_warnings"].dump();
    EXPECT_NE(warnings.find("record was not stored"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("The disk is full"), std::string::npos) << warnings;
  }
  disk.empty_filler();
  EXPECT_EQ(api().get("/api/health").status, 200);
}

// Saves on a full or read-only disk answer a conflict that says what to do,
// and the file keeps its bytes.
TEST(ExecutionApi, SavesOnAFullOrReadOnlyDiskSayWhatToDo) {
  QM_NEEDS_SHARED();
  test::TempDir holder;
  test::SmallDisk disk(holder / "disk", "2m");
  QM_NEEDS_SMALL_DISK(disk);
  const fs::path dir = holder / "disk" / "model";
  test::copy_fixture("raven/models/Irondequoit", dir);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  const std::string id = project_store::open_folder_as_project(*api().state().projects, dir.string()).id;
  const std::string before = read_text(dir / "Irondequoit.rvh");
  const std::string big(64 * 1024, '#');
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"full", [&] { disk.fill(); }, "The disk is full, so this was not saved"},
      {"read-only", [&] { disk.empty_filler(), disk.make_read_only(); }, "The disk is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto r = api().post_json("/api/models/" + id + "/files/Irondequoit.rvh", Json{{"content", before + big}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_NE(r.json().value("detail", "").find(c.words), std::string::npos) << r.body;
    EXPECT_NE(r.json().value("detail", "").find("then try again"), std::string::npos) << r.body;
    EXPECT_EQ(read_text(dir / "Irondequoit.rvh"), before);
  }
  disk.make_writable();
}

TEST(ExecutionApi, EvaluationPeriodsOfADeletedModelFolderAreNotFound) {
  QM_NEEDS_SHARED();
  auto m = make_model("deleted-folder");
  ASSERT_EQ(api().get("/api/results/" + m.project_id + "/evaluation-periods").status, 200);
  fs::remove_all(m.dir);
  auto r = api().get("/api/results/" + m.project_id + "/evaluation-periods");
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_NE(r.json().value("detail", "").find("model folder is missing"), std::string::npos) << r.body;
}

TEST(ExecutionApi, TheLogsRouteAnswersPages) {
  QM_NEEDS_SHARED();
  auto m = make_model("paged-log");
  std::string id = run_to_end(m, R"({"mode":"many_lines","lines":300})", "completed");
  auto all = api().get("/api/execution/" + id + "/logs");
  ASSERT_EQ(all.status, 200);
  const std::size_t total = all.json().size();
  ASSERT_GT(total, 300u);
  auto page = api().get("/api/execution/" + id + "/logs?start=100&count=20");
  ASSERT_EQ(page.status, 200) << page.body;
  ASSERT_EQ(page.json().size(), 20u);
  EXPECT_EQ(page.json()[0], all.json()[100]);
  EXPECT_EQ(page.json()[19], all.json()[119]);
  EXPECT_EQ(std::string(page.header("x-total-count")), std::to_string(total));
  EXPECT_EQ(api().get("/api/execution/" + id + "/logs?start=" + std::to_string(total)).json().size(), 0u);
  EXPECT_EQ(api().get("/api/execution/" + id + "/logs?count=x").status, 400);
}

// A console flood of very long lines reaches the socket as it is kept: cut,
// saying how much was left out.
TEST(ExecutionApi, LongConsoleLinesReachTheSocketCut) {
  QM_NEEDS_SHARED();
  auto m =
      make_model("long-lines", json::parse(R"({"mode":["slow_lines","long_lines"],"lines":3,"line_delay_ms":400})"));
  std::string id = start(m)["execution_id"];
  int long_lines = 0;
  for (const Json& f : follow(id)) {
    if (f.value("type", "") != "log") continue;
    const std::string line = f["line"];
    EXPECT_LE(line.size(), execution::k_max_kept_line_bytes + 100);
    if (line.rfind("stand-in long line", 0) == 0) {
      ++long_lines;
      EXPECT_NE(line.find("more bytes of this line not kept"), std::string::npos);
    }
  }
  EXPECT_EQ(long_lines, 3);
}

TEST(ExecutionApi, ParallelLimitAndOneRunPerProject) {
  QM_NEEDS_SHARED();
  // Four projects, two runs each, all started together.
  std::vector<Model> models;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i)
    models.push_back(make_model("par" + std::to_string(i), json::parse(R"({"delay_ms":150})")));
  for (int round = 0; round < 2; ++round)
    for (const auto& m : models) ids.push_back(start(m)["execution_id"]);
  for (const auto& id : ids) EXPECT_EQ(follow(id).back()["status"], "completed");
  struct Span {
    double start, end;
    std::string project;
  };
  std::vector<Span> spans;
  for (const auto& m : models)
    for (const auto& e : read_standin_invocations(m.log))
      spans.push_back({e["start_ms"].get<double>(), e["end_ms"].get<double>(), m.project_id});
  ASSERT_EQ(spans.size(), 8u);
  for (const auto& s : spans) {
    int overlapping = 0;
    for (const auto& o : spans)
      if (o.start <= s.start && s.start < o.end) ++overlapping;
    EXPECT_LE(overlapping, k_max_parallel);
    for (const auto& o : spans)
      if (&o != &s && o.project == s.project) EXPECT_TRUE(o.end <= s.start || s.end <= o.start);
  }
  auto q = api().get("/api/execution/queue/status").json();
  EXPECT_EQ(q["max_concurrent"], k_max_parallel);
}

TEST(ExecutionApi, PreflightRefusalForceAndExecutableChoice) {
  QM_NEEDS_SHARED();
  auto m = make_model("norvc");
  fs::remove(m.dir / "Irondequoit.rvc");
  auto r = api().post_json("/api/execution", {{"project_id", m.project_id}});
  ASSERT_EQ(r.status, 409);
  Json d = r.json()["detail"];
  EXPECT_EQ(d["code"], "preflight_failed");
  EXPECT_EQ(d["message"], "Preflight found 1 problem that would stop Raven. Fix it or send force: true to run anyway.");
  EXPECT_EQ(d["errors"][0]["message"], "Raven needs Irondequoit.rvc but it isn't in the model folder");

  // Another program than the one in Settings is refused.
  auto other = api().post_json("/api/execution",
                               {{"project_id", m.project_id}, {"force", true}, {"raven_executable", "/bin/sh"}});
  EXPECT_EQ(other.status, 400);
  // The same program, or an empty text, is fine; force skips the checks.
  Json same = start(m, {{"force", true}, {"raven_executable", standin::program().string()}, {"priority", -3}});
  EXPECT_EQ(same["status"], "queued");
  follow(same["execution_id"]);

  struct Bad {
    Json body;
    int status;
  };
  for (const auto& b : {Bad{{{"project_id", m.project_id}, {"force", nullptr}}, 422},
                        Bad{{{"project_id", m.project_id}, {"priority", 1.5}}, 422}, Bad{Json::object(), 422},
                        Bad{{{"project_id", "00000000-0000-4000-8000-000000000000"}}, 404}}) {
    auto resp = api().post_json("/api/execution", b.body);
    EXPECT_EQ(resp.status, b.status) << b.body.dump() << " " << resp.body;
  }
}

TEST(ExecutionApi, UnknownRunsAndLists) {
  EXPECT_EQ(api().get("/api/execution/nope").status, 404);
  EXPECT_EQ(api().get("/api/execution/nope").json()["detail"], "Execution not found");
  EXPECT_EQ(api().get("/api/execution/nope/logs").status, 404);
  EXPECT_EQ(api().post_json("/api/execution/nope/cancel", Json::object()).status, 404);
  EXPECT_EQ(api().get("/api/execution/project/unknown").body, "[]");
  auto ws = api().websocket("/api/execution/ws/nope");
  EXPECT_FALSE(ws->read());
  EXPECT_EQ(ws->close_code(), 4404);
}

// Where a run's time went: served only when asked for (TARNLIGHT_RUN_MARKS=1),
// for live runs; the moments come in time order, from the request to the
// end of the job, the final record stored before it is published.
TEST(ExecutionApi, ARunsMomentsAreServedWhenAskedFor) {
  QM_NEEDS_SHARED();
  auto m = make_model("marks");
  auto& served = api().state().executions->serve_run_marks;
  served = false;
  std::string id = start(m)["execution_id"];
  ASSERT_EQ(follow(id).back()["status"], "completed");
  auto hidden = api().get("/api/execution/" + id + "/timings");
  EXPECT_EQ(hidden.status, 404);
  EXPECT_TRUE(hidden.json()["detail"].is_string());

  served = true;
  EXPECT_EQ(api().get("/api/execution/nope/timings").status, 404);
  id = start(m)["execution_id"];
  ASSERT_EQ(follow(id).back()["status"], "completed");
  Json marks;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    auto r = api().get("/api/execution/" + id + "/timings");
    ASSERT_EQ(r.status, 200) << r.body;
    marks = r.json();
  } while (marks["phases"].back()["phase"] != "job_ended" && std::chrono::steady_clock::now() < deadline);
  served = false;
  EXPECT_EQ(marks["execution_id"], id);
  std::map<std::string, double> at;
  double before = 0;
  for (const auto& p : marks["phases"]) {
    EXPECT_GE(p["ms"].get<double>(), before) << p.dump();
    EXPECT_GE(p["cpu_ms"].get<double>(), 0.0) << p.dump();
    before = p["ms"].get<double>();
    at[p["phase"].get<std::string>()] = before;
  }
  for (const char* name : {"requested", "queued_stored", "job_started", "prepared", "raven_started", "process_stored",
                           "raven_exited", "output_drained", "finish_started", "output_checked", "scored",
                           "record_changed", "record_stored", "record_published", "log_written", "job_ended"})
    EXPECT_TRUE(at.contains(name)) << name;
  EXPECT_EQ(at["requested"], 0.0);
  EXPECT_LE(at["prepared"], at["raven_started"]);
  EXPECT_LE(at["raven_exited"], at["record_changed"]);
  EXPECT_LE(at["record_changed"], at["record_stored"]);
  EXPECT_LE(at["record_stored"], at["record_published"]);
  // The request's thread, the job's strand and the pool at least.
  EXPECT_GE(marks["thread_changes"].get<int>(), 2);
}

TEST(ExecutionApi, HistorySurvivesARebuiltService) {
  QM_NEEDS_SHARED();
  auto m = make_model("history");
  std::string a = start(m)["execution_id"];
  follow(a);
  std::string b = start(m)["execution_id"];
  follow(b);
  // A service built afresh on the same data folder (a restart) lists both.
  auto fresh = execution::new_execution_service(api().state().projects);
  Json list = execution::execution_views_json(fresh->list_project_executions(m.project_id));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["execution_id"], b);
  EXPECT_EQ(list[1]["execution_id"], a);
  EXPECT_EQ(list[0]["status"], "completed");
  Json history = execution::run_history_json(fresh->run_history(m.project_id, 10));
  EXPECT_EQ(history["runs"].size(), 2u);
  EXPECT_EQ(fresh->execution_logs(a).lines.empty(), false);
}

// A program started outside the product, leading a group of its own and
// without the parent-death signal: what a server killed by kill -9 leaves.
pid_t spawn_outside(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env_extra = {}) {
  std::vector<std::string> text = {program};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &io, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&io);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Waits until `pid` runs `program` (it has been exec'd).
bool wait_until_running(pid_t pid, const std::string& program) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto id = platform::identify_process(pid, program);
    if (id && platform::is_same_process(*id)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ExecutionApi, StartUpEndsARavenLeftRunningAndNoOtherProcess) {
  // What runs.json says about each process when the server starts again.
  enum class Record { Running, RunningOtherProgram, RunningStartedEarlier, Completed };
  struct Case {
    const char* name;
    bool raven;  // the stand-in, else sleep
    Record record;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"a Raven still running", true, Record::Running, true},
      {"its id now names another program", false, Record::RunningOtherProgram, false},
      {"its id now names a later Raven", true, Record::RunningStartedEarlier, false},
      {"a finished run", true, Record::Completed, false},
  };
  const std::string raven = standin::program().string();
  std::vector<pid_t> pids;
  std::vector<std::string> run_ids;
  std::string project_id;
  ApiHarness restarted([&](const fs::path& data) {
    auto store = project_store::open_project_store(data);
    fs::create_directories(data / "left" / "output");
    write_text(data / "left" / "m.rvi", ":StartDate 2000-01-01 00:00:00\n");
    project_id = project_store::open_folder_as_project(*store, (data / "left").string()).id;
    auto before = execution::new_execution_service(store);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      pid_t pid;
      std::string program;
      if (c.raven) {
        program = raven;
        pid = spawn_outside(program, {"m", "-o", (data / "left" / "output").string() + "/"},
                            {std::string(standin::kModeEnv) + "=hang"});
      } else {
        program = "/bin/sleep";
        pid = spawn_outside(program, {"120"});
      }
      ASSERT_GT(pid, 0);
      pids.push_back(pid);
      ASSERT_TRUE(wait_until_running(pid, program)) << c.name;
      auto process = platform::identify_process(pid, raven);
      ASSERT_TRUE(process) << c.name;
      if (c.record == Record::RunningStartedEarlier) process->start_time -= 1;
      execution::ExecutionRecord r;
      r.execution_id = new_uuid_v4();
      r.project_id = project_id;
      r.status =
          c.record == Record::Completed ? execution::ExecutionStatus::Completed : execution::ExecutionStatus::Running;
      r.created_at = now();
      r.raven_process = process;
      before->save_execution_record(r);
      run_ids.push_back(r.execution_id);
    }
  });
  ASSERT_EQ(run_ids.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].ended) {
      EXPECT_FALSE(process_alive(pids[i]));
      auto view = restarted.get("/api/execution/" + run_ids[i]).json();
      EXPECT_EQ(view["status"], "failed");
      EXPECT_EQ(view["phase"], "interrupted");
    } else {
      EXPECT_TRUE(test::process_alive_now(pids[i]));
    }
  }
  for (pid_t pid : pids) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

TEST(DiagnosticsApi, ValidateModel) {
  QM_NEEDS_SHARED();
  auto m = make_model("validate");
  auto r = api().post_json("/api/diagnostics/validate", {{"project_id", m.project_id}, {"strict", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json v = r.json();
  EXPECT_EQ(v["is_valid"], true) << v.dump();
  EXPECT_EQ(v["summary"]["info"], 1);
  fs::remove(m.dir / "Irondequoit.rvc");
  v = api().post_json("/api/diagnostics/validate", {{"project_id", m.project_id}}).json();
  EXPECT_EQ(v["is_valid"], false);
  EXPECT_EQ(v["errors"][0]["message"], "Raven needs Irondequoit.rvc but it isn't in the model folder");
  EXPECT_EQ(
      api().post_json("/api/diagnostics/validate", {{"project_id", "00000000-0000-4000-8000-000000000000"}}).status,
      404);
  // The health summary of the last run is answered as the results area builds it.
  auto h = api().get("/api/diagnostics/health-check/" + m.project_id);
  EXPECT_EQ(h.status, 200) << h.body;
  EXPECT_TRUE(h.json().contains("status"));
}

TEST(DiagnosticsApi, AnEmptyInitialConditionsFilePassesEveryCheckAsRavenRunsIt) {
  QM_NEEDS_SHARED();
  auto m = make_model("empty-rvc");
  write_text(m.dir / "Irondequoit.rvc", "");
  write_text(m.dir / "extra.rvt", " \n");
  auto warned = [](const Json& issues, const std::string& file) {
    for (const auto& i : issues)
      if (i["file"] == file) return true;
    return false;
  };
  Json v = api().post_json("/api/diagnostics/validate", {{"project_id", m.project_id}}).json();
  EXPECT_EQ(v["is_valid"], true);
  EXPECT_FALSE(warned(v["warnings"], "Irondequoit.rvc")) << v["warnings"].dump();
  EXPECT_TRUE(warned(v["warnings"], "extra.rvt"));  // other blank files are still pointed out
  auto file = api().request("POST", "/api/models/" + m.project_id + "/validate/Irondequoit.rvc");
  EXPECT_EQ(file.json()["warnings"], Json::array());
  // The pre-run checks let it run, and it runs.
  EXPECT_EQ(follow(start(m)["execution_id"]).back()["status"], "completed");
}

}  // namespace
}  // namespace qm
