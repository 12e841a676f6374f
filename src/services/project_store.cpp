/*
 * Chooses the data folder, creates its registry and projects subfolders on opening, and clears its
 * run folders.
 */
#include "services/project_store.hpp"

#include <cstdlib>

#include "platform/platform.hpp"
#include "util/files.hpp"

namespace qm {

namespace fs = std::filesystem;

// The other two paths are built from root_, so root_ must stay declared before them.
ProjectStore::ProjectStore(fs::path root)
    : root_(std::move(root)), registry_(root_ / "registry"), projects_(root_ / "projects") {}

fs::path resolve_store_root() {
  if (const char* v = std::getenv("TARNLIGHT_PROJECT_STORE_DIR")) return fs::path(v);
  if (auto d = platform::user_data_dir()) return *d / "quillmoor";
  return fs::path(".") / ".quillmoor";
}

std::shared_ptr<ProjectStore> open_project_store(const fs::path& root) {
  auto store = std::make_shared<ProjectStore>(root);
  std::error_code ec;
  fs::create_directories(store->registry(), ec);
  fs::create_directories(store->projects(), ec);
  return store;
}

void clear_run_folders(const ProjectStore& store) {
  std::error_code ec;
  fs::directory_iterator it(store.root() / "runs", ec), end;
  // A missing runs folder ends up here too, leaving nothing to clear.
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // symlink_status judges the entry itself, so a link to a folder is left in place.
    if (it->symlink_status(sec).type() == fs::file_type::directory) files::remove_tree(it->path());
  }
}

}  // namespace qm
