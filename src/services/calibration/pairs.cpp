/*
 * Pairs each observed series of a project with a simulated one and names the pair to score by
 * default. The model location, hydrographs and stored pair overrides are read anew on each call,
 * and nothing is kept between calls. The preview builds the same full list and picks the default
 * entry from it, so both answers agree on ids and counts.
 */
#include "services/calibration/pairs.hpp"

#include "services/model_location.hpp"
#include "services/results.hpp"
#include "services/results/pairing.hpp"

namespace qm::calibration {

ObservationPairs observation_pairs(const project_store::ProjectStore& store, const std::string& project_id) {
  ModelLocation model = locate_model(store, project_id);
  results::SeriesList list = results::project_hydrographs(model);
  results::PairOverrides overrides = results::load_pair_overrides_or_none(store, project_id);
  std::optional<results::ScoringContext> context;
  // Without a model stem there is no context, ctx stays null and the subbasin lookups below are
  // skipped.
  if (model.stem) context = results::ScoringContext::read(model.model_dir, *model.stem, model.workspace);
  const results::ScoringContext* ctx = context ? &*context : nullptr;

  ObservationPairs out;
  for (const auto& c : results::pair_observed_series(list, overrides)) {
    const auto& o = *c.observed;
    ObservationPair p;
    p.pair_id = "pair-" + std::to_string(c.ordinal);
    p.label = o.variable + " vs " + (c.simulated ? c.simulated->variable : std::string("simulated"));
    p.observation_type = "discharge";
    std::optional<std::string> subbasin;
    if (ctx) {
      // The observed series' own name is tried first, then its simulated partner's; if neither
      // gives an id, "1" is used.
      subbasin = ctx->subbasin_id(o.variable);
      if (!subbasin && c.simulated) subbasin = ctx->subbasin_id(c.simulated->variable);
    }
    p.subbasin_id = subbasin.value_or("1");
    p.observed_label = o.variable;
    // Any source other than "project_input" is reported as "hydrographs", and then no file is
    // named.
    const bool from_model = o.source == "project_input";
    p.observed_source = from_model ? "project_input" : "hydrographs";
    if (from_model && o.file) p.observed_file = *o.file;
    // Counts the aligned observed and simulated values, not the length of the observed series, so
    // it is 0 without a partner. Being ready takes at least two.
    p.observed_count = c.simulated ? results::align_series_pair(o, *c.simulated).size() : 0;
    if (c.simulated) p.simulated_label = c.simulated->variable;
    p.ready = p.observed_count >= 2 && c.simulated != nullptr;
    out.pairs.push_back(std::move(p));
  }
  // The id is rebuilt from the ordinal in the same form as in the loop above, so the two must
  // change together. If no default is chosen, the first pair listed serves.
  auto def = results::default_pair(list, overrides, ctx);
  if (def)
    out.default_pair_id = "pair-" + std::to_string(def->ordinal);
  else if (!out.pairs.empty())
    out.default_pair_id = out.pairs.front().pair_id;
  if (out.pairs.empty()) out.message = k_no_observed_flow_message;
  return out;
}

ObservedDataPreview preview_observed_data(const project_store::ProjectStore& store, const std::string& project_id) {
  ObservationPairs pairs = observation_pairs(store, project_id);
  ObservedDataPreview out;
  for (const auto& p : pairs.pairs)
    if (pairs.default_pair_id && p.pair_id == *pairs.default_pair_id) out.pair = p;
  // The message is filled only when no pairs exist at all, and so explains an empty preview.
  if (!out.pair) out.message = pairs.message;
  return out;
}

}  // namespace qm::calibration
