// Model runs: the live runs with their cancel handles.
#pragma once

#include <memory>
#include <string>

namespace qm {

class ProjectStore;

class ExecutionService {
 public:
  explicit ExecutionService(std::shared_ptr<ProjectStore> projects);
  // Sets the cancel flag of every live run and wakes its waiters.
  void cancel_all_jobs();
  // True while a run of the project is queued or running.
  bool project_has_active_run(const std::string& project_id) const;

 private:
  std::shared_ptr<ProjectStore> projects_;
};

std::shared_ptr<ExecutionService> new_execution_service(std::shared_ptr<ProjectStore> projects);

}  // namespace qm
