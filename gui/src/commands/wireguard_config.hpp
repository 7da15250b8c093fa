#pragma once
// The `config` argument of wireguard_start and the request it becomes. The program does not judge
// the values; it only reads each key, fills what is absent, and leaves the rest to the daemon.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "proto/messages.hpp"

namespace halvane::gui {

struct WireGuardPeerConfig {
  std::optional<std::string> public_key;
  std::optional<std::string> preshared_key;
  std::optional<std::string> endpoint;
  std::optional<std::vector<std::string>> allowed_ips;  // a text is split at commas and trimmed
  std::optional<std::uint32_t> persistent_keepalive;
};

struct WireGuardConfig {
  std::optional<std::string> private_key;
  std::optional<std::string> address;
  std::optional<std::string> dns;  // a list of texts is joined with ","
  std::optional<std::uint32_t> mtu;
  std::optional<std::uint32_t> listen_port;
  std::vector<WireGuardPeerConfig> peers;
};

template <>
Result<WireGuardConfig> decode_arg<WireGuardConfig>(const Json& value);

// The request: empty interface name and resource path, absent values empty or 0.
proto::WireguardStartRequest wireguard_start_request(const WireGuardConfig& config);

}  // namespace halvane::gui
