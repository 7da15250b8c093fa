// The system methods, driven by the test clock.

#include "ipc/system_handlers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "testing/support/log_capture.hpp"

namespace halvane::daemon {
namespace {

using namespace std::chrono_literals;

// A second recv on the same stream must yield nothing, which shows that the stream ends after its
// single response.
TEST(SystemPid, AnswersTheProcessIdOnce) {
  asio::io_context context;
  std::vector<std::optional<proto::Response>> seen;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        ResponseStream stream = system_pid();
        seen.push_back(co_await stream.recv());
        seen.push_back(co_await stream.recv());
      },
      asio::detached);
  context.run();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(*seen[0], make_success_response("system-pid", "{\"pid\":" + std::to_string(::getpid()) + "}"));
  EXPECT_FALSE(seen[1]);
}

class SystemPongTest : public ::testing::Test {
 protected:
  // Opens the stream and reads it into `seen` as long as `reading` says so.
  void open() {
    // settle runs the reader until it waits on the clock, so the pong sent at once is already in
    // `seen` when open returns.
    async::spawn(context.get_executor(), read(), "reader");
    clock.settle();
  }
  asio::awaitable<void> read() {
    // The stream lives in this coroutine's frame, so leaving read destroys it, and that is how the
    // sender's side comes to see a departed client.
    std::optional<ResponseStream> stream(co_await system_pong(service));
    // `reading` is looked at between messages only: once it turns false, the recv already waiting
    // still takes one more pong before the loop ends.
    while (reading) {
      auto item = co_await stream->recv();
      if (!item) {
        ended_at = clock.now();
        co_return;
      }
      seen.push_back({clock.now() - start, item->payload});
    }
  }

  asio::io_context context;
  // The clock is built on `context` and `start` is read from the clock, so these three must stay
  // declared in this order.
  async::TestClock clock{context};
  const async::Clock::TimePoint start = clock.now();
  // Just the clock and the interval are filled in; the engine and manager pointers stay null
  // because the pong stream needs none of them.
  ServiceContext service{.clock = &clock, .pong_interval = 60s};
  bool reading = true;
  std::vector<std::pair<async::Clock::Duration, std::string>> seen;
  std::optional<async::Clock::TimePoint> ended_at;
  testing::LogCapture logs;
};

TEST_F(SystemPongTest, SendsSixtyPongsOneIntervalApartAndEndsOneIntervalAfterTheLast) {
  open();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(async::Clock::Duration(0s), std::string(R"({"count":1,"pong":true})")));
  EXPECT_TRUE(logs.contains(log::Level::Info, "System pong request received"));

  clock.advance(59s);
  EXPECT_EQ(seen.size(), 1u);
  clock.advance(1s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].second, R"({"count":2,"pong":true})");

  // The second pong came at 60 s, so 58 more intervals lead to 59 min, the time of the 60th pong.
  clock.advance(58 * 60s);
  ASSERT_EQ(seen.size(), 60u);
  EXPECT_EQ(seen[59],
            std::make_pair(async::Clock::Duration(59min), std::string(R"({"count":60,"pong":true})")));
  EXPECT_FALSE(ended_at);
  clock.advance(60s);
  EXPECT_EQ(ended_at, start + 60min);
}

TEST_F(SystemPongTest, StopsAtTheFirstSendAfterTheClientHasGone) {
  open();
  reading = false;
  clock.advance(60s);  // the reader takes the second pong and drops the stream
  EXPECT_FALSE(logs.contains(log::Level::Info, "Client disconnected, stopping pong"));
  // The send due now is the first to meet the dropped stream; no sleeper left afterwards means the
  // pong task has ended instead of waiting for another interval.
  clock.advance(60s);
  EXPECT_TRUE(logs.contains(log::Level::Info, "Client disconnected, stopping pong"));
  EXPECT_EQ(clock.pending_sleepers(), 0u);
}

}  // namespace
}  // namespace halvane::daemon
