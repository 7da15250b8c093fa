#pragma once
// Addresses as the WireGuard configuration writes them: an address with its
// prefix length, a bare address, and an address with a port.

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace halvane::wireguard_api {

struct IpAddrMask {
  asio::ip::address address;
  std::uint8_t cidr = 0;  // at most 32 for IPv4, 128 for IPv6

  std::string debug() const;  // "IpAddrMask { address: 10.0.0.2, cidr: 32 }"
  bool operator==(const IpAddrMask&) const = default;
};

// "addr/prefix" or a bare address (prefix 32 or 128). The prefix is a decimal
// number (a leading "+" and leading zeros are accepted) within the family's
// limit. Fails with "IP address/mask parse error".
Result<IpAddrMask> parse_ip_addr_mask(std::string_view text);

// An IPv4 dotted quad (four decimal parts, no leading zeros) or an IPv6 text
// without a zone; host names are never resolved.
std::optional<asio::ip::address> parse_ip_address(std::string_view text);

// "198.51.100.7:51820" or "[2001:db8::1]:51820".
std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

}  // namespace halvane::wireguard_api
