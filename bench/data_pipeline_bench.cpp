// The data pipeline on large inputs: prepare-raven-input of 30 years of an
// hourly ECCC station (about 20 MB; goal: under 1.5 s, peak memory growth
// under 10 times the file), and the continuity report with gap filling of
// 100 daily years (goal: under 20 ms).
//
// Figures (the RelWithDebInfo build with ASan and UBSan, shared 8-core
// machine, 2026-12-16): prepare of 18.8 MB (262,968 hourly rows) 1.8-2.3 s;
// continuity, filling and continuity again of 3 x 36,525 days 59-83 ms. The
// sanitizers slow such loops several times and their allocator inflates the
// peak memory (34 times the file here), so neither goal can be judged from
// this build; the table reader alone grows memory 8.2 times the file in a
// Release build (tabular_bench), which leaves little room under 10.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "services/data_pipeline.hpp"
#include "services/data_pipeline/encoding.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Hourly rows of one station in the ECCC layout, 1990 to 2019.
std::string make_hourly(int years) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> t(-30.0, 30.0), p(0.0, 1.0);
  std::string out =
      "\"Longitude (x)\",\"Latitude (y)\",\"Station Name\",\"Climate ID\",\"Date/Time (LST)\",\"Temp (\xC2\xB0"
      "C)\","
      "\"Dew Point Temp (\xC2\xB0"
      "C)\",\"Rel Hum (%)\",\"Precip. Amount (mm)\",\"Stn Press (kPa)\"\n";
  using namespace std::chrono;
  sys_days first = year{1990} / January / 1;
  sys_days stop = year{1990 + years} / January / 1;
  char buf[200];
  for (sys_days d = first; d < stop; d += days(1)) {
    year_month_day ymd(d);
    for (int h = 0; h < 24; ++h) {
      int n = std::snprintf(
          buf, sizeof buf, "-99.95,49.91,BRANDON A,5010481,%04d-%02u-%02u %02d:00,%.1f,%.1f,%d,%.1f,%.2f\n",
          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h, t(rng),
          t(rng) - 5, 40 + h, p(rng) < 0.8 ? 0.0 : p(rng) * 4, 99.0 + p(rng));
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  return out;
}

struct Project {
  fs::path root = fs::temp_directory_path() / ("qm-pipeline-bench-" + new_uuid_v4());
  std::shared_ptr<project_store::ProjectStore> store = project_store::open_project_store(root / "data");
  std::string id;
  Project() {
    fs::path model = root / "model";
    fs::create_directories(model);
    files::write_file_atomically(model / "m.rvi", ":StartDate 1990-01-01 00:00:00\n:Duration 10957\n");
    files::write_file_atomically(model / "m.rvt", ":RedirectToFile obs.rvt\n");
    id = project_store::open_folder_as_project(*store, model.string()).id;
  }
  ~Project() { files::remove_tree(root); }
};

void BM_PrepareRavenInputHourly30Years(benchmark::State& state) {
  const std::string csv = make_hourly(30);
  Project project;
  const long before = max_rss_kb();
  for (auto _ : state) {
    auto n = data_pipeline::normalize_upload(csv, "en_climate_hourly_30y.csv", {});
    Json out = data_pipeline::prepare_result_json(
        data_pipeline::prepare_raven_input(*project.store, project.id, std::move(n.dataset), csv, {}), project.id);
    if (!out["success"].get<bool>()) state.SkipWithError("the preparation was blocked");
    benchmark::DoNotOptimize(out);
  }
  state.counters["file_mb"] = static_cast<double>(csv.size()) / 1e6;
  state.counters["peak_growth_per_file_byte"] =
      static_cast<double>(max_rss_kb() - before) * 1024.0 / static_cast<double>(csv.size());
}
BENCHMARK(BM_PrepareRavenInputHourly30Years)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ContinuityAndGapFilling100DailyYears(benchmark::State& state) {
  using namespace std::chrono;
  data_pipeline::NormalizedDataset d;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> v(0.0, 10.0);
  const auto first = data_pipeline::CellTimestamp(sys_days(year{1900} / January / 1));
  for (const char* variable : {"PRECIP", "TEMP_MAX", "TEMP_MIN"}) {
    data_pipeline::DatasetSeries s{variable, data_pipeline::raven_units(variable), {}, std::nullopt, "forcing"};
    for (int i = 0; i < 36'525; ++i) {
      if (i % 97 == 5) continue;  // a missing day now and then
      s.values.push_back({first + days(i), i % 89 == 3 ? std::nullopt : std::optional(v(rng))});
    }
    d.series.push_back(std::move(s));
  }
  for (auto _ : state) {
    state.PauseTiming();
    data_pipeline::NormalizedDataset copy = d;
    state.ResumeTiming();
    auto before = data_pipeline::continuity_report(copy);
    auto audit = data_pipeline::fill_dataset_gaps(copy, {});
    auto after = data_pipeline::continuity_report(copy);
    if (after.blocking) state.SkipWithError("gaps are left");
    benchmark::DoNotOptimize(before);
    benchmark::DoNotOptimize(audit);
  }
}
BENCHMARK(BM_ContinuityAndGapFilling100DailyYears)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
