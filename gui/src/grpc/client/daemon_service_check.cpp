/*
 * Reads what the Service Control Manager says of a service and judges from it whether a given
 * process is that service. Reading and judging are separate: read_service collects two states with
 * the configuration between them, and is_service_process works on that result without asking the
 * system. Its refusals are clauses beginning with "it" or "its", made to stand in a longer message
 * about the service.
 */
#include "grpc/client/daemon_service_check.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <vector>

#include "base/quote.hpp"
#include "base/utf16_wide.hpp"
#include "grpc/client/daemon_identity.hpp"

namespace halvane::gui {
namespace {

std::string windows_error(DWORD code) { return "Windows error " + std::to_string(code); }

// Closes a handle of the Service Control Manager when it goes out of scope.
struct ServiceHandle {
  SC_HANDLE handle = nullptr;
  ~ServiceHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

Result<ServiceState> read_state(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                            &needed))
    return fail("cannot read the service's status", windows_error(GetLastError()));
  return ServiceState{status.dwCurrentState, status.dwProcessId};
}

// Holds copies in UTF-8, because the texts the system returns lie in a buffer that ends with
// read_config.
struct ServiceConfig {
  std::string binary_path;
  std::string account;
};

Result<ServiceConfig> read_config(SC_HANDLE service) {
  DWORD needed = 0;
  // Asked with no buffer, the call is meant to fail and tell the size in bytes; success or another
  // error leaves no size to rely on.
  if (QueryServiceConfigW(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return fail("cannot read the service's configuration", windows_error(GetLastError()));
  // The texts lie behind the record, which holds pointers: the buffer keeps the record's alignment.
  std::vector<QUERY_SERVICE_CONFIGW> buffer((needed + sizeof(QUERY_SERVICE_CONFIGW) - 1) /
                                            sizeof(QUERY_SERVICE_CONFIGW));
  // The count was rounded up to whole records: with records of 64 bytes, 200 needed bytes give
  // (200 + 63) / 64 = 4 records, so 256 bytes are offered here.
  if (!QueryServiceConfigW(service, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(QUERY_SERVICE_CONFIGW)),
                           &needed))
    return fail("cannot read the service's configuration", windows_error(GetLastError()));
  const QUERY_SERVICE_CONFIGW& config = buffer.front();
  return ServiceConfig{utf16::to_utf8_from(static_cast<const WCHAR*>(config.lpBinaryPathName)),
                       utf16::to_utf8_from(static_cast<const WCHAR*>(config.lpServiceStartName))};
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<std::optional<ServiceReading>> read_service(std::string_view name) {
  // Declared before the service's handle and so closed after it.
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (manager.handle == nullptr)
    return fail("cannot connect to the Service Control Manager", windows_error(GetLastError()));
  const std::basic_string<WCHAR> wide_name = utf16::from_utf8_as<WCHAR>(name);
  ServiceHandle service{OpenServiceW(manager.handle, wide_name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)};
  if (service.handle == nullptr) {
    // Taken at once, before another call can replace it. A service that is not registered is an
    // answer, not a failure.
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) return std::nullopt;
    return fail(fmt::format("cannot open the service {}", name), windows_error(error));
  }
  auto before = read_state(service.handle);
  if (!before) return std::unexpected(std::move(before.error()));
  // Must stay between the two state reads: only then does an unchanged process vouch for the
  // configuration.
  auto config = read_config(service.handle);
  if (!config) return std::unexpected(std::move(config.error()));
  auto after = read_state(service.handle);
  if (!after) return std::unexpected(std::move(after.error()));
  return ServiceReading{*before, std::move(config->binary_path), std::move(config->account), *after};
}

std::string service_program(std::string_view command_line) {
  if (command_line.starts_with('"')) {
    // For "/tmp/d.exe" --service in quotes, the closing quote is at 11 and the 10 characters from
    // 1 are taken. Without a closing quote the rest of the line is the program.
    const std::size_t close = command_line.find('"', 1);
    return std::string(command_line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // With no blank the whole line is taken; an unquoted path that contains a blank ends there.
  return std::string(command_line.substr(0, command_line.find_first_of(" \t")));
}

Status is_service_process(std::uint32_t pid, const ServiceReading& reading, const std::filesystem::path& expected) {
  if (reading.before.state != SERVICE_RUNNING) return fail(fmt::format("it is in state {}", reading.before.state));
  if (reading.before.pid != pid) return fail(fmt::format("it runs as process {}", reading.before.pid));
  // Both reads must show the same running process, or the configuration might belong to a
  // different run of the service.
  if (reading.after.state != SERVICE_RUNNING || reading.after.pid != pid)
    return fail("its process changed while it was read");
  if (!iequals_ascii(reading.account, "LocalSystem"))
    return fail(fmt::format("it runs as {}", quote_text(reading.account)));
  const std::string program = service_program(reading.binary_path);
  if (!same_executable(std::filesystem::path(program), expected))
    return fail(fmt::format("it runs {}", quote_text(program)));
  return {};
}

}  // namespace halvane::gui
