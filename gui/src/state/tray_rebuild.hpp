#pragma once
// The tray follows the connection state: after each change the menu, tooltip and icon are rebuilt
// from the state as it is then. The tray module installs its rebuild as managed state; while
// none is installed there is no tray to rebuild.

#include <functional>

#include "webshell/app.hpp"

namespace halvane::gui {

struct TrayRebuild {
  std::function<void(const webshell::AppHandle&)> refresh;
};

// Hands the rebuild to the installed tray, if any.
void rebuild_tray(const webshell::AppHandle& app);

}  // namespace halvane::gui
