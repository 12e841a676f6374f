// Evaluation periods, pair overrides, performance metrics, residuals,
// monthly bias and flow duration.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/internal.hpp"
#include "services/results/pairing.hpp"
#include "services/tabular.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::results {

using namespace detail;
namespace ch = std::chrono;

namespace {

// YYYY-MM-DD or YYYY/MM/DD (month and day of one or two digits).
std::optional<ch::year_month_day> read_period_date(std::string_view t) {
  // The first separator found has to serve for both places: "2004/10/1" is read, "2004/10-1" is
  // refused because no second "/" follows.
  char sep = 0;
  for (char c : t)
    if (c == '-' || c == '/') {
      sep = c;
      break;
    }
  if (!sep) return std::nullopt;
  int fields[3];
  std::size_t pos = 0;
  for (int k = 0; k < 3; ++k) {
    // The last field runs to the end of the text, so anything after the day fails the length or
    // digit test: in "2004-10-01T00" the field is "01T00", longer than two.
    std::size_t end = k < 2 ? t.find(sep, pos) : t.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view segment = t.substr(pos, end - pos);
    std::size_t max = k == 0 ? 4 : 2;
    if (segment.empty() || segment.size() > max ||
        !std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::from_chars(segment.data(), segment.data() + segment.size(), fields[k]);
    pos = end + 1;
  }
  ch::year_month_day d{ch::year(fields[0]), ch::month(static_cast<unsigned>(fields[1])),
                       ch::day(static_cast<unsigned>(fields[2]))};
  // The parts can be plain numbers and still be no date, such as 2003-02-29 or month 13.
  if (!d.ok()) return std::nullopt;
  return d;
}

// Accepts two stored forms: a bare string, which names just the simulated column, and an object,
// which may also name the observed series. Without an observed name the override applies to
// whatever series holds that pair id.
std::optional<PairOverride> override_from_json(const Json& v) {
  if (v.is_string()) return PairOverride{v.get<std::string>(), std::nullopt};
  if (!v.is_object()) return std::nullopt;
  auto sim = v.find("simulated_column");
  if (sim == v.end() || !sim->is_string()) return std::nullopt;
  PairOverride o{sim->get<std::string>(), std::nullopt};
  if (auto obs = v.find("observed_label"); obs != v.end()) {
    // A null label means the same as none; any other type that is not a string makes the entry
    // invalid.
    if (obs->is_string())
      o.observed_label = obs->get<std::string>();
    else if (!obs->is_null())
      return std::nullopt;
  }
  return o;
}

// One invalid entry rejects the whole map, so callers don't work with part of a user's choices.
std::optional<PairOverrides> overrides_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  PairOverrides out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto o = override_from_json(it.value());
    if (!o) return std::nullopt;
    out[it.key()] = std::move(*o);
  }
  return out;
}

// True without a period or for "all" in any case. When it is false the optional holds a value, and
// callers dereference it on that basis.
bool is_all(const std::optional<std::string>& p) { return !p || text::iequals(*p, "all"); }

// Scores one pair, whole or within a period. The pair needs both of its series: they are
// dereferenced without a test. Both sets of scores are computed from the same filtered points, so
// they agree on what was counted.
PairPerformance pair_entry(const PairChoice& c, const std::optional<EvaluationPeriod>& period,
                           const ScoringContext& ctx) {
  AlignedSeries al = scoring_pairs(*c.observed, *c.simulated, &ctx);
  std::vector<double> o, s, w;
  if (period) {
    const Timestamps& ts = *al.timestamps;
    auto in_period = [&](std::size_t row) {
      // Rows index into the timestamps, so a row past their end, or one whose text can't be read
      // as a time, counts as outside the period.
      if (row >= ts.size()) return false;
      auto t = tabular::parse_cell_timestamp(ts[row]);
      return t && period->contains_time(*t);
    };
    double flow = 0;
    // The flow limit comes from the observed values within the period, including those that have
    // no simulated partner, so it has to be found before the aligned points are filtered.
    if (period->condition) {
      std::vector<double> observed;
      for (std::size_t row = 0; row < c.observed->values.size(); ++row)
        if (!is_missing(c.observed->values[row]) && in_period(row)) observed.push_back(c.observed->values[row]);
      flow = period->condition_flow(std::move(observed));
    }
    for (std::size_t i = 0; i < al.size(); ++i) {
      if (!in_period(al.rows[i]) || !period->accepts_observed(al.first[i], flow)) continue;
      o.push_back(al.first[i]);
      s.push_back(al.second[i]);
      // Weights are either absent or run parallel to the points, so they are filtered in step with
      // them.
      if (!al.weights.empty()) w.push_back(al.weights[i]);
    }
  } else {
    o = std::move(al.first);
    s = std::move(al.second);
    w = std::move(al.weights);
  }
  PairPerformance e;
  e.pair_id = c.pair_id;
  e.observed_label = c.observed->variable;
  e.simulated_column = c.simulated->variable;
  // The observed column's name is tried first, then the simulated one's; "1" stands in when
  // neither leads to a subbasin.
  e.subbasin_id = ctx.subbasin_id(c.observed->variable).value_or(ctx.subbasin_id(c.simulated->variable).value_or("1"));
  e.pairing_source = c.source;
  e.metrics = compute_fit_metrics(o, s, w);
  e.aligned_count = o.size();
  e.fit = nse_rmse(o, s, w);
  return e;
}

// Takes the scores from Raven's own diagnostics file, for the wanted period or "ALL". Nothing is
// returned when the file is missing, unreadable or has no row for the period.
std::optional<RavenDiagnosticsScores> diagnostics_form(const fs::path& out_dir,
                                                       const std::optional<std::string>& period) {
  auto file = find_diagnostics_file(out_dir);
  if (!file) return std::nullopt;
  auto text = try_read_utf8_file(*file);
  if (!text) return std::nullopt;
  Json rows = parse_diagnostics_csv(*text);
  std::string wanted = is_all(period) ? "ALL" : *period;
  std::vector<Json> kept;
  for (const auto& r : rows)
    if (r["period"].is_string() && text::iequals(r["period"].get<std::string>(), wanted)) kept.push_back(r);
  if (kept.empty()) return std::nullopt;
  // Puts hydrograph rows first and otherwise keeps the file's order, which matters because the
  // first row supplies the headline metrics below.
  std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) {
    return (a["kind"] == "HYDROGRAPH") > (b["kind"] == "HYDROGRAPH");
  });
  std::string name = name_text(*file);
  if (name.empty()) return std::nullopt;
  RavenDiagnosticsScores out;
  out.file = std::move(name);
  out.metrics = kept[0]["metrics"].is_array() ? kept[0]["metrics"] : Json::array();
  for (const auto& r : kept) out.series.push_back(diagnostics_series_entry(r));
  return out;
}

}  // namespace

// --- evaluation periods -------------------------------------------------------------

bool EvaluationPeriod::contains_time(ch::sys_time<ch::nanoseconds> t) const {
  // The start is excluded and the end included. For 2002-10-01 to 2003-09-30, the stamp 2002-10-01
  // 00:00 is out, 2003-09-30 00:00 is in and 2003-09-30 12:00 is out. This fits rows stamped at
  // the end of their step: the one stamped at the start belongs to the time before.
  return t > ch::sys_days(start) && t <= ch::sys_days(end);
}

// Turns the threshold, a fraction of the ranked observed values, into a flow. With 10 values and
// 0.5, the place is 5 for IS_GREATER_THAN and 4 for IS_LESS_THAN, the sixth and fifth smallest.
// Without a condition, or with fewer than two values, the result is 0.
double EvaluationPeriod::condition_flow(std::vector<double> observed) const {
  if (!condition || observed.size() < 2) return 0;
  std::sort(observed.begin(), observed.end());
  const double n = static_cast<double>(observed.size());
  double place = std::floor(std::clamp(threshold, 0.0, 1.0) * n);
  if (*condition == "IS_LESS_THAN") place -= 1;
  // Keeps the place inside the array: a threshold of 1 would give n, one past the end, and a
  // threshold of 0 with IS_LESS_THAN would give -1.
  place = std::clamp(place, 0.0, n - 1);
  return observed[static_cast<std::size_t>(place)];
}

// The limit is itself one of the observed values, so both comparisons include it. In the example
// of ten distinct values and 0.5, either condition keeps five.
bool EvaluationPeriod::accepts_observed(double v, double flow) const {
  if (!condition) return true;
  if (*condition == "IS_GREATER_THAN") return v >= flow;
  if (*condition == "IS_LESS_THAN") return v <= flow;
  return true;
}

// Reads one line such as ":EvaluationPeriod CALIBRATION 2002-10-01 2005-09-30 IS_GREATER_THAN
// 0.5", where the last two words are optional. Other lines give nothing, which lets the caller
// offer it the whole file. The name is stored in upper case.
std::optional<EvaluationPeriod> parse_evaluation_period(std::string_view line) {
  line = line.substr(0, line.find('#'));
  auto tok = text::split_words(line);
  if (tok.size() < 4 || !text::iequals(tok[0], ":EvaluationPeriod")) return std::nullopt;
  auto start = read_period_date(tok[2]);
  auto end = read_period_date(tok[3]);
  // The end has to be later than the start, since contains_time would admit no moment otherwise.
  if (!start || !end || !(ch::sys_days(*end) > ch::sys_days(*start))) return std::nullopt;
  EvaluationPeriod p{upper_ascii(tok[1]), *start, *end, std::nullopt, 0};
  if (tok.size() >= 6) {
    std::string cond = upper_ascii(tok[4]);
    double v = 0;
    auto [ptr, ec] = std::from_chars(tok[5].data(), tok[5].data() + tok[5].size(), v);
    // The condition is taken only when its word is known and the threshold is a number to its last
    // character. If not, the period is kept without a condition.
    if ((cond == "IS_GREATER_THAN" || cond == "IS_LESS_THAN") && ec == std::errc() &&
        ptr == tok[5].data() + tok[5].size()) {
      p.condition = cond;
      p.threshold = v;
    }
  }
  return p;
}

// Without a model stem there is no .rvi to read and the list is empty. A missing folder or file is
// answered as not found with advice for the user, and the folder is tested first so that the
// message names the real cause.
std::vector<EvaluationPeriod> read_evaluation_periods(const ModelLocation& model) {
  if (!model.stem) return {};
  fs::path file = model.model_dir / (*model.stem + ".rvi");
  // A model folder moved or deleted outside the program is the user's to
  // mend, not a failure of the server.
  std::error_code ec;
  if (!fs::is_directory(model.model_dir, ec))
    throw ApiError::not_found("The project's model folder is missing (" +
                              text::to_valid_utf8(model.model_dir.string()) +
                              "). It was moved or deleted: put it back, or open the model's new folder as a project.");
  if (!fs::exists(file, ec))
    throw ApiError::not_found(
        "The model file " + text::to_valid_utf8(file.filename().string()) +
        " is missing from the model folder. Put it back, or choose another .rvi for the project.");
  std::string text = read_file_or_io_error(file);
  require_utf8(text);
  std::vector<EvaluationPeriod> out;
  for_each_line(text, [&](std::string_view l) {
    if (auto p = parse_evaluation_period(l)) out.push_back(std::move(*p));
  });
  return out;
}

EvaluationPeriodList evaluation_periods(const std::string& project_id, const std::optional<ModelLocation>& model) {
  EvaluationPeriodList out;
  out.project_id = project_id;
  if (model) out.periods = read_evaluation_periods(*model);
  return out;
}

// --- pair overrides -------------------------------------------------------------------

PairOverrides load_pair_overrides(const project_store::ProjectStore& store, const std::string& project_id) {
  return load_pair_overrides_in(project_store::project_data_path(store, project_id));
}

// The separate overrides file takes precedence as soon as it exists, even when it is damaged; the
// map inside metadata.json is read only in its absence.
PairOverrides load_pair_overrides_in(const fs::path& dir) {
  fs::path file = dir / k_overrides_file;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::string text = read_file_or_io_error(file);
    std::optional<PairOverrides> map;
    if (is_valid_utf8(text)) {
      try {
        map = overrides_from_json(json::parse_strict(text).value);
      } catch (const JsonError&) {
        // A damaged file reads as no overrides (the model's own pairs).
      }
    }
    if (!map) {
      log::get("quillmoor_lib::results")
          ->warn("Ignoring unreadable pair overrides in {}; the next saved choice replaces them", file.string());
      // Returning here, and not falling through, keeps a damaged file from bringing back older
      // choices out of metadata.json.
      return {};
    }
    return *map;
  }
  // Here a missing or malformed document simply means there are no overrides.
  auto meta = files::try_read_file(dir / "metadata.json");
  if (!meta) return {};
  try {
    Json doc = json::parse(*meta);
    if (!doc.is_object() || !doc.contains("performance_pair_overrides")) return {};
    return overrides_from_json(doc["performance_pair_overrides"]).value_or(PairOverrides{});
  } catch (...) {
    return {};
  }
}

// Swallows every failure, including that of a project that can't be found, so the caller can't
// tell "no overrides" from "not readable". write_pair_override needs that difference and uses the
// throwing form.
PairOverrides load_pair_overrides_or_none(const project_store::ProjectStore& store, const std::string& project_id) {
  try {
    return load_pair_overrides(store, project_id);
  } catch (...) {
    return {};
  }
}

// Writes the object form that override_from_json reads. A missing observed name is left out, and
// reads back as missing.
std::string serialize_pair_overrides(const PairOverrides& overrides) {
  Json o = Json::object();
  for (const auto& [k, v] : overrides) {
    Json e = Json::object();
    e["simulated_column"] = v.simulated_column;
    if (v.observed_label) e["observed_label"] = *v.observed_label;
    o[k] = std::move(e);
  }
  return json::dump_pretty(o);
}

// Sets the override of one pair, or removes it when the column is absent or blank. The slow part,
// loading the series to check the column, is done before the lock is taken.
void write_pair_override(const project_store::ProjectStore& store, const std::string& project_id,
                         const std::string& pair_id_raw, const std::optional<std::string>& column_raw,
                         std::mutex* rewrite_lock) {
  std::string pair_id(text::trim_white_space(pair_id_raw));
  if (pair_id.empty()) throw ApiError::bad_request("pair_id is required");
  // Check the project first (and the stored map is readable).
  load_pair_overrides(store, project_id);
  std::optional<PairOverride> change;
  std::string column = column_raw ? std::string(text::trim_white_space(*column_raw)) : std::string();
  if (!column.empty()) {
    SeriesList list = project_hydrographs(locate_model(store, project_id));
    bool known = std::any_of(list.begin(), list.end(),
                             [&](const auto& s) { return s.role == "simulated" && s.variable == column; });
    if (!known) throw ApiError::bad_request("Unknown simulated column: " + column);
    // Stays without an observed name when the pair id fits no observed series; the override is
    // stored all the same.
    PairOverride o{column, std::nullopt};
    // Remember which observation the choice was made for.
    for (const auto& c : pair_observed_series(list, {}))
      if (c.pair_id == pair_id) o.observed_label = c.observed->variable;
    change = std::move(o);
  }
  fs::path dir = project_store::project_data_dir(store, project_id);
  std::unique_lock<std::mutex> guard;
  // The lock is held until the function returns, past the write. With a null pointer nothing is
  // locked, and the caller has to keep rewrites apart.
  if (rewrite_lock) guard = std::unique_lock<std::mutex>(*rewrite_lock);
  // Loaded again under the lock: the earlier load was just a check, and writing back a map from
  // before the lock would lose a choice another request saved in between.
  PairOverrides map = load_pair_overrides(store, project_id);
  if (change)
    map[pair_id] = std::move(*change);
  else
    map.erase(pair_id);
  write_file_or_io_error(dir / k_overrides_file, serialize_pair_overrides(map));
}

// Reports from the stored map, read again after the lock is released, so the answer can include a
// change that another request made in the meantime.
PerformanceReport save_pair_overrides(const project_store::ProjectStore& store, const std::string& project_id,
                                      const std::string& pair_id, const std::optional<std::string>& simulated_column,
                                      const std::optional<std::string>& period, std::mutex* rewrite_lock) {
  write_pair_override(store, project_id, pair_id, simulated_column, rewrite_lock);
  return performance_report(locate_model(store, project_id), load_pair_overrides(store, project_id), period);
}

// --- performance ------------------------------------------------------------------------

const Json* RavenDiagnosticsScores::metric_value(std::string_view name) const {
  // Returns the value of the first metric with that name, or null when there is none or it has no
  // value. The pointer leads into metrics and is good as long as that array is unchanged.
  for (const auto& m : metrics)
    if (m.contains("name") && m["name"] == name) {
      auto value = m.find("value");
      return value == m.end() ? nullptr : &*value;
    }
  return nullptr;
}

// The first pair with usable scores, or null. It points into this report's pairs and must not
// outlive them.
const PairPerformance* PerformanceReport::default_pair() const {
  for (const auto& p : pairs)
    if (p.available()) return &p;
  return nullptr;
}

PerformanceReport performance_report(const ModelLocation& model, const PairOverrides& overrides,
                                     const std::optional<std::string>& period) {
  const auto series = project_series(model);
  return performance_report(*series, model, overrides, period);
}

// Scores the paired series and lists the unpaired ones apart. Callers that already hold the series
// use this form to avoid loading them again.
PerformanceReport performance_report(const SeriesList& list, const ModelLocation& model, const PairOverrides& overrides,
                                     const std::optional<std::string>& period) {
  PerformanceReport report;
  if (list.empty()) {
    // With no series to score, Raven's own diagnostics stand in and the remaining fields keep
    // their defaults. If there are none either, the report goes on and comes out empty.
    if ((report.raven_diagnostics = diagnostics_form(run_output_dir(model), period))) return report;
  }
  std::optional<EvaluationPeriod> chosen;
  if (!is_all(period)) {
    // The first period of that name is used. A name that fits no period leaves chosen unset, and
    // the whole record is scored.
    for (auto& p : read_evaluation_periods(model))
      if (text::iequals(p.name, *period)) {
        chosen = std::move(p);
        break;
      }
  }
  // One context serves all pairs; it is not built when there is nothing to score.
  ScoringContext ctx = list.empty() ? ScoringContext{} : project_scoring_context(model);
  for (const auto& c : pair_observed_series(list, overrides)) {
    if (!c.simulated)
      report.unpaired.push_back({c.observed->variable, c.pair_id});
    else
      report.pairs.push_back(pair_entry(c, chosen, ctx));
  }
  report.unread_rvt = ctx.unread_rvt;
  report.simulated_options = list_simulated_columns(list);
  report.overrides = overrides;
  report.has_series = !list.empty();
  report.has_observed = std::any_of(list.begin(), list.end(), [](const auto& s) { return s.role == "observed"; });
  return report;
}

// --- residuals ---------------------------------------------------------------------------

namespace {
// The pair a caller names by id, with both of its series.
PairChoice named_pair(const SeriesList& list, const PairOverrides& overrides, const std::string& pair_id) {
  // An id that exists but has no simulated partner is reported like an unknown one, so callers can
  // use both pointers without a test. They lead into the list, which has to stay alive.
  for (auto& c : pair_observed_series(list, overrides))
    if (c.pair_id == pair_id && c.observed && c.simulated) return c;
  throw ApiError::not_found("Pair not found: " + pair_id);
}
}  // namespace

// Gives simulated minus observed for each aligned point: 12 against 10 gives 2, so a positive
// value is an overestimate. An unknown pair id throws, while a project with no pair to show gives
// an empty result.
Residuals project_residuals(const ModelLocation& model, const PairOverrides& overrides,
                            const std::optional<std::string>& pair_id) {
  // This handle keeps the list alive for the pair's pointers, so it has to stay in scope until the
  // loop is done.
  const auto series = project_series(model);
  const SeriesList& list = *series;
  // The pair the metrics score: with several gauges the first observed and
  // the first simulated column can belong to different ones.
  std::optional<PairChoice> pair;
  if (pair_id) {
    pair = named_pair(list, overrides, *pair_id);
  } else if (!list.empty()) {
    ScoringContext ctx = project_scoring_context(model);
    pair = default_pair(list, overrides, &ctx);
  }
  Residuals out;
  if (pair) {
    AlignedSeries al = align_series_pair(*pair->observed, *pair->simulated);
    for (std::size_t i = 0; i < al.size(); ++i) {
      out.residuals.push_back(al.second[i] - al.first[i]);
      out.timestamps.push_back(al.timestamp(i));
    }
  }
  return out;
}

// --- monthly bias --------------------------------------------------------------------------

namespace {
// Month of a timestamp text: the second "-" segment of its date part.
std::optional<unsigned> month_of(std::string_view ts) {
  // For "2004-03-15 00:00:00" the date part is "2004-03-15", the text after the first "-" is
  // "03-15" and the segment is "03", month 3.
  std::size_t cut = ts.find_first_of("T ");
  std::string_view date = ts.substr(0, cut);
  std::size_t h1 = date.find('-');
  if (h1 == std::string_view::npos) return std::nullopt;
  std::string_view segment = date.substr(h1 + 1);
  segment = segment.substr(0, segment.find('-'));
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty() || !std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned m = 0;
  auto [p, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), m);
  // Catches numbers too large for the type as well as months outside 1 to 12; monthly_bias uses
  // the result as an array index.
  if (ec != std::errc() || m < 1 || m > 12) return std::nullopt;
  return m;
}
}  // namespace

// Compares the monthly means of one pair over the whole record. The performance report decides
// which pairs are available and which is the default, so this view and the scores agree.
// available_pairs is filled even when no months can be given.
MonthlyBias monthly_bias(const ModelLocation& model, const PairOverrides& overrides,
                         const std::optional<std::string>& pair_id) {
  PerformanceReport perf = performance_report(model, overrides, std::nullopt);
  std::vector<const PairPerformance*> available;
  MonthlyBias out;
  for (const auto& e : perf.pairs)
    if (e.available()) {
      available.push_back(&e);
      out.available_pairs.push_back(e);
    }
  std::optional<std::string> wanted = pair_id;
  if (!wanted)
    if (const PairPerformance* def = perf.default_pair()) wanted = def->pair_id;
  const PairPerformance* chosen = nullptr;
  if (wanted)
    for (const auto* e : available)
      if (e->pair_id == *wanted) {
        chosen = e;
        break;
      }
  const auto series = project_series(model);
  const SeriesList& list = *series;
  const HydrographSeries *obs = nullptr, *sim = nullptr;
  if (chosen) {
    // The report holds names, not pointers, so the series are looked up again by role and label;
    // the first match is taken.
    for (const auto& s : list)
      if (!obs && s.role == "observed" && chosen->observed_label == s.variable) obs = &s;
    for (const auto& s : list)
      if (!sim && s.role == "simulated" && chosen->simulated_column == s.variable) sim = &s;
  }
  if (!chosen || !obs || !sim) return out;
  ScoringContext ctx = project_scoring_context(model);
  AlignedSeries al = scoring_pairs(*obs, *sim, &ctx);
  // Thirteen slots let the month number serve as the index; slot 0 stays unused.
  double so[13] = {}, ss[13] = {};
  std::size_t n[13] = {};
  const Timestamps& ts = *al.timestamps;
  for (std::size_t i = 0; i < al.size(); ++i) {
    // A row averages the step that starts at the previous row's time.
    std::size_t row = al.rows[i];
    // With daily rows, the one stamped 2004-02-01 00:00 follows 2004-01-31 and so counts to
    // January. Row 0 has no row before it and uses its own time.
    const std::string& when = row > 0 ? ts[row - 1] : ts[row];
    auto m = month_of(when);
    if (!m) continue;
    so[*m] += al.first[i];
    ss[*m] += al.second[i];
    ++n[*m];
  }
  for (unsigned m = 1; m <= 12; ++m) {
    // Months without a point are left out, which also keeps the means from dividing by zero.
    if (!n[m]) continue;
    MonthBias e;
    e.month = m;
    e.observed_mean = so[m] / static_cast<double>(n[m]);
    e.simulated_mean = ss[m] / static_cast<double>(n[m]);
    // A mean of practically zero has no meaningful percentage, so pbias keeps its default.
    // Otherwise an observed 10 and a simulated 12 give 20.
    if (std::fabs(e.observed_mean) > 2.220446049250313e-16)
      e.pbias = (e.simulated_mean - e.observed_mean) * 100.0 / e.observed_mean;
    e.n = n[m];
    out.months.push_back(e);
  }
  out.pair_id = chosen->pair_id;
  out.observed_label = obs->variable;
  return out;
}

// --- flow duration ----------------------------------------------------------------------------

std::pair<std::vector<double>, std::vector<double>> flow_duration_points(std::vector<double> values) {
  // Ranks the flows from high to low and gives each the share of values at or above its rank: 5,
  // 1, 3 become 5, 3, 1 with 1/3, 2/3 and 1. The input must hold no NaN, which would break the
  // ordering the sort relies on. An empty input gives two empty lists.
  std::sort(values.begin(), values.end(), [](double a, double b) { return a > b; });
  std::vector<double> prob(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    prob[i] = static_cast<double>(i + 1) / static_cast<double>(values.size());
  return {std::move(prob), std::move(values)};
}

namespace {

FlowDurationPoints curve_of(const HydrographSeries& series) {
  // Row 0 is the initial condition, not a simulated step.
  auto [prob, flows] = flow_duration_points(numbers_of(series, 1));
  return {std::move(prob), std::move(flows)};
}

}  // namespace

FlowDurationCurve flow_duration_curve(const ModelLocation& model, const PairOverrides& overrides,
                                      const std::optional<std::string>& pair_id) {
  // The temporary that project_series returns lives until the call ends, so the list stays valid
  // throughout it.
  return flow_duration_curve(*project_series(model), model, overrides, pair_id);
}

FlowDurationCurve flow_duration_curve(const SeriesList& list, const ModelLocation& model,
                                      const PairOverrides& overrides, const std::optional<std::string>& pair_id) {
  const HydrographSeries *obs = nullptr, *sim = nullptr;
  // The named pair; else the default pair when there is one, else the first
  // of each role.
  ScoringContext ctx = list.empty() || pair_id ? ScoringContext{} : project_scoring_context(model);
  // A named pair has to be complete or named_pair throws. The context is needed just for finding
  // the default pair, so it is left empty when an id is given.
  if (pair_id) {
    PairChoice c = named_pair(list, overrides, *pair_id);
    obs = c.observed;
    sim = c.simulated;
  } else if (auto d = default_pair(list, overrides, &ctx)) {
    obs = d->observed;
    sim = d->simulated;
  } else {
    // Curves don't need aligned points, so without a scoring pair each role is still shown by its
    // first series. The two may then belong to different places.
    for (const auto& s : list) {
      if (!obs && s.role == "observed") obs = &s;
      if (!sim && s.role == "simulated") sim = &s;
    }
  }
  FlowDurationCurve out;
  // Each side is filled on its own; a project with simulated series alone gets one curve.
  if (obs) out.observed = curve_of(*obs);
  if (sim) out.simulated = curve_of(*sim);
  return out;
}

}  // namespace qm::results
