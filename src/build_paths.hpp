// The folders of the clone this program was built from, the last place it
// looks for what it ships. They are compiled from a file the build writes
// (CMakeLists.txt), so that the sources that use them compile to the same
// bytes in every clone and a second clone hits the compiler cache.
#pragma once

namespace qm::build_paths {

// <clone>/resources: the templates, examples and data the program ships.
extern const char* const resource_dir;

}  // namespace qm::build_paths
