#pragma once
// For the tray's tests: the program's dispatcher, settings store and window-state plugin on the
// headless backend with the tray "main-tray" as the setup step makes it, and the tray events the
// page received.

#include <gtest/gtest.h>

#include <functional>

#include "testing/support/sandbox.hpp"
#include "testing/support/gui/headless_app.hpp"
#include "tray/tray_events.hpp"
#include "tray/tray_menu.hpp"
#include "webshell/plugins/store.hpp"
#include "webshell/plugins/window_state.hpp"

namespace halvane::gui {

using webshell::Json;

class TrayTestApp : public ::testing::Test, public HeadlessApp {
 protected:
  void SetUp() override {
    webshell::Context context = build_context(nullptr);
    if (!with_main_window) context.windows.clear();
    auto launched = launch(
        [](webshell::Builder& builder) {
          builder.plugin(webshell::window_state::make_plugin());
          builder.plugin(webshell::store::make_plugin());
          builder.manage(tray_rebuild_hook());
        },
        {"tray://start-request", "tray://stop-request", "tray://navigate"}, std::move(context));
    ASSERT_TRUE(launched.has_value()) << launched.error().to_string();
  }
  void TearDown() override { stop(); }

  // The tray as the setup step creates it, with the tray's two handlers.
  void create_tray() {
    webshell::TrayConfig config;
    config.spec.id = std::string(kMainTrayId);
    config.spec.menu_on_left_click = false;
    config.on_menu = [](const webshell::AppHandle& app, const std::string& item) { handle_tray_menu_event(app, item); };
    config.on_event = [](const webshell::AppHandle& app, const webshell::TrayEvent& event) {
      handle_tray_icon_event(app, event);
    };
    ASSERT_TRUE(handle->create_tray(std::move(config)).has_value());
  }

  webshell::Menu menu() const { return shell->tray(std::string(kMainTrayId)).value().spec.menu; }
  std::string tooltip() const { return shell->tray(std::string(kMainTrayId)).value().spec.tooltip; }
  webshell::HeadlessBackend::WindowState main() const { return shell->window("main").value(); }
  // Runs `fn` on the main thread, as the backend's own handlers run.
  void on_main(std::function<void()> fn) { shell->on_main(std::move(fn)); }

  // Cleared by fixtures whose program has no window "main" (whose page then makes no calls).
  bool with_main_window = true;
  testing::Sandbox box;
};

}  // namespace halvane::gui
