/*
 * Passes one lock from coroutine to coroutine through a shared State, whose locked flag and wait
 * queue change only under its std::mutex. Each Guard co-owns that State, so it may outlive the
 * AsyncMutex.
 */
#include "base/async/mutex.hpp"

namespace halvane::async {

struct AsyncMutex::State {
  std::mutex mutex;
  bool locked = false;
  detail::WaitList waiters;
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (!state_) return;
  detail::Waiter::Resume next;
  {
    std::lock_guard lock(state_->mutex);
    next = state_->waiters.claim_one();
    // With a waiter left, the lock passes to it without ever being free.
    if (!next) state_->locked = false;
  }
  // Emptied before resuming, so a later unlock() or the destructor does nothing.
  state_.reset();
  if (next) next(std::error_code());
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (std::optional<Guard> guard = try_lock()) co_return std::move(*guard);
  std::shared_ptr<State> state = state_;
  co_await detail::park([&state](detail::WaiterPtr waiter) {
    std::lock_guard lock(state->mutex);
    // Tested again under the mutex: the holder may have unlocked since try_lock() failed, and a
    // waiter queued then could wait forever.
    if (!state->locked) {
      state->locked = true;
      return false;
    }
    state->waiters.push(std::move(waiter));
    return true;
  });
  co_return Guard(std::move(state));
}

}  // namespace halvane::async
