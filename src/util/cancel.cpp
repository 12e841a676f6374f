#include "util/cancel.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qm {

namespace asio = boost::asio;

void CancelHandle::cancel() {
  flag_.store(true, std::memory_order_release);
  notify();
}

void CancelHandle::notify() {
  std::vector<std::shared_ptr<asio::steady_timer>> wake;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    for (auto& w : timers_)
      if (auto t = w.lock()) wake.push_back(std::move(t));
    timers_.clear();
  }
  cv_.notify_all();
  for (auto& t : wake) asio::post(t->get_executor(), [t] { t->cancel(); });
}

asio::awaitable<void> CancelHandle::wait() {
  co_await wait_for(std::chrono::steady_clock::duration::max());
}

asio::awaitable<bool> CancelHandle::wait_for(std::chrono::steady_clock::duration d) {
  if (is_cancelled()) co_return true;
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  if (d == std::chrono::steady_clock::duration::max())
    timer->expires_at(std::chrono::steady_clock::time_point::max());
  else
    timer->expires_after(d);
  {
    std::lock_guard lock(mu_);
    if (is_cancelled()) co_return true;
    timers_.push_back(timer);
  }
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return is_cancelled();
}

bool CancelHandle::wait_thread_for(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(mu_);
  auto gen = generation_;
  cv_.wait_for(lock, d, [&] { return is_cancelled() || generation_ != gen; });
  return is_cancelled();
}

}  // namespace qm
