/*
 * Checks back-pressure, draining and closing of the single-consumer channel. Producers and
 * consumers are coroutines that move only while run_until_idle runs, so each case steps them to a
 * standstill and then inspects the vectors they fill. Direct try_send and try_recv calls in
 * between act on the same queue without waiting.
 */
#include "base/async/channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"

namespace halvane::async {
namespace {

// An entry appears only once its send has finished, so the size of `accepted` counts completed
// sends and a parked one is not in it.
asio::awaitable<void> produce(Channel<int>::Sender tx, int count, std::vector<bool>& accepted) {
  for (int i = 1; i <= count; ++i) accepted.push_back(co_await tx.send(i));
}

asio::awaitable<void> consume(Channel<int>::Receiver rx, std::vector<int>& got, bool& ended) {
  while (std::optional<int> value = co_await rx.recv()) got.push_back(*value);
  ended = true;
}

TEST(Channel, FullChannelHoldsTheSenderBackUntilTheReceiverMakesRoom) {
  asio::io_context context;
  auto [tx, rx] = Channel<int>::bounded(2);
  std::vector<bool> accepted;
  spawn(context.get_executor(), produce(tx, 5, accepted), "producer");
  run_until_idle(context);
  EXPECT_EQ(accepted.size(), 2u);
  // try_send drops 99 instead of waiting for room, which is why it is missing from the values read
  // below.
  EXPECT_EQ(tx.try_send(99), TrySend::full);

  // Taking 1 frees a slot and wakes the parked sender. On the next run it queues 3, then parks
  // again with 4 because the queue holds 2 and 3.
  EXPECT_EQ(rx.try_recv(), 1);
  run_until_idle(context);
  EXPECT_EQ(accepted.size(), 3u);

  std::vector<int> got;
  while (auto value = rx.try_recv()) got.push_back(*value);
  // The first drain ends after 3, and the sender it woke continues here: 4 and 5 both fit into the
  // emptied queue.
  run_until_idle(context);
  while (auto value = rx.try_recv()) got.push_back(*value);
  EXPECT_EQ(got, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(accepted, std::vector<bool>(5, true));
}

TEST(Channel, ReceiverDrainsTheQueueAfterTheLastSenderIsGone) {
  asio::io_context context;
  auto [tx, rx] = Channel<int>::bounded(4);
  std::vector<int> got;
  bool ended = false;
  {
    // Moved into this block so that both senders are gone at its end; tx itself lives until the
    // end of the test.
    auto sender = std::move(tx);
    auto copy = sender;
    EXPECT_EQ(sender.try_send(1), TrySend::sent);
    EXPECT_EQ(copy.try_send(2), TrySend::sent);
  }
  spawn(context.get_executor(), consume(std::move(rx), got, ended), "consumer");
  run_until_idle(context);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ended);
}

TEST(Channel, CloseRefusesSendsWakesBlockedSendersAndKeepsQueuedValues) {
  asio::io_context context;
  auto [tx, rx] = Channel<int>::bounded(1);
  std::vector<bool> accepted;
  spawn(context.get_executor(), produce(tx, 2, accepted), "producer");
  run_until_idle(context);
  EXPECT_EQ(accepted, std::vector<bool>{true});  // the second send waits

  // Wakes the send of 2, which offers its value again, finds the channel closed and returns false.
  // The value 1 was queued earlier and stays readable.
  rx.close();
  run_until_idle(context);
  EXPECT_EQ(accepted, (std::vector<bool>{true, false}));
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(3), TrySend::closed);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Channel, DroppedReceiverFailsWaitingAndLaterSends) {
  asio::io_context context;
  auto [tx, rx] = Channel<int>::bounded(1);
  std::vector<bool> accepted;
  spawn(context.get_executor(), produce(tx, 3, accepted), "producer");
  run_until_idle(context);
  { auto gone = std::move(rx); }
  // Destroying the receiver closed the channel and woke the second send. The third finds it closed
  // on its first offer and never parks.
  run_until_idle(context);
  EXPECT_EQ(accepted, (std::vector<bool>{true, false, false}));
}

TEST(Channel, UnboundedNeverFillsAndTellsEmptyFromClosed) {
  auto [tx, rx] = Channel<int>::unbounded();
  EXPECT_EQ(rx.try_recv(), std::unexpected(std::variant<Empty, Closed>(Empty{})));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tx.try_send(i), TrySend::sent);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.try_recv(), i);
  { auto gone = std::move(tx); }
  // The queue is empty in both checks; what turns Empty into Closed is that the sender count has
  // dropped to zero.
  EXPECT_EQ(rx.try_recv(), std::unexpected(std::variant<Empty, Closed>(Closed{})));
}

}  // namespace
}  // namespace halvane::async
