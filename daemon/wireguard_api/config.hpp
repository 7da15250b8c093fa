#pragma once
// What the library configures and reads back: the interface, its peers, and
// the host view of a running adapter.

#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/wireguard_api/ip_addr_mask.hpp"
#include "daemon/wireguard_api/key.hpp"

namespace halvane::wireguard_api {

struct Peer {
  Key public_key;
  std::optional<Key> preshared_key;
  std::optional<std::uint32_t> protocol_version;
  std::optional<asio::ip::udp::endpoint> endpoint;
  std::optional<std::chrono::system_clock::time_point> last_handshake;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::optional<std::uint16_t> persistent_keepalive_interval;  // seconds
  std::vector<IpAddrMask> allowed_ips;

  std::string debug() const;  // everything but the preshared key
};

struct InterfaceConfiguration {
  std::string name;
  std::string private_key;  // text; decoded when the adapter is configured
  std::vector<IpAddrMask> addresses;
  std::uint16_t port = 0;
  std::vector<Peer> peers;
  std::optional<std::uint32_t> mtu;
  std::optional<std::uint32_t> fwmark;  // no effect on this platform

  std::string debug() const;  // never shows the private key
};

struct Host {
  std::uint16_t listen_port = 0;
  std::optional<Key> private_key;  // as the driver returned it; never shown
  std::optional<std::uint32_t> fwmark;
  std::map<Key, Peer> peers;

  std::string debug() const;  // listen port, fwmark and peers only
};

}  // namespace halvane::wireguard_api
