/*
 * Runs real child processes through run() and compares captured bytes, exit codes and error texts
 * exactly. Failing to start is an error, while a child killed for its time-out still yields a
 * result.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

namespace halvane::process {
namespace {

TEST(ProcessRun, PassesArgumentsUnchangedAndCapturesBothStreams) {
  // The second "sh" becomes $0, so "$@" holds only the last three arguments. printf repeats its
  // format for each of them, so the '|' marks show where one ends and that no shell split or
  // expanded it on the way.
  auto out = run({.program = "sh", .args = {"-c", "printf '%s|' \"$@\"; echo oops >&2; exit 7", "sh", "a b", "$HOME", "'q'"}});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->stdout_bytes, "a b|$HOME|'q'|");
  EXPECT_EQ(out->stderr_bytes, "oops\n");
  EXPECT_EQ(out->exit_code, 7);
}

TEST(ProcessRun, WithoutPathSearchABareNameIsNotFound) {
  auto out = run({.program = "sh", .args = {"-c", "true"}, .search_path = false});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().description(), "Failed to start sh");
}

TEST(ProcessRun, MissingProgramIsAnError) {
  auto out = run({.program = "halvane-no-such-program"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "Failed to start halvane-no-such-program: program not found");
}

TEST(ProcessRun, ChildThatOutlivesItsTimeoutIsKilled) {
  auto out = run({.program = "sleep", .args = {"30"}, .timeout = std::chrono::milliseconds(50)});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, 128 + 9);
}

TEST(ProcessRun, EnvironmentAndWorkingDirectoryReachTheChild) {
  auto out = run({.program = "sh", .args = {"-c", "echo \"$HV_X:$(pwd)\""}, .working_dir = "/", .env = {{"HV_X", "1"}}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "1:/\n");
}

}  // namespace
}  // namespace halvane::process
