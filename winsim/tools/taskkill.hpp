#pragma once
// taskkill: ends processes by PID or by image name. Only processes that the
// stand-ins started for this state folder can be ended; every other live
// process is refused with "Access is denied".

#include <string>
#include <vector>

namespace winsim::tools {

// Runs `taskkill` with `args` (without the program name); the exit code:
// 0 when every process was ended, 128 when one was not found, 1 otherwise.
int run_taskkill(const std::vector<std::string>& args);

}  // namespace winsim::tools
