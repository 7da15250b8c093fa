#include "lib/run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "commands/dispatch.hpp"
#include "config/context.hpp"
#include "grpc/client/pong_monitor.hpp"
#include "lib/plugins.hpp"
#include "ota/ota_state.hpp"
#include "ota/serve.hpp"
#include "push/listener.hpp"
#include "push/push_context.hpp"
#include "state/app_state.hpp"

namespace halvane::gui {

namespace {
constexpr std::string_view kLog = "halvanevpn_lib";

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

Status setup_app(const webshell::AppHandle& app, bool started_with_tray_flag) {
  AppState& state = app_state(app);
  {
    auto slot = app.runtime().block_on(state.client_slot.lock());
    *slot = DaemonClientPair{std::string(), nullptr};
  }
  if (!app.context().product_name.empty()) state.set_app_title(app.context().product_name);
  state.set_started_in_tray(started_with_tray_flag);
  start_pong_monitor(app);
  async::spawn(app.runtime().executor(), push::run_push_listener(app), "run_push_listener");
  return {};
}

void handle_run_event(const webshell::AppHandle& app, webshell::RunEvent& event) {
  if (event.kind == webshell::RunEvent::Kind::ExitRequested) app_state(app).quitting.exchange(true);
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
  builder.manage(std::make_shared<push::PushContext>());
  builder.register_async_uri_scheme(
      "halvane-app", [](const webshell::AppHandle& app, webshell::SchemeRequest request,
                        webshell::SchemeResponder responder) {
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
  auto result = app->run(handle_run_event);
  runtime.shutdown();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    return 1;
  }
  return *result;
}

}  // namespace halvane::gui
