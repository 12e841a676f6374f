// The Ostrich engine loop against the Ostrich stand-in: the budget, early
// ends, bad params.txt, stops, and the application's end seen by the trial
// script. Points are scored by a small function, not by Raven.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "error.hpp"
#include "ostrich_standin.hpp"
#include "platform/process.hpp"
#include "services/calibration/ostrich_engine.hpp"
#include "services/ostrich.hpp"
#include "test_support.hpp"
#include "util/runtime.hpp"

namespace qm {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace standin = test::ostrich_standin;
using calibration::OstrichRun;
using calibration::TrialAnswer;
using test::EnvGuard;

calibration::Dimension dim(std::string name, double lower, double upper, std::optional<std::string> transform) {
  calibration::Dimension d;
  d.name = std::move(name);
  d.lower = lower;
  d.upper = upper;
  d.transform = std::move(transform);
  return d;
}

// Larger is better, best at X1 = 2, X2 = 1.
double score(const std::vector<double>& p) {
  // X1 is compared in log10, in line with the "log" transform the searches give it, so p[0] must
  // be above zero. The result is never positive and is 0 at the best point. For the default start
  // {1.0, 0.3}: a is about -0.301 and b is -0.7, which gives about -0.58.
  const double a = std::log10(p[0]) - std::log10(2.0), b = p[1] - 1.0;
  return -(a * a + b * b);
}

// One search: the stand-in's environment, the run, what the engine did.
class Search {
 public:
  explicit Search(const fs::path& root) {
    // Deeper than Ostrich's 320-byte command buffer: only a relative model
    // command keeps it from crashing.
    work_ = root / std::string(150, 'w') / std::string(150, 'x') / "run" / "ostrich";
    log_ = root / "standin-log.jsonl";
    env_.set(standin::kLogEnv, log_.string());
    for (const char* v : {standin::kModeEnv, standin::kAfterEnv, standin::kErrorEnv, standin::kParamsEnv})
      env_.set(v, std::nullopt);
    run.work_folder = work_;
    run.algorithm = "OSTRICH-DDS";
    // X1 can be searched in log space because its lower bound is above zero. X2 spans zero, so it
    // has no transform.
    run.dimensions = {dim("X1", 0.1, 10, "log"), dim("X2", -5, 5, std::nullopt)};
    run.starting_point = {1.0, 0.3};
    run.max_iterations = 5;
    run.algorithm_settings = Json::parse(R"({"r":0.2})");
    run.ostrich_executable = standin::program().string();
    run.cancel = CancelHandle::create();
    // Called from the engine's side while the test thread may read, hence the lock. It captures
    // this, so the Search must outlive the run.
    run.set_setting = [this](const std::string& key, Json value) {
      std::lock_guard lock(mu_);
      settings_.emplace_back(key, std::move(value));
    };
    answer = [](const std::vector<double>& p) { return TrialAnswer::scored(score(p)); };
  }

  // What the count means depends on the mode: in the cases below, "stop" after 3 leads to four
  // requests, as the best set is asked for again, while "early_exit" after 3 leads to three.
  void mode(const std::string& m, int after) {
    env_.set(standin::kModeEnv, m);
    env_.set(standin::kAfterEnv, std::to_string(after));
  }
  void set_env(const char* name, const std::string& value) { env_.set(name, value); }

  // Starts the search; the future gives its error text, empty on success.
  std::future<std::string> start() {
    rt::start();
    calibration::EvaluatePoint evaluate = [this](const std::vector<double>& p) -> asio::awaitable<TrialAnswer> {
      {
        // The lock ends with this block, before answer() runs. The point is recorded first, so a
        // trial that throws or is cancelled is still counted in points().
        std::lock_guard lock(mu_);
        points_.push_back(p);
      }
      co_return answer(p);
    };
    // The lambda captures nothing on purpose. A coroutine keeps its parameters in its own frame,
    // but captures live in the lambda object, which is gone once start() returns while the search
    // still runs.
    auto body = [](calibration::OstrichRun r, calibration::EvaluatePoint e) -> asio::awaitable<std::string> {
      try {
        co_await calibration::run_ostrich_search(std::move(r), std::move(e));
      } catch (const ApiError& err) {
        // Folds status and text into one string, such as "[400] ...", so a test can compare both
        // at once. An exception of another type is rethrown by the future's get().
        co_return "[" + std::to_string(err.status()) + "] " + err.text();
      }
      co_return std::string();
    };
    // The run is passed by copy, so later changes to its plain fields don't reach the search. The
    // cancel handle still does: a test can cancel through s.run.cancel after the start.
    return asio::co_spawn(rt::io(), body(run, evaluate), asio::use_future);
  }
  std::string run_to_end() { return start().get(); }

  std::vector<std::vector<double>> points() {
    std::lock_guard lock(mu_);
    return points_;
  }
  std::vector<std::pair<std::string, Json>> settings() {
    std::lock_guard lock(mu_);
    return settings_;
  }
  std::vector<Json> events(const std::string& kind) const {
    std::vector<Json> out;
    if (!fs::exists(log_)) return out;
    for (auto& e : test::read_standin_invocations(log_))
      if (e["event"] == kind) out.push_back(e);
    return out;
  }
  int standin_pid() const {
    auto starts = events("start");
    // 0 stands for "no start was logged", so callers check for a pid above 0 before they ask
    // whether the process is alive.
    return starts.empty() ? 0 : starts.front()["pid"].get<int>();
  }
  bool wait_for_event(const std::string& kind) const {
    // Polls the log 1000 times with 10 ms between, so it gives up after roughly 10 seconds.
    for (int i = 0; i < 1000; ++i) {
      if (!events(kind).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  const fs::path& work() const { return work_; }

  calibration::OstrichRun run;
  std::function<TrialAnswer(const std::vector<double>&)> answer;

 private:
  EnvGuard env_;
  fs::path work_, log_;
  // Guards points_ and settings_, which the engine's callbacks fill while the test thread may read
  // them.
  std::mutex mu_;
  std::vector<std::vector<double>> points_;
  std::vector<std::pair<std::string, Json>> settings_;
};

TEST(OstrichEngine, EndsByBudgetOrByOstrichAsTheStandInIsTold) {
  struct Case {
    std::string name;
    std::string algorithm;
    std::uint64_t budget;
    std::string mode;  // of the stand-in
    int after;
    std::string error;     // empty: a normal end
    // An exact count, except where the budget ends the search; there it is the least number of
    // requests.
    std::size_t requests;  // sets the stand-in asked for
    bool asks_again;       // its best set once more at its end
  };
  const std::string kept = ". Best parameters so far are kept.";
  // The PSO count is 4 + 4*1 = 8 sets for a swarm of 4 and one generation, plus the best set
  // again, so 9. That stays under the budget of 10, and the search ends by itself.
  const std::vector<Case> cases = {
      {"the budget stops DDS", "OSTRICH-DDS", 5, "", 0, "", 5, false},
      {"converged: the best set again is not run", "OSTRICH-DDS", 10, "stop", 3, "", 4, true},
      {"early end with errors", "OSTRICH-DDS", 10, "early_exit", 3,
       std::string("[400] Ostrich stopped after 3 run(s): ") + standin::kDefaultError + kept, 3, false},
      {"end before the first set", "OSTRICH-DDS", 10, "early_exit", 0,
       std::string("[400] Ostrich stopped before running the model: ") + standin::kDefaultError, 0, false},
      {"values that aren't numbers", "OSTRICH-DDS", 10, "bad_params", 1,
       "[500] Ostrich wrote values that aren't numbers: 1.5 abc 2", 2, false},
      {"PSO asks S + S*G sets and its best again", "OSTRICH-PSO", 10, "", 0, "", 9, true},
      {"the budget stops SCE-UA", "OSTRICH-SCE", 12, "", 0, "", 12, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Search s(dir.path());
    s.run.algorithm = c.algorithm;
    s.run.max_iterations = c.budget;
    if (c.algorithm == "OSTRICH-PSO") s.run.algorithm_settings = Json::parse(R"({"swarm_size":4,"generations":1})");
    if (!c.mode.empty()) s.mode(c.mode, c.after);
    EXPECT_EQ(s.run_to_end(), c.error) << c.name;
    const auto requests = s.events("request");
    // No error and no repeated best set leaves only the budget as the reason for the end.
    const bool budget_case = c.error.empty() && !c.asks_again;
    // A search may ask for a set twice (a corner of the bounds): the budget
    // counts runs, not requests.
    if (budget_case) {
      EXPECT_GE(requests.size(), c.requests) << c.name;
    } else {
      EXPECT_EQ(requests.size(), c.requests) << c.name;
    }
    // Each set is run once: one asked for again is answered from its cost.
    std::set<std::vector<double>> asked;
    // In "bad_params" the last request holds text that can't be read as numbers. It never becomes
    // a trial, so it is left out of the distinct sets.
    const std::size_t read = c.mode == "bad_params" ? requests.size() - 1 : requests.size();
    for (std::size_t i = 0; i < read; ++i) asked.insert(requests[i]["values"].get<std::vector<double>>());
    EXPECT_EQ(s.points().size(), asked.size()) << c.name;
    if (c.asks_again) {
      EXPECT_LT(s.points().size(), requests.size()) << c.name;
    }
    if (budget_case) {
      EXPECT_EQ(s.points().size(), c.budget) << c.name;
    }
    EXPECT_TRUE(s.standin_pid() > 0 && !test::process_alive(s.standin_pid())) << c.name;

    const auto settings = s.settings();
    // Both settings are expected in this order in every case, even when Ostrich ends before its
    // first set.
    ASSERT_EQ(settings.size(), 2u) << c.name;
    EXPECT_EQ(settings[0].first, "seed");
    EXPECT_LT(settings[0].second.get<std::uint64_t>(), 1000000000u);
    EXPECT_EQ(settings[1], (std::pair<std::string, Json>{"ostrich_version", standin::kVersion})) << c.name;
    // Every request got its cost but the one that used up the budget.
    const bool budget_used = s.points().size() == c.budget;
    // With a budget of 5 and five distinct requests, four are answered. In the bad_params case two
    // requests give one answer: the budget isn't used up, but the unreadable set gets no cost.
    EXPECT_EQ(s.events("answer").size(), requests.size() - (budget_used ? 1 : 0) - (read < requests.size())) << c.name;
  }
}

TEST(OstrichEngine, AnswersTheNegatedScoreAndAFailedSetsCost) {
  test::TempDir dir;
  Search s(dir.path());
  s.run.max_iterations = 4;
  std::vector<TrialAnswer> answers = {TrialAnswer::scored(0.75), TrialAnswer::no_score(), TrialAnswer::scored(-5),
                                      TrialAnswer::scored(1)};
  // The counter lives in the lambda and hands out one answer per run. The budget of 4 matches the
  // four answers, so the index stays in range.
  s.answer = [&answers, n = 0](const std::vector<double>&) mutable { return answers[n++]; };
  EXPECT_EQ(s.run_to_end(), "");
  // DDS asks for the starting values first, exactly.
  ASSERT_EQ(s.points().size(), 4u);
  EXPECT_EQ(s.points().front(), s.run.starting_point);
  std::vector<double> costs;
  for (const auto& a : s.events("answer")) costs.push_back(a["cost"].get<double>());
  // Ostrich minimises, so a score of 0.75 becomes -0.75 and -5 becomes 5. A set without a score
  // costs 1e10, which makes it far worse than the others.
  EXPECT_EQ(costs, (std::vector<double>{-0.75, 1e10, 5}));  // none for the fourth
  EXPECT_FALSE(fs::exists(s.work() / "trial.request"));
  EXPECT_TRUE(fs::exists(s.work() / "OstConsole.txt"));
}

TEST(OstrichEngine, SceUaStartsNearTheStartingValues) {
  test::TempDir dir;
  Search s(dir.path());
  s.run.algorithm = "OSTRICH-SCE";
  s.run.starting_point = {1.23456789, 0.3333333333};
  s.run.max_iterations = 2;
  EXPECT_EQ(s.run_to_end(), "");
  ASSERT_EQ(s.points().size(), 2u);
  const auto first = s.points().front();
  // Unlike DDS, the first set is only close to the starting values: not equal, but within 1e-6 for
  // each parameter.
  EXPECT_NE(first, s.run.starting_point);
  EXPECT_NEAR(first[0], 1.23456789, 1e-6);
  EXPECT_NEAR(first[1], 0.3333333333, 1e-6);
}

TEST(OstrichEngine, StopsOstrichWhenTheCalibrationIsStopped) {
  struct Case {
    std::string name;
    bool during_trial;  // else while Ostrich chooses a set
  };
  for (const Case& c : {Case{"while Ostrich chooses", false}, Case{"during a trial", true}}) {
    test::TempDir dir;
    Search s(dir.path());
    s.run.max_iterations = 50;
    if (c.during_trial) {
      auto cancel = s.run.cancel;
      // The first two trials are scored and the third cancels from inside the evaluation, so two
      // answers are logged, as many as in the "hang" case.
      s.answer = [cancel, n = 0](const std::vector<double>& p) mutable {
        if (++n < 3) return TrialAnswer::scored(score(p));
        cancel->cancel();
        return TrialAnswer::cancelled();
      };
    } else {
      s.mode("hang", 2);
    }
    auto done = s.start();
    if (!c.during_trial) {
      ASSERT_TRUE(s.wait_for_event("hang")) << c.name;
      s.run.cancel->cancel();
    }
    // A stop by the user counts as a normal end, so no error text is expected.
    EXPECT_EQ(done.get(), "") << c.name;
    EXPECT_EQ(s.events("answer").size(), 2u) << c.name;
    EXPECT_FALSE(test::process_alive(s.standin_pid())) << c.name;
  }
}

TEST(OstrichEngine, FailuresToStartOrToEvaluate) {
  test::TempDir dir;
  // A program that starts and exits with success but never asks for a set. Its exit code alone
  // doesn't show that anything is wrong.
  test::write_text(dir / "quits" / "Ostrich", "#!/bin/sh\nexit 0\n");
  fs::permissions(dir / "quits" / "Ostrich", fs::perms::owner_all);
  struct Case {
    std::string name;
    std::string executable;  // empty: the stand-in
    std::string params;      // the stand-in's params.txt, when set
    bool evaluate_throws;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no such program", (dir / "none" / "Ostrich").string(), "", false,
       "[500] Failed to start Ostrich (" + (dir / "none" / "Ostrich").string() + "): No such file or directory"},
      {"not Ostrich", (dir / "quits" / "Ostrich").string(), "", false,
       "[400] Ostrich stopped before running the model. Check that the Ostrich path in Settings is the serial "
       "Ostrich program."},
      {"wrong count", "", "1 2 3", false, "[500] Ostrich wrote 3 values for 2 parameters."},
      {"the evaluation fails", "", "", true, "[400] The model failed with its starting parameters"},
      {"unknown search", "", "", false, "[400] Unknown Ostrich search: OSTRICH-GA"},
  };
  for (const auto& c : cases) {
    test::TempDir run_dir;
    Search s(run_dir.path());
    if (!c.executable.empty()) s.run.ostrich_executable = c.executable;
    if (!c.params.empty()) {
      // With a count of 0 the very first set is already the bad one, and its text is taken from
      // c.params: three values for two dimensions.
      s.mode("bad_params", 0);
      s.set_env(standin::kParamsEnv, c.params);
    }
    // This case is picked by its name, so renaming it in the table would leave a valid algorithm
    // in place.
    if (c.name == "unknown search") s.run.algorithm = "OSTRICH-GA";
    if (c.evaluate_throws)
      s.answer = [](const std::vector<double>&) -> TrialAnswer {
        throw ApiError::bad_request("The model failed with its starting parameters");
      };
    EXPECT_EQ(s.run_to_end(), c.error) << c.name;
    if (s.standin_pid() > 0) {
      EXPECT_FALSE(test::process_alive(s.standin_pid())) << c.name;
    }
  }
}

// The application ends while Ostrich waits: the trial script notices within
// about a second, Ostrich finds no cost.txt and ends by itself.
TEST(OstrichEngine, OstrichEndsWhenTheApplicationIsGone) {
  test::TempDir dir;
  // A child that runs sleep plays the application, so it can be killed without ending the test.
  pid_t app = ::fork();
  if (app == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(app, 0);
  // Until exec takes effect the child still carries the test program's name. The watch below is
  // given the pid together with the name "sleep", so wait up to about 5 seconds for that name to
  // appear.
  for (int i = 0; i < 500 && platform::process_command_name(app) != "sleep"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  ostrich::OstrichInputs in;
  in.dimensions = {dim("X1", 0.1, 10, "log")};
  in.starting_point = {1.0};
  in.max_iterations = 10;
  const fs::path work = dir / "ostrich";
  ostrich::write_ostrich_inputs(work, in, ostrich::WatchedProcess{app, "sleep"});

  platform::CaptureResult run;
  std::thread ostrich([&] {
    platform::CaptureOptions opts;
    opts.cwd = work;
    opts.timeout = std::chrono::seconds(30);
    run = platform::run_capture(standin::program(), {}, opts);
  });
  bool asked = false;
  // The request file shows that a trial has been asked for and is waiting for its cost. Killing
  // the application earlier would not test the wait.
  for (int i = 0; i < 1000 && !(asked = fs::exists(work / "trial.request")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  // The application has been killed and also reaped by now. Without waitpid it would stay a zombie
  // and its pid would still exist.
  ostrich.join();
  ASSERT_TRUE(asked);
  EXPECT_FALSE(run.timed_out);
  // The exit code is 0 even though the run failed, so the failure shows only in the error text
  // checked next.
  EXPECT_EQ(run.exit_code, std::optional<int>(0));
  EXPECT_EQ(ostrich::read_ostrich_errors(work), "ValueExtractor::CTOR(): couldn't open |cost.txt|");
}

}  // namespace
}  // namespace qm
