#pragma once
// The tray icon "main-tray": its menu by connection state (with the "Connect to..." submenu of
// the first 20 servers), its tooltip and its picture. Every rebuild runs on the main thread and
// reads the state there, so rebuilds never interleave and the last one shows the latest state.
// Without the tray icon the updates change nothing and succeed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "state/app_state.hpp"
#include "state/tray_rebuild.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

inline constexpr std::string_view kMainTrayId = "main-tray";
inline constexpr std::size_t kTrayServerLimit = 20;

// The tray icon "main-tray", when it exists.
std::optional<webshell::TrayIcon> find_main_tray(const webshell::AppHandle& app);

// The menu for the current state of `state`: the connected menu, or the one with the servers'
// submenu. `window_visible` chooses "Hide Window" over "Show Window".
webshell::Menu tray_menu(const AppState& state, std::span<const ServerEntry> servers, bool window_visible);
// "<title> - <state>", or "<title> - Connected to <country>" with a current server.
std::string tray_tooltip(const AppState& state);

// Builds the menu from `servers`, sets it on the tray, then the tooltip and the picture; the
// framework's error text when one of them is refused.
Status build_tray_menu(const webshell::AppHandle& app, const std::vector<ServerEntry>& servers);
// build_tray_menu with the server list as it is when the rebuild runs.
Status rebuild_tray_menu(const webshell::AppHandle& app);
// rebuild_tray_menu, its result dropped.
void refresh_tray(const webshell::AppHandle& app);
// Sets the tooltip from the connection state and the current server.
Status update_tray_status(const webshell::AppHandle& app);
// Sets the built-in picture.
Status update_tray_icon(const webshell::AppHandle& app);

// The rebuild hook that makes the connection-state code refresh this tray.
std::shared_ptr<TrayRebuild> tray_rebuild_hook();

}  // namespace halvane::gui
