// Handing back to the system the memory a large request used.
#pragma once

namespace qm {

// The programs that link jemalloc (the release programs, src/allocator_config.cpp)
// need nothing here: its background thread returns freed pages within about
// a second. A program on glibc's malloc (sanitized builds, tests) keeps freed
// blocks in its arenas; for it this trims them. Call it once a large request
// has freed its data.
void return_freed_memory();

}  // namespace qm
