/*
 * Translates between the library's address and configuration types and the plain records of the nt
 * layer, which does the driver work. Configuring builds one complete request and hands it over in
 * a single call, so input refused here leaves the adapter untouched. Reading goes the other way
 * and turns the driver's peer records into a map by public key. The WGApi that opening returns
 * carries the adapter through the later calls.
 */
#include "daemon/wireguard_api/interface.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "daemon/wireguard_api/nt/nt.hpp"

namespace halvane::wireguard_api {
namespace {

// Bytes are in network order. An IPv4 address fills just the first four of the record's bytes, so
// the v6 flag must be set for a reader to know how many count.
nt::Address to_nt(const asio::ip::address& address) {
  nt::Address out;
  out.v6 = address.is_v6();
  if (out.v6) {
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  } else {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  }
  return out;
}

// Inverse of to_nt: the flag selects all the bytes for IPv6 or the first four for IPv4.
asio::ip::address from_nt(const nt::Address& address) {
  if (address.v6) {
    asio::ip::address_v6::bytes_type bytes{};
    std::copy(address.bytes.begin(), address.bytes.end(), bytes.begin());
    return asio::ip::address_v6(bytes);
  }
  asio::ip::address_v4::bytes_type bytes{};
  std::copy(address.bytes.begin(), address.bytes.begin() + 4, bytes.begin());
  return asio::ip::address_v4(bytes);
}

std::vector<nt::AllowedIp> to_nt(const std::vector<IpAddrMask>& masks) {
  std::vector<nt::AllowedIp> out;
  out.reserve(masks.size());
  for (const IpAddrMask& mask : masks) out.push_back({to_nt(mask.address), mask.cidr});
  return out;
}

std::string addresses_debug(const std::vector<IpAddrMask>& addresses) {
  std::string text = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) text += (i ? ", " : "") + addresses[i].debug();
  return text + "]";
}

// protocol_version stays empty, since nothing is copied into it here.
Peer to_peer(const nt::Peer& record) {
  Peer peer;
  peer.public_key = record.public_key;
  peer.preshared_key = record.preshared_key;
  peer.persistent_keepalive_interval = record.persistent_keepalive;
  if (record.endpoint)
    peer.endpoint = asio::ip::udp::endpoint(from_nt(record.endpoint->address), record.endpoint->port);
  peer.tx_bytes = record.tx_bytes;
  peer.rx_bytes = record.rx_bytes;
  // Zero means that no handshake has taken place, so the optional stays empty instead of showing a
  // date in 1601.
  if (record.last_handshake != 0) {
    // Windows file time: 100 ns since 1601.
    const auto since_unix = static_cast<std::int64_t>(record.last_handshake - nt::kUnixEpochAsFileTime);
    // Ticks of 100 ns become nanoseconds: one second after the Unix epoch is 10,000,000 ticks,
    // times 100 is 1,000,000,000 ns. The cast is explicit because system_clock may tick more
    // coarsely than a nanosecond.
    peer.last_handshake =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(since_unix * 100)));
  }
  for (const nt::AllowedIp& ip : record.allowed_ips)
    peer.allowed_ips.push_back({from_nt(ip.address), ip.cidr});
  return peer;
}

}  // namespace

InterfaceResult<WGApi> open_or_create_interface(const std::string& name) { return nt::open_or_create(name); }

InterfaceResult<void> configure_interface_nt(WGApi& api, const InterfaceConfiguration& config) {
  log::debug(nt::kLogTarget, "Configuring interface {} with config: {}", api.name, config.debug());
  // Checked first, because nt::configure needs an open adapter to work on.
  if (!api.adapter)
    return interface_error(InterfaceErrorKind::AdapterNotFound, "Adapter not found: " + api.name);

  log::debug(nt::kLogTarget, "Preparing peers for adapter {}", api.name);
  nt::ConfigureRequest request;
  request.name = api.name;
  request.iface.listen_port = config.port;
  for (const Peer& peer : config.peers) {
    // One peer without an endpoint refuses the whole configuration, even when the peers before it
    // were already converted.
    if (!peer.endpoint) {
      return interface_error(InterfaceErrorKind::MissingPeerEndpoint,
                             "Missing peer endpoint for peer " + peer.public_key.to_base64());
    }
    nt::Peer record;
    record.public_key = peer.public_key;
    record.preshared_key = peer.preshared_key;
    record.persistent_keepalive = peer.persistent_keepalive_interval;
    record.endpoint = nt::Endpoint{to_nt(peer.endpoint->address()), peer.endpoint->port()};
    record.allowed_ips = to_nt(peer.allowed_ips);
    request.iface.peers.push_back(std::move(record));
  }

  log::debug(nt::kLogTarget, "Applying configuration for adapter {}", api.name);
  // The key is still text up to here and may be Base64 or hex. The decoder's message becomes the
  // cause of the reported error.
  auto private_key = parse_key(config.private_key);
  if (!private_key) {
    return std::unexpected(InterfaceError{InterfaceErrorKind::KeyDecode,
                                          Error("WireGuard key error", private_key.error().text())});
  }
  request.iface.private_key = *private_key;
  request.addresses = to_nt(config.addresses);
  // The addresses also travel as text, made here while they still have their library type.
  request.addresses_debug = addresses_debug(config.addresses);
  request.mtu = config.mtu;
  return nt::configure(*api.adapter, request);
}

InterfaceResult<Host> read_interface_host(WGApi& api) {
  auto record = nt::read(api);
  if (!record) return std::unexpected(record.error());
  Host host;
  host.listen_port = record->listen_port;
  host.private_key = record->private_key;
  // Should a public key occur twice, the later record replaces the earlier one.
  for (const nt::Peer& peer : record->peers) host.peers.insert_or_assign(peer.public_key, to_peer(peer));
  log::debug(nt::kLogTarget, "Read interface data: {}", host.debug());
  return host;
}

// The result type matches the other operations, but the value is success in every case.
InterfaceResult<void> close_interface(WGApi& api) {
  nt::close(api);
  return {};
}

}  // namespace halvane::wireguard_api
