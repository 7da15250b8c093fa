#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/support/sandbox.hpp"
#include "testkit/run.hpp"
#include "winsim/processes.hpp"

namespace {

using winsim::testkit::run;

// A child that waits to be ended; reaped at the end of the test.
class Sleeper {
 public:
  Sleeper() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    reap();
  }
  int pid() const { return pid_; }
  // The signal that ended the child.
  int reap() {
    int status = 0;
    if (!reaped_ && ::waitpid(pid_, &status, 0) == pid_) {
      reaped_ = true;
      signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return signal_;
  }

 private:
  int pid_;
  bool reaped_ = false;
  int signal_ = 0;
};

class TaskkillTest : public ::testing::Test {
 protected:
  halvane::testing::Sandbox sandbox_;
};

TEST_F(TaskkillTest, EndsARecordedProcessByPidAndByImageName) {
  Sleeper by_pid, by_name;
  ASSERT_TRUE(winsim::record_process(by_pid.pid(), "halvane.openvpn.exe"));
  ASSERT_TRUE(winsim::record_process(by_name.pid(), "Other.exe"));

  const auto forced = run({"taskkill", "/PID", std::to_string(by_pid.pid()), "/F"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out,
            "SUCCESS: The process with PID " + std::to_string(by_pid.pid()) + " has been terminated.\r\n");
  EXPECT_EQ(by_pid.reap(), SIGKILL);

  const auto asked = run({"taskkill", "/im", "other*"});
  EXPECT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_EQ(asked.out, "SUCCESS: Sent termination signal to the process \"Other.exe\" with PID " +
                           std::to_string(by_name.pid()) + ".\r\n");
  EXPECT_EQ(by_name.reap(), SIGTERM);
}

TEST_F(TaskkillTest, RefusesProcessesTheStandInsDidNotStart) {
  Sleeper unrecorded;
  const auto result = run({"taskkill", "/PID", std::to_string(unrecorded.pid()), "/F"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "ERROR: The process with PID " + std::to_string(unrecorded.pid()) +
                            " could not be terminated.\r\nReason: Access is denied.\r\n");
  EXPECT_EQ(::kill(unrecorded.pid(), 0), 0) << "still running";
}

TEST_F(TaskkillTest, MissingProcessesAndBadUsage) {
  const auto pid = run({"taskkill", "/PID", "999999999", "/F"});
  EXPECT_EQ(pid.exit_code, 128);
  EXPECT_EQ(pid.err, "ERROR: The process \"999999999\" not found.\r\n");
  const auto image = run({"taskkill", "/IM", "nothing.exe"});
  EXPECT_EQ(image.exit_code, 128);
  EXPECT_EQ(image.err, "ERROR: The process \"nothing.exe\" not found.\r\n");
  const auto usage = run({"taskkill", "/F"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.err,
            "ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\nType \"TASKKILL /?\" for "
            "usage.\r\n");
}

}  // namespace
