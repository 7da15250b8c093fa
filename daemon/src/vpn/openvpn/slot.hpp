#pragma once
// One field of an engine's shared state behind its own short read/write lock.
// Never held across a wait: every access copies in or out under the lock.

#include <shared_mutex>
#include <utility>

namespace halvane::daemon {

template <class T>
class Slot {
 public:
  explicit Slot(T initial = T()) : value_(std::move(initial)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  // Stores `value` and returns the one it replaced.
  T replace(T value) {
    std::unique_lock lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  // Runs `change` on the value under the write lock; its result.
  template <class F>
  auto modify(F&& change) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(change)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace halvane::daemon
