#pragma once
// The command line of a Windows program. Windows hands a child one string, which
// the child's C runtime (or CommandLineToArgvW) splits back into arguments; this
// builds the string that splits back into exactly the given list.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace halvane::process {

// The program name (quoted when it holds a blank; it cannot hold a double quote)
// followed by each argument, quoted where needed: blanks and empty arguments
// inside double quotes, a double quote as \", and the backslashes before a
// double quote (or before the closing quote) doubled. Fails for a NUL anywhere
// or a double quote in the program name, which no command line can carry.
Result<std::string> windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace halvane::process
