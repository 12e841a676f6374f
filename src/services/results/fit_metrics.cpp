#include "services/results/fit_metrics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "services/statistics.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/text.hpp"

namespace qm::results {

namespace {

constexpr double k_eps = 2.220446049250313e-16;

double max_of(const std::vector<double>& v) {
  double m = -std::numeric_limits<double>::infinity();
  for (double x : v)
    if (!std::isnan(x) && x > m) m = x;
  return m;
}

std::string_view strip_comment(std::string_view line) {
  auto hash = line.find('#');
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

std::optional<double> read_double(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<FitMetric> compute_fit_metrics(const std::vector<double>& o, const std::vector<double>& s) {
  const std::size_t n = std::min(o.size(), s.size());
  // The value of each per-run metric of the catalogue, by name.
  auto value_of = [&](std::string_view name) -> std::optional<double> {
    if (name == "NSE") return statistics::nash_sutcliffe(o, s, n);
    if (name == "KGE") return statistics::kling_gupta_efficiency(o, s);
    if (name == "LOG_NSE") return statistics::log_nash_sutcliffe(o, s);
    if (name == "PBIAS") return statistics::percent_bias(o, s, n);
    if (name == "R2") {
      if (n > 1)
        if (auto r = statistics::correlation(statistics::pair_moments(o, s, n))) return *r * *r;
      return std::nullopt;
    }
    if (name == "RMSE") return statistics::root_mean_square_error(o, s, n);
    if (name == "PEAK_ERROR") {
      const double mo = max_of(o), ms = max_of(s);
      if (std::fabs(mo) > k_eps) return ((ms - mo) * 100.0) / mo;
      return std::nullopt;
    }
    if (name == "VOLUME_ERROR") {
      double so = 0, ss = 0;
      for (double v : o) so += v;
      for (double v : s) ss += v;
      if (std::fabs(so) > k_eps) return ((ss - so) * 100.0) / so;
      return std::nullopt;
    }
    return std::nullopt;
  };

  std::vector<FitMetric> out;
  for (const auto& m : metric_catalogue()) {
    if (!m.per_run) continue;
    if (auto v = value_of(m.name); v && std::isfinite(*v)) out.push_back({m.name, *v, m.label});
  }
  return out;
}

NseRmse nse_rmse(const std::vector<double>& o, const std::vector<double>& s) {
  NseRmse out;
  const std::size_t n = std::min(o.size(), s.size());
  if (n == 0) return out;
  const auto sums = statistics::error_sums(o, s, n);
  if (sums.squared_deviations != 0 && !statistics::all_equal(o, n)) {
    double v = 1.0 - sums.squared_errors / sums.squared_deviations;
    if (std::isfinite(v)) out.nse = v;
  }
  double r = std::sqrt(sums.squared_errors / static_cast<double>(n));
  if (std::isfinite(r)) out.rmse = r;
  return out;
}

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
  if (weights.empty() || interval_days <= 0) return 1.0;
  using namespace std::chrono;
  const double days_since = duration<double, std::ratio<86400>>(row_time - start).count();
  const double idx = days_since / interval_days;
  const double j = std::floor(idx + 1e-6);
  const double n = static_cast<double>(weights.size());
  if (j < 0) return 1.0;
  if (j < n) return weights[static_cast<std::size_t>(j)];
  if (std::fabs(idx - n) <= 1e-6) return weights.back();
  return 1.0;
}

std::vector<Subbasin> parse_subbasins(std::string_view text) {
  std::vector<Subbasin> out;
  bool inside = false;
  std::size_t name_col = 1;
  std::optional<std::size_t> gauged_col;
  text::for_each_line(text, [&](std::string_view raw) {
    auto tok = text::split_words(strip_comment(raw));
    if (tok.empty()) return true;
    std::string first = text::lower_ascii(tok[0]);
    if (!inside) {
      if (first == ":subbasins") inside = true;
      return true;
    }
    if (first == ":endsubbasins") {
      inside = false;
      return true;
    }
    if (first == ":attributes") {
      for (std::size_t i = 1; i < tok.size(); ++i) {
        std::string a = text::upper_ascii(tok[i]);
        if (a == "NAME") name_col = i;
        if (a == "GAUGED") gauged_col = i;
      }
      return true;
    }
    if (first.starts_with(":")) return true;  // :Units
    if (tok.size() <= name_col) return true;
    Subbasin sb{std::string(tok[0]), std::string(tok[name_col])};
    if (gauged_col && *gauged_col < tok.size()) sb.gauged = read_double(tok[*gauged_col]).value_or(1) != 0;
    out.push_back(std::move(sb));
    return true;
  });
  return out;
}

namespace {

// The time header of a data block: "<date> [<time>] <interval in days> <count>".
struct BlockHeader {
  tabular::CellTimestamp start{};
  double interval_days = 1.0;
  std::size_t count = 0;  // 0 when not given
};

std::optional<BlockHeader> read_block_header(const std::vector<std::string_view>& tok) {
  if (tok.empty()) return std::nullopt;
  std::size_t i = 1;
  std::string when(tok[0]);
  if (tok.size() >= 2 && tok[1].find(':') != std::string_view::npos) {
    when += " ";
    when += tok[1];
    i = 2;
  }
  auto start = tabular::parse_cell_timestamp(when);
  auto interval = i < tok.size() ? read_double(tok[i]) : std::nullopt;
  auto count = i + 1 < tok.size() ? read_double(tok[i + 1]) : std::nullopt;
  if (!start || !interval || !(*interval > 0)) return std::nullopt;
  BlockHeader h;
  h.start = *start;
  h.interval_days = *interval;
  h.count = count && *count > 0 && *count < 1e12 ? static_cast<std::size_t>(*count) : 0;
  return h;
}

// Calls `on_block(subbasin id, header, values)` for every HYDROGRAPH block
// that opens with `open` and ends with `close` (lower-case keywords).
template <typename F>
void for_each_flow_block(std::string_view text, std::string_view open, std::string_view close, F&& on_block) {
  enum { Outside, Header, Values } state = Outside;
  std::string subbasin;
  bool flow = false;
  BlockHeader header;
  std::vector<double> values;
  text::for_each_line(text, [&](std::string_view raw) {
    auto tok = text::split_words(strip_comment(raw));
    if (tok.empty()) return true;
    std::string first = text::lower_ascii(tok[0]);
    if (state == Outside) {
      if (first == open && tok.size() >= 3) {
        flow = text::lower_ascii(tok[1]) == "hydrograph";
        subbasin = std::string(tok[2]);
        values.clear();
        state = Header;
      }
      return true;
    }
    if (first == close) {
      if (flow && state == Values) on_block(subbasin, header, values);
      state = Outside;
      return true;
    }
    if (state == Header) {
      auto h = read_block_header(tok);
      if (!h) {
        state = Outside;  // unreadable block: ignored
        return true;
      }
      header = *h;
      values.reserve(std::min<std::size_t>(header.count, 1u << 20));  // the count is the file's word
      state = Values;
      return true;
    }
    for (auto t : tok) {
      if (auto v = read_double(t)) values.push_back(*v);
    }
    return true;
  });
}

}  // namespace

std::map<std::string, WeightSeries> parse_flow_weights(std::string_view text) {
  std::map<std::string, WeightSeries> out;
  for_each_flow_block(text, ":observationweights", ":endobservationweights",
                      [&](const std::string& id, const BlockHeader& h, std::vector<double>& values) {
                        WeightSeries w;
                        w.start = h.start;
                        w.interval_days = h.interval_days;
                        w.weights = std::move(values);
                        if (h.count > 0 && w.weights.size() > h.count) w.weights.resize(h.count);
                        out[id] = std::move(w);
                      });
  return out;
}

std::map<std::string, ObservedFlow> parse_flow_observations(std::string_view text) {
  std::map<std::string, ObservedFlow> out;
  for_each_flow_block(text, ":observationdata", ":endobservationdata",
                      [&](const std::string& id, const BlockHeader& h, std::vector<double>& values) {
    ObservedFlow f{h.start, h.interval_days, std::move(values)};
    if (h.count > 0 && f.values.size() > h.count) f.values.resize(h.count);
    // Raven's blank value.
    for (double& v : f.values)
      if (std::fabs(v - (-1.2345)) < 1e-9 || !std::isfinite(v)) v = std::numeric_limits<double>::quiet_NaN();
    out[id] = std::move(f);
  });
  return out;
}

double ObservedFlow::over(tabular::CellTimestamp step_start, double step_days) const {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (values.empty() || !(interval_days > 0) || !(step_days > 0)) return nan;
  using namespace std::chrono;
  const double from = duration<double, std::ratio<86400>>(step_start - start).count() / interval_days;
  const double to = from + step_days / interval_days;
  const double n = static_cast<double>(values.size());
  if (from < -1e-6 || to > n + 1e-6) return nan;
  const double first = std::floor(from + 1e-6);
  if (std::fabs(step_days - interval_days) < 1e-9 * interval_days) {
    if (std::fabs(from - std::round(from)) > 1e-6) return nan;
    return values[static_cast<std::size_t>(std::round(from))];
  }
  double sum = 0, covered = 0;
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

std::map<std::string, std::size_t> parse_flow_observation_counts(std::string_view text) {
  std::map<std::string, std::size_t> out;
  for_each_flow_block(text, ":observationdata", ":endobservationdata",
                      [&](const std::string& id, const BlockHeader& h, const std::vector<double>& values) {
                        out[id] = h.count > 0 ? h.count : values.size();
                      });
  return out;
}

namespace {

// What scoring takes from one model file: the files it names with
// :RedirectToFile and, by the kind of file, its subbasins (.rvh) or its
// HYDROGRAPH observations and weights (.rvt).
struct ModelTextScan {
  std::vector<std::string> redirects;
  std::vector<Subbasin> subbasins;
  std::map<std::string, std::size_t> observed_counts;
  std::map<std::string, WeightSeries> flow_weights;
  std::map<std::string, ObservedFlow> flows;
};

ModelTextScan scan_model_text(const std::string& text, std::string_view kind) {
  ModelTextScan scan;
  text::for_each_line(text, [&](std::string_view line) {
    auto tok = text::split_words(strip_comment(line));
    if (tok.size() >= 2 && text::iequals(tok[0], ":redirecttofile")) scan.redirects.emplace_back(tok[1]);
    return true;
  });
  if (kind == "rvh") {
    scan.subbasins = parse_subbasins(text);
    return scan;
  }
  if (text.find("bservation") != std::string::npos || text.find("BSERVATION") != std::string::npos) {
    scan.observed_counts = parse_flow_observation_counts(text);
    scan.flow_weights = parse_flow_weights(text);
  }
  if (text::lower_ascii(text).find(":observationdata") != std::string::npos)
    scan.flows = parse_flow_observations(text);
  return scan;
}

// Observation files run to megabytes and are scored after every run and on
// every results request: their scans are kept while a file is unchanged.
files::StampedCache<ModelTextScan>& model_text_scans() {
  static files::StampedCache<ModelTextScan> cache(256);
  return cache;
}

// The scans of a model file and of the files it pulls in with
// :RedirectToFile (relative names from the model folder), the file itself
// first; each file once.
void collect_scans(const fs::path& file, const fs::path& model_dir, const std::string& kind,
                   std::set<fs::path>& seen, std::vector<std::shared_ptr<const ModelTextScan>>& scans, int depth) {
  if (depth > 8 || scans.size() > 64) return;
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(file, ec);
  if (ec) canon = file;
  if (!seen.insert(canon).second) return;
  auto scan = model_text_scans().get(file, kind, [&](const fs::path& path) -> std::shared_ptr<const ModelTextScan> {
    auto text = files::try_read_file(path);
    if (!text) return nullptr;
    return std::make_shared<const ModelTextScan>(scan_model_text(*text, kind));
  });
  if (!scan) return;
  scans.push_back(scan);
  for (const auto& r : scan->redirects) {
    fs::path target{r};
    collect_scans(target.is_absolute() ? target : model_dir / target, model_dir, kind, seen, scans, depth + 1);
  }
}

std::vector<std::shared_ptr<const ModelTextScan>> model_scans(const fs::path& model_dir, std::string_view stem,
                                                              const std::string& kind) {
  std::set<fs::path> seen;
  std::vector<std::shared_ptr<const ModelTextScan>> scans;
  collect_scans(model_dir / (std::string(stem) + "." + kind), model_dir, kind, seen, scans, 0);
  return scans;
}

}  // namespace

ScoringContext ScoringContext::read(const fs::path& model_dir, std::string_view stem) {
  ScoringContext ctx;
  if (stem.empty()) return ctx;
  for (const auto& scan : model_scans(model_dir, stem, "rvh"))
    ctx.subbasins.insert(ctx.subbasins.end(), scan->subbasins.begin(), scan->subbasins.end());
  std::map<std::string, std::size_t> observed_counts;
  for (const auto& scan : model_scans(model_dir, stem, "rvt")) {
    for (const auto& [id, n] : scan->observed_counts) observed_counts[id] = n;
    for (const auto& [id, w] : scan->flow_weights) ctx.flow_weights[id] = w;
  }
  // Raven pairs weights with observations by their value counts and drops
  // the weights it cannot pair.
  std::erase_if(ctx.flow_weights, [&](const auto& entry) {
    auto it = observed_counts.find(entry.first);
    return it == observed_counts.end() || it->second != entry.second.weights.size();
  });
  return ctx;
}

std::string column_subbasin_name(std::string_view column) {
  std::size_t cut = column.size();
  for (std::string_view mark : {" (", " [", "(", "["}) {
    auto p = column.find(mark);
    if (p != std::string_view::npos) cut = std::min(cut, p);
  }
  return std::string(text::trim_white_space(column.substr(0, cut)));
}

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

const WeightSeries* ScoringContext::weights_for(std::string_view column) const {
  if (flow_weights.empty()) return nullptr;
  auto id = subbasin_id(column);
  if (!id) return nullptr;
  auto it = flow_weights.find(*id);
  return it == flow_weights.end() ? nullptr : &it->second;
}

AlignedSeries scoring_pairs(const HydrographSeries& observed, const HydrographSeries& simulated,
                            const ScoringContext* context) {
  AlignedSeries all = align_series_pair(observed, simulated);
  const WeightSeries* w = context ? context->weights_for(observed.variable) : nullptr;
  if (!w) return all;
  AlignedSeries out;
  out.timestamps = all.timestamps;
  const Timestamps& ts = *all.timestamps;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::size_t row = all.rows[k];
    if (row < ts.size()) {
      if (auto when = tabular::parse_cell_timestamp(ts[row])) {
        if (w->at(*when) == 0.0) continue;
      }
    }
    out.rows.push_back(row);
    out.first.push_back(all.first[k]);
    out.second.push_back(all.second[k]);
  }
  return out;
}

std::map<std::string, ObservedFlow> read_flow_observations(const fs::path& model_dir, std::string_view stem) {
  std::map<std::string, ObservedFlow> out;
  if (stem.empty()) return out;
  for (const auto& scan : model_scans(model_dir, stem, "rvt"))
    for (const auto& [id, f] : scan->flows) out[id] = f;
  return out;
}

}  // namespace qm::results
