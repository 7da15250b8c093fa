#pragma once
// What the WireGuard engine broadcasts.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace halvane::daemon {

struct WireguardEvent {
  struct InterfaceCreated {
    std::string name;
    bool operator==(const InterfaceCreated&) const = default;
  };
  struct PeerAdded {
    std::string public_key;
    bool operator==(const PeerAdded&) const = default;
  };
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Disconnected {
    bool operator==(const Disconnected&) const = default;
  };
  struct HandshakeComplete {
    std::string peer;  // always "primary"
    bool operator==(const HandshakeComplete&) const = default;
  };
  struct Stats {
    std::uint64_t rx_bytes = 0;
    std::uint64_t tx_bytes = 0;
    std::optional<std::uint64_t> last_handshake;  // seconds since the Unix epoch
    bool operator==(const Stats&) const = default;
  };

  std::variant<InterfaceCreated, PeerAdded, Connected, Disconnected, HandshakeComplete, Stats> value;

  // The variant's name and payload, for debug records: `Stats { rx_bytes: 1, ... }`.
  std::string describe() const;
  bool operator==(const WireguardEvent&) const = default;
};

}  // namespace halvane::daemon
