/*
 * Turns the template types into JSON objects. The list form wraps the catalogue array, which is
 * built entry by entry with the single-entry encoder, so a field added there shows up in both.
 */
#include "services/templates/encoding.hpp"

namespace qm::templates {

Json model_template_json(const ModelTemplate& entry) {
  Json t = Json::object();
  t["id"] = entry.id;
  t["name"] = entry.name;
  t["description"] = entry.description;
  t["model_type"] = entry.model_type;
  t["evaporation"] = entry.evaporation;
  t["soil_model"] = entry.soil_model;
  t["snow_balance"] = entry.snow_balance;
  t["infiltration"] = entry.infiltration;
  t["percolation"] = entry.percolation;
  t["baseflow"] = entry.baseflow;
  return t;
}

Json template_catalogue_json(const std::vector<ModelTemplate>& catalogue) {
  Json list = Json::array();
  // Appending in turn keeps the catalogue's order; an empty catalogue gives an empty array, not
  // null.
  for (const auto& t : catalogue) list.push_back(model_template_json(t));
  return list;
}

Json template_list_json(const std::vector<ModelTemplate>& catalogue) {
  Json body = Json::object();
  body["templates"] = template_catalogue_json(catalogue);
  body["count"] = catalogue.size();
  return body;
}

Json applied_template_json(const AppliedTemplate& applied) {
  Json out = Json::object();
  out["written"] = applied.written;
  out["template_id"] = applied.template_id;
  return out;
}

}  // namespace qm::templates
