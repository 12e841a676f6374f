// The report writers on a document the size of the full technical report
// of a 57-year daily model (20,819 days): eight sections of facts, texts and
// notes, the performance, monthly, annual water-balance, parameter and
// warning tables, and four charts thinned to 600 points (hydrograph and
// flow duration with observed and simulated series, calibration progress,
// one storage series). Goals: PDF under 1 s, Word under 1 s, PowerPoint
// under 1.5 s; peak memory under 200 MB (the peak_rss_mb counter is the
// whole process's).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "services/reporting/documents.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::reporting;

// Builds one synthetic report in memory and times how long each writer takes to turn it into PDF,
// Word or PowerPoint, plus the PNG rendering of a single chart. Small builders make charts and
// tables from sine formulas, and full_report assembles them into sections, so each document
// benchmark gets identical input on each run. The document is built before the timed loop starts,
// and output size and peak memory are reported as counters beside the time.
constexpr int k_points = 600;

ReportChart chart(const std::string& title, int series, double scale) {
  ReportChart c;
  c.title = title;
  c.x_label = "Date";
  c.y_label = "Flow (m\u00B3/s)";
  for (int i = 0; i < k_points; ++i) c.x.push_back("19" + std::to_string(60 + i / 11) + "-01-01");
  const std::vector<Rgb> palette = {{63, 70, 80}, {42, 120, 214}, {235, 104, 52}};
  for (int s = 0; s < series; ++s) {
    // With two series the names are "Observed" and "Simulated 1"; a lone series is "Simulated 0",
    // since there is nothing to compare it with.
    ChartSeries line{s == 0 && series > 1 ? "Observed" : "Simulated " + std::to_string(s), {}};
    for (int i = 0; i < k_points; ++i) {
      // The sines sum to at most 1.3 either way, so values stay positive, between 0.2 and 2.8
      // times scale: 8 to 112 for a scale of 40. Adding s shifts the phase so the lines don't
      // coincide.
      const double v = scale * (1.5 + std::sin(i * 0.07 + s) + 0.3 * std::sin(i * 1.3));
      // The first series gets empty values at i = 13, 110, 207 and so on up to 595, seven in all,
      // so the writers also have to handle gaps in a line.
      line.values.push_back(i % 97 == 13 && s == 0 ? std::optional<double>() : std::optional<double>(v));
    }
    c.series.push_back(std::move(line));
    // Colors run parallel to series, one pushed per line; the modulo reuses the palette from a
    // fourth series on.
    c.colors.push_back(palette[static_cast<std::size_t>(s) % palette.size()]);
  }
  return c;
}

TableBlock table(std::vector<std::string> columns, int rows) {
  // The parameter is moved from here, so the loops below must read t.columns, not columns.
  TableBlock t{std::move(columns), {}};
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
      // Cells depend only on row and column: row 0, column 1 gives sin(1) * 137, about 115.3, and
      // no cell leaves the range -137 to 137.
      row.push_back(c == 0 ? "Row " + std::to_string(r + 1) : format_number(std::sin(r + c) * 137.0));
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

ReportDocument full_report() {
  ReportDocument d;
  d.title = "Salmon_GR4J technical report";
  d.subtitle = "Technical report \u00B7 generated 2026-12-16 09:00 UTC";
  ReportSection overview{"overview", "Model and period", {}};
  overview.blocks.push_back(FactsBlock{{{"Model", "Salmon_GR4J"},
                                        {"Simulation period", "1960-01-01 to 2016-12-31 (20,819 days)"},
                                        {"Time step", "1 day"},
                                        {"Hydrologic processes", "GR4J with snow balance"},
                                        {"Subbasins", "1"},
                                        {"HRUs", "1"}}});
  overview.blocks.push_back(TextBlock{std::string(600, 'x')});
  ReportSection data{"data", "Forcing and observed data", {}};
  data.blocks.push_back(table({"File", "Variable", "Start", "End", "Gaps"}, 8));
  data.blocks.push_back(NoteBlock{"Observed flows are read from the model's observation files."});
  ReportSection performance{"performance", "Performance", {}};
  performance.blocks.push_back(table({"Metric", "Value", "Interpretation"}, 10));
  performance.blocks.push_back(ChartBlock{chart("Hydrograph", 2, 40)});
  performance.blocks.push_back(ChartBlock{chart("Flow duration", 2, 60)});
  performance.blocks.push_back(table({"Month", "Observed", "Simulated", "Bias %"}, 12));
  ReportSection balance{"water_balance", "Water balance", {}};
  // One row per simulated year, 1960 to 2016 inclusive.
  balance.blocks.push_back(table({"Year", "Precipitation", "Evaporation", "Runoff", "Storage change", "Closure"}, 57));
  balance.blocks.push_back(ChartBlock{chart("Storage", 1, 300)});
  ReportSection calibration{"calibration", "Calibration", {}};
  calibration.blocks.push_back(table({"Parameter", "Initial", "Best", "Lower", "Upper"}, 12));
  calibration.blocks.push_back(ChartBlock{chart("Calibration progress", 1, 0.4)});
  ReportSection sensitivity{"sensitivity", "Sensitivity", {}};
  sensitivity.blocks.push_back(table({"Parameter", "Effect", "Rank"}, 12));
  ReportSection scenarios{"scenarios", "Scenarios", {}};
  scenarios.blocks.push_back(table({"Scenario", "Mean flow", "Change %"}, 6));
  ReportSection warnings{"warnings", "Raven warnings", {}};
  TableBlock messages{{"Level", "Message"}, {}};
  for (int i = 0; i < 60; ++i) {
    messages.rows.push_back({"WARNING", "Raven reported a long message number " + std::to_string(i) +
                                            " about a parameter that was left at its default value in the model"});
  }
  warnings.blocks.push_back(std::move(messages));
  // This list fixes the section order; the local sections are moved from and must not be used
  // afterwards.
  d.sections = {std::move(overview),    std::move(data),        std::move(performance), std::move(balance),
                std::move(calibration), std::move(sensitivity), std::move(scenarios),   std::move(warnings)};
  return d;
}

// On Linux ru_maxrss is in kilobytes, so 204800 becomes 200. It is a high-water mark that never
// falls: a benchmark run later reports at least the peak of those before it, so run one alone with
// --benchmark_filter to see its own figure.
void peak_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReportPdf(benchmark::State& state) {
  const auto doc = full_report();
  for (auto _ : state) {
    auto bytes = write_pdf_document(doc);
    benchmark::DoNotOptimize(bytes);
    state.counters["bytes"] = static_cast<double>(bytes.size());
  }
  peak_memory(state);
}
BENCHMARK(BM_ReportPdf)->Unit(benchmark::kMillisecond);

void BM_ReportDocx(benchmark::State& state) {
  const auto doc = full_report();
  for (auto _ : state) {
    auto bytes = write_docx_document(doc);
    benchmark::DoNotOptimize(bytes);
    state.counters["bytes"] = static_cast<double>(bytes.size());
  }
  peak_memory(state);
}
BENCHMARK(BM_ReportDocx)->Unit(benchmark::kMillisecond);

void BM_ReportPptx(benchmark::State& state) {
  const auto doc = full_report();
  // The process id keeps simultaneous runs out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("qm-report-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (auto _ : state) {
    // This writer takes a path instead of returning bytes, so its time includes writing the file
    // and the size lookup below.
    write_pptx_document(doc, dir / "report.pptx");
    state.counters["bytes"] = static_cast<double>(fs::file_size(dir / "report.pptx"));
  }
  // Removed after the loop, so the cleanup isn't timed and file_size always finds its file.
  fs::remove_all(dir);
  peak_memory(state);
}
BENCHMARK(BM_ReportPptx)->Unit(benchmark::kMillisecond);

// Uses the same chart as the report's hydrograph, so its time can be set against the document
// writers'.
void BM_ChartPng(benchmark::State& state) {
  const auto c = chart("Hydrograph", 2, 40);
  for (auto _ : state) {
    auto bytes = render_chart_png(c);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ChartPng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
