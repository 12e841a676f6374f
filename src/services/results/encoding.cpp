// The JSON form of the results service's values: the one place where the
// results area turns what it computed into the answers' JSON. (The
// hydrograph and series-catalogue answers are written as JSON text by their
// own writers, for memory.)
#include "services/results/encoding.hpp"

#include <cmath>

#include "services/results/evaluation_periods.hpp"
#include "services/results/internal.hpp"
#include "services/results/pairing.hpp"
#include "services/tabular.hpp"

namespace qm::results {

// Builds the JSON answers from typed results, mostly through one to_json overload per type. Larger
// answers are put together from smaller ones: a performance report calls the overload for a pair,
// which calls the one for its metrics. The functions keep no state and only read their arguments,
// so they can be called in any order. A value that is absent is usually written as null under its
// key, so that clients find the same keys; the few keys that are left out instead are noted where
// that happens. The key names are what clients read, so renaming one changes the answer.
Json fit_metrics(const std::vector<double>& observed, const std::vector<double>& simulated) {
  return to_json(compute_fit_metrics(observed, simulated));
}

Json metric_catalogue_json() {
  Json out = Json::array();
  // A metric with no Raven column has an empty string in the catalogue and null here, so clients
  // need not treat "" as a column name.
  for (const auto& m : metric_catalogue())
    out.push_back(Json{{"name", m.name},
                       {"label", m.label},
                       {"direction", direction_name(m.direction)},
                       {"unit", m.unit},
                       {"per_run", m.per_run},
                       {"raven_column", m.raven_column.empty() ? Json(nullptr) : Json(m.raven_column)},
                       {"bootstrap", m.bootstrap}});
  return out;
}

Json pair_overrides_json(const PairOverrides& overrides) {
  Json o = Json::object();
  // Only the column is written; whatever else an override holds does not reach the client.
  for (const auto& [k, v] : overrides) o[k] = v.simulated_column;
  return o;
}

Json series_to_json(const HydrographSeries& s) {
  Json out = Json::object();
  out["variable"] = s.variable;
  out["unit"] = s.unit;
  out["role"] = s.role;
  out["source"] = s.source;
  // The key is left out, not set to null, when the series has no file.
  if (s.file) out["file"] = *s.file;
  Json ts = Json::array();
  // Working on the array inside the Json lets the room be reserved once, so a long series does not
  // regrow it. The reference points into `ts`, so it must not be used after `ts` is moved into
  // `out`.
  auto& tsa = ts.get_ref<Json::array_t&>();
  tsa.reserve(s.times().size());
  for (const auto& t : s.times()) tsa.emplace_back(t);
  out["timestamps"] = std::move(ts);
  Json vs = Json::array();
  auto& vsa = vs.get_ref<Json::array_t&>();
  vsa.reserve(s.values.size());
  for (double v : s.values) {
    // JSON has no NaN. A null in its place keeps the list as long as it was, so each value still
    // stands at the index of its timestamp.
    if (std::isnan(v))
      vsa.emplace_back(nullptr);
    else
      vsa.emplace_back(v);
  }
  out["values"] = std::move(vs);
  return out;
}

Json series_list_to_json(const SeriesList& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(series_to_json(s));
  return out;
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

// Some facts go out under two keys: the simulated column is also the simulated label, and
// `available` is also `ready`. Change both keys of such a couple together. The fit scores stand
// beside the metric list, and are null when the pair has none.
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

namespace {

// The answer for a run scored by Raven's Diagnostics.csv.
Json raven_diagnostics_json(const RavenDiagnosticsScores& d) {
  // A score that the file does not give becomes null, so the two headline scores are present
  // either way.
  auto score = [&](const char* n) -> Json {
    const Json* value = d.metric_value(n);
    return value ? *value : Json(nullptr);
  };
  Json series = Json::array();
  for (const auto& s : d.series) series.push_back(s);
  Json out = Json::object();
  out["metrics"] = d.metrics;
  out["diagnostics_series"] = std::move(series);
  // There are no hydrograph pairs here, so the pair keys are filled with null, empty lists and
  // zero. A client that reads the pair-based report can then read this answer without first
  // testing for those keys.
  out["default_pair_id"] = nullptr;
  out["pair_metrics"] = Json::array();
  out["unpaired_observations"] = Json::array();
  out["simulated_options"] = Json::array();
  out["pair_overrides"] = Json::object();
  out["has_observed_data"] = true;
  out["nash_sutcliffe"] = score("NSE");
  out["rmse"] = score("RMSE");
  out["pairs"] = 0;
  out["source"] = "raven_diagnostics";
  out["diagnostics_file"] = d.file;
  out["message"] = "Scores from Raven's " + d.file + "; hydrograph output is turned off.";
  return out;
}

}  // namespace

Json to_json(const PerformanceReport& report) {
  using detail::opt_num;
  // Raven's own scores take precedence: when they are there, the pairs, overrides and notes of the
  // report are not looked at.
  if (report.raven_diagnostics) return raven_diagnostics_json(*report.raven_diagnostics);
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
  // Null when no pair can stand for the run. The headline metrics, scores and count below all come
  // from this one pair, so each use must allow for null.
  const PairPerformance* def = report.default_pair();
  Json out = Json::object();
  out["metrics"] = def ? to_json(def->metrics) : Json::array();
  // Both arms of the conditional must have one type, hence the explicit Json around each value
  // here and below.
  out["default_pair_id"] = def ? Json(def->pair_id) : Json(nullptr);
  out["pair_metrics"] = std::move(pair_metrics);
  out["unpaired_observations"] = std::move(unpaired);
  out["simulated_options"] = report.simulated_options;
  out["pair_overrides"] = pair_overrides_json(report.overrides);
  out["has_observed_data"] = report.has_observed;
  out["nash_sutcliffe"] = def ? opt_num(def->fit.nse) : Json(nullptr);
  out["rmse"] = def ? opt_num(def->fit.rmse) : Json(nullptr);
  // This is the number of aligned values in the default pair, not the number of pairs: three pairs
  // whose default has 365 aligned values give 365. The pairs themselves are in pair_metrics.
  out["pairs"] = def ? Json(def->aligned_count) : Json(0);
  // The note qualifies a score, so it is written only when there is a default pair that was
  // scored.
  if (def && !report.unread_rvt.empty()) {
    std::string files;
    // Joined with commas, and the verbs below follow the count: one file gives "a.rvt, which leads
    // outside the project and was not read", two give "a.rvt, b.rvt, which lead outside the
    // project and were not read".
    for (const auto& f : report.unread_rvt) files += (files.empty() ? "" : ", ") + f;
    out["scoring_note"] = "Scored without any :ObservationWeights in " + files + ", which lead" +
                          (report.unread_rvt.size() == 1 ? "s" : "") + " outside the project and " +
                          (report.unread_rvt.size() == 1 ? "was" : "were") +
                          " not read; Raven's own scores apply them.";
  } else {
    out["scoring_note"] = nullptr;
  }
  // The order matters: a run without any series is told so first, before the narrower message that
  // one side of the comparison is lacking. With a default pair the message is null.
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
  // Availability is taken from the list itself, so it cannot disagree with what is sent.
  out["available"] = !residuals.residuals.empty();
  out["residuals"] = numbers(residuals.residuals);
  out["timestamps"] = residuals.timestamps;
  return out;
}

Json to_json(const FlowDurationCurve& curve) {
  Json out = Json::object();
  const bool both = curve.observed && curve.simulated;
  // The observed curve leads when there is one, else the simulated one. With only a simulated
  // curve, its points are in `flows`, while observed_flow and simulated_flow are both null;
  // simulated_flow is filled only when both curves exist.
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
  // Keyed by name, so if two metrics shared a name the later value would replace the earlier one.
  for (const auto& m : score.metrics) out[std::string(m.name)] = m.value;
  return out;
}

Json to_json(const RavenErrorsSummary& summary) {
  // The preview and the full list share this form, so a client can show either with the same code.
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
  // The counts are the summary's own numbers, not the lengths of the lists above.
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
  // The Raven error summary is the one source of issues here, so the list has one entry or none.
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
  // Three states: true, false, and null when it is not known whether the run finished. Null must
  // not be read as false.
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

Json to_json(const EvaluationPeriod& period) {
  Json o = Json::object();
  o["name"] = period.name;
  o["start"] = tabular::format_date(period.start);
  o["end"] = tabular::format_date(period.end);
  // The threshold has a meaning only together with a condition, so both keys are written or
  // neither is.
  if (period.condition) {
    o["condition"] = *period.condition;
    o["threshold"] = period.threshold;
  }
  return o;
}

Json to_json(const EvaluationPeriodList& list) {
  Json out = Json::object();
  out["project_id"] = list.project_id;
  Json periods = Json::array();
  for (const auto& p : list.periods) periods.push_back(to_json(p));
  out["periods"] = std::move(periods);
  return out;
}

Json to_json(const MonthlyBias& bias) {
  using detail::num_or_null;
  Json out = Json::object();
  // Without a chosen pair the candidates are sent with their full performance, along with a
  // message. The early return leaves out pair_id and observed_label, so a client can tell the two
  // forms apart by them.
  if (!bias.pair_id) {
    out["months"] = Json::array();
    Json entries = Json::array();
    for (const auto& e : bias.available_pairs) entries.push_back(to_json(e));
    out["available_pairs"] = std::move(entries);
    out["message"] = "Need observed and simulated series for monthly bias.";
    return out;
  }
  Json months = Json::array();
  for (const auto& m : bias.months) {
    Json e = Json::object();
    e["month"] = m.month;
    e["observed_mean"] = num_or_null(m.observed_mean);
    e["simulated_mean"] = num_or_null(m.simulated_mean);
    e["pbias"] = detail::opt_num(m.pbias);
    e["n"] = m.n;
    months.push_back(std::move(e));
  }
  // Once a pair is chosen, the others are needed only as choices, so just id and label are sent,
  // not their metrics.
  Json digest = Json::array();
  for (const auto& e : bias.available_pairs) {
    Json d = Json::object();
    d["pair_id"] = e.pair_id;
    d["label"] = pair_label(e);
    digest.push_back(std::move(d));
  }
  out["pair_id"] = *bias.pair_id;
  out["observed_label"] = bias.observed_label;
  out["months"] = std::move(months);
  out["available_pairs"] = std::move(digest);
  return out;
}

Json to_json(const OutputFileContent& file) {
  Json out = Json::object();
  out["filename"] = file.filename;
  out["content"] = file.content;
  out["size"] = file.size;
  out["modified"] = json::or_null(file.modified);
  return out;
}

// --- the diagnostics answers ---

Json to_json(const HealthCheck& check) {
  Json out = Json::object();
  out["status"] = check.status;
  out["error_count"] = check.errors;
  out["warning_count"] = check.warnings;
  out["main_issues"] = check.main_issues;
  Json qa = Json::object();
  // The same counts as at the top level, repeated under this key; both must be filled from the
  // same fields to agree.
  qa["error_count"] = check.errors;
  qa["warning_count"] = check.warnings;
  out["quillmoor_qa"] = std::move(qa);
  // Without an errors file the key stays and is null, which differs from a log that was read and
  // held zero errors.
  if (check.raven_errors_file) {
    Json log = Json::object();
    log["message"] = *check.raven_errors_file + ": " + std::to_string(check.errors) + " errors, " +
                     std::to_string(check.warnings) + " warnings, " + std::to_string(check.advisories) + " advisories";
    log["error_count"] = check.errors;
    log["warning_count"] = check.warnings;
    log["advisory_count"] = check.advisories;
    out["raven_log"] = std::move(log);
  } else {
    out["raven_log"] = nullptr;
  }
  return out;
}

Json project_diagnostics_json(const PerformanceReport& report) {
  // Raven's scores come first whenever the report has them, as in the report's own answer; then
  // the default pair's metrics, and an empty list when there is neither.
  if (report.raven_diagnostics) return report.raven_diagnostics->metrics;
  const PairPerformance* def = report.default_pair();
  return def ? to_json(def->metrics) : Json::array();
}

Json to_json(const RunDiagnosis& d) {
  using detail::num_or_null;
  using detail::opt_num;
  Json out = Json::object();
  // Errors outrank warnings: two errors and five warnings give "errors", five warnings alone give
  // "warnings", and "ok" needs both lists empty. Raven's log counts, written further down, do not
  // enter into this status.
  out["status"] = !d.errors.empty() ? "errors" : !d.warnings.empty() ? "warnings" : "ok";
  out["error_count"] = d.errors.size();
  out["warning_count"] = d.warnings.size();
  out["info"] = d.info;
  Json qa = Json::object();
  qa["error_count"] = d.errors.size();
  qa["warning_count"] = d.warnings.size();
  qa["errors"] = d.errors;
  qa["warnings"] = d.warnings;
  out["quillmoor_qa"] = std::move(qa);
  // Starts as null and becomes an object only when a log was summarised, so the key is always
  // written.
  Json raven_log = nullptr;
  if (d.raven_log) {
    raven_log = Json::object();
    raven_log["message"] = d.raven_log->message;
    raven_log["error_count"] = d.raven_log->errors;
    raven_log["warning_count"] = d.raven_log->warnings;
    raven_log["advisory_count"] = d.raven_log->advisories;
    raven_log["first_error"] = json::or_null(d.raven_log->first_error);
  }
  out["raven_log"] = std::move(raven_log);
  Json ha = Json::object();
  ha["has_negative_flows"] = d.has_negative_flows;
  ha["has_nan_values"] = d.has_nan_values;
  ha["extreme_ratio"] = opt_num(d.extreme_ratio);
  // Null means that the days were not counted, and 0 that none was found.
  ha["zero_flow_days"] = d.zero_flow_days ? Json(*d.zero_flow_days) : Json(nullptr);
  ha["constant_flow_periods"] = d.constant_flow_periods;
  out["hydrograph_analysis"] = std::move(ha);
  Json wb = Json::object();
  wb["has_negative_storage"] = d.has_negative_storage;
  wb["balance_error"] = d.balance_error ? num_or_null(*d.balance_error) : Json(nullptr);
  out["water_balance_analysis"] = std::move(wb);
  Json ns = Json::object();
  ns["has_non_finite_values"] = d.has_non_finite_values;
  out["numerical_stability"] = std::move(ns);
  Json metrics = Json::object();
  for (const auto& [name, value] : d.performance_metrics) metrics[name] = value;
  out["performance_metrics"] = std::move(metrics);
  Json storage = Json::object();
  // The three numbers are told apart by position alone: minimum, maximum, average. Code that fills
  // the array must keep this order.
  storage["min_storage"] = d.storage ? num_or_null((*d.storage)[0]) : Json(nullptr);
  storage["max_storage"] = d.storage ? num_or_null((*d.storage)[1]) : Json(nullptr);
  storage["avg_storage"] = d.storage ? num_or_null((*d.storage)[2]) : Json(nullptr);
  out["storage_analysis"] = std::move(storage);
  // One flat list with the errors before the warnings, copied so that the diagnosis itself stays
  // unchanged.
  std::vector<std::string> findings = d.errors;
  findings.insert(findings.end(), d.warnings.begin(), d.warnings.end());
  out["findings"] = findings;
  out["summary"] = std::to_string(d.errors.size()) + " errors, " + std::to_string(d.warnings.size()) + " warnings";
  return out;
}

Json to_json(const std::optional<WaterBalanceClosure>& closure) {
  // The null is turned into a Json null by the return type, so callers can assign the result
  // without testing for a closure first.
  if (!closure) return nullptr;
  Json out = Json::object();
  for (const auto& [key, value] : closure->terms) out[key] = detail::num_or_null(value);
  return out;
}

Json to_json(const WaterBalanceSummary& summary) {
  Json out = Json::object();
  // Missing output still gives empty series keys and a message. When the output exists only the
  // closure is written here, and that may itself be null, so a null closure alone does not mean
  // that the output is missing.
  if (!summary.output_found) {
    out["timestamps"] = Json::array();
    out["components"] = Json::object();
    out["closure"] = nullptr;
    out["message"] = k_no_water_balance_message;
    return out;
  }
  out["closure"] = to_json(summary.closure);
  return out;
}

}  // namespace qm::results
