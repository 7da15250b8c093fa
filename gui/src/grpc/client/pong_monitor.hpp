#pragma once
// The daemon-link monitor: connects the program to the daemon, hands the client and the auth
// token to the commands through AppState's slot, holds the `SystemPong` stream open as a
// heartbeat, tells the page whether the daemon is reachable ("vpn://backend-connected" "1" or
// "0"), and connects again after a wait that backs off while the daemon stays away.

#include <asio.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/async/clock.hpp"
#include "base/error.hpp"
#include "grpc/client/daemon_client.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

class AppState;

inline constexpr std::string_view kBackendConnectedEvent = "vpn://backend-connected";

// <PROGRAMDATA>/Halvane/run/auth_token, where the daemon writes its token.
std::filesystem::path daemon_token_path();

// What the monitor works with; the program's come from the application handle.
struct PongMonitorLinks {
  AppState& state;
  async::Clock& clock;
  std::filesystem::path token_path;
  // Opens a new channel to the daemon.
  std::function<asio::awaitable<Result<std::shared_ptr<DaemonClient>>>()> connect;
  // Emits "vpn://backend-connected" with "1" (true) or "0"; failures are the emitter's to ignore.
  std::function<void(bool reachable)> emit_backend_connected;
};

// The monitor's cycles, without end.
asio::awaitable<void> pong_monitor_loop(PongMonitorLinks links);

// The program's monitor on the application's state, clock, channel settings and events.
asio::awaitable<void> run_pong_monitor(webshell::AppHandle app);

// Starts run_pong_monitor as a task of the application's runtime.
void start_pong_monitor(const webshell::AppHandle& app);

}  // namespace halvane::gui
