/*
 * The window commands look up "main" afresh, so a missing window gives success instead of an
 * error, and reply_status turns a Status into exactly one resolve or reject for the page.
 */
#include "commands/window.hpp"

namespace halvane::gui {

webshell::Json close_app(const webshell::AppHandle& app) {
  // Each step's result is dropped, so a failed minimize still lets the hide run.
  if (auto main = app.get_window("main")) {
    (void)main->minimize();
    (void)main->hide();
    (void)main->set_skip_taskbar(true);
  }
  return webshell::Json();
}

Status minimize_window(const webshell::AppHandle& app) {
  auto main = app.get_window("main");
  return main ? main->minimize() : Status{};
}

Status start_dragging(const webshell::AppHandle& app) {
  auto main = app.get_window("main");
  return main ? main->start_dragging() : Status{};
}

void restart_app(const webshell::AppHandle& app) { app.restart(); }

void reply_status(const webshell::InvokeResponder& reply, const Status& status) {
  if (status) {
    reply.resolve(webshell::Json());
  } else {
    reply.reject(status.error().to_string());
  }
}

}  // namespace halvane::gui
