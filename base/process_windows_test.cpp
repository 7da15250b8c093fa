#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/process.hpp"
#include "base/spawn.hpp"

namespace halvane::process {
namespace {

// The command interpreter runs the scripts; its own quoting passes what follows "/c" on as it is.
Result<Output> cmd(const std::string& script, Command command = {}) {
  command.program = "cmd";
  command.args = {"/c", script};
  return run(command);
}

TEST(ProcessRun, CapturesBothStreamsAndTheExitCode) {
  auto out = cmd("echo out& echo oops>&2& exit 7");
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->stdout_bytes, "out\r\n");
  EXPECT_EQ(out->stderr_bytes, "oops\r\n");
  EXPECT_EQ(out->exit_code, 7);
}

// More than a pipe's buffer on standard error before anything on standard output: a reader
// that waited for the end of standard output first would never see the child finish.
TEST(ProcessRun, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::filesystem::path text = folder / ("halvane-big-" + std::to_string(GetCurrentProcessId()) + ".txt");
  {
    std::ofstream out(text, std::ios::binary);
    for (int i = 0; i < 4000; ++i) out << "0123456789012345678901234567890123456789\r\n";
  }
  const std::string name = text.filename().string();
  auto out = cmd("type " + name + ">&2& type " + name, {.working_dir = folder});
  std::filesystem::remove(text);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->stderr_bytes.size(), 4000u * 42);
  EXPECT_EQ(out->stdout_bytes.size(), 4000u * 42);
  EXPECT_EQ(out->exit_code, 0);
}

TEST(ProcessRun, WithoutPathSearchABareNameIsNotFoundAndAMissingProgramIsAnError) {
  auto bare = run({.program = "cmd", .args = {"/c", "exit 0"}, .search_path = false});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().description(), "Failed to start cmd");
  auto missing = run({.program = "halvane-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Failed to start halvane-no-such-program: program not found");
  EXPECT_TRUE(find_on_path("cmd.exe"));
  EXPECT_EQ(find_on_path("cmd"), find_on_path("cmd.exe"));
}

TEST(ProcessRun, ChildThatOutlivesItsTimeoutIsKilled) {
  auto out = cmd("for /l %i in (0,0,1) do @rem", {.timeout = std::chrono::milliseconds(50)});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, kKilledExitCode);
}

// Windows' variable names ignore case: the command's "hv_x" replaces our "HV_X" rather than
// leaving the child two of them.
TEST(ProcessRun, EnvironmentAndWorkingDirectoryReachTheChild) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"HV_X", L"ours"));
  auto out = cmd("echo %HV_X%:%CD%& set hv_", {.working_dir = "C:\\", .env = {{"hv_x", "1"}}});
  SetEnvironmentVariableW(L"HV_X", nullptr);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->stdout_bytes, "1:C:\\\r\nhv_x=1\r\n");
}

}  // namespace
}  // namespace halvane::process
