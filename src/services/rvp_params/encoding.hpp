// The JSON of the .rvp parameter answers: the parameter groups a
// calibration can move and the repair of a legacy parameter block.
#pragma once

#include <vector>

#include "services/rvp_params.hpp"
#include "util/json.hpp"

namespace qm::rvp_params {

// [{name, table, current_value, suggested_min, suggested_max, group_mode,
// source, classes[{class_name, current_value, suggested_min,
// suggested_max}]}...]; values that are not finite are null.
Json parameter_group_entries_json(const std::vector<ParameterGroupEntry>& entries);
// {"success", "repaired": false, "message"} for a file already in tables,
// else {"success", "repaired", "preserved_count", "applied", "unmapped",
// "content", "backup_path"}.
Json rvp_visual_repair_json(const RvpVisualRepair& repair);

}  // namespace qm::rvp_params
