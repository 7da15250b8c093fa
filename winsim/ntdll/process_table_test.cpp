/*
 * Checks which processes the simulated table lists to a caller and what it reports about them,
 * using real forked processes. query() reads the table through the API and turns the chained
 * records into a map keyed by pid. The tests look at a direct child, at grandchildren whose parent
 * is killed (Orphans), and at processes left behind by a short-lived parent (orphan_with). Each
 * test that forks creates its Sandbox first, because what gets recorded and listed depends on the
 * state folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winternl.h>
#include <ntstatus.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <map>
#include <vector>

#include "base/child_started_hook.hpp"
#include "testing/support/sandbox.hpp"
#include "winsim/processes.hpp"
#include "winsim/text.hpp"
#include "testkit/run.hpp"

namespace {

struct Row {
  std::string name;
  int parent = 0;
  std::uint64_t create_time = 0;
};

// Makes two calls: the first has no room and only learns the size, the second fills a buffer of
// that size.
std::map<int, Row> query() {
  ULONG needed = 0;
  EXPECT_EQ(NtQuerySystemInformation(SystemProcessInformation, nullptr, 0, &needed),
            STATUS_INFO_LENGTH_MISMATCH);
  // Elements of eight bytes keep the records aligned, and the + 1 makes up for the division
  // rounding down: 204 bytes needed give 26 elements, or 208 bytes.
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  EXPECT_EQ(NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                     static_cast<ULONG>(buffer.size() * 8), &needed),
            STATUS_SUCCESS);
  std::map<int, Row> rows;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (size_t offset = 0;;) {
    const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(bytes + offset);
    // ImageName.Length counts bytes without the terminator, so half of it is the number of UTF-16
    // units.
    const std::u16string_view name(record->ImageName.Buffer, record->ImageName.Length / 2);
    rows[static_cast<int>(reinterpret_cast<std::uintptr_t>(record->UniqueProcessId))] = {
        winsim::to_utf8(name),
        static_cast<int>(reinterpret_cast<std::uintptr_t>(record->InheritedFromUniqueProcessId)),
        static_cast<std::uint64_t>(record->CreateTime.QuadPart)};
    // The offset is relative to the current record, so it is added up; 0 must end the loop, or the
    // same record would be read forever.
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
  // The table is read while the child still waits in pause(). The checks below work on this copy,
  // so the child can be killed and reaped before one of them ends the test.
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
  // Dividing gives seconds since 1601, and 11644473600 is the number of seconds from 1601 to 1970.
  // A create_time of 133444736000000000 becomes 13344473600, then 1700000000 in Unix time.
  const auto created = rows.at(child).create_time / 10'000'000 - 11644473600ull;
  EXPECT_LE(created, now);
  // The hour is added to the left side because the values are unsigned and a subtraction could
  // wrap around.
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
    // After the fork the middle process fills its own copy of `grandchild`, so the pids have to
    // come back through a pipe.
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
    // Blocks until the middle process has started both grandchildren and written their pids, so
    // they exist once the constructor returns.
    EXPECT_EQ(::read(fds[0], grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(fds[0]);
  }
  // Waiting for the killed process matters: when waitpid returns, the grandchildren already have
  // another parent, so a query made afterwards sees the new relation.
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

  // Only `kept` is recorded, and while the middle process is still alive. The process really runs
  // this test's program, so the name expected below can only come from the path given here.
  halvane_platform_child_started(kept, "/opt/halvane/openvpn");
  orphans.end_middle();
  const auto after = query();
  ASSERT_TRUE(after.contains(kept));
  EXPECT_EQ(after.at(kept).name, "openvpn.exe") << "listed as Windows names its image";
  EXPECT_NE(after.at(kept).parent, orphans.middle);
  EXPECT_FALSE(after.contains(lost)) << "nothing but its parent tied it to this machine";
}

// A process that no process of the test started: run by a middle process that ends at once, with
// `environment` as all of its environment.
pid_t orphan_with(const std::string& environment) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t orphan = ::fork();
    if (orphan == 0) {
      char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
      // The environment holds this single entry, so nothing of the test's own environment can tie
      // the process to a machine.
      char* const envp[] = {const_cast<char*>(environment.c_str()), nullptr};
      ::execve("/bin/sleep", argv, envp);
      ::_exit(127);
    }
    (void)!::write(fds[1], &orphan, sizeof orphan);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t orphan = -1;
  EXPECT_EQ(::read(fds[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  ::close(fds[0]);
  ::waitpid(middle, nullptr, 0);
  // Once it runs sleep, its environment is the one it was started with.
  const std::filesystem::path image = "/proc/" + std::to_string(orphan) + "/exe";
  std::error_code ignored;
  // Until execve takes effect the process is a copy of the test with the test's environment, and a
  // query would judge it by that. The wait lasts at most about 500 * 10 ms = 5 seconds; a link
  // that cannot be read gives an empty path and another try.
  for (int i = 0; i < 500 && std::filesystem::read_symlink(image, ignored).filename() != "sleep"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return orphan;
}

TEST(ProcessTableTest, ListsTheProcessesStartedWithThisMachinesFolderButEndsNone) {
  halvane::testing::Sandbox sandbox;
  // The two processes differ only in the folder their environment names, so that alone decides
  // which one is listed.
  const pid_t ours = orphan_with("HALVANE_WINSIM_DIR=" + sandbox.winsim_dir().string());
  const pid_t theirs = orphan_with("HALVANE_WINSIM_DIR=" + (sandbox.root() / "elsewhere").string());
  const auto rows = query();
  EXPECT_TRUE(rows.contains(ours)) << "Windows lists every process of the machine";
  EXPECT_FALSE(rows.contains(theirs)) << "another machine's";
  const auto refused = winsim::testkit::run({"taskkill", "/PID", std::to_string(ours), "/F"});
  EXPECT_EQ(refused.exit_code, 1) << "the stand-ins did not start it";
  // Signal 0 delivers nothing and only checks that the pid still exists, which shows that taskkill
  // left it alone.
  EXPECT_EQ(::kill(ours, 0), 0);
  ::kill(ours, SIGKILL);
  ::kill(theirs, SIGKILL);
}

TEST(ProcessTableTest, ServesOnlyTheProcessClass) {
  ULONG needed = 0;
  // The class is checked before the buffer and the length, so the null buffer plays no part in
  // this result.
  EXPECT_EQ(NtQuerySystemInformation(SystemBasicInformation, nullptr, 0, &needed), STATUS_NOT_IMPLEMENTED);
}

}  // namespace
