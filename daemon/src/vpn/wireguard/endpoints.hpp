#pragma once
// The IP addresses of the peers' endpoint hosts.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "vpn/wireguard/tunnel_config.hpp"

namespace halvane::daemon {

struct EndpointHost {
  asio::ip::address address;
  std::optional<std::uint16_t> port;  // the text after the endpoint's last ":", when it is a port
  bool operator==(const EndpointHost&) const = default;
};

struct EndpointAddresses {
  std::vector<asio::ip::address_v4> ipv4;
  std::vector<asio::ip::address_v6> ipv6;
  std::vector<EndpointHost> hosts;  // both families, in peer order

  bool operator==(const EndpointAddresses&) const = default;
};

// For each peer with an endpoint: the host ("[" ... "]", else the text before
// the last ":") when it is an IP address; host names are never resolved.
EndpointAddresses collect_endpoint_addresses(const std::vector<WireguardTunnelPeer>& peers);

}  // namespace halvane::daemon
