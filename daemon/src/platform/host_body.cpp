#include "platform/host_body.hpp"

// g++ 12 mistakes the release of this file's coroutine frames (asio's own
// operator delete) for a mismatch with the global operator new that allocated them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/this_coro.hpp>
#include <memory>

#include "base/async/race.hpp"
#include "base/log.hpp"
#include "config/branding.hpp"
#include "config/daemon_config.hpp"
#include "ipc/server.hpp"
#include "ipc/vpn_service.hpp"
#include "platform/daemon.hpp"

namespace halvane::daemon {
namespace {

constexpr std::string_view kConsoleTarget = "halvane_daemon";
constexpr std::string_view kServiceTarget = "halvane_daemon::platform::windows";

asio::awaitable<void> wait_for_shutdown(ShutdownReceiver receiver) {
  // A message, a lag notice and a closure all mean "stop".
  (void)co_await receiver.recv();
}

// Runs the control server until it fails or a stop arrives; whichever comes
// first ends the other. The server's error, or success after a stop.
asio::awaitable<Status> serve_until_stop(VpnService service, ShutdownReceiver shutdown,
                                         std::optional<StopWatcher> service_stop, std::string_view target) {
  const ServerOptions options = server_options_from_environment();
  if (service_stop) {
    auto winner = co_await async::first_of(run_grpc_server(std::move(service), options),
                                           wait_for_shutdown(std::move(shutdown)), (*service_stop)());
    if (winner.index() == 0) co_return std::get<0>(std::move(winner));
    log::info(target, "{}", winner.index() == 1 ? "Shutdown signal received" : "Service stop requested");
  } else {
    auto winner = co_await async::first_of(run_grpc_server(std::move(service), options),
                                           wait_for_shutdown(std::move(shutdown)));
    if (winner.index() == 0) co_return std::get<0>(std::move(winner));
    log::info(target, "Shutdown signal received");
  }
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> run_host_body(HostKind kind, std::optional<StopWatcher> service_stop,
                                      async::Runtime& runtime, ReconnectConfig reconnect_policy) {
  const bool console = kind == HostKind::Console;
  const std::string_view target = console ? kConsoleTarget : kServiceTarget;

  auto branding = std::make_shared<const Branding>(load_branding());
  const DaemonConfig config = build_daemon_config(*branding);
  if (console) {
    log::info(target, "Brand: {} (prefix={})", branding->brand_name, branding->brand_prefix);
    log::info(target, "App prefix: {}", config.app_prefix);
    log::info(target, "App name: {}", config.app_name);
    log::info(target, "gRPC port: {}", config.grpc_port);
    log::info(target, "Debug mode: {}", config.debug_mode);
  }

  PlatformDaemon platform = new_platform_daemon(config.app_prefix);
  if (auto acquired = acquire_single_instance(platform); !acquired) {
    log::error(target, "Failed to initialize daemon: {}", acquired.error().description());
    cleanup_platform_daemon(platform);
    if (console) co_return acquired;
    co_return Status{};
  }

  // Subscribed before the watcher starts, so a Ctrl+C at any point of the
  // start-up still stops the daemon.
  ShutdownReceiver shutdown = subscribe_shutdown(platform);
  start_platform_tasks(platform, co_await asio::this_coro::executor);

  auto service = create_vpn_service(config.grpc_port, branding,
                                    ServiceEnvironment{.executor = runtime.executor(),
                                                       .blocking_pool = &runtime.blocking_pool(),
                                                       .reconnect = reconnect_policy});
  if (!service) {
    log::error(target, "Failed to initialize daemon: {}", service.error().description());
    cleanup_platform_daemon(platform);
    co_return std::unexpected(service.error());
  }

  if (console) {
    log::info(target, "Daemon initialized, starting gRPC server...");
  } else {
    log::info(target, "Windows service started, listening on port {}", config.grpc_port);
  }

  // The kill switch keeps blocking after the daemon has gone; the next start
  // removes it as the state of a run that has ended.
  const std::shared_ptr<KillSwitchManager> kill_switch = service->shutdown_kill_switch;
  Status outcome =
      co_await serve_until_stop(std::move(*service), std::move(shutdown), std::move(service_stop), target);
  // A daemon whose control server failed serves no one: the stop reports the failure.
  if (!outcome) log::error(target, "Server error: {}", outcome.error().description());

  log::info(target, "{}", console ? "Shutting down..." : "Service shutting down...");
  kill_switch->keep_in_force_on_release();
  cleanup_platform_daemon(platform);
  co_return outcome;
}

}  // namespace halvane::daemon
