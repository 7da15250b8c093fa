#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winternl.h>
#include <ntstatus.h>

#include <chrono>
#include <map>
#include <vector>

#include "base/spawn.hpp"
#include "testing/support/sandbox.hpp"
#include "winsim/processes.hpp"
#include "winsim/text.hpp"

namespace {

struct Row {
  std::string name;
  int parent = 0;
  std::uint64_t create_time = 0;
};

std::map<int, Row> query() {
  ULONG needed = 0;
  EXPECT_EQ(NtQuerySystemInformation(SystemProcessInformation, nullptr, 0, &needed),
            STATUS_INFO_LENGTH_MISMATCH);
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  EXPECT_EQ(NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                     static_cast<ULONG>(buffer.size() * 8), &needed),
            STATUS_SUCCESS);
  std::map<int, Row> rows;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (size_t offset = 0;;) {
    const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(bytes + offset);
    const std::u16string_view name(record->ImageName.Buffer, record->ImageName.Length / 2);
    rows[static_cast<int>(reinterpret_cast<std::uintptr_t>(record->UniqueProcessId))] = {
        winsim::to_utf8(name),
        static_cast<int>(reinterpret_cast<std::uintptr_t>(record->InheritedFromUniqueProcessId)),
        static_cast<std::uint64_t>(record->CreateTime.QuadPart)};
    if (record->NextEntryOffset == 0) break;
    offset += record->NextEntryOffset;
  }
  return rows;
}

TEST(ProcessTableTest, ShowsTheCallerItsChildrenAndTheRecordedProcessesOnly) {
  halvane::testing::Sandbox sandbox;
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_TRUE(winsim::record_process(child, "halvane.openvpn.exe"));
  const auto rows = query();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  ASSERT_TRUE(rows.contains(getpid()));
  ASSERT_TRUE(rows.contains(child));
  EXPECT_EQ(rows.at(child).name, "halvane.openvpn.exe");
  EXPECT_EQ(rows.at(child).parent, getpid());
  EXPECT_FALSE(rows.contains(1)) << "the host's other processes stay invisible";
  // Created within the last hour, in 100-ns units since 1601.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const auto created = rows.at(child).create_time / 10'000'000 - 11644473600ull;
  EXPECT_LE(created, now);
  EXPECT_GT(created + 3600, now);

  {
    halvane::testing::Sandbox other;
    EXPECT_FALSE(query().contains(child)) << "another state folder does not see the record";
  }
}

// Two grandchildren of the test, started by a middle process that then ends.
struct Orphans {
  pid_t middle = -1;
  pid_t grandchild[2] = {-1, -1};

  Orphans() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    middle = ::fork();
    if (middle == 0) {
      for (pid_t& pid : grandchild) {
        pid = ::fork();
        if (pid == 0) {
          ::pause();
          ::_exit(0);
        }
      }
      (void)!::write(fds[1], grandchild, sizeof grandchild);
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    EXPECT_EQ(::read(fds[0], grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(fds[0]);
  }
  void end_middle() {
    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
  }
  ~Orphans() {
    end_middle();
    for (pid_t pid : grandchild) ::kill(pid, SIGKILL);
  }
};

TEST(ProcessTableTest, AStartedChildStaysListedAfterItsParentEndsAndAnUnrecordedOneDoesNot) {
  halvane::testing::Sandbox sandbox;
  Orphans orphans;
  const auto [kept, lost] = orphans.grandchild;
  const auto before = query();
  ASSERT_TRUE(before.contains(kept) && before.contains(lost)) << "descendants of the caller are listed";
  EXPECT_EQ(before.at(kept).parent, orphans.middle);

  halvane_platform_child_started(kept, "/opt/halvane/openvpn");
  orphans.end_middle();
  const auto after = query();
  ASSERT_TRUE(after.contains(kept));
  EXPECT_EQ(after.at(kept).name, "openvpn.exe") << "listed as Windows names its image";
  EXPECT_NE(after.at(kept).parent, orphans.middle);
  EXPECT_FALSE(after.contains(lost)) << "nothing but its parent tied it to this machine";
}

TEST(ProcessTableTest, ServesOnlyTheProcessClass) {
  ULONG needed = 0;
  EXPECT_EQ(NtQuerySystemInformation(SystemBasicInformation, nullptr, 0, &needed), STATUS_NOT_IMPLEMENTED);
}

}  // namespace
