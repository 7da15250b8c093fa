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

}  // namespace halvane::daemon
