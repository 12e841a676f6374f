// The asynchronous runtime: one io_context run by a few worker threads, and
// one thread pool for blocking work. Include only where coroutines are needed.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qm::rt {

namespace asio = boost::asio;

asio::io_context& io();
asio::thread_pool& pool();
// Starts the io_context workers (hardware concurrency, at least 2). Idempotent.
void start();
// Stops the io_context and joins the workers (tests and shutdown).
void stop();

// Runs `fn` on the blocking pool and resumes on the caller's executor with
// its result (or its exception).
template <class F>
auto on_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto ex = co_await asio::this_coro::executor;
  auto token = asio::use_awaitable;
  if constexpr (std::is_void_v<R>) {
    std::exception_ptr err;
    co_await asio::async_initiate<decltype(token), void()>(
        [&](auto handler) {
          asio::post(pool(), [&, ex, handler = std::move(handler)]() mutable {
            try {
              fn();
            } catch (...) {
              err = std::current_exception();
            }
            asio::post(ex, std::move(handler));
          });
        },
        token);
    if (err) std::rethrow_exception(err);
  } else {
    std::optional<R> result;
    std::exception_ptr err;
    co_await asio::async_initiate<decltype(token), void()>(
        [&](auto handler) {
          asio::post(pool(), [&, ex, handler = std::move(handler)]() mutable {
            try {
              result.emplace(fn());
            } catch (...) {
              err = std::current_exception();
            }
            asio::post(ex, std::move(handler));
          });
        },
        token);
    if (err) std::rethrow_exception(err);
    co_return std::move(*result);
  }
}

// Starts a detached coroutine on the runtime; exceptions are logged.
void spawn(std::function<asio::awaitable<void>()> task, const char* what);

}  // namespace qm::rt
