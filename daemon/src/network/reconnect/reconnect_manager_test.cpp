/*
 * Drives the manager on virtual time and compares the states it publishes, the times of its
 * callback calls and its log lines with exact expectations. The fixture runs the manager's loop
 * and a recorder task on one io_context, and both move only when a test settles or advances the
 * clock. Probe and callback are fixture methods steered by flags, a queue of answers and hooks
 * that run in the middle of a call. The last test stands apart: it tries the real TCP probe on
 * loopback sockets.
 */
#include "network/reconnect/reconnect_manager.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "testing/support/log_capture.hpp"

namespace halvane::daemon {
namespace {

using log::Level;
using std::chrono::seconds;
using tcp = asio::ip::tcp;

struct Seen {
  seconds at;
  ReconnectState state;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << seen.at.count() << "s " << state_text(seen.state);
}

}  // namespace

// Outside the unnamed namespace because gtest finds printers by argument-dependent lookup, which
// searches the namespace of ReconnectState itself. Seen is declared in the unnamed one, and so is
// its printer.
void PrintTo(const ReconnectState& state, std::ostream* out) { *out << state_text(state); }

namespace {

Seen at(int s, ReconnectState state) { return {seconds(s), state}; }

// A manager on virtual time whose probe and reconnect callback are scripted by
// the test; every published state is recorded with the virtual time it was seen.
class ReconnectManagerTest : public ::testing::Test {
 protected:
  // The probe list and the callback are in place before the loop is spawned. The final settle lets
  // the loop and the recorder reach their first wait, so that a test's first trigger finds both
  // listening.
  void build(ReconnectConfig config = {}) {
    manager =
        new_reconnect_manager(config, {&clock, [this](tcp::endpoint endpoint) { return probe(endpoint); }});
    manager->set_probe_endpoints({asio::ip::make_address("127.0.0.1")});
    manager->set_reconnect_callback([this] { return reconnect(); });
    tasks.push_back(async::spawn(context.get_executor(), manager->run_reconnect_loop(), "reconnect_loop"));
    tasks.push_back(async::spawn(context.get_executor(), record(manager->subscribe_state()), "recorder"));
    clock.settle();
  }

  void TearDown() override {
    // The settle after the aborts lets the cancelled coroutines unwind while the fixture members
    // they use still exist.
    for (const auto& task : tasks) task.abort();
    clock.settle();
  }

  // Virtual time starts at the clock's zero point, so the expected times are plain seconds since
  // the start of the test.
  seconds now() const { return std::chrono::duration_cast<seconds>(clock.now() - async::Clock::TimePoint()); }

  // Moves virtual time from deadline to deadline until nothing sleeps.
  void run_out() {
    // Ends only when no sleep is pending. With the network down or the probes hanging the offline
    // gate would sleep again and again, so a test must end that state before it calls this.
    clock.settle();
    while (std::optional<async::Clock::TimePoint> next = clock.next_deadline()) clock.advance_to(*next);
  }

  // Loses the tunnel of a connected manager and lets the manager do its work.
  void lose_tunnel() {
    // The manager is brought to Connected first and given time to record it; clearing `seen` then
    // leaves only the states of the run. The loss is raised after the connection is counted, so it
    // is not taken for an old one.
    manager->notify_reconnect_connected();
    clock.settle();
    seen.clear();
    manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
    run_out();
  }

  asio::awaitable<void> record(async::Watch<ReconnectState>::Receiver states) {
    for (;;) {
      // Waits for the next published state; the recorder ends when the state channel closes.
      const std::expected<void, async::Closed> changed = co_await states.changed();
      if (!changed) co_return;
      seen.push_back({now(), states.borrow_and_update()});
    }
  }

  asio::awaitable<bool> probe(tcp::endpoint endpoint) {
    probed.push_back(endpoint);
    // Read before the hook runs, so a hook that changes network_up affects only later probes.
    const bool answer = network_up;
    if (during_probe) during_probe();
    // An hour is far beyond the 2 s limit, so the manager's time-out ends the probe first.
    if (probe_hangs) co_await clock.sleep_for(std::chrono::hours(1));
    co_return answer;
  }

  asio::awaitable<bool> reconnect() {
    calls.push_back(now());
    if (during_call) during_call();
    if (call_hangs) {
      // The destructor runs when the timed-out coroutine is destroyed, which lets a test see that
      // the callback was really dropped and not left sleeping.
      struct Dropped {
        int& count;
        ~Dropped() { ++count; }
      } guard{dropped_calls};
      co_await clock.sleep_for(std::chrono::hours(1));
    }
    bool answer = false;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    co_return answer;
  }

  // Declared before the manager and the task handles, and so destroyed after them: the clock works
  // on the context, and the manager holds a pointer to the clock.
  asio::io_context context;
  async::TestClock clock{context};
  testing::LogCapture logs;
  std::shared_ptr<ReconnectManager> manager;
  std::vector<async::TaskHandle> tasks;
  std::vector<Seen> seen;

  bool network_up = true;
  bool probe_hangs = false;
  std::vector<tcp::endpoint> probed;
  std::function<void()> during_probe;
  std::deque<bool> answers;  // the callback's answers in turn; false once they run out
  bool call_hangs = false;
  int dropped_calls = 0;
  std::function<void()> during_call;
  std::vector<seconds> calls;
};

TEST_F(ReconnectManagerTest, ATunnelThatComesBackOnTheThirdAttempt) {
  build();
  answers = {false, false, true};
  lose_tunnel();

  // The waits of 2, 4 and 8 s add up: 2, 2 + 4 = 6, 6 + 8 = 14.
  EXPECT_EQ(calls, (std::vector<seconds>{seconds(2), seconds(6), seconds(14)}));
  EXPECT_EQ(seen,
            (std::vector<Seen>{at(0, ReconnectState::waiting(1, 2)), at(2, ReconnectState::reconnecting(1)),
                               at(2, ReconnectState::waiting(2, 4)), at(6, ReconnectState::reconnecting(2)),
                               at(6, ReconnectState::waiting(3, 8)), at(14, ReconnectState::reconnecting(3)),
                               at(14, ReconnectState::connected())}));
  // Success puts the counter and the delay back, so the next loss would start at attempt 1 with 2
  // s.
  EXPECT_EQ(manager->attempt_count(), 0u);
  EXPECT_EQ(manager->current_delay(), seconds(2));
  EXPECT_EQ(logs.messages(Level::Info),
            (std::vector<std::string>{"Auto-reconnection loop started", "Reconnection attempt 1/5 in 2s",
                                      "Reconnection attempt 2/5 in 4s", "Reconnection attempt 3/5 in 8s",
                                      "Reconnection successful on attempt 3"}));
  EXPECT_EQ(logs.messages(Level::Warn),
            (std::vector<std::string>{"Reconnection attempt 1 failed", "Reconnection attempt 2 failed"}));
}

TEST_F(ReconnectManagerTest, ATunnelThatNeverComesBackEndsFailedAfterFiveAttempts) {
  build();
  lose_tunnel();

  // The waits are 2, 4, 8, 16 and 32 s. The fifth attempt fails at 62 s and Failed follows in the
  // same second, because the limit is checked before the next wait.
  EXPECT_EQ(calls, (std::vector<seconds>{seconds(2), seconds(6), seconds(14), seconds(30), seconds(62)}));
  EXPECT_EQ(seen, (std::vector<Seen>{
                      at(0, ReconnectState::waiting(1, 2)), at(2, ReconnectState::reconnecting(1)),
                      at(2, ReconnectState::waiting(2, 4)), at(6, ReconnectState::reconnecting(2)),
                      at(6, ReconnectState::waiting(3, 8)), at(14, ReconnectState::reconnecting(3)),
                      at(14, ReconnectState::waiting(4, 16)), at(30, ReconnectState::reconnecting(4)),
                      at(30, ReconnectState::waiting(5, 32)), at(62, ReconnectState::reconnecting(5)),
                      at(62, ReconnectState::failed())}));
  // The sixth attempt is refused before it is stored, so the counter stays at 5. The delay has
  // still grown after the fifth: 64 s, capped to 60.
  EXPECT_EQ(manager->attempt_count(), 5u);
  EXPECT_EQ(manager->current_delay(), seconds(60));
  EXPECT_TRUE(logs.contains(Level::Error, "Max reconnection attempts (5) exceeded"));

  // A later loss is not acted on until the manager is reset or connected again.
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  run_out();
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_TRUE(logs.contains(Level::Debug, "Ignoring reconnect trigger ConnectionLost in state Failed"));
  // The reset does two things the next run needs: Idle lets the loss through, and counter 0 keeps
  // it from hitting the limit at once.
  manager->reset_reconnect();
  answers = {true};
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  run_out();
  EXPECT_EQ(calls.size(), 6u);
  EXPECT_EQ(manager->reconnect_state(), ReconnectState::connected());
}

TEST_F(ReconnectManagerTest, ANetworkChangePausesBeforeTheBackOffRun) {
  build();
  answers = {true};
  manager->notify_reconnect_connected();
  clock.settle();
  seen.clear();
  manager->trigger_reconnect(ReconnectTrigger::NetworkChanged);
  run_out();

  // 2 s of pause after the network change, then the usual first delay of 2 s. The pause publishes
  // nothing, so the first state is seen at 2 s.
  EXPECT_EQ(calls, (std::vector<seconds>{seconds(4)}));
  EXPECT_EQ(seen,
            (std::vector<Seen>{at(2, ReconnectState::waiting(1, 2)), at(4, ReconnectState::reconnecting(1)),
                               at(4, ReconnectState::connected())}));
  EXPECT_TRUE(logs.contains(Level::Info, "Network changed, waiting 2s before reconnecting"));

  manager->notify_user_disconnect();
  manager->trigger_reconnect(ReconnectTrigger::NetworkChanged);
  run_out();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(logs.contains(Level::Debug, "Ignoring network change in state UserDisconnected"));
}

TEST_F(ReconnectManagerTest, AUserDisconnectDuringAWaitEndsTheRunWithoutAnAttempt) {
  build();
  manager->notify_reconnect_connected();
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  // Halfway through the first delay of 2 s, so the stop lands while the run sleeps.
  clock.advance(seconds(1));
  EXPECT_EQ(manager->reconnect_state(), ReconnectState::waiting(1, 2));
  manager->notify_user_disconnect();
  run_out();

  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(manager->reconnect_state(), ReconnectState::user_disconnected());
  EXPECT_TRUE(logs.contains(Level::Debug, "User disconnected during reconnect wait"));
  // The stop does not cut the sleep short; the run notices it when the full 2 s are over.
  EXPECT_EQ(now(), seconds(2));

  // The stop of the tunnel reports its loss as well: nothing is restarted.
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  run_out();
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(
      logs.contains(Level::Debug, "Ignoring reconnect trigger ConnectionLost in state UserDisconnected"));
}

TEST_F(ReconnectManagerTest, AUserDisconnectDuringTheProbesEndsTheRunWhateverTheyFind) {
  // An answer of true would lead to the wait before an attempt, false to an offline wait. The stop
  // must win over both, before either state is published.
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "online" : "offline");
    build();
    network_up = reachable;
    answers = {true};
    // The stop lands during the first probe; later probes would find the network.
    during_probe = [this] {
      during_probe = nullptr;
      network_up = true;
      manager->notify_user_disconnect();
    };
    manager->notify_reconnect_connected();
    clock.settle();
    seen.clear();
    manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
    run_out();

    EXPECT_TRUE(calls.empty());
    // One probe only: the run ended right after the gate and did not come round again.
    EXPECT_EQ(probed.size(), 1u);
    EXPECT_EQ(manager->reconnect_state(), ReconnectState::user_disconnected());
    EXPECT_TRUE(logs.contains(Level::Debug, "User disconnected, stopping reconnect loop"));
    // Called by hand to end this round's loop and recorder before build() replaces the manager.
    TearDown();
    probed.clear();
  }
}

TEST_F(ReconnectManagerTest, ASuccessfulAttemptDoesNotOverwriteAUserDisconnectDuringIt) {
  build();
  answers = {true};
  // The stop arrives inside the callback, which then still answers true; the run has to discard
  // that success.
  during_call = [this] { manager->notify_user_disconnect(); };
  lose_tunnel();

  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(manager->reconnect_state(), ReconnectState::user_disconnected());
  EXPECT_TRUE(logs.contains(Level::Debug, "User disconnected during reconnect attempt 1"));
}

TEST_F(ReconnectManagerTest, TheProbeGateHoldsAttemptsWhileTheNetworkIsDown) {
  build();
  network_up = false;
  answers = {true};
  manager->notify_reconnect_connected();
  clock.settle();
  seen.clear();
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  clock.settle();
  // Six offline waits, growing to the 60 s cap; the network returns during the last one.
  for (int wait = 0; wait < 5; ++wait) clock.advance_to(*clock.next_deadline());
  network_up = true;
  run_out();

  // The waits start at 0, 2, 6, 14, 30 and 62 s, and the last, capped at 60 s, ends at 122. They
  // all name attempt 1 because offline rounds are not counted, and the attempt follows the
  // restored network without a further wait.
  EXPECT_EQ(seen, (std::vector<Seen>{
                      at(0, ReconnectState::waiting(1, 2)), at(2, ReconnectState::waiting(1, 4)),
                      at(6, ReconnectState::waiting(1, 8)), at(14, ReconnectState::waiting(1, 16)),
                      at(30, ReconnectState::waiting(1, 32)), at(62, ReconnectState::waiting(1, 60)),
                      at(122, ReconnectState::reconnecting(1)), at(122, ReconnectState::connected())}));
  EXPECT_EQ(calls, (std::vector<seconds>{seconds(122)}));
  // Six probes that failed, one before each offline wait, and the one that found the network.
  EXPECT_EQ(probed.size(), 7u);
  EXPECT_TRUE(
      logs.contains(Level::Info, "No internet connectivity detected, delaying reconnect attempts by 60s"));
  EXPECT_TRUE(logs.contains(
      Level::Info, "Internet connectivity restored, attempting reconnect immediately (attempt 1/5)"));
}

TEST_F(ReconnectManagerTest, AProbeIsGivenTwoSecondsAndTheFirstAnsweringAddressEndsTheGate) {
  build();
  manager->set_probe_endpoints({asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")});
  manager->add_probe_endpoint(tcp::endpoint(asio::ip::make_address("127.0.0.2"), 8443));
  manager->add_probe_endpoint(tcp::endpoint(asio::ip::make_address("::1"), 443));  // already listed
  EXPECT_EQ(manager->probe_endpoints(),
            (std::vector<tcp::endpoint>{tcp::endpoint(asio::ip::make_address("127.0.0.1"), 443),
                                        tcp::endpoint(asio::ip::make_address("::1"), 443),
                                        tcp::endpoint(asio::ip::make_address("127.0.0.2"), 8443)}));

  probe_hangs = true;
  manager->notify_reconnect_connected();
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  // The time-outs add up to 6 s because the endpoints are tried in turn; only then is the gate's
  // answer known and the offline wait published.
  clock.advance(seconds(6));  // three probes of 2 s each, none answering
  EXPECT_EQ(probed.size(), 3u);
  EXPECT_EQ(manager->reconnect_state(), ReconnectState::waiting(1, 2));

  probe_hangs = false;
  answers = {true};
  probed.clear();
  run_out();
  EXPECT_EQ(probed.size(), 1u);
  // The offline wait runs from 6 to 8 s. Then the first address answers, the other two are not
  // tried, and the attempt follows at once.
  EXPECT_EQ(calls, (std::vector<seconds>{seconds(8)}));
}

TEST_F(ReconnectManagerTest, ALossRaisedByTheRestartItselfDoesNotRestartTheHealthyTunnel) {
  build();
  // The restart stops the lost tunnel first, and the engine reports that stop as a loss.
  during_call = [this] { manager->trigger_reconnect(ReconnectTrigger::ConnectionLost); };
  answers = {true};
  lose_tunnel();

  // The loss raised inside the callback carries count 1. The success raises the count to 2, so the
  // loop drops that loss when it takes it from the queue.
  EXPECT_EQ(calls, (std::vector<seconds>{seconds(2)}));
  EXPECT_EQ(manager->reconnect_state(), ReconnectState::connected());
  // No sleep is pending, which shows that no second run has begun.
  EXPECT_FALSE(clock.next_deadline().has_value());
  EXPECT_TRUE(logs.contains(Level::Debug,
                            "Ignoring reconnect trigger ConnectionLost raised before the tunnel came back"));

  // A loss of the new tunnel is acted on.
  during_call = nullptr;
  answers = {true};
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  run_out();
  // This loss is raised at count 2, which is still current. Its run starts at 2 s and waits a
  // fresh first delay of 2 s.
  EXPECT_EQ(calls, (std::vector<seconds>{seconds(2), seconds(4)}));
}

TEST_F(ReconnectManagerTest, ACallbackThatDoesNotAnswerIsDroppedAfterTheAttemptTimeout) {
  build({.max_attempts = 1});
  call_hangs = true;
  lose_tunnel();

  EXPECT_EQ(calls, (std::vector<seconds>{seconds(2)}));
  EXPECT_EQ(dropped_calls, 1);
  // The attempt starts at 2 s and is given up after its 30 s limit. With one attempt allowed, the
  // run fails at that moment, at 32 s.
  EXPECT_EQ(seen.back(), at(32, ReconnectState::failed()));
  EXPECT_TRUE(logs.contains(Level::Warn, "Reconnection attempt 1 timed out"));
}

TEST_F(ReconnectManagerTest, ManualReconnectStartsAFullRunFromFailed) {
  // Here 0 means no limit, not no attempts.
  build({.max_attempts = 0});
  answers = {false, false, false, false, false, false, true};
  lose_tunnel();
  // No limit: the delay reaches its cap and the attempts go on.
  EXPECT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls.back(), seconds(2 + 4 + 8 + 16 + 32 + 60 + 60));
  EXPECT_TRUE(logs.contains(Level::Info, "Reconnection attempt 7/∞ in 60s"));

  // Set by hand, because a manager without a limit does not reach Failed on its own.
  manager->set_reconnect_state(ReconnectState::failed());
  clock.settle();
  answers = {true};
  seen.clear();
  manager->trigger_reconnect(ReconnectTrigger::ManualReconnect);
  run_out();
  // The manual run starts from attempt 1 and the first delay, not from the 60 s reached before.
  EXPECT_EQ(seen.front().state, ReconnectState::waiting(1, 2));
  EXPECT_EQ(manager->reconnect_state(), ReconnectState::connected());
}

TEST_F(ReconnectManagerTest, WithoutACallbackEachRunEndsAtOnce) {
  build();
  manager->set_reconnect_callback(nullptr);
  manager->notify_reconnect_connected();
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  run_out();
  EXPECT_TRUE(logs.contains(Level::Warn, "No reconnect callback set"));
  // A run without a callback ends before the gate and the first wait, so neither the state nor the
  // clock has moved.
  EXPECT_EQ(manager->reconnect_state(), ReconnectState::connected());
  EXPECT_EQ(now(), seconds(0));
}

TEST_F(ReconnectManagerTest, ADisabledManagerNeverActsOnTriggers) {
  build({.enabled = false});
  manager->notify_reconnect_connected();
  manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
  run_out();
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(logs.contains(Level::Info, "Auto-reconnection is disabled"));
  // The first task is the loop, which returned as soon as it was started.
  EXPECT_TRUE(tasks.front().is_finished());
}

TEST_F(ReconnectManagerTest, TheLoopEndsWhenTheManagerIsGone) {
  build();
  std::weak_ptr<ReconnectManager> gone = manager;
  manager.reset();
  clock.settle();
  // Expiry shows that neither the loop nor the recorder holds a reference to the manager.
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(tasks.front().is_finished());
  EXPECT_TRUE(logs.contains(Level::Info, "Trigger channel closed, stopping reconnect loop"));
}

// The answers go out through references, which must stay valid until the context has run. An empty
// optional would mean that a probe did not finish, which differs from the answer false.
asio::awaitable<void> probe_both(tcp::endpoint open, tcp::endpoint closed, std::optional<bool>& open_answer,
                                 std::optional<bool>& closed_answer) {
  ConnectivityProbe probe = tcp_connect_probe();
  open_answer = co_await probe(open);
  closed_answer = co_await probe(closed);
}

TEST(ConnectivityProbeTest, ConnectsToAListeningAddressAndFailsOnAClosedPort) {
  asio::io_context context;
  // Port 0 lets the system choose a free port. Nothing calls accept: the system completes the
  // connection from the listen queue, which is enough for the probe.
  tcp::acceptor listening(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::acceptor closed(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const tcp::endpoint closed_endpoint = closed.local_endpoint();
  // Binding and then closing gives a port number on which nothing listens, so the connect is
  // refused.
  closed.close();

  std::optional<bool> open_answer, closed_answer;
  async::spawn(context.get_executor(),
               probe_both(listening.local_endpoint(), closed_endpoint, open_answer, closed_answer), "probe");
  context.run();
  EXPECT_EQ(open_answer, true);
  EXPECT_EQ(closed_answer, false);
}

}  // namespace
}  // namespace halvane::daemon
