// Listing the register of projects and loading one project record.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "services/project_store.hpp"
#include "services/project_store/encoding.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;

// A store of count projects in a temporary folder of its own, which the destructor deletes with
// all its content.
struct Registry {
  fs::path root;
  std::shared_ptr<qm::project_store::ProjectStore> store;
  std::string some_id;
  explicit Registry(int count) {
    // Seeded from the system, so that two runs at once get different folders.
    std::mt19937_64 rng{std::random_device{}()};
    root = fs::temp_directory_path() / ("qm-bench-store-" + std::to_string(rng()));
    store = qm::project_store::open_project_store(root);
    for (int i = 0; i < count; ++i) {
      qm::project_store::ProjectCreate c;
      c.name = "Project " + std::to_string(i);
      c.description = "A benchmark project";
      c.model_type = "HBV";
      auto p = qm::project_store::create_managed_project(*store, c);
      // Keeps the id of the middle project, number 500 of 1000, for the benchmarks that look up
      // one record.
      if (i == count / 2) some_id = p.id;
    }
  }
  ~Registry() { qm::files::remove_tree(root); }
};

// Built on the first call and shared by the benchmarks, which call it before their timed loop so
// that creating the projects is not measured. They must only read: an added project would break
// the count checked below.
Registry& registry() {
  static Registry r(1000);
  return r;
}

void BM_ListProjects1000(benchmark::State& state) {
  auto& r = registry();
  for (auto _ : state) {
    auto list = qm::project_store::list_projects(*r.store);
    benchmark::DoNotOptimize(list);
    // A listing that loses projects is reported as an error, not as a fast time.
    if (list.size() != 1000) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_ListProjects1000)->Unit(benchmark::kMillisecond);

void BM_ListProjectsJson1000(benchmark::State& state) {
  auto& r = registry();
  for (auto _ : state) {
    // The listing is repeated inside the loop, so this time includes the work of
    // BM_ListProjects1000, and the difference is the cost of building the JSON.
    auto json = qm::project_store::project_list_json(
        qm::project_store::project_list(*r.store, qm::project_store::list_projects(*r.store)));
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_ListProjectsJson1000)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state) {
  auto& r = registry();
  for (auto _ : state) {
    auto p = qm::project_store::load_project(*r.store, r.some_id);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMicrosecond);

// Finds the model folder from the id alone, for the same project as BM_LoadProject, so the two
// times compare.
void BM_ProjectModelDir(benchmark::State& state) {
  auto& r = registry();
  for (auto _ : state) {
    auto d = qm::project_store::project_model_dir(*r.store, r.some_id);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ProjectModelDir)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
