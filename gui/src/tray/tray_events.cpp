/*
 * Turns clicks on the tray icon and choices in its menu into window changes, page events or the
 * program's exit. Both handlers share the helpers that hide the window and bring it back, and
 * refresh the tray after using them, because the menu's first label depends on whether the window
 * is visible. Connecting and disconnecting are only passed to the page as events.
 */
#include "tray/tray_events.hpp"

#include "state/app_state.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_window.hpp"
#include "webshell/plugins/window_state.hpp"

namespace halvane::gui {

namespace {
constexpr std::string_view kServerPrefix = "server_";

// A missing window or a failed query counts as hidden.
bool main_visible(const webshell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return false;
  auto visible = main->is_visible();
  return visible && *visible;
}

void hide_to_tray(const webshell::Window& main) {
  (void)main.set_skip_taskbar(true);
  (void)main.hide();
}

void bring_back(const webshell::Window& main) {
  (void)main.set_skip_taskbar(false);
  (void)main.unminimize();
  (void)main.show();
  (void)main.set_focus();
}

// Within the guard after the window hid itself on losing the focus.
bool just_auto_hidden(const webshell::AppHandle& app, const async::Clock& clock) {
  // No recorded time means there is no automatic hide to guard against.
  auto hidden_at = app_state(app).last_auto_hide();
  if (!hidden_at) return false;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - *hidden_at);
  // The elapsed time is cut to whole milliseconds: 299.999999 ms counts as 299 and is still within
  // the guard, 300 ms is not.
  return elapsed < kTrayClickDebounce;
}
}  // namespace

void handle_tray_icon_event(const webshell::AppHandle& app, const webshell::TrayEvent& event) {
  handle_tray_icon_event(app, event, async::system_clock());
}

void handle_tray_icon_event(const webshell::AppHandle& app, const webshell::TrayEvent& event,
                            const async::Clock& clock) {
  // Acting on the release alone keeps the press of the same click from toggling the window too.
  if (event.kind != webshell::TrayEvent::Kind::Click || event.button != webshell::MouseButton::Left ||
      event.state != webshell::ButtonState::Up) {
    return;
  }
  if (main_visible(app)) {
    if (auto main = app.get_window("main")) hide_to_tray(*main);
    refresh_tray(app);
    return;
  }
  // The click on the icon can itself take the focus and make the window hide; without this check
  // it would be shown again at once.
  if (just_auto_hidden(app, clock)) return;
  (void)position_tray_window(app);
  if (auto main = app.get_window("main")) bring_back(*main);
  refresh_tray(app);
}

void handle_tray_menu_event(const webshell::AppHandle& app, const std::string& item_id) {
  if (item_id == "quit") {
    (void)webshell::window_state::save_window_state(app, webshell::window_state::kAll);
    // The window state is saved before this, and a failed save does not hold up the exit.
    app.exit(0);
  } else if (item_id == "show") {
    const bool visible = main_visible(app);
    if (auto main = app.get_window("main")) {
      if (visible) {
        hide_to_tray(*main);
      } else {
        (void)position_tray_window(app);
        bring_back(*main);
      }
    }
    refresh_tray(app);
  } else if (item_id == "speedtest") {
    (void)position_tray_window(app);
    // A missing window skips only this step; the page event below is still sent.
    if (auto main = app.get_window("main")) bring_back(*main);
    (void)app.emit("tray://navigate", webshell::Json("SpeedTest"));
    refresh_tray(app);
  } else if (item_id.starts_with(kServerPrefix)) {
    (void)app.emit("tray://start-request", webshell::Json(item_id.substr(kServerPrefix.size())));
  } else if (item_id == "disconnect") {
    (void)app.emit("tray://stop-request", webshell::Json());
  }
}

}  // namespace halvane::gui
