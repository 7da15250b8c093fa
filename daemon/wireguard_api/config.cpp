/*
 * Renders peers, interface settings and host views as one line of text for logs. Shared helpers
 * keep the form the same throughout: an absent optional reads None, a present one Some(...). Each
 * peer list opens its bracket in the string and closes it in the format text, so the two must be
 * changed together. Public keys appear as hex, and secret keys are left out because this text
 * reaches the debug log.
 */
#include "daemon/wireguard_api/config.hpp"

#include <fmt/format.h>

namespace halvane::wireguard_api {
namespace {

// show runs only when a value is present, so it takes the plain type; a keepalive of 25 gives
// Some(25).
template <class T, class Show>
std::string optional_debug(const std::optional<T>& value, Show show) {
  return value ? fmt::format("Some({})", show(*value)) : "None";
}

std::string addresses_debug(const std::vector<IpAddrMask>& addresses) {
  std::string text = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) text += (i ? ", " : "") + addresses[i].debug();
  return text + "]";
}

// Brackets keep the colons of an IPv6 host apart from the port, as in [2001:db8::1]:4500, the form
// parse_socket_address reads.
std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  const std::string host = endpoint.address().to_string();
  return fmt::format("{}:{}", endpoint.address().is_v6() ? "[" + host + "]" : host, endpoint.port());
}

}  // namespace

std::string Peer::debug() const {
  auto number = [](auto n) { return std::to_string(n); };
  return fmt::format(
      "Peer {{ public_key: {}, protocol_version: {}, endpoint: {}, last_handshake: {}, tx_bytes: {}, "
      "rx_bytes: {}, "
      "persistent_keepalive_interval: {}, allowed_ips: {} }}",
      public_key.to_hex(), optional_debug(protocol_version, number), optional_debug(endpoint, endpoint_text),
      optional_debug(last_handshake,
                     [](auto t) {
                       // Whole seconds since the Unix epoch; any fraction is dropped.
                       return std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
                     }),
      tx_bytes, rx_bytes, optional_debug(persistent_keepalive_interval, number),
      addresses_debug(allowed_ips));
}

std::string InterfaceConfiguration::debug() const {
  std::string peer_list = "[";
  for (std::size_t i = 0; i < peers.size(); ++i) peer_list += (i ? ", " : "") + peers[i].debug();
  auto number = [](auto n) { return std::to_string(n); };
  return fmt::format(
      "InterfaceConfiguration {{ name: \"{}\", addresses: {}, port: {}, peers: {}], mtu: {}, fwmark: {} }}",
      name, addresses_debug(addresses), port, peer_list, optional_debug(mtu, number),
      optional_debug(fwmark, number));
}

std::string Host::debug() const {
  std::string peer_list = "{";
  // A map has no index to test for the comma, so a flag marks the first entry. Peers come out in
  // key order.
  bool first = true;
  for (const auto& [key, peer] : peers) {
    peer_list += (first ? "" : ", ") + key.to_hex() + ": " + peer.debug();
    first = false;
  }
  auto number = [](auto n) { return std::to_string(n); };
  return fmt::format("Host {{ listen_port: {}, fwmark: {}, peers: {}}} }}", listen_port,
                     optional_debug(fwmark, number), peer_list);
}

}  // namespace halvane::wireguard_api
