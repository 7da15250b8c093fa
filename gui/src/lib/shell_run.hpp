#pragma once
// For the shell's tests: the program's plugins, state, setup step and run-event handler on the
// headless backend, in a private sandbox (Windows folders, XDG folders, runtime folder).

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/json.hpp"
#include "config/context.hpp"
#include "lib/plugins.hpp"
#include "lib/run_events.hpp"
#include "lib/setup.hpp"
#include "ota/ota_state.hpp"
#include "push/push_context.hpp"
#include "state/app_state.hpp"
#include "testing/support/sandbox.hpp"
#include "webshell/headless/headless.hpp"

namespace halvane::gui {

struct ShellOptions {
  std::vector<std::string> args{"Halvane"};
  bool tray_flag = false;
  bool main_visible = false;
  std::optional<std::string> settings;  // "settings.json" before the start
  std::optional<std::uint32_t> windows_build;
  bool unwritable_data = false;  // the application data folder cannot be made
  std::optional<std::string> failing_operation;  // a backend operation that fails once
};

// Prepares the sandbox's folders and files; a member of ShellRun so that it runs before the start.
struct ShellSandbox {
  explicit ShellSandbox(const ShellOptions& options) {
    box.use_private_desktop_folders();
    // No daemon answers here (nor, as in every sandbox, a push service).
    box.set_env("HALVANE_GRPC_PORT", "1");
    if (options.unwritable_data) {
      std::ofstream(box.root() / "not-a-folder") << "x";
      box.set_env("APPDATA", (box.root() / "not-a-folder").string());
    }
    if (options.settings) {
      std::filesystem::create_directories(data_dir());
      std::ofstream(data_dir() / "settings.json") << *options.settings;
    }
    if (options.windows_build) {
      std::ofstream(box.winsim_dir() / "system.json")
          << webshell::Json{{"version", {{"build", *options.windows_build}}}}.dump();
    }
  }
  std::filesystem::path data_dir() const { return box.root() / "AppData" / "com.halvane.app"; }

  testing::Sandbox box;
};

class ShellRun {
 public:
  explicit ShellRun(ShellOptions options = {}) : sandbox(options) {
    auto backend = std::make_unique<webshell::HeadlessBackend>();
    shell = backend.get();
    if (options.failing_operation) shell->fail_next(*options.failing_operation, "refused by the test");
    webshell::Builder builder(std::move(backend), runtime);
    for (auto& plugin : app_plugins(options.args)) builder.plugin(std::move(plugin));
    builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<OtaState>(true));
    builder.manage(std::make_shared<push::PushContext>(push::push_settings_from_environment().value()));
    builder.setup([flag = options.tray_flag](const webshell::AppHandle& app) { return setup_app(app, flag); });
    webshell::Context context = build_context(nullptr);
    context.windows[0].visible = options.main_visible;
    context.windows[0].focus = options.main_visible;
    auto app = builder.build(std::move(context));
    EXPECT_TRUE(app.has_value());
    handle.emplace(app->handle());
    handle->listen("deep-link", [this](const webshell::Json& payload) {
      std::lock_guard lock(mutex);
      deep_links.push_back(payload);
    });
    loop = std::thread([this, app = std::move(*app)]() mutable {
      auto result = app.run(handle_run_event);
      if (!result) run_error = result.error().to_string();
    });
    shell->wait_ready();
    state = &app_state(*handle);
  }
  ~ShellRun() { stop(); }

  // Ends the loop; the run's error, if any.
  std::optional<std::string> stop() {
    if (loop.joinable()) {
      handle->exit(0);
      loop.join();
    }
    return run_error;
  }

  webshell::HeadlessBackend::WindowState main() const { return shell->window("main").value(); }
  bool journaled(const std::string& line) const {
    auto journal = shell->journal();
    return std::find(journal.begin(), journal.end(), line) != journal.end();
  }
  // "settings.json" as saved; null when there is none.
  webshell::Json saved_settings() const {
    std::ifstream in(sandbox.data_dir() / "settings.json");
    if (!in) return nullptr;
    return webshell::Json::parse(in);
  }
  std::vector<webshell::Json> received_deep_links() {
    std::lock_guard lock(mutex);
    return deep_links;
  }

  ShellSandbox sandbox;
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
  webshell::HeadlessBackend* shell = nullptr;
  std::optional<webshell::AppHandle> handle;
  AppState* state = nullptr;

 private:
  std::thread loop;
  std::mutex mutex;
  std::vector<webshell::Json> deep_links;
  std::optional<std::string> run_error;
};

}  // namespace halvane::gui
