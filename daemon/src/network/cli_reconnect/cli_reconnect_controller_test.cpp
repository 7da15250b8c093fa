/*
 * Drives the real controller and reconnect manager on a virtual clock, with a scripted tool in
 * place of the process. The manager's own reconnects fail, so it reaches Failed and the watcher
 * starts its phase; launch() takes the next outcome from the script and notes the virtual time. A
 * recorder task stores the statuses it sees with their times, which lets the tests compare whole
 * timelines exactly. Tests start the watcher, lose the tunnel, then move the clock on with run_out
 * or advance.
 */
#include "network/cli_reconnect/cli_reconnect_controller.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "testing/support/log_capture.hpp"

namespace halvane::daemon {

// Must stay outside the unnamed namespace: GoogleTest finds PrintTo by argument-dependent lookup,
// in the namespace of the type it prints.
void PrintTo(const CliReconnectStatus& status, std::ostream* out) {
  *out << "(" << static_cast<std::uint32_t>(status.code) << ", " << status.attempt << ")";
}

namespace {

using log::Level;
using std::chrono::seconds;
using Status = CliReconnectStatus;

struct Published {
  seconds at;
  Status status;
  bool operator==(const Published&) const = default;
};

void PrintTo(const Published& published, std::ostream* out) {
  *out << published.at.count() << "s ";
  PrintTo(published.status, out);
}

Published at(int s, Status status) { return {seconds(s), status}; }

// What one run of the scripted tool does.
enum class Tool { Fails, Hangs, CannotStart, ExitsWithoutTunnel, BringsTunnelBack };

// A manager whose reconnects always fail and a controller whose tool is
// scripted, both on virtual time; every published status is recorded with the
// virtual time it was seen.
class CliReconnectTest : public ::testing::Test {
 protected:
  class FakeTool final : public CliProcess {
   public:
    // With a code the tool has already exited; without one it runs until kill() supplies it.
    FakeTool(CliReconnectTest& test, std::optional<int> code) : test_(test), exit_(code) {}
    ~FakeTool() override {
      // Counts a drop without a known exit code, the case in which the real process object has to
      // end its tool.
      if (!exit_.borrow()) ++test_.dropped_while_running;
    }
    asio::awaitable<Result<int>> wait() override {
      // A subscription for each call lets the wait after a timeout work independently of the
      // abandoned one.
      async::Watch<std::optional<int>>::Receiver exit = exit_.subscribe();
      for (;;) {
        // The current value is checked before waiting, since a code set at construction would not
        // arrive as a change.
        if (std::optional<int> code = exit.borrow_and_update()) co_return *code;
        const std::expected<void, async::Closed> changed = co_await exit.changed();
        if (!changed) co_return fail("closed");
      }
    }
    ::halvane::Status kill() override {
      ++test_.kills;
      // Sending a code completes the wait() that invoke_tool makes after the kill.
      exit_.send(137);
      return {};
    }

   private:
    CliReconnectTest& test_;
    async::Watch<std::optional<int>> exit_;
  };

  void SetUp() override {
    ReconnectEnvironment environment{
        &clock, [](asio::ip::tcp::endpoint) -> asio::awaitable<bool> { co_return true; }};
    manager = new_reconnect_manager({}, std::move(environment));
    // Each reconnect of the manager itself fails, so it gives up in the end.
    manager->set_reconnect_callback([]() -> asio::awaitable<bool> { co_return false; });
    tasks.push_back(async::spawn(context.get_executor(), manager->run_reconnect_loop(), "reconnect_loop"));
    controller = new_cli_reconnect_controller(
        config(), {context.get_executor(), &clock,
                   [this](const std::filesystem::path& executable, const std::vector<std::string>& args) {
                     return launch(executable, args);
                   }});
    tasks.push_back(async::spawn(context.get_executor(), record(controller->subscribe_status()), "recorder"));
    // Lets the reconnect loop and the recorder reach their first wait before a test begins.
    clock.settle();
  }

  // The controller goes first to cancel its watcher, then the helper tasks; the last settle lets
  // cancelled coroutines unwind while the fixture's members still exist.
  void TearDown() override {
    controller.reset();
    for (const auto& task : tasks) task.abort();
    clock.settle();
  }

  // Other settings keep their defaults, and the expected times rest on them: 3 runs, a 30 s
  // cooldown and a 120 s timeout.
  static CliReconnectConfig config() {
    CliReconnectConfig config = default_cli_reconnect_config();
    config.executable = "/opt/halvane/halvane-cli";
    config.enabled = true;
    return config;
  }

  // Virtual time since the clock's zero point, cut to whole seconds.
  seconds now() const { return std::chrono::duration_cast<seconds>(clock.now() - async::Clock::TimePoint()); }

  // Jumps from one deadline to the next until no timer is left, so it returns when tasks wait for
  // events alone.
  void run_out() {
    clock.settle();
    while (std::optional<async::Clock::TimePoint> next = clock.next_deadline()) clock.advance_to(*next);
  }

  // The tunnel goes down for good: the manager ends Failed at 62 s.
  void lose_tunnel_for_good() {
    // A running watcher answers this Connected with Idle, the entry at 0 s in the timelines.
    manager->notify_reconnect_connected();
    manager->trigger_reconnect(ReconnectTrigger::ConnectionLost);
    clock.settle();
  }

  Result<std::unique_ptr<CliProcess>> launch(const std::filesystem::path& executable,
                                             const std::vector<std::string>& args) {
    // Noted before the outcome is chosen, so a tool that cannot start counts as a launch too.
    launches.push_back(now());
    EXPECT_EQ(executable, "/opt/halvane/halvane-cli");
    EXPECT_EQ(args, std::vector<std::string>{"connect"});
    Tool tool = Tool::Fails;
    if (!script.empty()) {
      tool = script.front();
      script.pop_front();
    }
    switch (tool) {
      case Tool::Fails:
        return std::make_unique<FakeTool>(*this, 1);
      case Tool::Hangs:
        return std::make_unique<FakeTool>(*this, std::nullopt);
      case Tool::CannotStart:
        return fail("No such file or directory");
      case Tool::ExitsWithoutTunnel:
        return std::make_unique<FakeTool>(*this, 0);
      case Tool::BringsTunnelBack:
        // The tunnel is back before the tool is waited for, so the look after the settle time
        // finds the manager Connected.
        manager->notify_reconnect_connected();
        return std::make_unique<FakeTool>(*this, 0);
    }
    return fail("unreachable");
  }

  // The watch holds just the latest status, so two published before this task runs again are
  // recorded as one.
  asio::awaitable<void> record(async::Watch<Status>::Receiver statuses) {
    for (;;) {
      const std::expected<void, async::Closed> changed = co_await statuses.changed();
      if (!changed) co_return;
      published.push_back({now(), statuses.borrow_and_update()});
    }
  }

  // Declared first and so destroyed last: the clock, the controller and the tasks below all use
  // it.
  asio::io_context context;
  async::TestClock clock{context};
  testing::LogCapture logs;
  std::shared_ptr<ReconnectManager> manager;
  std::shared_ptr<CliReconnectController> controller;
  std::vector<async::TaskHandle> tasks;

  std::deque<Tool> script;  // the tool's runs in turn; it fails once the script runs out
  std::vector<seconds> launches;
  std::vector<Published> published;
  int kills = 0;
  int dropped_while_running = 0;
};

TEST_F(CliReconnectTest, ATunnelThatNeverComesBackFallsBackToTheToolWithCooldownsAndRetries) {
  controller->start_cli_watcher(manager);
  lose_tunnel_for_good();
  run_out();

  EXPECT_EQ(manager->reconnect_state(), ReconnectState::failed());
  // The first run follows Failed at 62 s; the tool fails at once, so each 30 s cooldown gives the
  // next: 62 + 30 = 92, 92 + 30 = 122.
  EXPECT_EQ(launches, (std::vector<seconds>{seconds(62), seconds(92), seconds(122)}));
  EXPECT_EQ(published, (std::vector<Published>{at(0, Status::idle()), at(62, Status::invoking(1)),
                                               at(62, Status::cooldown(2)), at(92, Status::invoking(2)),
                                               at(92, Status::cooldown(3)), at(122, Status::invoking(3)),
                                               at(122, Status::exhausted())}));
  EXPECT_TRUE(logs.contains(Level::Info, "Standard reconnect failed, entering CLI reconnect phase"));
  EXPECT_TRUE(logs.contains(Level::Info, "CLI reconnect attempt 1/3: invoking \"/opt/halvane/halvane-cli\""));
  EXPECT_TRUE(logs.contains(Level::Info, "CLI reconnect cooldown (30s) before attempt 3/3"));
  EXPECT_EQ(logs.messages(Level::Warn).back(),
            "CLI reconnect binary exited with status exit code: 1 (stderr output above, if any)");
  EXPECT_EQ(logs.messages(Level::Error).back(), "CLI reconnect exhausted all 3 retries");
}

TEST_F(CliReconnectTest, AToolThatBringsTheTunnelBackSucceedsAndTheSuccessStaysReadable) {
  // The first run fails to start at 62 s, the second starts at 92 s after the cooldown, and the
  // settle time of 2 s puts the success at 94 s.
  script = {Tool::CannotStart, Tool::BringsTunnelBack};
  controller->start_cli_watcher(manager);
  lose_tunnel_for_good();
  run_out();

  // The tool that cannot start moves the status from Invoking on to Cooldown at
  // once; a subscriber sees only the latter.
  EXPECT_EQ(published, (std::vector<Published>{at(0, Status::idle()), at(62, Status::cooldown(2)),
                                               at(92, Status::invoking(2)), at(94, Status::succeeded())}));
  // Succeeded stays because the watcher has consumed the Connected state that the tool caused.
  EXPECT_EQ(controller->status(), Status::succeeded());
  EXPECT_TRUE(logs.contains(
      Level::Error,
      "Failed to spawn CLI reconnect binary /opt/halvane/halvane-cli: No such file or directory"));
  EXPECT_TRUE(logs.contains(Level::Info, "CLI reconnect succeeded on attempt 2"));

  // A later connection of the manager returns the status to idle.
  manager->notify_reconnect_connected();
  run_out();
  EXPECT_EQ(controller->status(), Status::idle());
}

TEST_F(CliReconnectTest, AToolThatOutlivesItsTimeoutIsKilledAndAnExitWithoutTunnelCountsAsFailed) {
  CliReconnectConfig two_runs = config();
  two_runs.max_retries = 2;
  controller->set_cli_reconnect_config(two_runs);
  script = {Tool::Hangs, Tool::ExitsWithoutTunnel};
  controller->start_cli_watcher(manager);
  lose_tunnel_for_good();
  run_out();

  EXPECT_EQ(kills, 1);
  // The killed tool was waited for, so it had its exit code when it was dropped.
  EXPECT_EQ(dropped_while_running, 0);
  // The hanging run ends at 62 + 120 = 182 s, the cooldown at 212 s, and the settle time of the
  // second run at 214 s with the tunnel still down.
  EXPECT_EQ(published, (std::vector<Published>{at(0, Status::idle()), at(62, Status::invoking(1)),
                                               at(182, Status::cooldown(2)), at(212, Status::invoking(2)),
                                               at(214, Status::exhausted())}));
  EXPECT_EQ(logs.messages(Level::Warn).end()[-2],
            "CLI reconnect binary timed out after 120s, killing process");
  EXPECT_EQ(logs.messages(Level::Warn).back(),
            "CLI binary exited successfully but daemon is not connected yet (attempt 2)");
}

TEST_F(CliReconnectTest, AStopDuringTheCooldownEndsThePhase) {
  controller->start_cli_watcher(manager);
  lose_tunnel_for_good();
  // Stops at 72 s, 10 s into the cooldown that would end at 92 s.
  clock.advance(seconds(62 + 10));
  ASSERT_EQ(controller->status(), Status::cooldown(2));
  controller->stop_cli_watcher();
  // Gives the recorder a turn to see Stopped before the reset below publishes Idle.
  clock.settle();
  EXPECT_EQ(controller->status(), Status::stopped());
  controller->reset_cli_watcher();
  run_out();

  // No launch at 92 s: the cancelled phase does not resume, even though the reset clears the stop
  // flag.
  EXPECT_EQ(launches, (std::vector<seconds>{seconds(62)}));
  EXPECT_EQ(published.end()[-2], at(72, Status::stopped()));
  EXPECT_EQ(published.back(), at(72, Status::idle()));
  EXPECT_FALSE(controller->cli_reconnect_config().enabled);
}

TEST_F(CliReconnectTest, StoppingTheWatcherWhileTheToolRunsEndsTheTool) {
  script = {Tool::Hangs};
  controller->start_cli_watcher(manager);
  lose_tunnel_for_good();
  // At 70 s the tool has run for 8 s, well within its timeout, so the stop is what ends it.
  clock.advance(seconds(70));
  ASSERT_EQ(controller->status(), Status::invoking(1));
  controller->stop_cli_watcher();
  run_out();

  // Cancelling the watcher destroys the suspended coroutine's process object; the tool ends
  // through its destructor, not through kill().
  EXPECT_EQ(dropped_while_running, 1);
  EXPECT_EQ(launches.size(), 1u);
  EXPECT_EQ(controller->status(), Status::stopped());
}

TEST_F(CliReconnectTest, AFailedStateLeftFromEarlierStartsAPhaseAtOnceButNotASecondOne) {
  // Set before any watcher exists; the new watcher still sees it as a change and launches at 0 s.
  manager->set_reconnect_state(ReconnectState::failed());
  controller->start_cli_watcher(manager);
  clock.settle();
  EXPECT_EQ(launches, (std::vector<seconds>{seconds(0)}));
  ASSERT_EQ(controller->status(), Status::cooldown(2));

  // A new watcher finds the status of the cancelled one mid-phase and starts nothing.
  controller->start_cli_watcher(manager);
  run_out();
  // The second watcher also gets the old Failed, but the leftover Cooldown makes it skip the
  // phase. Nobody is left to finish that cooldown, so the status stays as it is.
  EXPECT_EQ(launches.size(), 1u);
  EXPECT_EQ(controller->status(), Status::cooldown(2));

  // Connected turns the leftover status into Idle, which allows a phase on the next Failed.
  manager->notify_reconnect_connected();
  run_out();
  EXPECT_EQ(controller->status(), Status::idle());
}

TEST_F(CliReconnectTest, APhaseWithNothingToRunSkipsWithItsLogLine) {
  struct Case {
    std::function<void(CliReconnectConfig&)> change;
    Level level;
    std::string message;
    Status status;
  };
  const std::vector<Case> cases = {
      {[](CliReconnectConfig& c) { c.max_retries = 0; }, Level::Error,
       "CLI reconnect exhausted all 0 retries", Status::exhausted()},
      {[](CliReconnectConfig& c) { c.executable.reset(); }, Level::Warn,
       "CLI reconnect executable not configured, skipping", Status::idle()},
      {[](CliReconnectConfig& c) { c.enabled = false; }, Level::Debug, "CLI reconnect is disabled, skipping",
       Status::idle()},
  };
  for (const Case& c : cases) {
    CliReconnectConfig changed = config();
    c.change(changed);
    // Must come before the new configuration is set, because the reset disables whatever
    // configuration is in place. It also returns the status to Idle for the next case.
    controller->reset_cli_watcher();
    controller->set_cli_reconnect_config(changed);
    manager->reset_reconnect();
    controller->start_cli_watcher(manager);
    manager->set_reconnect_state(ReconnectState::failed());
    run_out();
    EXPECT_TRUE(logs.contains(c.level, c.message)) << c.message;
    // With zero retries the phase runs and ends Exhausted; the other two skip it and leave the
    // Idle from the reset.
    EXPECT_EQ(controller->status(), c.status) << c.message;
    EXPECT_TRUE(launches.empty()) << c.message;
  }
}

}  // namespace
}  // namespace halvane::daemon
