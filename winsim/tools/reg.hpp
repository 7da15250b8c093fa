#pragma once
// The stand-in `reg add <key> /v <name> /t <type> /d <data> /f`: the value is kept in
// <state>/registry.json as {"<key>": {"<name>": {"type": "REG_DWORD", "data": 1}}}. A fault on
// "reg add" (error 5) is the refused write of a user without administrator rights.

#include <string>
#include <vector>

namespace winsim::tools {

int run_reg(const std::vector<std::string>& args);

}  // namespace winsim::tools
