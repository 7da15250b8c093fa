#pragma once
// What the kill switch must let through for one connected tunnel. The tunnel
// engines build it while their tunnel is connected; the kill switch and the
// reconnect actions read it.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::daemon {

// Transport of the VPN server connection.
enum class Protocol { Tcp = 0, Udp = 1, Both = 2 };

// "Tcp", "Udp" or "Both", as log lines write it.
constexpr std::string_view protocol_name(Protocol protocol) {
  switch (protocol) {
    case Protocol::Tcp:
      return "Tcp";
    case Protocol::Udp:
      return "Udp";
    case Protocol::Both:
      return "Both";
  }
  return "Udp";
}

struct VpnServerTarget {
  std::optional<std::string> interface_name;  // the tunnel's network interface
  std::uint16_t server_port = 0;
  asio::ip::address server_ip;
  Protocol protocol = Protocol::Udp;
  std::optional<asio::ip::address> tunnel_addr;  // this machine's own address inside the tunnel

  bool operator==(const VpnServerTarget&) const = default;
};

}  // namespace halvane::daemon
