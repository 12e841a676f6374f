// Reading finished scenario runs of Salmon_GR4J (20,819 days, the real
// Raven output as each run's output): the comparison of 10 scenarios with
// hydrographs, the spread of 30 members and a 9 x 9 stress-test grid, each
// with its answer written as the route writes it. Goals: 200 ms, 200 ms,
// 500 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_paths.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/encoding.hpp"
#include "services/statistics.hpp"
#include "services/statistics/encoding.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace {

namespace fs = std::filesystem;

// Read at each call, so the variable has to be set before the first benchmark runs; an empty value
// counts as unset.
fs::path fixtures() {
  // QM_SHARED_DIR names another ../shared, as for the tests.
  const char* shared = std::getenv("QM_SHARED_DIR");
  return shared && *shared ? fs::path(shared) / "fixtures" : fs::path(qm::bench_paths::fixtures_dir);
}

// One set of finished runs shared by the three benchmarks that read scenarios. They must test
// ready first, because store and service stay null when the fixtures are absent.
struct Runs {
  fs::path root;
  std::shared_ptr<qm::project_store::ProjectStore> store;
  std::shared_ptr<qm::scenarios::ScenarioService> service;
  std::string project, group;
  std::vector<std::string> compared, members;
  bool ready = false;

  Runs() {
    const fs::path model = fixtures() / "raven" / "models" / "Salmon_GR4J";
    const fs::path output = fixtures() / "raven" / "outputs" / "Salmon_GR4J";
    // Leaving here keeps root empty, so the destructor has nothing to remove.
    if (!fs::exists(model) || !fs::exists(output)) return;
    root = fs::temp_directory_path() / ("qm-bench-scenario-results-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path workspace = root / "models" / "salmon";
    qm::files::copy_tree(model, workspace);
    // The base project gets the same output as its scenarios, put in place before the folder is
    // opened as a project.
    qm::files::copy_tree(output, workspace / "output");
    store = qm::project_store::open_project_store(root / "data");
    service = qm::scenarios::new_scenario_service(store);
    project = qm::project_store::open_folder_as_project(*store, workspace.string()).id;
    group = qm::new_uuid_v4();
    // The axis and the factors are JSON numbers. The 1 among the factors is an exact literal, so
    // the equality test in the loop below finds it without rounding trouble.
    const qm::Json axis = {-4, -3, -2, -1, 0, 1, 2, 3, 4};
    const qm::Json factors = {0.6, 0.7, 0.8, 0.9, 1, 1.1, 1.2, 1.3, 1.4};
    // Saves a scenario as already complete and puts output in its folder, so that no Raven run is
    // needed. The record is saved first, then the service is asked where its output belongs.
    auto add = [&](const std::string& name, const std::string& type, qm::Json parameters) {
      qm::scenarios::Scenario s;
      s.id = qm::new_uuid_v4();
      s.name = name;
      s.scenario_type = type;
      s.parameters = std::move(parameters);
      s.base_project_id = project;
      s.created_at = s.updated_at = qm::now();
      s.status = "complete";
      s.last_run_status = "complete";
      service->save_scenario(s);
      const fs::path out = service->scenario_output_dir(s);
      fs::create_directories(out);
      // Links instead of copies let all 90 runs share one pair of files. The temporary folder must
      // be on the same file system as the fixtures, or create_hard_link throws, and nothing may
      // write through a link, since that would change the fixture.
      for (const char* f : {"Hydrographs.csv", "Raven_errors.txt"}) fs::create_hard_link(output / f, out / f);
      return s.id;
    };
    for (int i = 0; i < 10; ++i) compared.push_back(add("Run " + std::to_string(i), "custom", qm::Json::object()));
    for (const auto& f : factors)
      for (const auto& t : axis) {
        // No warming and a factor of 1 is the unchanged climate, which gets no member, so 81 - 1 =
        // 80 remain.
        if (t == 0 && f == 1) continue;
        // Each member carries its own cell and also the group id and both full axes. The group id
        // is the one BM_StressGrid9x9 asks for.
        members.push_back(add("Grid", "climate_change",
                              qm::Json{{"temperature_delta", t},
                                       {"precipitation_factor", f},
                                       {"stress_group", group},
                                       {"stress_name", "Grid"},
                                       {"stress_temperature_deltas", axis},
                                       {"stress_precipitation_factors", factors}}));
      }
    ready = true;
  }
  ~Runs() {
    if (!root.empty()) qm::files::remove_tree(root);
  }
};

// The first call builds the runs, and it comes before a timed loop, so the set-up is not measured.
// The object is destroyed at exit, which removes the folder.
Runs& runs() {
  static Runs r;
  return r;
}

void BM_Compare10WithHydrographs(benchmark::State& state) {
  Runs& r = runs();
  if (!r.ready) return state.SkipWithError("the shared fixtures are absent");
  qm::scenarios::CompareRequest request;
  // Only the ids are set; the rest of the request keeps its defaults.
  request.scenario_ids = r.compared;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The time covers reading and comparing the runs, the JSON and the text; keeping the size also
    // gives the text a use.
    const std::string text =
        qm::json::dump(qm::scenarios::comparison_json(qm::scenarios::compare_scenario_results(*r.service, request)));
    bytes = text.size();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_Compare10WithHydrographs)->Unit(benchmark::kMillisecond);

void BM_Spread30Members(benchmark::State& state) {
  Runs& r = runs();
  if (!r.ready) return state.SkipWithError("the shared fixtures are absent");
  qm::scenarios::EnsembleSpreadBody body;
  body.project_id = r.project;
  // Members are in the order they were added, with the factor as the outer loop: 27 from the
  // factors 0.6 to 0.8, then the three coldest of 0.9. The set needs at least 30 members, and it
  // has 80.
  body.scenario_ids.assign(r.members.begin(), r.members.begin() + 30);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text =
        qm::json::dump(qm::scenarios::ensemble_spread_json(qm::scenarios::ensemble_statistics(*r.service, body)));
    bytes = text.size();
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_Spread30Members)->Unit(benchmark::kMillisecond);

void BM_StressGrid9x9(benchmark::State& state) {
  Runs& r = runs();
  if (!r.ready) return state.SkipWithError("the shared fixtures are absent");
  std::size_t cells = 0;
  for (auto _ : state) {
    // The grid is assembled anew in each iteration from the project and group ids, so reading the
    // members is part of the time.
    const qm::Json grid = qm::scenarios::stress_test_grid_json(r.service->stress_test_grid(r.project, r.group));
    cells = grid["cells"].size();
    benchmark::DoNotOptimize(qm::json::dump(grid));
  }
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_StressGrid9x9)->Unit(benchmark::kMillisecond);

// The two steps every cell repeats: reading a run's simulated series and its
// flow indicators.
void BM_ReadOneRun(benchmark::State& state) {
  // Reads the fixture directly and does not call runs(), so this benchmark needs only the output
  // folder.
  const fs::path output = fixtures() / "raven" / "outputs" / "Salmon_GR4J";
  if (!fs::exists(output)) return state.SkipWithError("the shared fixtures are absent");
  for (auto _ : state) benchmark::DoNotOptimize(qm::read_simulated_series(output));
}
BENCHMARK(BM_ReadOneRun)->Unit(benchmark::kMillisecond);

void BM_FlowIndicatorsOneRun(benchmark::State& state) {
  const fs::path output = fixtures() / "raven" / "outputs" / "Salmon_GR4J";
  if (!fs::exists(output)) return state.SkipWithError("the shared fixtures are absent");
  // The series is read once, before the loop, which leaves only the indicators and their JSON in
  // the time.
  auto series = qm::read_simulated_series(output);
  std::vector<double> values;
  // A missing value becomes NaN and is not dropped, so that values and timestamps keep the same
  // length and stay aligned.
  for (const auto& v : series->values) values.push_back(v ? *v : std::nan(""));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        qm::statistics::flow_indicators_json(qm::statistics::flow_indicators(series->timestamps, values)));
}
BENCHMARK(BM_FlowIndicatorsOneRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
