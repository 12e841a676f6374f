// Stress tests: the scenarios of a project that share a "stress_group"
// text, listed, gridded against the project's own latest run, and deleted as
// one.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "services/model_location.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/results_folder.hpp"
#include "services/scenarios.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"
#include "util/files.hpp"
#include "util/parallel.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;

namespace {

// The flow indicators of a run at the gauge, with the run's gauges.
struct GaugeSummary {
  // Can be filled while `summary` is empty: the run was read but gave no flow at the gauge asked
  // for, or too few steps to summarise.
  std::vector<std::string> gauges;
  std::optional<Json> summary;
};

// Has three outcomes: nothing for a run that can't be read, the gauges alone when there is no flow
// to summarise, or both. `model` may be null, when the project's model could not be located.
GaugeSummary flow_summary_of(const fs::path& output_dir, const std::optional<std::string>& gauge,
                             const ModelLocation* model) {
  GaugeSummary out;
  auto flow = read_gauge_flow(output_dir, gauge, model);
  if (!flow) return out;
  out.gauges = std::move(flow->gauges);
  if (!flow->timestamps) return out;
  Json summary = run_flow_indicators(*flow->timestamps, flow->values);
  // A null from run_flow_indicators becomes an empty optional, so callers have one test for "no
  // summary".
  if (!summary.is_null()) out.summary = std::move(summary);
  return out;
}

// A missing key, a text such as "2" and parameters that aren't an object all give nothing; whole
// numbers are accepted and converted.
std::optional<double> number_at(const Json& parameters, const char* key) {
  if (!parameters.is_object()) return std::nullopt;
  auto it = parameters.find(key);
  if (it == parameters.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Entries that aren't numbers are dropped: [0, "x", 2] gives 0 and 2. A null axis, from a group
// that never recorded one, gives an empty list.
std::vector<double> axis_numbers(const Json& axis) {
  std::vector<double> out;
  if (!axis.is_array()) return out;
  for (const auto& v : axis)
    if (v.is_number()) out.push_back(v.get<double>());
  return out;
}

ApiError stress_test_not_found() { return ApiError::not_found("Stress test not found."); }

}  // namespace

// Leaves out the first row, which in a Raven hydrograph is the state at the start time and not a
// step: 366 rows are summarised as 365. At least two rows are needed so that one remains after the
// drop.
Json run_flow_indicators(const std::vector<std::string>& timestamps, const std::vector<double>& values) {
  if (timestamps.size() < 2 || values.size() < 2) return nullptr;
  return statistics::flow_indicators_json(
      statistics::flow_indicators(std::vector<std::string>(timestamps.begin() + 1, timestamps.end()),
                                  std::vector<double>(values.begin() + 1, values.end())));
}

// Goes by last_run_status, not status, and a scenario without a last run never equals "complete".
// The folder is checked as well, since the record may outlive its output. The ensemble spread
// picks its members through this too.
std::optional<fs::path> ScenarioService::completed_scenario_output_dir(const Scenario& scenario) const {
  if (scenario.last_run_status != "complete") return std::nullopt;
  try {
    fs::path dir = scenario_output_dir(scenario);
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
  } catch (const std::exception&) {
    // An output folder that cannot be named reads as no output for this cell.
  }
  return std::nullopt;
}

// Summarises the project's own results folder. Any failure reads as no baseline, so the grid can
// still show its members.
std::optional<Json> ScenarioService::baseline_flow_summary(const std::string& project_id,
                                                           const std::optional<std::string>& gauge) const {
  try {
    const std::optional<ModelLocation> model = locate_model_or_none(*projects_, project_id);
    return flow_summary_of(project_store::project_results_dir(*projects_, project_id), gauge, model ? &*model : nullptr)
        .summary;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Groups keep the order in which they first appear. The list is newest first, so the front of each
// group is its newest scenario, which stress_group_summary relies on for the name and axes.
std::vector<std::pair<std::string, std::vector<Scenario>>> ScenarioService::group_stress_scenarios(
    const std::string& project_id) const {
  std::vector<std::pair<std::string, std::vector<Scenario>>> groups;
  for (auto& s : list_project_scenarios(project_id)) {
    if (!s.parameters.is_object()) continue;
    auto it = s.parameters.find("stress_group");
    if (it == s.parameters.end() || !it->is_string()) continue;
    // A copy, because `it` points into `s`, which is moved into the group below while the key is
    // still needed.
    const std::string key = it->get<std::string>();
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == key; });
    // insert returns an iterator to the new group; the old one would be invalid once the vector
    // grows.
    if (g == groups.end()) g = groups.insert(groups.end(), {key, {}});
    g->second.push_back(std::move(s));
  }
  return groups;
}

// Needs at least one member, which group_stress_scenarios ensures by creating a group only to put
// a scenario in it. The name and axes come from the first member, the times and counts from all of
// them.
StressTestSummary stress_group_summary(const std::string& group, const std::vector<Scenario>& members) {
  const Scenario& first = members.front();
  const Json& p = first.parameters;
  Timestamp created = first.created_at;
  std::optional<Timestamp> last_run;
  std::size_t complete = 0, failed = 0;
  std::vector<std::string> ids;
  for (const auto& m : members) {
    // The group's creation time is that of its oldest member, while its last run is the latest
    // among them.
    created = std::min(created, m.created_at);
    if (m.last_run_at && (!last_run || *m.last_run_at > *last_run)) last_run = m.last_run_at;
    if (m.last_run_status == "complete") ++complete;
    if (m.last_run_status == "failed") ++failed;
    ids.push_back(m.id);
  }
  // A missing key becomes a JSON null. The return type is spelled out because the two returns
  // differ in type.
  auto member_of = [&](const char* key) -> Json {
    if (!p.is_object() || !p.contains(key)) return nullptr;
    return p.at(key);
  };
  StressTestSummary o;
  o.group = group;
  o.name = p.is_object() && p.contains("stress_name") && p.at("stress_name").is_string()
               ? p.at("stress_name").get<std::string>()
               : first.name;
  o.created_at = created;
  o.last_run_at = last_run;
  o.temperature_deltas = member_of("stress_temperature_deltas");
  o.precipitation_factors = member_of("stress_precipitation_factors");
  o.scenario_ids = std::move(ids);
  // Counts members whether run or not: with four complete, one failed and one never run, the
  // counts are 6, 4 and 1.
  o.run_count = members.size();
  o.complete_count = complete;
  o.failed_count = failed;
  return o;
}

std::vector<StressTestSummary> ScenarioService::list_stress_tests(const std::string& project_id) const {
  // The result isn't used; the call is there for the error it throws. Without it, a project that
  // can't be loaded would look like one with no stress tests.
  project_store::load_project(*projects_, project_id);
  auto groups = group_stress_scenarios(project_id);
  // Groups are ordered by their newest member, though the summary shows the oldest one's time. A
  // group created on days 1 and 9 comes before one created on day 5.
  auto newest = [](const std::vector<Scenario>& members) {
    Timestamp t = members.front().created_at;
    for (const auto& m : members) t = std::max(t, m.created_at);
    return t;
  };
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const auto& a, const auto& b) { return newest(a.second) > newest(b.second); });
  std::vector<StressTestSummary> out;
  for (const auto& [key, members] : groups) out.push_back(stress_group_summary(key, members));
  return out;
}

// Builds one cell per member, whether or not it has run, and adds a baseline cell when the axes
// include the no-change point.
StressTestGrid ScenarioService::stress_test_grid(const std::string& project_id, const std::string& group,
                                                 const std::optional<std::string>& gauge) const {
  project_store::load_project(*projects_, project_id);
  auto groups = group_stress_scenarios(project_id);
  auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == group; });
  if (g == groups.end()) throw stress_test_not_found();
  StressTestGrid grid;
  grid.summary = stress_group_summary(g->first, g->second);
  std::optional<Json> baseline = baseline_flow_summary(project_id, gauge);
  // Each member's run is read and summarised side by side on the blocking
  // pool; the cells keep the members' order.
  const std::vector<Scenario>& members = g->second;
  // Sized up front so that each parallel call writes only its own slot, which needs no lock.
  std::vector<GaugeSummary> read(members.size());
  // Located once and then only read by the parallel calls.
  const std::optional<ModelLocation> model = locate_model_or_none(*projects_, project_id);
  rt::for_each_index(members.size(), rt::spare_cores(), [&](std::size_t i) {
    if (auto dir = completed_scenario_output_dir(members[i]))
      read[i] = flow_summary_of(*dir, gauge, model ? &*model : nullptr);
  });
  // The gauges, as in the comparison: those of the first member's run read.
  std::vector<std::string> gauges;
  for (const auto& r : read)
    if (!r.gauges.empty()) {
      for (const auto& name : r.gauges) gauges.push_back(name);
      break;
    }
  std::vector<std::optional<Json>> summaries(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) summaries[i] = std::move(read[i].summary);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Scenario& m = members[i];
    StressCell c;
    c.temperature_delta = number_at(m.parameters, "temperature_delta");
    c.precipitation_factor = number_at(m.parameters, "precipitation_factor");
    c.scenario_id = m.id;
    c.name = m.name;
    // The outcome of the last run wins; a scenario that has none shows its own status, such as
    // "draft".
    c.status = m.last_run_status ? *m.last_run_status : m.status;
    // Passed on only for a failed run, so an error text left in the record can't appear beside
    // another status.
    if (m.last_run_status == "failed" && m.last_error) c.error = *m.last_error;
    c.flow_summary = summaries[i] ? std::move(*summaries[i]) : Json(nullptr);
    c.baseline = false;
    grid.cells.push_back(std::move(c));
  }
  const auto temps = axis_numbers(grid.summary.temperature_deltas);
  const auto factors = axis_numbers(grid.summary.precipitation_factors);
  // Both axes must hold the neutral value, 0 for temperature and 1 for precipitation. Deltas 0 and
  // 2 with factors 0.9 and 1.0 add the cell; with factors 0.9 and 1.1 they don't. The tolerance
  // accepts values a rounding error away.
  const bool no_change =
      std::any_of(temps.begin(), temps.end(), [](double t) { return std::fabs(t) < 1e-9; }) &&
      std::any_of(factors.begin(), factors.end(), [](double f) { return std::fabs(f - 1.0) < 1e-9; });
  if (no_change) {
    StressCell c;
    c.temperature_delta = 0.0;
    c.precipitation_factor = 1.0;
    c.name = k_baseline_run_name;
    // The cell is added even without a usable project run, and "missing" then explains its null
    // summary.
    c.status = baseline ? "complete" : "missing";
    // Copied, not moved, because the grid's own baseline below needs the value again.
    c.flow_summary = baseline ? *baseline : Json(nullptr);
    c.baseline = true;
    grid.cells.push_back(std::move(c));
  }
  grid.baseline = baseline ? *baseline : Json(nullptr);
  // The gauge every flow of the grid describes.
  if (gauge)
    grid.gauge = *gauge;
  else if (!gauges.empty())
    grid.gauge = gauges.front();
  // Moved last, since the default gauge above is read from this list.
  grid.gauges = std::move(gauges);
  return grid;
}

// Checks the whole group before deleting anything, so one member still in a batch refuses the
// request with every folder intact.
StressTestDeleted ScenarioService::delete_stress_test(const std::string& project_id, const std::string& group) const {
  auto groups = group_stress_scenarios(project_id);
  auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == group; });
  if (g == groups.end()) throw stress_test_not_found();
  for (const auto& live : batches.values()) {
    // Guards the batch's state while its jobs are read; each batch is locked in turn and released
    // before the next.
    std::lock_guard lock(live->mu);
    const Batch& b = live->state;
    if (b.status != "pending" && b.status != "running") continue;
    for (const auto& j : b.jobs) {
      // Within a live batch, only jobs still waiting or running block the deletion; a job that has
      // ended doesn't.
      if (j.status != "pending" && j.status != "running") continue;
      for (const auto& m : g->second)
        if (j.scenario_id == m.id) throw ApiError::bad_request(k_stress_test_running_message);
    }
  }
  // The folders found when listing, not ids from the records' contents: a
  // record's id always names its own folder here.
  const fs::path scenarios = project_store::project_data_dir(*projects_, project_id) / "scenarios";
  for (const auto& m : g->second) {
    // An empty id would make the path below the scenarios folder itself, and remove_all would take
    // every scenario of the project.
    if (m.id.empty()) continue;
    std::error_code ec;
    // A folder already gone is no error. A real failure stops the loop, leaving the remaining
    // members in place for another attempt.
    fs::remove_all(scenarios / m.id, ec);
    if (ec) throw ApiError::io(ec);
  }
  // The number of members in the group, not of folders found on disk.
  return {g->second.size()};
}

}  // namespace qm::scenarios
