#pragma once
// The blocking work of the WireGuard engine: an adapter set up from a tunnel
// configuration (keys, peers, routes, address, metric, MTU, state, DNS), its
// removal with the DNS reset, and its traffic statistics. Run on the blocking
// pool; each may throw LibraryUnusable when "wireguard.dll" cannot be used.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "daemon/wireguard_api/handle.hpp"
#include "vpn/wireguard/tunnel_config.hpp"

namespace halvane::daemon {

// The engine's open interface, shared with its statistics monitor.
struct InterfaceSlotState {
  std::mutex mutex;
  std::optional<wireguard_api::WGApi> api;
};
using InterfaceSlot = std::shared_ptr<InterfaceSlotState>;

struct WireguardStats {
  std::uint64_t rx_bytes = 0;  // summed over all peers
  std::uint64_t tx_bytes = 0;
  std::optional<std::uint64_t> last_handshake;  // the latest, in seconds since the Unix epoch

  bool operator==(const WireguardStats&) const = default;
};

// Letters, digits, space, "-", "_" and "." only, 1 to 255 characters: the names
// that may reach a command line.
bool is_valid_interface_name(std::string_view name);

// Creates or opens the adapter `name` and configures it from `config`, then
// sets its DNS servers (a DNS failure is only logged). On error nothing stays
// open. Errors: "Invalid interface name", "Invalid peer public key",
// "Invalid preshared key", "Invalid endpoint '{}'", "Invalid allowed IP '{}'",
// "Invalid tunnel address '{}'", "Failed to create interface",
// "Failed to configure interface".
Result<wireguard_api::WGApi> setup_wireguard_interface(const std::string& name, WireguardTunnelConfig config);

// Resets the DNS of `dns_reset_name` when given, then closes the slot's
// interface and empties the slot. Fails with "Failed to remove interface".
Status remove_wireguard_interface(const InterfaceSlot& slot,
                                  const std::optional<std::string>& dns_reset_name);

// Sets the interface's IPv4 and IPv6 DNS servers back to DHCP; only logs.
void reset_interface_dns(const std::string& name);

// The slot's traffic counters; nullopt when the slot is empty or the adapter
// cannot be read.
std::optional<WireguardStats> read_wireguard_stats(const InterfaceSlot& slot);

}  // namespace halvane::daemon
