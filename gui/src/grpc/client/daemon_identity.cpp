/*
 * Finds the processes that listen on a loopback port and tests them against the daemon's service
 * and its recorded process. check_daemon_listener takes the owners from listening_processes, which
 * filters the IPv4 and IPv6 tables read by listener_table, and passes them one at a time to
 * check_process. A port without a listener is already an error in listening_processes, so success
 * means that at least one process was checked. Any step that cannot be carried out on the way to a
 * match fails the check.
 */
#include "grpc/client/daemon_identity.hpp"

#include <windows.h>
#include <iphlpapi.h>

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "base/paths.hpp"
#include "grpc/client/daemon_record_check.hpp"
#include "grpc/client/daemon_service_check.hpp"

namespace halvane::gui {
namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;
constexpr ULONG kIpv4 = 2;   // AF_INET
constexpr ULONG kIpv6 = 23;  // AF_INET6
constexpr unsigned char kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr unsigned char kAnyV6[16] = {};

// Changes A to Z only, so the result does not depend on the locale; other letters keep their case.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The suffix test is case-sensitive, so the text must be lowered first, as same_executable does.
std::string without_exe(std::string text) {
  if (text.ends_with(".exe")) text.resize(text.size() - 4);
  return text;
}

// The table keeps addresses in network byte order. Taking the bytes in memory order, 7f 00 00 01
// gives 0x7f000001, the form of kLoopback, whatever the byte order of the machine.
std::uint32_t host_order(DWORD network) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&network);
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Only the first two bytes hold the port, high byte first; the other two are ignored. Bytes 84 1c
// give 0x84 * 256 + 0x1c = 33820.
std::uint16_t port_of(DWORD network_port) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&network_port);
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The listening rows of one family's table (MIB_TCPTABLE_OWNER_PID or MIB_TCP6TABLE_OWNER_PID).
Result<std::vector<unsigned char>> listener_table(ULONG family) {
  std::vector<unsigned char> buffer(16 * 1024);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD status = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    // The call has put the needed size in `size`. The table can grow again before the next
    // attempt, hence a loop and not a single retry.
    if (status == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      continue;
    }
    if (status != NO_ERROR) return fail("cannot read the TCP table", std::to_string(status));
    return buffer;
  }
}

// Whether process `pid` is the daemon: the service's process, or else the process that the
// daemon recorded in its run folder.
Status check_process(std::uint16_t port, std::uint32_t pid, const std::filesystem::path& expected) {
  auto service = read_service(kDaemonServiceName);
  // A failed service query ends the check without a look at the record; a service that is merely
  // not registered goes on to it.
  if (!service) return fail(fmt::format("the listener on 127.0.0.1:{} is unknown", port), std::move(service.error()));
  std::string not_service = "it is not registered";
  if (*service) {
    Status is_service = is_service_process(pid, **service, expected);
    if (is_service) return {};
    not_service = is_service.error().to_string();
  }
  // No service runs this listener: an administrator's daemon in the console may.
  Status recorded = is_recorded_daemon(pid, daemon_process_record_path(), expected);
  if (recorded) return {};
  return fail(fmt::format("the listener on 127.0.0.1:{} is not the daemon", port),
              fmt::format("process {} is neither the service {} ({}) nor the daemon's recorded process ({})", pid,
                          kDaemonServiceName, not_service, recorded.error().to_string()));
}

}  // namespace

std::filesystem::path daemon_executable() { return paths::executable_dir() / "halvanevpn-daemon.exe"; }

// Compares the text of the paths and does not touch the disk: "." and ".." are resolved, links are
// not. Case and a final ".exe" do not count, so "C:\App\.\Tool.EXE" equals "c:\app\tool".
bool same_executable(const std::filesystem::path& a, const std::filesystem::path& b) {
  return without_exe(lower_ascii(a.lexically_normal().string())) ==
         without_exe(lower_ascii(b.lexically_normal().string()));
}

Result<std::vector<std::uint32_t>> listening_processes(std::uint16_t port) {
  std::vector<std::uint32_t> owners;
  auto ipv4 = listener_table(kIpv4);
  if (!ipv4) return std::unexpected(std::move(ipv4.error()));
  const auto* v4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(ipv4->data());
  for (DWORD i = 0; i < v4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = v4->table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN || port_of(row.dwLocalPort) != port) continue;
    const std::uint32_t address = host_order(row.dwLocalAddr);
    if (address == kLoopback || address == 0) owners.push_back(row.dwOwningPid);
  }
  // A dual-stack socket takes IPv4 connections too: bound to ::ffff:127.0.0.1 or to ::.
  auto ipv6 = listener_table(kIpv6);
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));
  const auto* v6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(ipv6->data());
  for (DWORD i = 0; i < v6->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = v6->table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN || port_of(row.dwLocalPort) != port) continue;
    if (std::memcmp(row.ucLocalAddr, kMappedLoopback, 16) == 0 || std::memcmp(row.ucLocalAddr, kAnyV6, 16) == 0)
      owners.push_back(row.dwOwningPid);
  }
  if (owners.empty()) return fail(fmt::format("no process listens on 127.0.0.1:{}", port));
  return owners;
}

Status check_daemon_listener(std::uint16_t port, const std::filesystem::path& expected) {
  auto owners = listening_processes(port);
  if (!owners) return std::unexpected(std::move(owners.error()));
  for (std::uint32_t pid : *owners) {
    if (Status daemon = check_process(port, pid, expected); !daemon) return daemon;
  }
  return {};
}

}  // namespace halvane::gui
