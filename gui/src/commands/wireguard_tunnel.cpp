/*
 * Drives the WireGuard tunnel through the daemon. A start announces Connecting, sends the request
 * and then waits for the connection; stop and status hand their method to helpers.
 */
#include "commands/wireguard_tunnel.hpp"

#include <array>

#include "commands/wireguard_config.hpp"
#include "grpc/client/start_streams.hpp"

namespace halvane::gui {
namespace {
constexpr std::array<std::string_view, 1> kConnected{"wireguard-connected"};
}  // namespace

asio::awaitable<Result<Json>> wireguard_start(webshell::AppHandle app, Args args) {
  auto config = args.required<WireGuardConfig>("config");
  // Decoded before any state changes, so a bad config leaves the connection state as it was.
  if (!config) co_return std::unexpected(std::move(config.error()));
  AppState& state = app_state(app);
  state.set_connection_state(ConnectionState::Connecting);
  state.set_active_protocol(VpnProtocol::WireGuard);
  emit_connection_state(app, ConnectionState::Connecting);
  auto call = co_await call_daemon(state, proto::Method::WireguardStart, wireguard_start_request(*config));
  // Two levels of failure: without `call` the command rejects, while an error inside it resolves
  // with an unsuccessful VpnResult. Both first return to Disconnected, or the page would stay at
  // Connecting.
  if (!call || !*call) {
    enter_connection_state(app, ConnectionState::Disconnected);
    if (!call) co_return std::unexpected(std::move(call.error()));
    co_return serialize_vpn_result(VpnResult{false, status_to_text(call->error())});
  }
  auto result = co_await wait_for_connection(app, VpnProtocol::WireGuard, std::move(**call), kConnected);
  co_return serialize_vpn_result(result);
}

asio::awaitable<Result<Json>> wireguard_stop(webshell::AppHandle app, Args) {
  return stop_tunnel(app, proto::Method::WireguardStop, VpnProtocol::WireGuard);
}

asio::awaitable<Result<VpnStatusResult>> query_wireguard_status(webshell::AppHandle app) {
  return query_vpn_status(app_state(app), proto::Method::WireguardStatus);
}

asio::awaitable<Result<Json>> wireguard_status(webshell::AppHandle app, Args) {
  return vpn_status_reply(app_state(app), proto::Method::WireguardStatus);
}

}  // namespace halvane::gui
