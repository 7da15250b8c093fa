#pragma once
// Broadcast channel: every receiver sees each value sent after it subscribed.
//
// The channel keeps at most `capacity` values. A receiver that falls further
// behind is told how many values it lost (Lagged) and continues with the oldest
// kept one. Values are copied to each receiver. Handles are thread-safe; one
// receiver object should be awaited by one coroutine at a time.

#include <algorithm>
#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/recv_error.hpp"
#include "base/async/side_handle.hpp"
#include "base/async/waiter.hpp"

namespace halvane::async {

using RecvError = std::variant<Lagged, Closed>;
using TryRecvError = std::variant<Empty, Lagged, Closed>;

namespace detail {

template <class T>
struct BroadcastState {
  struct Slot {
    T value;
    std::size_t unread;  // receivers that still have to read it
  };

  explicit BroadcastState(std::size_t capacity) : capacity(capacity < 1 ? 1 : capacity) {}

  // Drops the oldest values that nobody has left to read. Caller holds the lock.
  void trim() {
    while (!slots.empty() && slots.front().unread == 0) {
      slots.pop_front();
      ++head;
    }
  }
  // Counts one reader more or less for every kept value at or after `from`. Caller holds the lock.
  void count_reader(std::uint64_t from, bool more) {
    for (std::uint64_t seq = std::max(from, head); seq < tail; ++seq) {
      auto& unread = slots[seq - head].unread;
      unread = more ? unread + 1 : unread - 1;
    }
  }

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<Slot> slots;
  std::uint64_t head = 0;  // sequence number of slots.front()
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaitList waiters;
};

template <class T>
struct BroadcastSenders {
  static void join(BroadcastState<T>& state) {
    std::lock_guard lock(state.mutex);
    ++state.senders;
  }
  static void leave(BroadcastState<T>& state) {
    std::vector<Waiter::Resume> woken;
    {
      std::lock_guard lock(state.mutex);
      if (--state.senders == 0) woken = state.waiters.claim_all();
    }
    resume_all(woken);
  }
};

}  // namespace detail

// The sending side. Copies share the channel; it closes when the last copy is gone.
template <class T>
class Broadcast {
 public:
  class Receiver;

  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}

  // Returns how many receivers will see the value; with none, the value is dropped.
  std::size_t send(T value) const;
  // A receiver that sees every value sent from now on.
  Receiver subscribe() const;
  std::size_t receiver_count() const;

 private:
  detail::SideHandle<detail::BroadcastState<T>, detail::BroadcastSenders<T>> state_;
};

template <class T>
class Broadcast<T>::Receiver {
 public:
  Receiver(const Receiver& other);
  Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)), next_(other.next_) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(next_, other.next_);
    return *this;
  }
  ~Receiver();

  // Waits for the next value; cancellable.
  asio::awaitable<std::expected<T, RecvError>> recv();
  std::expected<T, TryRecvError> try_recv();

 private:
  friend class Broadcast<T>;
  Receiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}
  // Something to report: a value, a lag or the closure. Caller holds the lock.
  bool ready() const { return next_ < state_->tail || state_->senders == 0; }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_;  // sequence number of the next value to read
};

template <class T>
std::size_t Broadcast<T>::send(T value) const {
  std::vector<detail::Waiter::Resume> woken;
  std::size_t receivers;
  {
    std::lock_guard lock(state_->mutex);
    receivers = state_->receivers;
    if (receivers == 0) return 0;
    state_->slots.push_back({std::move(value), receivers});
    ++state_->tail;
    if (state_->slots.size() > state_->capacity) {
      state_->slots.pop_front();
      ++state_->head;
    }
    woken = state_->waiters.claim_all();
  }
  detail::resume_all(woken);
  return receivers;
}

template <class T>
typename Broadcast<T>::Receiver Broadcast<T>::subscribe() const {
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
  return Receiver(state_.shared(), state_->tail);
}

template <class T>
std::size_t Broadcast<T>::receiver_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->receivers;
}

template <class T>
Broadcast<T>::Receiver::Receiver(const Receiver& other) : state_(other.state_), next_(other.next_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
  state_->count_reader(next_, true);
}

template <class T>
Broadcast<T>::Receiver::~Receiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->receivers;
  state_->count_reader(next_, false);
  state_->trim();
}

template <class T>
std::expected<T, TryRecvError> Broadcast<T>::Receiver::try_recv() {
  std::lock_guard lock(state_->mutex);
  auto& state = *state_;
  if (next_ < state.head) {
    Lagged lagged{state.head - next_};
    next_ = state.head;
    return std::unexpected(lagged);
  }
  if (next_ < state.tail) {
    auto& slot = state.slots[next_ - state.head];
    ++next_;
    std::optional<T> value;
    if (--slot.unread == 0) {
      value.emplace(std::move(slot.value));
      state.trim();
    } else {
      value.emplace(slot.value);
    }
    return std::move(*value);
  }
  if (state.senders == 0) return std::unexpected(Closed{});
  return std::unexpected(Empty{});
}

template <class T>
asio::awaitable<std::expected<T, RecvError>> Broadcast<T>::Receiver::recv() {
  for (;;) {
    std::expected<T, TryRecvError> got = try_recv();
    if (got) co_return std::move(*got);
    if (const auto* lagged = std::get_if<Lagged>(&got.error())) co_return std::unexpected(*lagged);
    if (std::holds_alternative<Closed>(got.error())) co_return std::unexpected(Closed{});
    co_await detail::park([this](detail::WaiterPtr waiter) {
      std::lock_guard lock(state_->mutex);
      if (ready()) return false;
      state_->waiters.push(std::move(waiter));
      return true;
    });
  }
}

}  // namespace halvane::async
