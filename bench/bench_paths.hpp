// ../shared/fixtures beside the clone the benchmarks were built from (or
// QM_FIXTURES_DIR of the build). Compiled from a file the build writes
// (bench/CMakeLists.txt), so that the benchmarks' sources compile to the same
// bytes in every clone and a second clone hits the compiler cache.
#pragma once

namespace qm::bench_paths {

extern const char* const fixtures_dir;

}  // namespace qm::bench_paths
