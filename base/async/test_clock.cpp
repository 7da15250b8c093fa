/*
 * Keeps virtual time over an io_context that the caller runs. A sleeping coroutine is an entry in
 * a map ordered by deadline; advance_to steps from deadline to deadline, claims the due waiters
 * under the lock, resumes them outside it and polls the context before looking again. Cancelled
 * entries linger in the map until a later sleep or advance prunes them.
 */
#include "base/async/test_clock.hpp"

#include <algorithm>
#include <vector>

namespace halvane::async {

void run_until_idle(asio::io_context& context) {
  for (;;) {
    // poll leaves the context stopped when it runs out of work, and a stopped context runs nothing
    // until restart.
    context.restart();
    if (context.poll() == 0) return;
  }
}

TestClock::TestClock(asio::io_context& context, TimePoint start) : context_(context), now_(start) {}

Clock::TimePoint TestClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

asio::awaitable<void> TestClock::sleep_until(TimePoint deadline) {
  co_await detail::park([this, deadline](detail::WaiterPtr waiter) {
    std::lock_guard lock(mutex_);
    // Checked under the same lock that advance_to holds to move time, so a deadline cannot pass
    // unnoticed between check and insertion.
    if (deadline <= now_) return false;
    forget_cancelled();
    sleepers_.emplace(deadline, std::move(waiter));
    return true;
  });
}

void TestClock::advance(Duration duration) { advance_to(now() + duration); }

void TestClock::advance_to(TimePoint target) {
  settle();
  for (;;) {
    std::vector<detail::Waiter::Resume> woken;
    {
      std::lock_guard lock(mutex_);
      forget_cancelled();
      if (sleepers_.empty() || sleepers_.begin()->first > target) break;
      // With sleepers at 1 s and 3 s and a target of 5 s, time stops at 1, then 3, and reaches 5
      // after the loop. A task that wakes at 1 s and sleeps 1 s more is found at 2 s.
      now_ = std::max(now_, sleepers_.begin()->first);
      while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
        if (auto resume = sleepers_.begin()->second->claim()) woken.push_back(std::move(resume));
        sleepers_.erase(sleepers_.begin());
      }
    }
    detail::resume_all(woken);
    settle();
  }
  {
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
  }
  settle();
}

std::optional<Clock::TimePoint> TestClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  for (const auto& [deadline, waiter] : sleepers_) {
    if (!waiter->finished()) return deadline;
  }
  return std::nullopt;
}

std::size_t TestClock::pending_sleepers() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(),
                                                [](const auto& entry) { return !entry.second->finished(); }));
}

void TestClock::settle() { run_until_idle(context_); }

void TestClock::forget_cancelled() {
  std::erase_if(sleepers_, [](const auto& entry) { return entry.second->finished(); });
}

}  // namespace halvane::async
