// What differs by operating system. This build is for Linux; the Windows
// forms the rest of the system was designed around are noted where they
// differ.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

// The origins under which the window shell serves its pages: our custom
// scheme with the host localhost, and the shell's internal page host over
// http and https. The API's guard admits exactly these besides local origins.
inline constexpr std::array<std::string_view, 3> k_shell_page_origins = {
    "quillmoor://localhost",
    "http://quillmoor.localhost",
    "https://quillmoor.localhost",
};

// The user's profile folder ($HOME), or nullopt when the system reports none.
std::optional<std::filesystem::path> home_dir();
// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir();
// The running program's path.
std::optional<std::filesystem::path> current_exe();

}  // namespace qm::platform
