#pragma once
// The effective kill-switch request: which API domains stay reachable, whether
// the local network does, and the connected tunnel's server, if any.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/killswitch/target.hpp"

namespace halvane::daemon {

struct KillSwitchConfig {
  std::vector<std::string> extra_api_domains;  // reachable on TCP 443, in this order
  bool allow_lan = false;                      // local-network and multicast destinations stay reachable
  std::optional<std::string> vpn_interface;
  std::uint16_t vpn_port = 0;
  std::optional<asio::ip::address>
      vpn_server;  // absent: no tunnel connected, everything but the allow-list blocked
  Protocol vpn_protocol = Protocol::Udp;
  std::optional<asio::ip::address> tunnel_addr;

  // Equality of every field decides whether an enable may be skipped.
  bool operator==(const KillSwitchConfig&) const = default;
};

// A configuration that lets the target's server through.
inline KillSwitchConfig kill_switch_config_for(std::vector<std::string> domains, bool allow_lan,
                                               const VpnServerTarget& target) {
  return {.extra_api_domains = std::move(domains),
          .allow_lan = allow_lan,
          .vpn_interface = target.interface_name,
          .vpn_port = target.server_port,
          .vpn_server = target.server_ip,
          .vpn_protocol = target.protocol,
          .tunnel_addr = target.tunnel_addr};
}

// A configuration without a connected tunnel.
inline KillSwitchConfig kill_switch_config_without_vpn(std::vector<std::string> domains, bool allow_lan) {
  return {.extra_api_domains = std::move(domains), .allow_lan = allow_lan};
}

}  // namespace halvane::daemon
