// The observed series of a project's last run with the simulated column of
// their own gauge, and a summary of the pair a calibration would score by
// default.
#pragma once

#include <string>

#include "util/json.hpp"

namespace qm {
class ProjectStore;
}

namespace qm::calibration {

inline constexpr const char* k_no_observed_flow_message =
    "No observed flow found. Add an observed flow CSV (e.g. observed_flow.csv) to the model folder or "
    ":ObservationData to the .rvt, then run the model.";

// {"pairs", "default_pair_id", "unpaired_observations", "message"}.
Json observation_pairs(const ProjectStore& store, const std::string& project_id);
// The default pair's summary, or {"available": false, "count": 0, "message"}.
Json preview_observed_data(const ProjectStore& store, const std::string& project_id);

}  // namespace qm::calibration
