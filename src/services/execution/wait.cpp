/*
 * Lets coroutines wait for a run slot or a lock without blocking a thread, and turns the stored
 * preferences into the gate's limits. A waiter takes a ticket from the Notifier, tests its
 * condition and only then waits with that ticket, so a change in between makes the wait return at
 * once. Whoever frees a slot or a lock changes the state first and notifies afterwards. Both waits
 * also end when the cancel handle fires.
 */
#include "services/execution/wait.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "services/settings.hpp"
#include "util/cancel.hpp"

namespace qm::execution {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// ---------------------------------------------------------------------------
// Notifier

// Each waiter has a one-place channel: a wake-up sent before the waiter has
// begun to receive is kept there, so it cannot fall between the waiter's
// registration and its wait (a timer's cancel can: it does nothing to a
// wait that has not begun).
struct Notifier::Waiter {
  explicit Waiter(asio::any_io_executor ex) : wake(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

std::uint64_t Notifier::ticket() const {
  std::lock_guard lock(mu_);
  return generation_;
}

asio::awaitable<void> Notifier::wait(std::uint64_t ticket) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mu_);
    // With ticket 7 and the generation now 8, a notify has already passed; waiting would miss it,
    // so the caller tests its condition again.
    if (generation_ != ticket) co_return;
    waiters_.push_back(waiter);
  }
  // Takes the error of a cancelled receive instead of an exception, so the erase below still runs.
  // After a notify the list has already let this waiter go and nothing is erased.
  boost::system::error_code ec;
  co_await waiter->wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mu_);
  std::erase(waiters_, waiter);
}

void Notifier::notify_all() {
  std::vector<std::shared_ptr<Waiter>> wake;
  {
    std::lock_guard lock(mu_);
    // Raised under the same lock that empties the list: a waiter either sees the new generation or
    // is among those woken here.
    ++generation_;
    wake.swap(waiters_);
  }
  for (auto& w : wake) w->wake.try_send(boost::system::error_code{});
}

// ---------------------------------------------------------------------------
// RunGate

std::shared_ptr<RunGate> global_run_gate() {
  static std::shared_ptr<RunGate> gate = std::make_shared<RunGate>();
  return gate;
}

void apply_simulation_limits_from(RunGate& gate, const Json& prefs) {
  auto lookup = [&](const char* key) -> const Json* {
    if (!prefs.is_object()) return nullptr;
    auto sim = prefs.find("simulation");
    if (sim == prefs.end() || !sim->is_object()) return nullptr;
    auto v = sim->find(key);
    return v == sim->end() ? nullptr : &*v;
  };
  // Stays 1 for a missing, fractional or negative value; 0 is raised to 1 and 40 cut to 16.
  std::uint64_t limit = 1;
  if (const Json* v = lookup("max_parallel_runs"); v && v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      limit = std::clamp<std::uint64_t>(v->get<std::uint64_t>(), 1, 16);
    } else {
      auto i = v->get<std::int64_t>();
      if (i >= 0) limit = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(i), 1, 16);
    }
  }
  gate.max_parallel_runs.exchange(limit);
  std::uint64_t secs = 0;
  if (const Json* v = lookup("run_time_limit_minutes"); v && v->is_number()) {
    double m = v->get<double>();
    if (std::isfinite(m) && m > 0) {
      double s = std::round(m * 60.0);
      // 1.5 minutes give 90 seconds; 0.005 round to 0 and are raised to 1, as 0 is what a missing
      // or non-positive limit stores.
      if (s < 1) s = 1;
      // The bound is 2^64: casting a double that large to 64 bits is undefined.
      secs = s >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(s);
    }
  }
  gate.run_time_limit_secs.exchange(secs);
}

void apply_simulation_limits(RunGate& gate, const SettingsStore& settings) {
  apply_simulation_limits_from(gate, current_preferences(settings));
}

std::shared_ptr<RunGate> refresh_run_gate_limits(const SettingsStore& settings) {
  auto gate = global_run_gate();
  apply_simulation_limits(*gate, settings);
  return gate;
}

void release_run_slot(RunGate& gate) {
  gate.running.fetch_sub(1);
  gate.slot_freed.notify_all();
}

void RunSlot::release() {
  if (gate_) {
    release_run_slot(*gate_);
    // Makes a second release do nothing, so the slot is given back once.
    gate_.reset();
  }
}

asio::awaitable<std::optional<RunSlot>> acquire_run_slot(std::shared_ptr<RunGate> gate,
                                                         std::shared_ptr<CancelHandle> cancel) {
  for (;;) {
    auto ticket = gate->slot_freed.ticket();
    std::uint64_t r = gate->running.load();
    std::uint64_t m = gate->max_parallel_runs.load();
    if (m == 0) m = 1;
    // The exchange takes the slot only if the count is still the one compared with the limit, so
    // two runs cannot both take the last one.
    if (r < m && gate->running.compare_exchange_strong(r, r + 1)) co_return RunSlot(gate);
    auto first = co_await (gate->slot_freed.wait(ticket) || cancel->wait());
    if (first.index() == 1) co_return std::nullopt;
  }
}

asio::awaitable<bool> AsyncLock::lock(std::shared_ptr<CancelHandle> cancel) {
  for (;;) {
    auto ticket = released_.ticket();
    if (try_lock()) co_return true;
    auto first = co_await (released_.wait(ticket) || cancel->wait());
    if (first.index() == 1) co_return false;
  }
}

bool AsyncLock::try_lock() {
  bool expected = false;
  return held_.compare_exchange_strong(expected, true);
}

void AsyncLock::unlock() {
  // Cleared before the notify, or a woken waiter could find the lock held and sleep again.
  held_.store(false);
  released_.notify_all();
}

}  // namespace qm::execution
