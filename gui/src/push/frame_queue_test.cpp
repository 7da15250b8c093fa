#include "push/frame_queue.hpp"

#include <gtest/gtest.h>

namespace halvane::gui::push {
namespace {

// A service that sends without end: the reader takes no more than the queue holds, plus the one
// frame it waits to queue, until the handler takes some.
TEST(FrameQueue, AFullQueueHoldsTheConnectionBack) {
  asio::io_context io;
  auto [sender, frames] = FrameQueue::bounded(kFrameQueueCapacity);
  std::size_t reads = 0;
  auto read = [&reads]() -> asio::awaitable<Result<McsFrame>> {
    if (++reads > 1000) co_return fail("the test's service has no more");
    co_return McsFrame{8, "payload"};
  };
  asio::co_spawn(io, pump_frames(read, std::move(sender)), asio::detached);
  io.poll();
  EXPECT_EQ(reads, kFrameQueueCapacity + 1);

  ASSERT_TRUE(frames.try_recv());
  ASSERT_TRUE(frames.try_recv());
  io.poll();
  EXPECT_EQ(reads, kFrameQueueCapacity + 3);

  frames.close();
  io.poll();
  EXPECT_TRUE(io.stopped()) << "the reader ends once the session is gone";
}

}  // namespace
}  // namespace halvane::gui::push
