#pragma once
// powershell: "-Command" with one of the scripts the product runs, matched by its text in a
// small table. Options before "-Command" ("-NoProfile", "-NonInteractive", ...) are taken and
// ignored; the words after it are joined by blanks into the script, as PowerShell does.
//   (Get-CimInstance -ClassName Win32_ComputerSystemProduct).UUID
//     prints the machine's UUID (system.json), or nothing when it has none.

#include <string>
#include <vector>

namespace winsim::tools {

// Runs `powershell` with `args` (without the program name); the script's exit code, 1 for a
// script it does not know.
int run_powershell(const std::vector<std::string>& args);

}  // namespace winsim::tools
