#include "lib/run_events.hpp"

#include <chrono>

#include "state/app_state.hpp"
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
  event.prevent();
}

void focus_changed(const webshell::AppHandle& app, bool focused) {
  AppState& state = app_state(app);
  if (!state.is_tray_mode() || focused) return;
  if (state.tray_window_config().hide_on_blur == false) return;
  if (auto main = app.get_window("main")) (void)main->hide();
  state.record_auto_hide(std::chrono::steady_clock::now());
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
