// The private context of one child-process launch (internal to platform/).
//
// Boost.Process tells the context of the executor it is given about the
// fork, in the child too, between fork and exec, where only
// async-signal-safe calls belong. execution_context::notify_fork allocates
// there, and in a child of a threaded program an allocation can wait forever
// for a lock that another thread held at the fork (the sanitizers' allocator
// does this; the child then never execs and its launch never returns). This
// context holds no reactor before the fork, so no service has anything to
// learn from it: its notify_fork, which the launcher reaches through the
// executor's context query, does nothing.
#pragma once

#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>

namespace qm::platform {

class LaunchContext : public boost::asio::io_context {
 public:
  LaunchContext() : boost::asio::io_context(1) {}
  void notify_fork(fork_event) {}

  // The io_context's executor, but naming this context as its context.
  class executor_type {
   public:
    explicit executor_type(LaunchContext& context) noexcept : context_(&context) {}
    LaunchContext& query(boost::asio::execution::context_t) const noexcept { return *context_; }
    template <class F>
    void execute(F&& f) const {
      context_->boost::asio::io_context::get_executor().execute(std::forward<F>(f));
    }
    friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.context_ == b.context_; }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return !(a == b); }

   private:
    LaunchContext* context_;
  };

  executor_type get_executor() noexcept { return executor_type(*this); }
};

}  // namespace qm::platform
