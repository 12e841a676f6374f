// Scans of WatershedStorage.csv and of output cells that are not finite numbers.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/results.hpp"

namespace qm::results {

std::optional<fs::path> find_watershed_storage_file(const fs::path& output_dir);
// The text of water_balance_json_text, shared: kept, like what is read of
// the file, while the file is unchanged.
std::shared_ptr<const std::string> water_balance_answer(const ModelLocation& model,
                                                        std::optional<std::size_t> width = std::nullopt);
std::vector<std::string> scan_non_finite_cells(const fs::path& file);
struct StorageScan {
  std::vector<std::string> warnings;
  bool has_negative_storage = false;
  std::optional<double> balance_error;
  std::optional<std::array<double, 3>> storage_summary;  // min, max, mean
};
// `may_go_negative`: store headers (lower case) the model lets go below zero
// (the GR4J exchange store, found from the .rvi by gr4j_exchange_stores).
std::optional<StorageScan> scan_watershed_storage(const fs::path& file,
                                                  const std::vector<std::string>& may_go_negative = {});
bool is_store_column(std::string_view header, double minimum);
// Storage headers ("soil water[3] [mm]") of the stores PERC_GR4JEXCH* fill.
std::vector<std::string> gr4j_exchange_stores(std::string_view rvi_text);

}  // namespace qm::results
