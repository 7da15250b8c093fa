#pragma once
// A mutex for coroutines: waiting for it suspends the coroutine, not the thread.
//
// Waiters get the lock in the order they asked for it (FIFO): unlocking hands
// it straight to the oldest waiter. A waiting lock() is cancellable; a cancelled
// waiter leaves the queue and the next one is served instead.

#include <asio.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/waiter.hpp"

namespace halvane::async {

class AsyncMutex {
  struct State;

 public:
  // Holds the lock until destroyed or unlocked. Movable.
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<AsyncMutex::State> state) : state_(std::move(state)) {}

    std::shared_ptr<AsyncMutex::State> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<State> state_;
};

// A value that is only reached through an AsyncMutex.
template <class T>
class AsyncMutexed {
 public:
  // Access to the value while the lock is held.
  class Locked {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncMutexed<T>;
    Locked(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}

    AsyncMutex::Guard guard_;
    T* value_;
  };

  explicit AsyncMutexed(T value = T()) : value_(std::move(value)) {}

  asio::awaitable<Locked> lock() {
    AsyncMutex::Guard guard = co_await mutex_.lock();
    co_return Locked(std::move(guard), &value_);
  }
  std::optional<Locked> try_lock() {
    std::optional<AsyncMutex::Guard> guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Locked(std::move(*guard), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace halvane::async
