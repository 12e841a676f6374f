// Scenarios and batches: the running batches and their cancel handles.
#pragma once

#include <memory>

#include "util/cancel.hpp"
#include "util/concurrent_map.hpp"

namespace qm {

class ProjectStore;

class ScenarioService {
 public:
  explicit ScenarioService(std::shared_ptr<ProjectStore> projects) : projects_(std::move(projects)) {}
  // Running batches by batch id.
  ConcurrentMap<std::shared_ptr<CancelHandle>> running;
  // Sets every running batch's cancel flag and wakes its waiters.
  void cancel_all_jobs() {
    for (auto& h : running.values()) h->cancel();
  }

 private:
  std::shared_ptr<ProjectStore> projects_;
};

inline std::shared_ptr<ScenarioService> new_scenario_service(std::shared_ptr<ProjectStore> projects) {
  return std::make_shared<ScenarioService>(std::move(projects));
}

}  // namespace qm
