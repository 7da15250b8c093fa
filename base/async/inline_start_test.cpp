// A call's task starts on the calling thread and waits on the runtime.

#include "base/async/inline_start.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/channel.hpp"
#include "base/async/task.hpp"

namespace halvane::async {
namespace {

using Steps = std::vector<std::string>;

// Leaves one step before the wait and one after it, so the order of `steps` shows where each half
// ran. A channel that closes without a value would be recorded as 0.
asio::awaitable<void> record_then_wait(Channel<int>::Receiver wake, Steps& steps) {
  steps.push_back("started");
  const auto value = co_await wake.recv();
  steps.push_back("woken with " + std::to_string(value.value_or(0)));
}

TEST(InlineStart, ATaskStartedInTheScopeRunsAtOnceUntilItWaitsThenResumesOnTheRuntime) {
  asio::io_context runtime;
  const InlineStartExecutor executor(runtime.get_executor());
  auto [sender, receiver] = Channel<int>::bounded(1);
  Steps steps;
  {
    InlineStart here;
    // Runs the task on this thread up to its wait on the empty channel, so "started" is recorded
    // before the post below.
    async::spawn(executor, record_then_wait(std::move(receiver), steps), "inline");
    asio::post(executor, [&steps] { steps.push_back("posted"); });
  }
  EXPECT_EQ(steps, (Steps{"started", "posted"})) << "work posted in the scope runs as the scope closes";

  // No scope is open any more, so the resumption is queued on the runtime and nothing changes
  // until run() is called.
  sender.try_send(7);
  EXPECT_EQ(steps, (Steps{"started", "posted"})) << "the wake-up goes to the runtime";
  runtime.run();
  EXPECT_EQ(steps, (Steps{"started", "posted", "woken with 7"}));
}

TEST(InlineStart, AScopeThatSendsPostedWorkToTheRuntimeRunsNothingButTheStartOnItsThread) {
  asio::io_context runtime;
  const InlineStartExecutor executor(runtime.get_executor());
  auto [sender, receiver] = Channel<int>::bounded(1);
  Steps steps;
  {
    InlineStart here(InlineStart::Posted::ToRuntime);
    async::spawn(executor, record_then_wait(std::move(receiver), steps), "inline");
    // Woken while the scope is still open: what follows the wait is the runtime's all the same.
    sender.try_send(3);
    // In this mode the post goes straight to the runtime, behind the wake-up that try_send has
    // already queued there. That gives the order checked after run().
    asio::post(executor, [&steps] { steps.push_back("posted"); });
  }
  // Nothing was kept, so closing the scope ran no work on this thread.
  EXPECT_EQ(steps, (Steps{"started"}));
  runtime.run();
  EXPECT_EQ(steps, (Steps{"started", "woken with 3", "posted"}));
}

TEST(InlineStart, OutsideTheScopeATaskWaitsForTheRuntime) {
  asio::io_context runtime;
  const InlineStartExecutor executor(runtime.get_executor());
  auto [sender, receiver] = Channel<int>::bounded(1);
  Steps steps;
  async::spawn(executor, record_then_wait(std::move(receiver), steps), "queued");
  // The task has not started yet, so the value waits in the queue and recv finds it without
  // parking once the runtime runs.
  sender.try_send(1);
  EXPECT_TRUE(steps.empty());
  runtime.run();
  EXPECT_EQ(steps, (Steps{"started", "woken with 1"}));
}

}  // namespace
}  // namespace halvane::async
