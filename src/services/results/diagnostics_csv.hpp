// Raven's Diagnostics.csv: finding it and reading its rows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/results.hpp"
#include "util/json.hpp"

namespace qm::results {

std::optional<fs::path> find_diagnostics_file(const fs::path& output_dir);
bool is_diagnostics_csv_name(const fs::path& path);

Json parse_diagnostics_csv(std::string_view text);
std::string diagnostics_series_label(const Json& row);
Json diagnostics_series_entry(const Json& row);

}  // namespace qm::results
