#pragma once
// Whether the process that listens on the daemon's port is the daemon, by what the GUI program of
// a standard user may ask of the system: the listener's owner, as the TCP table tells it, must be
// the process that the Service Control Manager runs for the service "HalvaneVpnDaemon" (running,
// as LocalSystem, from the daemon's executable in the product folder), or else the process that
// the daemon recorded in its run folder, where only SYSTEM and the administrators may write (an
// administrator's daemon in the console). The token and any key go out only after this check, so
// a process that took the port while the daemon was stopped, even a copy of the daemon's own
// executable run by a user, learns nothing.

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

// Succeeds when every listener on 127.0.0.1:<port> is the daemon's service running `expected`,
// or the daemon's recorded process running an executable of that file name; otherwise says which
// process listens and why it is neither. A listener that cannot be checked is refused too.
Status check_daemon_listener(std::uint16_t port, const std::filesystem::path& expected);

}  // namespace halvane::gui
