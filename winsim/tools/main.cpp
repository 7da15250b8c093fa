// One program for every stand-in Windows tool: it acts as the tool it was
// started as (build/bin/tools/sc, sc.exe, tasklist, ...), or as the tool named
// by its first argument when started as winsim-tools.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/cmd.hpp"
#include "tools/console.hpp"
#include "tools/netsh.hpp"
#include "tools/powershell.hpp"
#include "tools/reg.hpp"
#include "tools/sc.hpp"
#include "tools/taskkill.hpp"
#include "tools/tasklist.hpp"
#include "tools/wmic.hpp"
#include "winsim/text.hpp"

namespace {

std::string tool_name(std::string_view invoked) {
  std::string name = winsim::to_lower(std::filesystem::path(invoked).filename().string());
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string tool = argc > 0 ? tool_name(argv[0]) : std::string();
  if (tool == "winsim-tools" && !args.empty()) {
    tool = tool_name(args.front());
    args.erase(args.begin());
  }
  if (tool == "tasklist") return winsim::tools::run_tasklist(args);
  if (tool == "sc") return winsim::tools::run_sc(args);
  if (tool == "taskkill") return winsim::tools::run_taskkill(args);
  if (tool == "netsh") return winsim::tools::run_netsh(args);
  if (tool == "cmd") return winsim::tools::run_cmd(args);
  if (tool == "powershell") return winsim::tools::run_powershell(args);
  if (tool == "reg") return winsim::tools::run_reg(args);
  if (tool == "wmic") return winsim::tools::run_wmic(args);
  winsim::tools::write_text(
      stderr,
      "winsim-tools: unknown tool '" + tool + "' (known: cmd, netsh, powershell, reg, sc, taskkill, tasklist, wmic)\n");
  return 1;
}
