#pragma once
// Windows command lines: one string that the started program splits itself.

#include <string>
#include <string_view>
#include <vector>

namespace winsim {

// Splits a command line by the rules of CommandLineToArgvW: the program name
// ends at the first space or tab, or is everything inside its leading quotes;
// the other arguments are separated by spaces and tabs, double quotes group,
// 2n backslashes before a quote give n backslashes and the quote toggles
// grouping, 2n+1 give n backslashes and a literal quote, and other backslashes
// are literal. An empty line gives no arguments.
std::vector<std::u16string> split_command_line(std::u16string_view line);
std::vector<std::string> split_command_line(std::string_view line);

// Joins arguments into the command line that split_command_line gives back
// (the program name is quoted only when it holds a space or tab, or is empty).
std::u16string join_command_line(const std::vector<std::u16string>& args);
std::string join_command_line(const std::vector<std::string>& args);

}  // namespace winsim
