// Peak memory of reading a long Hydrographs.csv into the answers the
// Results views ask for. Each reading runs in a fresh copy of this program
// (the probe below, started with QM_MEMORY_PROBE set), which reports how far
// its resident set grew (VmHWM of /proc/self/status over the VmRSS before
// the reading); the test compares that with the file's size. Memory, not
// time: nothing here depends on how fast the machine is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/encoding.hpp"
#include "test_support.hpp"
#include "util/json.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
  return 0;
}

// The answer a reading stands for, as its route makes it.
std::size_t read_answer(const std::string& what, const project_store::ProjectStore& store, const std::string& id) {
  if (what == "hydrographs")
    return results::series_list_json_text(results::project_hydrographs(locate_model(store, id))).size();
  if (what == "catalog") return results::series_catalog_json_text(locate_model(store, id), {}).size();
  if (what == "metrics")
    return json::dump(results::to_json(results::performance_report(locate_model(store, id), {}, std::nullopt))).size();
  if (what == "residuals")
    return json::dump(results::to_json(results::project_residuals(locate_model(store, id), {}))).size();
  return 0;
}

// QM_MEMORY_PROBE="<data folder>|<project id>|<answer>": measure one reading
// and exit before the tests run.
const bool k_probe = [] {
  const char* spec = std::getenv("QM_MEMORY_PROBE");
  if (!spec) return false;
  std::string s(spec);
  auto a = s.find('|'), b = s.find('|', a + 1);
  auto store = project_store::open_project_store(s.substr(0, a));
  const std::size_t before = status_kib("VmRSS:");
  const std::size_t size = read_answer(s.substr(b + 1), *store, s.substr(a + 1, b - a - 1));
  std::printf("grew=%zu answer=%zu\n", (status_kib("VmHWM:") - before) * 1024, size);
  std::fflush(stdout);
  std::_Exit(0);
}();

struct Probe {
  std::size_t grew = 0;
  std::size_t answer = 0;
};

Probe probe(const fs::path& data, const std::string& id, const std::string& what) {
  // Freed memory is reused at once, as without the address sanitizer.
  const std::string command = "QM_MEMORY_PROBE='" + data.string() + "|" + id + "|" + what +
                              "' ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0 SPDLOG_LEVEL=off '" +
                              fs::read_symlink("/proc/self/exe").string() + "'";
  Probe p;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return p;
  char buf[256] = {};
  if (std::fgets(buf, sizeof buf, pipe)) std::sscanf(buf, "grew=%zu answer=%zu", &p.grew, &p.answer);
  pclose(pipe);
  return p;
}

TEST(ResultsMemory, LongHydrographsReadWithinAFewTimesTheFile) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  auto store = project_store::open_project_store(data);
  const fs::path folder = dir / "model";
  fs::create_directories(folder);
  test::write_text(folder / "m.rvi", ":StartDate 1900-01-01 00:00:00\n:TimeStep 1:00:00\n");
  const std::string id = project_store::open_folder_as_project(*store, folder.string()).id;
  {
    // 1,000,000 hourly rows as Raven writes them, observations included.
    std::ofstream out(project_store::project_output_dir(*store, id) / "Hydrographs.csv", std::ios::binary);
    out << "time,date,hour,precip [mm/day],Sub1 [m3/s],Sub1 (observed) [m3/s]\n";
    using namespace std::chrono;
    const sys_days start = year{1900} / January / 1;
    char row[160];
    for (long i = 0; i < 1'000'000; ++i) {
      const year_month_day d{start + days{i / 24}};
      int len =
          std::snprintf(row, sizeof row, "%.6g,%04d-%02u-%02u,%02ld:00:00.00,%.6g,%.6g,%.6g\n", i / 24.0,
                        static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                        i % 24, (i % 7) * 0.5, 1 + (i % 1000) * 0.01, 1.2 + (i % 900) * 0.01);
      out.write(row, len);
    }
  }
  const auto file_size = fs::file_size(project_store::project_output_dir(*store, id) / "Hydrographs.csv");
  for (const char* what : {"hydrographs", "catalog", "metrics", "residuals"}) {
    Probe p = probe(data, id, what);
    ASSERT_GT(p.answer, 0u) << what;
    const double ratio = static_cast<double>(p.grew) / static_cast<double>(file_size);
    std::printf("%s: file %zu bytes, answer %zu bytes, peak growth %zu bytes (%.1f x the file)\n", what,
                static_cast<std::size_t>(file_size), p.answer, p.grew, ratio);
    EXPECT_LT(ratio, 8.0) << what;
  }
}

}  // namespace
}  // namespace qm
