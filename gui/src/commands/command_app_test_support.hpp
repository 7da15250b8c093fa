#pragma once
// For the command tests: the program's context and dispatcher on the headless backend, with the
// plugins a test names, in a private sandbox of Windows folders.

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "state/app_state.hpp"
#include "testing/support/sandbox.hpp"
#include "webshell/headless/headless.hpp"

namespace halvane::gui {

class CommandApp {
 public:
  static constexpr const char* kOrigin = "halvane-app://localhost";

  explicit CommandApp(std::vector<std::unique_ptr<webshell::Plugin>> plugins,
                      webshell::Context context = build_context(nullptr)) {
    auto backend = std::make_unique<webshell::HeadlessBackend>();
    shell = backend.get();
    webshell::Builder builder(std::move(backend), runtime);
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    builder.manage(std::make_shared<AppState>());
    builder.invoke_handler(dispatch_command);
    auto app = builder.build(std::move(context));
    if (!app) throw std::runtime_error(app.error().to_string());
    handle.emplace(app->handle());
    loop = std::thread([app = std::move(*app)]() mutable { (void)app.run({}); });
    shell->wait_ready();
  }
  ~CommandApp() {
    handle->exit(0);
    loop.join();
  }

  std::future<webshell::HeadlessBackend::Reply> start(std::string cmd, webshell::Json payload = webshell::Json::object()) {
    return shell->invoke("main", kOrigin, std::move(cmd), std::move(payload));
  }
  webshell::HeadlessBackend::Reply call(std::string cmd, webshell::Json payload = webshell::Json::object()) {
    return start(std::move(cmd), std::move(payload)).get();
  }
  const webshell::AppHandle& app() const { return *handle; }

  async::Runtime runtime{async::RuntimeOptions{2, 4}};
  webshell::HeadlessBackend* shell = nullptr;
  std::optional<webshell::AppHandle> handle;
  std::thread loop;
};

}  // namespace halvane::gui
