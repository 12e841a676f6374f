// The report of a real run: the full technical report of Salmon_GR4J
// (20,819 daily steps, charts thinned to 600 points) as a preview and as a
// Markdown file, server time without HTTP.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench_paths.hpp"
#include "services/app_state.hpp"
#include "services/calibration.hpp"
#include "services/project_store.hpp"
#include "services/reporting.hpp"
#include "services/reporting/encoding.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

// A data folder with one project opened from a copy of Salmon_GR4J and the
// output Raven 4.12 wrote for it.
struct SalmonProject {
  fs::path root = fs::temp_directory_path() / ("qm-reporting-bench-" + std::to_string(::getpid()));
  AppState state;
  std::string id;
  SalmonProject() {
    const char* shared = std::getenv("QM_SHARED_DIR");
    const fs::path fixtures =
        (shared ? fs::path(shared) / "fixtures" : fs::path(qm::bench_paths::fixtures_dir)) / "raven";
    const fs::path ws = root / "ws";
    fs::create_directories(ws);
    fs::copy(fixtures / "models/Salmon_GR4J", ws, fs::copy_options::recursive);
    fs::copy(fixtures / "outputs/Salmon_GR4J", ws / "output", fs::copy_options::recursive);
    state.projects = project_store::open_project_store(root / "data");
    state.calibrations = calibration::new_calibration_registry();
    id = project_store::open_folder_as_project(*state.projects, ws.string()).id;
  }
  ~SalmonProject() { files::remove_tree(root); }
  reporting::ReportSources sources() const {
    return {*state.projects, state.calibrations.get(), state.scenarios.get()};
  }
};

SalmonProject& salmon() {
  static SalmonProject project;
  return project;
}

void BM_PreviewTechnicalReportSalmon(benchmark::State& state) {
  auto& p = salmon();
  reporting::ReportRequest request;
  request.project_id = p.id;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The answer as the route sends it.
    std::string body = json::dump(reporting::preview_report_json(reporting::preview_report(p.sources(), request)));
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PreviewTechnicalReportSalmon)->Unit(benchmark::kMillisecond);

void BM_GenerateMarkdownReportSalmon(benchmark::State& state) {
  auto& p = salmon();
  reporting::ReportRequest request;
  request.project_id = p.id;
  request.format = reporting::ReportFormat::Markdown;
  for (auto _ : state) {
    reporting::GeneratedReport answer = reporting::generate_report(p.sources(), request);
    state.PauseTiming();
    fs::remove(project_store::project_data_path(*p.state.projects, p.id) / "reports" / answer.filename);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GenerateMarkdownReportSalmon)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
