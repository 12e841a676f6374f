/*
 * Finds per-user folders and the running program from environment variables and /proc, giving
 * nullopt when a source is missing.
 */
#include "platform/platform.hpp"

#include <unistd.h>

#include <cstdlib>

#include "util/env_names.hpp"

namespace qm::platform {

std::optional<std::filesystem::path> home_dir() {
  const char* h = env::get(env::k_home);
  if (h && *h) return std::filesystem::path(h);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() {
  const char* x = env::get(env::k_xdg_data_home);
  // A relative value such as `data` would depend on the current folder, so it is passed over for
  // $HOME.
  if (x && *x && std::filesystem::path(x).is_absolute()) return std::filesystem::path(x);
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace qm::platform
