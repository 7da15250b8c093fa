/*
 * Exercises the Runtime with real threads: results and exceptions through block_on, calls handed
 * to the blocking pool by run_blocking, shutdown with work still pending, and the mutex and
 * broadcast under contention. Test bodies run outside the runtime and enter it through block_on,
 * spawn or a post to the pool. Where a test depends on work having started, it waits for a signal
 * from that work, not for a length of time.
 */
#include "base/async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/channel.hpp"
#include "base/async/mutex.hpp"
#include "base/async/task.hpp"

namespace halvane::async {
namespace {

TEST(Runtime, BlockOnReturnsTheResultOrRethrows) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2});
  EXPECT_EQ(runtime.worker_count(), 2u);
  EXPECT_EQ(runtime.block_on([]() -> asio::awaitable<int> { co_return 42; }()), 42);
  EXPECT_THROW(runtime.block_on([]() -> asio::awaitable<void> {
    throw std::logic_error("bad");
    // Not reached, but it makes the lambda a coroutine: the exception is then thrown inside the
    // awaitable and reaches the caller through block_on's promise, not from the call that creates
    // the argument.
    co_return;
  }()),
               std::logic_error);
}

TEST(RunBlocking, ReturnsTheValueAndResumesOnTheCallersExecutor) {
  Runtime runtime;
  struct Threads {
    std::thread::id pool, after;
    bool on_strand = false;
  };
  auto [value, threads] =
      runtime.block_on([](asio::thread_pool& pool) -> asio::awaitable<std::pair<int, Threads>> {
        Threads threads;
        auto executor = co_await asio::this_coro::executor;
        // Capturing a local by reference works here because the frame stays suspended until the
        // callable has ended.
        Result<int> value = co_await run_blocking(pool, [&threads] {
          threads.pool = std::this_thread::get_id();
          return 7;
        });
        threads.after = std::this_thread::get_id();
        // block_on goes through spawn, which wraps the io_context's executor in a new strand; that
        // is why the target has exactly this type.
        threads.on_strand =
            executor.target<asio::strand<asio::io_context::executor_type>>()->running_in_this_thread();
        co_return std::pair(value.value(), threads);
      }(runtime.blocking_pool()));
  EXPECT_EQ(value, 7);
  EXPECT_NE(threads.pool, threads.after);
  EXPECT_TRUE(threads.on_strand);
}

TEST(RunBlocking, ThrowingCallableBecomesAnError) {
  Runtime runtime;
  Status status = runtime.block_on([](asio::thread_pool& pool) -> asio::awaitable<Status> {
    co_return co_await run_blocking(pool, [] { throw std::runtime_error("disk on fire"); });
  }(runtime.blocking_pool()));
  ASSERT_FALSE(status);
  // description() gives the outer message alone, while to_string() appends the exception's text as
  // the cause.
  EXPECT_EQ(status.error().description(), "blocking task ended abnormally");
  EXPECT_EQ(status.error().to_string(), "blocking task ended abnormally: disk on fire");

  // A callable that already returns a Result keeps that type, so its own error arrives without the
  // "ended abnormally" wrapping.
  Result<int> passed_through = runtime.block_on([](asio::thread_pool& pool) -> asio::awaitable<Result<int>> {
    co_return co_await run_blocking(pool, []() -> Result<int> { return fail("no such file"); });
  }(runtime.blocking_pool()));
  EXPECT_EQ(passed_through.error().to_string(), "no such file");
}

// Whatever the callable holds (a handle, a lock guard) is released before the
// caller resumes, however late the pool thread gets to destroying it.
TEST(RunBlocking, TheCallableIsGoneBeforeTheCallerResumes) {
  struct SlowRelease {
    ~SlowRelease() {
      if (!released) return;  // moved-from
      // The delay makes a premature resume visible: a caller that did not wait for this destructor
      // would still read false.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      released->store(true);
    }
    SlowRelease(std::shared_ptr<std::atomic<bool>> flag) : released(std::move(flag)) {}
    // A move leaves the source without a flag, so of the instances made on the way to the pool
    // thread only the last holder sleeps and sets it.
    SlowRelease(SlowRelease&& other) noexcept : released(std::move(other.released)) {}
    std::shared_ptr<std::atomic<bool>> released;
  };
  Runtime runtime;
  auto released = std::make_shared<std::atomic<bool>>(false);
  const bool seen = runtime.block_on(
      [](asio::thread_pool& pool, std::shared_ptr<std::atomic<bool>> released) -> asio::awaitable<bool> {
        auto running = run_blocking(pool, [held = SlowRelease(released)] { return 1; });
        Result<int> value = co_await std::move(running);
        co_return value.has_value() && released->load();
      }(runtime.blocking_pool(), released));
  EXPECT_TRUE(seen);
}

// Sets a flag when destroyed.
struct FrameProbe {
  ~FrameProbe() { destroyed->store(true); }
  std::shared_ptr<std::atomic<bool>> destroyed;
};

// Reports through started once the probe is in the frame, then waits on rx. The test keeps that
// channel's sender and sends nothing, so the task is still unfinished when shutdown destroys its
// frame.
asio::awaitable<void> wait_forever(Channel<int>::Sender started, Channel<int>::Receiver rx,
                                   std::shared_ptr<std::atomic<bool>> destroyed) {
  FrameProbe probe{std::move(destroyed)};
  co_await started.send(1);
  co_await rx.recv();
}

TEST(Runtime, ShutdownDestroysTheTasksLeftAndIsIdempotent) {
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = Channel<int>::bounded(1);
  auto [started_tx, started_rx] = Channel<int>::bounded(1);
  Runtime runtime;
  TaskHandle task = spawn(runtime.executor(), wait_forever(started_tx, std::move(rx), destroyed), "forever");
  // Without this wait, shutdown could come before the body had run and created its probe.
  runtime.block_on(started_rx.recv());
  EXPECT_FALSE(task.is_finished());

  runtime.shutdown();
  EXPECT_TRUE(*destroyed);
  EXPECT_TRUE(task.is_finished());
  // The receiver was a parameter of the destroyed coroutine, so the channel has lost its reading
  // side.
  EXPECT_TRUE(tx.is_closed());
  runtime.shutdown();
}

// A blocking call that lasts until the program's end: shutdown asks it to stop before waiting
// for it, so the wait ends.
TEST(Runtime, ShutdownStopsTheBlockingCallsThatWatchItsToken) {
  Runtime runtime;
  std::promise<void> waiting;
  asio::post(runtime.blocking_pool(), [&waiting, stop = runtime.stop_token()] {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    waiting.set_value();
    // The predicate is always false, so a notification or spurious wake-up cannot end the wait;
    // the stop request does.
    never.wait(lock, stop, [] { return false; });
  });
  // Makes sure the call is running on a pool thread first; one still queued could be dropped by
  // the pool's stop and would prove nothing.
  waiting.get_future().wait();
  EXPECT_FALSE(runtime.stop_token().stop_requested());
  runtime.shutdown();
  EXPECT_TRUE(runtime.stop_token().stop_requested());
}

// Many tasks on many threads: a counter behind the async mutex and a broadcast
// that every task reads completely.
asio::awaitable<void> contend(AsyncMutexed<int>& counter, Broadcast<int>::Receiver rx, int rounds,
                              std::atomic<int>& total_received) {
  for (int i = 0; i < rounds; ++i) {
    auto locked = co_await counter.lock();
    // Read and write are split by a suspension, so two tasks holding the lock at once would
    // overwrite each other's increment and leave the final count short.
    int seen = *locked;
    co_await asio::post(asio::use_awaitable);  // let the other threads try while the lock is held
    *locked = seen + 1;
  }
  // Reading starts only after all rounds, so the messages pile up in the broadcast meanwhile. The
  // loop ends at the first recv() without a value, expected once the sender is gone.
  for (;;) {
    auto got = co_await rx.recv();
    if (!got) break;
    total_received += *got;
  }
}

TEST(Runtime, PrimitivesHoldUpUnderParallelTasks) {
  constexpr int kTasks = 16, kRounds = 200, kMessages = 100;
  Runtime runtime(RuntimeOptions{.worker_threads = 4});
  AsyncMutexed<int> counter(0);
  std::atomic<int> received = 0;
  std::vector<TaskHandle> tasks;
  {
    // Sized for all 100 messages, so that slow readers lose none. The scope destroys the sender
    // after the last send, which lets the reading loops end.
    Broadcast<int> tx(kMessages);
    for (int i = 0; i < kTasks; ++i) {
      tasks.push_back(
          spawn(runtime.executor(), contend(counter, tx.subscribe(), kRounds, received), "contender"));
    }
    // Sent after every task has subscribed, so each receiver is due all the messages.
    for (int i = 0; i < kMessages; ++i) tx.send(1);
  }
  runtime.block_on([](std::vector<TaskHandle>& tasks) -> asio::awaitable<void> {
    for (TaskHandle& task : tasks) co_await task.join();
  }(tasks));
  // 16 tasks * 200 rounds = 3200 increments, and 16 tasks * 100 messages of value 1 = 1600
  // received.
  EXPECT_EQ(**counter.try_lock(), kTasks * kRounds);
  EXPECT_EQ(received.load(), kTasks * kMessages);
}

}  // namespace
}  // namespace halvane::async
