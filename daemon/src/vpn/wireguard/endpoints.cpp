/*
 * Collects the IP addresses and ports found in the peers' endpoint texts. A peer without an
 * endpoint, or with a host that is no IP address, is left out without an error.
 */
#include "vpn/wireguard/endpoints.hpp"

#include <charconv>
#include <string_view>

#include "daemon/wireguard_api/ip_addr_mask.hpp"

namespace halvane::daemon {
namespace {

std::optional<std::uint16_t> port_after_last_colon(std::string_view endpoint) {
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view text = endpoint.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

}  // namespace

EndpointAddresses collect_endpoint_addresses(const std::vector<WireguardTunnelPeer>& peers) {
  EndpointAddresses out;
  for (const WireguardTunnelPeer& peer : peers) {
    if (!peer.endpoint) continue;
    const std::string_view endpoint = *peer.endpoint;
    std::string_view host;
    if (endpoint.starts_with('[')) {
      const std::size_t close = endpoint.find(']');
      if (close == std::string_view::npos) continue;
      // For "[fd00::1]:51820" the bracket closes at index 8, so seven characters, "fd00::1", are
      // taken.
      host = endpoint.substr(1, close - 1);
    } else {
      const std::size_t colon = endpoint.rfind(':');
      if (colon == std::string_view::npos) continue;
      host = endpoint.substr(0, colon);
    }
    const auto address = wireguard_api::parse_ip_address(host);
    if (!address) continue;
    if (address->is_v4()) {
      out.ipv4.push_back(address->to_v4());
    } else {
      out.ipv6.push_back(address->to_v6());
    }
    // Keeps each address with its own peer's port; a missing port does not drop the host.
    out.hosts.push_back({*address, port_after_last_colon(endpoint)});
  }
  return out;
}

}  // namespace halvane::daemon
