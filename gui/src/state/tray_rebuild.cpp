#include "state/tray_rebuild.hpp"

namespace halvane::gui {

void rebuild_tray(const webshell::AppHandle& app) {
  auto tray = app.try_state<TrayRebuild>();
  if (!tray || !tray->rebuild) return;
  std::vector<ServerEntry> servers;
  {
    AppState& state = app_state(app);
    std::lock_guard lock(state.server_list.mutex);
    servers = state.server_list.value;
  }
  tray->rebuild(app, servers);
}

}  // namespace halvane::gui
