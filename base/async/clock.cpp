/*
 * Turns a duration into a deadline and waits for it with an Asio timer on the awaiting coroutine's
 * executor.
 */
#include "base/async/clock.hpp"

namespace halvane::async {

asio::awaitable<void> Clock::sleep_for(Duration duration) {
  const TimePoint start = now();
  // Compares with the room left after `start`, because adding a huge duration would overflow; such
  // a sleep gets the latest time point instead.
  const TimePoint deadline = duration >= TimePoint::max() - start ? TimePoint::max() : start + duration;
  co_await sleep_until(deadline);
}

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

asio::awaitable<void> SystemClock::sleep_until(TimePoint deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

SystemClock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace halvane::async
