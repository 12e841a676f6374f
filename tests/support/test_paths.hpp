// The folders and the program of this build and its clone. They are compiled
// from a file the build writes (tests/CMakeLists.txt), so that the test
// sources compile to the same bytes in every clone and a second clone hits
// the compiler cache.
#pragma once

namespace qm::test::build_paths {

// ../shared/fixtures beside the clone (or QM_FIXTURES_DIR of the build).
extern const char* const fixtures_dir;
// The clone's root folder.
extern const char* const source_dir;
// The folder of the stand-in programs.
extern const char* const standin_dir;
// The built quillmoor-api.
extern const char* const api_binary;

}  // namespace qm::test::build_paths
