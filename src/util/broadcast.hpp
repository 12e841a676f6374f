// A broadcast feed: every subscriber receives every event published after it
// subscribed. The feed keeps the most recent `capacity` events in a ring;
// each subscriber has its own cursor into it and one wake-up channel. A
// subscriber that falls more than `capacity` events behind loses the oldest
// ones and is told how many; the publisher never waits for anybody.
//
// Closing the feed (its owner removes it) ends every subscription once the
// subscriber has read what is still held.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qm {

template <class T>
class Broadcast : public std::enable_shared_from_this<Broadcast<T>> {
 public:
  // What one receive gives.
  struct Received {
    enum class Kind { Event, Lagged, Closed } kind = Kind::Closed;
    std::optional<T> value;    // for Event
    std::uint64_t missed = 0;  // for Lagged: events lost since the last receive
  };

  class Subscription;

  static std::shared_ptr<Broadcast> create(std::size_t capacity) {
    return std::shared_ptr<Broadcast>(new Broadcast(capacity));
  }

  // Publishes an event; returns the number of subscribers it reached. With
  // no subscriber the event is dropped.
  std::size_t publish(T value) {
    std::vector<std::shared_ptr<Slot>> wake;
    {
      std::lock_guard lock(mu_);
      if (closed_) return 0;
      prune_locked();
      if (slots_.empty()) return 0;
      ring_.push_back(std::move(value));
      ++next_seq_;
      if (ring_.size() > capacity_) ring_.pop_front();
      for (auto& w : slots_)
        if (auto s = w.lock()) wake.push_back(std::move(s));
    }
    for (auto& s : wake) s->signal.try_send(boost::system::error_code{});
    return wake.size();
  }

  // Ends the feed; subscribers see Closed after the events still held.
  void close() {
    std::vector<std::shared_ptr<Slot>> wake;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      for (auto& w : slots_)
        if (auto s = w.lock()) wake.push_back(std::move(s));
    }
    for (auto& s : wake) s->signal.try_send(boost::system::error_code{});
  }

  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t subscriber_count() const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (auto& w : slots_)
      if (!w.expired()) ++n;
    return n;
  }

  // A new subscription that receives the events published from now on.
  // `ex` is the executor its wake-up channel is bound to.
  Subscription subscribe(boost::asio::any_io_executor ex) {
    auto slot = std::make_shared<Slot>(ex);
    std::lock_guard lock(mu_);
    slot->cursor = next_seq_;
    prune_locked();
    slots_.push_back(slot);
    return Subscription(this->shared_from_this(), std::move(slot));
  }

  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept = default;
    ~Subscription() {
      if (slot_) slot_->signal.close();
    }

    // The next event without waiting; nullopt when nothing is held yet (and
    // the feed is open).
    std::optional<Received> try_receive() {
      if (!feed_) return Received{};
      return feed_->take(*slot_);
    }

    // Waits for the next event, a lag notice or the end of the feed.
    boost::asio::awaitable<Received> receive() {
      if (!feed_) co_return Received{};
      for (;;) {
        if (auto r = feed_->take(*slot_)) co_return std::move(*r);
        boost::system::error_code ec;
        co_await slot_->signal.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return Received{};
      }
    }

   private:
    friend class Broadcast;
    Subscription(std::shared_ptr<Broadcast> feed, std::shared_ptr<typename Broadcast::Slot> slot)
        : feed_(std::move(feed)), slot_(std::move(slot)) {}
    std::shared_ptr<Broadcast> feed_;
    std::shared_ptr<typename Broadcast::Slot> slot_;
  };

 private:
  struct Slot {
    explicit Slot(boost::asio::any_io_executor ex) : signal(ex, 1) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
    std::uint64_t cursor = 0;  // sequence number of the next event to read
  };

  explicit Broadcast(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::optional<Received> take(Slot& slot) {
    std::lock_guard lock(mu_);
    const std::uint64_t oldest = next_seq_ - ring_.size();
    if (slot.cursor < oldest) {
      Received r;
      r.kind = Received::Kind::Lagged;
      r.missed = oldest - slot.cursor;
      slot.cursor = oldest;
      return r;
    }
    if (slot.cursor < next_seq_) {
      Received r;
      r.kind = Received::Kind::Event;
      r.value = ring_[static_cast<std::size_t>(slot.cursor - oldest)];
      ++slot.cursor;
      return r;
    }
    if (closed_) return Received{};
    return std::nullopt;
  }

  void prune_locked() {
    std::erase_if(slots_, [](const std::weak_ptr<Slot>& w) { return w.expired(); });
  }

  mutable std::mutex mu_;
  std::size_t capacity_;
  std::deque<T> ring_;
  std::uint64_t next_seq_ = 0;
  bool closed_ = false;
  std::vector<std::weak_ptr<Slot>> slots_;
};

}  // namespace qm
