// Handing back to the system the memory a large request used.
#pragma once

namespace qm {

// The programs that link jemalloc (the release programs, src/allocator_config.cpp)
// need nothing here: its background thread returns freed pages within about
// a second. A program on glibc's malloc (sanitized builds, tests) keeps freed
// blocks in its arenas; for it this trims them. Call it once a large request
// has freed its data.
void return_freed_memory();

// A reserve of memory set aside and given back the moment an allocation
// fails, before that allocation throws std::bad_alloc: the code that then
// runs (destructors that allocate, such as the JSON library's, and the
// failed request's answer) finds memory, so the failure ends that request
// alone and not the process. Installs the handler once; sets the reserve
// aside again when it was spent (return_freed_memory does too).
void arm_memory_reserve();

}  // namespace qm
