#pragma once
// Latest-value channel: the sender replaces one shared value, receivers read it
// and wait until a value newer than the last one they have seen exists.
//
// Handles are thread-safe; one receiver object should be awaited by one
// coroutine at a time.

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/async/recv_error.hpp"
#include "base/async/side_handle.hpp"
#include "base/async/waiter.hpp"

namespace halvane::async {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;  // counts the values sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaitList waiters;
};

template <class T>
struct WatchSenders {
  static void join(WatchState<T>& state) {
    std::lock_guard lock(state.mutex);
    ++state.senders;
  }
  static void leave(WatchState<T>& state) {
    std::vector<Waiter::Resume> woken;
    {
      std::lock_guard lock(state.mutex);
      if (--state.senders == 0) woken = state.waiters.claim_all();
    }
    resume_all(woken);
  }
};

template <class T>
struct WatchReceivers {
  static void join(WatchState<T>& state) {
    std::lock_guard lock(state.mutex);
    ++state.receivers;
  }
  static void leave(WatchState<T>& state) {
    std::lock_guard lock(state.mutex);
    --state.receivers;
  }
};

}  // namespace detail

// The sending side. Copies share the channel; it closes when the last copy is gone.
template <class T>
class Watch {
 public:
  class Receiver;

  explicit Watch(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}

  // Stores the value, whether or not anyone receives, and wakes the waiting receivers.
  void send(T value) const { send_replace(std::move(value)); }
  // Like send; returns the value it replaced.
  T send_replace(T value) const;
  // A receiver that has already seen the current value.
  Receiver subscribe() const;
  T borrow() const;
  std::size_t receiver_count() const;

 private:
  detail::SideHandle<detail::WatchState<T>, detail::WatchSenders<T>> state_;
};

// Copies start with the same "seen" version as the original.
template <class T>
class Watch<T>::Receiver {
 public:
  // The current value; does not mark it seen.
  T borrow() const;
  // The current value, marked seen.
  T borrow_and_update();
  // Whether a value this receiver has not seen exists.
  bool has_changed() const;
  // Waits until a value this receiver has not seen exists and marks it seen; Closed
  // when every sender is gone and nothing new is left. Cancellable.
  asio::awaitable<std::expected<void, Closed>> changed();

 private:
  friend class Watch<T>;
  Receiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  detail::SideHandle<detail::WatchState<T>, detail::WatchReceivers<T>> state_;
  std::uint64_t seen_;
};

template <class T>
T Watch<T>::send_replace(T value) const {
  std::vector<detail::Waiter::Resume> woken;
  {
    std::lock_guard lock(state_->mutex);
    std::swap(state_->value, value);
    ++state_->version;
    woken = state_->waiters.claim_all();
  }
  detail::resume_all(woken);
  return value;
}

template <class T>
typename Watch<T>::Receiver Watch<T>::subscribe() const {
  Receiver receiver(state_.shared(), 0);
  std::lock_guard lock(state_->mutex);
  receiver.seen_ = state_->version;
  return receiver;
}

template <class T>
T Watch<T>::borrow() const {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

template <class T>
std::size_t Watch<T>::receiver_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->receivers;
}

template <class T>
T Watch<T>::Receiver::borrow() const {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

template <class T>
T Watch<T>::Receiver::borrow_and_update() {
  std::lock_guard lock(state_->mutex);
  seen_ = state_->version;
  return state_->value;
}

template <class T>
bool Watch<T>::Receiver::has_changed() const {
  std::lock_guard lock(state_->mutex);
  return seen_ != state_->version;
}

template <class T>
asio::awaitable<std::expected<void, Closed>> Watch<T>::Receiver::changed() {
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (seen_ != state_->version) {
        seen_ = state_->version;
        co_return std::expected<void, Closed>();
      }
      if (state_->senders == 0) co_return std::unexpected(Closed{});
    }
    co_await detail::park([this](detail::WaiterPtr waiter) {
      std::lock_guard lock(state_->mutex);
      if (seen_ != state_->version || state_->senders == 0) return false;
      state_->waiters.push(std::move(waiter));
      return true;
    });
  }
}

}  // namespace halvane::async
