#pragma once
// cmd: the command interpreter's "/C ver", which prints the system's version line
// ("Microsoft Windows [Version 10.0.22631.4602]") after an empty line.

#include <string>
#include <vector>

namespace winsim::tools {

// Runs `cmd` with `args` (without the program name); 0, or 1 for a command it does not know.
int run_cmd(const std::vector<std::string>& args);

}  // namespace winsim::tools
