/*
 * Checks which receivers see a value, how lag is counted, what a copied receiver still gets to
 * read and when closure shows. Most cases poll with try_recv on the calling thread, so nothing
 * runs between two lines. The last one parks coroutines in recv and has to run the io_context
 * after each step before it looks at what they recorded.
 */
#include "base/async/broadcast.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"

namespace halvane::async {
namespace {

using Received = std::expected<int, RecvError>;

// Takes the receiver by value, so the coroutine keeps it alive and unsubscribes when it ends;
// `out` has to outlive the coroutine. A lag is recorded and reading goes on, since only Closed
// ends the loop.
asio::awaitable<void> receive_into(Broadcast<int>::Receiver receiver, std::vector<Received>& out) {
  for (;;) {
    Received got = co_await receiver.recv();
    out.push_back(got);
    if (!got && std::holds_alternative<Closed>(got.error())) co_return;
  }
}

TEST(Broadcast, SendReachesOnlyReceiversSubscribedBefore) {
  Broadcast<int> tx(4);
  EXPECT_EQ(tx.send(1), 0u);  // no receiver: dropped
  auto early = tx.subscribe();
  EXPECT_EQ(tx.send(2), 1u);
  auto late = tx.subscribe();
  EXPECT_EQ(tx.send(3), 2u);

  EXPECT_EQ(early.try_recv(), 2);
  EXPECT_EQ(early.try_recv(), 3);
  EXPECT_EQ(late.try_recv(), 3);
  EXPECT_EQ(late.try_recv(), std::unexpected(TryRecvError(Empty{})));
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItLostAndResumesAtOldestKept) {
  Broadcast<int> tx(2);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 1; i <= 5; ++i) {
    tx.send(i);
    EXPECT_EQ(fast.try_recv(), i);
  }
  // The slow receiver still counts as a reader of each value, so values stay until capacity pushes
  // them out. The sends of 3, 4 and 5 push out 1, 2 and 3, which moves head to 3 while this
  // receiver is still at 0.
  EXPECT_EQ(slow.try_recv(), std::unexpected(TryRecvError(Lagged{3})));
  EXPECT_EQ(slow.try_recv(), 4);
  EXPECT_EQ(slow.try_recv(), 5);
  EXPECT_EQ(slow.try_recv(), std::unexpected(TryRecvError(Empty{})));
}

TEST(Broadcast, CopiedReceiverContinuesFromTheSamePosition) {
  Broadcast<std::string> tx(8);
  auto rx = tx.subscribe();
  tx.send("a");
  tx.send("b");
  EXPECT_EQ(rx.try_recv(), "a");
  // The copy starts at sequence 1 and raises the unread count of "b" to 2. Without that, the read
  // through rx would drop "b" and the copy would report a lag of 1.
  auto copy = rx;
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_EQ(rx.try_recv(), "b");
  EXPECT_EQ(copy.try_recv(), "b");
}

TEST(Broadcast, ClosesWhenTheLastSenderGoesAfterTheRestIsRead) {
  std::optional<Broadcast<int>> tx(std::in_place, 4);
  auto rx = tx->subscribe();
  // The copy counts as a second sender, so resetting tx alone leaves the channel open.
  std::optional<Broadcast<int>> copy = tx;
  tx->send(7);
  tx.reset();
  EXPECT_EQ(rx.try_recv(), 7);
  EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError(Empty{})));  // a copy still sends
  copy.reset();
  EXPECT_EQ(rx.try_recv(), std::unexpected(TryRecvError(Closed{})));
}

TEST(Broadcast, WaitingReceiverIsWokenBySendAndByClosure) {
  asio::io_context context;
  std::optional<Broadcast<int>> tx(std::in_place, 1);
  std::vector<Received> first, second;
  spawn(context.get_executor(), receive_into(tx->subscribe(), first), "first");
  spawn(context.get_executor(), receive_into(tx->subscribe(), second), "second");
  run_until_idle(context);
  EXPECT_TRUE(first.empty());

  tx->send(1);
  run_until_idle(context);
  // Neither receiver runs between these two sends. The second push exceeds capacity 1 and moves
  // head from 1 to 2, so both receivers, still at 1, report a lag of one before they read 3.
  tx->send(2);
  tx->send(3);  // capacity 1: 2 is lost before anyone reads it
  tx.reset();
  run_until_idle(context);

  const std::vector<Received> expected = {1, std::unexpected(RecvError(Lagged{1})), 3,
                                          std::unexpected(RecvError(Closed{}))};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

}  // namespace
}  // namespace halvane::async
