#include "tools/netsh.hpp"

#include <span>
#include <string_view>

#include "tools/console.hpp"
#include "tools/netsh_interface.hpp"
#include "winsim/text.hpp"

namespace winsim::tools {
namespace {

struct Context {
  std::string_view name;
  int (*run)(std::span<const std::string> args_after_context);
};

constexpr Context kContexts[] = {
    {"interface", run_netsh_interface},
};

}  // namespace

int run_netsh(const std::vector<std::string>& args) {
  if (!args.empty()) {
    for (const Context& context : kContexts) {
      if (iequals(args.front(), context.name)) return context.run(std::span(args).subspan(1));
    }
  }
  std::string joined;
  for (const std::string& arg : args) joined += (joined.empty() ? "" : " ") + arg;
  write_text(stdout, "The following command was not found: " + joined + ".\n");
  return 1;
}

}  // namespace winsim::tools
