/*
 * Matches the first argument against a table of contexts, ignoring case, and hands over to the
 * first match, whose exit code becomes the tool's.
 */
#include "tools/netsh.hpp"

#include <span>
#include <string_view>

#include "tools/console.hpp"
#include "tools/netsh_advfirewall.hpp"
#include "tools/netsh_interface.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

// A context gets the whole command line, its own name first.
using Context = int (*)(const std::vector<std::string>& args);

struct ContextEntry {
  std::string_view name;
  Context run;
};

// Passes on the arguments without the context's name; subspan(1) needs at least one argument,
// which run_netsh checks before it calls.
int run_interface(const std::vector<std::string>& args) { return run_netsh_interface(std::span(args).subspan(1)); }

constexpr ContextEntry kContexts[] = {
    {"advfirewall", run_advfirewall},
    {"interface", run_interface},
};

}  // namespace

int run_netsh(const std::vector<std::string>& args) {
  if (!args.empty()) {
    for (const ContextEntry& context : kContexts) {
      if (iequals(args.front(), context.name)) return context.run(args);
    }
  }
  write_text(stdout, "The following command was not found: " + join_words(args) + ".\n");
  return 1;
}

}  // namespace winsim::tools
