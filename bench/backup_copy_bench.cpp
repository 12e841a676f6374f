// A backup's copy of a large forcing file (files::copy_file_atomically): the
// time, and how much the process's peak memory grows, against a copy that
// holds the whole file (what the copy did before it went in chunks). The
// goal: the growth stays within four chunks whatever the file's size.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_file_bytes = std::size_t{256} << 20;
constexpr double k_goal_bytes = 4.0 * qm::files::k_copy_chunk_bytes;

double peak_rss_bytes() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

// A forcing file of k_file_bytes, written a line at a time so that making it
// costs no memory.
struct Forcing {
  fs::path dir;
  Forcing() {
    std::mt19937_64 rng{std::random_device{}()};
    dir = fs::temp_directory_path() / ("qm-bench-backup-" + std::to_string(rng()));
    fs::create_directories(dir / "backups");
    std::ofstream out(dir / "forcing.rvt", std::ios::binary);
    std::string line;
    for (std::size_t written = 0, i = 0; written < k_file_bytes; written += line.size(), ++i) {
      line = "1954-01-01 00:00:00 " + std::to_string(i % 1000) + ".25 -3.5 4.125\n";
      out << line;
    }
  }
  ~Forcing() { qm::files::remove_tree(dir); }
};

Forcing& forcing() {
  static Forcing f;
  return f;
}

void report(benchmark::State& state, double before) {
  const double growth = peak_rss_bytes() - before;
  state.counters["peak_growth_MiB"] = growth / (1 << 20);
  state.counters["ratio_to_goal"] = growth / k_goal_bytes;
  state.counters["load_1min"] = load_average();
}

// Registered first: the peak it grows is its own.
void BM_BackupCopyInChunks256MiB(benchmark::State& state) {
  auto& f = forcing();
  const double before = peak_rss_bytes();
  for (auto _ : state) qm::files::copy_file_atomically(f.dir / "forcing.rvt", f.dir / "backups" / "forcing.rvt");
  report(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_bytes));
}
BENCHMARK(BM_BackupCopyInChunks256MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: the whole file read, then written atomically.
void BM_BackupCopyHoldingTheFile256MiB(benchmark::State& state) {
  auto& f = forcing();
  const double before = peak_rss_bytes();
  for (auto _ : state)
    qm::files::write_file_atomically(f.dir / "backups" / "forcing.rvt", qm::files::read_file(f.dir / "forcing.rvt"));
  report(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_bytes));
}
BENCHMARK(BM_BackupCopyHoldingTheFile256MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
