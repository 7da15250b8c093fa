#pragma once
// The network side of the simulated machine, in <state>/network.json:
//
//   {"interfaces": {"wg0": {
//      "luid": 15199648742375424, "index": 12, "guid": "{...}", "description": "WireGuard Tunnel",
//      "ipv4": {"mtu": 1500, "metric": 25, "automatic_metric": true},   (absent: no IPv4 interface)
//      "ipv6": {...},
//      "addresses": [{"address": "10.2.0.2", "prefix_length": 32, "dad_state": "preferred"}],
//      "routes": [{"destination": "0.0.0.0", "prefix_length": 0, "next_hop": "0.0.0.0", "metric": 5}],
//      "dns": {"ipv4": {"source": "dhcp", "servers": []}, "ipv6": {...}},
//      "wireguard": {...}}}}                                              (WireGuard-NT adapters)
//
// IP Helper, netsh and "wireguard.dll" all work on this one document.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "winsim/store.hpp"

namespace winsim::network {

inline constexpr std::string_view kFile = "network.json";

// Hands the interfaces object to `change` under the document's lock.
Outcome<void> update(const std::function<Outcome<void>(Json& interfaces)>& change);
// A copy of the interfaces object.
Outcome<Json> interfaces();

// The interface named `name` (compared without case), or null.
Json* find_by_name(Json& interfaces, std::string_view name, std::string* key = nullptr);
Json* find_by_luid(Json& interfaces, std::uint64_t luid);

// Adds an interface with both IP families, MTU 1500 and automatic metric;
// returns its LUID.
std::uint64_t add_interface(Json& interfaces, std::string_view name, std::string_view guid,
                            std::string_view description);

// "ipv4" or "ipv6".
std::string_view family_key(bool v6);

}  // namespace winsim::network
