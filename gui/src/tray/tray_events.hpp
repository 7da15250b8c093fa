#pragma once
// What the tray icon "main-tray" does with the user's clicks and menu choices. Both handlers run
// on the main thread.

#include <chrono>
#include <string>

#include "base/async/clock.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// A left click this soon after the window hid itself on losing the focus does not show it again.
inline constexpr std::chrono::milliseconds kTrayClickDebounce{300};

// A released left click toggles the window "main"; every other mouse event is ignored.
void handle_tray_icon_event(const webshell::AppHandle& app, const webshell::TrayEvent& event);
// As above, with the clock that tells how long ago the window hid itself.
void handle_tray_icon_event(const webshell::AppHandle& app, const webshell::TrayEvent& event,
                            const async::Clock& clock);

// "quit", "show", "speedtest", "disconnect" and "server_<id>"; other ids do nothing.
void handle_tray_menu_event(const webshell::AppHandle& app, const std::string& item_id);

}  // namespace halvane::gui
