#pragma once
// Virtual time for tests: nothing sleeps for real, and time moves only when the
// test advances it.
//
// Drive it with a single-threaded io_context that the test runs itself (not a
// Runtime): advancing wakes every sleeper whose deadline is reached, in deadline
// order (equal deadlines in the order they went to sleep), and runs the context
// until idle after each wake-up, so that woken tasks have reacted and may have
// gone back to sleep before it returns.

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/clock.hpp"
#include "base/async/waiter.hpp"

namespace halvane::async {

class TestClock final : public Clock {
 public:
  explicit TestClock(asio::io_context& context, TimePoint start = TimePoint());

  TimePoint now() const override;
  asio::awaitable<void> sleep_until(TimePoint deadline) override;

  // Moves time forward by `duration`, waking sleepers on the way.
  void advance(Duration duration);
  // Moves time forward to `target` (never backwards), waking sleepers on the way.
  void advance_to(TimePoint target);
  // The earliest deadline of a sleeping coroutine, if any sleeps.
  std::optional<TimePoint> next_deadline() const;
  std::size_t pending_sleepers() const;
  // Runs the context until no handler is ready.
  void settle();

 private:
  // Drops sleepers that were cancelled. Caller holds the lock.
  void forget_cancelled();

  asio::io_context& context_;
  mutable std::mutex mutex_;
  TimePoint now_;
  std::multimap<TimePoint, detail::WaiterPtr> sleepers_;
};

// Runs a single-threaded io_context until no handler is ready, without waiting
// for timers or I/O.
void run_until_idle(asio::io_context& context);

}  // namespace halvane::async
