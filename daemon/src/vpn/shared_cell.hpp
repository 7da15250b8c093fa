#pragma once
// A value shared by reference counting behind a short read/write lock: each
// read and write takes the lock once and never across a wait.

#include <memory>
#include <shared_mutex>
#include <utility>

namespace halvane::daemon {

template <class T>
class SharedCell {
 public:
  explicit SharedCell(T initial = T()) : state_(std::make_shared<State>(std::move(initial))) {}

  // Copies share the value.
  T read() const {
    std::shared_lock lock(state_->mutex);
    return state_->value;
  }
  void write(T value) const {
    std::unique_lock lock(state_->mutex);
    state_->value = std::move(value);
  }
  // Replaces the value and returns the old one.
  T exchange(T value) const {
    std::unique_lock lock(state_->mutex);
    return std::exchange(state_->value, std::move(value));
  }
  // For reading several cells together in a fixed order.
  std::shared_mutex& mutex() const { return state_->mutex; }
  const T& value_unlocked() const { return state_->value; }  // caller holds mutex()

 private:
  struct State {
    explicit State(T v) : value(std::move(v)) {}
    mutable std::shared_mutex mutex;
    T value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace halvane::daemon
