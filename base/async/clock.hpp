#pragma once
// Time as the daemon sees it: a steady clock that coroutines can sleep on.
// Code that waits takes a Clock&, so that tests can drive it with a TestClock.

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "base/async/race.hpp"

namespace halvane::async {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  // Resumes once the clock reaches the deadline (at once when it already has). Cancellable.
  virtual asio::awaitable<void> sleep_until(TimePoint deadline) = 0;
  asio::awaitable<void> sleep_for(Duration duration);

  // The operation's result, or nullopt when the duration ran out first; the
  // operation is then cancelled and has ended before this returns.
  template <class T>
  asio::awaitable<std::optional<Completed<T>>> timeout(Duration limit, asio::awaitable<T> operation);
};

// The real steady clock, with Asio timers.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  asio::awaitable<void> sleep_until(TimePoint deadline) override;
};

// One process-wide SystemClock.
SystemClock& system_clock();

template <class T>
asio::awaitable<std::optional<Completed<T>>> Clock::timeout(Duration limit, asio::awaitable<T> operation) {
  auto result = co_await first_of(std::move(operation), sleep_for(limit));
  if (result.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(result));
}

}  // namespace halvane::async
