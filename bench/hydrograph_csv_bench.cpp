// Reading Raven hydrograph files, and the metrics of a real run. The file
// readings (Hydrographs.csv and WatershedStorage.csv, daily and hourly)
// report MB/s beside a plain read of the same file's bytes in the same run
// (their ratio: 1 would be reading at the speed of the bytes), and the
// reading's peak heap against the file's size. The answers the Results
// views ask of a long hourly run (a million rows) report their peak heap
// against the file's size too (goal: under 8 times the file).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "bench_paths.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/encoding.hpp"
#include "services/results/hydrographs.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace qm;

// The heap in use and its peak since the last reset, for the readings'
// memory.
namespace heap {
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};
void reset_peak() { peak.store(in_use.load()); }
}  // namespace heap

void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  std::size_t now = heap::in_use.fetch_add(n) + n;
  std::size_t seen = heap::peak.load();
  while (now > seen && !heap::peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  heap::in_use.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

void run_parse(benchmark::State& state, const std::string& text) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = results::parse_hydrograph_csv(text, "Hydrographs.csv");
    rows = list.empty() ? 0 : list[0].size();
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_Daily100Years12Gauges(benchmark::State& state) {
  static const std::string text = qm::bench::make_hydrographs_csv(100, false, 25);
  run_parse(state, text);
}
BENCHMARK(BM_Daily100Years12Gauges)->Unit(benchmark::kMillisecond);

void BM_Hourly10Years40Columns(benchmark::State& state) {
  static const std::string text = qm::bench::make_hydrographs_csv(10, true, 40);
  run_parse(state, text);
}
BENCHMARK(BM_Hourly10Years40Columns)->Unit(benchmark::kMillisecond);

// One file of the benchmark's folder, written once.
fs::path bench_file(const std::string& name, const std::string& text) {
  static const fs::path dir = fs::temp_directory_path() / ("qm-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / name;
  if (!fs::exists(file)) files::write_file_atomically(file, text);
  return file;
}

// read_hydrograph_csv of the file (the timed part), with a plain read of
// the same bytes in the same run and the reading's peak heap.
void run_read(benchmark::State& state, const fs::path& file) {
  const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
  std::size_t series = 0;
  double read_s = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::in_use.load();
    heap::reset_peak();
    auto t0 = std::chrono::steady_clock::now();
    auto list = results::read_hydrograph_csv(file);
    read_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak = std::max(peak, heap::peak.load() - before);
    series = list.size();
    benchmark::DoNotOptimize(list);
  }
  // The limit: the same file's bytes read as they are, as many times.
  double plain_s = 0;
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::string bytes = files::read_file(file);
    plain_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(bytes);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["MB"] = mb;
  state.counters["series"] = static_cast<double>(series);
  state.counters["read_MB/s"] = mb * n / read_s;
  state.counters["plain_read_MB/s"] = mb * n / plain_s;
  state.counters["read/plain_time"] = read_s / plain_s;
  state.counters["peak_heap/file"] = static_cast<double>(peak) / (mb * 1e6);
}

void BM_ReadHydrographsDaily100Years12Gauges(benchmark::State& state) {
  run_read(state, bench_file("daily_Hydrographs.csv", qm::bench::make_hydrographs_csv(100, false, 25)));
}
BENCHMARK(BM_ReadHydrographsDaily100Years12Gauges)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadHydrographsHourly10Years12Gauges(benchmark::State& state) {
  run_read(state, bench_file("hourly_Hydrographs.csv", qm::bench::make_hydrographs_csv(10, true, 25)));
}
BENCHMARK(BM_ReadHydrographsHourly10Years12Gauges)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWatershedStorageDaily60Years(benchmark::State& state) {
  run_read(state, bench_file("daily_WatershedStorage.csv", qm::bench::make_storage_csv(60, false)));
}
BENCHMARK(BM_ReadWatershedStorageDaily60Years)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWatershedStorageHourly10Years(benchmark::State& state) {
  run_read(state, bench_file("hourly_WatershedStorage.csv", qm::bench::make_storage_csv(10, true)));
}
BENCHMARK(BM_ReadWatershedStorageHourly10Years)->Unit(benchmark::kMillisecond)->UseRealTime();

// The answers of a long hourly run as their routes make them: the series
// list, the catalog, the metrics and the residuals of a Hydrographs.csv of a
// million rows (one subbasin, observations included). Each answer is asked of
// a project of its own, so none finds the file read already; its peak heap
// beyond the heap before it against the file's size, goal under 8. The peak
// depends on how the reading's threads interleave (a few tenths of the ratio
// between runs), which is why it is measured here and not in a test.
void BM_LongHourlyAnswersPeakHeap(benchmark::State& state) {
  constexpr double k_goal = 8.0;
  const fs::path root = fs::temp_directory_path() / ("qm-bench-" + std::to_string(::getpid()));
  auto store = project_store::open_project_store(root / "answers-data");
  const std::string text = qm::bench::make_hydrographs_csv(114, true, 3);
  const char* const answers[] = {"hydrographs", "catalog", "metrics", "residuals"};
  std::vector<std::string> ids;
  for (const char* what : answers) {
    const fs::path folder = root / "answers" / what;
    fs::create_directories(folder);
    files::write_file_atomically(folder / "m.rvi", ":StartDate 1950-01-01 00:00:00\n:TimeStep 1:00:00\n");
    ids.push_back(project_store::open_folder_as_project(*store, folder.string()).id);
    files::write_file_atomically(project_store::project_output_dir(*store, ids.back()) / "Hydrographs.csv", text);
  }
  const double file = static_cast<double>(text.size());
  for (auto _ : state) {
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const std::string what = answers[k];
      const auto model = qm::locate_model(*store, ids[k]);
      const std::size_t before = heap::in_use.load();
      heap::reset_peak();
      std::size_t size = 0;
      if (what == "hydrographs")
        size = results::series_list_json_text(results::project_hydrographs(model)).size();
      else if (what == "catalog")
        size = results::series_catalog_json_text(model, {}).size();
      else if (what == "metrics")
        size = json::dump(results::to_json(results::performance_report(model, {}, std::nullopt))).size();
      else
        size = json::dump(results::to_json(results::project_residuals(model, {}))).size();
      const double ratio = static_cast<double>(heap::peak.load() - before) / file;
      state.counters[what + "_peak/file"] = ratio;
      std::printf(
          "%s: file %.1f MB, answer %.1f MB, peak heap %.1f times the file (%.2f of the goal of %.0f)%s, load %.1f\n",
          what.c_str(), file / 1e6, static_cast<double>(size) / 1e6, ratio, ratio / k_goal, k_goal,
          ratio < k_goal ? "" : "  MISSED", qm::bench::load_average());
    }
  }
}
BENCHMARK(BM_LongHourlyAnswersPeakHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

// The metrics of Salmon_GR4J (20,819 days) as the route computes them.
void BM_SalmonMetrics(benchmark::State& state) {
  static fs::path root = fs::temp_directory_path() / ("qm-bench-" + std::to_string(::getpid()));
  static std::shared_ptr<project_store::ProjectStore> store;
  static std::string id;
  if (!store) {
    fs::path raven = fs::path(qm::bench_paths::fixtures_dir) / "raven";
    fs::path ws = root / "ws";
    files::copy_tree(raven / "models" / "Salmon_GR4J", ws);
    files::copy_tree(raven / "outputs" / "Salmon_GR4J", ws / "output");
    for (auto& e : fs::recursive_directory_iterator(root))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    store = project_store::open_project_store(root / "data");
    id = project_store::open_folder_as_project(*store, ws.string()).id;
  }
  for (auto _ : state) {
    Json report = results::to_json(results::performance_report(qm::locate_model(*store, id), {}, std::nullopt));
    std::string body = json::dump(report);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_SalmonMetrics)->Unit(benchmark::kMillisecond);

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(fs::temp_directory_path(), ec))
      if (e.path().filename().string() == "qm-bench-" + std::to_string(::getpid())) files::remove_tree(e.path());
  }
} k_cleanup;

}  // namespace

BENCHMARK_MAIN();
