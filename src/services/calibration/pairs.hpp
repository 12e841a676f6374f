// The observed series of a project's last run with the simulated column of
// their own gauge, and a summary of the pair a calibration would score by
// default (observation_pairs and preview_observed_data, declared in
// services/calibration.hpp).
#pragma once

#include "services/calibration.hpp"

namespace qm::calibration {

inline constexpr const char* k_no_observed_flow_message =
    "No observed flow found. Add an observed flow CSV (e.g. observed_flow.csv) to the model folder or "
    ":ObservationData to the .rvt, then run the model.";

}  // namespace qm::calibration
