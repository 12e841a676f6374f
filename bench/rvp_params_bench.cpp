// Parsing and rewriting a large parameter file: 5,000 lines, 50 changes.
#include <benchmark/benchmark.h>

#include <string>

#include "services/rvp_params.hpp"

namespace {

// A 5,000-line .rvp in CRLF: 100 global lines, four tables of ten columns
// with comments and blank lines between their rows.
std::string big_rvp() {
  std::string t = "# Generated for the benchmark\r\n:FileType rvp ASCII Raven 3.7\r\n\r\n";
  // A hand-kept count of the CRLFs written so far. Every append below must raise it by the same
  // number, since the table loop and the padding stop on it.
  std::size_t lines = 3;
  for (int g = 0; g < 100; ++g, ++lines)
    t += ":GlobalParameter GLOBAL_" + std::to_string(g) + "   " + std::to_string(0.5 + g) + "  # note\r\n";
  const char* tables[] = {"SoilParameterList", "VegetationParameterList", "LandUseParameterList", "SnowParameterList"};
  for (int k = 0; k < 4; ++k) {
    t += std::string(":") + tables[k] + "\r\n  :Parameters";
    for (int c = 0; c < 10; ++c) t += ",\tP" + std::to_string(k) + "_" + std::to_string(c);
    t += "\r\n  :Units, none, none, none, none, none, none, none, none, none, none\r\n";
    lines += 3;
    for (int r = 0; lines < 3 + 100 + (k + 1) * 1224; ++r) {
      // Every 25th index gives no class row, so CLASS_24, CLASS_49 and so on do not exist in the
      // tables.
      if (r % 25 == 24) {
        t += "# ---- rows " + std::to_string(r) + "\r\n\r\n";
        lines += 2;
        continue;
      }
      t += "  CLASS_" + std::to_string(r);
      for (int c = 0; c < 10; ++c) t += ",  " + std::to_string(0.01 * (r + c + 1));
      t += "\r\n";
      ++lines;
    }
    t += std::string(":End") + tables[k] + "\r\n";
    ++lines;
  }
  // With the present sizes the last :End line is already number 5000, so this adds nothing; it
  // pads only if the tables get shorter.
  while (lines < 5000) {
    t += "# tail\r\n";
    ++lines;
  }
  return t;
}

// Keys are a bare name for a global and column::class for a table cell. Multiples of 20 never
// leave remainder 24 modulo 25, so each class named here, up to CLASS_780, has a row. Column pairs
// repeat after 20 steps, but the class differs, so all 50 keys are distinct.
qm::Json fifty_changes() {
  qm::Json v = qm::Json::object();
  for (int i = 0; i < 10; ++i) v["GLOBAL_" + std::to_string(i * 9)] = 1.25 + i;
  for (int i = 0; i < 40; ++i)
    v["P" + std::to_string(i % 4) + "_" + std::to_string(i % 10) + "::CLASS_" + std::to_string(i * 20)] = 0.333 + i;
  return v;
}

void BM_ParseAndRewrite50Changes(benchmark::State& state) {
  const std::string text = big_rvp();
  const qm::Json changes = fifty_changes();
  std::size_t changed = 0;
  for (auto _ : state) {
    qm::rvp_params::RvpDocument doc = qm::rvp_params::rvp_document_from_text("big.rvp", text);
    // Assigned, not summed, so the counter shows one iteration's changes however often the loop
    // runs.
    changed = qm::rvp_params::write_parameter_values(doc, changes);
    std::string out = qm::rvp_params::render_rvp_document(doc);
    benchmark::DoNotOptimize(out);
  }
  state.counters["changed_cells"] = static_cast<double>(changed);
  // This extra parse comes after the timed loop and does not count towards the result.
  state.counters["lines"] = static_cast<double>(qm::rvp_params::rvp_document_from_text("big.rvp", text).lines.size());
}
BENCHMARK(BM_ParseAndRewrite50Changes)->Unit(benchmark::kMillisecond);

// The same with every parameter of the file parsed (an editor that also
// lists the parameters, as calibration does).
void BM_ParseAllAndRewrite50Changes(benchmark::State& state) {
  const std::string text = big_rvp();
  const qm::Json changes = fifty_changes();
  for (auto _ : state) {
    // Parsed afresh in each iteration, so the edits always start from the original text.
    qm::rvp_params::RvpDocument doc = qm::rvp_params::rvp_document_from_text("big.rvp", text);
    qm::rvp_params::RvpEditor editor(doc);
    benchmark::DoNotOptimize(editor.write_values(changes));
    std::string out = qm::rvp_params::render_rvp_document(doc);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParseAllAndRewrite50Changes)->Unit(benchmark::kMillisecond);

// The same through 50 one-shot calls (each parses the whole file again).
void BM_ParseAndRewrite50OneShotCalls(benchmark::State& state) {
  const std::string text = big_rvp();
  const qm::Json changes = fifty_changes();
  for (auto _ : state) {
    qm::rvp_params::RvpDocument doc = qm::rvp_params::rvp_document_from_text("big.rvp", text);
    for (auto it = changes.begin(); it != changes.end(); ++it)
      qm::rvp_params::set_rvp_parameter(doc, it.key(), it.value().get<double>());
    std::string out = qm::rvp_params::render_rvp_document(doc);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParseAndRewrite50OneShotCalls)->Unit(benchmark::kMillisecond);

// Scaling whole columns: 50 scale operations over every class row.
void BM_Scale50Columns(benchmark::State& state) {
  const std::string text = big_rvp();
  for (auto _ : state) {
    qm::rvp_params::RvpDocument doc = qm::rvp_params::rvp_document_from_text("big.rvp", text);
    qm::rvp_params::RvpEditor editor(doc);
    // Only 20 distinct columns come up, so factors compound: P0_0 is scaled at i = 0, 20 and 40,
    // about 1.0303 in total.
    for (int i = 0; i < 50; ++i) editor.scale("P" + std::to_string(i % 4) + "_" + std::to_string(i % 10), 1.01);
    std::string out = qm::rvp_params::render_rvp_document(doc);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Scale50Columns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
