/*
 * Assembles the program and stays in its event loop until it ends. run_app installs logging first,
 * so later steps can log, then fills a builder with plugins, shared state, the "halvane-app"
 * scheme, the setup step and the command handler, and builds the application from it. Signals are
 * watched only after the build, because the watcher needs the application's handle. The setup step
 * and the run events are handled once the loop runs.
 */
#include "lib/run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "lib/exit_signals.hpp"
#include "lib/plugins.hpp"
#include "lib/run_events.hpp"
#include "lib/setup.hpp"
#include "ota/ota_state.hpp"
#include "ota/serve.hpp"
#include "push/push_context.hpp"
#include "state/app_state.hpp"
#include "tray/tray_events.hpp"
#include "tray/tray_menu.hpp"

namespace halvane::gui {

namespace {
constexpr std::string_view kLog = "halvanevpn_lib";

// Without a logger the process aborts, and the reason goes straight to stderr because there is no
// log to write it to.
void install_log_subscriber() {
  auto filter = log::Filter::parse(effective_log_directives(std::getenv("HALVANE_LOG")));
  if (!filter || !log::install(*filter, {log::make_console_sink(log::console_colour())})) {
    std::fprintf(stderr, "Unable to install global subscriber\n");
    std::abort();
  }
}
}  // namespace

bool has_tray_mode_flag(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg == "--tray-mode") return true;
  }
  return false;
}

// Each piece between commas is parsed alone, so a bad one drops out without taking the others
// along: if a and b parse and x does not, "a,x,,b" becomes "a,b". A null variable, or one with no
// usable piece, gives "error".
std::string effective_log_directives(const char* variable) {
  std::string kept;
  if (variable != nullptr) {
    std::stringstream all(variable);
    for (std::string directive; std::getline(all, directive, ',');) {
      if (directive.empty() || !log::Filter::parse(directive)) continue;
      if (!kept.empty()) kept += ',';
      kept += directive;
    }
  }
  return kept.empty() ? "error" : kept;
}

int run_app(std::span<const std::string> args, std::unique_ptr<webshell::Backend> backend,
            std::shared_ptr<const webshell::AssetTable> assets) {
  install_log_subscriber();
  bool tray_flag = has_tray_mode_flag(args);

  async::Runtime runtime;
  webshell::Builder builder(std::move(backend), runtime);
  for (auto& plugin : app_plugins(std::vector<std::string>(args.begin(), args.end()))) builder.plugin(std::move(plugin));
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<OtaState>(true));
  builder.manage(tray_rebuild_hook());
  auto push_settings = push::push_settings_from_environment();
  // Push settings that cannot be read end the start here with exit code 1, before any window
  // exists.
  if (!push_settings) {
    std::fprintf(stderr, "%s\n", push_settings.error().to_string().c_str());
    return 1;
  }
  builder.manage(std::make_shared<push::PushContext>(std::move(*push_settings)));
  builder.register_async_uri_scheme(
      "halvane-app", [](const webshell::AppHandle& app, webshell::SchemeRequest request,
                        webshell::SchemeResponder responder) {
        // The coroutine takes its arguments by value and captures nothing: they live in its own
        // frame, so they stay valid after the scheme handler has returned and this lambda is gone.
        auto serve = [](webshell::AppHandle app, webshell::SchemeRequest request,
                        webshell::SchemeResponder responder) -> asio::awaitable<void> {
          serve_frontend_request(app, request, responder);
          co_return;
        };
        async::spawn(app.runtime().executor(), serve(app, std::move(request), std::move(responder)),
                     "serve_frontend_request");
      });
  builder.setup([tray_flag](const webshell::AppHandle& app) { return setup_app(app, tray_flag); });
  builder.invoke_handler(dispatch_command);

  webshell::Context context = run_context_thread(std::move(assets));
  auto app = builder.build(std::move(context));
  if (!app) {
    log::error(kLog, "error while building the application: {}", app.error().to_string());
    std::fprintf(stderr, "error while building the application: %s\n", app.error().to_string().c_str());
    return 1;
  }
  // A signal quits as the tray's "Exit" does.
  watch_exit_signals(runtime.executor(), [app = app->handle()] {
    (void)app.run_on_main([app] { handle_tray_menu_event(app, "quit"); });
  });
  auto result = app->run(handle_run_event);
  // The runtime is shut down before the result is looked at, so this happens whether the loop
  // ended well or with an error.
  runtime.shutdown();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
  }
  return *result;
}

}  // namespace halvane::gui
