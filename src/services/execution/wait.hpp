// Wait primitives of the runs: the notifier, the process-wide run gate with
// its slots, and the per-project asynchronous lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/json.hpp"

namespace qm {

class SettingsStore;
class CancelHandle;

}  // namespace qm

namespace qm::execution {

// A wait primitive: a waiter takes a ticket before it looks at the state it
// waits for; notify_all completes every ticket taken before it, also for a
// waiter that has not started waiting yet.
class Notifier {
 public:
  std::uint64_t ticket() const;
  // Completes once notify_all has been called after `ticket` was taken.
  // Cancellable (for use in a race with other waits).
  boost::asio::awaitable<void> wait(std::uint64_t ticket);
  void notify_all();

 private:
  struct Waiter;
  mutable std::mutex mu_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// The one process-wide limit on parallel Raven runs (model runs,
// calibration and sensitivity trials) and the run time limit.
struct RunGate {
  Notifier slot_freed;
  std::atomic<std::uint64_t> running{0};
  std::atomic<std::uint64_t> max_parallel_runs{1};    // a stored 0 counts as 1
  std::atomic<std::uint64_t> run_time_limit_secs{0};  // 0: no limit
};

std::shared_ptr<RunGate> global_run_gate();
// Copies simulation.max_parallel_runs (1..16, else 1) and
// simulation.run_time_limit_minutes (seconds, 0 = none) into the gate.
void apply_simulation_limits(RunGate& gate, const SettingsStore& settings);
// The same from a preferences value (tests and callers that hold one).
void apply_simulation_limits_from(RunGate& gate, const Json& preferences);
std::shared_ptr<RunGate> refresh_run_gate_limits(const SettingsStore& settings);

// A held slot; given back exactly once (release() or the destructor).
class RunSlot {
 public:
  RunSlot() = default;
  explicit RunSlot(std::shared_ptr<RunGate> gate) : gate_(std::move(gate)) {}
  RunSlot(RunSlot&& o) noexcept : gate_(std::move(o.gate_)) {}
  RunSlot& operator=(RunSlot&& o) noexcept {
    if (this != &o) {
      release();
      gate_ = std::move(o.gate_);
    }
    return *this;
  }
  ~RunSlot() { release(); }
  void release();
  bool held() const { return gate_ != nullptr; }

 private:
  std::shared_ptr<RunGate> gate_;
};

// Waits for a slot; nothing when `cancel` was set first.
boost::asio::awaitable<std::optional<RunSlot>> acquire_run_slot(std::shared_ptr<RunGate> gate,
                                                                std::shared_ptr<CancelHandle> cancel);
void release_run_slot(RunGate& gate);

// An asynchronous lock without data (one per project).
class AsyncLock {
 public:
  // Waits for the lock; false when `cancel` was set first.
  boost::asio::awaitable<bool> lock(std::shared_ptr<CancelHandle> cancel);
  bool try_lock();
  void unlock();

 private:
  std::atomic<bool> held_{false};
  Notifier released_;
};

}  // namespace qm::execution
