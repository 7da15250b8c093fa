// Finds the calling process in IP Helper's TCP connection table. This unit
// uses the Windows network records and must not see the host's socket headers.

#include "ipc/caller.hpp"

#include <winsock2.h>

#include <iphlpapi.h>

#include <fmt/format.h>

#include <cstring>
#include <type_traits>
#include <vector>

namespace halvane::daemon {
namespace {

// The table may grow between asking its size and reading it: each attempt
// leaves room for that many more rows.
constexpr int kTableAttempts = 8;
constexpr std::size_t kRowsToSpare = 64;

std::uint16_t host_port(DWORD port) { return static_cast<std::uint16_t>(((port & 0xFFu) << 8) | ((port >> 8) & 0xFFu)); }

Result<std::vector<std::uint64_t>> tcp_table(ULONG family) {
  DWORD size = 0;
  std::vector<std::uint64_t> buffer;
  for (int attempt = 0; attempt < kTableAttempts; ++attempt) {
    const DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                             TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) return fail(fmt::format("GetExtendedTcpTable failed with {}", result));
    size += static_cast<DWORD>(kRowsToSpare * sizeof(MIB_TCP6ROW_OWNER_PID));
    buffer.assign(size / sizeof(std::uint64_t) + 1, 0);
  }
  return fail("GetExtendedTcpTable kept growing");
}

// The owner of every established connection whose local end is `peer` and
// whose remote port is the server's.
template <class Table>
std::vector<DWORD> owners(const std::vector<std::uint64_t>& buffer, const PeerEndpoint& peer,
                          std::uint16_t server_port) {
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  std::vector<DWORD> found;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    if (row.dwState != MIB_TCP_STATE_ESTAB || host_port(row.dwLocalPort) != peer.port) continue;
    if (server_port != 0 && host_port(row.dwRemotePort) != server_port) continue;
    if constexpr (std::is_same_v<Table, MIB_TCPTABLE_OWNER_PID>) {
      if (std::memcmp(&row.dwLocalAddr, peer.address.data(), 4) != 0) continue;
    } else {
      if (std::memcmp(row.ucLocalAddr, peer.address.data(), 16) != 0) continue;
    }
    found.push_back(row.dwOwningPid);
  }
  return found;
}

}  // namespace

Result<std::uint32_t> calling_process(const CallPeer& peer, std::uint16_t server_port) {
  constexpr std::string_view kFailure = "Cannot identify the calling process";
  auto endpoint = parse_peer(peer.address);
  if (!endpoint) return fail(std::string(kFailure), endpoint.error());
  auto buffer = tcp_table(endpoint->v6 ? AF_INET6 : AF_INET);
  if (!buffer) return fail(std::string(kFailure), buffer.error());
  const auto found = endpoint->v6 ? owners<MIB_TCP6TABLE_OWNER_PID>(*buffer, *endpoint, server_port)
                                  : owners<MIB_TCPTABLE_OWNER_PID>(*buffer, *endpoint, server_port);
  if (found.empty()) return fail(std::string(kFailure), fmt::format("no connection from {}", peer.address));
  for (const DWORD pid : found) {
    if (pid == 0 || pid != found.front())
      return fail(std::string(kFailure), fmt::format("no single owner of the connection from {}", peer.address));
  }
  return found.front();
}

}  // namespace halvane::daemon
