/*
 * Accepts one command, refuses anything else on stderr, and takes the version it prints from the
 * machine's information.
 */
#include "tools/cmd.hpp"

#include <fmt/format.h>

#include "tools/console.hpp"
#include "winsim/faults.hpp"
#include "winsim/machine.hpp"
#include "winsim/messages.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {

int run_cmd(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "/C" && args[0] != "/c") || !iequals(args[1], "ver")) {
    // The switch is left out of the quoted command; with fewer than two arguments nothing stands
    // between the quotes.
    const std::string command = args.size() > 1 ? join_words({args.begin() + 1, args.end()}) : std::string();
    write_text(stderr, "'" + command + "' is not recognized as an internal or external command,\n"
                       "operable program or batch file.\n");
    return 1;
  }
  if (const auto fault = injected_fault("cmd")) {
    write_text(stderr, system_message(*fault) + "\n");
    // The fault's number is also the exit code, unlike the fixed 1 of the other failures.
    return static_cast<int>(*fault);
  }
  const auto info = machine_info();
  if (!info) {
    write_text(stderr, info.error().detail + "\n");
    return 1;
  }
  const OsVersion& v = info->version;
  write_text(stdout, fmt::format("\nMicrosoft Windows [Version {}.{}.{}.{}]\n", v.major, v.minor, v.build, v.revision));
  return 0;
}

}  // namespace winsim::tools
