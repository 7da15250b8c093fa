/*
 * Runs a simulated powershell command line by finding -Command, joining the words after it into a
 * script and starting the table entry whose text the script begins with. An injected fault is
 * answered before the table is searched, and a script without an entry gets PowerShell's "not
 * recognized" error and exit code 1. The entry receives the original arguments rather than the
 * joined script.
 */
#include "tools/powershell.hpp"

#include <string_view>

#include "tools/console.hpp"
#include "tools/powershell_start_process.hpp"
#include "winsim/faults.hpp"
#include "winsim/machine.hpp"
#include "winsim/messages.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

// Two levels are unpacked: the outer result says whether the lookup worked, the inner one whether
// the machine has a UUID. Having none is a success that prints nothing.
int machine_uuid(const std::vector<std::string>&) {
  const auto uuid = machine_uuid_for("powershell");
  if (!uuid) {
    write_text(stderr, uuid.error().detail + "\n");
    return 1;
  }
  if (*uuid) write_text(stdout, **uuid + "\n");
  return 0;
}

// A script runs the entry whose text it starts with (a whole script matches itself).
struct Script {
  std::string_view text;
  int (*run)(const std::vector<std::string>& args);
};

// Searched in order with a case-sensitive prefix match. The blank after Start-Process keeps longer
// words that merely begin that way from matching.
constexpr Script kScripts[] = {
    {"(Get-CimInstance -ClassName Win32_ComputerSystemProduct).UUID", machine_uuid},
    {"Start-Process ", run_powershell_start_process},
};

}  // namespace

int run_powershell(const std::vector<std::string>& args) {
  std::size_t at = 0;
  for (; at < args.size() && !iequals(args[at], "-Command"); ++at) {
    // These two options take a value, which is skipped as well: in "-WindowStyle Hidden -Command
    // x", Hidden is not examined as an option.
    if (iequals(args[at], "-WindowStyle") || iequals(args[at], "-ExecutionPolicy")) ++at;
  }
  // Without -Command, or with nothing after it, the script is empty and matches no entry.
  const std::string script = at + 1 < args.size() ? join_words({args.begin() + static_cast<long>(at) + 1, args.end()})
                                                  : std::string();
  if (const auto fault = injected_fault("powershell")) {
    write_text(stderr, system_message(*fault) + "\n");
    // The fault's own code becomes the exit code here, unlike the plain 1 of an unknown script.
    return static_cast<int>(*fault);
  }
  for (const Script& known : kScripts) {
    if (script.starts_with(known.text)) return known.run(args);
  }
  write_text(stderr, "The term '" + script +
                         "' is not recognized as the name of a cmdlet, function, script file, or operable program.\n");
  return 1;
}

}  // namespace winsim::tools
