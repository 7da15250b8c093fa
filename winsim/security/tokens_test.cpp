/*
 * Checks process handles, tokens, impersonation and SID records against live processes and a real
 * file. Cases that need a second account fork a child that gives up root, open its token through
 * token_of and compare the answers with what the kernel then allows. The fixture's secret file
 * shows whose credentials a thread carries: root can read it, nobody cannot. Those cases are
 * skipped unless the tests run as root.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/sandbox.hpp"
#include "winsim/processes.hpp"

namespace {

// Used as both uid and gid, and expected again as the last number of the child's SID.
constexpr uid_t kNobody = 65534;

// The kernel checks an open against the calling thread's file-system credentials, which are what
// impersonation changes.
bool can_open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// The process handle can be closed at once because a token keeps its own copy of the credentials.
// The caller owns the returned token and must close it.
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
  // Returns only after the child has become nobody, because the child writes its byte after the
  // last id change. A token opened earlier could still show root.
  NobodyChild() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // The uid goes last: once it is given up, the process may no longer change its groups or
      // gid.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that exits early makes this read return
    // 0 instead of blocking. The pid of -1 then fails the test's ASSERT_GT.
    if (::read(ready[0], &byte, 1) != 1) pid_ = -1;
    ::close(ready[0]);
  }
  ~NobodyChild() {
    // The check matters: kill with a pid of -1 would signal every process the caller may signal.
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
  // The file is readable by its owner alone, while its directory is open to everyone, so that a
  // refusal comes from the file's mode and not from this directory.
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
  // Started before the impersonation, but held back by the future until this thread has changed
  // its credentials.
  auto other_thread_reads = std::async(std::launch::async, [&, started = go.get_future()]() mutable {
    started.wait();
    return can_open(secret_);
  });
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  // Moving the file-system uid from 0 to another value also drops the capabilities that override
  // file modes, so mode 0600 applies although the effective uid is still 0.
  EXPECT_FALSE(can_open(secret_)) << "nobody cannot read a root-only file";
  go.set_value();
  // Collected before RevertToSelf, so the other thread reads the file while this one is still
  // nobody.
  EXPECT_TRUE(other_thread_reads.get()) << "impersonation is the calling thread's alone";
  ASSERT_TRUE(RevertToSelf());
  EXPECT_TRUE(can_open(secret_));
  EXPECT_TRUE(CloseHandle(token));
}

// The checks run in a forked child because giving up root cannot be undone. Its exit code names
// the step that failed: 10 dropping root, 14 opening root's token, 11 impersonating root, 12
// reading the file, 13 impersonating its own account.
TEST_F(TokenTest, AProcessWithoutRootsRightsOpensAndImpersonatesOnlyItsOwnAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const pid_t root_pid = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    HANDLE root_token = token_of(root_pid);  // opened while the child still has root's rights
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    // Another account's token needs the debug privilege, which a standard user does not hold.
    HANDLE root_process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(root_pid));
    HANDLE refused = nullptr;
    if (root_process == nullptr || OpenProcessToken(root_process, TOKEN_QUERY, &refused) ||
        GetLastError() != ERROR_ACCESS_DENIED)
      ::_exit(14);
    // Holding the token is not enough. setfsuid reports no error, so the implementation reads the
    // credentials back and refuses when they are not the wanted ones.
    if (ImpersonateLoggedOnUser(root_token) || GetLastError() != ERROR_PRIVILEGE_NOT_HELD) ::_exit(11);
    if (can_open(secret_)) ::_exit(12);
    HANDLE own_token = token_of(::getpid());
    // This needs no privilege: the token's groups equal the thread's, so the setgroups call, which
    // would be refused, is skipped.
    if (!ImpersonateLoggedOnUser(own_token) || !RevertToSelf()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessTimesTest, GiveTheCreationTimeOfTheProcessTable) {
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  // A FILETIME holds a 64-bit count of 100 ns steps in two 32-bit halves, and the high half must
  // be widened before the shift.
  const std::uint64_t own = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  EXPECT_EQ(own, winsim::process_create_time(::getpid()));
  EXPECT_GT(own, 116444736000000000ull) << "after 1970";

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  NobodyChild child;
  ASSERT_GT(child.pid(), 0);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(GetProcessTimes(process, &created, &exited, &kernel, &user));
  // The child starts later than this process, but equal times are accepted because the clock's
  // steps may be too coarse to tell them apart.
  EXPECT_GE((std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime, own);
  EXPECT_TRUE(CloseHandle(process));
  // CloseHandle removed the address from the set of open handles, so the lookup refuses it without
  // reading the freed object.
  EXPECT_FALSE(GetProcessTimes(process, &created, &exited, &kernel, &user));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// What a token says of its user: the SID as text, whether it is LocalSystem's, and the elevation.
struct Account {
  std::string sid;
  bool local_system = false;
  // Neither 0 nor 1, so a value that was never filled in matches no expectation.
  DWORD elevated = 2;
};

// Asks for the size with no buffer, then fetches into one of exactly that size. For nobody the SID
// takes 8 + 5 * 4 = 28 bytes after the TOKEN_USER record, for root 8 + 4 = 12.
Account account_of(HANDLE token) {
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<unsigned char> buffer(size);
  // The refused call still stores the full size, so the size stays right for the next call.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer.data(), size - 1, &size)) << "one byte short";
  DWORD written = 0;
  Account account;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &written)) {
    ADD_FAILURE() << "TokenUser failed with " << GetLastError();
    return account;
  }
  EXPECT_EQ(written, size);
  // Points into the buffer, so it is valid only as long as the buffer is.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  EXPECT_GE(static_cast<unsigned char*>(sid), buffer.data() + sizeof(TOKEN_USER)) << "the SID lies in the buffer";
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
  // Narrowing each character loses nothing, as a SID's text is plain ASCII.
  for (LPWSTR c = text; c != nullptr && *c != 0; ++c) account.sid += static_cast<char>(*c);
  LocalFree(text);
  SID system{SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
  account.local_system = EqualSid(sid, &system);
  TOKEN_ELEVATION elevation{};
  EXPECT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &written));
  EXPECT_EQ(written, sizeof elevation);
  account.elevated = elevation.TokenIsElevated;
  return account;
}

TEST(TokenAccountTest, RootActsAsAnElevatedLocalSystemAndAnyOtherUserAsAPlainAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  NobodyChild child;
  ASSERT_GT(child.pid(), 0);
  // Uid 0 maps to the single LocalSystem number 18. Any other uid follows 21-0-0-0 as the last
  // number, here 65534.
  const struct {
    pid_t pid;
    std::string sid;
    bool local_system;
    DWORD elevated;
  } cases[] = {
      {::getpid(), "S-1-5-18", true, 1},
      {child.pid(), "S-1-5-21-0-0-0-65534", false, 0},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.sid);
    HANDLE token = token_of(expected.pid);
    const Account account = account_of(token);
    EXPECT_EQ(account.sid, expected.sid);
    EXPECT_EQ(account.local_system, expected.local_system);
    EXPECT_EQ(account.elevated, expected.elevated);
    EXPECT_TRUE(CloseHandle(token));
  }
}

// Needs no root, since a process may open its own account's token.
TEST(TokenAccountTest, RefusesWhatWindowsRefuses) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(::getpid()));
  ASSERT_NE(process, nullptr);
  HANDLE unqueryable = nullptr;
  ASSERT_TRUE(OpenProcessToken(process, TOKEN_IMPERSONATE, &unqueryable));
  HANDLE token = token_of(::getpid());
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // Each row breaks one condition and keeps the others valid, so the error code shows which check
  // refused. The class is an int so that a row can hold a value the switch has no case for.
  const struct {
    const char* what;
    HANDLE handle;
    int information_class;
    DWORD length;
    PDWORD return_length;
    DWORD error;
  } cases[] = {
      {"a process handle", process, TokenElevation, sizeof elevation, &size, ERROR_INVALID_HANDLE},
      {"a token without TOKEN_QUERY", unqueryable, TokenElevation, sizeof elevation, &size, ERROR_ACCESS_DENIED},
      {"an elevation record of the wrong size", token, TokenElevation, sizeof elevation + 1, &size, ERROR_BAD_LENGTH},
      {"no return length", token, TokenElevation, sizeof elevation, nullptr, ERROR_NOACCESS},
      {"a class the stand-in does not answer", token, 2, sizeof elevation, &size, ERROR_INVALID_PARAMETER},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    EXPECT_FALSE(GetTokenInformation(refused.handle, static_cast<TOKEN_INFORMATION_CLASS>(refused.information_class),
                                     &elevation, refused.length, refused.return_length));
    EXPECT_EQ(GetLastError(), refused.error);
  }
  EXPECT_TRUE(CloseHandle(unqueryable));
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_TRUE(CloseHandle(process));
}

TEST(SidTest, TextAndEqualityFollowTheRecord) {
  // SID declares room for one sub-authority. The two that follow it directly in memory supply the
  // rest, so a count of 3 reads 21, 4294967295 and 0.
  struct {
    SID sid;
    DWORD more[2];
  } wide{{SID_REVISION, 3, {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}}, {21}}, {4294967295u, 0}};
  SID system{SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
  SID other_rid = system;
  other_rid.SubAuthority[0] = 19;
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(&wide, &text));
  EXPECT_EQ(std::u16string(text), u"S-1-0x123456789ABC-21-4294967295-0") << "an authority beyond 32 bits in hex";
  LocalFree(text);

  EXPECT_TRUE(EqualSid(&system, &system));
  EXPECT_FALSE(EqualSid(&system, &other_rid));
  // Success as the last error tells two valid but different SIDs from an invalid one, which also
  // compares as FALSE.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(EqualSid(&system, &wide)) << "another count of sub-authorities";
  SID invalid = system;
  invalid.Revision = 2;
  // Comparing the record with itself shows that validity is checked, not just equal bytes.
  EXPECT_FALSE(EqualSid(&invalid, &invalid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  EXPECT_FALSE(ConvertSidToStringSidW(&invalid, &text));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

}  // namespace
