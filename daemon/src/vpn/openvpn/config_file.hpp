#pragma once
// What the OpenVPN engine reads out of an OpenVPN configuration text: the
// server addresses, port and protocol, and whether the configuration is safe
// to hand to a privileged OpenVPN.

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "network/killswitch/target.hpp"

namespace halvane::daemon {

// The server addresses named by the configuration's "remote" lines, in order
// of appearance, duplicates kept.
struct RemoteAddresses {
  std::vector<asio::ip::address_v4> ipv4;
  std::vector<asio::ip::address_v6> ipv6;
  bool operator==(const RemoteAddresses&) const = default;
};

struct ServerEndpoint {
  std::uint16_t port = 1194;
  Protocol protocol = Protocol::Udp;
  bool operator==(const ServerEndpoint&) const = default;
};

// Addresses of "remote" lines that start a line and name an IP address (not
// a host name, not an IPv6 address with a zone).
RemoteAddresses parse_remote_addresses(std::string_view text);

// The port and protocol of the "remote " and "proto " lines, later lines
// overriding earlier ones; 1194 and Udp when none says otherwise.
ServerEndpoint parse_port_and_protocol(std::string_view text);

// Refuses, before OpenVPN sees it, a configuration that OpenVPN would read
// differently from the daemon or that holds an option the allow-list does
// not let through (scripts, plugins, libraries, management, files named to
// read or write); the message names the option and its line.
Status check_config_safety(std::string_view text);

}  // namespace halvane::daemon
