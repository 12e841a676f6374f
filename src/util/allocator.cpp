#include "util/allocator.hpp"

#include <malloc.h>

#include <cstddef>

// jemalloc's control entry: present only in a program that links jemalloc.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_size, void* new_value,
                       std::size_t new_size) __attribute__((weak));

namespace qm {

void return_freed_memory() {
  if (mallctl != nullptr) return;
  ::malloc_trim(0);
}

}  // namespace qm
