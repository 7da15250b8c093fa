#pragma once
// wmic: "csproduct get UUID", printed as wmic prints to a pipe: the column heading and the value,
// each padded to the column's width and ended by "\r\r\n", then an empty line. A machine without
// a UUID (system.json) gives the heading only.

#include <string>
#include <vector>

namespace winsim::tools {

// Runs `wmic` with `args` (without the program name); 0, or 1 for a query it does not know.
int run_wmic(const std::vector<std::string>& args);

}  // namespace winsim::tools
