/*
 * Turns the result structs of the statistics analyses into JSON objects. Each encoder is a plain
 * function of its argument and keeps no state, and the larger ones are put together from smaller
 * ones: the frequency answer contains the descriptive statistics and borrows members of the peaks
 * answer, and both bootstrap answers start from the same summary. A value that could not be
 * computed usually stays as a key with null, while parts that do not apply are left out, so a
 * reader of the JSON has to tell the two apart.
 */
#include "services/statistics/encoding.hpp"

#include "services/statistics.hpp"

namespace qm::statistics {

namespace {

// An empty value becomes null instead of dropping the key, so the shape of an answer does not
// depend on the data.
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Empty entries stay in the list as null, so each remaining value keeps its index.
Json opts(const std::vector<std::optional<double>>& values) {
  Json out = Json::array();
  for (const auto& v : values) out.push_back(opt(v));
  return out;
}

// Serves both the plain and the seasonal test of trend_analysis_json(). An empty `statistic` or
// `p_value` is written as null, but an empty `z` leaves its key out.
Json mann_kendall_json(const MannKendallResult& r) {
  Json o = Json::object();
  o["significant"] = r.significant;
  o["statistic"] = r.statistic ? Json(*r.statistic) : Json(nullptr);
  if (r.z) o["z"] = *r.z;
  o["p_value"] = opt(r.p_value);
  o["trend"] = r.trend;
  return o;
}

Json sens_slope_json(const SensSlopeResult& r) {
  Json o = Json::object();
  o["slope"] = opt(r.slope);
  o["intercept"] = opt(r.intercept);
  // Repeats the slope under the key the other trend tests use. Without a slope this key is absent,
  // whereas `slope` itself is null.
  if (r.slope) o["statistic"] = *r.slope;
  o["trend"] = r.trend;
  o["slope_unit"] = r.slope_unit;
  return o;
}

// The index and the label of the change point appear together or not at all. A known index without
// a label gives a null label.
Json pettitt_json(const PettittResult& r) {
  Json o = Json::object();
  o["significant"] = r.significant;
  o["statistic"] = opt(r.statistic);
  o["p_value"] = opt(r.p_value);
  if (r.change_point_index) o["change_point_index"] = *r.change_point_index;
  o["trend"] = r.trend;
  if (r.change_point_index)
    o["change_point_label"] = r.change_point_label ? Json(*r.change_point_label) : Json(nullptr);
  return o;
}

// A note made of the sentence on the block length and the analysis' own.
std::string joined_note(const std::string& block_choice, const std::string& own) {
  // With no sentence on the block length, the analysis' own note stands alone, without a leading
  // space.
  return block_choice.empty() ? own : block_choice + " " + own;
}

}  // namespace

// The spread is called `stdev` here but `std` in descriptive_stats_json(), so the two shapes
// cannot replace each other for a reader.
Json summary_stats_json(const SummaryStats& s) {
  Json out = Json::object();
  out["count"] = s.count;
  out["mean"] = opt(s.mean);
  out["min"] = opt(s.min);
  out["max"] = opt(s.max);
  out["stdev"] = opt(s.stdev);
  return out;
}

Json descriptive_stats_json(const DescriptiveStats& s) {
  Json out = Json::object();
  out["count"] = s.count;
  out["mean"] = opt(s.mean);
  out["median"] = opt(s.median);
  out["std"] = opt(s.std_dev);
  out["min"] = opt(s.min);
  out["max"] = opt(s.max);
  out["q25"] = opt(s.q25);
  out["q75"] = opt(s.q75);
  out["skew"] = opt(s.skew);
  out["kurtosis"] = opt(s.kurtosis);
  return out;
}

// All six metric keys are present, with null for a score that is not defined. The note is written
// only when there is one.
Json performance_summary_json(const PerformanceSummary& s) {
  Json metrics = Json::object();
  metrics["NSE"] = opt(s.metrics.nse);
  metrics["KGE"] = opt(s.metrics.kge);
  metrics["RMSE"] = opt(s.metrics.rmse);
  metrics["PBIAS"] = opt(s.metrics.pbias);
  metrics["R2"] = opt(s.metrics.r2);
  metrics["Correlation"] = opt(s.metrics.correlation);
  Json out = Json::object();
  out["aligned_count"] = s.aligned_count;
  out["metrics"] = std::move(metrics);
  if (s.note) out["note"] = *s.note;
  return out;
}

// A test without a result has no key at all, but the series the tests refer to and the note are
// always written.
Json trend_analysis_json(const TrendAnalysis& a) {
  Json out = Json::object();
  if (a.mann_kendall) out["mann_kendall"] = mann_kendall_json(*a.mann_kendall);
  if (a.sens_slope) out["sens_slope"] = sens_slope_json(*a.sens_slope);
  if (a.pettitt) out["pettitt"] = pettitt_json(*a.pettitt);
  if (a.seasonal_mk) out["seasonal_mk"] = mann_kendall_json(*a.seasonal_mk);
  Json s = Json::object();
  s["aggregation"] = a.series.aggregation;
  s["step"] = a.series.step;
  s["labels"] = a.series.labels;
  s["positions"] = a.series.positions;
  s["values"] = a.series.values;
  // Taken from the list itself, so the count cannot disagree with the values written.
  s["count"] = a.series.values.size();
  s["lag1_autocorrelation"] = opt(a.series.lag1_autocorrelation);
  out["series"] = std::move(s);
  out["note"] = a.note;
  return out;
}

// The shared base of the two bootstrap answers, which add their own members to the object it
// returns.
Json bootstrap_summary_json(const BootstrapSummary& s) {
  Json out = Json::object();
  out["point_estimate"] = s.point_estimate;
  out["ci_lower"] = s.ci_lower;
  out["ci_upper"] = s.ci_upper;
  out["confidence_level"] = s.confidence_level;
  out["bootstrap_mean"] = s.bootstrap_mean;
  out["bootstrap_std"] = s.bootstrap_std;
  // A missing number of samples is written as null; the key stays.
  out["bootstrap_samples"] = s.bootstrap_samples ? Json(*s.bootstrap_samples) : Json(nullptr);
  out["statistic"] = s.statistic;
  out["method"] = s.method;
  return out;
}

// The note can come from two places: the analysis and the choice of block length. With both they
// are joined, with one it stands alone, and with neither the key is absent.
Json bootstrap_interval_json(const BootstrapInterval& b) {
  Json out = bootstrap_summary_json(b.summary);
  // This runs before `block_length` is set, while the case of a block sentence alone comes after
  // `resampling`. In a Json type that keeps insertion order, merging the two would move the key.
  if (b.note) out["note"] = joined_note(b.block_choice_note, *b.note);
  out["block_length"] = b.block_length;
  out["resampling"] = b.resampling;
  if (!b.note && !b.block_choice_note.empty()) out["note"] = b.block_choice_note;
  return out;
}

// Follows the same rule for the note as bootstrap_interval_json(), but sets it after all other
// members in either case.
Json bootstrap_fit_metric_json(const BootstrapFitMetric& b) {
  Json out = bootstrap_summary_json(b.summary);
  out["metric"] = b.metric;
  out["aligned_count"] = b.aligned_count;
  out["block_length"] = b.block_length;
  out["resampling"] = b.resampling;
  if (b.note)
    out["note"] = joined_note(b.block_choice_note, *b.note);
  else if (!b.block_choice_note.empty())
    out["note"] = b.block_choice_note;
  return out;
}

// Bounds and coverage of a band go into two separate objects under the same key, the level as
// text, so a reader can match them. Two bands whose levels print alike would leave only the later
// one.
Json prediction_intervals_json(const PredictionIntervals& p) {
  Json intervals = Json::object(), coverage = Json::object();
  for (const auto& band : p.bands) {
    const std::string key = plain_number(band.level);
    Json cov = Json::object();
    cov["overall"] = opt(band.overall_coverage);
    // One entry per flow class, with null where a class has no coverage value.
    cov["by_flow_class"] = opts(band.coverage_by_flow_class);
    Json b = Json::object();
    b["lower"] = band.lower;
    b["upper"] = band.upper;
    coverage[key] = std::move(cov);
    intervals[key] = std::move(b);
  }
  Json out = Json::object();
  out["source"] = "relative_residuals";
  out["method"] = "Relative errors by flow class";
  out["flow_classes"] = p.flow_classes;
  out["flow_class_edges"] = p.flow_class_edges;
  out["flow_class_labels"] = p.flow_class_labels;
  out["mean"] = p.mean;
  out["median"] = p.median;
  out["intervals"] = std::move(intervals);
  out["coverage"] = std::move(coverage);
  out["note"] = p.note;
  return out;
}

// `source`, `approximate` and `note` are fixed and do not depend on the result.
Json glue_analysis_json(const GlueAnalysis& g) {
  Json ranges = Json::array();
  for (const auto& range : g.parameter_ranges) {
    Json r = Json::object();
    r["name"] = range.name;
    r["min"] = range.min;
    r["max"] = range.max;
    r["mean"] = range.mean;
    // The only member of a range that may be missing; it is then null.
    r["best"] = opt(range.best);
    ranges.push_back(std::move(r));
  }
  // Without a range the object still has its three keys, each null, so readers need not test for
  // the object itself.
  Json likelihood = Json::object();
  if (g.likelihood_range) {
    likelihood["min"] = g.likelihood_range->min;
    likelihood["max"] = g.likelihood_range->max;
    likelihood["mean"] = g.likelihood_range->mean;
  } else {
    likelihood["min"] = nullptr;
    likelihood["max"] = nullptr;
    likelihood["mean"] = nullptr;
  }
  Json out = Json::object();
  out["n_total"] = g.n_total;
  out["n_behavioral"] = g.n_behavioral;
  out["behavioral_fraction"] = g.behavioral_fraction;
  out["threshold"] = g.threshold;
  out["metric"] = g.metric;
  out["source"] = "calibration_trajectory";
  out["approximate"] = true;
  out["note"] =
      "The samples are the parameter sets the calibration search visited, not a random sample from prior ranges, "
      "so the behavioural set and its spread are approximate. Scores for RMSE and PBIAS are negated so higher is "
      "better.";
  out["parameter_names"] = g.parameter_names;
  out["parameter_ranges"] = std::move(ranges);
  out["likelihood_range"] = std::move(likelihood);
  return out;
}

// The spreads are written as an object keyed by parameter name, while `parameter_names` keeps the
// names as a list.
Json trajectory_statistics_json(const TrajectoryStatistics& t) {
  Json params = Json::object();
  // Names and spreads are matched by index, and the shorter list ends the loop. A name without a
  // spread is then listed in `parameter_names` but has no entry in `parameters`.
  for (std::size_t k = 0; k < t.parameter_names.size() && k < t.parameters.size(); ++k) {
    const ParameterSpread& p = t.parameters[k];
    Json s = Json::object();
    s["mean"] = p.mean;
    s["std"] = p.std_dev;
    s["min"] = p.min;
    s["max"] = p.max;
    s["p05"] = p.p05;
    s["p95"] = p.p95;
    params[t.parameter_names[k]] = std::move(s);
  }
  Json out = Json::object();
  out["parameter_names"] = t.parameter_names;
  out["parameters"] = std::move(params);
  out["correlation_matrix"] = t.correlation_matrix;
  out["n_samples"] = t.n_samples;
  out["source"] = "calibration_trajectory";
  out["label"] = "Calibration trajectory statistics";
  out["note"] =
      "Spread and correlation of the parameter values the calibration search visited. This is not a posterior "
      "distribution: it reflects where the search went, not how uncertain each parameter is.";
  return out;
}

Json ensemble_summary_json(const EnsembleSummary& e) {
  Json out = Json::object();
  out["mean"] = e.mean;
  out["q05"] = e.q05;
  out["q95"] = e.q95;
  out["member_count"] = e.member_count;
  return out;
}

// Without indicators the whole answer is null, not an object full of nulls.
Json flow_indicators_json(const std::optional<FlowIndicators>& indicators) {
  if (!indicators) return nullptr;
  const FlowIndicators& f = *indicators;
  Json out = Json::object();
  out["mean"] = f.mean;
  out["peak"] = f.peak;
  out["high_flow_q5"] = f.high_flow_q5;
  out["low_flow_q95"] = f.low_flow_q95;
  // The annual means and the half-volume day can be missing on their own, while the four measures
  // above are plain numbers whenever there are indicators.
  out["mean_annual_max"] = opt(f.mean_annual_max);
  out["mean_annual_low7"] = opt(f.mean_annual_low7);
  out["half_volume_day"] = opt(f.half_volume_day);
  out["complete_years"] = f.complete_years;
  out["regime"] = opts(f.regime);
  return out;
}

namespace {

// No skipped years gives an empty array, so the key in the peaks answer is never null.
Json skipped_years_json(const std::vector<SkippedYear>& skipped) {
  Json out = Json::array();
  for (const auto& y : skipped) {
    Json s = Json::object();
    s["year"] = y.year;
    s["coverage"] = y.coverage;
    s["days"] = y.days;
    out.push_back(std::move(s));
  }
  return out;
}

Json declustering_json(const PeaksResult& p) {
  Json declustering = Json::object();
  declustering["min_separation_days"] = p.min_separation_days;
  declustering["rule"] = p.declustering_rule;
  return declustering;
}

// Kept in one place so that the peaks answer and the frequency answer name the method alike.
const char* peaks_method(const PeaksResult& p) { return p.over_threshold ? "pot" : "annual_maximum"; }

}  // namespace

// The common members come first, then those of one method only: events and declustering for peaks
// over a threshold, completeness and skipped years for annual maxima. frequency_analysis_json()
// looks some of these keys up by name, so renaming one here drops it there without an error.
Json peaks_json(const PeaksResult& p) {
  Json out = Json::object();
  out["method"] = peaks_method(p);
  out["count"] = p.peaks.size();
  out["peaks"] = p.peaks;
  out["years"] = p.years;
  out["peak_dates"] = p.peak_dates;
  out["threshold"] = opt(p.threshold);
  if (p.over_threshold) {
    out["exceedances"] = p.exceedances;
    // The same number as `count`, as each peak kept stands for one event.
    out["n_events"] = p.peaks.size();
    out["record_years"] = p.record_years;
    out["declustering"] = declustering_json(p);
  } else {
    out["min_completeness"] = p.min_completeness;
    out["n_skipped_years"] = p.skipped_years.size();
    out["skipped_years"] = skipped_years_json(p.skipped_years);
  }
  return out;
}

// Return periods become an object keyed by the period as text, whereas the curve and the observed
// points stay arrays and so keep their order.
Json frequency_analysis_json(const FrequencyAnalysis& a) {
  Json rows = Json::object();
  for (const auto& r : a.return_periods) {
    Json row = Json::object();
    row["value"] = r.value;
    // The same number as `value`, offered under a second key.
    row["return_level"] = r.value;
    row["empirical"] = opt(r.empirical);
    // Both limits come from one optional pair, so they are either both numbers or both null.
    row["ci_lower_90"] = r.interval_90 ? Json(r.interval_90->first) : Json(nullptr);
    row["ci_upper_90"] = r.interval_90 ? Json(r.interval_90->second) : Json(nullptr);
    row["exceedance_prob"] = r.exceedance_prob;
    row["extrapolated"] = r.extrapolated;
    row["method"] = r.method;
    rows[plain_number(r.period)] = std::move(row);
  }
  Json curve = Json::array();
  for (const auto& c : a.curve) {
    Json point = Json::object();
    point["period"] = c.period;
    point["value"] = c.value;
    point["lower"] = opt(c.lower);
    point["upper"] = opt(c.upper);
    curve.push_back(std::move(point));
  }
  Json observed = Json::array();
  for (const auto& o : a.observed_points) {
    Json point = Json::object();
    point["period"] = o.period;
    point["value"] = o.value;
    observed.push_back(std::move(point));
  }
  const PeaksResult& p = a.peaks;
  Json out = Json::object();
  out["method"] = peaks_method(p);
  out["distribution"] = a.distribution;
  out["distribution_label"] = a.distribution_label;
  out["auto_selected"] = a.auto_selected;
  out["note"] = a.note;
  out["extremes"] = p.peaks;
  out["years"] = p.years;
  out["peak_dates"] = p.peak_dates;
  out["statistics"] = descriptive_stats_json(a.statistics);
  out["return_periods"] = std::move(rows);
  out["beyond_record"] = a.beyond_record;
  out["fits"] = frequency::compare_fits_json(a.fits);
  out["curve"] = std::move(curve);
  out["observed_points"] = std::move(observed);
  out["record_years"] = a.record_years;
  // Without a fitted distribution the key is left out altogether. With one, only `aic` may be
  // null.
  if (a.fitted_distribution) {
    const auto& f = *a.fitted_distribution;
    Json fit = Json::object(), goodness = Json::object();
    fit["name"] = f.name;
    fit["parameters"] = frequency::distribution_parameters_json(f.distribution);
    goodness["aic"] = opt(f.aic);
    goodness["ks_distance"] = f.ks_distance;
    fit["goodness_of_fit"] = std::move(goodness);
    out["fitted_distribution"] = std::move(fit);
  }
  // How the peaks were chosen, as the peaks answer tells it: peaks over a
  // threshold end with their events, annual maxima with the years left out.
  const Json peaks = peaks_json(p);
  // The list names the keys of both methods. find() passes over those the peaks answer lacks, so
  // each method contributes just its own three.
  for (const char* key :
       {"n_events", "exceedances", "declustering", "min_completeness", "n_skipped_years", "skipped_years"})
    if (auto it = peaks.find(key); it != peaks.end()) out[key] = *it;
  return out;
}

// The description uses the short summary form, with the spread under `stdev`. A percentile without
// a value is kept in the list as null.
Json empirical_frequency_json(const EmpiricalFrequency& f) {
  Json percentiles = Json::array();
  for (const auto& p : f.percentiles) {
    Json e = Json::object();
    e["p"] = p.p;
    e["value"] = opt(p.value);
    percentiles.push_back(std::move(e));
  }
  Json out = Json::object();
  out["method"] = "empirical";
  out["percentiles"] = std::move(percentiles);
  out["descriptive"] = summary_stats_json(f.descriptive);
  return out;
}

}  // namespace qm::statistics
