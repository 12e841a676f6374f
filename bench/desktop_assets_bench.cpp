// Answering the window's page requests from the embedded interface: one
// Brotli decompression per request, exact lookups, the entry-page fallback.
#include <benchmark/benchmark.h>

#include <string>

#include "desktop/assets.hpp"

namespace {

// Picks the key by the size of the listed stream, not of the body served. The strict comparison
// keeps the first of equal sizes, and "/index.html" stays when no stream has any bytes. The static
// runs the scan once per process.
const std::string& largest_key() {
  static const std::string key = [] {
    std::string best = "/index.html";
    std::size_t best_size = 0;
    for (const auto& [k, stream] : qm::desktop::ui_assets().listing())
      if (stream.size() > best_size) {
        best_size = stream.size();
        best = std::string(k);
      }
    return best;
  }();
  return key;
}

void BM_ServeEntryPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::desktop::ui_assets().serve("/"));
}
BENCHMARK(BM_ServeEntryPage);

void BM_ServeLargestFile(benchmark::State& state) {
  // Resolved before the loop, so the scan of the listing is not timed.
  const auto& key = largest_key();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto a = qm::desktop::ui_assets().serve(key);
    bytes = a ? a->body.size() : 0;
    benchmark::DoNotOptimize(a);
  }
  state.SetLabel(key);
  // Takes the last answer's size for every iteration: 1,000 iterations of a 2,000-byte body count
  // as 2,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ServeLargestFile);

void BM_ServeUnknownRoute(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::desktop::ui_assets().serve("/project/4b1c/results/hydrograph"));
}
BENCHMARK(BM_ServeUnknownRoute);

void BM_PagePolicy(benchmark::State& state) {
  // Fetched once outside the loop, so the timing covers only deriving the policy from the page.
  auto html = *qm::desktop::ui_assets().lookup("/index.html");
  for (auto _ : state) benchmark::DoNotOptimize(qm::desktop::page_security_policy(html));
}
BENCHMARK(BM_PagePolicy);

}  // namespace

BENCHMARK_MAIN();
