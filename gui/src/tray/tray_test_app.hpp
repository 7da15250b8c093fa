#pragma once
// For the tray's tests: the program's dispatcher, settings store and window-state plugin on the
// headless backend with the tray "main-tray" as the setup step makes it, and the tray events the
// page received.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "state/app_state.hpp"
#include "testing/support/sandbox.hpp"
#include "tray/tray_events.hpp"
#include "tray/tray_menu.hpp"
#include "webshell/headless/headless.hpp"
#include "webshell/plugins/store.hpp"
#include "webshell/plugins/window_state.hpp"

namespace halvane::gui {

using webshell::Json;

class TrayTestApp : public ::testing::Test {
 protected:
  struct Event {
    std::string name;
    Json payload;
    bool operator==(const Event&) const = default;
  };

  void SetUp() override {
    auto backend = std::make_unique<webshell::HeadlessBackend>();
    shell = backend.get();
    webshell::Builder builder(std::move(backend), runtime);
    builder.plugin(webshell::window_state::make_plugin());
    builder.plugin(webshell::store::make_plugin());
    builder.manage(std::make_shared<AppState>());
    builder.manage(tray_rebuild_hook());
    builder.invoke_handler(dispatch_command);
    webshell::Context context = build_context(nullptr);
    if (!with_main_window) context.windows.clear();
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value()) << app.error().to_string();
    handle.emplace(app->handle());
    for (const char* name : {"tray://start-request", "tray://stop-request", "tray://navigate"}) {
      handle->listen(name, [this, name](const Json& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{name, payload});
      });
    }
    loop = std::thread([app = std::move(*app)]() mutable { (void)app.run({}); });
    shell->wait_ready();
    state = &app_state(*handle);
  }
  void TearDown() override {
    handle->exit(0);
    loop.join();
  }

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

  webshell::HeadlessBackend::Reply call(std::string cmd, Json payload = Json::object()) {
    return shell->invoke("main", "halvane-app://localhost", std::move(cmd), std::move(payload)).get();
  }

  webshell::Menu menu() const { return shell->tray(std::string(kMainTrayId)).value().spec.menu; }
  std::string tooltip() const { return shell->tray(std::string(kMainTrayId)).value().spec.tooltip; }
  webshell::HeadlessBackend::WindowState main() const { return shell->window("main").value(); }
  // Runs `fn` on the main thread, as the backend's own handlers run.
  void on_main(std::function<void()> fn) { shell->on_main(std::move(fn)); }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Cleared by fixtures whose program has no window "main" (whose page then makes no calls).
  bool with_main_window = true;
  testing::Sandbox box;
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
  webshell::HeadlessBackend* shell = nullptr;
  std::optional<webshell::AppHandle> handle;
  AppState* state = nullptr;
  std::thread loop;

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace halvane::gui
