/*
 * Implements the cancel flag's wake-ups for coroutines. Each wait registers a channel under the
 * mutex and suspends on it; a notification takes the whole waiter list and posts a send to each
 * channel that still exists. The return value comes from the flag, not from what ended the wait.
 */
#include "util/cancel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qm {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

void CancelHandle::cancel() {
  flag_.store(true, std::memory_order_release);
  notify();
}

void CancelHandle::notify() {
  std::vector<Waiter> wake;
  {
    std::lock_guard lock(mu_);
    wake.swap(waiters_);
  }
  // The list was swapped out, so posting happens without the mutex; a waiter that has already gone
  // fails the lock and is skipped.
  for (auto& w : wake)
    if (auto c = w.channel.lock()) asio::post(w.executor, [c] { c->try_send(boost::system::error_code{}); });
}

asio::awaitable<void> CancelHandle::wait() { co_await wait_for(std::chrono::steady_clock::duration::max()); }

asio::awaitable<bool> CancelHandle::wait_for(std::chrono::steady_clock::duration d) {
  if (is_cancelled()) co_return true;
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(ex, 1);
  {
    std::lock_guard lock(mu_);
    // Checked again under the mutex: a cancel between the first check and this lock may have
    // emptied the list already, and this waiter would then sleep on.
    if (is_cancelled()) co_return true;
    waiters_.push_back({wake, ex});
  }
  boost::system::error_code ec;
  // The largest duration stands for no bound, so no timer is made.
  if (d == std::chrono::steady_clock::duration::max()) {
    co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  } else {
    asio::steady_timer timer(ex);
    timer.expires_after(d);
    co_await (wake->async_receive(asio::redirect_error(asio::use_awaitable, ec)) ||
              timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  }
  {
    // Not woken (the bound passed, or another operation won): the entry goes,
    // so no executor is kept past its wait.
    std::lock_guard lock(mu_);
    std::erase_if(waiters_, [&](const Waiter& w) { return w.channel.expired() || w.channel.lock() == wake; });
  }
  co_return is_cancelled();
}

}  // namespace qm
