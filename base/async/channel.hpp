#pragma once
// Multi-producer single-consumer queue, bounded or unbounded.
//
// A bounded channel holds at most `capacity` values: `send` waits while it is
// full (back-pressure). The receiver drains what is queued after every sender
// has gone or after it closed the channel; then `recv` gives nullopt. Handles
// are thread-safe; the receiver is unique (movable, not copyable).

#include <asio.hpp>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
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

enum class TrySend {
  sent,
  full,    // bounded channel at capacity; the value was dropped
  closed,  // the receiver is gone or closed the channel; the value was dropped
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity < 1 ? 1 : capacity) {}

  // Queues the value unless the channel is full or closed; moves from it only when sent.
  TrySend offer(T& value) {
    std::vector<Waiter::Resume> woken;
    {
      std::lock_guard lock(mutex);
      if (closed) return TrySend::closed;
      if (queue.size() >= capacity) return TrySend::full;
      queue.push_back(std::move(value));
      woken = receivers.claim_all();
    }
    resume_all(woken);
    return TrySend::sent;
  }

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool closed = false;  // the receiver closed the channel or is gone
  WaitList receivers;   // the receiver waiting for a value
  WaitList blocked;     // senders waiting for room
};

template <class T>
struct ChannelSenders {
  static void join(ChannelState<T>& state) {
    std::lock_guard lock(state.mutex);
    ++state.senders;
  }
  static void leave(ChannelState<T>& state) {
    std::vector<Waiter::Resume> woken;
    {
      std::lock_guard lock(state.mutex);
      if (--state.senders == 0) woken = state.receivers.claim_all();
    }
    resume_all(woken);
  }
};

}  // namespace detail

template <class T>
struct Channel {
  class Sender;
  class Receiver;

  static std::pair<Sender, Receiver> bounded(std::size_t capacity);
  static std::pair<Sender, Receiver> unbounded();
};

// Copies share the channel; the receiver sees the end once the last copy is gone.
template <class T>
class Channel<T>::Sender {
 public:
  // Waits while the channel is full; false (value dropped) when the receiver is
  // gone or closed the channel. Cancellable: a cancelled send has not queued the value.
  asio::awaitable<bool> send(T value) const;
  TrySend try_send(T value) const { return state_->offer(value); }
  // Whether the receiver is gone or closed the channel.
  bool is_closed() const;

 private:
  friend struct Channel<T>;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  detail::SideHandle<detail::ChannelState<T>, detail::ChannelSenders<T>> state_;
};

template <class T>
class Channel<T>::Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept;
  ~Receiver() { close_and_drop(); }

  // The next value; nullopt once every sender is gone (or the channel was closed)
  // and the queue is drained. Cancellable: a cancelled recv has taken nothing.
  asio::awaitable<std::optional<T>> recv();
  std::expected<T, std::variant<Empty, Closed>> try_recv();
  // Refuses further sends and wakes waiting senders; queued values stay readable.
  void close();

 private:
  friend struct Channel<T>;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void close_and_drop();

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<typename Channel<T>::Sender, typename Channel<T>::Receiver> Channel<T>::bounded(
    std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender(state), Receiver(state)};
}

template <class T>
std::pair<typename Channel<T>::Sender, typename Channel<T>::Receiver> Channel<T>::unbounded() {
  return bounded(std::numeric_limits<std::size_t>::max());
}

template <class T>
asio::awaitable<bool> Channel<T>::Sender::send(T value) const {
  for (;;) {
    switch (state_->offer(value)) {
      case TrySend::sent:
        co_return true;
      case TrySend::closed:
        co_return false;
      case TrySend::full:
        break;
    }
    co_await detail::park([this](detail::WaiterPtr waiter) {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->queue.size() < state_->capacity) return false;
      state_->blocked.push(std::move(waiter));
      return true;
    });
  }
}

template <class T>
bool Channel<T>::Sender::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

template <class T>
typename Channel<T>::Receiver& Channel<T>::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    close_and_drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

template <class T>
std::expected<T, std::variant<Empty, Closed>> Channel<T>::Receiver::try_recv() {
  detail::Waiter::Resume room;
  std::optional<T> value;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
      if (state_->senders == 0 || state_->closed) return std::unexpected(Closed{});
      return std::unexpected(Empty{});
    }
    value.emplace(std::move(state_->queue.front()));
    state_->queue.pop_front();
    room = state_->blocked.claim_one();
  }
  if (room) room(std::error_code());
  return std::move(*value);
}

template <class T>
asio::awaitable<std::optional<T>> Channel<T>::Receiver::recv() {
  for (;;) {
    auto got = try_recv();
    if (got) co_return std::move(*got);
    if (std::holds_alternative<Closed>(got.error())) co_return std::nullopt;
    co_await detail::park([this](detail::WaiterPtr waiter) {
      std::lock_guard lock(state_->mutex);
      if (!state_->queue.empty() || state_->senders == 0 || state_->closed) return false;
      state_->receivers.push(std::move(waiter));
      return true;
    });
  }
}

template <class T>
void Channel<T>::Receiver::close() {
  std::vector<detail::Waiter::Resume> woken;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    woken = state_->blocked.claim_all();
  }
  detail::resume_all(woken);
}

template <class T>
void Channel<T>::Receiver::close_and_drop() {
  if (!state_) return;
  close();
  std::deque<T> dropped;
  std::lock_guard lock(state_->mutex);
  dropped.swap(state_->queue);
}

}  // namespace halvane::async
