#pragma once
// netsh advfirewall: the Windows Firewall's profiles and rules on the simulated
// machine, kept in <state>/firewall.json:
//   {"current_profile": "public",
//    "profiles": {"domain": {"state": "ON", "inbound": "BlockInbound", "outbound": "AllowOutbound"}, ...},
//    "rules": [{"name": "...", "dir": "out", "action": "allow", "protocol": "any", "remoteip": "...",
//               "enable": "yes"}, ...]}
// Every command line is appended to <state>/netsh_commands.jsonl, one JSON
// array of its arguments per line. A fault entry "netsh" fails the n-th netsh
// command of any kind; "netsh advfirewall set", "netsh advfirewall show",
// "netsh advfirewall firewall add", "... firewall delete" and "... firewall
// show" fail the n-th command of that kind.
//
// The commands are a library as well as a tool, so a test can run the many
// commands of one firewall change in-process.

#include <string>
#include <vector>

#include "winsim/store.hpp"

namespace winsim::tools {

// What one command printed (Windows line ends) and its exit code.
struct NetshOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs `netsh advfirewall ...` in this process; `args` start with "advfirewall".
NetshOutput netsh_advfirewall(const std::vector<std::string>& args);

// The tool's side of it: runs netsh_advfirewall, prints its output, returns its exit code.
int run_advfirewall(const std::vector<std::string>& args);

// Names of the state files.
inline constexpr const char* kFirewallFile = "firewall.json";
inline constexpr const char* kNetshCommandsFile = "netsh_commands.jsonl";

// The command lines run so far on this machine, oldest first.
std::vector<std::vector<std::string>> recorded_netsh_commands();

}  // namespace winsim::tools
