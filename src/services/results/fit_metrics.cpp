/*
 * Scores simulated flow against observed flow and draws from a Raven model's text the facts that
 * the scoring needs. ScoringContext::of turns parsed blocks into subbasins and weight series keyed
 * by subbasin id, and scoring_pairs then aligns two series, finds the observed column's weights
 * through weights_for and attaches one to each pair. compute_fit_metrics and nse_rmse take such
 * pairs and use the weighted formulas when the weight list is not empty. An empty list stands for
 * a weight of 1 everywhere, so code that builds pairs has to keep that convention. The observation
 * readers are a separate path, giving ObservedFlow series that are sampled a step at a time.
 */
#include "services/results/fit_metrics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "services/model_text.hpp"
#include "services/results/hydrographs.hpp"
#include "services/statistics.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/text.hpp"

namespace qm::results {

std::vector<FitMetric> compute_fit_metrics(const std::vector<double>& o, const std::vector<double>& s,
                                           const std::vector<double>& w) {
  std::vector<FitMetric> out;
  for (const auto& m : metric_catalogue()) {
    if (!m.per_run) continue;
    // A metric without a weighted form is scored by its plain formula even when weights are given.
    auto v = !w.empty() && m.weighted ? m.weighted(o, s, w) : m.formula(o, s);
    if (v && std::isfinite(*v)) out.push_back({m.name, *v, m.label});
  }
  return out;
}

NseRmse nse_rmse(const std::vector<double>& o, const std::vector<double>& s, const std::vector<double>& w) {
  NseRmse out;
  if (!w.empty()) {
    auto nse = statistics::weighted_nash_sutcliffe(o, s, w);
    auto rmse = statistics::weighted_root_mean_square_error(o, s, w);
    if (nse && std::isfinite(*nse)) out.nse = nse;
    if (rmse && std::isfinite(*rmse)) out.rmse = rmse;
    return out;
  }
  // Any tail of the longer series is ignored, and leaving at zero pairs keeps the mean below from
  // dividing by zero.
  const std::size_t n = std::min(o.size(), s.size());
  if (n == 0) return out;
  const auto sums = statistics::error_sums(o, s, n);
  // Constant observations give NSE nothing to divide by. Rounding in the mean can leave a tiny
  // non-zero deviation sum, hence the second test. RMSE is still reported in that case.
  if (sums.squared_deviations != 0 && !statistics::all_equal(o, n)) {
    double v = 1.0 - sums.squared_errors / sums.squared_deviations;
    if (std::isfinite(v)) out.nse = v;
  }
  double r = std::sqrt(sums.squared_errors / static_cast<double>(n));
  if (std::isfinite(r)) out.rmse = r;
  return out;
}

// With a metric named, its number under "metrics" is passed through objective_score; without one,
// a stored score is returned as it stands. An entry that has a score but no parameters still
// counts, with an empty object.
std::optional<std::pair<double, Json>> history_entry_score(const std::optional<std::string>& metric,
                                                           const Json& entry) {
  double score = 0;
  if (metric) {
    if (!entry.is_object()) return std::nullopt;
    auto m = entry.find("metrics");
    if (m == entry.end() || !m->is_object()) return std::nullopt;
    auto v = m->find(*metric);
    if (v == m->end() || !v->is_number()) return std::nullopt;
    score = objective_score(*metric, v->get<double>());
  } else {
    if (!entry.is_object()) return std::nullopt;
    bool found = false;
    // The order is a priority, and a key whose value is not a number is passed over: {"score":
    // null, "objective": 0.7} gives 0.7.
    for (const char* key : {"score", "objective_value", "objective"}) {
      auto v = entry.find(key);
      if (v != entry.end() && v->is_number()) {
        score = v->get<double>();
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  Json params = Json::object();
  if (entry.is_object()) {
    if (auto p = entry.find("parameters"); p != entry.end())
      params = *p;
    else if (auto q = entry.find("params"); q != entry.end())
      params = *q;
  }
  return std::make_pair(score, std::move(params));
}

// --- Model facts ---------------------------------------------------------------

double WeightSeries::at(tabular::CellTimestamp row_time) const {
  // Without usable weights a row counts in full; this also keeps a zero interval out of the
  // division below.
  if (weights.empty() || interval_days <= 0) return 1.0;
  using namespace std::chrono;
  const double days_since = duration<double, std::ratio<86400>>(row_time - start).count();
  // With three daily weights from 1 January, 2 January 12:00 gives idx 1.5 and weights[1]; 4
  // January 00:00 gives 3, equal to n, and the last weight; 4 January 06:00 gives 3.25 and the
  // blank.
  const double idx = days_since / interval_days;
  // The tolerance, a fraction of an interval, lets a time that rounding put just short of a
  // boundary (2.9999999) belong to the interval starting there.
  const double j = std::floor(idx + 1e-6);
  const double n = static_cast<double>(weights.size());
  // Outside the series Raven samples its blank, -1.2345, and weighs the row
  // by it: the row after a series that ends with its observations (Raven
  // holds the last observation one step more) counts so in Raven's scores.
  constexpr double raven_blank = -1.2345;
  if (j < 0) return raven_blank;
  if (j < n) return weights[static_cast<std::size_t>(j)];
  if (std::fabs(idx - n) <= 1e-6) return weights.back();
  return raven_blank;
}

namespace {

Subbasin subbasin_of(const model_text::Subbasin& s) { return Subbasin{s.id, s.name, s.gauged}; }

std::optional<tabular::CellTimestamp> block_start(const model_text::DataBlock& b) {
  // Written as a negation so that a NaN interval is refused along with zero and negative ones.
  if (!(b.interval_days > 0)) return std::nullopt;
  return tabular::parse_cell_timestamp(b.start);
}

std::optional<WeightSeries> weight_series(const model_text::DataBlock& b) {
  auto start = block_start(b);
  if (!start) return std::nullopt;
  WeightSeries w;
  w.start = *start;
  w.interval_days = b.interval_days;
  w.weights = b.values;
  // A declared count only cuts surplus values. A shorter list is not padded, so rows beyond it are
  // outside the series.
  if (b.count > 0 && w.weights.size() > b.count) w.weights.resize(b.count);
  return w;
}

std::optional<ObservedFlow> observed_flow(const model_text::DataBlock& b) {
  auto start = block_start(b);
  if (!start) return std::nullopt;
  ObservedFlow f{*start, b.interval_days, b.values};
  if (b.count > 0 && f.values.size() > b.count) f.values.resize(b.count);
  // Raven's blank value.
  for (double& v : f.values)
    if (std::fabs(v - (-1.2345)) < 1e-9 || !std::isfinite(v)) v = std::numeric_limits<double>::quiet_NaN();
  return f;
}

bool is_flow(const model_text::DataBlock& b) { return text::lower_ascii(b.variable) == "hydrograph"; }

// The number of a subbasin's observed column: 2 for "<name> (observed #2)
// [m3/s]", 1 for any other.
int observed_series_number(std::string_view column) {
  const std::string repeat = unrepeated_observed_column(column).repeat;
  int n = 0;
  const auto [end, ec] = std::from_chars(repeat.data(), repeat.data() + repeat.size(), n);
  // Absent digits, 0, 1 and a number too large for int all end up as the first series.
  return ec == std::errc() && end == repeat.data() + repeat.size() && n > 1 ? n : 1;
}

}  // namespace

std::vector<Subbasin> parse_subbasins(std::string_view text) {
  std::vector<Subbasin> out;
  for (const auto& s : model_text::read_subbasins(text)) out.push_back(subbasin_of(s));
  return out;
}

std::vector<Subbasin> subbasins_of(const model_text::Model& model) {
  std::vector<Subbasin> out;
  for (const auto& s : model.subbasins) out.push_back(subbasin_of(s));
  return out;
}

// When a subbasin has several usable blocks the last one replaces the others; unlike
// ScoringContext::of, nothing is paired with observations here.
std::map<std::string, WeightSeries> parse_flow_weights(std::string_view text) {
  std::map<std::string, WeightSeries> out;
  for (const auto& b : model_text::read_data_blocks(text, ":ObservationWeights"))
    if (is_flow(b))
      if (auto w = weight_series(b)) out[b.subbasin_id] = std::move(*w);
  return out;
}

std::map<std::string, ObservedFlow> parse_flow_observations(std::string_view text) {
  std::map<std::string, ObservedFlow> out;
  for (const auto& b : model_text::read_data_blocks(text, ":ObservationData"))
    if (is_flow(b))
      if (auto f = observed_flow(b)) out[b.subbasin_id] = std::move(*f);
  return out;
}

// Works in units of the observation interval. For daily values 10 and 40 and a 1.5-day step
// starting half a day in, from is 0.5 and to is 2, so the result is (10 * 0.5 + 40 * 1) / 1.5 =
// 30.
double ObservedFlow::over(tabular::CellTimestamp step_start, double step_days) const {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (values.empty() || !(interval_days > 0) || !(step_days > 0)) return nan;
  using namespace std::chrono;
  const double from = duration<double, std::ratio<86400>>(step_start - start).count() / interval_days;
  const double to = from + step_days / interval_days;
  const double n = static_cast<double>(values.size());
  // The step has to lie wholly inside the series, so a step covered only in part gives NaN and not
  // the mean of what is there.
  if (from < -1e-6 || to > n + 1e-6) return nan;
  const double first = std::floor(from + 1e-6);
  // Equal steps must also line up: a daily step from noon over midnight observations gives NaN,
  // not a blend of two days. The range test above keeps the rounded index inside the list.
  if (std::fabs(step_days - interval_days) < 1e-9 * interval_days) {
    if (std::fabs(from - std::round(from)) > 1e-6) return nan;
    return values[static_cast<std::size_t>(std::round(from))];
  }
  double sum = 0, covered = 0;
  // Stopping 1e-6 early keeps a sliver left by rounding from pulling in the next observation,
  // which could be blank and turn the whole step into NaN.
  for (double j = first; j < to - 1e-6 && j < n; j += 1) {
    const double lo = std::max(from, j), hi = std::min(to, j + 1);
    if (hi <= lo) continue;
    const double v = values[static_cast<std::size_t>(j)];
    if (std::isnan(v)) return nan;
    sum += v * (hi - lo);
    covered += hi - lo;
  }
  return covered > 0 ? sum / covered : nan;
}

// The declared count wins over the number of values read, and blocks without a usable start or
// interval are not listed.
std::map<std::string, std::size_t> parse_flow_observation_counts(std::string_view text) {
  std::map<std::string, std::size_t> out;
  for (const auto& b : model_text::read_data_blocks(text, ":ObservationData"))
    if (is_flow(b) && block_start(b)) out[b.subbasin_id] = b.count > 0 ? b.count : b.values.size();
  return out;
}

ScoringContext ScoringContext::read(const fs::path& model_dir, std::string_view stem, const fs::path& root) {
  if (stem.empty()) return ScoringContext{};
  return of(*model_text::read_model(model_dir, stem, root.empty() ? model_dir : root));
}

ScoringContext ScoringContext::of(const model_text::Model& read) {
  ScoringContext ctx;
  ctx.model_dir = read.dir;
  ctx.stem = read.stem;
  ctx.root = read.root;
  const model_text::Model* model = &read;
  ctx.subbasins = subbasins_of(read);
  // Raven's pairing: each observation series, in the order read, takes the
  // weight series of its subbasin and count that no earlier series took (the
  // last of them when several fit); the rest are dropped.
  std::vector<const model_text::DataBlock*> weights;
  // These point into the model's own blocks, and an entry is set to null once it has been used.
  for (const auto& b : model->observation_weights)
    if (is_flow(b)) weights.push_back(&b);
  std::map<std::string, int> series_of;
  for (const auto& b : model->observations) {
    if (!is_flow(b)) continue;
    // Counted before any check can skip the series, so the numbers stay in step with the
    // "(observed #2)" columns even when an earlier series has no weights.
    const int number = ++series_of[b.subbasin_id];
    const std::size_t count = b.count > 0 ? b.count : b.values.size();
    const model_text::DataBlock* taken = nullptr;
    // The scan does not stop at the first match, and it clears every match. With two weight series
    // of 365 values, the first observation series of 365 gets the second of them, and a later one
    // of that length gets none.
    for (auto& w : weights)
      if (w && w->subbasin_id == b.subbasin_id && (w->count > 0 ? w->count : w->values.size()) == count) {
        taken = w;
        w = nullptr;
      }
    // Tested after the pairing, so an observation series with an unusable start still uses up its
    // weights.
    if (!taken || !block_start(b)) continue;
    if (auto w = weight_series(*taken)) {
      if (number == 1)
        ctx.flow_weights[b.subbasin_id] = std::move(*w);
      else
        ctx.later_flow_weights[b.subbasin_id][number] = std::move(*w);
    }
  }
  // Files of the .rvt that were not read (outside the project): weights Raven
  // may apply that the scores here cannot.
  for (const auto* r : model->unread(model_text::FileKind::rvt)) ctx.unread_rvt.push_back(r->target);
  return ctx;
}

// Cuts at the earliest mark, whichever it is: "Reach 4 (observed) [m3/s]" gives "Reach 4". A
// header without marks is kept whole, trimmed.
std::string column_subbasin_name(std::string_view column) {
  std::size_t cut = column.size();
  for (std::string_view mark : {" (", " [", "(", "["}) {
    auto p = column.find(mark);
    if (p != std::string_view::npos) cut = std::min(cut, p);
  }
  return std::string(text::trim_white_space(column.substr(0, cut)));
}

// Exact names are tried over the whole table before case is ignored, so names differing only in
// case stay distinct. The "Sub<id>" form comes last, after real names, and its digits are returned
// without checking that the table has such an id.
std::optional<std::string> ScoringContext::subbasin_id(std::string_view column) const {
  const std::string name = column_subbasin_name(column);
  if (name.empty()) return std::nullopt;
  for (const auto& s : subbasins)
    if (s.name == name) return s.id;
  const std::string lower = text::lower_ascii(name);
  for (const auto& s : subbasins)
    if (text::lower_ascii(s.name) == lower) return s.id;
  // Columns of unnamed subbasins read "Sub<id>".
  if (lower.size() > 3 && lower.starts_with("sub") &&
      std::all_of(lower.begin() + 3, lower.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return name.substr(3);
  return std::nullopt;
}

// Null means no weights apply. A repeated column such as "(observed #2)" does not fall back to the
// weights of the first series.
const WeightSeries* ScoringContext::weights_for(std::string_view column) const {
  if (flow_weights.empty() && later_flow_weights.empty()) return nullptr;
  auto id = subbasin_id(column);
  if (!id) return nullptr;
  const int number = observed_series_number(column);
  if (number > 1) {
    auto sub = later_flow_weights.find(*id);
    if (sub == later_flow_weights.end()) return nullptr;
    auto it = sub->second.find(number);
    return it == sub->second.end() ? nullptr : &it->second;
  }
  auto it = flow_weights.find(*id);
  return it == flow_weights.end() ? nullptr : &it->second;
}

AlignedSeries scoring_pairs(const HydrographSeries& observed, const HydrographSeries& simulated,
                            const ScoringContext* context) {
  AlignedSeries all = align_series_pair(observed, simulated);
  const WeightSeries* w = context ? context->weights_for(observed.variable) : nullptr;
  if (!w) return all;
  AlignedSeries out;
  // The kept rows still index this full list, so dropping a pair leaves a gap in the row numbers
  // and does not renumber them.
  out.timestamps = all.timestamps;
  const Timestamps& ts = *all.timestamps;
  bool all_one = true;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::size_t row = all.rows[k];
    // A row whose time is missing or cannot be parsed keeps this full weight.
    double weight = 1.0;
    if (row < ts.size()) {
      if (auto when = tabular::parse_cell_timestamp(ts[row])) weight = w->at(*when);
    }
    if (weight == 0.0) continue;
    all_one = all_one && weight == 1.0;
    out.rows.push_back(row);
    out.first.push_back(all.first[k]);
    out.second.push_back(all.second[k]);
    out.weights.push_back(weight);
  }
  // Weights 0, 1, 1 leave two pairs and an empty list, so the plain formulas score them.
  if (all_one) out.weights.clear();
  return out;
}

std::map<std::string, ObservedFlow> read_flow_observations(const fs::path& model_dir, std::string_view stem,
                                                           const fs::path& root) {
  if (stem.empty()) return {};
  return flow_observations_of(*model_text::read_model(model_dir, stem, root.empty() ? model_dir : root));
}

// A subbasin's last usable series replaces its earlier ones, as in parse_flow_observations.
std::map<std::string, ObservedFlow> flow_observations_of(const model_text::Model& model) {
  std::map<std::string, ObservedFlow> out;
  for (const auto& b : model.observations)
    if (is_flow(b))
      if (auto f = observed_flow(b)) out[b.subbasin_id] = std::move(*f);
  return out;
}

}  // namespace qm::results
