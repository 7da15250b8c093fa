/*
 * Renders an event as one line of text by visiting its variant with one overload per alternative,
 * so an alternative without a matching overload does not compile.
 */
#include "vpn/wireguard/events.hpp"

#include <fmt/format.h>

namespace halvane::daemon {

std::string WireguardEvent::describe() const {
  struct Describe {
    std::string operator()(const InterfaceCreated& e) const {
      // Doubled braces are fmt's escape for a literal one: the result is InterfaceCreated { name:
      // "wg0" }.
      return fmt::format("InterfaceCreated {{ name: \"{}\" }}", e.name);
    }
    std::string operator()(const PeerAdded& e) const {
      return fmt::format("PeerAdded {{ public_key: \"{}\" }}", e.public_key);
    }
    std::string operator()(const Connected&) const { return "Connected"; }
    std::string operator()(const Disconnected&) const { return "Disconnected"; }
    std::string operator()(const HandshakeComplete& e) const {
      return fmt::format("HandshakeComplete {{ peer: \"{}\" }}", e.peer);
    }
    std::string operator()(const Stats& e) const {
      // The optional time prints as Some(1700000000) or None.
      return fmt::format("Stats {{ rx_bytes: {}, tx_bytes: {}, last_handshake: {} }}", e.rx_bytes, e.tx_bytes,
                         e.last_handshake ? fmt::format("Some({})", *e.last_handshake) : "None");
    }
  };
  return std::visit(Describe{}, value);
}

}  // namespace halvane::daemon
