#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "testing/support/sandbox.hpp"

namespace {

constexpr uid_t kNobody = 65534;

bool can_open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

HANDLE token_of(pid_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  EXPECT_NE(process, nullptr);
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(process, TOKEN_QUERY | TOKEN_IMPERSONATE, &token));
  EXPECT_TRUE(CloseHandle(process));
  return token;
}

// A child that runs as nobody until it is killed.
class NobodyChild {
 public:
  NobodyChild() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) pid_ = -1;
    ::close(ready[0]);
  }
  ~NobodyChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secret_ = sandbox_.root() / "secret";
    std::ofstream(secret_) << "root only";
    ::chmod(secret_.c_str(), 0600);
    ::chmod(sandbox_.root().c_str(), 0755);
  }
  halvane::testing::Sandbox sandbox_;
  std::filesystem::path secret_;
};

TEST_F(TokenTest, AThreadActsAsTheTokensUserUntilItReverts) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking on another user needs root";
  NobodyChild child;
  ASSERT_GT(child.pid(), 0);
  HANDLE token = token_of(child.pid());
  ASSERT_NE(token, nullptr);

  // A thread that exists already (a thread started meanwhile would inherit
  // the impersonation, as Linux threads inherit their creator's credentials).
  std::promise<void> go;
  auto other_thread_reads = std::async(std::launch::async, [&, started = go.get_future()]() mutable {
    started.wait();
    return can_open(secret_);
  });
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_FALSE(can_open(secret_)) << "nobody cannot read a root-only file";
  go.set_value();
  EXPECT_TRUE(other_thread_reads.get()) << "impersonation is the calling thread's alone";
  ASSERT_TRUE(RevertToSelf());
  EXPECT_TRUE(can_open(secret_));
  EXPECT_TRUE(CloseHandle(token));
}

TEST_F(TokenTest, AProcessWithoutRootsRightsMayOnlyImpersonateItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const pid_t root_pid = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    HANDLE root_token = token_of(root_pid);
    if (ImpersonateLoggedOnUser(root_token) || GetLastError() != ERROR_PRIVILEGE_NOT_HELD) ::_exit(11);
    if (can_open(secret_)) ::_exit(12);
    HANDLE own_token = token_of(::getpid());
    if (!ImpersonateLoggedOnUser(own_token) || !RevertToSelf()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TokenTest, RefusesEndedProcessesAndBadHandles) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
  ASSERT_NE(process, nullptr);
  ::waitpid(child, nullptr, 0);
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(process, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(process));

  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CloseHandle(process)) << "closed already";
  EXPECT_FALSE(ImpersonateLoggedOnUser(process));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(RevertToSelf()) << "reverting without impersonating is fine";
}

}  // namespace
