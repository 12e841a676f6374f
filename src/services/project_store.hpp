// The project store: the data folder and the register of projects.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace qm {

class ProjectStore {
 public:
  explicit ProjectStore(std::filesystem::path root);
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& registry() const { return registry_; }
  const std::filesystem::path& projects() const { return projects_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path registry_;
  std::filesystem::path projects_;
};

// TARNLIGHT_PROJECT_STORE_DIR when set, else the per-user data folder's
// "quillmoor" ($XDG_DATA_HOME or ~/.local/share).
std::filesystem::path resolve_store_root();
// Creates registry/ and projects/ (failures ignored).
std::shared_ptr<ProjectStore> open_project_store(const std::filesystem::path& root);
// Removes every folder directly inside root/runs; plain files stay, failures ignored.
void clear_run_folders(const ProjectStore& store);

}  // namespace qm
