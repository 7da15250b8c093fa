#pragma once
// The library's work on the driver and IP Helper, in plain records: this side
// sees the Windows network headers, the public side sees asio's address types.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/wireguard_api/error.hpp"
#include "daemon/wireguard_api/handle.hpp"
#include "daemon/wireguard_api/key.hpp"

namespace halvane::wireguard_api::nt {

inline constexpr const char* kLogTarget = "veltrim_wireguard::interface";

struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
};

struct AllowedIp {
  Address address;
  std::uint8_t cidr = 0;
};

struct Endpoint {
  Address address;
  std::uint16_t port = 0;
};

struct Peer {
  Key public_key;
  std::optional<Key> preshared_key;
  std::optional<std::uint16_t> persistent_keepalive;
  std::optional<Endpoint> endpoint;
  std::vector<AllowedIp> allowed_ips;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t last_handshake = 0;  // Windows file time; 0 for none
};

struct Interface {
  std::uint16_t listen_port = 0;
  std::optional<Key> private_key;
  std::vector<Peer> peers;
};

struct ConfigureRequest {
  std::string name;
  Interface iface;  // every peer has an endpoint
  std::vector<AllowedIp> addresses;
  std::string addresses_debug;
  std::optional<std::uint32_t> mtu;
};

InterfaceResult<WGApi> open_or_create(const std::string& name);
// Steps from the driver configuration on: records, routes, addresses,
// interface row, MTU and adapter state.
InterfaceResult<void> configure(const Adapter& adapter, const ConfigureRequest& request);
// The configuration as the driver reports it; opens the adapter by name when
// `api` holds none.
InterfaceResult<Interface> read(WGApi& api);
void close(WGApi& api);

// Windows file time (100 ns since 1601) to seconds since the Unix epoch, with fractions.
inline constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

}  // namespace halvane::wireguard_api::nt
