/*
 * Calls the installed tray hook, skipping a missing or empty one.
 */
#include "state/tray_rebuild.hpp"

namespace halvane::gui {

void rebuild_tray(const webshell::AppHandle& app) {
  auto tray = app.try_state<TrayRebuild>();
  if (tray && tray->refresh) tray->refresh(app);
}

}  // namespace halvane::gui
