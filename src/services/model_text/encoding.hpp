// The JSON of a model's facts as the model-text layer reads them: what the
// map, the diagram and the results labels take from the server instead of
// reading the model's text again.
#pragma once

#include "services/model_text.hpp"
#include "util/json.hpp"

namespace qm::model_text {

// {"stem", "subbasins": [{"id", "name", "downstream_id", "profile", "gauged",
// "file", "line"}], "hrus": [{"id", "subbasin_id", "area", "latitude",
// "longitude", "land_use", "vegetation", "soil_profile", "file", "line"}],
// "reservoirs": [{"name", "subbasin_id", "file", "line"}], "gauges": [{"name",
// "latitude", "longitude", "file", "line"}], "observation_stations":
// [{"subbasin_id", "name", "file", "line"}] (the station a :ObservationData
// HYDROGRAPH line names after "#", in reading order), "hru_groups": [{"name", "hrus",
// "file", "line"}], "processes": [{"process", "algorithm", "from", "to",
// "file", "line"}], "files_read": [label], "not_read": [{"target", "from",
// "line", "reason"}]}: "reason" is "outside" (leads outside the project),
// "missing" or "too_deep" (Raven stops there). A "file" names the file as
// Raven opens it from the model folder: through a linked folder, by the
// link's path. Names not in UTF-8 (a station's, a gauge's) are read as
// Windows-1252.
Json model_facts_json(const Model& model);
// The same answer as JSON text, byte for byte json::dump(model_facts_json()),
// written straight from the model without building the value tree.
std::string model_facts_text(const Model& model);

}  // namespace qm::model_text
