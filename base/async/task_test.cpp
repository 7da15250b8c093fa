/*
 * Checks the ways a spawned task can end: by returning, by an escaped exception, by abort and by
 * the destruction of its io_context. Each test polls a local io_context on its own thread, so a
 * spawned task makes no progress until run_until_idle or TestClock::advance is called. The small
 * coroutines here serve as the tasks and report through references to the test's locals or through
 * a shared flag that outlives their frame.
 */
#include "base/async/task.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/channel.hpp"
#include "base/async/clock.hpp"
#include "base/async/mutex.hpp"
#include "base/async/test_clock.hpp"
#include "base/async/watch.hpp"

namespace halvane::async {
namespace {

// Sets a flag when destroyed: tells that a task's frame is gone.
struct FrameProbe {
  explicit FrameProbe(std::shared_ptr<bool> destroyed) : destroyed(std::move(destroyed)) {}
  ~FrameProbe() { *destroyed = true; }
  std::shared_ptr<bool> destroyed;
};

// Installs itself as the reporter for its lifetime. The lambda keeps `this`, so a recorder must
// stay at one address, and nested recorders must go in reverse order for the right reporter to
// come back.
class PanicRecorder {
 public:
  PanicRecorder() {
    previous_ = set_panic_reporter([this](std::string_view task, std::string_view message) {
      reports.push_back(std::string(task) + ": " + std::string(message));
    });
  }
  ~PanicRecorder() { set_panic_reporter(std::move(previous_)); }

  std::vector<std::string> reports;

 private:
  PanicReporter previous_;
};

// `wait` is called inside the running task, so its awaitable is built there and not at spawn. The
// probe's flag is set whether the wait throws or the suspended frame is destroyed, while `passed`
// needs a normal return.
asio::awaitable<void> wait_then_mark(std::function<asio::awaitable<void>()> wait,
                                     std::shared_ptr<bool> destroyed, bool& passed) {
  FrameProbe probe(std::move(destroyed));
  co_await wait();
  passed = true;
}

struct BlockingWait {
  const char* name;
  // Makes an awaitable that does not end by itself; the objects it waits on live in `keep`.
  std::function<asio::awaitable<void>(asio::io_context&, std::vector<std::shared_ptr<void>>& keep)> make;
};

// Drops the result so that the wait fits the void signature of `make`. The awaitable is taken by
// value and so lives in this frame until the wait ends.
asio::awaitable<void> discard(asio::awaitable<std::optional<int>> wait) { co_await std::move(wait); }

TEST(TaskHandle, AbortEndsATaskBlockedInAnyKindOfWait) {
  const std::vector<BlockingWait> waits = {
      {"system sleep",
       [](asio::io_context&, auto&) { return system_clock().sleep_for(std::chrono::hours(1)); }},
      {"test clock sleep",
       [](asio::io_context& context, auto& keep) {
         // This clock is not advanced, so the sleep stays parked. `keep` has to own it, because
         // the sleep uses the clock after this lambda has returned.
         auto clock = std::make_shared<TestClock>(context);
         keep.push_back(clock);
         return clock->sleep_for(std::chrono::seconds(1));
       }},
      {"channel recv",
       [](asio::io_context&, auto& keep) {
         auto channel = std::make_shared<std::pair<Channel<int>::Sender, Channel<int>::Receiver>>(
             Channel<int>::bounded(1));
         keep.push_back(channel);
         return discard(channel->second.recv());
       }},
      {"channel send",
       [](asio::io_context&, auto& keep) -> asio::awaitable<void> {
         auto channel = std::make_shared<std::pair<Channel<int>::Sender, Channel<int>::Receiver>>(
             Channel<int>::bounded(1));
         keep.push_back(channel);
         // Fills the single slot, so that the send(1) below has to wait for room.
         channel->first.try_send(0);
         return [](Channel<int>::Sender tx) -> asio::awaitable<void> { co_await tx.send(1); }(channel->first);
       }},
      {"mutex lock",
       [](asio::io_context&, auto& keep) {
         auto mutex = std::make_shared<AsyncMutex>();
         keep.push_back(std::make_shared<AsyncMutex::Guard>(*mutex->try_lock()));
         keep.push_back(mutex);
         // The mutex is a parameter, not a capture: parameters are copied into the coroutine
         // frame, while captures would go with the temporary lambda.
         return [](std::shared_ptr<AsyncMutex> mutex) -> asio::awaitable<void> {
           co_await mutex->lock();
         }(mutex);
       }},
      {"broadcast recv",
       [](asio::io_context&, auto& keep) {
         auto tx = std::make_shared<Broadcast<int>>(1);
         keep.push_back(tx);
         return [](Broadcast<int>::Receiver rx) -> asio::awaitable<void> {
           co_await rx.recv();
         }(tx->subscribe());
       }},
      {"watch changed",
       [](asio::io_context&, auto& keep) {
         // While `keep` holds this sender, the sender count stays above zero; without it changed()
         // would return Closed instead of waiting.
         auto tx = std::make_shared<Watch<int>>(0);
         keep.push_back(tx);
         return
             [](Watch<int>::Receiver rx) -> asio::awaitable<void> { co_await rx.changed(); }(tx->subscribe());
       }},
      {"join",
       [](asio::io_context& context, auto& keep) {
         auto clock = std::make_shared<TestClock>(context);
         keep.push_back(clock);
         auto other = std::make_shared<TaskHandle>(
             spawn(context.get_executor(), clock->sleep_for(std::chrono::hours(1)), "other"));
         keep.push_back(other);
         return other->join();
       }},
  };
  for (const BlockingWait& wait : waits) {
    SCOPED_TRACE(wait.name);
    // Declared before the context, so it is destroyed after it and can still take reports made
    // during the context's teardown.
    PanicRecorder panics;
    asio::io_context context;
    std::vector<std::shared_ptr<void>> keep;
    auto destroyed = std::make_shared<bool>(false);
    bool passed = false;
    TaskHandle task =
        spawn(context.get_executor(),
              wait_then_mark([&] { return wait.make(context, keep); }, destroyed, passed), wait.name);
    // Parks the task first; otherwise abort would meet a task that has not started. Polling does
    // not wait for the real one-hour timer.
    run_until_idle(context);
    EXPECT_FALSE(task.is_finished());

    task.abort();
    run_until_idle(context);
    EXPECT_TRUE(task.is_finished());
    EXPECT_TRUE(*destroyed);
    EXPECT_FALSE(passed);
    EXPECT_TRUE(panics.reports.empty());
  }
}

asio::awaitable<void> count_ticks(TestClock& clock, int& ticks) {
  for (;;) {
    co_await clock.sleep_for(std::chrono::seconds(1));
    ++ticks;
  }
}

asio::awaitable<void> fail_after(TestClock& clock, std::chrono::seconds delay) {
  co_await clock.sleep_for(delay);
  throw std::runtime_error("configuration vanished");
}

TEST(Spawn, EscapedExceptionIsReportedWithTheTaskNameAndEndsOnlyThatTask) {
  PanicRecorder panics;
  asio::io_context context;
  TestClock clock(context);
  int ticks = 0;
  TaskHandle ticker = spawn(context.get_executor(), count_ticks(clock, ticks), "ticker");
  TaskHandle failing = spawn(context.get_executor(), fail_after(clock, std::chrono::seconds(2)), "loader");

  // advance first lets both tasks reach their sleep at 0 s. The ticker then wakes at 1, 2, 3, 4
  // and 5 s, giving 5 ticks, and the loader throws at 2 s.
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(panics.reports, std::vector<std::string>{"loader: configuration vanished"});
  EXPECT_TRUE(failing.is_finished());
  EXPECT_FALSE(ticker.is_finished());
  EXPECT_EQ(ticks, 5);
  ticker.abort();
  run_until_idle(context);
}

asio::awaitable<void> wait_for(TaskHandle task, std::vector<std::string>& log) {
  co_await task.join();
  log.push_back("joined " + task.name());
}

TEST(Spawn, DroppedHandleDetachesAndJoinWaitsForTheNaturalEnd) {
  asio::io_context context;
  TestClock clock(context);
  int ticks = 0;
  std::vector<std::string> log;
  TaskHandle worker = spawn(context.get_executor(), clock.sleep_for(std::chrono::seconds(3)), "worker");
  spawn(context.get_executor(), wait_for(worker, log), "waiter");
  spawn(context.get_executor(), count_ticks(clock, ticks), "detached");  // handle dropped at once

  // The worker is due at 3 s, so at 2 s the log is still empty. The last second wakes it, and
  // advance keeps polling until the waiter's join has returned too.
  clock.advance(std::chrono::seconds(2));
  EXPECT_TRUE(log.empty());
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(log, std::vector<std::string>{"joined worker"});
  EXPECT_EQ(ticks, 3);
}

TEST(Spawn, TaskAbortedBeforeItStartsNeverRuns) {
  asio::io_context context;
  bool ran = false;
  TaskHandle task = spawn(
      context.get_executor(),
      [](bool& ran) -> asio::awaitable<void> {
        ran = true;
        co_return;
      }(ran),
      "never");
  task.abort();
  run_until_idle(context);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(task.is_finished());
}

asio::awaitable<void> park_on(Watch<int>::Receiver rx, std::shared_ptr<bool> destroyed) {
  FrameProbe probe(std::move(destroyed));
  co_await rx.changed();
}

TEST(Spawn, TasksLeftWhenTheContextGoesAreDestroyedAndFinished) {
  auto destroyed = std::make_shared<bool>(false);
  // Outlives the context, and its wait list still holds the parked waiter. The frame therefore
  // goes because WaiterRegistry drops it at shutdown, not because the channel closed.
  Watch<int> tx(0);
  TaskHandle task;
  {
    asio::io_context context;
    task = spawn(context.get_executor(), park_on(tx.subscribe(), destroyed), "parked");
    run_until_idle(context);
    EXPECT_FALSE(*destroyed);
  }
  EXPECT_TRUE(*destroyed);
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(tx.receiver_count(), 0u);
}

}  // namespace
}  // namespace halvane::async
