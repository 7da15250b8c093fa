#pragma once
// Whether a process is the daemon's Windows service, as the Service Control Manager tells any
// account that may connect to it: the process it started for "HalvaneVpnDaemon", running, from
// the daemon's executable, as LocalSystem.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace halvane::gui {

inline constexpr std::string_view kDaemonServiceName = "HalvaneVpnDaemon";

// One status read: the service's state (SERVICE_RUNNING is 4) and its process (0 when none).
struct ServiceState {
  std::uint32_t state = 0;
  std::uint32_t pid = 0;
};

// What the manager said of the service: its status, its configuration, and its status once more
// after that, so that a process that ended and gave its identifier to another in between is seen.
struct ServiceReading {
  ServiceState before;
  std::string binary_path;  // the command line the service is started with
  std::string account;      // the account it runs as ("LocalSystem")
  ServiceState after;
};

// Reads the service `name` with SC_MANAGER_CONNECT and SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG,
// the rights any account has; none when no such service is registered.
Result<std::optional<ServiceReading>> read_service(std::string_view name);

// Succeeds when process `pid` is the service's: running in both reads with that process, run as
// LocalSystem from `expected` (the program of its command line, as same_executable compares them).
// Otherwise says why not.
Status is_service_process(std::uint32_t pid, const ServiceReading& reading, const std::filesystem::path& expected);

// The program that a service's command line starts: the text in its leading quotes, else up to
// the first blank.
std::string service_program(std::string_view command_line);

}  // namespace halvane::gui
