#pragma once
// sc: the Service Control Manager's command-line client.

#include <string>
#include <vector>

namespace winsim::tools {

// Runs `sc` with `args` (without the program name); the exit code.
int run_sc(const std::vector<std::string>& args);

}  // namespace winsim::tools
