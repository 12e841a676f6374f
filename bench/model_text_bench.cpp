// The pre-run checks and the scoring facts of a routing-product-shaped model
// (504 subbasins, 952 HRUs, 448 lakes in a second .rvh, comma-and-tab rows
// under an :Attributes line that names the id column), made here by script:
// each read of the model once per request.
//
// The routes end to end: the pre-run checks (POST /api/diagnostics/validate)
// and the facts (GET /api/models/{id}/facts) of the same model on the real
// server in process (loopback), right after a file of the model changed and
// with its files unchanged, each beside today's cost of the checks and the
// facts done apart (each reading the model for itself) in the same run. Each
// prints its time, its ratio to today's and the machine's load.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench_inputs.hpp"
#include "services/model_text.hpp"
#include "services/preflight.hpp"
#include "services/results/fit_metrics.hpp"
#include "util/json.hpp"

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
      " DEFAULT_P, 1, TOP, 1.0\n:EndSoilProfiles\n:GlobalParameter RAINSNOW_TEMP 0.0\n:AvgAnnualRunoff 300\n";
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
    static int made = 0;
    dir = fs::temp_directory_path() / ("qm-model-text-bench-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(++made) + (settled ? "-s" : "-f"));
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
  if (!report.errors.empty() || ctx.subbasins.size() != k_subbasins)
    throw std::runtime_error("unexpected model: " +
                             (report.errors.empty() ? std::string("subbasins") : report.errors[0].message));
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

// Today's cost of the checks and the facts done apart: each reads the model
// for itself (files just changed, so no read is kept).
void checks_and_facts_apart(const fs::path& dir) {
  auto report = qm::preflight::run_preflight(dir, "m", dir);
  auto ctx = qm::results::ScoringContext::read(dir, "m", dir);
  if (!report.errors.empty() || ctx.subbasins.size() != k_subbasins)
    throw std::runtime_error("unexpected model: " +
                             (report.errors.empty() ? std::string("subbasins") : report.errors[0].message));
  benchmark::DoNotOptimize(report);
  benchmark::DoNotOptimize(ctx);
}

// A file of the model written again (same text): the next read finds it changed.
void touch_model(const fs::path& dir) {
  const fs::path rvh = dir / "m.rvh";
  std::string text;
  {
    std::ifstream in(rvh, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(rvh);
  std::ofstream(rvh, std::ios::binary) << text;
}

namespace bhttp = boost::beast::http;

std::uint16_t server_port() { return qm::bench::bench_server_port("qm-bench-model-text"); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The model opened as a project of the bench's server.
struct RouteProject {
  Folder folder;
  std::string id;
  explicit RouteProject(bool settled) : folder(settled) {
    qm::Json body = qm::Json::object();
    body["path"] = folder.dir.string();
    auto r =
        qm::bench::http_request(server_port(), bhttp::verb::post, "/api/projects/open-folder", qm::json::dump(body));
    if (r.status != 200 && r.status != 201)
      throw std::runtime_error("open-folder answered " + std::to_string(r.status) + ": " + r.body);
    id = qm::json::parse(r.body)["id"].get<std::string>();
  }
};

// One route timed end to end against today's cost of the checks and the
// facts apart, interleaved, as medians. `fresh`: a file of the model is
// written again before each (neither is then timed).
void run_route(benchmark::State& state, bool fresh, bhttp::verb verb, const std::string& (*target)(const RouteProject&),
               std::string (*body)(const RouteProject&)) {
  RouteProject p(!fresh);
  std::vector<double> routes, today;
  std::size_t answer = 0;
  for (auto _ : state) {
    if (fresh) touch_model(p.folder.dir);
    auto t0 = std::chrono::steady_clock::now();
    checks_and_facts_apart(p.folder.dir);
    today.push_back(seconds_since(t0));
    if (fresh) touch_model(p.folder.dir);
    t0 = std::chrono::steady_clock::now();
    auto r = qm::bench::http_request(server_port(), verb, target(p), body(p));
    routes.push_back(seconds_since(t0));
    if (r.status != 200) {
      state.SkipWithError(("answered " + std::to_string(r.status) + ": " + r.body.substr(0, 200)).c_str());
      break;
    }
    answer = r.body.size();
  }
  const double route = median(routes), apart = median(today);
  state.counters["route_ms"] = route * 1e3;
  state.counters["checks_and_facts_apart_ms"] = apart * 1e3;
  state.counters["route_vs_today"] = apart > 0 ? route / apart : 0;
  state.counters["answer_kB"] = static_cast<double>(answer) / 1e3;
  state.counters["load"] = qm::bench::load_average();
}

const std::string& facts_target(const RouteProject& p) {
  static thread_local std::string t;
  t = "/api/models/" + p.id + "/facts";
  return t;
}
const std::string& validate_target(const RouteProject&) {
  static const std::string t = "/api/diagnostics/validate";
  return t;
}
std::string no_body(const RouteProject&) { return {}; }
std::string validate_body(const RouteProject& p) { return qm::json::dump(qm::Json{{"project_id", p.id}}); }

void BM_RouteFactsFreshFiles(benchmark::State& state) {
  run_route(state, true, bhttp::verb::get, facts_target, no_body);
}
void BM_RouteFactsUnchangedFiles(benchmark::State& state) {
  run_route(state, false, bhttp::verb::get, facts_target, no_body);
}
void BM_RouteChecksFreshFiles(benchmark::State& state) {
  run_route(state, true, bhttp::verb::post, validate_target, validate_body);
}
void BM_RouteChecksUnchangedFiles(benchmark::State& state) {
  run_route(state, false, bhttp::verb::post, validate_target, validate_body);
}
BENCHMARK(BM_RouteFactsFreshFiles)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_RouteFactsUnchangedFiles)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_RouteChecksFreshFiles)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_RouteChecksUnchangedFiles)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// One request's reads in process, files just changed: the checks and the
// facts in one scope (one read) against the two apart (two reads).
void BM_ChecksAndFactsOneScopeFreshFiles(benchmark::State& state) {
  Folder f(false);
  std::vector<double> scoped, apart;
  std::size_t reads = 0;
  for (auto _ : state) {
    touch_model(f.dir);
    auto t0 = std::chrono::steady_clock::now();
    checks_and_facts_apart(f.dir);
    apart.push_back(seconds_since(t0));
    touch_model(f.dir);
    const std::size_t before = qm::model_text::reads_on_this_thread();
    t0 = std::chrono::steady_clock::now();
    {
      qm::model_text::OneReadScope one_read;
      checks_and_facts_apart(f.dir);
    }
    scoped.push_back(seconds_since(t0));
    reads = qm::model_text::reads_on_this_thread() - before;
  }
  state.counters["one_scope_ms"] = median(scoped) * 1e3;
  state.counters["apart_ms"] = median(apart) * 1e3;
  state.counters["one_scope_vs_apart"] = median(scoped) / median(apart);
  state.counters["reads_in_scope"] = static_cast<double>(reads);
  state.counters["load"] = qm::bench::load_average();
}
BENCHMARK(BM_ChecksAndFactsOneScopeFreshFiles)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
