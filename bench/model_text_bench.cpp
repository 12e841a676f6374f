// The pre-run checks and the scoring facts of a routing-product-shaped model
// (504 subbasins, 952 HRUs, 448 lakes in a second .rvh, comma-and-tab rows
// under an :Attributes line that names the id column), made here by script:
// each read of the model once per request.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "services/model_text.hpp"
#include "services/preflight.hpp"
#include "services/results/fit_metrics.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int k_subbasins = 504, k_lakes = 448;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The model in `dir`; `settled` dates its files an hour back (as a model
// that is not being edited), so that unchanged files may be kept.
void make_model(const fs::path& dir, bool settled) {
  std::string rvh =
      ":SubBasins\n:Attributes,\tID,\tNAME,\tDOWNSTREAM_ID,\tPROFILE,\tREACH_LENGTH,\tGAUGED\n"
      ":Units,\tnone,\tnone,\tnone,\tnone,\tkm,\tnone\n";
  for (int i = 1; i <= k_subbasins; ++i)
    rvh += std::to_string(i) + ",\tsub_" + std::to_string(i) + ",\t" + std::to_string(i == k_subbasins ? -1 : i + 1) +
           ",\tChn_" + std::to_string(i) + ",\t1.25,\t" + (i % 50 == 0 ? "1" : "0") + "\n";
  rvh +=
      ":EndSubBasins\n:HRUs\n:Attributes,\tID,\tAREA,\tELEVATION,\tLATITUDE,\tLONGITUDE,\tBASIN_ID,\tLAND_USE_CLASS,"
      "\tVEG_CLASS,\tSOIL_PROFILE,\tAQUIFER_PROFILE,\tTERRAIN_CLASS,\tSLOPE,\tASPECT\n";
  int hru = 0;
  for (int i = 1; i <= k_subbasins; ++i) {
    rvh += std::to_string(++hru) + ",\t12.5,\t300,\t45." + std::to_string(i) + ",\t-80." + std::to_string(i) + ",\t" +
           std::to_string(i) + ",\tFOREST,\tFOREST,\tDEFAULT_P,\t[NONE],\t[NONE],\t2.0,\t180\n";
    if (i <= k_lakes)
      rvh += std::to_string(++hru) + ",\t0.5,\t300,\t45." + std::to_string(i) + ",\t-80." + std::to_string(i) + ",\t" +
             std::to_string(i) + ",\tWATER,\tWATER,\tLAKE,\t[NONE],\t[NONE],\t0,\t0\n";
  }
  rvh += ":EndHRUs\n" + qm::model_text::redirect_line("Lakes.rvh") + "\n";
  std::string lakes;
  for (int i = 1; i <= k_lakes; ++i)
    lakes += ":Reservoir Lake_" + std::to_string(i) + "\n  :SubBasinID " + std::to_string(i) + "\n  :HRUID " +
             std::to_string(2 * i) +
             "\n  :Type RESROUTE_STANDARD\n  :WeirCoefficient 0.6\n"
             "  :CrestWidth 10\n  :MaxDepth 5\n  :LakeArea 1000000\n:EndReservoir\n";
  std::string rvp =
      ":LandUseClasses\n:Attributes, IMPERM, FOREST_COV\n FOREST, 0, 1\n WATER, 0, 0\n:EndLandUseClasses\n"
      ":VegetationClasses\n:Attributes, MAX_HT, MAX_LAI, MAX_LEAF_COND\n FOREST, 20, 5, 5\n WATER, 0, 0, 0\n"
      ":EndVegetationClasses\n:SoilClasses\n TOP\n:EndSoilClasses\n:SoilProfiles\n LAKE, 0\n"
      " DEFAULT_P, 1, TOP, 1.0\n:EndSoilProfiles\n:GlobalParameter RAINSNOW_TEMP 0.0\n";
  std::string obs = ":ObservationData HYDROGRAPH 50 m3/s\n 2000-01-01 00:00:00 1 3650\n";
  for (int d = 0; d < 3650; ++d) obs += std::to_string(1.0 + (d % 30) * 0.1) + "\n";
  obs += ":EndObservationData\n";
  write(dir / "m.rvi",
        ":StartDate 2000-01-01 00:00:00\n:Duration 3650\n:TimeStep 1.0\n:Routing ROUTE_DIFFUSIVE_WAVE\n");
  write(dir / "m.rvh", rvh);
  write(dir / "Lakes.rvh", lakes);
  write(dir / "m.rvp", rvp);
  write(dir / "m.rvt", ":Gauge G\n :Latitude 45\n :Longitude -80\n" +
                           qm::model_text::redirect_line("data obs/met.rvt") + "\n:EndGauge\n" +
                           qm::model_text::redirect_line("data obs/q.rvt") + "\n");
  std::string met = ":MultiData\n 2000-01-01 00:00:00 1 3650\n:Parameters RAINFALL TEMP_AVE\n:Units mm/d C\n";
  for (int d = 0; d < 3650; ++d) met += "1.0 5.0\n";
  write(dir / "data obs/met.rvt", met + ":EndMultiData\n");
  write(dir / "data obs/q.rvt", obs);
  write(dir / "m.rvc", "");
  if (settled)
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

struct Folder {
  fs::path dir;
  explicit Folder(bool settled) {
    dir = fs::temp_directory_path() / ("qm-model-text-bench-" + std::to_string(::getpid()) + (settled ? "-s" : "-f"));
    fs::remove_all(dir);
    make_model(dir, settled);
    // A file's change time cannot be dated back: files count as settled two seconds after they were written.
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  ~Folder() { fs::remove_all(dir); }
};

// One request's reads: the model read once, then the pre-run checks and the
// scoring facts of that one read.
void one_request(const fs::path& dir) {
  auto model = qm::model_text::read_model(dir, "m", dir);
  auto report = qm::preflight::run_preflight(*model);
  auto ctx = qm::results::ScoringContext::of(*model);
  if (!report.errors.empty() || ctx.subbasins.size() != k_subbasins) throw std::runtime_error("unexpected model");
  benchmark::DoNotOptimize(report);
  benchmark::DoNotOptimize(ctx);
}

// Files just written: nothing may be kept, so every request reads the model.
void BM_ChecksAndFactsFreshFiles(benchmark::State& state) {
  Folder f(false);
  for (auto _ : state) one_request(f.dir);
}
BENCHMARK(BM_ChecksAndFactsFreshFiles)->Unit(benchmark::kMillisecond);

// Files of an hour ago: the model read once is kept while its files stay the same.
void BM_ChecksAndFactsUnchangedFiles(benchmark::State& state) {
  Folder f(true);
  for (auto _ : state) one_request(f.dir);
}
BENCHMARK(BM_ChecksAndFactsUnchangedFiles)->Unit(benchmark::kMillisecond);

// The model-text layer alone, on fresh files.
void BM_ReadModelFreshFiles(benchmark::State& state) {
  Folder f(false);
  for (auto _ : state) {
    auto m = qm::model_text::read_model(f.dir, "m", f.dir);
    if (m->reservoirs.size() != k_lakes || m->hrus.size() != k_subbasins + k_lakes) throw std::runtime_error("facts");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ReadModelFreshFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
