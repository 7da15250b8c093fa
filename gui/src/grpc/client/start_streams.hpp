#pragma once
// The connection state as the page and the tray see it, and the daemon's start and stop streams
// followed to their outcome: a start waits for its success name and leaves a listener on the rest
// of its stream; a stop waits for the daemon's answer.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "grpc/client/daemon_client.hpp"
#include "state/app_state.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

using webshell::Json;

inline constexpr std::string_view kConnectionStateEvent = "vpn://connection-state";
inline constexpr std::string_view kReconnectFailedEvent = "vpn://reconnect-failed";

// The reply of the start, stop and kill-switch commands.
struct VpnResult {
  bool success = false;
  std::optional<std::string> message;
};
// {"success": ..., "message": text or null} in this order.
Json serialize_vpn_result(const VpnResult& result);

// "DISCONNECTED", "CONNECTING", "CONNECTED".
std::string_view connection_state_text(ConnectionState state);

// Emits "vpn://connection-state" with the state's text and rebuilds the tray; failures ignored.
void emit_connection_state(const webshell::AppHandle& app, ConnectionState state);
// Stores the state in AppState, then emit_connection_state.
void enter_connection_state(const webshell::AppHandle& app, ConnectionState state);

// Reads the start stream of `engine` until a Response with one of `success_names` (compared
// exactly) or an error Response, its end or a failed read. Connected: the state becomes connected
// and the rest of the stream goes to a new listener that replaces the engine's previous one.
// Otherwise the state becomes disconnected and the result carries the daemon's message or
// "Stream ended without success".
asio::awaitable<VpnResult> wait_for_connection(webshell::AppHandle app, VpnProtocol engine,
                                               std::unique_ptr<ResponseStream> stream,
                                               std::span<const std::string_view> success_names);

// Follows the rest of a successful start stream until it ends: each Response is logged, and the
// daemon's "vpn-reconnect-failed" turns the state to connecting and reaches the page as
// "vpn://reconnect-failed" with its payload text.
asio::awaitable<void> listen_vpn_stream(webshell::AppHandle app, std::unique_ptr<ResponseStream> stream);

// Reads the stop stream of `engine` until the daemon answers. Success: disconnected, active
// protocol none, the engine's listener ended, {true}. An error answer: {false, its message}, the
// state as it was. The end of the stream or a failed read first: disconnected (the protocol
// kept), the listener ended, {true}.
asio::awaitable<VpnResult> wait_for_stop(webshell::AppHandle app, VpnProtocol engine,
                                         std::unique_ptr<ResponseStream> stream);

// The stop commands of the tunnels: calls `method` and waits for the answer; a failed call is
// {false, its status text}. The error is the missing client.
asio::awaitable<Result<Json>> stop_tunnel(webshell::AppHandle app, proto::Method method, VpnProtocol engine);

}  // namespace halvane::gui
