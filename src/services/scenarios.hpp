// Scenarios and batches: the running batches and their cancel handles.
#pragma once

#include <memory>
#include <string>

#include "util/cancel.hpp"
#include "util/concurrent_map.hpp"

namespace qm {

class ProjectStore;

struct RunningBatch {
  std::string project_id;
  std::shared_ptr<CancelHandle> cancel;
};

class ScenarioService {
 public:
  explicit ScenarioService(std::shared_ptr<ProjectStore> projects) : projects_(std::move(projects)) {}
  // Running batches by batch id.
  ConcurrentMap<std::shared_ptr<RunningBatch>> running;
  // Sets every running batch's cancel flag and wakes its waiters.
  void cancel_all_jobs() {
    for (auto& b : running.values()) b->cancel->cancel();
  }
  bool project_has_running_batch(const std::string& project_id) const {
    for (const auto& b : running.values())
      if (b->project_id == project_id) return true;
    return false;
  }

 private:
  std::shared_ptr<ProjectStore> projects_;
};

inline std::shared_ptr<ScenarioService> new_scenario_service(std::shared_ptr<ProjectStore> projects) {
  return std::make_shared<ScenarioService>(std::move(projects));
}

}  // namespace qm
