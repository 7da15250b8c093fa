#pragma once
// The tray follows the connection state: after each change the menu, tooltip and icon are rebuilt
// from a copy of the server list. The tray module installs its rebuild as managed state; while
// none is installed there is no tray to rebuild.

#include <functional>
#include <vector>

#include "state/app_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

struct TrayRebuild {
  std::function<void(const webshell::AppHandle&, const std::vector<ServerEntry>&)> rebuild;
};

// Copies the server list out of AppState (its lock held for the copy only) and hands the copy to
// the installed rebuild.
void rebuild_tray(const webshell::AppHandle& app);

}  // namespace halvane::gui
