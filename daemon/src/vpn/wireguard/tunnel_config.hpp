#pragma once
// The daemon's WireGuard configuration of one tunnel, as a start request
// gives it. A plain value: copies share nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvane::daemon {

struct WireguardTunnelPeer {
  std::string public_key;
  std::optional<std::string> preshared_key;
  std::optional<std::string> endpoint;                // host:port, an IPv6 host in brackets
  std::vector<std::string> allowed_ips;               // address/prefix each
  std::optional<std::uint16_t> persistent_keepalive;  // seconds

  bool operator==(const WireguardTunnelPeer&) const = default;
};

struct WireguardTunnelConfig {
  std::optional<std::string> interface_name;  // absent or empty: "wg0"
  std::string private_key;                    // Base64 or 64 hex digits
  std::string address;                        // the tunnel address, address/prefix or bare
  std::uint16_t listen_port = 0;
  std::optional<std::uint32_t> mtu;
  std::vector<std::string> dns;  // entries that are no IP address are dropped at set-up
  std::vector<WireguardTunnelPeer> peers;
  std::filesystem::path resource_path;  // folder of the key file and "wireguard.enc"

  bool operator==(const WireguardTunnelConfig&) const = default;
};

}  // namespace halvane::daemon
