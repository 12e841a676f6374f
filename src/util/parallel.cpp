#include "util/parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "util/runtime.hpp"

namespace qm::rt {

namespace {

// What the caller and its helpers share. A helper that starts after every
// index was taken leaves at once without touching `fn`, which by then may be
// gone with the caller's frame.
struct Shared {
  std::mutex mu;
  std::condition_variable idle;
  std::size_t next = 0;
  std::size_t n = 0;
  std::size_t active = 0;
  const std::function<void(std::size_t)>* fn = nullptr;
  std::exception_ptr error;
};

void take_indices(Shared& s) {
  std::unique_lock lock(s.mu);
  if (s.next >= s.n) return;
  ++s.active;
  while (s.next < s.n) {
    const std::size_t i = s.next++;
    lock.unlock();
    std::exception_ptr error;
    try {
      (*s.fn)(i);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !s.error) s.error = error;
  }
  if (--s.active == 0) s.idle.notify_all();
}

}  // namespace

void for_each_index(std::size_t n, std::size_t helpers, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  auto shared = std::make_shared<Shared>();
  shared->n = n;
  shared->fn = &fn;
  helpers = std::min(helpers, n - 1);
  for (std::size_t h = 0; h < helpers; ++h) asio::post(pool(), [shared] { take_indices(*shared); });
  take_indices(*shared);
  std::unique_lock lock(shared->mu);
  shared->idle.wait(lock, [&] { return shared->active == 0; });
  if (shared->error) std::rethrow_exception(shared->error);
}

std::size_t spare_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 0;
}

}  // namespace qm::rt
