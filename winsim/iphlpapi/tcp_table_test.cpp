/*
 * Checks GetExtendedTcpTable against real loopback connections opened by the test process, and
 * then its error codes. The table helper asks for the size, fetches the rows and has rows_of turn
 * either family's layout into a common Row; client_row then picks the client end of a connection
 * by its ports. Each test creates its Sandbox before the first call, and the last one uses that
 * folder to inject a fault.
 */
#include <gtest/gtest.h>
#include <winsock2.h>

#include <iphlpapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "testing/support/sandbox.hpp"
#include "testkit/loopback.hpp"

namespace {

using winsim::testkit::LoopbackConnection;
using winsim::testkit::LoopbackFamily;

// Undoes the byte swap of the table's port fields: 0x901F gives 0x1F90, which is 8080.
std::uint16_t host_port(DWORD port) { return static_cast<std::uint16_t>(((port & 0xFF) << 8) | ((port >> 8) & 0xFF)); }

// One shape for both families; `local` has 4 bytes for an IPv4 row and 16 for an IPv6 row.
struct Row {
  DWORD state = 0;
  std::vector<UCHAR> local;
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  DWORD pid = 0;
};

template <class Table>
std::vector<Row> rows_of(const std::vector<std::uint64_t>& buffer) {
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  std::vector<Row> rows;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    Row copy{row.dwState, {}, host_port(row.dwLocalPort), host_port(row.dwRemotePort), row.dwOwningPid};
    // The two row types name their address fields differently, so the choice has to be made at
    // compile time; an ordinary if would not compile for either table.
    if constexpr (std::is_same_v<Table, MIB_TCPTABLE_OWNER_PID>) {
      copy.local.resize(4);
      std::memcpy(copy.local.data(), &row.dwLocalAddr, 4);
    } else {
      copy.local.assign(row.ucLocalAddr, row.ucLocalAddr + 16);
    }
    rows.push_back(copy);
  }
  return rows;
}

std::vector<Row> table(ULONG family) {
  DWORD size = 0;
  EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  size += 64 * sizeof(MIB_TCP6ROW_OWNER_PID);  // room for connections opened meanwhile
  // Whole 8-byte elements keep the buffer aligned, and the extra one covers the remainder: 100
  // bytes give 13 elements, or 104 bytes.
  std::vector<std::uint64_t> buffer(size / 8 + 1);
  EXPECT_EQ(GetExtendedTcpTable(buffer.data(), &size, TRUE, family, TCP_TABLE_OWNER_PID_ALL, 0),
            static_cast<DWORD>(NO_ERROR));
  return family == AF_INET ? rows_of<MIB_TCPTABLE_OWNER_PID>(buffer) : rows_of<MIB_TCP6TABLE_OWNER_PID>(buffer);
}

// This process holds both ends, so the table has two rows with the same pair of ports. Requiring
// the client port on the local side selects the client's row.
std::optional<Row> client_row(ULONG family, const LoopbackConnection& connection) {
  for (const auto& row : table(family)) {
    if (row.local_port == connection.client_port() && row.remote_port == connection.server_port()) return row;
  }
  return std::nullopt;
}

TEST(TcpTableTest, NamesTheProcessThatHoldsEachEndOfAConnection) {
  halvane::testing::Sandbox sandbox;
  struct Case {
    LoopbackFamily family;
    ULONG table;
    std::vector<UCHAR> local;
  };
  const std::vector<UCHAR> v4_loopback{127, 0, 0, 1};
  std::vector<UCHAR> v6_loopback(16, 0);
  v6_loopback[15] = 1;
  // The third case connects over an IPv6 socket with mapped addresses and expects a 4-byte local
  // address in the IPv4 table.
  for (const auto& c : {Case{LoopbackFamily::V4, AF_INET, v4_loopback}, Case{LoopbackFamily::V6, AF_INET6, v6_loopback},
                        Case{LoopbackFamily::V4MappedOnV6, AF_INET, v4_loopback}}) {
    SCOPED_TRACE(static_cast<int>(c.family));
    LoopbackConnection connection(c.family);
    ASSERT_TRUE(connection.ok());
    const auto row = client_row(c.table, connection);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->state, static_cast<DWORD>(MIB_TCP_STATE_ESTAB));
    EXPECT_EQ(row->local, c.local);
    EXPECT_EQ(row->pid, static_cast<DWORD>(::getpid()));
    const ULONG other = c.table == AF_INET ? AF_INET6 : AF_INET;
    EXPECT_FALSE(client_row(other, connection).has_value()) << "one connection is in one table";
  }
}

TEST(TcpTableTest, OwnerIsTheChildThatKeptTheSocket) {
  halvane::testing::Sandbox sandbox;
  LoopbackConnection connection(LoopbackFamily::V4);
  ASSERT_TRUE(connection.ok());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Forking after the connection is open gives the child its own copies of the descriptors. Once
  // the parent closes the client end, the child is its only holder.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // Waits for the child's byte, which shows that it is running before the parent lets go of the
  // socket.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  connection.close_client();

  const auto row = client_row(AF_INET, connection);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Asserted only after the child has been killed and reaped, because a failing ASSERT returns at
  // once and would leave it paused.
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->pid, static_cast<DWORD>(child));
}

TEST(TcpTableTest, RefusesWhatWindowsRefuses) {
  halvane::testing::Sandbox sandbox;
  DWORD size = 0;
  EXPECT_EQ(GetExtendedTcpTable(nullptr, nullptr, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, AF_UNSPEC, TCP_TABLE_OWNER_PID_ALL, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 1),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_BASIC_ALL, 0),
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  std::vector<std::uint64_t> buffer(4);
  // The buffer really has 32 bytes but only 8 are declared. That is less than the minimum for an
  // empty table, so the result does not depend on the host's connections.
  size = 8;
  EXPECT_EQ(GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GE(size, sizeof(MIB_TCPTABLE_OWNER_PID));

  std::filesystem::create_directories(sandbox.winsim_dir());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // call. Without the fault these arguments would give ERROR_INSUFFICIENT_BUFFER.
  std::ofstream(sandbox.winsim_dir() / "faults.json") << R"({"GetExtendedTcpTable": {"error": 5}})";
  EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
