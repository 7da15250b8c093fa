// A program's questions to the Service Control Manager: handles with the rights the caller's
// account may have, and the status and configuration from the service records.

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/support/sandbox.hpp"
#include "windows.h"
#include "winsim/processes.hpp"
#include "winsim/scm.hpp"
#include "winsim/store.hpp"
#include "winsim/text.hpp"

namespace {

// The registered spelling; the first test also opens the service in lower case to show that case
// does not matter.
constexpr char16_t kName[] = u"ProbeService";

// Registers one stopped service before each test. The sandbox is a member, so it exists before
// SetUp writes the first record.
class ServiceApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service type and start type are left at their defaults, which the configuration test
    // expects to be an own process started on demand.
    ASSERT_TRUE(winsim::scm::create_service({.name = "ProbeService",
                                             .binary_path = "\"C:\\Program Files\\Probe\\probe.exe\" --service",
                                             .display_name = "Probe",
                                             .start_name = "NT AUTHORITY\\LocalService"}));
  }

  // The records say this very process runs the service.
  void run_as_this_process() {
    // The pid is stored with the process's start time, because a pid by itself could belong to a
    // later process. The key must be the registered spelling: operator[] would add a new entry for
    // any other.
    ASSERT_TRUE(winsim::update_state("services.json", [](winsim::Json& doc) -> winsim::Outcome<void> {
      winsim::Json& runtime = doc["ProbeService"]["runtime"];
      runtime["status"]["dwCurrentState"] = SERVICE_RUNNING;
      runtime["pid"] = ::getpid();
      runtime["process_start_time"] = *winsim::process_start_time(::getpid());
      return {};
    }));
  }

  halvane::testing::Sandbox box;
};

// The status starts zeroed and 0 is no service state, so after a failed query the caller's
// comparison of the state fails as well.
SERVICE_STATUS_PROCESS status_of(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                   &needed))
      << GetLastError();
  return status;
}

TEST_F(ServiceApiTest, AnswersStatusAndConfigurationFromTheRecords) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, u"ServicesActive", SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, u"probeservice", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr) << "names compare without case";

  SERVICE_STATUS_PROCESS status = status_of(service);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwProcessId, 0u);
  // The same handle must show the new state, which proves that it holds no copy of the status from
  // when it was opened.
  run_as_this_process();
  status = status_of(service);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwProcessId, static_cast<DWORD>(::getpid()));

  DWORD needed = 0;
  // The usual first call: no buffer, just the size. It fails, yet fills in `needed`.
  EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Elements of the record's own type give the buffer the alignment its pointers need. The
  // division rounds down, so one is added: a need of two and a half records gives three.
  std::vector<QUERY_SERVICE_CONFIGW> buffer(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  // The failed call writes the full size back to `needed`, so the next call can pass it unchanged.
  EXPECT_FALSE(QueryServiceConfigW(service, buffer.data(), needed - 1, &needed)) << "one byte short";
  ASSERT_TRUE(QueryServiceConfigW(service, buffer.data(), needed, &needed));
  const QUERY_SERVICE_CONFIGW& config = buffer.front();
  EXPECT_EQ(std::u16string(config.lpBinaryPathName), u"\"C:\\Program Files\\Probe\\probe.exe\" --service");
  EXPECT_EQ(std::u16string(config.lpServiceStartName), u"NT AUTHORITY\\LocalService");
  EXPECT_EQ(std::u16string(config.lpDisplayName), u"Probe");
  EXPECT_EQ(config.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config.dwStartType, SERVICE_DEMAND_START);

  // The buffer is large enough here, so the level alone causes the refusal.
  EXPECT_FALSE(QueryServiceStatusEx(service, static_cast<SC_STATUS_TYPE>(1), reinterpret_cast<LPBYTE>(&status),
                                    sizeof status, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  // SERVICE_STATUS has seven DWORDs and SERVICE_STATUS_PROCESS nine, so 28 bytes are offered where
  // 36 are needed.
  EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                    sizeof(SERVICE_STATUS), &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
  // The manager's handle is open and valid, so this is refused for its kind and not as an unknown
  // address.
  EXPECT_FALSE(QueryServiceStatusEx(reinterpret_cast<SC_HANDLE>(manager), SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "a manager is no service";

  EXPECT_EQ(OpenServiceW(manager, u"NoSuchService", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  // Rights belong to the handle and not to the caller: even an administrator cannot read the
  // status through one opened for the configuration.
  SC_HANDLE config_only = OpenServiceW(manager, kName, SERVICE_QUERY_CONFIG);
  ASSERT_NE(config_only, nullptr);
  EXPECT_FALSE(QueryServiceStatusEx(config_only, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                    sizeof status, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  EXPECT_TRUE(CloseServiceHandle(config_only));
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(CloseServiceHandle(manager));
  // The address left the set at the first close, so the second is refused without touching freed
  // memory.
  EXPECT_FALSE(CloseServiceHandle(manager));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenSCManagerW(u"\\\\elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(OpenSCManagerW(nullptr, u"ServicesFailed", SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST));
}

// A standard user may connect and query status and configuration; creating, starting, stopping
// and changing are the administrators'.
TEST_F(ServiceApiTest, AStandardUserMayOnlyQuery) {
  // Giving up root for another uid takes root to begin with, so the test is skipped for anyone
  // else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  // The record is changed while the process is still root. Mode 0711 on the sandbox then lets the
  // other user pass through the directory to the records without listing it.
  run_as_this_process();
  ::chmod(box.root().c_str(), 0711);
  // Taken before the fork: the record names the parent, and getpid in the child would return the
  // child's own pid.
  const DWORD service_pid = static_cast<DWORD>(::getpid());
  const pid_t child = ::fork();
  // Test assertions made in the child would not reach the parent's results, so each step has its
  // own exit code. _exit also keeps the child from running the fixture's cleanup on the sandbox
  // that the parent still uses.
  if (child == 0) {
    // The order matters: after setuid the process would no longer have the privilege to change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE) != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
      ::_exit(11);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) ::_exit(12);
    // SERVICE_ALL_ACCESS includes the query rights, yet it must be refused whole and not reduced
    // to them.
    for (const DWORD right : {SERVICE_START, SERVICE_STOP, SERVICE_CHANGE_CONFIG, SERVICE_ALL_ACCESS}) {
      if (OpenServiceW(manager, kName, right) != nullptr || GetLastError() != ERROR_ACCESS_DENIED) ::_exit(13);
    }
    SC_HANDLE service = OpenServiceW(manager, kName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (service == nullptr) ::_exit(14);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // The service's process belongs to another user here and must still count as running.
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed) ||
        status.dwCurrentState != SERVICE_RUNNING || status.dwProcessId != service_pid)
      ::_exit(15);
    if (QueryServiceConfigW(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) ::_exit(16);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit code exists only after a normal exit, so a child ended by a signal fails here before
  // the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
