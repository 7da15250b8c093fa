#pragma once
// The WireGuard methods: start a tunnel and stream its events, stop it, and
// report its status.

#include <asio/awaitable.hpp>
#include <string>
#include <variant>

#include "ipc/responses.hpp"
#include "ipc/vpn_service.hpp"
#include "proto/messages.hpp"
#include "vpn/wireguard/tunnel_config.hpp"

namespace halvane::daemon {

// The first limit the request breaks, as the text of its "wireguard-error":
// the field lengths, the number of peers and each peer's fields, then the
// 16-bit ranges of `listen_port` and of each peer's `persistent_keepalive`.
// The limits of `cli_mode` are checked after the request is logged.
std::optional<std::string> wireguard_request_limit_error(const proto::WireguardStartRequest& request);

// The tunnel configuration a request asks for: empty texts and zeros are
// absent, `dns` is split at commas with empty entries dropped. The request
// must have passed its limits; `resource_path` is the folder to use.
WireguardTunnelConfig wireguard_tunnel_config(const proto::WireguardStartRequest& request,
                                              std::filesystem::path resource_path);

// "wireguard-status" at once, then "wireguard-started" and "wireguard-connected"
// or "wireguard-error", then the engine's events, the reconnect reports and the
// command-line reconnect reports, until the client has gone. A stop made before
// the start has brought the tunnel up ends it with "wireguard-error"
// "WireGuard start cancelled by a stop" before its next change to the machine
// (an adapter whose set-up was under way is removed again).
asio::awaitable<ResponseStream> wireguard_start(std::shared_ptr<const ServiceContext> context,
                                                proto::WireguardStartRequest request);

// Stops the command-line phase, cancels every start still on its way and marks
// the stop as the user's; then, once those starts have let the engine go,
// removes the tunnel and takes the server out of an enabled kill switch:
// "wireguard-stop".
asio::awaitable<ResponseStream> wireguard_stop(std::shared_ptr<const ServiceContext> context);

// "wireguard-status" with the interface, the endpoint addresses, whether a
// tunnel is connecting or up, and the status text.
ResponseStream wireguard_status(const ServiceContext& context);

}  // namespace halvane::daemon
