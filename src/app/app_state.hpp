// AppState: the shared handles every request handler and job works with. A
// copy shares the same objects; they do their own locking.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace qm {

class ProjectStore;
class SettingsStore;
class ExecutionService;
class CalibrationRegistry;
class ScenarioService;

// Process-wide exclusive lock guarding no data: held for the whole of one
// legacy .rvp repair or one save of result pair overrides, never while
// waiting for anything else.
struct ModelFileLock {
  std::mutex mutex;
};

struct AppState {
  std::shared_ptr<ProjectStore> projects;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<ExecutionService> executions;
  std::shared_ptr<CalibrationRegistry> calibrations;
  std::shared_ptr<ScenarioService> scenarios;
  std::shared_ptr<ModelFileLock> model_file_lock;
  std::filesystem::path resource_dir;
};

}  // namespace qm
