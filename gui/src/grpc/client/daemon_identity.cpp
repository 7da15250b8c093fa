#include "grpc/client/daemon_identity.hpp"

#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "base/paths.hpp"
#include "base/quote.hpp"
#include "base/utf16.hpp"

namespace halvane::gui {
namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;
constexpr ULONG kIpv4 = 2;   // AF_INET
constexpr ULONG kIpv6 = 23;  // AF_INET6
constexpr unsigned char kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr unsigned char kAnyV6[16] = {};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string without_exe(std::string text) {
  if (text.ends_with(".exe")) text.resize(text.size() - 4);
  return text;
}

std::uint32_t host_order(DWORD network) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&network);
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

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
    if (status == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      continue;
    }
    if (status != NO_ERROR) return fail("cannot read the TCP table", std::to_string(status));
    return buffer;
  }
}

std::string windows_error(DWORD code) { return "Windows error " + std::to_string(code); }

// Closes a process or token handle when it goes out of scope.
struct HandleGuard {
  HANDLE handle = nullptr;
  ~HandleGuard() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

Result<std::filesystem::path> process_image(HANDLE process, std::uint32_t pid) {
  std::vector<WCHAR> name(32768);
  DWORD size = static_cast<DWORD>(name.size());
  if (!QueryFullProcessImageNameW(process, 0, name.data(), &size))
    return fail(fmt::format("cannot read the image of process {}", pid), windows_error(GetLastError()));
  return std::filesystem::path(utf16::to_utf8(std::u16string_view(name.data(), size)));
}

// The account a process runs under, as its access token tells it.
struct ProcessAccount {
  std::string sid;  // as text: "S-1-5-18" for LocalSystem
  bool local_system = false;
  bool elevated = false;  // the token holds an administrator's full rights
};

Result<ProcessAccount> process_account(HANDLE process, std::uint32_t pid) {
  const std::string step = fmt::format("cannot read the account of process {}", pid);
  HandleGuard token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token.handle)) {
    token.handle = nullptr;
    return fail(step, windows_error(GetLastError()));
  }
  // The first call asks for the size of the record and the SID behind it.
  DWORD size = 0;
  if (GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(TOKEN_USER))
    return fail(step, windows_error(GetLastError()));
  // The record holds a pointer to the SID behind it, so the buffer keeps the record's alignment.
  std::vector<TOKEN_USER> user((size + sizeof(TOKEN_USER) - 1) / sizeof(TOKEN_USER));
  if (!GetTokenInformation(token.handle, TokenUser, user.data(), size, &size))
    return fail(step, windows_error(GetLastError()));
  TOKEN_ELEVATION elevation{};
  if (!GetTokenInformation(token.handle, TokenElevation, &elevation, sizeof elevation, &size))
    return fail(step, windows_error(GetLastError()));

  const PSID sid = user.front().User.Sid;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return fail(step, windows_error(GetLastError()));
  ProcessAccount account;
  account.sid = utf16::to_utf8(std::u16string_view(text));
  LocalFree(text);
  SID local_system{SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
  account.local_system = EqualSid(sid, &local_system) != FALSE;
  account.elevated = elevation.TokenIsElevated != 0;
  return account;
}

// Whether process `pid` is the daemon: it runs `expected` under the daemon's account, LocalSystem
// as the service or an elevated administrator as the console program.
Status check_process(std::uint16_t port, std::uint32_t pid, const std::filesystem::path& expected) {
  const std::string unknown = fmt::format("the listener on 127.0.0.1:{} is unknown", port);
  HandleGuard process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
  if (process.handle == nullptr)
    return fail(unknown, Error(fmt::format("cannot open process {}", pid), windows_error(GetLastError())));
  auto image = process_image(process.handle, pid);
  if (!image) return fail(unknown, std::move(image.error()));
  const std::string not_daemon = fmt::format("the listener on 127.0.0.1:{} is not the daemon", port);
  if (!same_executable(*image, expected))
    return fail(not_daemon, fmt::format("process {} runs {}", pid, quote_text(image->string())));
  auto account = process_account(process.handle, pid);
  if (!account) return fail(unknown, std::move(account.error()));
  if (!account->local_system && !account->elevated) {
    return fail(not_daemon, fmt::format("process {} runs {} as {}, neither LocalSystem nor an elevated administrator",
                                        pid, quote_text(image->string()), account->sid));
  }
  return {};
}

}  // namespace

std::filesystem::path daemon_executable() { return paths::executable_dir() / "halvanevpn-daemon.exe"; }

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
