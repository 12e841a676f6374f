// Scenario edits on a model copy: a +2 °C, x1.1 climate change on
// Salmon_GR4J (41,638 forcing values), urbanisation of a 5,000-HRU .rvh,
// and the expansion of a 9 x 9 stress grid. Goals: 30 ms, 20 ms, 1 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_paths.hpp"
#include "services/scenarios/edits.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;

// The process id keeps simultaneous runs apart, and remove_all clears what an earlier process with
// the same id may have left. The caller removes the folder at the end.
fs::path scratch(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string("qm-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_ClimateChangeSalmon(benchmark::State& state) {
  // QM_SHARED_DIR names another ../shared, as for the tests.
  const char* shared = std::getenv("QM_SHARED_DIR");
  // The null test must come before the look at the first character; an unset and an empty variable
  // both fall back to the built-in path.
  const fs::path fixtures = shared && *shared ? fs::path(shared) / "fixtures" : fs::path(qm::bench_paths::fixtures_dir);
  const fs::path model = fixtures / "raven" / "models" / "Salmon_GR4J";
  if (!fs::exists(model)) {
    state.SkipWithError("the shared fixtures are absent");
    return;
  }
  const fs::path dir = scratch("climate");
  qm::files::copy_tree(model, dir / "m");
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  const fs::path forcing = dir / "m" / "data_obs" / "Salmon-River-Near-Prince-George_meteo_daily.rvt";
  // Kept in memory so that each iteration can start from the unchanged file.
  const std::string original = qm::files::read_file(forcing);
  qm::scenarios::ClimateSpec spec;
  // Every slot gets the same value, which makes the change uniform: +2 and x1.1 throughout.
  spec.temperature.fill(2.0);
  spec.precipitation.fill(1.1);
  std::size_t values = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The edit works on the file in place. Without this restore the changes would pile up, a
    // second pass giving 1.1 x 1.1 = 1.21, so it is repeated each time with the clock stopped.
    qm::files::write_file_atomically(forcing, original);
    state.ResumeTiming();
    values = qm::scenarios::apply_rvt_climate_change(dir / "m", spec).values_adjusted;
  }
  state.counters["values"] = static_cast<double>(values);
  fs::remove_all(dir);
}
BENCHMARK(BM_ClimateChangeSalmon)->Unit(benchmark::kMillisecond);

void BM_LandUse5000Hrus(benchmark::State& state) {
  const fs::path dir = scratch("landuse");
  std::string rvh =
      ":HRUs\r\n  :Attributes, AREA, ELEVATION, LATITUDE, LONGITUDE, BASIN_ID, LAND_USE_CLASS, VEG_CLASS, "
      "SOIL_PROFILE, AQUIFER_PROFILE, TERRAIN_CLASS, SLOPE, ASPECT\r\n";
  const char* classes[] = {"FOREST", "GRASS", "CROPLAND", "URBAN"};
  const char* veg[] = {"CONIFER", "GRASSES", "CROPS", "NONE"};
  // Land use and vegetation share the index i % 4, so they always pair up, and areas cycle from 1
  // to 7. Row 5 has area 6, GRASS and GRASSES.
  for (int i = 1; i <= 5000; ++i)
    rvh += "  " + std::to_string(i) + ", " + std::to_string(1.0 + i % 7) + ", 300, 45.0, -75.0, 1, " + classes[i % 4] +
           ", " + veg[i % 4] + ", DEFAULT_P, [NONE], [NONE], 0, 0\r\n";
  rvh += ":EndHRUs\r\n";
  // The class list is written once, before the loop; only the .rvh is put back between iterations.
  qm::files::write_file_atomically(dir / "m.rvp",
                                   ":LandUseClasses\n FOREST\n GRASS\n CROPLAND\n URBAN\n:EndLandUseClasses\n");
  const qm::Json percents{{"urbanization", 10}};
  std::size_t reassigned = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Restored outside the timing, as otherwise later iterations would start from HRUs that were
    // already reassigned.
    qm::files::write_file_atomically(dir / "m.rvh", rvh);
    state.ResumeTiming();
    reassigned = qm::scenarios::apply_land_use_change(dir, qm::Json::object(), percents).hrus_reassigned;
  }
  state.counters["hrus"] = static_cast<double>(reassigned);
  fs::remove_all(dir);
}
BENCHMARK(BM_LandUse5000Hrus)->Unit(benchmark::kMillisecond);

void BM_StressGrid9x9(benchmark::State& state) {
  // Nine deltas and nine factors span 81 combinations, among them the unchanged climate at 0 and
  // 1.0.
  const qm::Json params{{"stress_grid",
                         {{"temperature_deltas", {-4, -3, -2, -1, 0, 1, 2, 3, 4}},
                          {"precipitation_factors", {0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4}}}},
                        {"start_year", 2040},
                        {"end_year", 2070}};
  std::size_t members = 0;
  for (auto _ : state) {
    // Validation is timed together with the expansion, which takes the validated grid. Neither
    // result is kept between iterations.
    auto grid = qm::scenarios::validate_stress_grid(params);
    members = qm::scenarios::expand_stress_test(params, *grid, "group", "Stress").size();
    benchmark::DoNotOptimize(members);
  }
  state.counters["members"] = static_cast<double>(members);
}
BENCHMARK(BM_StressGrid9x9)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
