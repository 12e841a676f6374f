/*
 * Turns a project's typed output options, and the preset catalogue, into JSON objects. The
 * builders nest: the answer after applying a preset is the options answer plus two keys, and the
 * options answer embeds the preset list, so a change to an inner builder shows in each outer one.
 * Nothing here reads files or changes its input.
 */
#include "services/output_options/encoding.hpp"

namespace qm::output_options {

namespace {

// Copies each view into an owned string, so the JSON does not depend on the catalogue's storage.
Json string_array(const std::vector<std::string_view>& items) {
  Json a = Json::array();
  for (auto s : items) a.push_back(std::string(s));
  return a;
}

}  // namespace

Json output_presets_json() {
  Json out = Json::array();
  for (const auto& p : output_presets()) {
    Json e = Json::object();
    e["id"] = std::string(p.id);
    e["label"] = std::string(p.label);
    e["description"] = std::string(p.description);
    e["option_ids"] = string_array(p.option_ids);
    e["results_summary"] = std::string(p.results_summary);
    out.push_back(std::move(e));
  }
  return out;
}

Json project_output_options_json(const ProjectOutputOptions& a) {
  Json caps = Json::object();
  caps["processes"] = a.capabilities.processes;
  caps["storages"] = Json(a.capabilities.storages);
  caps["forcing_columns"] = Json::array();
  caps["has_observations"] = a.capabilities.has_observations;
  caps["has_forcing_input_csv"] = a.capabilities.has_forcing_input_csv;

  Json options = Json::array();
  Json groups = Json::object();
  // Creating the five groups up front makes a group without options appear as an empty array
  // instead of being absent.
  for (const char* g : {"standard", "flags", "storage", "forcing", "flux"}) groups[g] = Json::array();
  for (const auto& state : a.options) {
    // The pointer is dereferenced unchecked, so each state must point at a catalogue entry; its
    // default is null.
    const OutputOption& o = *state.option;
    Json e = Json::object();
    e["id"] = std::string(o.id);
    e["kind"] = std::string(o.kind);
    e["label"] = std::string(o.label);
    e["description"] = std::string(o.description);
    e["category"] = std::string(o.category);
    e["available"] = state.available;
    e["enabled"] = state.enabled;
    e["unavailable_reason"] = json::or_null(state.unavailable_reason);
    e["enables_results"] = string_array(o.enables_results);
    options.push_back(std::move(e));
    // Groups hold ids only; the details stay in "options", in catalogue order.
    groups[state.group].push_back(std::string(o.id));
  }
  Json coverage = Json::object();
  coverage["hydrograph"] = a.coverage.hydrograph;
  coverage["snowpack"] = a.coverage.snowpack;
  coverage["watershedForcings"] = a.coverage.watershed_forcings;
  coverage["explore"] = a.coverage.explore;
  coverage["waterBalance"] = a.coverage.water_balance;

  Json out = Json::object();
  out["project_id"] = a.project_id;
  out["rvi_filename"] = json::or_null(a.rvi_filename);
  out["capabilities"] = std::move(caps);
  out["options"] = std::move(options);
  out["groups"] = std::move(groups);
  out["presets"] = output_presets_json();
  out["coverage"] = std::move(coverage);
  // The set iterates in byte-wise order, so the array is sorted and free of duplicates.
  out["enabled_option_ids"] = Json(std::vector<std::string>(a.enabled_option_ids.begin(), a.enabled_option_ids.end()));
  return out;
}

Json applied_output_preset_json(const AppliedOutputPreset& applied) {
  Json out = project_output_options_json(applied.options);
  out["saved_rvi"] = applied.saved_rvi;
  out["applied_preset"] = applied.applied_preset;
  return out;
}

}  // namespace qm::output_options
