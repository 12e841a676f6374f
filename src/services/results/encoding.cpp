// The JSON form of the results service's values: the one place where the
// results area turns what it computed into the answers' JSON. (The
// hydrograph and series-catalogue answers are written as JSON text by their
// own writers, for memory.)
#include "services/results.hpp"

namespace qm::results {

Json fit_metrics(const std::vector<double>& observed, const std::vector<double>& simulated) {
  Json out = Json::array();
  for (const auto& m : compute_fit_metrics(observed, simulated)) {
    Json e = Json::object();
    e["name"] = std::string(m.name);
    e["value"] = m.value;
    e["description"] = std::string(m.description);
    e["source"] = "computed";
    out.push_back(std::move(e));
  }
  return out;
}

Json metrics_map(const RunScore& score) {
  Json out = Json::object();
  for (const auto& m : score.metrics) out[std::string(m.name)] = m.value;
  return out;
}

}  // namespace qm::results
