/*
 * Checks that API calls and command-line tools report the machine described by system.json in a
 * sandbox. The name and version tests write that file first, while the UUID test writes none and
 * expects a value to be made and kept. In-process calls and child processes have to agree, since
 * both read the same state.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/sandbox.hpp"
#include "testkit/run.hpp"
#include "windows.h"
#include "winsim/machine.hpp"
#include "winternl.h"
#include "ntstatus.h"

namespace {

using winsim::testkit::run;

// Each test gets a new fixture and so a new sandbox. The stream in describe is a temporary, so the
// file is closed before the next statement queries it.
class MachineTest : public ::testing::Test {
 protected:
  void describe(const std::string& system) { std::ofstream(sandbox_.winsim_dir() / "system.json") << system; }
  halvane::testing::Sandbox sandbox_;
};

TEST_F(MachineTest, NameQueriesTellTheSizeTheyNeed) {
  describe(R"({"computer_name": "Büro-PC", "user_name": "zoë"})");
  // Claims less room than the array has, to force the failure. The 8 that comes back is passed
  // straight to the next call, which then succeeds with an exact fit and sets 7, the length
  // without the NUL.
  DWORD size = 3;
  WCHAR name[16] = {};
  EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 8u) << "seven characters and the NUL";
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size));
  EXPECT_EQ(std::u16string(name, size), u"Büro-PC") << "the physical name defaults to the DNS name";

  size = 0;
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_EQ(size, 4u);
  // The 4 from the failed query is used again as the buffer size.
  ASSERT_TRUE(GetUserNameW(name, &size));
  EXPECT_EQ(size, 4u) << "the user-name query counts the NUL";
  EXPECT_EQ(std::u16string(name), u"zoë");
}

TEST_F(MachineTest, VersionComesFromTheStateFolder) {
  describe(R"({"version": {"major": 10, "minor": 0, "build": 26100, "revision": 2605}})");
  const HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
  ASSERT_NE(ntdll, nullptr) << "ntdll is in every process";
  const auto get_version = reinterpret_cast<NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW)>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
  ASSERT_NE(get_version, nullptr);
  RTL_OSVERSIONINFOW info{};
  EXPECT_EQ(get_version(&info), STATUS_INVALID_PARAMETER) << "the size is not set";
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_EQ(get_version(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwBuildNumber, 26100u);
  EXPECT_EQ(info.dwPlatformId, static_cast<ULONG>(VER_PLATFORM_WIN32_NT));
  // The revision is checked here because the structure above has no field for it.
  EXPECT_EQ(run({"cmd", "/C", "ver"}).out, "\r\nMicrosoft Windows [Version 10.0.26100.2605]\r\n");
}

TEST_F(MachineTest, EachMachineKeepsAUuidOfItsOwn) {
  auto first = run({"wmic", "csproduct", "get", "UUID"});
  // A second run has to print the same value, which shows that the first one stored it.
  EXPECT_EQ(first.out, run({"wmic", "csproduct", "get", "UUID"}).out);
  auto uuid = winsim::machine_info()->uuid.value_or("");
  // The padding and the doubled carriage returns are part of what wmic prints, so they are
  // compared too.
  EXPECT_EQ(first.out, "UUID                                  \r\r\n" + uuid + "  \r\r\n\r\r\n");
  EXPECT_EQ(run({"powershell", "-NoProfile", "-Command", "(Get-CimInstance", "-ClassName",
                 "Win32_ComputerSystemProduct).UUID"})
                .out,
            uuid + "\r\n");
  // A second sandbox is a second machine, which makes a UUID of its own.
  halvane::testing::Sandbox other;
  EXPECT_NE(winsim::machine_info()->uuid, uuid);
}

}  // namespace
