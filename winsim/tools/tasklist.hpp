#pragma once
// tasklist: the processes of this machine, as Windows lists them.

#include <string>
#include <vector>

namespace winsim::tools {

// Runs `tasklist` with `args` (without the program name); the exit code.
int run_tasklist(const std::vector<std::string>& args);

}  // namespace winsim::tools
