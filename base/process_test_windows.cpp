#include <windows.h>

#include <gtest/gtest.h>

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

// More than a pipe's buffer on both streams at once: read one after the other, the child would block.
TEST(ProcessRun, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
  const std::string line = "0123456789012345678901234567890123456789";
  auto out = cmd("for /l %i in (1,1,2000) do @(echo " + line + "& echo " + line + ">&2)");
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->stdout_bytes.size(), 2000 * (line.size() + 2));
  EXPECT_EQ(out->stderr_bytes.size(), 2000 * (line.size() + 2));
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
