/*
 * Turns scored fits into JSON, one object per comparison row in the order given, with the
 * parameters nested inside. The parameter names depend on the family, because p1 to p3 mean
 * something different in each, so a reader has to look at the id first.
 */
#include "services/frequency/encoding.hpp"

namespace qm::frequency {

Json distribution_parameters_json(const FittedDistribution& d) {
  Json o = Json::object();
  switch (d.family) {
    case Family::gumbel:
      o["location"] = d.p1;
      o["scale"] = d.p2;
      break;
    case Family::gev:
      o["location"] = d.p1;
      o["scale"] = d.p2;
      o["shape_k"] = d.p3;
      break;
    case Family::lp3:
      o["mean_log10"] = d.p1;
      o["sd_log10"] = d.p2;
      o["skew_log10"] = d.p3;
      break;
    case Family::gpd:
      o["threshold"] = d.p1;
      o["scale"] = d.p2;
      // The exponential case (shape 0) is written as a plain 0.
      o["shape_k"] = d.p3 == 0 ? 0.0 : d.p3;
      break;
  }
  return o;
}

Json compare_fits_json(const std::vector<FitComparison>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    Json o = Json::object();
    o["id"] = distribution_id(r.fit.distribution);
    o["label"] = distribution_label(r.fit.distribution);
    o["parameters"] = distribution_parameters_json(r.fit.distribution);
    // The key stays when there is no AIC, with null as its value, so every row has the same keys.
    o["aic"] = r.fit.aic ? Json(*r.fit.aic) : Json(nullptr);
    o["ks_distance"] = r.fit.ks_distance;
    o["selected"] = r.selected;
    o["best"] = r.best;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace qm::frequency
