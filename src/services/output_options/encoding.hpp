// The JSON of the output-option answers: the one place that turns the typed
// options of a project and the preset catalogue into what clients read.
#pragma once

#include "services/output_options.hpp"
#include "util/json.hpp"

namespace qm::output_options {

// [{id, label, description, option_ids, results_summary}...]
Json output_presets_json();
// {"project_id", "rvi_filename", "capabilities", "options", "groups",
// "presets", "coverage", "enabled_option_ids"}.
Json project_output_options_json(const ProjectOutputOptions& options);
// The options answer with "saved_rvi" and "applied_preset".
Json applied_output_preset_json(const AppliedOutputPreset& applied);

}  // namespace qm::output_options
