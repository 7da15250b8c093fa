#pragma once
// netsh: the network shell, routed by its first word to a context.

#include <string>
#include <vector>

namespace winsim::tools {

// Runs `netsh` with `args` (without the program name); the exit code. An
// unknown context prints "The following command was not found: <args>." and exits 1.
int run_netsh(const std::vector<std::string>& args);

}  // namespace winsim::tools
