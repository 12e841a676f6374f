// TaskCount: how many tasks of one kind are running (the server's
// connections, the run jobs), so that shut-down can wait for them to end
// instead of sleeping. A task holds a Held for as long as it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace qm {

class TaskCount {
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    std::size_t running = 0;
  };

 public:
  // One running task; released when destroyed or by release().
  class Held {
   public:
    Held() = default;
    explicit Held(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Held(Held&& other) noexcept = default;
    Held& operator=(Held&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }
    void release() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mu);
        --state_->running;
      }
      state_->idle.notify_all();
      state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
  };

  Held hold() {
    {
      std::lock_guard lock(state_->mu);
      ++state_->running;
    }
    return Held(state_);
  }
  std::size_t running() const {
    std::lock_guard lock(state_->mu);
    return state_->running;
  }
  // Blocks the calling thread until no task runs or `limit` has passed;
  // true when none runs. Never call it on a runtime worker: the tasks it
  // waits for may need that thread to end.
  bool wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mu);
    return state_->idle.wait_for(lock, limit, [&] { return state_->running == 0; });
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qm
