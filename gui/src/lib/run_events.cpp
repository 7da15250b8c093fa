/*
 * Turns closing "main" into hiding it and, in tray mode, ties its visibility to the focus. The
 * quitting flag in AppState joins the events: an exit request sets it, and from then on
 * hide_to_tray returns early and lets the close go through.
 */
#include "lib/run_events.hpp"

#include "base/async/clock.hpp"
#include "state/app_state.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_window.hpp"
#include "webshell/plugins/window_state.hpp"

namespace halvane::gui {

namespace {

void hide_to_tray(const webshell::AppHandle& app, webshell::RunEvent& event) {
  if (app_state(app).quitting.load()) return;
  (void)webshell::window_state::save_window_state(app, webshell::window_state::kAll);
  if (auto main = app.get_window("main")) {
    (void)main->set_skip_taskbar(true);
    (void)main->hide();
  }
  // Refreshed after the hiding, so that the tray is brought up to date with the window already
  // hidden.
  refresh_tray(app);
  event.prevent();
}

void focus_changed(const webshell::AppHandle& app, bool focused) {
  AppState& state = app_state(app);
  if (!state.is_tray_mode()) return;
  if (focused) {
    (void)position_tray_window(app);
    refresh_tray(app);
    return;
  }
  // Only an explicit false keeps the window open; an absent value hides it as true does.
  if (state.tray_window_config().hide_on_blur == false) return;
  if (auto main = app.get_window("main")) (void)main->hide();
  // The tray's click guard reads this instant on the same clock.
  state.record_auto_hide(async::system_clock().now());
  refresh_tray(app);
}

}  // namespace

void handle_run_event(const webshell::AppHandle& app, webshell::RunEvent& event) {
  using Kind = webshell::RunEvent::Kind;
  if (event.kind == Kind::ExitRequested) {
    app_state(app).quitting.exchange(true);
    return;
  }
  if (event.window != "main") return;
  if (event.kind == Kind::CloseRequested) hide_to_tray(app, event);
  if (event.kind == Kind::Focused) focus_changed(app, event.focused);
}

}  // namespace halvane::gui
