#include "services/execution.hpp"

namespace qm {

ExecutionService::ExecutionService(std::shared_ptr<ProjectStore> projects) : projects_(std::move(projects)) {}

void ExecutionService::cancel_all_jobs() {}

bool ExecutionService::project_has_active_run(const std::string&) const { return false; }

std::shared_ptr<ExecutionService> new_execution_service(std::shared_ptr<ProjectStore> projects) {
  return std::make_shared<ExecutionService>(std::move(projects));
}

}  // namespace qm
