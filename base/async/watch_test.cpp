/*
 * Exercises the version counting of Watch: a receiver compares the version it has seen with the
 * channel's, so several sends between two looks show up as one change. The first tests call the
 * handles directly; the last runs follow as a task and polls the context between sends.
 */
#include "base/async/watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"

namespace halvane::async {
namespace {

// Records each value the receiver is woken for, until the channel closes.
asio::awaitable<void> follow(Watch<std::string>::Receiver receiver, std::vector<std::string>& seen,
                             bool& closed) {
  for (;;) {
    std::expected<void, Closed> changed = co_await receiver.changed();
    if (!changed) break;
    // changed() has already marked a version seen, but a newer value may arrive before this read;
    // marking again keeps that value from being reported twice.
    seen.push_back(receiver.borrow_and_update());
  }
  closed = true;
}

TEST(Watch, ReceiverStartsWithCurrentValueSeenAndNoticesNewer) {
  Watch<int> tx(1);
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.borrow(), 1);
  EXPECT_FALSE(rx.has_changed());
  tx.send(2);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), 2);
  EXPECT_TRUE(rx.has_changed());  // borrow does not mark seen
  EXPECT_EQ(rx.borrow_and_update(), 2);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(tx.send_replace(3), 2);
}

TEST(Watch, CopyKeepsTheSeenVersion) {
  Watch<int> tx(0);
  auto rx = tx.subscribe();
  tx.send(1);
  // Copied with seen version 0 while the channel is at 1; `seen` below is copied after rx has
  // moved to 1.
  auto unseen = rx;
  rx.borrow_and_update();
  auto seen = rx;
  EXPECT_TRUE(unseen.has_changed());
  EXPECT_FALSE(seen.has_changed());
  EXPECT_EQ(tx.receiver_count(), 3u);
}

TEST(Watch, ChangedWakesOnNewValuesCoalescesAndEndsClosedWithTheSender) {
  asio::io_context context;
  std::optional<Watch<std::string>> tx(std::in_place, "idle");
  std::vector<std::string> seen;
  bool closed = false;
  spawn(context.get_executor(), follow(tx->subscribe(), seen, closed), "follower");
  run_until_idle(context);
  EXPECT_TRUE(seen.empty());

  tx->send("connecting");
  run_until_idle(context);
  tx->send("connected");
  // Sent before the follower is polled again: the version goes from 1 to 3, and changed() returns
  // once.
  tx->send("disconnected");  // the receiver only sees the latest
  run_until_idle(context);
  EXPECT_EQ(seen, (std::vector<std::string>{"connecting", "disconnected"}));
  EXPECT_FALSE(closed);

  tx->send("stopped");
  // changed() compares versions before it looks at the sender count, so "stopped" comes out first
  // and the next call returns Closed.
  tx.reset();  // a value not yet seen is still reported before the closure
  run_until_idle(context);
  EXPECT_EQ(seen.back(), "stopped");
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace halvane::async
