// The spread of several finished scenario runs: per date that every member's
// simulated flow holds, the median, mean, standard deviation and central
// intervals of the members' values.
#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <string_view>
#include <unordered_map>

#include "services/model_location.hpp"
#include "services/model_runner.hpp"
#include "services/scenarios.hpp"
#include "util/parallel.hpp"

namespace qm::scenarios {

namespace {

constexpr const char* k_too_few_members =
    "Need at least two completed scenario runs. Create scenarios, run them from Batch, then try again.";
constexpr const char* k_empty_hydrographs = "Scenario hydrographs are empty.";
constexpr const char* k_no_shared_dates =
    "These scenario runs share no dates. Run them over a common period, then try again.";

// One member's steps: a timestamp with its value (missing values kept).
struct Member {
  std::vector<std::string> timestamps;
  std::vector<std::optional<double>> values;
  std::size_t steps() const { return std::min(timestamps.size(), values.size()); }
};

// The first `limit` candidates with a finished run whose flow at the gauge
// can be read, in the candidates' order, with the gauges of the first run
// read. Runs are read side by side on the blocking pool.
struct MemberRead {
  std::vector<Member> members;
  std::vector<std::string> gauges;
};

MemberRead spread_member_series(const ScenarioService& service, const std::vector<Scenario>& candidates,
                                std::size_t limit, const std::optional<std::string>& gauge) {
  // Each run with the model of its project (an EnSim table is read with its facts).
  std::map<std::string, std::optional<ModelLocation>> models;
  std::vector<fs::path> dirs;
  std::vector<const ModelLocation*> model_of;
  for (const auto& s : candidates)
    if (auto dir = service.completed_scenario_output_dir(s)) {
      dirs.push_back(std::move(*dir));
      auto it = models.find(s.base_project_id);
      if (it == models.end())
        it = models.emplace(s.base_project_id, locate_model_or_none(service.projects(), s.base_project_id)).first;
      model_of.push_back(it->second ? &*it->second : nullptr);
    }
  std::vector<std::optional<GaugeFlow>> read(dirs.size());
  MemberRead out;
  bool gauges_read = false;
  std::size_t from = 0;
  while (out.members.size() < limit && from < dirs.size()) {
    const std::size_t take = std::min(limit - out.members.size(), dirs.size() - from);
    rt::for_each_index(take, rt::spare_cores(), [&](std::size_t i) {
      read[from + i] = read_gauge_flow(dirs[from + i], gauge, model_of[from + i]);
    });
    for (std::size_t i = from; i < from + take; ++i) {
      if (!read[i]) continue;
      if (!gauges_read && !read[i]->gauges.empty()) {
        out.gauges = read[i]->gauges;
        gauges_read = true;
      }
      if (!read[i]->timestamps) continue;
      Member m;
      m.timestamps = std::move(*read[i]->timestamps);
      m.values.reserve(read[i]->values.size());
      for (double v : read[i]->values) m.values.push_back(std::isnan(v) ? std::nullopt : std::optional<double>(v));
      // Raven's first row is the initial state at the start time, not a step.
      if (m.timestamps.size() > 1) {
        m.timestamps.erase(m.timestamps.begin());
        if (!m.values.empty()) m.values.erase(m.values.begin());
      }
      out.members.push_back(std::move(m));
      read[i].reset();
    }
    from += take;
  }
  return out;
}

// For each date the members share, in the first member's order, the step of
// each member at that date (the first step of a date that repeats).
struct SharedSteps {
  std::vector<std::size_t> first;               // steps of the first member
  std::vector<std::vector<std::size_t>> other;  // [member - 1][shared step]
};

SharedSteps shared_steps(const std::vector<Member>& members) {
  const Member& lead = members.front();
  const std::size_t n = lead.steps();
  // A date's first step in the lead; later repeats are not steps of their own.
  std::unordered_map<std::string_view, std::size_t> lead_at;
  lead_at.reserve(n);
  std::vector<char> keep(n, 0);
  for (std::size_t i = 0; i < n; ++i) keep[i] = lead_at.emplace(lead.timestamps[i], i).second;
  std::vector<std::vector<std::size_t>> at(members.size() - 1);
  for (std::size_t m = 1; m < members.size(); ++m) {
    const Member& mem = members[m];
    auto& pos = at[m - 1];
    pos.assign(n, 0);
    const std::size_t k = mem.steps();
    // Runs over the same period give the same dates at the same steps.
    std::size_t same = 0;
    while (same < std::min(n, k) && mem.timestamps[same] == lead.timestamps[same]) ++same;
    std::vector<char> seen(n, 0);
    for (std::size_t i = 0; i < same; ++i)
      if (keep[i]) pos[i] = i, seen[i] = 1;
    if (same < n || same < k) {
      for (std::size_t j = same; j < k; ++j) {
        auto it = lead_at.find(mem.timestamps[j]);
        if (it == lead_at.end() || seen[it->second]) continue;
        pos[it->second] = j;
        seen[it->second] = 1;
      }
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!seen[i]) keep[i] = 0;
  }
  SharedSteps out;
  out.other.resize(members.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    out.first.push_back(i);
    for (std::size_t m = 0; m + 1 < members.size(); ++m) out.other[m].push_back(at[m][i]);
  }
  return out;
}

}  // namespace

std::vector<double> normalize_confidence_levels(const std::vector<double>& levels) {
  std::vector<double> kept;
  for (double l : levels)
    if (l > 0.0 && l < 1.0) kept.push_back(l);
  if (kept.empty()) return {0.5, 0.9};
  std::sort(kept.begin(), kept.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  if (kept.size() == 2 && kept[0] < 0.5 && kept[1] > 0.5) return {std::clamp(kept[1] - kept[0], 0.01, 0.99)};
  for (double& l : kept)
    if (l < 0.5) l = std::max(1.0 - 2.0 * l, 0.01);
  return kept;
}

double interpolated_quantile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return std::nan("");
  const double position = p * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(position));
  const auto j = std::min(static_cast<std::size_t>(std::ceil(position)), sorted.size() - 1);
  return sorted[i] + (position - static_cast<double>(i)) * (sorted[j] - sorted[i]);
}

EnsembleSpread ensemble_statistics(const ScenarioService& service, const EnsembleSpreadBody& request) {
  std::vector<Scenario> candidates;
  if (!request.scenario_ids.empty()) {
    for (const auto& id : request.scenario_ids) {
      try {
        candidates.push_back(service.load_scenario(id));
      } catch (...) {
        // A scenario that cannot be read is left out of the spread; the others still count.
      }
    }
  } else {
    candidates = service.list_project_scenarios(request.project_id);
  }
  const std::size_t limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(request.max_members, 2, 100));
  MemberRead read = spread_member_series(service, candidates, limit, request.gauge);
  const std::vector<Member>& members = read.members;
  if (members.size() < 2) {
    if (request.gauge && !read.gauges.empty())
      throw ApiError::bad_request("Fewer than two of these scenario runs have flow at " + *request.gauge +
                                  ". Choose another gauge.");
    throw ApiError::bad_request(k_too_few_members);
  }
  for (const auto& m : members)
    if (m.steps() == 0) throw ApiError::bad_request(k_empty_hydrographs);
  const SharedSteps shared = shared_steps(members);
  if (shared.first.empty()) throw ApiError::bad_request(k_no_shared_dates);

  const std::vector<double> levels = normalize_confidence_levels(request.confidence_levels);
  const std::size_t steps = shared.first.size();
  std::vector<double> median(steps), mean(steps), sd(steps);
  std::vector<std::vector<double>> lower(levels.size(), std::vector<double>(steps)),
      upper(levels.size(), std::vector<double>(steps));
  std::vector<double> v;
  v.reserve(members.size());
  const double nan = std::nan("");
  for (std::size_t k = 0; k < steps; ++k) {
    v.clear();
    if (const auto& x = members[0].values[shared.first[k]]) v.push_back(*x);
    for (std::size_t m = 1; m < members.size(); ++m)
      if (const auto& x = members[m].values[shared.other[m - 1][k]]) v.push_back(*x);
    if (v.empty()) {
      median[k] = mean[k] = sd[k] = nan;
      for (std::size_t l = 0; l < levels.size(); ++l) lower[l][k] = upper[l][k] = nan;
      continue;
    }
    std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    const double n = static_cast<double>(v.size());
    double sum = 0;
    for (double x : v) sum += x;
    const double mu = sum / n;
    double squares = 0;
    for (double x : v) squares += (x - mu) * (x - mu);
    mean[k] = mu;
    sd[k] = std::sqrt(squares / n);
    median[k] = interpolated_quantile(v, 0.5);
    for (std::size_t l = 0; l < levels.size(); ++l) {
      const double tail = (1.0 - levels[l]) / 2.0;
      lower[l][k] = interpolated_quantile(v, tail);
      upper[l][k] = interpolated_quantile(v, 1.0 - tail);
    }
  }

  EnsembleSpread out;
  out.n_ensemble = members.size();
  out.scenario_ids = request.scenario_ids;
  out.timestamps.reserve(steps);
  for (std::size_t i : shared.first) out.timestamps.push_back(members[0].timestamps[i]);
  out.median = std::move(median);
  out.mean = std::move(mean);
  out.std_dev = std::move(sd);
  for (std::size_t l = 0; l < levels.size(); ++l)
    out.intervals.push_back({levels[l], std::move(lower[l]), std::move(upper[l])});
  // The gauge the spread describes, as in the comparison.
  if (request.gauge)
    out.gauge = *request.gauge;
  else if (!read.gauges.empty())
    out.gauge = read.gauges.front();
  out.gauges = std::move(read.gauges);
  return out;
}

}  // namespace qm::scenarios
