#include "util/allocator.hpp"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// jemalloc's control entry: present only in a program that links jemalloc.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_size, void* new_value, std::size_t new_size)
    __attribute__((weak));

namespace qm {

namespace {

constexpr std::size_t k_reserve_bytes = 32 * 1024 * 1024;
std::atomic<void*> g_reserve{nullptr};

void give_back_reserve() {
  if (void* r = g_reserve.exchange(nullptr)) std::free(r);
  throw std::bad_alloc();
}

}  // namespace

void arm_memory_reserve() {
  static const bool installed = [] {
    std::set_new_handler(give_back_reserve);
    return true;
  }();
  (void)installed;
  if (g_reserve.load() != nullptr) return;
  // Taken with malloc: a failure here leaves the reserve unset, with no handler call.
  void* r = std::malloc(k_reserve_bytes);
  void* none = nullptr;
  if (r && !g_reserve.compare_exchange_strong(none, r)) std::free(r);
}

void return_freed_memory() {
  arm_memory_reserve();
  if (mallctl != nullptr) return;
  ::malloc_trim(0);
}

}  // namespace qm
