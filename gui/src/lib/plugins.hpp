#pragma once
// The framework plugins of the GUI program, in their registration order, with this program's
// settings.

#include <memory>
#include <string>
#include <vector>

#include "webshell/plugin.hpp"

namespace halvane::gui {

// Window state, dialog, notification, file system, settings store, application updater,
// autostart, deep link, HTTP, opener, single instance. `args` is the program's command line.
std::vector<std::unique_ptr<webshell::Plugin>> app_plugins(const std::vector<std::string>& args);

}  // namespace halvane::gui
