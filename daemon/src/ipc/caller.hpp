#pragma once
// Who made a control call: the process at the client's end of the call's
// loopback connection, found in the system's TCP connection table.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::daemon {

// The call's peer as grpc++ reports it: "ipv4:127.0.0.1:54321" or "ipv6:[::1]:54321".
struct CallPeer {
  std::string address;
};

// The client's end of the connection.
struct PeerEndpoint {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // network byte order; IPv4 in the first four
  std::uint16_t port = 0;
  bool operator==(const PeerEndpoint&) const = default;
};

// Reads grpc++'s peer text; an IPv4-mapped IPv6 address becomes IPv4.
// Error: "Unrecognised peer address {}".
Result<PeerEndpoint> parse_peer(std::string_view peer);

// The process that holds the client's end of the connection from `peer` to
// the daemon's port `server_port` (any port when 0). Fails with "Cannot
// identify the calling process" when no process, or more than one, does.
Result<std::uint32_t> calling_process(const CallPeer& peer, std::uint16_t server_port);

}  // namespace halvane::daemon
