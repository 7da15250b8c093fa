/*
 * Checks the order of hand-over, the cancelling of waiters and the access through AsyncMutexed.
 * The fixture's tests take the lock with try_lock, queue named tasks behind it on one io_context,
 * release it, and read from order_ who got it and when.
 */
#include "base/async/mutex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"

namespace halvane::async {
namespace {

// Takes the lock, notes its name and releases the lock again.
asio::awaitable<void> take_turn(AsyncMutex& mutex, std::string name, std::vector<std::string>& order) {
  AsyncMutex::Guard guard = co_await mutex.lock();
  order.push_back(name);
}

class AsyncMutexTest : public ::testing::Test {
 protected:
  // Runs the context until idle before returning, so with the lock held the task is already
  // waiting, and the order of calls is the order of the queue.
  TaskHandle queue(const std::string& name) {
    TaskHandle task = spawn(context_.get_executor(), take_turn(mutex_, name, order_), name);
    run_until_idle(context_);
    return task;
  }

  asio::io_context context_;
  AsyncMutex mutex_;
  std::vector<std::string> order_;
};

TEST_F(AsyncMutexTest, WaitersGetTheLockInTheOrderTheyAsked) {
  std::optional<AsyncMutex::Guard> held = mutex_.try_lock();
  ASSERT_TRUE(held);
  for (const char* name : {"a", "b", "c", "d"}) queue(name);
  EXPECT_TRUE(order_.empty());
  EXPECT_FALSE(mutex_.try_lock());

  held.reset();
  run_until_idle(context_);
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(mutex_.try_lock());
}

TEST_F(AsyncMutexTest, CancelledWaiterLeavesTheQueueWithoutSwallowingTheWakeUp) {
  std::optional<AsyncMutex::Guard> held = mutex_.try_lock();
  TaskHandle a = queue("a");
  TaskHandle b = queue("b");
  TaskHandle c = queue("c");
  a.abort();
  c.abort();
  run_until_idle(context_);
  EXPECT_TRUE(a.is_finished());

  // Only b is still queued; when its guard goes, no waiter is left and the lock becomes free.
  held.reset();
  run_until_idle(context_);
  EXPECT_EQ(order_, std::vector<std::string>{"b"});
  EXPECT_TRUE(mutex_.try_lock());  // nobody holds it after b
}

TEST_F(AsyncMutexTest, AbortAfterTheHandOffStillReleasesTheLock) {
  std::optional<AsyncMutex::Guard> held = mutex_.try_lock();
  TaskHandle a = queue("a");
  queue("b");
  held.reset();  // hands the lock to a, which has not run yet
  // The reset has already claimed a's waiter, so this abort comes too late to cancel the wait: a
  // takes its turn and its guard passes the lock to b.
  a.abort();
  run_until_idle(context_);
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(mutex_.try_lock());
}

TEST(AsyncMutexed, GivesAccessToTheValueUnderTheLock) {
  AsyncMutexed<int> counter(41);
  {
    auto locked = counter.try_lock();
    ASSERT_TRUE(locked);
    ++**locked;
    EXPECT_FALSE(counter.try_lock());
  }
  // 41 + 1. The lock is free again because the scope above destroyed its Locked together with the
  // guard inside.
  EXPECT_EQ(**counter.try_lock(), 42);
}

}  // namespace
}  // namespace halvane::async
