// Run gate, run records and their store, the progress feed, failure
// explanation and the Raven runner against the stand-in.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "error.hpp"
#include "raven_standin.hpp"
#include "services/execution.hpp"
#include "services/execution/encoding.hpp"
#include "services/execution/run_store.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metric_catalogue.hpp"
#include "services/scenarios/edits.hpp"
#include "services/settings.hpp"
#include "test_support.hpp"
#include "util/cancel.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using test::process_alive;
using test::read_standin_invocations;
using test::read_text;
using test::TempDir;
using test::write_text;
namespace standin = test::raven_standin;

template <class T>
T run_co(asio::awaitable<T> a) {
  rt::start();
  return asio::co_spawn(rt::io(), std::move(a), asio::use_future).get();
}

std::string ascii_case_flip(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool http_valid(const std::string& s) { return results::is_valid_utf8(s); }

// ---------------------------------------------------------------------------
// Run gate

// A run's moments: the first time a moment is reached counts; they come
// in time order, whatever order they were marked in, from the request on;
// each change of thread between consecutive moments is counted.
TEST(RunMarks, MomentsComeInTimeOrderWithTheirThreads) {
  using Clock = execution::RunMarks::Clock;
  using execution::RunMark;
  execution::RunMarks marks;
  EXPECT_EQ(marks.to_json()["phases"].size(), 0u);
  const auto t0 = Clock::now();
  marks.mark(RunMark::Requested, t0);
  marks.mark(RunMark::RavenExited, t0 + std::chrono::milliseconds(30));
  // Two other threads, both alive until both have marked (so that their ids differ).
  std::promise<void> both_marked;
  std::shared_future<void> done = both_marked.get_future().share();
  std::thread first([&] {
    marks.mark(RunMark::RavenStarted, t0 + std::chrono::milliseconds(5));
    done.wait();
  });
  while (!marks.at(RunMark::RavenStarted)) std::this_thread::yield();
  marks.mark(RunMark::RavenStarted, t0 + std::chrono::milliseconds(9));  // later: ignored
  std::thread second([&] { marks.mark(RunMark::RecordStored, t0 + std::chrono::milliseconds(40)); });
  second.join();
  both_marked.set_value();
  first.join();
  const Json j = marks.to_json();
  ASSERT_EQ(j["phases"].size(), 4u);
  struct Expected {
    const char* phase;
    double ms;
  };
  const Expected expected[] = {{"requested", 0}, {"raven_started", 5}, {"raven_exited", 30}, {"record_stored", 40}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(j["phases"][i]["phase"], expected[i].phase);
    EXPECT_NEAR(j["phases"][i]["ms"].get<double>(), expected[i].ms, 1e-6);
  }
  // This thread, another, this one again, a third: three changes.
  EXPECT_EQ(j["phases"][0]["thread"], 0);
  EXPECT_EQ(j["phases"][1]["thread"], 1);
  EXPECT_EQ(j["phases"][2]["thread"], 0);
  EXPECT_EQ(j["phases"][3]["thread"], 2);
  EXPECT_EQ(j["thread_changes"], 3);
  ASSERT_TRUE(marks.at(RunMark::RavenStarted));
  EXPECT_EQ(*marks.at(RunMark::RavenStarted), t0 + std::chrono::milliseconds(5));
  EXPECT_FALSE(marks.at(RunMark::Scored));
}

TEST(RunGate, LimitsFollowThePreferences) {
  struct Case {
    const char* prefs;
    std::uint64_t slots;
    std::uint64_t secs;
  };
  const Case cases[] = {
      {R"({"simulation":{"max_parallel_runs":0}})", 1, 0},
      {R"({"simulation":{"max_parallel_runs":16}})", 16, 0},
      {R"({"simulation":{"max_parallel_runs":17}})", 16, 0},
      {R"({"simulation":{"max_parallel_runs":2.0}})", 1, 0},
      {R"({"simulation":{"max_parallel_runs":-3}})", 1, 0},
      {R"({"simulation":{"max_parallel_runs":"4"}})", 1, 0},
      {R"({})", 1, 0},
      {R"({"simulation":{"run_time_limit_minutes":2}})", 1, 120},
      {R"({"simulation":{"run_time_limit_minutes":1.5}})", 1, 90},
      {R"({"simulation":{"run_time_limit_minutes":0.01}})", 1, 1},
      {R"({"simulation":{"run_time_limit_minutes":0.005}})", 1, 1},
      {R"({"simulation":{"run_time_limit_minutes":0.025}})", 1, 2},
      {R"({"simulation":{"run_time_limit_minutes":0}})", 1, 0},
      {R"({"simulation":{"run_time_limit_minutes":-5}})", 1, 0},
      {R"({"simulation":{"run_time_limit_minutes":"10"}})", 1, 0},
  };
  for (const auto& c : cases) {
    execution::RunGate gate;
    execution::apply_simulation_limits_from(gate, json::parse(c.prefs));
    EXPECT_EQ(gate.max_parallel_runs.load(), c.slots) << c.prefs;
    EXPECT_EQ(gate.run_time_limit_secs.load(), c.secs) << c.prefs;
  }
}

TEST(RunGate, WaitersGetFreedSlotsAndCancelLeavesCountUnchanged) {
  auto gate = std::make_shared<execution::RunGate>();
  auto cancel = CancelHandle::create();
  auto first = run_co(execution::acquire_run_slot(gate, cancel));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(gate->running.load(), 1u);

  // A second job waits; releasing the first slot lets it through.
  rt::start();
  auto second = asio::co_spawn(rt::io(), execution::acquire_run_slot(gate, cancel), asio::use_future);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  first->release();
  auto got = second.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(gate->running.load(), 1u);

  // A third job is cancelled while waiting: no slot, count unchanged.
  auto other = CancelHandle::create();
  auto third = asio::co_spawn(rt::io(), execution::acquire_run_slot(gate, other), asio::use_future);
  other->cancel();
  EXPECT_FALSE(third.get().has_value());
  EXPECT_EQ(gate->running.load(), 1u);
  got->release();
  EXPECT_EQ(gate->running.load(), 0u);
}

TEST(Notifier, WakeBetweenTicketAndWaitIsNotLost) {
  execution::Notifier n;
  auto t = n.ticket();
  n.notify_all();
  run_co([&]() -> asio::awaitable<int> {
    co_await n.wait(t);
    co_return 0;
  }());
  SUCCEED();
}

// A wake-up that comes from another thread while the waiter is entering its
// wait is never lost: each round's waiter ends. (The bound only tells a lost
// wake-up from a slow one.)
TEST(Notifier, WakeFromAnotherThreadDuringTheWaitIsNotLost) {
  rt::start();
  constexpr int k_rounds = 4000;
  int lost_notifier = 0, lost_cancel = 0;
  for (int i = 0; i < k_rounds && lost_notifier + lost_cancel == 0; ++i) {
    execution::Notifier n;
    auto t = n.ticket();
    auto waiting = asio::co_spawn(rt::io(), n.wait(t), asio::use_future);
    auto cancel = CancelHandle::create();
    auto cancelled = asio::co_spawn(rt::io(), cancel->wait(), asio::use_future);
    n.notify_all();
    cancel->cancel();
    if (waiting.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++lost_notifier;
    if (cancelled.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++lost_cancel;
  }
  EXPECT_EQ(lost_notifier, 0);
  EXPECT_EQ(lost_cancel, 0);
}

// Tasks the runtime starts wait on several things at once ("(a || b) || c"),
// as the calibration's Ostrich loop waits on Ostrich's end, a stop and its
// request. When they end at the same moment on different worker threads,
// the group's cancellation of the others must not race the one that ended
// (under the sanitizers: a call through a freed cancellation handler). Each
// task runs on a strand of its own.
TEST(Runtime, SpawnedTasksWaitOnSeveralThingsAtOnceSafely) {
  rt::start();
  constexpr int k_tasks = 32, k_rounds = 300;
  std::atomic<int> on_strand{0}, done{0};
  std::promise<void> all;
  auto finished = all.get_future();
  for (int t = 0; t < k_tasks; ++t)
    rt::spawn(
        [&]() -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          if (ex.target<asio::strand<asio::io_context::executor_type>>()) ++on_strand;
          for (int i = 0; i < k_rounds; ++i) {
            asio::steady_timer a(ex), b(ex), c(ex);
            for (auto* timer : {&a, &b, &c}) timer->expires_after(std::chrono::seconds(0));
            co_await ((a.async_wait(asio::use_awaitable) || b.async_wait(asio::use_awaitable)) ||
                      c.async_wait(asio::use_awaitable));
          }
          if (++done == k_tasks) all.set_value();
        },
        "test task");
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(on_strand.load(), k_tasks);
}

// ---------------------------------------------------------------------------
// Broadcast

TEST(Broadcast, SlowSubscriberLagsAndOthersSeeEverything) {
  auto feed = Broadcast<int>::create(4);
  auto ex = rt::io().get_executor();
  auto slow = feed->subscribe(ex);
  EXPECT_EQ(feed->publish(0), 1u);
  auto late = feed->subscribe(ex);
  for (int i = 1; i <= 6; ++i) feed->publish(i);
  auto r = slow.try_receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Broadcast<int>::Received::Kind::Lagged);
  EXPECT_EQ(r->missed, 3u);  // 0,1,2 fell out of the ring of 4
  for (int want = 3; want <= 6; ++want) {
    auto e = slow.try_receive();
    ASSERT_TRUE(e && e->kind == Broadcast<int>::Received::Kind::Event);
    EXPECT_EQ(*e->value, want);
  }
  EXPECT_FALSE(slow.try_receive());  // nothing more, still open
  feed->close();
  auto end = slow.try_receive();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, Broadcast<int>::Received::Kind::Closed);
  // The late subscriber never saw 0 and lagged too; after close it still drains then ends.
  auto l = late.try_receive();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->kind, Broadcast<int>::Received::Kind::Lagged);
}

TEST(Broadcast, ReceiveWaitsForThePublisher) {
  auto feed = Broadcast<int>::create(8);
  rt::start();
  auto sub = feed->subscribe(rt::io().get_executor());
  auto got = asio::co_spawn(rt::io(), sub.receive(), asio::use_future);
  feed->publish(42);
  auto r = got.get();
  ASSERT_EQ(r.kind, Broadcast<int>::Received::Kind::Event);
  EXPECT_EQ(*r.value, 42);
}

// ---------------------------------------------------------------------------
// Records and the run store

struct StoreFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<project_store::ProjectStore> store;
  std::shared_ptr<execution::ExecutionService> svc;
  std::string project_id;
  void SetUp() override {
    store = project_store::open_project_store(dir.path() / "data");
    fs::create_directories(dir / "model");
    write_text(dir / "model" / "m.rvi", ":StartDate 2000-01-01 00:00:00\n");
    project_id = project_store::open_folder_as_project(*store, (dir / "model").string()).id;
    svc = execution::new_execution_service(store);
  }
  execution::ExecutionRecord record(const std::string& id, Timestamp created, execution::ExecutionStatus status) {
    execution::ExecutionRecord r;
    r.execution_id = id;
    r.project_id = project_id;
    r.status = status;
    r.created_at = created;
    r.message = "Queued";
    return r;
  }
  fs::path runs_file() { return project_store::project_data_dir(*store, project_id) / "runs.json"; }
};

TEST_F(StoreFixture, SaveReplacesSortsNewestFirstAndKeeps200) {
  Timestamp t0 = parse_rfc3339("2024-05-01T10:15:30Z").value();
  svc->save_execution_record(record("a", t0, execution::ExecutionStatus::Queued));
  auto a2 = record("a", t0, execution::ExecutionStatus::Completed);
  svc->save_execution_record(a2);
  svc->save_execution_record(record("b", t0 + std::chrono::milliseconds(250), execution::ExecutionStatus::Completed));
  svc->save_execution_record(
      record("c", t0, execution::ExecutionStatus::Completed));  // same time as a: saved last, first
  auto list = svc->load_execution_records(project_id);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].execution_id, "b");
  EXPECT_EQ(list[1].execution_id, "c");
  EXPECT_EQ(list[2].execution_id, "a");
  EXPECT_EQ(list[2].status, execution::ExecutionStatus::Completed);
  std::string text = read_text(runs_file());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\"created_at\":\"2024-05-01T10:15:30.250Z\""), std::string::npos);
  for (int i = 0; i < 200; ++i)
    svc->save_execution_record(
        record("n" + std::to_string(i), t0 + std::chrono::hours(1 + i), execution::ExecutionStatus::Failed));
  list = svc->load_execution_records(project_id);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().execution_id, "n199");
  EXPECT_EQ(list.back().execution_id, "n0");  // a, b, c were the oldest
}

TEST_F(StoreFixture, StaleActiveRecordReadsAsInterrupted) {
  Timestamp t0 = parse_rfc3339("2024-05-01T10:15:30Z").value();
  for (auto s : {execution::ExecutionStatus::Running, execution::ExecutionStatus::Paused}) {
    std::string id = execution::execution_status_name(s);
    svc->save_execution_record(record(id, t0, s));
  }
  for (const auto& r : svc->load_execution_records(project_id)) {
    EXPECT_EQ(r.status, execution::ExecutionStatus::Failed);
    EXPECT_EQ(r.phase, "interrupted");
    EXPECT_EQ(r.message, "Interrupted");
    EXPECT_EQ(r.error, "The app closed while this run was in progress.");
    EXPECT_FALSE(r.completed_at.has_value());
  }
  // The file keeps the record as it was.
  EXPECT_NE(read_text(runs_file()).find("\"status\":\"running\""), std::string::npos);
}

TEST_F(StoreFixture, UnreadableRecordIsSkippedButKeptAndBadFileIsSetAside) {
  // One good record, one without progress, one with an unknown status; no
  // metrics/parameters on the good one.
  write_text(
      runs_file(),
      R"([{"execution_id":"good","project_id":"p","status":"completed","created_at":"2024-01-01T00:00:00Z","progress":1},)"
      R"({"execution_id":"noprogress","project_id":"p","status":"completed","created_at":"2024-01-02T00:00:00Z"},)"
      R"({"execution_id":"badstatus","project_id":"p","status":"exploded","created_at":"2024-01-03T00:00:00Z","progress":1}])");
  auto list = svc->load_execution_records(project_id);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].execution_id, "good");
  EXPECT_TRUE(list[0].metrics.is_object() && list[0].metrics.empty());
  EXPECT_TRUE(list[0].parameters.empty());
  // A save keeps the records it cannot read.
  svc->save_execution_record(
      record("new", parse_rfc3339("2024-02-01T00:00:00Z").value(), execution::ExecutionStatus::Queued));
  std::string text = read_text(runs_file());
  EXPECT_NE(text.find("noprogress"), std::string::npos);
  EXPECT_NE(text.find("badstatus"), std::string::npos);

  // A file that does not parse at all is renamed aside before the rewrite.
  write_text(runs_file(), "[{not json");
  EXPECT_TRUE(svc->load_execution_records(project_id).empty());
  svc->save_execution_record(
      record("after", parse_rfc3339("2024-03-01T00:00:00Z").value(), execution::ExecutionStatus::Queued));
  bool aside = false;
  for (const auto& e : fs::directory_iterator(runs_file().parent_path()))
    if (e.path().filename().string().starts_with("runs.json.unreadable-")) {
      aside = true;
      EXPECT_EQ(read_text(e.path()), "[{not json");
    }
  EXPECT_TRUE(aside);
  EXPECT_EQ(svc->load_execution_records(project_id).size(), 1u);
}

TEST_F(StoreFixture, SnapshotsLiveBesideTheListAndOldInlineSnapshotsStillRead) {
  // A list as earlier versions stored it: snapshots inline.
  write_text(
      runs_file(),
      R"([{"execution_id":"old2","project_id":"p","status":"completed","created_at":"2024-01-02T00:00:00Z",)"
      R"("progress":1,"metrics":{"KGE":0.6},"parameters":[{"key":"X","name":"X","class_name":null,"value":2.5},)"
      R"({"key":"Y::A","name":"Y","class_name":"A","value":4}]},)"
      R"({"execution_id":"old1","project_id":"p","status":"completed","created_at":"2024-01-01T00:00:00Z",)"
      R"("progress":1,"metrics":{"KGE":0.5},"parameters":[{"key":"X","name":"X","class_name":null,"value":2.0}]}])");
  // Read as they are.
  auto old_history = svc->run_history(project_id, 10);
  ASSERT_EQ(old_history.size(), 2u);
  ASSERT_EQ(old_history[0].parameters.size(), 2u);
  EXPECT_EQ(old_history[0].parameters[1].class_name, "A");
  EXPECT_EQ(old_history[1].parameters[0].value, 2.0);
  EXPECT_EQ(svc->get_execution("old1").metrics["KGE"], 0.5);

  // A new run: its snapshot goes to a file of its own, once; the first save
  // moves the old inline snapshots to theirs.
  auto fresh = record("new", parse_rfc3339("2024-02-01T00:00:00Z").value(), execution::ExecutionStatus::Completed);
  fresh.metrics = json::parse(R"({"KGE":0.75})");
  fresh.parameters = {{"X", "X", std::nullopt, 3.0}, {"Y::A", "Y", "A", 4.0}, {"Z::B C", "Z", "B C", -1e-7}};
  svc->save_execution_record(fresh);
  const fs::path snapshots = runs_file().parent_path() / "run-parameters";
  for (const char* id : {"new", "old2", "old1"}) EXPECT_TRUE(fs::exists(snapshots / (std::string(id) + ".json"))) << id;
  Json stored = json::parse(read_text(runs_file()));
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& e : stored) EXPECT_FALSE(e.contains("parameters")) << e["execution_id"];
  EXPECT_EQ(stored[1]["metrics"]["KGE"], 0.6);
  const auto stamp = files::file_stamp(snapshots / "new.json");
  svc->save_execution_record(fresh);
  EXPECT_EQ(files::file_stamp(snapshots / "new.json"), stamp);

  // History: the round trip of the new snapshot, the old ones inline.
  auto history = svc->run_history(project_id, 10);
  ASSERT_EQ(history.size(), 3u);
  ASSERT_EQ(history[0].parameters.size(), 3u);
  EXPECT_EQ(history[0].parameters[2].key, "Z::B C");
  EXPECT_EQ(history[0].parameters[2].class_name, "B C");
  EXPECT_EQ(history[0].parameters[2].value, -1e-7);
  EXPECT_FALSE(history[0].parameters[0].class_name.has_value());
  // Against old2: X 2.5 -> 3, Y::A unchanged, Z new; KGE 0.75 - 0.6.
  ASSERT_EQ(history[0].changed.size(), 2u);
  EXPECT_EQ(history[0].changed[0].from_value, 2.5);
  EXPECT_FALSE(history[0].changed[1].from_value.has_value());
  EXPECT_NEAR(*history[0].delta_kge, 0.15, 1e-12);
  ASSERT_EQ(history[1].parameters.size(), 2u);
  EXPECT_EQ(history[1].parameters[1].class_name, "A");
  ASSERT_EQ(history[1].changed.size(), 2u);  // X 2 -> 2.5, Y::A new
  EXPECT_EQ(history[2].parameters[0].value, 2.0);
}

TEST_F(StoreFixture, ARunningRecordStoresItsSnapshotAndARunLeavingTheListTakesItsFiles) {
  // The snapshot is written with the running record, while Raven works.
  auto running = record("live", parse_rfc3339("2024-06-01T00:00:00Z").value(), execution::ExecutionStatus::Running);
  running.parameters = {{"X", "X", std::nullopt, 1.5}};
  svc->save_execution_record(running);
  const fs::path dir = runs_file().parent_path();
  ASSERT_TRUE(fs::exists(dir / "run-parameters" / "live.json"));
  EXPECT_EQ(json::parse(read_text(dir / "run-parameters" / "live.json"))[0]["value"], 1.5);

  // A full list: the oldest run leaves it when one more is saved, and its
  // snapshot and log go with it; the others keep theirs.
  std::string list = "[";
  for (std::size_t i = 0; i < execution::k_max_stored_runs; ++i) {
    if (i > 0) list += ",";
    // r0 is the oldest: each run is a second after the one before.
    list += R"({"execution_id":"r)" + std::to_string(i) + R"(","project_id":")" + project_id +
            R"(","status":"completed","created_at":")" +
            format_rfc3339(parse_rfc3339("2023-01-01T00:00:00Z").value() + std::chrono::seconds(i)) +
            R"(","progress":1})";
  }
  write_text(runs_file(), list + "]");
  for (const char* id : {"r0", "r1"}) {
    write_text(dir / "run-parameters" / (std::string(id) + ".json"), "[]");
    write_text(dir / "run-logs" / (std::string(id) + ".log"), "log");
  }
  svc->save_execution_record(
      record("next", parse_rfc3339("2024-07-01T00:00:00Z").value(), execution::ExecutionStatus::Completed));
  Json stored = json::parse(read_text(runs_file()));
  ASSERT_EQ(stored.size(), execution::k_max_stored_runs);
  EXPECT_EQ(stored.back()["execution_id"], "r1");
  EXPECT_FALSE(fs::exists(dir / "run-parameters" / "r0.json"));
  EXPECT_FALSE(fs::exists(dir / "run-logs" / "r0.log"));
  EXPECT_TRUE(fs::exists(dir / "run-parameters" / "r1.json"));
  EXPECT_TRUE(fs::exists(dir / "run-logs" / "r1.log"));
}

TEST_F(StoreFixture, ARunIsFoundByIdInItsOwnProjectsList) {
  fs::create_directories(dir / "model2");
  write_text(dir / "model2" / "m.rvi", ":StartDate 2000-01-01 00:00:00\n");
  const std::string other = project_store::open_folder_as_project(*store, (dir / "model2").string()).id;
  Timestamp t0 = parse_rfc3339("2024-05-01T10:15:30Z").value();
  svc->save_execution_record(record("a", t0, execution::ExecutionStatus::Completed));
  auto b = record("b", t0, execution::ExecutionStatus::Failed);
  b.project_id = other;
  svc->save_execution_record(b);
  EXPECT_EQ(svc->get_execution("a").project_id, project_id);
  EXPECT_EQ(svc->get_execution("b").status, execution::ExecutionStatus::Failed);
  EXPECT_THROW(svc->get_execution("missing"), ApiError);
  // A list changed by another hand is indexed again (its stamp changed).
  const fs::path other_runs = project_store::project_data_dir(*store, other) / "runs.json";
  write_text(other_runs, R"([{"execution_id":"c","project_id":")" + other +
                             R"(","status":"completed","created_at":"2024-01-01T00:00:00Z","progress":1}])");
  EXPECT_EQ(svc->get_execution("c").project_id, other);
  EXPECT_THROW(svc->get_execution("b"), ApiError);
  EXPECT_EQ(svc->get_execution("a").project_id, project_id);
  // A fresh service (a new session) builds its index from the stored lists.
  auto later = execution::new_execution_service(store);
  EXPECT_EQ(later->get_execution("c").project_id, other);
}

TEST_F(StoreFixture, SaveIsOneAtomicWriteAndAFailedSaveIsAWarning) {
  auto logger = log::get("quillmoor_lib::services::execution");
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  logger->sinks().push_back(sink);
  const auto level = logger->level();
  logger->set_level(spdlog::level::warn);
  struct Restore {
    std::shared_ptr<spdlog::logger> logger;
    spdlog::level::level_enum level;
    ~Restore() {
      logger->sinks().pop_back();
      logger->set_level(level);
    }
  } restore{logger, level};

  // A leftover of another writer beside runs.json takes no part in a save.
  const fs::path dir = runs_file().parent_path();
  fs::create_directories(dir / "runs.json.tmp");
  Timestamp t0 = parse_rfc3339("2024-05-01T10:15:30Z").value();
  svc->save_execution_record(record("a", t0, execution::ExecutionStatus::Completed));
  ASSERT_EQ(svc->load_execution_records(project_id).size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir / "runs.json.tmp"));
  EXPECT_TRUE(sink->last_formatted().empty());

  // A save that cannot be written is reported as a warning naming the run.
  fs::remove(runs_file());
  fs::create_directories(runs_file());
  svc->save_execution_record(record("b", t0, execution::ExecutionStatus::Completed));
  auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[warning]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("run record of b not saved"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::is_directory(runs_file()));
}

// The writes of a run's list: the queued record (synced after the save) and
// the final one (durable when the save returns) are both whole runs.json
// files in place when the save returns, keep the list's permissions and
// leave no temporary beside it, also when the write fails.
TEST_F(StoreFixture, EveryKindOfSaveLeavesTheWholeListInPlaceAndNoTemporary) {
  using execution::ExecutionStatus;
  using Sync = execution::RunStore::Sync;
  execution::RunStore runs(store);
  const fs::path dir = runs_file().parent_path();
  const Timestamp t0 = parse_rfc3339("2024-05-01T10:15:30Z").value();
  auto temporaries = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (files::temporary_writer(e.path().filename().string())) ++n;
    return n;
  };
  struct Step {
    const char* run;
    ExecutionStatus status;
    Sync sync;
  };
  const std::vector<Step> steps = {{"a", ExecutionStatus::Queued, Sync::AfterSave},
                                   {"a", ExecutionStatus::Running, Sync::WithSave},
                                   {"a", ExecutionStatus::Completed, Sync::WithSave},
                                   {"b", ExecutionStatus::Queued, Sync::AfterSave},
                                   {"b", ExecutionStatus::Failed, Sync::WithSave}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    EXPECT_EQ(runs.save(dir, record(step.run, t0 + std::chrono::seconds(step.run[0]), step.status), step.sync),
              std::nullopt);
    if (i == 0) fs::permissions(runs_file(), fs::perms::owner_read | fs::perms::owner_write);
    // What another reader finds on the disk at once: the list as saved.
    const Json list = json::parse(read_text(runs_file()));
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.front()["execution_id"], step.run);
    EXPECT_EQ(list.front()["status"], execution::execution_status_name(step.status));
    EXPECT_EQ(list.size(), step.run[0] == 'a' ? 1u : 2u);
    EXPECT_EQ(fs::status(runs_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(temporaries(), 0u);
  }
  // A final save that cannot replace the list answers why, and leaves the
  // list and no temporary behind.
  fs::remove(runs_file());
  fs::create_directories(runs_file() / "in-the-way");
  EXPECT_NE(runs.save(dir, record("c", t0 + std::chrono::hours(1), ExecutionStatus::Completed)), std::nullopt);
  EXPECT_EQ(temporaries(), 0u);
  fs::remove_all(runs_file());
}

TEST_F(StoreFixture, ReadingTheLogsOfAStoredRunCreatesNoFolder) {
  Timestamp t0 = parse_rfc3339("2024-05-01T10:15:30Z").value();
  svc->save_execution_record(record("stored", t0, execution::ExecutionStatus::Failed));
  const fs::path logs = runs_file().parent_path() / "run-logs";
  ASSERT_FALSE(fs::exists(logs));
  EXPECT_TRUE(svc->execution_logs("stored").lines.empty());
  EXPECT_FALSE(fs::exists(logs));
}

TEST_F(StoreFixture, LiveRunLinesProgressLogsAndQueue) {
  auto t0 = now();
  auto running = record("r1", t0, execution::ExecutionStatus::Running);
  running.progress = 0.05;
  auto q1 = record("q1", t0 + std::chrono::seconds(1), execution::ExecutionStatus::Queued);
  auto q2 = record("q2", t0 + std::chrono::seconds(2), execution::ExecutionStatus::Queued);
  for (auto* r : {&running, &q1, &q2}) svc->add_live_run(*r, CancelHandle::create());
  EXPECT_EQ(svc->queue_info(q1).position, 1u);
  EXPECT_EQ(svc->queue_info(q2).position, 2u);
  EXPECT_EQ(svc->queue_info(q2).queue_size, 2u);
  EXPECT_EQ(svc->queue_info(q2).running_count, 1u);
  EXPECT_TRUE(svc->project_has_active_run(project_id));
  EXPECT_FALSE(svc->project_has_active_run(ascii_case_flip(project_id)));

  for (int i = 0; i < 90; ++i) svc->record_output_line("r1", "line " + std::to_string(i));
  EXPECT_NEAR(svc->get_execution("r1").progress, 0.9, 1e-9);
  svc->record_output_line("r1", "Exiting Gracefully: SUCCESSFUL simulation");
  svc->record_output_line("r1", "after");
  EXPECT_DOUBLE_EQ(svc->get_execution("r1").progress, 0.95);
  for (int i = 0; i < 4000; ++i) svc->record_output_line("r1", "warning and error " + std::to_string(i));
  Json logs = execution::run_log_json(svc->execution_logs("r1"));
  ASSERT_EQ(logs.size(), 4000u);
  EXPECT_EQ(logs[0]["message"], "warning and error 0");
  EXPECT_EQ(logs[0]["level"], "error");
  EXPECT_EQ(logs[0]["id"], "r1-0");

  // Cancel of a queued run: flag set, message changed, status unchanged.
  Json v = execution::execution_view_json(svc->cancel_execution("q1"));
  EXPECT_EQ(v["status"], "queued");
  EXPECT_EQ(v["message"], "Cancelling\u2026");
  EXPECT_TRUE(svc->live_run("q1")->cancel_handle->is_cancelled());
  EXPECT_THROW(svc->get_execution("nope"), ApiError);

  // After its end the run is read from the store, its lines from the log.
  svc->mark_run_completed("r1", {}, json::parse(R"({"NSE":0.5,"KGE":0.7})"));
  svc->write_run_log("r1");
  svc->remove_live_run("r1");
  auto stored = svc->get_execution("r1");
  EXPECT_EQ(stored.status, execution::ExecutionStatus::Completed);
  Json view = execution::execution_view_json(svc->view_of(stored));
  EXPECT_EQ(view["kge"], 0.7);
  EXPECT_EQ(view["nse"], 0.5);
  EXPECT_TRUE(view["queue_position"].is_null());
  EXPECT_EQ(svc->execution_logs("r1").lines.size(), 4000u);
}

// The queue's counts that every view shows follow each live run's status
// changes, its removal and its replacement; the expected counts are counted
// by hand from the steps.
TEST_F(StoreFixture, QueueCountsFollowEveryStatusChange) {
  auto t0 = now();
  using S = execution::ExecutionStatus;
  svc->add_live_run(record("a", t0, S::Queued), CancelHandle::create());
  svc->add_live_run(record("b", t0 + std::chrono::seconds(1), S::Queued), CancelHandle::create());
  svc->add_live_run(record("c", t0 + std::chrono::seconds(2), S::Running), CancelHandle::create());
  const execution::ExecutionRecord watcher = record("w", t0, S::Completed);
  struct Step {
    const char* what;
    std::function<void()> change;
    std::uint64_t queued, running;
  };
  const std::vector<Step> steps = {
      {"entered", [] {}, 2, 1},
      {"a running", [&] { svc->mark_run_running("a", {}, "m", std::nullopt, "/out", "raven"); }, 1, 2},
      {"a running again", [&] { svc->mark_run_running("a", {}, "m", std::nullopt, "/out", "raven"); }, 1, 2},
      {"c completed", [&] { svc->mark_run_completed("c", {}, Json::object()); }, 1, 1},
      {"b cancelled while queued", [&] { svc->mark_run_cancelled("b", "Cancelled before it started"); }, 0, 1},
      {"d entered queued", [&] { svc->add_live_run(record("d", t0, S::Queued), CancelHandle::create()); }, 1, 1},
      {"d replaced by a running entry", [&] { svc->add_live_run(record("d", t0, S::Running), CancelHandle::create()); },
       0, 2},
      {"a failed", [&] { svc->fail_run("a", "boom"); }, 0, 1},
      {"d removed while running", [&] { svc->remove_live_run("d"); }, 0, 0},
      {"d's change after its removal", [&] { svc->mark_run_failed("d", "late", {}); }, 0, 0},
      {"the finished ones removed",
       [&] {
         for (const char* id : {"a", "b", "c"}) svc->remove_live_run(id);
       },
       0, 0},
  };
  for (const auto& step : steps) {
    step.change();
    const auto q = svc->queue_info(watcher);
    EXPECT_EQ(q.queue_size, step.queued) << step.what;
    EXPECT_EQ(q.running_count, step.running) << step.what;
    EXPECT_FALSE(q.position.has_value()) << step.what;
    // A queued record counts the others in its own pass: the same counts.
    auto queued = watcher;
    queued.status = S::Queued;
    queued.created_at = t0 + std::chrono::hours(1);
    const auto p = svc->queue_info(queued);
    EXPECT_EQ(p.queue_size, step.queued) << step.what;
    EXPECT_EQ(p.running_count, step.running) << step.what;
  }
  EXPECT_EQ(svc->live_count(), 0u);
}

TEST(RunHistory, ChangesAgainstTheOlderRun) {
  execution::ExecutionRecord older, newer;
  older.execution_id = "o";
  newer.execution_id = "n";
  older.parameters = {{"X", "X", std::nullopt, 1.0}, {"Y::A", "Y", "A", 2.0}};
  newer.parameters = {
      {"X", "X", std::nullopt, 1.0 + 1e-13}, {"Y::A", "Y", "A", 2.0 + 1e-11}, {"Z", "Z", std::nullopt, 3}};
  newer.metrics = json::parse(R"({"KGE":0.8})");
  older.metrics = json::parse(R"({"KGE":0.5})");
  Json e = execution::run_history_entry_json(execution::run_history_entry(newer, &older));
  ASSERT_EQ(e["changed"].size(), 2u);
  EXPECT_EQ(e["changed"][0]["key"], "Y::A");
  EXPECT_TRUE(e["changed"][1]["from_value"].is_null());
  EXPECT_NEAR(e["delta_kge"].get<double>(), 0.3, 1e-12);
  // The KGE of each observed series as the run stored it (none stored: none listed).
  EXPECT_EQ(e["pair_kge"], Json::array());
  newer.pair_kge = {{"obs-sim-0", "1", 0.8}, {"obs-sim-1", "20", std::nullopt}};
  const Json stored = execution::execution_record_to_json(newer);
  e = execution::run_history_entry_json(
      execution::run_history_entry(execution::execution_record_from_json(json::parse(json::dump(stored))), &older));
  EXPECT_EQ(e["pair_kge"], json::parse(R"([{"pair_id":"obs-sim-0","subbasin_id":"1","kge":0.8},
                                           {"pair_id":"obs-sim-1","subbasin_id":"20","kge":null}])"));
  Json oldest = execution::run_history_entry_json(execution::run_history_entry(older, nullptr));
  EXPECT_TRUE(oldest["delta_kge"].is_null());
  EXPECT_TRUE(oldest["changed"].empty());
}

TEST(MovePreviousOutput, MovesFilesAndReplacesOldPrevious) {
  TempDir d;
  fs::path out = d / "output";
  fs::create_directories(out / ".previous");
  fs::create_directories(out / "sub");
  write_text(out / ".previous" / "old.csv", "x");
  EXPECT_EQ(execution::move_previous_output(out), 0u);
  EXPECT_TRUE(fs::exists(out / ".previous" / "old.csv"));
  for (const char* n : {"a.csv", "b.txt", "Raven_errors.txt"}) write_text(out / n, n);
  EXPECT_EQ(execution::move_previous_output(out), 3u);
  EXPECT_FALSE(fs::exists(out / ".previous" / "old.csv"));
  EXPECT_TRUE(fs::exists(out / ".previous" / "Raven_errors.txt"));
  EXPECT_TRUE(fs::exists(out / "sub"));
  EXPECT_EQ(execution::move_previous_output(d / "missing"), 0u);
}

// ---------------------------------------------------------------------------
// Failure explanation

TEST(ExplainFailure, ExitStatusesErrorsFileAndHydrographs) {
  QM_NEEDS_SHARED();
  TempDir d;
  fs::path out = d.path();
  // No file, no hydrograph.
  EXPECT_EQ(explain_raven_failure(0, out).error, k_no_hydrograph_error);
  EXPECT_EQ(explain_raven_failure(1, out).error, "Raven exited with code 1");
  EXPECT_EQ(explain_raven_failure(static_cast<std::int32_t>(0xC0000374u), out).error,
            "Raven exited with code -1073740940");
  RavenExit segv{0, SIGSEGV};
  EXPECT_EQ(explain_raven_failure(segv, out).error, "Raven crashed (signal 11, segmentation fault).");

  // Raven's own error file (F02 of the real failures).
  fs::copy_file(test::fixtures_dir() / "raven/failures/F02_rvi_bad_enum/Raven_errors.txt", out / "Raven_errors.txt");
  auto o = explain_raven_failure(0, out);
  EXPECT_EQ(o.error, "Raven reported a simulation error: ERROR    : ParseMainInputFile: Unrecognized routing method");
  EXPECT_FALSE(o.success);
  auto dll = explain_raven_failure(static_cast<std::int32_t>(0xC0000135u), out);
  EXPECT_EQ(dll.error,
            "Windows could not find a library Raven needs. Reinstall Raven or the Microsoft Visual C++ runtime. (exit "
            "code 0xC0000135)");
  write_text(out / "Raven_errors.txt", "   error: lower case first\n");
  EXPECT_EQ(explain_raven_failure(0, out).error, "Raven reported a simulation error: error: lower case first");

  // Completed without a CSV hydrograph (.tb0 output only): success with a warning.
  fs::copy_file(test::fixtures_dir() / "raven/failures/F04_rvi_missing_end_block/Raven_errors.txt",
                out / "Raven_errors.txt", fs::copy_options::overwrite_existing);
  auto done = explain_raven_failure(0, out);
  EXPECT_TRUE(done.success);
  EXPECT_NE(std::find(done.warnings.begin(), done.warnings.end(), k_no_csv_hydrograph_warning), done.warnings.end());

  // An early exit: header-only file, the console's Error Statement explains it.
  fs::copy_file(test::fixtures_dir() / "raven/failures/F03_rvi_bad_date/Raven_errors.txt", out / "Raven_errors.txt",
                fs::copy_options::overwrite_existing);
  std::vector<std::string> lines = {
      "============== Early Gracefully Exit ==============",
      "Error Statement: DateStringToTimeStruct: Invalid time format used (month>12): 2000-13-45", "Error Code: 0"};
  auto early = explain_raven_failure(RavenExit{0, std::nullopt}, out, lines);
  EXPECT_EQ(early.error,
            "Raven stopped with an error: DateStringToTimeStruct: Invalid time format used (month>12): 2000-13-45");

  // With a hydrograph file and warnings only: success.
  fs::copy_file(test::fixtures_dir() / "raven/failures/F22_rvp_unknown_param/Raven_errors.txt",
                out / "Raven_errors.txt", fs::copy_options::overwrite_existing);
  write_text(out / "run1_Hydrographs.csv", "time,date,hour,precip [mm/day],X [m3/s]\n");
  auto ok = explain_raven_failure(0, out);
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.warnings.size(), 1u);
  EXPECT_EQ(failure_message_or_default(std::nullopt), "Raven run failed");
}

TEST(ExplainFailure, SuppressOutputAndTexts) {
  TempDir d;
  write_text(d / "m.rvi", "  :SuppressOutput # no files\n");
  EXPECT_TRUE(rvi_suppresses_output(d.path(), "m"));
  write_text(d / "m.rvi", ":suppressoutput\n");
  EXPECT_FALSE(rvi_suppresses_output(d.path(), "m"));
  EXPECT_FALSE(rvi_suppresses_output(d.path(), "missing"));
  EXPECT_EQ(time_limit_message(1800),
            "Stopped after 30 minutes: the run reached the time limit set in Settings \u2192 Simulation.");
  EXPECT_EQ(time_limit_message(60),
            "Stopped after 1 minute: the run reached the time limit set in Settings \u2192 Simulation.");
  EXPECT_EQ(time_limit_message(90),
            "Stopped after 1.5 minutes: the run reached the time limit set in Settings \u2192 Simulation.");
  EXPECT_EQ(time_limit_message(45),
            "Stopped after 45 seconds: the run reached the time limit set in Settings \u2192 Simulation.");
  EXPECT_EQ(time_limit_message(1),
            "Stopped after 1 second: the run reached the time limit set in Settings \u2192 Simulation.");
  EXPECT_EQ(output_folder_argument("/tmp/out"), "/tmp/out/");
  EXPECT_EQ(output_folder_argument("/tmp/out/"), "/tmp/out/");
  EXPECT_DOUBLE_EQ(results::objective_score("rmse", 2.5), -2.5);
  EXPECT_DOUBLE_EQ(results::objective_score("pbias", 7), -7);
  EXPECT_DOUBLE_EQ(results::objective_score("pbias", -7), -7);
  EXPECT_DOUBLE_EQ(results::objective_score("NSE", 0.8), 0.8);
  EXPECT_DOUBLE_EQ(results::objective_score("mae", 1), -1);
}

TEST(PrepareRunFolder, SkipsOutputFoldersAndCopiesLinkedFiles) {
  TempDir d;
  fs::path model = d / "model";
  for (const char* sub : {"output", "Backups", ".git", "data/output"}) fs::create_directories(model / sub);
  write_text(model / "m.rvi", "x");
  write_text(model / "data" / "obs.rvt", "y");
  write_text(model / "data" / "output" / "skip.csv", "z");
  write_text(model / "output" / "skip.csv", "z");
  write_text(d / "outside.rvt", "linked");
  fs::create_symlink(d / "outside.rvt", model / "link.rvt");
  fs::path run = d / "run";
  fs::create_directories(run / "stale");
  auto [m, o] = prepare_run_folder(model, run);
  EXPECT_TRUE(fs::is_directory(o));
  EXPECT_FALSE(fs::exists(run / "stale"));
  EXPECT_TRUE(fs::exists(m / "m.rvi"));
  EXPECT_TRUE(fs::exists(m / "data" / "obs.rvt"));
  EXPECT_FALSE(fs::exists(m / "data" / "output"));
  EXPECT_FALSE(fs::exists(m / "output"));
  EXPECT_FALSE(fs::exists(m / "Backups"));
  EXPECT_FALSE(fs::exists(m / ".git"));
  // A link is made again as a link and not followed: it names the original's target.
  EXPECT_EQ(fs::read_symlink(m / "link.rvt"), d / "outside.rvt");
}

// Links of the model folder stay links in the copy: a linked folder outside
// the model is not copied, a relative link inside keeps naming the copy's
// own file, and one into a folder no copy holds names the original's.
TEST(PrepareRunFolder, LinksStayLinksAndAreNotFollowed) {
  TempDir d;
  fs::path model = d / "model";
  write_text(model / "m.rvi", "x");
  write_text(model / "data" / "obs.rvt", "y");
  write_text(model / "output" / "old.csv", "z");
  write_text(d / "shared" / "grid.nc", std::string(4096, 'g'));
  fs::create_directory_symlink(d / "shared", model / "grids");            // absolute, outside
  fs::create_directory_symlink("../../shared", model / "data" / "more");  // relative, outside
  fs::create_symlink("data/obs.rvt", model / "obs.rvt");                  // relative, inside
  fs::create_symlink("output/old.csv", model / "last.csv");               // into a skipped folder
  fs::create_symlink("missing.rvt", model / "dangling.rvt");
  auto [m, o] = prepare_run_folder(model, d / "run");
  (void)o;
  const struct {
    fs::path link, text;
  } cases[] = {
      {m / "grids", d / "shared"},         {m / "data" / "more", d / "shared"},
      {m / "obs.rvt", "data/obs.rvt"},     {m / "last.csv", model / "output" / "old.csv"},
      {m / "dangling.rvt", "missing.rvt"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fs::is_symlink(c.link)) << c.link;
    EXPECT_EQ(fs::read_symlink(c.link), c.text) << c.link;
  }
  EXPECT_EQ(read_text(m / "obs.rvt"), "y");
  EXPECT_EQ(read_text(m / "grids" / "grid.nc").size(), 4096u);
  // Nothing of the linked folder was copied into the run folder.
  std::uintmax_t copied = 0;
  for (auto it = fs::recursive_directory_iterator(d / "run"); it != fs::recursive_directory_iterator(); ++it)
    if (fs::is_regular_file(it->symlink_status())) copied += it->file_size();
  EXPECT_EQ(copied, 2u);  // m.rvi and data/obs.rvt
}

// In the copy, relative file names that leave the model folder name the
// original's files; names inside the folder and absolute names stay.
TEST(PrepareRunFolder, OutsideReferencesOfTheCopyNameTheOriginalsFiles) {
  TempDir d;
  fs::path model = d / "models" / "m";
  fs::create_directories(model / "data");
  const std::string outside = (d / "models" / "data").string();
  struct Case {
    std::string file, line, expected;
  };
  const std::vector<Case> cases = {
      {"m.rvt", ":RedirectToFile ../data/forcing.rvt", ":RedirectToFile " + outside + "/forcing.rvt"},
      {"m.rvt", "  :redirecttofile\t../data/a.rvt # note", "  :redirecttofile\t" + outside + "/a.rvt # note"},
      {"m.rvt", ":RedirectToFile data/inside.rvt", ":RedirectToFile data/inside.rvt"},
      {"m.rvt", ":RedirectToFile data/../../data/b.rvt", ":RedirectToFile " + outside + "/b.rvt"},
      {"m.rvt", ":RedirectToFile /abs/c.rvt", ":RedirectToFile /abs/c.rvt"},
      {"grid.rvt", "  :FileNameNC ../data/grid.nc", "  :FileNameNC " + outside + "/grid.nc"},
      {"m.rvi", ":Interpolation INTERP_FROM_FILE ../data/weights.txt",
       ":Interpolation INTERP_FROM_FILE " + outside + "/weights.txt"},
      {"m.rvi", ":Interpolation INTERP_NEAREST_NEIGHBOR", ":Interpolation INTERP_NEAREST_NEIGHBOR"},
      {"notes.txt", ":RedirectToFile ../data/x.rvt", ":RedirectToFile ../data/x.rvt"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::path sub = model / ("case" + std::to_string(i));
    fs::create_directories(sub);
    write_text(sub / cases[i].file, "# head\r\n" + cases[i].line + "\r\n:End\r\n");
  }
  auto [copy, out] = prepare_run_folder(model, d / "run");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::path sub = "case" + std::to_string(i);
    EXPECT_EQ(read_text(copy / sub / cases[i].file), "# head\r\n" + cases[i].expected + "\r\n:End\r\n")
        << cases[i].line;
    EXPECT_EQ(read_text(model / sub / cases[i].file), "# head\r\n" + cases[i].line + "\r\n:End\r\n");
  }
}

// With inputs linked (a batch job's copy), a data file that a model file
// names and that the copy keeps as it is becomes a hard link of the
// original; every other file is the copy's own. A scenario edit replaces the
// linked file in the copy and leaves the project's file as it was; the
// comparison afterwards names exactly the files the copy changed.
TEST(PrepareRunFolder, LinksTheNamedInputsAndAnEditNeverReachesTheOriginal) {
  TempDir d;
  fs::path model = d / "models" / "m";
  write_text(model / "m.rvi", ":Interpolation INTERP_FROM_FILE data/weights.txt\n");
  write_text(model / "m.rvt",
             ":RedirectToFile data/forcing.rvt\r\n:RedirectToFile ./data/../data/obs.rvt\r\n"
             ":RedirectToFile ../shared/outside.rvt\r\n:FileNameNC grids/g.nc\r\n");
  write_text(model / "data" / "forcing.rvt", ":MultiData\n1 2 3\n:EndMultiData");     // no final newline
  write_text(model / "data" / "obs.rvt", ":RedirectToFile ../../shared/more.rvt\n");  // named, but rewritten
  write_text(model / "data" / "weights.txt", "0.5 0.5\n");
  write_text(model / "grids" / "g.nc", std::string(4096, 'n'));
  write_text(model / "notes.csv", "not named by any model file\n");
  write_text(d / "models" / "shared" / "outside.rvt", "outside\n");

  auto [copy, out] = prepare_run_folder(model, d / "run", RunCopyOptions{.link_inputs = true});
  (void)out;
  const struct {
    const char* file;
    bool linked;
  } cases[] = {
      {"data/forcing.rvt", true}, {"data/weights.txt", true},
      {"grids/g.nc", true},       {"data/obs.rvt", false},  // its "../" name now names the original's file
      {"m.rvt", false},                                     // the same
      {"m.rvi", false},                                     // named by nothing
      {"notes.csv", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_file(copy / c.file, model / c.file), c.linked) << c.file;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(copy / c.file))) << c.file;
  }
  EXPECT_EQ(read_text(copy / "data" / "forcing.rvt"), ":MultiData\n1 2 3\n:EndMultiData");
  EXPECT_EQ(read_text(copy / "data" / "obs.rvt"), ":RedirectToFile " + (d / "shared" / "more.rvt").string() + "\n");
  EXPECT_EQ(read_text(copy / "m.rvt"),
            ":RedirectToFile data/forcing.rvt\r\n:RedirectToFile ./data/../data/obs.rvt\r\n"
            ":RedirectToFile " +
                (d / "models" / "shared" / "outside.rvt").string() + "\r\n:FileNameNC grids/g.nc\r\n");

  // An edit of the copy replaces its file: the project's stays as it was.
  files::write_file_atomically(copy / "data" / "forcing.rvt", ":MultiData\n2 4 6\n:EndMultiData");
  EXPECT_EQ(read_text(model / "data" / "forcing.rvt"), ":MultiData\n1 2 3\n:EndMultiData");
  EXPECT_FALSE(same_file(copy / "data" / "forcing.rvt", model / "data" / "forcing.rvt"));
  // Same size, other bytes: still a change.
  write_text(copy / "notes.csv", "not named by any model fil!\n");
  std::set<std::string> changed;
  for (const auto& rel : scenarios::changed_model_files(model, copy)) changed.insert(rel.generic_string());
  // The copy's own rewrite of data/obs.rvt and m.rvt ("../" names made
  // absolute) reads the same files: no change of the scenario's.
  EXPECT_EQ(changed, (std::set<std::string>{"data/forcing.rvt", "notes.csv"}));

  // Without linking (calibration trials, which Ostrich may write in place) no file is shared.
  auto [own, own_out] = prepare_run_folder(model, d / "run2");
  (void)own_out;
  for (const auto& c : cases) EXPECT_FALSE(same_file(own / c.file, model / c.file)) << c.file;
  EXPECT_EQ(read_text(own / "grids" / "g.nc"), std::string(4096, 'n'));
}

// A large data file is scanned for its references a piece at a time: a
// reference line that straddles a piece's end (64 KiB), or is longer than a
// piece, is read whole. Its inside names are linked; a "../" name makes the
// copy rewrite the file, with every other byte kept.
TEST(PrepareRunFolder, ReferencesAcrossThePiecesOfALargeDataFileAreRead) {
  TempDir d;
  fs::path model = d / "models" / "m";
  constexpr std::size_t piece = 65536;
  auto padding_to = [](std::size_t at) { return "#" + std::string(at - 2, 'x') + "\n"; };  // `at` bytes
  const std::string straddling = padding_to(piece - 10) + ":RedirectToFile data/near.rvt\n1 2 3\n";
  const std::string long_line = ":FileNameNC grids/long.nc" + std::string(3 * piece, ' ') + "\n:End\n";
  const std::string leaving = padding_to(2 * piece - 5) + ":RedirectToFile ../shared/far.rvt\n4 5 6\n";
  write_text(model / "m.rvi", ":RunName m\n");
  write_text(model / "data" / "big.rvt", straddling);
  write_text(model / "data" / "long.rvt", long_line);
  write_text(model / "data" / "leaving.rvt", leaving);
  write_text(model / "data" / "near.rvt", "near\n");
  write_text(model / "grids" / "long.nc", "nc");

  auto [copy, out] = prepare_run_folder(model, d / "run", RunCopyOptions{.link_inputs = true});
  (void)out;
  EXPECT_TRUE(same_file(copy / "data" / "near.rvt", model / "data" / "near.rvt"));
  EXPECT_TRUE(same_file(copy / "grids" / "long.nc", model / "grids" / "long.nc"));
  EXPECT_EQ(read_text(copy / "data" / "big.rvt"), straddling);
  EXPECT_EQ(read_text(copy / "data" / "long.rvt"), long_line);
  EXPECT_EQ(read_text(copy / "data" / "leaving.rvt"), padding_to(2 * piece - 5) + ":RedirectToFile " +
                                                          (d / "models" / "shared" / "far.rvt").string() + "\n4 5 6\n");
}

// Raven opens its output files with truncation, so a main input file that
// lets it write outside its output folder (where a linked input could lie)
// makes a copy that links nothing; a plain run name or a mere mention in a
// comment keeps the links.
TEST(PrepareRunFolder, LinksNothingWhenRavenMayWriteBesideItsInputs) {
  const struct {
    const char* rvi;
    bool linked;
  } cases[] = {
      {":RunName run1\n", true},
      {"# :CallExternalScript echo\n:RunName  run1\r\n", true},
      {":RunName ../model/forcing\n", false},  // output/../model/forcing_Hydrographs.csv
      {":RunName ..\\model\\run\n", false},
      {"  :CreateRVPTemplate\n", false},  // writes m.rvp_temp.rvp beside the .rvp
      {":CallExternalScript ./touch.sh\n", false},
  };
  for (const auto& c : cases) {
    TempDir d;
    fs::path model = d / "m";
    write_text(model / "m.rvi", std::string(c.rvi) + ":Interpolation INTERP_FROM_FILE weights.txt\n");
    write_text(model / "weights.txt", "0.5 0.5\n");
    auto [copy, out] = prepare_run_folder(model, d / "run", RunCopyOptions{.link_inputs = true});
    (void)out;
    EXPECT_EQ(same_file(copy / "weights.txt", model / "weights.txt"), c.linked) << c.rvi;
    EXPECT_EQ(read_text(copy / "weights.txt"), "0.5 0.5\n") << c.rvi;
  }
}

// ---------------------------------------------------------------------------
// The runner with the stand-in

struct RunnerFixture : ::testing::Test {
  TempDir dir;
  fs::path model, out, log;
  void SetUp() override {
    QM_NEEDS_SHARED();
    model = dir / "model";
    out = dir / "out";
    log = dir / "invocations.jsonl";
    test::copy_fixture("raven/models/Irondequoit", model);
  }
  void control(Json c) {
    c["invocation_log"] = log.string();
    write_text(model / standin::kControlFile, json::dump(c));
  }
  struct Result {
    std::optional<RavenRunOutcome> outcome;
    std::optional<std::string> error;
    std::vector<std::string> lines;
  };
  Result run(std::optional<std::uint64_t> limit = std::nullopt, std::shared_ptr<CancelHandle> cancel = nullptr,
             std::function<void(const std::string&)> extra = {}, std::string exe = standin::program().string()) {
    Result r;
    if (!cancel) cancel = CancelHandle::create();
    try {
      r.outcome = run_co(run_raven_child(exe, model, "Irondequoit", out, cancel, limit, [&](const std::string& l) {
        r.lines.push_back(l);
        if (extra) extra(l);
      }));
    } catch (const ApiError& e) {
      r.error = e.text();
    }
    return r;
  }
  bool saw(const Result& r, std::string_view needle) {
    for (const auto& l : r.lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

TEST_F(RunnerFixture, CompletedRunIsScored) {
  control(Json::object());
  auto r = run();
  ASSERT_TRUE(r.outcome) << *r.error;
  EXPECT_TRUE(r.outcome->success) << r.outcome->error.value_or("");
  EXPECT_TRUE(saw(r, "Successful Simulation"));
  auto score = results::score_run_hydrographs(out, model, "Irondequoit");
  ASSERT_TRUE(score);
  EXPECT_TRUE(score->value("NSE"));
  EXPECT_TRUE(score->value("KGE"));
  EXPECT_GT(score->paired, 300u);
  auto inv = read_standin_invocations(log);
  ASSERT_EQ(inv.size(), 1u);
  // Arguments as Raven expects them: stem, -o, the folder with a trailing "/".
  EXPECT_EQ(inv[0]["args"][inv[0]["args"].size() - 1], out.string() + "/");
  EXPECT_EQ(fs::canonical(inv[0]["cwd"].get<std::string>()), fs::canonical(model));
}

TEST_F(RunnerFixture, ModelErrorEarlyExitAndSignalAreExplained) {
  control(json::parse(R"({"mode":"model_error","error_message":"Parse HRU File: Unrecognized Soil Profile Code"})"));
  auto r = run();
  ASSERT_TRUE(r.outcome);
  EXPECT_FALSE(r.outcome->success);
  EXPECT_TRUE(r.outcome->error->starts_with("Raven reported a simulation error: ERROR")) << *r.outcome->error;
  EXPECT_NE(r.outcome->error->find("Unrecognized Soil Profile Code"), std::string::npos);

  fs::remove_all(out);
  control(json::parse(R"({"mode":"early_exit","error_message":"Cannot find or read .rvi file"})"));
  r = run();
  ASSERT_TRUE(r.outcome);
  EXPECT_EQ(r.outcome->error, "Raven stopped with an error: Cannot find or read .rvi file");

  fs::remove_all(out);
  control(json::parse(R"({"mode":"signal"})"));
  r = run();
  ASSERT_TRUE(r.outcome);
  EXPECT_EQ(r.outcome->error, "Raven crashed (signal 11, segmentation fault).");
}

TEST_F(RunnerFixture, CancelStopsAHangingRavenAndItsGrandchild) {
  control(json::parse(R"({"mode":["hang","grandchild"]})"));
  auto cancel = CancelHandle::create();
  auto r = run(std::nullopt, cancel, [&](const std::string& l) {
    if (l.find("Generating Master Parameter List") != std::string::npos) cancel->cancel();
  });
  ASSERT_TRUE(r.outcome);
  EXPECT_TRUE(r.outcome->cancelled);
  EXPECT_EQ(r.outcome->error, "Cancelled");
  auto inv = read_standin_invocations(log);
  ASSERT_FALSE(inv.empty());
  EXPECT_FALSE(process_alive(inv[0]["pid"].get<int>()));
  if (inv[0].contains("grandchild_pid") && inv[0]["grandchild_pid"].is_number())
    EXPECT_FALSE(process_alive(inv[0]["grandchild_pid"].get<int>()));
}

TEST_F(RunnerFixture, TimeLimitStopsAHangingRaven) {
  control(json::parse(R"({"mode":"hang"})"));
  auto r = run(1);
  ASSERT_TRUE(r.outcome);
  EXPECT_FALSE(r.outcome->cancelled);
  EXPECT_FALSE(r.outcome->success);
  EXPECT_EQ(r.outcome->error, time_limit_message(1));
  auto inv = read_standin_invocations(log);
  ASSERT_FALSE(inv.empty());
  EXPECT_FALSE(process_alive(inv[0]["pid"].get<int>()));
}

TEST_F(RunnerFixture, GrandchildHoldingPipesDoesNotHoldTheRun) {
  control(json::parse(R"({"mode":"grandchild","hold_seconds":60})"));
  auto start = std::chrono::steady_clock::now();
  auto r = run();
  ASSERT_TRUE(r.outcome);
  EXPECT_TRUE(r.outcome->success) << r.outcome->error.value_or("");
  EXPECT_TRUE(saw(r, "Successful Simulation"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  auto inv = read_standin_invocations(log);
  ASSERT_FALSE(inv.empty());
  if (inv[0].contains("grandchild_pid") && inv[0]["grandchild_pid"].is_number())
    EXPECT_FALSE(process_alive(inv[0]["grandchild_pid"].get<int>()));
}

TEST_F(RunnerFixture, NonUtf8AndManyLinesArriveWhole) {
  control(json::parse(R"({"mode":["non_utf8","many_lines"],"lines":5000})"));
  auto r = run();
  ASSERT_TRUE(r.outcome);
  EXPECT_TRUE(r.outcome->success) << r.outcome->error.value_or("");
  EXPECT_GE(r.lines.size(), 5000u);
  bool replacement = false;
  for (const auto& l : r.lines) {
    EXPECT_EQ(http_valid(l), true);
    if (l.find("\xEF\xBF\xBD") != std::string::npos) replacement = true;
  }
  EXPECT_TRUE(replacement);
  // Reading went on after the bad bytes, to Raven's last line.
  EXPECT_TRUE(saw(r, "Successful Simulation"));
}

TEST_F(RunnerFixture, MissingExecutableFailsToStart) {
  auto r = run(std::nullopt, nullptr, {}, (dir / "no-such-raven").string());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Failed to start Raven (" + (dir / "no-such-raven").string() + "): No such file or directory");
}

// ---------------------------------------------------------------------------
// The disk work of a run around Raven

// Counts, by name, the entries of one folder opened and renamed into it
// while it lives (inotify; closes are watched too, so that two opens in a
// row are never merged into one event).
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE | IN_MOVED_TO) < 0)
      ADD_FAILURE() << "cannot watch " << folder;
  }
  ~FolderWatch() { ::close(fd_); }
  // How many events of `mask` named `name` arrived so far.
  std::size_t count(const std::string& name, std::uint32_t mask) {
    drain();
    std::size_t n = 0;
    for (const auto& [event_name, event_mask] : seen_)
      if (event_name == name && (event_mask & mask)) ++n;
    return n;
  }
  // The opens and renames seen, in order (for failure messages).
  std::string trail() {
    drain();
    std::string out;
    for (const auto& [name, mask] : seen_)
      if (mask & (IN_OPEN | IN_MOVED_TO)) out += std::string(mask & IN_OPEN ? " open " : " rename ") + name;
    return out;
  }

 private:
  void drain() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
      ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len <= 0) return;
      for (char* p = buf; p < buf + len;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        seen_.emplace_back(e->len ? std::string(e->name) : std::string(), e->mask);
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
  int fd_;
  std::vector<std::pair<std::string, std::uint32_t>> seen_;
};

TEST_F(RunnerFixture, ARunReadsTheProjectOnceAndStoresItsRecordBeforeWhileAndAfterRaven) {
  control(Json::object());
  rt::start();
  auto store = project_store::open_project_store(dir / "data");
  const std::string project_id = project_store::open_folder_as_project(*store, model.string()).id;
  auto svc = execution::new_execution_service(store);
  svc->linger = std::chrono::milliseconds(0);
  SettingsStore settings(dir / "settings.json", {{"raven", {{"executable_path", standin::program().string()}}}});
  FolderWatch watch(store->registry() / project_id);
  execution::RunRequest request;
  request.project_id = project_id;
  execution::ExecutionView started = svc->start_run(request, settings);
  ASSERT_TRUE(svc->jobs.wait_idle(std::chrono::seconds(60)));
  ASSERT_EQ(read_standin_invocations(log).size(), 1u);
  // Queued (before Raven); running with Raven's process (while it runs: a
  // later session needs it to end a Raven left behind); final (after).
  EXPECT_EQ(watch.count("runs.json", IN_MOVED_TO), 3u) << watch.trail();
  // The run's own read; the pair overrides' fallback (no overrides file);
  // the project's status after the run (read and changed under its lock).
  EXPECT_LE(watch.count("metadata.json", IN_OPEN), 3u) << watch.trail();
  EXPECT_EQ(svc->get_execution(started.record.execution_id).status, execution::ExecutionStatus::Completed);
}

// The run history's text is written directly; it must be the text of its
// JSON form, whatever the values hold (missing scores, infinite and
// not-a-number values, integral values, names that need escapes).
TEST(RunHistoryText, IsTheTextOfItsJson) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  execution::RunHistoryEntry full;
  full.execution_id = "run-1";
  full.completed_at = parse_rfc3339("2024-05-06T07:08:09Z");
  full.kge = 0.75;
  full.delta_kge = -0.125;
  full.parameters = {
      {"K::SOIL", "K", "SOIL", 2.0}, {"\"quoted\"\\", "naïve\n", std::nullopt, nan}, {"E", "E", "", 1e-300}};
  full.changed = {{"K::SOIL", "K", "SOIL", 1.5, 2.0}, {"N", "N", std::nullopt, std::nullopt, inf}};
  full.pair_kge = {{"obs-sim-0", "12", 0.5}, {"obs-sim-1", "\"7\"", std::nullopt}, {"obs-sim-2", "3", nan}};
  execution::RunHistoryEntry bare;
  bare.execution_id = "run-2";
  execution::RunHistoryEntry odd = full;
  odd.kge = nan;
  odd.delta_kge = inf;
  const std::vector<std::vector<execution::RunHistoryEntry>> cases = {{}, {bare}, {full, bare}, {odd, full}};
  for (const auto& entries : cases)
    EXPECT_EQ(execution::run_history_json_text(entries), json::dump(execution::run_history_json(entries)));
}

// A run's status view and its console events are written directly; each must
// be the text of its JSON form, whatever the record holds (times with and
// without parts of a second, a progress that is not a number, names that need
// escapes, warnings, scores with and without KGE and NSE, a place in the queue).
TEST(RunViewText, IsTheTextOfItsJson) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  execution::ExecutionRecord queued;
  queued.execution_id = "run-1";
  queued.project_id = "project-1";
  queued.status = execution::ExecutionStatus::Queued;
  queued.created_at = *parse_rfc3339("2024-05-06T07:08:09Z");
  queued.progress = 0.0;
  execution::ExecutionRecord running = queued;
  running.status = execution::ExecutionStatus::Running;
  running.started_at = *parse_rfc3339("2024-05-06T07:08:09.123456Z");
  running.progress = 0.05 + 0.01 * 7;  // as a run's lines add it up
  running.message = "Running Raven (\"Iron\\dequoit\")\n";
  running.phase = "running";
  execution::ExecutionRecord done = running;
  done.status = execution::ExecutionStatus::Completed;
  done.completed_at = *parse_rfc3339("2024-05-06T07:09:00.5Z");
  done.progress = 1.0;
  done.metrics = Json{{"NSE", 0.25}, {"KGE", -0.5}, {"PBIAS", 1e-300}};
  done.diagnostics_warnings = std::vector<std::string>{"naïve \x01 warning", ""};
  done.parameters = {{"K::SOIL", "K", "SOIL", 2.0}};
  done.pair_kge = {{"obs-sim-0", "12", 0.5}};
  execution::ExecutionRecord odd = done;
  odd.status = execution::ExecutionStatus::Failed;
  odd.progress = nan;
  odd.metrics = Json{{"RMSE", 3.0}};
  odd.error = "Raven stopped";
  odd.diagnostics_warnings = std::vector<std::string>{};
  execution::ExecutionRecord no_metrics = running;
  no_metrics.metrics = nullptr;
  const std::vector<execution::QueueInfo> queues = {{std::nullopt, 0, 0}, {3, 4, 2}};
  for (const auto& record : {queued, running, done, odd, no_metrics}) {
    for (const auto& queue : queues) {
      const execution::ExecutionView view{record, queue};
      EXPECT_EQ(execution::execution_view_text(view), json::dump(execution::execution_view_json(view)));
      const std::string line = "Simulation \"day\" 12\t\u00e9";
      Json event = Json::object();
      event["type"] = "log";
      event["line"] = line;
      event["execution"] = execution::execution_view_json(view);
      EXPECT_EQ(execution::log_event_text(line, execution::view_record_text(record), execution::view_queue_text(queue)),
                json::dump(event));
    }
  }
}

}  // namespace
}  // namespace qm
