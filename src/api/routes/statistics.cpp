// Statistics rows: every analysis under /api/statistics/. Each body is read
// by one reader (read_statistics_body): an object, or an array of the
// field values in order; a field named twice (also once under each of its
// two names) refused; null in an optional field read as absent. Handlers run
// on the pool for blocking work, as every plain handler does.
#include <algorithm>
#include <cmath>

#include "api/routes.hpp"
#include "error.hpp"
#include "services/results/metric_catalogue.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"
#include "util/text.hpp"

namespace qm::http {

namespace {

using json::RecordReader;
using Null = RecordReader::Null;
namespace st = qm::statistics;

// The return type is whatever fit returns, so one template serves plain lists and structs alike.
// The order of fields matters: it is the order in which an array body's values are matched, so a
// new field belongs at the end. fit must ask for its fields before finish() closes the reading,
// and the body is handed out only after that.
template <class Fit>
auto read_statistics_body(const Request& req, const char* type, std::vector<std::string> fields, Fit fit) {
  return read_json_record(req, [&](const json::Parsed& parsed) {
    RecordReader r(parsed.value, type, &parsed, "", std::move(fields));
    auto body = fit(r);
    r.finish();
    return body;
  });
}

// An absent field and an empty list both come back as an empty vector, so callers cannot tell them
// apart. alias is a second accepted name, such as "data" for "values".
std::vector<double> numbers(RecordReader& r, const char* key, const char* alias = "") {
  return r.optional_number_list(key, alias).value_or(std::vector<double>{});
}

// Only an absent key is recorded as missing. An empty list passes, so a handler that needs a
// minimum number of values must check for it. After a missing key the empty return merely lets the
// other fields be read too.
std::vector<double> required_numbers(RecordReader& r, const char* key) {
  if (!r.present(key)) {
    r.required_value(key);  // recorded as missing
    return {};
  }
  return numbers(r, key);
}

std::vector<std::string> texts(RecordReader& r, const char* key, const char* alias = "") {
  return r.optional_text_list(key, alias).value_or(std::vector<std::string>{});
}

// A series on a regular grid may send its first date and its step instead of
// a date per value ("time_start", "time_step_seconds"), which keeps the body
// of a long hourly run small; a grid with gaps adds "time_gaps", pairs
// (value index, steps missing just before it) in one flat list.
struct RegularTime {
  // start and step_seconds are kept as separate optionals so that dates_of can refuse one without
  // the other.
  std::optional<std::string> start;
  std::optional<double> step_seconds;
  // Flat pairs: [3, 2] means that two steps are missing just before value 3, counting from 0.
  std::vector<double> gaps;
};

// Only reads the three fields; whether they fit together is decided in dates_of, once the number
// of values is known.
RegularTime regular_time(RecordReader& r) {
  RegularTime t{r.optional_string("time_start"), r.optional_number("time_step_seconds"), {}};
  t.gaps = r.optional_number_list("time_gaps").value_or(std::vector<double>{});
  return t;
}

// The dates of n values on the grid with its gaps.
std::vector<std::string> dates_with_gaps(const RegularTime& time, std::size_t n) {
  constexpr const char* bad =
      "time_gaps must list pairs of a value index (in order, below the number of values) "
      "and a whole number of missing steps above 0.";
  // The loop below reads gaps[k + 1], so an odd count has to be refused first. start and
  // step_seconds are dereferenced further down without a test; dates_of calls this function only
  // when both are set.
  if (time.gaps.size() % 2 != 0) throw ApiError::bad_request(bad);
  std::vector<std::pair<std::size_t, std::size_t>> gaps;
  // Summed as a double so that the total can be compared with the limit below before it is turned
  // into a size.
  double missing = 0;
  for (std::size_t k = 0; k < time.gaps.size(); k += 2) {
    const double at = time.gaps[k], steps = time.gaps[k + 1];
    // The tests on at and steps are written as !(x >= y) so that NaN fails them too. Indexes must
    // be whole, below n and strictly increasing, so two gaps at the same index are refused. Index
    // 0 is allowed and moves the first value past time_start.
    if (!(at >= 0) || at >= static_cast<double>(n) || at != std::floor(at) || !(steps >= 1) ||
        steps != std::floor(steps) || (!gaps.empty() && at <= static_cast<double>(gaps.back().first)))
      throw ApiError::bad_request(bad);
    missing += steps;
    gaps.emplace_back(static_cast<std::size_t>(at), static_cast<std::size_t>(steps));
  }
  // The grid is written out once; a grid far longer than its values is no series.
  if (missing > 50.0 * static_cast<double>(n) + 1e6)
    throw ApiError::bad_request("time_gaps leave more missing steps than a series of this length can have.");
  // The grid covers values and missing steps alike: 5 values with gaps [3, 2] need 7 dates.
  auto grid = st::regular_dates(*time.start, *time.step_seconds, n + static_cast<std::size_t>(missing));
  if (!grid)
    throw ApiError::bad_request(
        "time_start must be a date such as 2010-01-01 00:00:00, and time_step_seconds above 0.");
  std::vector<std::string> out;
  out.reserve(n);
  // at is the position in the grid and i the position among the values. With n = 5 and gaps [3,
  // 2], values 0 to 2 take dates 0 to 2, at jumps from 3 to 5, and values 3 and 4 take dates 5 and
  // 6. The strict order of the indexes is what lets one forward pass use up every gap.
  std::size_t at = 0, next_gap = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (next_gap < gaps.size() && gaps[next_gap].first == i) at += gaps[next_gap++].second;
    // Moving the text out is fine because at only grows, so no grid entry is read twice.
    out.push_back(std::move((*grid)[at++]));
  }
  return out;
}

// The date texts of n values: the list, or the texts of the regular series.
std::vector<std::string> dates_of(std::vector<std::string> list, const RegularTime& time, std::size_t n) {
  // With neither start nor step the list goes back as it came, possibly empty and without its
  // length being compared with n. Gaps alone mean nothing without a grid and are refused.
  if (!time.start && !time.step_seconds) {
    if (!time.gaps.empty()) throw ApiError::bad_request("time_gaps go with time_start and time_step_seconds.");
    return list;
  }
  // A list and a grid could contradict each other, so sending both is refused, even when only one
  // of the two grid fields is present.
  if (!list.empty())
    throw ApiError::bad_request("Send either the dates or time_start and time_step_seconds, not both.");
  if (!time.start || !time.step_seconds) throw ApiError::bad_request("time_start and time_step_seconds go together.");
  // Past this point both grid fields are known to be set, which dates_with_gaps and regular_dates
  // rely on.
  if (!time.gaps.empty()) return dates_with_gaps(time, n);
  auto dates = st::regular_dates(*time.start, *time.step_seconds, n);
  if (!dates)
    throw ApiError::bad_request(
        "time_start must be a date such as 2010-01-01 00:00:00, and time_step_seconds above 0.");
  // dates is an optional, so returning *dates plainly would copy the whole list; the move avoids
  // that.
  return std::move(*dates);
}

// --- Descriptive, performance, trend, frequency of values --------------------

Response api_describe_values(AppState&, Request& req) {
  auto values = read_statistics_body(req, "ValuesBody", {"values"},
                                     [](RecordReader& r) { return required_numbers(r, "values"); });
  return Response::json(st::summary_stats_json(st::summary_stats(values)));
}

// Takes the same body as api_describe_values and differs only in the analysis it runs.
Response api_analyse_frequency(AppState&, Request& req) {
  auto values = read_statistics_body(req, "ValuesBody", {"values"},
                                     [](RecordReader& r) { return required_numbers(r, "values"); });
  return Response::json(st::empirical_frequency_json(st::empirical_frequency(values)));
}

// The statistics use the values alone. Dates and grid fields are still read, so a client can send
// the same series body as to the trend analysis, but they are dropped and never matched against
// the number of values.
Response api_describe_panel_series(AppState&, Request& req) {
  auto values = read_statistics_body(req, "PanelSeriesBody",
                                     {"values", "timestamps", "time_start", "time_step_seconds", "time_gaps"},
                                     [](RecordReader& r) {
                                       auto v = numbers(r, "values", "data");
                                       texts(r, "timestamps", "dates");
                                       regular_time(r);
                                       return v;
                                     });
  return Response::json(st::descriptive_stats_json(st::descriptive_stats(values)));
}

struct PairBody {
  std::vector<double> observed, simulated;
};

// The lists are read as optional, so a missing one arrives empty and gets the length message
// below. Only the minimum of 2 in each is checked here, not that both have the same length.
Response api_summarize_performance(AppState&, Request& req) {
  auto body = read_statistics_body(req, "PairMetricBody", {"observed", "simulated"}, [](RecordReader& r) {
    return PairBody{numbers(r, "observed"), numbers(r, "simulated")};
  });
  if (body.observed.size() < 2 || body.simulated.size() < 2)
    throw ApiError::bad_request("Need at least 2 observed and simulated values.");
  return Response::json(st::performance_summary_json(st::performance_summary(body.observed, body.simulated)));
}

// alpha and aggregation stay optional so that the handler, not the reader, decides what a missing
// one means.
struct TrendBody {
  std::vector<double> values;
  std::vector<std::string> timestamps, tests;
  RegularTime time;
  std::optional<double> alpha;
  std::optional<std::string> aggregation;
};

Response api_analyse_trend(AppState&, Request& req) {
  auto b = read_statistics_body(
      req, "TrendBody",
      {"values", "timestamps", "tests", "alpha", "aggregation", "time_start", "time_step_seconds", "time_gaps"},
      [](RecordReader& r) {
        TrendBody t;
        t.values = numbers(r, "values", "data");
        t.timestamps = texts(r, "timestamps", "dates");
        t.tests = texts(r, "tests");
        t.alpha = r.optional_number("alpha");
        t.aggregation = r.optional_string("aggregation");
        t.time = regular_time(r);
        return t;
      });
  // Has to come before the step check and the analysis, since both work on the date texts and not
  // on the regular grid.
  b.timestamps = dates_of(std::move(b.timestamps), b.time, b.values.size());
  const auto kind = st::parse_trend_aggregation(b.aggregation);
  // A 7-day minimum makes no sense for values further apart than a day, so a step above
  // k_daily_step_days is refused. When no step can be told from the dates, the request goes on.
  // Other aggregations skip this test.
  if (kind == st::SeriesAggregation::annual_min7)
    if (const auto step = st::regular_step_of_dates(b.timestamps, b.values.size());
        step && *step > st::k_daily_step_days)
      throw ApiError::bad_request("The annual 7-day low flow needs daily or finer values, and these are about " +
                                  st::whole_number(*step) + " days apart. Choose another aggregation.");
  return Response::json(
      st::trend_analysis_json(st::trend_analysis(b.values, b.timestamps, b.tests, b.alpha.value_or(0.05), kind)));
}

// --- Bootstraps and prediction intervals -------------------------------------

// The block length asked for, or the one chosen from the series' step with
// the sentence saying so.
std::pair<std::uint64_t, std::string> block_length_of(const std::optional<std::uint64_t>& asked, std::size_t n,
                                                      const std::vector<std::string>& timestamps) {
  // Tests whether a length was sent, not its value, so 0 also counts as asked for. The note is
  // then empty, because nothing was chosen on the caller's behalf.
  if (asked) return {*asked, ""};
  auto choice = st::automatic_block_length(n, timestamps);
  return {choice.length, std::move(choice.note)};
}

// Absent fields stay nullopt until the handler fills in the defaults, which keeps them all in one
// place.
struct BootstrapBody {
  std::vector<double> values;
  std::vector<std::string> timestamps;
  RegularTime time;
  std::optional<std::string> statistic, method;
  std::optional<std::uint64_t> block_length, n_bootstrap;
  std::optional<double> confidence_level;
  std::optional<bool> include_samples;
};

// Checks run from cheap to costly: number of values, dates, method, statistic, and only then the
// block length and the resampling.
Response api_bootstrap_uncertainty(AppState&, Request& req) {
  auto b = read_statistics_body(req, "BootstrapBody",
                                {"values", "statistic", "method", "block_length", "n_bootstrap", "confidence_level",
                                 "include_samples", "timestamps", "time_start", "time_step_seconds", "time_gaps"},
                                [](RecordReader& r) {
                                  BootstrapBody t;
                                  t.values = numbers(r, "values", "data");
                                  t.timestamps = texts(r, "timestamps", "dates");
                                  t.time = regular_time(r);
                                  t.statistic = r.optional_string("statistic");
                                  t.method = r.optional_string("method");
                                  t.block_length = r.optional_unsigned("block_length");
                                  t.n_bootstrap = r.optional_unsigned("n_bootstrap");
                                  t.confidence_level = r.optional_number("confidence_level");
                                  // Unlike the other optional fields here, an explicit null is
                                  // refused; leaving the key out is the way to get the default.
                                  t.include_samples = r.optional_bool("include_samples", Null::refused);
                                  return t;
                                });
  if (b.values.size() < 2) throw ApiError::bad_request("Need at least 2 values for a bootstrap.");
  b.timestamps = dates_of(std::move(b.timestamps), b.time, b.values.size());
  // The method is compared in lower case, so "BCA" is accepted. The statistic below is tested just
  // as it was sent.
  const std::string method = text::lower_ascii(b.method.value_or("percentile"));
  if (method != "percentile" && method != "bca")
    throw ApiError::bad_request("Unknown bootstrap method \"" + method + "\". Use percentile or bca.");
  const std::string statistic = b.statistic.value_or("mean");
  if (!st::is_bootstrap_statistic(statistic))
    throw ApiError::bad_request("Unknown statistic \"" + statistic + "\". Use mean, median or std.");
  // The automatic choice looks at the dates, so dates_of must already have replaced a regular grid
  // by its texts.
  const auto [block, block_note] = block_length_of(b.block_length, b.values.size(), b.timestamps);
  // Defaults when not sent: confidence level 0.95, 500 resamples, and no samples in the answer.
  auto result = st::bootstrap_interval(b.values, statistic, b.confidence_level.value_or(0.95),
                                       b.n_bootstrap.value_or(500), b.include_samples.value_or(false), method, block);
  // bootstrap_interval receives only the length, not how it was chosen, so the note is added to
  // its result afterwards.
  result.block_choice_note = block_note;
  return Response::json(st::bootstrap_interval_json(result));
}

struct ModelBootstrapBody {
  std::vector<double> observed, simulated;
  std::vector<std::string> timestamps;
  RegularTime time;
  std::optional<std::string> metric;
  std::optional<std::uint64_t> block_length, n_bootstrap;
  std::optional<double> confidence_level;
  std::optional<bool> include_samples;
};

// Follows the same steps as api_bootstrap_uncertainty, but on pairs of values and with a metric
// instead of a statistic. It offers no choice of method.
Response api_bootstrap_model_metric(AppState&, Request& req) {
  auto b = read_statistics_body(req, "ModelBootstrapBody",
                                {"observed", "simulated", "metric", "block_length", "n_bootstrap", "confidence_level",
                                 "include_samples", "timestamps", "time_start", "time_step_seconds", "time_gaps"},
                                [](RecordReader& r) {
                                  ModelBootstrapBody t;
                                  t.observed = required_numbers(r, "observed");
                                  t.simulated = required_numbers(r, "simulated");
                                  t.timestamps = texts(r, "timestamps", "dates");
                                  t.time = regular_time(r);
                                  t.metric = r.optional_string("metric");
                                  t.block_length = r.optional_unsigned("block_length");
                                  t.n_bootstrap = r.optional_unsigned("n_bootstrap");
                                  t.confidence_level = r.optional_number("confidence_level");
                                  t.include_samples = r.optional_bool("include_samples", Null::refused);
                                  return t;
                                });
  if (b.observed.size() < 2 || b.simulated.size() < 2)
    throw ApiError::bad_request("Need at least 2 paired values for a metric bootstrap.");
  // The default is the one shared with the results code, so changing k_default_metric changes this
  // endpoint too.
  const std::string metric = b.metric.value_or(std::string(results::k_default_metric));
  if (!st::is_bootstrap_metric(metric))
    throw ApiError::bad_request("Unknown metric \"" + metric + "\". Use " + st::bootstrap_metric_names() + ".");
  // Dates and block length are worked out for the shorter list: 100 observed and 98 simulated
  // values give 98 dates. The two lists themselves are passed on uncut.
  const std::size_t paired = std::min(b.observed.size(), b.simulated.size());
  b.timestamps = dates_of(std::move(b.timestamps), b.time, paired);
  const auto [block, block_note] = block_length_of(b.block_length, paired, b.timestamps);
  auto result = st::bootstrap_fit_metric(b.observed, b.simulated, metric, b.confidence_level.value_or(0.95),
                                         b.n_bootstrap.value_or(500), b.include_samples.value_or(false), block);
  result.block_choice_note = block_note;
  return Response::json(st::bootstrap_fit_metric_json(result));
}

struct PredictionBody {
  std::vector<double> observed, simulated, levels;
  std::optional<std::string> source;
};

// source only serves to refuse the two kinds of ensemble named below. Any other text is accepted
// and is not passed to the calculation.
Response api_ensemble_prediction_intervals(AppState&, Request& req) {
  auto b = read_statistics_body(req, "PredictionBody", {"observed", "simulated", "source", "confidence_levels"},
                                [](RecordReader& r) {
                                  PredictionBody t;
                                  t.observed = required_numbers(r, "observed");
                                  t.simulated = required_numbers(r, "simulated");
                                  t.source = r.optional_string("source");
                                  // When no levels are sent the list stays empty and goes on to
                                  // prediction_intervals in that state, so no default is set here.
                                  if (r.has("confidence_levels")) t.levels = numbers(r, "confidence_levels");
                                  return t;
                                });
  const std::string source = text::lower_ascii(b.source.value_or("auto"));
  if (source == "calibration" || source == "scenarios")
    throw ApiError::bad_request("Scenario and calibration ensembles are not stored. Use bootstrap, or Auto.");
  if (b.observed.size() < 5 || b.simulated.size() < 5)
    throw ApiError::bad_request("Need at least 5 paired values for a prediction interval.");
  // The negated form also refuses NaN. Both ends are excluded, so 0 and 1 are refused while 0.95
  // passes; an empty list has nothing to check.
  for (double level : b.levels)
    if (!(level > 0 && level < 1)) throw ApiError::bad_request("Confidence levels must be between 0 and 1.");
  return Response::json(st::prediction_intervals_json(st::prediction_intervals(b.observed, b.simulated, b.levels)));
}

// --- A calibration's history -------------------------------------------------

struct CalibrationSampleBody {
  // The one required field; it selects the stored history on which both calibration analyses work.
  std::string calibration_id;
  std::optional<double> keep_fraction, threshold_quantile;
  std::optional<std::string> metric;
};

// Shared by the GLUE and the parameter uncertainty handlers, so both accept the same fields,
// though the latter uses calibration_id alone.
CalibrationSampleBody read_calibration_sample(const Request& req) {
  return read_statistics_body(req, "CalibrationSampleBody",
                              {"calibration_id", "keep_fraction", "threshold_quantile", "metric"}, [](RecordReader& r) {
                                CalibrationSampleBody t;
                                t.calibration_id = r.required_string("calibration_id");
                                t.keep_fraction = r.optional_number("keep_fraction");
                                t.threshold_quantile = r.optional_number("threshold_quantile");
                                t.metric = r.optional_string("metric");
                                return t;
                              });
}

Response api_run_glue_analysis(AppState& state, Request& req) {
  auto b = read_calibration_sample(req);
  const auto entries = st::load_calibration_history(*state.projects, b.calibration_id);
  std::optional<std::string> metric;
  // An empty metric counts as none, so glue_analysis receives nullopt and not an empty name.
  if (b.metric && !b.metric->empty()) {
    metric = b.metric;
    // Only the lookup uses upper case: "nse" is searched for as "NSE", while metric keeps the
    // caller's spelling for the analysis and the message.
    const std::string key = text::upper_ascii(*b.metric);
    // One trial that carries the score is enough; trials without it do not cause a refusal. An
    // empty history fails here whenever a metric is named.
    const bool found = std::any_of(entries.begin(), entries.end(), [&](const st::CalibrationTrial& e) {
      return std::any_of(e.metrics.begin(), e.metrics.end(), [&](const auto& m) { return m.first == key; });
    });
    if (!found)
      throw ApiError::bad_request("This calibration's runs have no " + *b.metric +
                                  " score. Choose NSE, KGE, RMSE or PBIAS.");
  }
  // Used as sent when there is no keep_fraction, with no range check at this point.
  double quantile = b.threshold_quantile.value_or(0.9);
  // keep_fraction wins over threshold_quantile when both are sent. It is the share kept, so the
  // quantile is its complement: keeping 0.1 gives 0.9, the same as the default, and keeping 1
  // gives 0, the lowest threshold.
  if (b.keep_fraction) {
    const double k = *b.keep_fraction;
    if (!(std::isfinite(k) && k > 0 && k <= 1))
      throw ApiError::bad_request("The share of runs to keep must be above 0 and at most 1.");
    quantile = 1 - k;
  }
  return Response::json(st::glue_analysis_json(st::glue_analysis(entries, quantile, metric)));
}

// Passes the whole loaded history on; the fraction, quantile and metric of the shared body have no
// effect here.
Response api_analyse_parameter_uncertainty(AppState& state, Request& req) {
  auto b = read_calibration_sample(req);
  return Response::json(st::trajectory_statistics_json(
      st::calibration_trajectory_statistics(st::load_calibration_history(*state.projects, b.calibration_id))));
}

// --- Ensembles, peaks and frequency analysis ---------------------------------

Response api_summarize_ensemble(AppState&, Request& req) {
  // The same pattern as required_numbers, for a list of lists: a missing key is recorded and an
  // empty list returned. An empty ensemble is not refused in this handler.
  auto members = read_statistics_body(req, "EnsembleBody", {"members"}, [](RecordReader& r) {
    if (!r.present("members")) {
      r.required_value("members");
      return std::vector<std::vector<double>>{};
    }
    return r.optional_number_lists("members").value_or(std::vector<std::vector<double>>{});
  });
  return Response::json(st::ensemble_summary_json(st::ensemble_summary(members)));
}

// Separation: zero or more is used, anything else gives 7.
double separation_days(std::optional<double> v) { return v && std::isfinite(*v) && *v >= 0 ? *v : 7; }
// Completeness: zero or more is used, above 1 read as a percentage, capped at 1.
double completeness(std::optional<double> v) {
  // The negated test catches NaN and negative numbers, which give 0.9 as an absent value does.
  // Otherwise 0.85 stays 0.85, 85 becomes 0.85 and 250 becomes 2.5, capped at 1. Exactly 1 is a
  // fraction and means complete, not one percent.
  if (!v || !(*v >= 0)) return 0.9;
  return std::min(*v > 1 ? *v / 100 : *v, 1.0);
}

// Reads the fields that the peaks and frequency bodies share. periods is written only when
// with_periods is true and may be null otherwise; time is always written and must not be null. The
// dates in the result are still as sent, so the caller has to run dates_of before using them.
st::PeaksRequest read_peaks_fields(RecordReader& r, bool with_periods, std::vector<double>* periods,
                                   RegularTime* time) {
  st::PeaksRequest p;
  p.dates = texts(r, "dates");
  p.values = required_numbers(r, "values");
  // Overwrites the method only when one was sent; otherwise the value PeaksRequest starts with
  // stands. distribution is treated the same way in the frequency handler.
  if (auto m = r.optional_string("method")) p.method = *m;
  if (with_periods) *periods = numbers(r, "return_periods");
  p.threshold = r.optional_number("threshold");
  p.water_year = r.optional_bool("water_year", Null::refused).value_or(false);
  p.min_separation_days = separation_days(r.optional_number("min_separation_days"));
  p.min_completeness = completeness(r.optional_number("min_completeness"));
  *time = regular_time(r);
  return p;
}

// PeaksRequest is filled without the grid fields, so these travel through a local that the lambda
// captures by reference. It is set by the time read_statistics_body returns.
Response api_extract_peaks(AppState&, Request& req) {
  RegularTime time;
  auto p = read_statistics_body(req, "PeaksBody",
                                {"dates", "values", "method", "threshold", "water_year", "min_separation_days",
                                 "min_completeness", "time_start", "time_step_seconds", "time_gaps"},
                                [&time](RecordReader& r) { return read_peaks_fields(r, false, nullptr, &time); });
  // Builds the date texts from the grid when one was sent. This has to wait until the body is
  // read, because it needs the number of values.
  p.dates = dates_of(std::move(p.dates), time, p.values.size());
  return Response::json(st::peaks_json(st::extract_peaks(p)));
}

// Wraps the peaks request in a frequency request, adding return periods and a distribution. The
// peaks part obeys the same rules as in api_extract_peaks, including the step from grid to dates.
Response api_analyse_frequency_panel(AppState&, Request& req) {
  RegularTime time;
  auto f = read_statistics_body(
      req, "FrequencyPanelBody",
      {"dates", "values", "method", "return_periods", "threshold", "water_year", "min_separation_days",
       "min_completeness", "distribution", "time_start", "time_step_seconds", "time_gaps"},
      [&time](RecordReader& r) {
        st::FrequencyRequest t;
        // Passes true and a real address, so the periods land directly in t while the common
        // fields go into t.peaks.
        t.peaks = read_peaks_fields(r, true, &t.return_periods, &time);
        if (auto d = r.optional_string("distribution")) t.distribution = *d;
        return t;
      });
  f.peaks.dates = dates_of(std::move(f.peaks.dates), time, f.peaks.values.size());
  return Response::json(st::frequency_analysis_json(st::frequency_analysis(f)));
}

}  // namespace

void register_statistics(Router& r) {
  r.post("/api/statistics/descriptive", api_describe_values);
  r.post("/api/statistics/descriptive-stats", api_describe_panel_series);
  r.post("/api/statistics/performance-summary", api_summarize_performance);
  r.post("/api/statistics/trend-analysis", api_analyse_trend);
  r.post("/api/statistics/uncertainty/bootstrap", api_bootstrap_uncertainty);
  r.post("/api/statistics/uncertainty/model-bootstrap", api_bootstrap_model_metric);
  r.post("/api/statistics/uncertainty/ensemble-prediction-intervals", api_ensemble_prediction_intervals);
  r.post("/api/statistics/uncertainty/glue", api_run_glue_analysis);
  // Both GLUE paths run the same handler and therefore accept the same body.
  r.post("/api/statistics/uncertainty/glue-from-calibration", api_run_glue_analysis);
  r.post("/api/statistics/uncertainty/parameter-uncertainty", api_analyse_parameter_uncertainty);
  r.post("/api/statistics/ensemble", api_summarize_ensemble);
  r.post("/api/statistics/extract-peaks", api_extract_peaks);
  r.post("/api/statistics/frequency-analysis", api_analyse_frequency_panel);
  // Not the same as "frequency-analysis" above: this one takes bare values without dates and
  // returns their empirical frequency.
  r.post("/api/statistics/frequency", api_analyse_frequency);
}

}  // namespace qm::http
