// The JSON form of the results service's values: the one place where the
// results area turns what it computed into the answers' JSON. (The
// hydrograph and series-catalogue answers are written as JSON text by their
// own writers, for memory.)
#include "services/results.hpp"
#include "services/results/internal.hpp"
#include "services/results/pairing.hpp"

namespace qm::results {

Json fit_metrics(const std::vector<double>& observed, const std::vector<double>& simulated) {
  return to_json(compute_fit_metrics(observed, simulated));
}

Json to_json(const std::vector<FitMetric>& metrics) {
  Json out = Json::array();
  for (const auto& m : metrics) {
    Json e = Json::object();
    e["name"] = std::string(m.name);
    e["value"] = m.value;
    e["description"] = std::string(m.description);
    e["source"] = "computed";
    out.push_back(std::move(e));
  }
  return out;
}

std::string pair_label(const PairPerformance& pair) { return pair.observed_label + " vs " + pair.simulated_column; }

Json to_json(const PairPerformance& pair) {
  using detail::opt_num;
  Json e = Json::object();
  e["pair_id"] = pair.pair_id;
  e["label"] = pair_label(pair);
  e["observation_type"] = "discharge";
  e["subbasin_id"] = pair.subbasin_id;
  e["observed_label"] = pair.observed_label;
  e["simulated_label"] = pair.simulated_column;
  e["simulated_column"] = pair.simulated_column;
  e["available"] = pair.available();
  e["ready"] = pair.available();
  e["metrics"] = to_json(pair.metrics);
  e["pairing_source"] = pair.pairing_source;
  e["aligned_count"] = pair.aligned_count;
  e["nash_sutcliffe"] = opt_num(pair.fit.nse);
  e["rmse"] = opt_num(pair.fit.rmse);
  return e;
}

Json to_json(const PerformanceReport& report) {
  using detail::opt_num;
  if (report.raven_diagnostics) return *report.raven_diagnostics;
  Json pair_metrics = Json::array(), unpaired = Json::array();
  for (const auto& p : report.pairs) pair_metrics.push_back(to_json(p));
  for (const auto& u : report.unpaired) {
    Json e = Json::object();
    e["station_id"] = u.observed_label;
    e["pair_id"] = u.pair_id;
    e["label"] = u.observed_label;
    e["reason"] = "Select a simulated hydrograph column for this observation.";
    unpaired.push_back(std::move(e));
  }
  const PairPerformance* def = report.default_pair();
  Json out = Json::object();
  out["metrics"] = def ? to_json(def->metrics) : Json::array();
  out["default_pair_id"] = def ? Json(def->pair_id) : Json(nullptr);
  out["pair_metrics"] = std::move(pair_metrics);
  out["unpaired_observations"] = std::move(unpaired);
  out["simulated_options"] = report.simulated_options;
  out["pair_overrides"] = pair_overrides_json(report.overrides);
  out["has_observed_data"] = report.has_observed;
  out["nash_sutcliffe"] = def ? opt_num(def->fit.nse) : Json(nullptr);
  out["rmse"] = def ? opt_num(def->fit.rmse) : Json(nullptr);
  out["pairs"] = def ? Json(def->aligned_count) : Json(0);
  if (!report.has_series)
    out["message"] = "No hydrograph series available yet";
  else if (!def)
    out["message"] = "Need both observed and simulated series to compute metrics";
  else
    out["message"] = nullptr;
  return out;
}

namespace {
Json numbers(const std::vector<double>& v) {
  Json a = Json::array();
  for (double x : v) a.push_back(detail::num_or_null(x));
  return a;
}
}  // namespace

Json to_json(const Residuals& residuals) {
  Json out = Json::object();
  out["available"] = !residuals.residuals.empty();
  out["residuals"] = numbers(residuals.residuals);
  out["timestamps"] = residuals.timestamps;
  return out;
}

Json to_json(const FlowDurationCurve& curve) {
  Json out = Json::object();
  const bool both = curve.observed && curve.simulated;
  const FlowDurationPoints* first = curve.observed ? &*curve.observed : curve.simulated ? &*curve.simulated : nullptr;
  out["single_series"] = !both;
  out["exceedance_prob"] = first ? numbers(first->exceedance_prob) : Json::array();
  out["flows"] = first ? numbers(first->flows) : Json::array();
  // Without any series the observed flow is an empty list, not null.
  out["observed_flow"] = curve.observed || !curve.simulated ? out["flows"] : Json(nullptr);
  out["simulated_flow"] = both ? numbers(curve.simulated->flows) : Json(nullptr);
  out["simulated_exceedance_prob"] = both ? numbers(curve.simulated->exceedance_prob) : Json(nullptr);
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

Json to_json(const OutputIntegrity& report) {
  Json issues = Json::array();
  if (report.raven_errors) issues.push_back(to_json(*report.raven_errors));
  Json out = Json::object();
  out["project_id"] = report.project_id;
  out["output_dir_exists"] = report.output_dir_exists;
  out["output_dir"] = report.output_dir;
  out["hydrographs_file"] = json::or_null(report.hydrographs_file);
  out["hydrograph_series_count"] = report.hydrograph_series_count;
  out["diagnostics_file"] = json::or_null(report.diagnostics_file);
  out["raven_errors_file"] = json::or_null(report.raven_errors_file);
  out["raven_errors_present"] = report.raven_errors_file.has_value();
  out["simulation_complete"] = report.simulation_complete ? Json(*report.simulation_complete) : Json(nullptr);
  out["output_file_count"] = report.output_files.size();
  out["output_files"] = report.output_files;
  out["issues"] = std::move(issues);
  out["warnings"] = report.warnings;
  out["ready"] = report.ready;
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
