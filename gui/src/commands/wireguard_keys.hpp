#pragma once
// WireGuard identities for the page: fresh X25519 key pairs with a preshared key, and the list of
// key records kept under "wireguard_config_list" in the settings.

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/args.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

using Key = std::array<std::uint8_t, 32>;

// X25519 of the private key with the base point (the key clamped as RFC 7748 says).
Result<Key> x25519_public_key(const Key& private_key);

struct WireGuardStoredConfig {
  std::optional<std::string> privk;
  std::optional<std::string> pubk;
  std::optional<std::string> preshared;
  std::optional<std::string> ip;
  std::optional<std::string> name;
  std::optional<std::int64_t> created_at;
};

template <>
Result<WireGuardStoredConfig> decode_arg<WireGuardStoredConfig>(const Json& value);
// All six keys in their order, absent values as null.
Json stored_config_json(const WireGuardStoredConfig& config);

// -> {"privateKey", "publicKey", "presharedKey"}, each 32 bytes in standard base64.
asio::awaitable<Result<Json>> create_wireguard_config(webshell::AppHandle app, Args args);
// "config": WireGuardStoredConfig -> null. Appends to the list, keeping every element it cannot read.
asio::awaitable<Result<Json>> store_wireguard_config(webshell::AppHandle app, Args args);
// -> the list; elements that do not read are skipped with a warning.
asio::awaitable<Result<Json>> get_wireguard_configs(webshell::AppHandle app, Args args);
// -> null; the list becomes [].
asio::awaitable<Result<Json>> clear_wireguard_configs(webshell::AppHandle app, Args args);

}  // namespace halvane::gui
