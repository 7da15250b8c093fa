/*
 * Starts a real helper executable through the launcher and checks what the operating system does
 * with it: arguments, exit code, refusal of bad paths, and the end of the tool when it is killed,
 * dropped or orphaned. The helper writes its pid and arguments to a record file, which the tests
 * poll to learn that it runs and which process to watch. Waits run on the fixture's io_context,
 * driven by run_until with an upper time limit.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "base/async/task.hpp"
#include "base/spawn.hpp"
#include "network/cli_reconnect/cli_process.hpp"
#include "testing/support/sandbox.hpp"

namespace halvane::daemon {
namespace {

// The stand-in command-line tool, started for real.
class CliProcessTest : public ::testing::Test {
 protected:
  // Process ID and tick count keep the folders of parallel or repeated runs apart, so no test
  // reads the record of another.
  CliProcessTest() {
    folder_ = std::filesystem::temp_directory_path() / ("halvane-cli-" + std::to_string(GetCurrentProcessId()) + "-" +
                                                        std::to_string(GetTickCount64()));
    std::filesystem::create_directories(folder_);
  }
  ~CliProcessTest() override {
    // The overload with an error code does not throw, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path stub() const { return halvane::testing::bin_dir() / "halvane-cli-stub.exe"; }
  std::filesystem::path record() const { return folder_ / "record.txt"; }

  // The lines the stand-in recorded: its pid, then its arguments; waits until it has written them.
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    // Gives up after 400 rounds of 25 ms, about 10 seconds, and then returns an empty vector.
    for (int round = 0; round < 400 && lines.empty(); ++round) {
      std::ifstream in(record());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return lines;
  }
  // Skips the four characters in front of the number on the first line; 0 means that no record
  // appeared in time.
  DWORD running_pid() const {
    const std::vector<std::string> lines = recorded();
    return lines.empty() ? 0 : static_cast<DWORD>(std::stoul(lines.front().substr(4)));
  }

  template <class Done>
  void run_until(Done done) {
    for (int round = 0; round < 400 && !done(); ++round) {
      // An io_context that ran out of work stays stopped, and run_one_for would then return at
      // once without restart().
      context.restart();
      context.run_one_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done());
  }

  // The task keeps references to both arguments, so the caller's locals must live until the result
  // is set.
  static asio::awaitable<void> wait_for(CliProcess& process, std::optional<Result<int>>& result) {
    result = co_await process.wait();
  }

  std::filesystem::path folder_;
  asio::io_context context;
  CliLauncher launch = cli_process_launcher();
};

// Each argument reaches the tool's C runtime as it was, whatever its blanks, quotes and backslashes.
TEST_F(CliProcessTest, ArgumentsReachTheToolUnchangedAndTheExitCodeComesBack) {
  const std::vector<std::string> args = {"--record", record().string(), "connect", "", "a b", R"(say "hi")",
                                         R"(C:\Program Files\)", R"(a\"b)", R"(\\server\share\)", "--exit", "7"};
  Result<std::unique_ptr<CliProcess>> process = launch(stub(), args);
  ASSERT_TRUE(process) << process.error().to_string();
  std::optional<Result<int>> result;
  async::spawn(context.get_executor(), wait_for(**process, result), "wait");
  run_until([&] { return result.has_value(); });
  EXPECT_EQ(result->value(), 7);
  const std::vector<std::string> lines = recorded();
  ASSERT_FALSE(lines.empty());
  // The first recorded line is the pid, so the comparison starts at the second.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), args);
}

TEST_F(CliProcessTest, AMissingOrRelativeExecutableCannotStart) {
  Result<std::unique_ptr<CliProcess>> missing = launch(folder_ / "halvane-cli.exe", {});
  ASSERT_FALSE(missing);
  // Neither looked up on PATH nor taken from the working folder or the current drive.
  for (const char* relative : {"halvane-cli-stub.exe", ".\\halvane-cli-stub.exe", "\\halvane-cli-stub.exe"}) {
    Result<std::unique_ptr<CliProcess>> refused = launch(relative, {});
    ASSERT_FALSE(refused) << relative;
    EXPECT_EQ(refused.error().to_string(), "not an absolute path");
  }
}

TEST_F(CliProcessTest, KillEndsTheToolAndDroppingARunningToolEndsItToo) {
  Result<std::unique_ptr<CliProcess>> killed = launch(stub(), {"--sleep"});
  ASSERT_TRUE(killed);
  ASSERT_TRUE((*killed)->kill());
  std::optional<Result<int>> result;
  async::spawn(context.get_executor(), wait_for(**killed, result), "wait");
  run_until([&] { return result.has_value(); });
  EXPECT_EQ(result->value(), process::kKilledExitCode);
  // Killing a tool that has already ended still reports success.
  EXPECT_TRUE((*killed)->kill());

  Result<std::unique_ptr<CliProcess>> dropped = launch(stub(), {"--record", record().string(), "--sleep"});
  ASSERT_TRUE(dropped);
  // Waiting for the record also proves that the tool is running before it is dropped.
  const DWORD pid = running_pid();
  ASSERT_NE(pid, 0u);
  // Opened before the drop, this handle keeps the process object alive, so its end can still be
  // seen afterwards.
  HANDLE watched = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(watched, nullptr);
  dropped->reset();
  // A timeout of 0 passes only if the destructor has already waited for the end.
  EXPECT_EQ(WaitForSingleObject(watched, 0), WAIT_OBJECT_0);
  CloseHandle(watched);
}

// Run by the test below in a process of its own, which then ends at once as if it had crashed.
TEST_F(CliProcessTest, DISABLED_StartsASleepingToolAndEndsAbruptly) {
  const std::filesystem::path shared_record = _wgetenv(L"HALVANE_TEST_RECORD");
  Result<std::unique_ptr<CliProcess>> tool = launch(stub(), {"--record", shared_record.string(), "--sleep"});
  ASSERT_TRUE(tool);
  // The file can exist before anything is written to it, hence the check of its size too.
  while (!std::filesystem::exists(shared_record) || std::filesystem::file_size(shared_record) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // No destructors run here, so ~ChildProcess cannot be what ends the tool.
  TerminateProcess(GetCurrentProcess(), 0);
}

TEST_F(CliProcessTest, ARunningToolEndsWithTheProcessThatStartedIt) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command_line = L"\"" + std::wstring(self) +
                              L"\" --gtest_also_run_disabled_tests"
                              L" --gtest_filter=CliProcessTest.DISABLED_StartsASleepingToolAndEndsAbruptly";
  // The child inherits this variable because CreateProcessW gets no environment block of its own.
  ASSERT_TRUE(SetEnvironmentVariableW(L"HALVANE_TEST_RECORD", record().wstring().c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &started));
  SetEnvironmentVariableW(L"HALVANE_TEST_RECORD", nullptr);
  EXPECT_EQ(WaitForSingleObject(started.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);

  const DWORD pid = running_pid();
  ASSERT_NE(pid, 0u);
  HANDLE tool = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // No handle means that the pid no longer names a process, so the tool has already ended;
  // otherwise it gets 10 seconds to do so.
  if (tool != nullptr) {
    EXPECT_EQ(WaitForSingleObject(tool, 10000), WAIT_OBJECT_0);
    CloseHandle(tool);
  }
}

}  // namespace
}  // namespace halvane::daemon
