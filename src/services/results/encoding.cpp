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

Json to_json(const RavenErrorsSummary& summary) {
  auto messages = [](const std::vector<RavenMessage>& list) {
    Json out = Json::array();
    for (const auto& m : list) {
      Json e = Json::object();
      e["severity"] = m.severity;
      e["message"] = m.message;
      out.push_back(std::move(e));
    }
    return out;
  };
  Json out = Json::object();
  out["severity"] = summary.severity;
  out["source"] = "raven_errors";
  out["message"] = summary.message;
  out["file"] = summary.file;
  out["preview"] = messages(summary.preview);
  out["entries"] = messages(summary.entries);
  Json c = Json::object();
  c["error"] = summary.errors;
  c["warning"] = summary.warnings;
  c["advisory"] = summary.advisories;
  c["debug"] = summary.debug;
  out["counts"] = std::move(c);
  return out;
}

Json to_json(const std::vector<OutputFile>& files) {
  Json out = Json::array();
  for (const auto& f : files) {
    Json item = Json::object();
    item["filename"] = f.filename;
    item["size"] = f.size;
    item["modified"] = f.modified ? Json(*f.modified) : Json(nullptr);
    item["path"] = f.path;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qm::results
