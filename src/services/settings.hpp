// settings.json with the user's preferences, and the Raven and Ostrich
// executables.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "util/json.hpp"

namespace qm {

class SettingsStore {
 public:
  SettingsStore(std::filesystem::path path, Json document);
  const std::filesystem::path& path() const { return path_; }
  Json snapshot() const;

 private:
  std::filesystem::path path_;
  mutable std::shared_mutex mu_;
  Json doc_;
};

std::shared_ptr<SettingsStore> load_settings_store(const std::filesystem::path& store_root);
// The Raven executable that would be used now, or nullopt.
std::optional<std::filesystem::path> resolve_raven_executable(const SettingsStore& settings);
// Probes the Raven executable in the background so the first run finds it cached.
void prewarm_raven_version(const SettingsStore& settings);

}  // namespace qm
