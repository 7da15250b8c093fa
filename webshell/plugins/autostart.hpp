#pragma once
// The autostart plugin ("autostart"): starts the program when the user logs on, through an XDG
// autostart entry "<name>.desktop" in "$XDG_CONFIG_HOME/autostart" (else "~/.config/autostart").
// Operations: "enable", "disable", "is_enabled".

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "webshell/plugin.hpp"

namespace halvane::webshell {

class AppHandle;

namespace autostart {

struct Options {
  std::vector<std::string> args;  // given to the program at log-on
  std::string name;               // of the entry; empty: the product name
};

std::unique_ptr<Plugin> make_plugin(Options options = {});

Result<bool> is_enabled(const AppHandle& app);
Status enable(const AppHandle& app);
Status disable(const AppHandle& app);

// One argument as the Exec key of a desktop entry takes it: quoted by the key's rule, then with
// the string escapes of every value, so that readers (GLib's) give back exactly `argument`.
std::string quote_exec_argument(std::string_view argument);

}  // namespace autostart
}  // namespace halvane::webshell
