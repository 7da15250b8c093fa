#pragma once
// netsh interface: the DNS servers of an interface, per IP family.
//
//   interface ip|ipv4|ipv6 set dns|dnsservers [name=]<n> [source=]static [address=]<ip> [register=..]
//   [validate=..] interface ip|ipv4|ipv6 set dns|dnsservers [name=]<n> [source=]dhcp interface ip|ipv4|ipv6
//   add dns|dnsservers [name=]<n> [address=]<ip> [index=<i>] [validate=..]
//
// "ip" and "ipv4" take IPv4 servers only, "ipv6" IPv6 servers only. The
// servers land in <state>/network.json under the interface's "dns".

#include <span>
#include <string>

namespace winsim::tools {

int run_netsh_interface(std::span<const std::string> args_after_context);

}  // namespace winsim::tools
