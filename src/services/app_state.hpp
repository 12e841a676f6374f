// AppState: the shared handles every request handler and job works with. A
// copy shares the same objects; they do their own locking. Only service
// handles, so that the routes reach it without looking up at app/, which
// builds it (app::build_app_state).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace qm::execution {
class ExecutionService;
}  // namespace qm::execution
namespace qm::calibration {
class CalibrationRegistry;
}  // namespace qm::calibration
namespace qm::scenarios {
class ScenarioService;
}  // namespace qm::scenarios

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm {

class SettingsStore;

// Process-wide exclusive lock guarding no data: every writer of a model file
// (saves, uploads, deletes, templates, output presets, the legacy .rvp
// repair) and the save of result pair overrides hold it for the whole of
// their read-change-write, never while waiting for anything else.
struct ModelFileLock {
  std::mutex mutex;
};

struct AppState {
  std::shared_ptr<project_store::ProjectStore> projects;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<execution::ExecutionService> executions;
  std::shared_ptr<calibration::CalibrationRegistry> calibrations;
  std::shared_ptr<scenarios::ScenarioService> scenarios;
  std::shared_ptr<ModelFileLock> model_file_lock;
  std::filesystem::path resource_dir;
};

}  // namespace qm
