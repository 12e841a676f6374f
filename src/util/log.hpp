// Logging: spdlog loggers named by target ("quillmoor_lib",
// "quillmoor_lib::api::server", ...). The level of each target comes from the
// filter in SPDLOG_LEVEL ("info,quillmoor=debug" when absent or unreadable):
// comma-separated entries, either a level or target-prefix=level; the longest
// matching prefix wins.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace qm::log {

inline constexpr const char* k_default_filter = "info,quillmoor=debug";

// Installs the process-wide stdout logger once, reading SPDLOG_LEVEL.
void init();
// Installs with an explicit filter (tests).
void init_with_filter(std::string_view filter);
// The logger of a target, created on first use with the filter's level.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// Parses a filter; returns false when any entry cannot be read.
bool filter_is_valid(std::string_view filter);
// The level the filter gives `target`.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

}  // namespace qm::log
