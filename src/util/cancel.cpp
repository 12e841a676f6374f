#include "util/cancel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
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
  std::vector<std::shared_ptr<WakeChannel>> wake;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    for (auto& w : waiters_)
      if (auto c = w.lock()) wake.push_back(std::move(c));
    waiters_.clear();
  }
  cv_.notify_all();
  for (auto& c : wake) c->try_send(boost::system::error_code{});
}

asio::awaitable<void> CancelHandle::wait() {
  co_await wait_for(std::chrono::steady_clock::duration::max());
}

asio::awaitable<bool> CancelHandle::wait_for(std::chrono::steady_clock::duration d) {
  if (is_cancelled()) co_return true;
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(ex, 1);
  {
    std::lock_guard lock(mu_);
    if (is_cancelled()) co_return true;
    waiters_.push_back(wake);
  }
  boost::system::error_code ec;
  if (d == std::chrono::steady_clock::duration::max()) {
    co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  } else {
    asio::steady_timer timer(ex);
    timer.expires_after(d);
    co_await (wake->async_receive(asio::redirect_error(asio::use_awaitable, ec)) ||
              timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  }
  co_return is_cancelled();
}

bool CancelHandle::wait_thread_for(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(mu_);
  auto gen = generation_;
  cv_.wait_for(lock, d, [&] { return is_cancelled() || generation_ != gen; });
  return is_cancelled();
}

}  // namespace qm
