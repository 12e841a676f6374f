/*
 * Turns finished scenario, stress-test, batch, comparison and spread results into the JSON that
 * clients read. The encoders take const references and return a new value, so calls share no
 * state; the clock is read only for a batch that has started but not ended. Larger answers are
 * built from smaller ones: lists call the single-item encoder, a stress-test grid extends its
 * summary, and a comparison reuses the metric, period, hydrograph and baseline helpers. An absent
 * optional is normally written as null so that its key stays present; the stress keys of newly
 * created scenarios are left out instead.
 */
#include "services/scenarios/encoding.hpp"

#include <cmath>

#include "util/text.hpp"

namespace qm::scenarios {

namespace {

// Goes out as "fit_note" when an entry's fit_applicable is false. The flag only selects this text:
// the entry's metrics are written as they stand, so any blanking has to be done before encoding.
constexpr const char* k_fit_note =
    "Fit scores are hidden: this scenario changes the climate, land use or water use, so it isn't expected to "
    "match the historical observations. Compare its flows instead.";

Json opt_time(const std::optional<Timestamp>& t) { return t ? Json(format_rfc3339(*t)) : Json(nullptr); }
// The value as it is (a non-finite one included).
Json opt_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
// JSON has no NaN or infinity, so such values become null here. Series use this helper; opt_number
// above tests only whether a value is present.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json texts_json(const std::vector<std::string>& texts) {
  Json a = Json::array();
  for (const auto& t : texts) a.push_back(t);
  return a;
}

// A missing value becomes null rather than being skipped, so element i still belongs to date i of
// the hydrograph.
Json optional_numbers_json(const std::vector<std::optional<double>>& values) {
  Json a = Json::array();
  for (const auto& v : values) a.push_back(opt_number(v));
  return a;
}

// Keeps the length of the input: 1.5, NaN, 2 gives [1.5, null, 2]. Dropping the bad value would
// shift later ones onto the wrong timestamp.
Json finite_numbers_json(const std::vector<double>& values) {
  Json a = Json::array();
  for (double x : values) a.push_back(finite_or_null(x));
  return a;
}

Json gauge_json(const std::optional<std::string>& gauge) { return json::or_null(gauge); }

// The name is the fixed constant, since it isn't taken from the run. With no baseline the whole
// object is null.
Json baseline_run_json(const std::optional<BaselineRun>& baseline) {
  if (!baseline) return nullptr;
  Json o = Json::object();
  o["name"] = k_baseline_run_name;
  o["flow_summary"] = baseline->flow_summary;
  o["period"] = period_json(baseline->period);
  return o;
}

// The three arrays are read side by side by index. Their lengths are not compared here, so the
// caller must supply them equal.
Json hydrograph_json(const std::optional<ThinnedHydrograph>& h) {
  if (!h) return nullptr;
  Json o = Json::object();
  o["dates"] = texts_json(h->dates);
  o["simulated"] = optional_numbers_json(h->simulated);
  o["observed"] = optional_numbers_json(h->observed);
  return o;
}

// Keyed by metric code, so a code given twice keeps its last value. A metric without a score stays
// in the object as null.
Json metrics_json(const std::vector<MetricScore>& metrics) {
  Json o = Json::object();
  for (const auto& m : metrics) o[m.code] = opt_number(m.value);
  return o;
}

Json comparison_entry_json(const ScenarioComparison& c) {
  Json e = Json::object();
  e["id"] = c.id;
  e["name"] = c.name;
  e["type"] = c.type;
  e["parameters"] = c.parameters;
  e["last_run_status"] = json::or_null(c.last_run_status);
  e["last_error"] = json::or_null(c.last_error);
  e["metrics"] = metrics_json(c.metrics);
  e["fit_applicable"] = c.fit_applicable;
  // Null when the scores do apply, so clients can read the key without testing for it first.
  e["fit_note"] = c.fit_applicable ? Json(nullptr) : Json(k_fit_note);
  e["observed_mean"] = opt_number(c.observed_mean);
  e["flow_summary"] = c.flow_summary;
  e["water_use"] = c.water_use;
  e["period"] = period_json(c.period);
  e["hydrograph"] = hydrograph_json(c.hydrograph);
  e["baseline"] = baseline_run_json(c.baseline);
  e["warnings"] = texts_json(c.warnings);
  return e;
}

}  // namespace

// --- Scenarios ------------------------------------------------------------------

Json scenario_json(const ScenarioView& view) {
  // Starts from the same form that is written to disk, so a key changed in serialize_scenario
  // changes both the stored record and this answer.
  Json o = serialize_scenario(view.scenario);
  o["ensemble_member_ids"] = texts_json(view.member_ids);
  // A scenario with no member list counts as one member: no ids gives 1, three ids give 3. The
  // count can therefore differ from the length of "ensemble_member_ids".
  o["ensemble_member_count"] = view.member_ids.empty() ? std::size_t{1} : view.member_ids.size();
  return o;
}

Json scenario_views_json(const std::vector<ScenarioView>& views) {
  Json out = Json::array();
  for (const auto& v : views) out.push_back(scenario_json(v));
  return out;
}

Json scenarios_created_json(const ScenariosCreated& created) {
  Json out = scenario_json(created.first);
  // Only a stress test has a group. For other scenarios both keys are absent, not null, and the
  // answer equals the plain view.
  if (created.stress_group) {
    out["stress_group"] = *created.stress_group;
    out["stress_run_count"] = created.stress_run_count;
  }
  return out;
}

Json scenario_deleted_json(const ScenarioDeleted& deleted) {
  return Json{{"message", "Scenario " + deleted.name + " deleted"}};
}

Json replacement_file_stored_json(const ReplacementFileStored& stored) {
  Json out = Json::object();
  out["scenario"] = scenario_json(stored.scenario);
  out["warnings"] = texts_json(stored.warnings);
  return out;
}

// --- Stress tests ---------------------------------------------------------------

Json stress_test_summary_json(const StressTestSummary& s) {
  Json o = Json::object();
  o["group"] = s.group;
  o["name"] = s.name;
  o["created_at"] = format_rfc3339(s.created_at);
  o["last_run_at"] = opt_time(s.last_run_at);
  o["temperature_deltas"] = s.temperature_deltas;
  o["precipitation_factors"] = s.precipitation_factors;
  o["scenario_ids"] = texts_json(s.scenario_ids);
  o["run_count"] = s.run_count;
  o["complete_count"] = s.complete_count;
  o["failed_count"] = s.failed_count;
  return o;
}

Json stress_test_summaries_json(const std::vector<StressTestSummary>& summaries) {
  Json out = Json::array();
  for (const auto& s : summaries) out.push_back(stress_test_summary_json(s));
  return out;
}

Json stress_test_grid_json(const StressTestGrid& grid) {
  // The grid begins as the summary object and adds to it, so a new summary key appears here too
  // and must not reuse one of the names set below.
  Json j = stress_test_summary_json(grid.summary);
  Json cells = Json::array();
  for (const auto& cell : grid.cells) {
    Json c = Json::object();
    c["temperature_delta"] = opt_number(cell.temperature_delta);
    c["precipitation_factor"] = opt_number(cell.precipitation_factor);
    c["scenario_id"] = json::or_null(cell.scenario_id);
    c["name"] = cell.name;
    c["status"] = cell.status;
    c["error"] = json::or_null(cell.error);
    c["flow_summary"] = cell.flow_summary;
    c["baseline"] = cell.baseline;
    // The cell is moved to avoid copying its nested JSON, so it must not be read after this point.
    cells.push_back(std::move(c));
  }
  j["baseline"] = grid.baseline;
  j["cells"] = std::move(cells);
  j["gauge"] = gauge_json(grid.gauge);
  j["gauges"] = texts_json(grid.gauges);
  return j;
}

Json stress_test_deleted_json(const StressTestDeleted& deleted) {
  return Json{{"message", "Deleted " + std::to_string(deleted.deleted) + " stress-test runs"},
              {"deleted", deleted.deleted}};
}

// --- Apply and model facts ------------------------------------------------------

Json scenario_applied_json(const ScenarioApplied& a) {
  Json answer = Json::object();
  // The wording depends on whether a backup path is present, not on whether "changed_files" is
  // empty.
  answer["message"] = a.backup_path
                          ? "Scenario applied: " + a.summary + ". Originals backed up."
                          : "Nothing to apply: the model files already hold these changes (" + a.summary + ").";
  answer["scenario_id"] = a.scenario_id;
  // Both project keys carry the same id, so clients reading either one get the same project.
  answer["source_project_id"] = a.project_id;
  answer["new_project_id"] = a.project_id;
  answer["changed_files"] = texts_json(a.changed_files);
  answer["backup_path"] = json::or_null(a.backup_path);
  return answer;
}

Json scenario_model_inputs_json(const ScenarioModelInputs& in) {
  Json out = Json::object();
  out["files"] = texts_json(in.files);
  Json subbasins = Json::array();
  for (const auto& row : in.subbasins)
    subbasins.push_back({{"id", row.id}, {"name", row.name}, {"gauged", row.gauged}});
  out["subbasins"] = std::move(subbasins);
  // Set to null first so the key is present even when there is no simulation period; "forcing"
  // below works the same way.
  out["simulation"] = nullptr;
  if (in.simulation)
    out["simulation"] = {{"start", in.simulation->start}, {"end", in.simulation->end}, {"days", in.simulation->days}};
  out["forcing"] = nullptr;
  if (in.forcing) out["forcing"] = {{"start", in.forcing->start}, {"end", in.forcing->end}};
  out["forcing_not_read"] = texts_json(in.forcing_not_read);
  out["subbasins_not_read"] = texts_json(in.subbasins_not_read);
  out["notes"] = texts_json(in.notes);
  out["temperature_normals"] = in.temperature_normals;
  out["tb0_forcing"] = in.tb0_forcing;
  Json classes = Json::array();
  for (const auto& c : in.land_use_classes) classes.push_back({{"name", c.name}, {"kind", c.kind}});
  out["land_use_classes"] = std::move(classes);
  return out;
}

// --- Batches --------------------------------------------------------------------

Json batch_json(const Batch& b) {
  // Counted once from the job statuses, so the figures below agree with each other within one
  // answer.
  const BatchJobCounts counts = batch_job_counts(b);
  const std::size_t finished = counts.finished();
  Json o = Json::object();
  o["batch_id"] = b.batch_id;
  o["project_id"] = b.project_id;
  o["name"] = b.name;
  o["description"] = json::or_null(b.description);
  o["status"] = b.status;
  o["total_jobs"] = b.jobs.size();
  // Both this key and "succeeded_jobs" hold the jobs with status "complete". Failed and cancelled
  // jobs are not in either; progress uses "finished_jobs".
  o["completed_jobs"] = counts.completed;
  o["succeeded_jobs"] = counts.completed;
  o["failed_jobs"] = counts.failed;
  o["cancelled_jobs"] = counts.cancelled;
  o["finished_jobs"] = finished;
  // An empty batch reports 100, which also avoids dividing by zero. The casts keep the fraction: 3
  // finished of 8 gives 37.5, where integer division would give 0.
  o["progress"] = b.jobs.empty() ? 100.0 : 100.0 * (static_cast<double>(finished) / static_cast<double>(b.jobs.size()));
  o["start_time"] = opt_time(b.start_time);
  o["end_time"] = opt_time(b.end_time);
  // Needs a start time: without one the duration is null even if an end time is set. While no end
  // time exists, repeated requests give different values.
  if (b.start_time)
    o["duration_seconds"] = whole_millisecond_seconds(*b.start_time, b.end_time ? *b.end_time : now());
  else
    o["duration_seconds"] = nullptr;
  o["max_concurrent"] = b.max_concurrent;
  Json jobs = Json::array();
  // Jobs have the same form here as in the stored batch document.
  for (const auto& j : b.jobs) jobs.push_back(serialize_batch_job(j));
  o["jobs"] = std::move(jobs);
  return o;
}

Json batches_json(const std::vector<Batch>& batches) {
  Json out = Json::array();
  for (const auto& b : batches) out.push_back(batch_json(b));
  return out;
}

Json batch_cancelling_json(const BatchCancelling& cancelling) {
  return Json{{"message", "Cancelling batch " + cancelling.batch_id}};
}

// --- Comparison and spread ------------------------------------------------------

Json period_json(const std::optional<DateSpan>& period) {
  if (!period) return nullptr;
  Json o = Json::object();
  o["start"] = period->start;
  o["end"] = period->end;
  return o;
}

Json comparison_json(const ComparisonResult& r) {
  // Both arrays are filled in one pass, so row i of the table describes entry i of the scenarios.
  Json entries = Json::array(), table = Json::array();
  for (const auto& c : r.scenarios) {
    entries.push_back(comparison_entry_json(c));
    // The row starts as the metrics object and gets the name afterwards, so a metric whose code
    // was "scenario" would be overwritten.
    Json row = metrics_json(c.metrics);
    row["scenario"] = c.name;
    table.push_back(std::move(row));
  }
  Json best = Json::object();
  // Keyed by metric, so if a metric is listed twice the later performer replaces the earlier one.
  for (const auto& b : r.best_performers) best[b.metric] = Json{{"scenario", b.scenario}, {"value", b.value}};
  Json out = Json::object();
  out["baseline"] = baseline_run_json(r.baseline);
  out["scenarios"] = std::move(entries);
  out["metrics"] = texts_json(r.metrics);
  out["comparison_table"] = std::move(table);
  out["best_performers"] = std::move(best);
  out["warnings"] = texts_json(r.warnings);
  out["gauge"] = gauge_json(r.gauge);
  out["gauges"] = texts_json(r.gauges);
  return out;
}

Json ensemble_spread_json(const EnsembleSpread& s) {
  Json intervals = Json::object();
  for (const auto& i : s.intervals) {
    // Object keys must be text, so the numeric level is formatted; levels that format alike share
    // one key.
    const std::string key = json::format_number(i.level);
    // The first interval for a level wins and later ones are ignored, unlike the metric maps,
    // where the last value stays.
    if (intervals.contains(key)) continue;
    // Bounds that aren't finite become null in place, which keeps both lists in step with
    // "timestamps".
    intervals[key] = Json{{"lower", finite_numbers_json(i.lower)}, {"upper", finite_numbers_json(i.upper)}};
  }
  Json out = Json::object();
  out["source"] = "scenarios";
  out["n_ensemble"] = s.n_ensemble;
  out["scenario_ids"] = texts_json(s.scenario_ids);
  out["timestamps"] = texts_json(s.timestamps);
  out["median"] = finite_numbers_json(s.median);
  out["mean"] = finite_numbers_json(s.mean);
  out["std"] = finite_numbers_json(s.std_dev);
  out["intervals"] = std::move(intervals);
  out["gauge"] = gauge_json(s.gauge);
  out["gauges"] = texts_json(s.gauges);
  return out;
}

}  // namespace qm::scenarios
