#include "network/cli_reconnect/cli_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/async/task.hpp"
#include "base/async/test_clock.hpp"
#include "network/cli_reconnect/cli_reconnect_controller.hpp"
#include "testing/support/log_capture.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

using std::chrono::seconds;

// The stand-in command-line tool, started for real.
class CliProcessTest : public ::testing::Test {
 protected:
  std::filesystem::path stub() const { return testing::bin_dir() / "halvane-cli-stub"; }
  std::filesystem::path record() const { return box.root() / "record.txt"; }

  // The lines the stand-in recorded: its pid, then its arguments. On a FIFO this
  // waits until the stand-in has written them.
  std::vector<std::string> recorded() const {
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Makes the record a FIFO, so that reading it waits for a running stand-in.
  void record_through_fifo() const { ASSERT_EQ(::mkfifo(record().c_str(), 0600), 0); }
  pid_t running_pid() const {
    const std::vector<std::string> lines = recorded();
    // The pid follows a four-character prefix on the first line. An empty record gives -1, which
    // callers reject before they signal anything.
    return lines.empty() ? -1 : std::stoi(lines.front().substr(4));
  }

  // Runs the context until `done`, waiting for the child's events as they come.
  template <class Done>
  void run_until(Done done) {
    // 400 rounds of 50 ms bound an idle wait at 20 s; a round ends early when a handler runs.
    for (int round = 0; round < 400 && !done(); ++round) {
      context.restart();
      context.run_one_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done());
  }

  // Holds only references, so the process and the result must outlive the wait; callers drive the
  // context until the result is set.
  static asio::awaitable<void> wait_for(CliProcess& process, std::optional<Result<int>>& result) {
    result = co_await process.wait();
  }

  testing::Sandbox box;
  asio::io_context context;
  CliLauncher launch = cli_process_launcher();
};

TEST_F(CliProcessTest, RunsTheExecutableWithItsArgumentsInOrderAndReportsTheExitCode) {
  Result<std::unique_ptr<CliProcess>> process =
      launch(stub(), {"--record", record().string(), "connect", "--exit", "7"});
  ASSERT_TRUE(process) << process.error().to_string();
  std::optional<Result<int>> result;
  async::spawn(context.get_executor(), wait_for(**process, result), "wait");
  run_until([&] { return result.has_value(); });
  EXPECT_EQ(result->value(), 7);
  const std::vector<std::string> lines = recorded();
  // The first line is the pid, which differs from run to run, so the comparison starts at the
  // second.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"--record", record().string(), "connect", "--exit", "7"}));
}

TEST_F(CliProcessTest, AMissingOrRelativeExecutableCannotStart) {
  Result<std::unique_ptr<CliProcess>> missing = launch(box.root() / "halvane-cli", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  // Neither looked up on PATH nor taken from the working folder.
  for (const char* relative : {"halvane-cli-stub", "./halvane-cli-stub"}) {
    Result<std::unique_ptr<CliProcess>> refused = launch(relative, {});
    ASSERT_FALSE(refused) << relative;
    EXPECT_EQ(refused.error().to_string(), "not an absolute path");
  }
}

TEST_F(CliProcessTest, KillEndsTheToolAndDroppingARunningToolEndsItToo) {
  Result<std::unique_ptr<CliProcess>> killed = launch(stub(), {"--sleep"});
  ASSERT_TRUE(killed);
  // kill() only sends the signal; the exit code, 128 + 9 = 137, comes from the wait that follows.
  ASSERT_TRUE((*killed)->kill());
  std::optional<Result<int>> result;
  async::spawn(context.get_executor(), wait_for(**killed, result), "wait");
  run_until([&] { return result.has_value(); });
  EXPECT_EQ(result->value(), 128 + SIGKILL);

  // The FIFO has to exist before the launch, or the tool would create a plain file and the read
  // could come too early.
  record_through_fifo();
  Result<std::unique_ptr<CliProcess>> dropped = launch(stub(), {"--record", record().string(), "--sleep"});
  ASSERT_TRUE(dropped);
  const pid_t pid = running_pid();
  ASSERT_GT(pid, 0);
  dropped->reset();
  // Signal 0 only asks whether the process exists. A zombie would still be found, so ESRCH proves
  // that dropping the object reaped the tool as well as killing it.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The whole phase with the real tool: a tool that outlives its time-out is killed.
TEST_F(CliProcessTest, ThePhaseKillsARealToolThatOutlivesItsTimeout) {
  testing::LogCapture logs;
  async::TestClock clock(context);
  auto manager = new_reconnect_manager(
      {}, {&clock, [](asio::ip::tcp::endpoint) -> asio::awaitable<bool> { co_return true; }});
  CliReconnectConfig config = default_cli_reconnect_config();
  config.executable = stub();
  config.args = {"--record", record().string(), "--sleep"};
  // With a single attempt allowed, the time-out leads straight to the exhausted state.
  config.max_retries = 1;
  config.enabled = true;
  auto controller = new_cli_reconnect_controller(config, {context.get_executor(), &clock});
  controller->start_cli_watcher(manager);
  record_through_fifo();
  // The failed state is what makes the watcher launch the tool, so the FIFO is created before it.
  manager->set_reconnect_state(ReconnectState::failed());
  clock.settle();
  const pid_t pid = running_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(controller->status(), CliReconnectStatus::invoking(1));

  // The test clock jumps past the 120 s limit at once, but the tool's death is a real event, so
  // run_until() then waits in real time.
  clock.advance(seconds(120));
  run_until([&] { return controller->status() == CliReconnectStatus::exhausted(); });
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "CLI reconnect binary timed out after 120s, killing process"));
}

}  // namespace
}  // namespace halvane::daemon
