// Reading Raven hydrograph files, and the metrics of a real run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "services/results/hydrographs.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

// A Raven-like hydrograph file: time, date, hour, precip, then per gauge a
// simulated and an observed column.
std::string make_file(int years, bool hourly, int value_columns) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> flow(0.0, 500.0);
  std::string out = "time,date,hour,precip [mm/day]";
  int gauges = (value_columns - 1) / 2;
  for (int g = 0; g < gauges; ++g)
    out += ",Sub" + std::to_string(g) + " [m3/s],Sub" + std::to_string(g) + " (observed) [m3/s]";
  out += "\n";
  const int steps_per_day = hourly ? 24 : 1;
  const long steps = static_cast<long>(years * 365.25 * steps_per_day);
  using namespace std::chrono;
  sys_days start = year{1950} / January / 1;
  char buf[64];
  for (long i = 0; i <= steps; ++i) {
    auto t = sys_seconds(start) + seconds(i * 86400 / steps_per_day);
    auto d = floor<days>(t);
    year_month_day ymd(d);
    hh_mm_ss hms(t - d);
    std::snprintf(buf, sizeof buf, "%g,%04d-%02u-%02u,%02ld:00:00.00", static_cast<double>(i) / steps_per_day,
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()));
    out += buf;
    std::snprintf(buf, sizeof buf, ",%.6g", flow(rng) / 50);
    out += i == 0 ? std::string(",---") : std::string(buf);
    for (int g = 0; g < gauges; ++g) {
      std::snprintf(buf, sizeof buf, ",%.6g,%.5g", flow(rng), flow(rng));
      out += buf;
    }
    out += "\n";
  }
  return out;
}

void run_parse(benchmark::State& state, const std::string& text) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = results::parse_hydrograph_csv(text, "Hydrographs.csv");
    rows = list.empty() ? 0 : list[0].size();
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_Daily100Years12Gauges(benchmark::State& state) {
  static const std::string text = make_file(100, false, 25);
  run_parse(state, text);
}
BENCHMARK(BM_Daily100Years12Gauges)->Unit(benchmark::kMillisecond);

void BM_Hourly10Years40Columns(benchmark::State& state) {
  static const std::string text = make_file(10, true, 40);
  run_parse(state, text);
}
BENCHMARK(BM_Hourly10Years40Columns)->Unit(benchmark::kMillisecond);

// The metrics of Salmon_GR4J (20,819 days) as the route computes them.
void BM_SalmonMetrics(benchmark::State& state) {
  static fs::path root = fs::temp_directory_path() / ("qm-bench-" + std::to_string(::getpid()));
  static std::shared_ptr<ProjectStore> store;
  static std::string id;
  if (!store) {
    fs::path raven = fs::path(QM_FIXTURES_DIR) / "raven";
    fs::path ws = root / "ws";
    files::copy_tree(raven / "models" / "Salmon_GR4J", ws);
    files::copy_tree(raven / "outputs" / "Salmon_GR4J", ws / "output");
    for (auto& e : fs::recursive_directory_iterator(root))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    store = open_project_store(root / "data");
    id = open_folder_as_project(*store, ws.string()).id;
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
