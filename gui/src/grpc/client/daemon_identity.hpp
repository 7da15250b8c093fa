#pragma once
// Whether the process that listens on the daemon's port is the daemon: its owner, as the system's
// TCP table tells it, must run the daemon's executable from the product folder. The token and any
// key go out only after this check, so a process that took the port while the daemon was stopped
// learns nothing.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace halvane::gui {

// "halvanevpn-daemon.exe" in the folder of the program's own executable.
std::filesystem::path daemon_executable();

// Whether two executable paths name the same file as Windows compares them: ASCII case ignored,
// and ".exe" optional on either side.
bool same_executable(const std::filesystem::path& a, const std::filesystem::path& b);

// The identifiers of the processes listening on 127.0.0.1:<port> or on every IPv4 address; fails
// when there is none.
Result<std::vector<std::uint32_t>> listening_processes(std::uint16_t port);

// Succeeds when every listener on 127.0.0.1:<port> runs `expected`; otherwise says who listens.
Status check_daemon_listener(std::uint16_t port, const std::filesystem::path& expected);

}  // namespace halvane::gui
