#pragma once
// Resolution of the provider's API domains whose addresses stay reachable
// while the kill switch blocks everything else.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace halvane::daemon {

// Resolves a host name for a port: its IPv4 and IPv6 addresses in the
// resolver's order. The default asks the system's resolver; tests answer
// from a table.
using HostResolver =
    std::function<Result<std::vector<asio::ip::address>>(const std::string& host, std::uint16_t port)>;

HostResolver system_host_resolver();

// A plain DNS name of at least two labels: 1 to 253 bytes of ASCII letters,
// digits, "-" and ".", not only digits and dots, no empty label.
bool is_valid_api_domain(std::string_view name);

// What resolving one valid domain gave: its usable addresses, or none when
// the resolver failed.
struct DomainAddresses {
  std::string domain;
  std::optional<std::vector<asio::ip::address>> addresses;
};

// Resolves each valid domain for port 443, dropping loopback and link-local
// answers; invalid names and resolver errors are logged (WARN).
std::vector<DomainAddresses> resolve_api_domains(const std::vector<std::string>& domains,
                                                 const HostResolver& resolver);

// The addresses in order of first appearance, without duplicates.
std::vector<asio::ip::address> distinct_addresses(const std::vector<DomainAddresses>& resolved);

}  // namespace halvane::daemon
