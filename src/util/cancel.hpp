// CancelHandle: a shared cancel flag with a notifier that wakes every waiter,
// coroutine or thread. Setting the flag happens before the wake-up, so a
// waiter that wakes always sees it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace qm {

class CancelHandle {
 public:
  static std::shared_ptr<CancelHandle> create() { return std::make_shared<CancelHandle>(); }

  bool is_cancelled() const { return flag_.load(std::memory_order_acquire); }
  // Sets the flag and wakes every waiter.
  void cancel();
  // Wakes the waiters without setting the flag (a state change to look at).
  void notify();

  // Coroutine wait until notified (or cancelled); returns at once when the
  // flag is already set.
  boost::asio::awaitable<void> wait();
  // Coroutine wait with a bound; returns true when cancelled.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration d);

 private:
  std::atomic<bool> flag_{false};
  std::mutex mu_;
  // One one-place channel per coroutine waiter: a wake-up sent before the
  // waiter begins to receive is kept, never lost. The wake-up is sent on the
  // waiter's own executor: a receive that an awaitable operator is cancelling
  // on a strand must not complete on another thread at the same moment.
  using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct Waiter {
    std::weak_ptr<WakeChannel> channel;
    boost::asio::any_io_executor executor;
  };
  std::vector<Waiter> waiters_;
};

}  // namespace qm
