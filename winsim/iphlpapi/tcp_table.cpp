// IP Helper's TCP connection table over the host's /proc/net/tcp and
// /proc/net/tcp6. An IPv4 connection of a dual-stack socket (IPv4-mapped
// addresses in tcp6) is listed in the IPv4 table, as Windows lists it.

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "winsock2.h"

#include "iphlpapi.h"
#include "winsim/faults.hpp"
#include "winsim/sockets.hpp"

namespace {

using Address = std::array<std::uint8_t, 16>;

// The kernel's TCP state code as Windows names it.
DWORD windows_state(int linux_state) {
  // Code 12 is a connection request whose handshake is still unfinished, so it shares a name with
  // code 3. Code 7, closed, and unknown codes take the default.
  switch (linux_state) {
    case 1:
      return MIB_TCP_STATE_ESTAB;
    case 2:
      return MIB_TCP_STATE_SYN_SENT;
    case 3:
    case 12:
      return MIB_TCP_STATE_SYN_RCVD;
    case 4:
      return MIB_TCP_STATE_FIN_WAIT1;
    case 5:
      return MIB_TCP_STATE_FIN_WAIT2;
    case 6:
      return MIB_TCP_STATE_TIME_WAIT;
    case 8:
      return MIB_TCP_STATE_CLOSE_WAIT;
    case 9:
      return MIB_TCP_STATE_LAST_ACK;
    case 10:
      return MIB_TCP_STATE_LISTEN;
    case 11:
      return MIB_TCP_STATE_CLOSING;
    default:
      return MIB_TCP_STATE_CLOSED;
  }
}

// Swaps the two bytes into the low half of the DWORD, giving network order on a little-endian
// host: 8080 is 0x1F90 and becomes 0x901F. The upper half stays zero.
DWORD network_port(std::uint16_t port) { return static_cast<DWORD>(((port & 0xFFu) << 8) | (port >> 8)); }

// Matches ::ffff:a.b.c.d, which is ten zero bytes, two 0xFF bytes and then the IPv4 address.
bool v4_mapped(const Address& address) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(address.data(), kPrefix, sizeof(kPrefix)) == 0;
}

// A tcp6 socket with IPv4-mapped ends, as an IPv4 socket.
winsim::TcpSocket as_v4(winsim::TcpSocket socket) {
  socket.v6 = false;
  std::memmove(socket.local_address.data(), socket.local_address.data() + 12, 4);
  std::memmove(socket.remote_address.data(), socket.remote_address.data() + 12, 4);
  std::fill(socket.local_address.begin() + 4, socket.local_address.end(), 0);
  std::fill(socket.remote_address.begin() + 4, socket.remote_address.end(), 0);
  return socket;
}

// Collects the sockets for one family's table and applies the class filter. A tcp6 entry goes to
// exactly one of the two tables.
std::vector<winsim::TcpSocket> sockets_of(bool v6, TCP_TABLE_CLASS table_class) {
  std::vector<winsim::TcpSocket> chosen;
  auto add = [&](const winsim::TcpSocket& socket) {
    const bool listening = windows_state(socket.state) == MIB_TCP_STATE_LISTEN;
    if (table_class == TCP_TABLE_OWNER_PID_LISTENER && !listening) return;
    if (table_class == TCP_TABLE_OWNER_PID_CONNECTIONS && listening) return;
    chosen.push_back(socket);
  };
  for (const auto& socket : winsim::tcp_sockets(false))
    if (!v6) add(socket);
  for (const auto& socket : winsim::tcp_sockets(true)) {
    // Both ends must be mapped and the socket must not be listening. A dual-stack listener
    // therefore stays in the IPv6 table while the connections it accepted from IPv4 peers appear
    // in the IPv4 table.
    const bool mapped = v4_mapped(socket.local_address) && v4_mapped(socket.remote_address) &&
                        windows_state(socket.state) != MIB_TCP_STATE_LISTEN;
    if (mapped && !v6) add(as_v4(socket));
    if (!mapped && v6) add(socket);
  }
  return chosen;
}

// Serves both table layouts: the row type is taken from the table's array, and `fill` copies one
// socket into one row.
template <class Table, class Fill>
DWORD fill_table(PVOID buffer, PDWORD size, const std::vector<winsim::TcpSocket>& sockets, Fill fill) {
  using Row = std::remove_reference_t<decltype(std::declval<Table>().table[0])>;
  // Room for one row is required even when there are no sockets. With 24-byte IPv4 rows after a
  // 4-byte count, three sockets need 76 bytes, and none or one need 28.
  const size_t needed = offsetof(Table, table) + std::max<size_t>(sockets.size(), 1) * sizeof(Row);
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<DWORD>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  auto* table = static_cast<Table*>(buffer);
  std::memset(table, 0, needed);
  table->dwNumEntries = static_cast<DWORD>(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) fill(table->table[i], sockets[i]);
  return NO_ERROR;
}

}  // namespace

// The sockets are read again on each call, so a size reported by one call can be too small for the
// next; callers should repeat on ERROR_INSUFFICIENT_BUFFER.
extern "C" DWORD WINAPI GetExtendedTcpTable(PVOID pTcpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf,
                                            TCP_TABLE_CLASS TableClass, ULONG Reserved) {
  if (auto fault = winsim::injected_fault("GetExtendedTcpTable")) return *fault;
  if (pdwSize == nullptr || Reserved != 0 || (ulAf != AF_INET && ulAf != AF_INET6)) return ERROR_INVALID_PARAMETER;
  if (TableClass != TCP_TABLE_OWNER_PID_ALL && TableClass != TCP_TABLE_OWNER_PID_LISTENER &&
      TableClass != TCP_TABLE_OWNER_PID_CONNECTIONS) {
    return ERROR_NOT_SUPPORTED;
  }
  const bool v6 = ulAf == AF_INET6;
  auto sockets = sockets_of(v6, TableClass);
  if (bOrder) {
    std::sort(sockets.begin(), sockets.end(), [](const winsim::TcpSocket& a, const winsim::TcpSocket& b) {
      return std::tie(a.local_address, a.local_port, a.remote_address, a.remote_port) <
             std::tie(b.local_address, b.local_port, b.remote_address, b.remote_port);
    });
  }
  if (!v6) {
    return fill_table<MIB_TCPTABLE_OWNER_PID>(
        pTcpTable, pdwSize, sockets, [](MIB_TCPROW_OWNER_PID& row, const winsim::TcpSocket& socket) {
          row.dwState = windows_state(socket.state);
          // The first four bytes are the address in network order, both for native IPv4 sockets
          // and for those converted by as_v4.
          std::memcpy(&row.dwLocalAddr, socket.local_address.data(), 4);
          row.dwLocalPort = network_port(socket.local_port);
          std::memcpy(&row.dwRemoteAddr, socket.remote_address.data(), 4);
          row.dwRemotePort = network_port(socket.remote_port);
          row.dwOwningPid = static_cast<DWORD>(socket.owner_pid);
        });
  }
  return fill_table<MIB_TCP6TABLE_OWNER_PID>(
      pTcpTable, pdwSize, sockets, [](MIB_TCP6ROW_OWNER_PID& row, const winsim::TcpSocket& socket) {
        std::memcpy(row.ucLocalAddr, socket.local_address.data(), 16);
        row.dwLocalPort = network_port(socket.local_port);
        std::memcpy(row.ucRemoteAddr, socket.remote_address.data(), 16);
        row.dwRemotePort = network_port(socket.remote_port);
        row.dwState = windows_state(socket.state);
        row.dwOwningPid = static_cast<DWORD>(socket.owner_pid);
      });
}
