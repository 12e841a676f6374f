#include "services/settings.hpp"

#include <cstdlib>
#include <mutex>

#include "util/files.hpp"

namespace qm {

namespace fs = std::filesystem;

SettingsStore::SettingsStore(fs::path path, Json document) : path_(std::move(path)), doc_(std::move(document)) {}

Json SettingsStore::snapshot() const {
  std::shared_lock lock(mu_);
  return doc_;
}

std::shared_ptr<SettingsStore> load_settings_store(const fs::path& store_root) {
  fs::path path = store_root / "settings.json";
  if (const char* f = std::getenv("TARNLIGHT_SETTINGS_FILE"); f && *f) path = f;
  Json doc = Json::object();
  if (auto text = files::try_read_file(path)) {
    try {
      doc = json::parse(*text);
    } catch (...) {
    }
  }
  return std::make_shared<SettingsStore>(path, doc);
}

std::optional<fs::path> resolve_raven_executable(const SettingsStore&) { return std::nullopt; }

void prewarm_raven_version(const SettingsStore&) {}

}  // namespace qm
