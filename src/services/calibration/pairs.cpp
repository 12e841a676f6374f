#include "services/calibration/pairs.hpp"

#include "services/model_location.hpp"
#include "services/results.hpp"
#include "services/results/pairing.hpp"

namespace qm::calibration {

Json observation_pairs(const ProjectStore& store, const std::string& project_id) {
  ModelLocation model = locate_model(store, project_id);
  results::SeriesList list = results::project_hydrographs(model);
  results::PairOverrides overrides = results::load_pair_overrides_or_none(store, project_id);
  std::optional<results::ScoringContext> context;
  if (model.stem) context = results::ScoringContext::read(model.model_dir, *model.stem);
  const results::ScoringContext* ctx = context ? &*context : nullptr;

  Json pairs = Json::array();
  for (const auto& c : results::pair_observed_series(list, overrides)) {
    const auto& o = *c.observed;
    Json p = Json::object();
    p["pair_id"] = "pair-" + std::to_string(c.ordinal);
    p["label"] = o.variable + " vs " + (c.simulated ? c.simulated->variable : std::string("simulated"));
    p["observation_type"] = "discharge";
    std::optional<std::string> subbasin;
    if (ctx) {
      subbasin = ctx->subbasin_id(o.variable);
      if (!subbasin && c.simulated) subbasin = ctx->subbasin_id(c.simulated->variable);
    }
    p["subbasin_id"] = subbasin.value_or("1");
    p["observed_label"] = o.variable;
    const bool from_model = o.source == "project_input";
    p["observed_source"] = from_model ? "project_input" : "hydrographs";
    p["observed_file"] = from_model && o.file ? Json(*o.file) : Json(nullptr);
    const std::size_t count = c.simulated ? results::align_series_pair(o, *c.simulated).size() : 0;
    p["observed_count"] = count;
    p["simulated_label"] = c.simulated ? Json(c.simulated->variable) : Json(nullptr);
    p["simulated_column"] = p["simulated_label"];
    p["available"] = true;
    p["ready"] = count >= 2 && c.simulated != nullptr;
    pairs.push_back(std::move(p));
  }
  Json out = Json::object();
  auto def = results::default_pair(list, overrides, ctx);
  out["default_pair_id"] = def ? Json("pair-" + std::to_string(def->ordinal))
                               : pairs.empty() ? Json(nullptr) : pairs.front()["pair_id"];
  out["unpaired_observations"] = Json::array();
  out["message"] = pairs.empty() ? Json(k_no_observed_flow_message) : Json(nullptr);
  out["pairs"] = std::move(pairs);
  // Keys in their documented order.
  Json ordered = Json::object();
  for (const char* k : {"pairs", "default_pair_id", "unpaired_observations", "message"}) ordered[k] = out[k];
  return ordered;
}

Json preview_observed_data(const ProjectStore& store, const std::string& project_id) {
  Json pairs = observation_pairs(store, project_id);
  const Json* chosen = nullptr;
  for (const auto& p : pairs["pairs"])
    if (p["pair_id"] == pairs["default_pair_id"]) chosen = &p;
  if (!chosen) {
    Json out = Json::object();
    out["available"] = false;
    out["count"] = 0;
    out["message"] = pairs["message"];
    return out;
  }
  Json out = Json::object();
  out["available"] = (*chosen)["ready"];
  out["count"] = (*chosen)["observed_count"];
  out["calibration_pair_id"] = (*chosen)["pair_id"];
  out["pair_label"] = (*chosen)["label"];
  out["observation_type"] = (*chosen)["observation_type"];
  out["subbasin_id"] = (*chosen)["subbasin_id"];
  out["simulated_label"] = (*chosen)["simulated_label"];
  out["source_hint"] = (*chosen)["observed_source"];
  return out;
}

}  // namespace qm::calibration
