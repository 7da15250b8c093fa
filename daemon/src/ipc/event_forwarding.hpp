#pragma once
// The companion tasks of a start stream: they tell the client that started a
// tunnel when the engine's reconnect manager gives up ("vpn-reconnect-failed")
// and how the command-line reconnect phase goes ("vpn-cli-reconnect",
// "vpn-cli-reconnect-failed"). Each holds its own sending end of the stream
// and ends at its first failed send (the client has gone) or when the watched
// manager or controller is gone.

#include <asio/any_io_executor.hpp>
#include <memory>
#include <string_view>

#include "ipc/responses.hpp"
#include "network/cli_reconnect/cli_reconnect_controller.hpp"
#include "network/reconnect/reconnect_manager.hpp"

namespace halvane::daemon {

// Protocol words of the payloads.
inline constexpr std::string_view kOpenVpnProtocolWord = "openvpn";
inline constexpr std::string_view kWireguardProtocolWord = "wireguard";

// Sends "vpn-reconnect-failed" once per entry of the manager into Failed; a
// Failed state current when the task starts does not count. Holds the
// manager weakly.
void spawn_reconnect_event_forwarder(const asio::any_io_executor& executor, ResponseSender sender,
                                     const std::shared_ptr<ReconnectManager>& manager,
                                     std::string_view protocol);

// Sends "vpn-cli-reconnect" for the statuses Invoking and Succeeded and
// "vpn-cli-reconnect-failed" for Exhausted; the other statuses send nothing.
void spawn_cli_event_forwarder(const asio::any_io_executor& executor, ResponseSender sender,
                               const std::shared_ptr<CliReconnectController>& controller,
                               std::string_view protocol);

}  // namespace halvane::daemon
