#pragma once
// netsh: the network shell. Its first argument names a context (advfirewall,
// ...); each context handles the rest of the command line.

#include <string>
#include <vector>

namespace winsim::tools {

// Runs `netsh` with `args` (without the program name); the exit code. An
// unknown context prints "The following command was not found: <args>." and
// exits with 1.
int run_netsh(const std::vector<std::string>& args);

}  // namespace winsim::tools
