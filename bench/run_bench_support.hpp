// What the run benchmarks share: a data folder with a project store, the
// execution service and settings that name the Raven to use, runs started
// the way the start route starts them (ExecutionService::start_run) and
// waited for until their final record, and the models of the fixtures.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_paths.hpp"
#include "services/execution.hpp"
#include "services/project_store.hpp"
#include "services/settings.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm::bench {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

inline double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The shared fixtures: QM_SHARED_DIR/fixtures when set, else ../shared beside the clone.
inline fs::path fixtures() {
  const char* shared = std::getenv("QM_SHARED_DIR");
  return shared && *shared ? fs::path(shared) / "fixtures" : fs::path(qm::bench_paths::fixtures_dir);
}

class RunBench {
 public:
  RunBench(const std::string& name, const fs::path& raven) : raven_(raven) {
    log::init_with_filter("error");
    root_ = fs::temp_directory_path() / ("qm-" + name + "-" + new_uuid_v4());
    fs::create_directories(root_);
    store_ = project_store::open_project_store(root_ / "data");
    svc_ = execution::new_execution_service(store_);
    svc_->linger = std::chrono::milliseconds(0);
    svc_->on_job_timings = [this](const std::string& id, const execution::RunJobTimings& t) {
      std::lock_guard lock(mu_);
      done_[id] = t;
      cv_.notify_all();
    };
    settings_ = std::make_unique<SettingsStore>(root_ / "settings.json", settings_doc(1));
    rt::start();
  }
  ~RunBench() { files::remove_tree(root_); }

  const fs::path& root() const { return root_; }
  const fs::path& raven() const { return raven_; }
  execution::ExecutionService& service() { return *svc_; }

  // At most `k` runs at once from the next start on.
  void set_max_parallel_runs(int k) {
    settings_->change([&](Json& d) { d = settings_doc(k); });
  }

  // A copy of a fixture model in the benchmark's folder.
  fs::path copy_model(const std::string& fixture, const std::string& name) {
    fs::path dir = root_ / "models" / name;
    files::copy_tree(fixtures() / "raven/models" / fixture, dir);
    return dir;
  }
  std::string open_project(const fs::path& model_dir) {
    return project_store::open_folder_as_project(*store_, model_dir.string()).id;
  }

  // The start route's call; the run's id.
  std::string start(const std::string& project_id) {
    execution::RunRequest request;
    request.project_id = project_id;
    return svc_->start_run(request, *settings_).record.execution_id;
  }
  // Blocks until the run's final record (and the project's status) is stored.
  execution::RunJobTimings wait(const std::string& execution_id) {
    execution::RunJobTimings t;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return done_.count(execution_id) > 0; });
      t = done_[execution_id];
    }
    return t;
  }
  // Until the project's lock is free for its next run.
  void settle(const std::string& project_id) {
    while (svc_->project_has_active_run(project_id)) std::this_thread::yield();
  }
  bool completed(const std::string& execution_id) {
    return svc_->get_execution(execution_id).status == execution::ExecutionStatus::Completed;
  }

 private:
  Json settings_doc(int parallel) const {
    Json d = Json::object();
    d["raven"] = {{"executable_path", raven_.string()}};
    d["preferences"] = {{"simulation", {{"max_parallel_runs", parallel}}}};
    return d;
  }

  fs::path root_;
  fs::path raven_;
  std::shared_ptr<project_store::ProjectStore> store_;
  std::shared_ptr<execution::ExecutionService> svc_;
  std::unique_ptr<SettingsStore> settings_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, execution::RunJobTimings> done_;
};

}  // namespace qm::bench
