#include "util/runtime.hpp"

#include "util/allocator.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

namespace qm::rt {

namespace {
struct Runtime {
  asio::io_context io{static_cast<int>(std::max(2u, std::thread::hardware_concurrency()))};
  asio::thread_pool pool{std::max(8u, std::thread::hardware_concurrency() * 2)};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  std::mutex mu;
};
Runtime& the() {
  static Runtime* r = new Runtime();  // lives to process end
  return *r;
}
}  // namespace

asio::io_context& io() { return the().io; }
asio::thread_pool& pool() { return the().pool; }

void start() {
  arm_memory_reserve();
  auto& r = the();
  std::lock_guard lock(r.mu);
  if (!r.workers.empty()) return;
  r.guard.emplace(asio::make_work_guard(r.io));
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) r.workers.emplace_back([&r] { r.io.run(); });
}

void stop() {
  auto& r = the();
  std::lock_guard lock(r.mu);
  r.guard.reset();
  r.io.stop();
  for (auto& t : r.workers) t.join();
  r.workers.clear();
  r.io.restart();
}

void spawn(std::function<asio::awaitable<void>()> task, const char* what) {
  // Each task on a strand of its own, as runs and batches are: the
  // operations a task waits on together ("a || b") complete one at a time,
  // so one that ends cannot race the cancellation of the others.
  asio::co_spawn(asio::make_strand(io()), std::move(task), [what](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::error("{} failed: {}", what, ex.what());
    } catch (...) {
      spdlog::error("{} failed", what);
    }
  });
}

}  // namespace qm::rt
