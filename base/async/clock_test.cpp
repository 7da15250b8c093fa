/*
 * Drives sleeps and timeouts on virtual time, then once on the real clock. Coroutines sleep on a
 * TestClock tied to the fixture's io_context, and time moves only when a case advances it.
 * Settling lets the coroutines run up to their next wait without moving time, so results are read
 * after an advance or a settle.
 */
#include "base/async/clock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/async/channel.hpp"
#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"

namespace halvane::async {
namespace {

using std::chrono::seconds;

class TestClockTest : public ::testing::Test {
 protected:
  seconds elapsed() const { return std::chrono::duration_cast<seconds>(clock_.now() - Clock::TimePoint()); }

  // Has to stay above clock_, which is constructed from it and must be destroyed first.
  asio::io_context context_;
  TestClock clock_{context_};
};

// Retries with a doubling delay (2 s first), noting the virtual time of each attempt.
asio::awaitable<void> back_off(Clock& clock, int attempts, std::vector<seconds>& at) {
  Clock::Duration delay = seconds(2);
  for (int i = 0; i < attempts; ++i) {
    co_await clock.sleep_for(delay);
    at.push_back(std::chrono::duration_cast<seconds>(clock.now() - Clock::TimePoint()));
    delay *= 2;
  }
}

TEST_F(TestClockTest, StepsABackOffSequenceFromDeadlineToDeadline) {
  std::vector<seconds> attempts;
  spawn(context_.get_executor(), back_off(clock_, 5, attempts), "reconnect");
  // Lets the coroutine reach its first sleep; before that there would be no deadline to step to.
  clock_.settle();

  std::vector<seconds> deadlines;
  // Ends by itself: after the fifth attempt the coroutine returns and no deadline is left.
  while (std::optional<Clock::TimePoint> next = clock_.next_deadline()) {
    EXPECT_EQ(clock_.pending_sleepers(), 1u);
    clock_.advance_to(*next);
    deadlines.push_back(elapsed());
  }
  // Running sums of the delays 2, 4, 8, 16 and 32.
  const std::vector<seconds> expected = {seconds(2), seconds(6), seconds(14), seconds(30), seconds(62)};
  EXPECT_EQ(deadlines, expected);
  EXPECT_EQ(attempts, expected);
}

TEST_F(TestClockTest, AdvanceWakesEverySleeperOnTheWayInDeadlineOrder) {
  std::vector<seconds> attempts;
  std::vector<int> woken;
  // Captures nothing and takes everything as parameters, because a coroutine's frame keeps its
  // parameters but not the captures of the lambda object.
  auto sleeper = [](TestClock& clock, int s, std::vector<int>& woken) -> asio::awaitable<void> {
    co_await clock.sleep_for(seconds(s));
    woken.push_back(s);
  };
  for (int s : {5, 1, 3, 1, 20}) spawn(context_.get_executor(), sleeper(clock_, s, woken), "sleeper");
  spawn(context_.get_executor(), back_off(clock_, 5, attempts), "reconnect");

  clock_.advance(seconds(10));  // the back-off goes to sleep again twice within the 10 s
  EXPECT_EQ(woken, (std::vector<int>{1, 1, 3, 5}));
  EXPECT_EQ(attempts, (std::vector<seconds>{seconds(2), seconds(6)}));
  EXPECT_EQ(elapsed(), seconds(10));
  // The back-off woke at 6 s and sleeps 8 s more, until 14. The sleeper for 20 s is the other one
  // pending.
  EXPECT_EQ(clock_.next_deadline(), Clock::TimePoint() + seconds(14));
  EXPECT_EQ(clock_.pending_sleepers(), 2u);
}

TEST_F(TestClockTest, SleepWithAReachedDeadlineDoesNotWait) {
  bool done = false;
  spawn(
      context_.get_executor(),
      [](TestClock& clock, bool& done) -> asio::awaitable<void> {
        co_await clock.sleep_for(seconds(0));
        co_await clock.sleep_until(clock.now() - seconds(1));
        done = true;
      }(clock_, done),
      "instant");
  clock_.settle();
  EXPECT_TRUE(done);
}

// Waits for a message with a time limit, several times, noting what came.
asio::awaitable<void> poll_messages(Clock& clock, Channel<int>::Receiver& rx,
                                    std::vector<std::optional<int>>& got) {
  for (int i = 0; i < 3; ++i) {
    // The outer optional is empty when time ran out, the inner one when the channel ended. The
    // next line merges the two, which loses nothing here because the sender outlives the polling.
    std::optional<std::optional<int>> message = co_await clock.timeout(seconds(5), rx.recv());
    got.push_back(message ? *message : std::nullopt);
  }
}

TEST_F(TestClockTest, TimeoutGivesNulloptAndCancelsTheOperationWithoutLosingData) {
  auto [tx, rx] = Channel<int>::bounded(4);
  std::vector<std::optional<int>> got;
  spawn(context_.get_executor(), poll_messages(clock_, rx, got), "poller");

  clock_.advance(seconds(5));  // first wait runs out
  EXPECT_EQ(got, std::vector<std::optional<int>>{std::nullopt});
  // The second wait began at 5 s and would run out at 10, so a message at 6 s is in time. The
  // third wait then runs from 6 to 11 s, exactly where the last advance ends.
  clock_.advance(seconds(1));
  tx.try_send(7);  // second wait gets it in time
  clock_.settle();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{std::nullopt, 7}));
  clock_.advance(seconds(5));
  EXPECT_EQ(got.size(), 3u);
  // Also shows that the timer of the wait that got its message was cancelled and left no sleeper
  // behind.
  EXPECT_EQ(clock_.pending_sleepers(), 0u);

  tx.try_send(8);  // the cancelled receive took nothing
  EXPECT_EQ(rx.try_recv(), 8);
}

TEST(SystemClock, TimeoutRunsOutOnARealTimer) {
  asio::io_context context;
  auto [tx, rx] = Channel<int>::bounded(1);
  std::optional<std::optional<int>> got;
  // Needed because `got` starts out as nullopt, the very value a timeout gives; only this flag
  // shows that the wait has ended.
  bool done = false;
  spawn(
      context.get_executor(),
      [](Channel<int>::Receiver& rx, std::optional<std::optional<int>>& got,
         bool& done) -> asio::awaitable<void> {
        got = co_await system_clock().timeout(std::chrono::milliseconds(5), rx.recv());
        done = true;
      }(rx, got, done),
      "timeout");
  context.run();
  EXPECT_TRUE(done);
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace halvane::async
