#pragma once
// Whether the process that listens on the daemon's port is the daemon: its owner, as the system's
// TCP table tells it, must run the daemon's executable from the product folder under the daemon's
// account (LocalSystem as the service, an elevated administrator as the console program). The
// token and any key go out only after this check, so a process that took the port while the
// daemon was stopped, even a copy of the daemon's own executable run by a user, learns nothing.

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

// Succeeds when every listener on 127.0.0.1:<port> runs `expected` as LocalSystem or with an
// elevated token; otherwise says which process listens, what it runs and, when that is `expected`,
// under which account (its SID). A listener whose image or account cannot be read is refused too.
Status check_daemon_listener(std::uint16_t port, const std::filesystem::path& expected);

}  // namespace halvane::gui
