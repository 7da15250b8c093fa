#pragma once
// The connection state one tunnel engine reports.

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <optional>
#include <string>
#include <variant>

namespace halvane::daemon {

struct Disconnected {
  bool operator==(const Disconnected&) const = default;
};
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Connected {
  std::optional<asio::ip::address_v4> ipv4;
  std::optional<asio::ip::address_v6> ipv6;
  std::optional<std::string> server;
  bool operator==(const Connected&) const = default;
};
struct ConnectionError {
  std::string message;
  bool operator==(const ConnectionError&) const = default;
};

using ConnectionStatus = std::variant<Disconnected, Connecting, Connected, ConnectionError>;

// The text form the status replies carry: "Disconnected", "Connecting",
// "Connected { ipv4: Some(10.0.0.2), ipv6: None, server: Some(\"1.2.3.4\") }",
// "Error { message: \"...\" }" (texts quoted and escaped).
std::string connection_status_text(const ConnectionStatus& status);

}  // namespace halvane::daemon
