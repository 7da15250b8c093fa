#include "process/process_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/async/task.hpp"
#include "base/spawn.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

// Children started for real: the stand-in command-line tool prints, sleeps and exits as told.
class ProcessManagerTest : public ::testing::Test {
 protected:
  static std::filesystem::path stub() {
    const std::filesystem::path windows_name = halvane::testing::bin_dir() / "halvane-cli-stub.exe";
    return std::filesystem::exists(windows_name) ? windows_name : halvane::testing::bin_dir() / "halvane-cli-stub";
  }

  template <class Done>
  void run_until(Done done) {
    for (int round = 0; round < 400 && !done(); ++round) {
      context.restart();
      context.run_one_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done());
  }

  struct Lines {
    std::vector<std::string> lines;
    bool ended = false;
  };
  static asio::awaitable<void> read_all(std::unique_ptr<LineReader> reader, Lines& into) {
    while (std::optional<std::string> line = co_await reader->next_line()) into.lines.push_back(*line);
    into.ended = true;
  }
  static asio::awaitable<void> wait_for(std::shared_ptr<Child> child, std::optional<int>& code) {
    code = co_await child->wait();
  }

  asio::io_context context;
};

TEST_F(ProcessManagerTest, ReadsBothStreamsLineByLineAndReportsTheExitCode) {
  ProcessManager manager{stub(), {"--print", "first line", "--print-err", "a warning", "--print", "", "--print",
                                  "last", "--exit", "3"}, nullptr};
  ASSERT_TRUE(manager.start(context.get_executor()));
  ASSERT_NE(manager.child, nullptr);
  EXPECT_GT(manager.child->pid(), 0u);
  Lines out, err;
  std::optional<int> code;
  async::spawn(context.get_executor(), read_all(manager.child->take_stdout(), out), "stdout");
  async::spawn(context.get_executor(), read_all(manager.child->take_stderr(), err), "stderr");
  async::spawn(context.get_executor(), wait_for(manager.child, code), "wait");
  EXPECT_EQ(manager.child->take_stdout(), nullptr);
  run_until([&] { return out.ended && err.ended && code.has_value(); });

  EXPECT_EQ(out.lines, (std::vector<std::string>{"first line", "", "last"}));
  EXPECT_EQ(err.lines, (std::vector<std::string>{"a warning"}));
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(manager.child->exit_code(), 3);
  const Status late = manager.child->terminate();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "Failed to terminate process: it has already exited");
}

TEST_F(ProcessManagerTest, TerminateEndsARunningChildAndItsOutput) {
  ProcessManager manager{stub(), {"--print", "ready", "--sleep"}, nullptr};
  ASSERT_TRUE(manager.start(context.get_executor()));
  Lines out;
  async::spawn(context.get_executor(), read_all(manager.child->take_stdout(), out), "stdout");
  run_until([&] { return !out.lines.empty(); });
  EXPECT_FALSE(manager.child->exit_code());

  ASSERT_TRUE(manager.child->terminate());
  std::optional<int> code;
  async::spawn(context.get_executor(), wait_for(manager.child, code), "wait");
  run_until([&] { return out.ended && code.has_value(); });
  EXPECT_EQ(*code, process::kKilledExitCode);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"ready"}));
}

TEST_F(ProcessManagerTest, AProgramThatCannotStartIsAnErrorAndLeavesNoChild) {
  ProcessManager manager{halvane::testing::bin_dir() / "halvane-no-such-program", {}, nullptr};
  EXPECT_FALSE(manager.start(context.get_executor()));
  EXPECT_EQ(manager.child, nullptr);
}

}  // namespace
}  // namespace halvane::daemon
