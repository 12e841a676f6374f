// The JSON of the template answers: the catalogue, one entry and the files
// a template wrote into a project.
#pragma once

#include <vector>

#include "services/templates.hpp"
#include "util/json.hpp"

namespace qm::templates {

// {"id", "name", "description", "model_type", "evaporation", "soil_model",
// "snow_balance", "infiltration", "percolation", "baseflow"}.
Json model_template_json(const ModelTemplate& entry);
Json template_catalogue_json(const std::vector<ModelTemplate>& catalogue);
// {"templates": [...], "count"}.
Json template_list_json(const std::vector<ModelTemplate>& catalogue);
// {"written": [...], "template_id"}.
Json applied_template_json(const AppliedTemplate& applied);

}  // namespace qm::templates
